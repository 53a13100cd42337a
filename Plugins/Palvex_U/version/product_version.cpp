#include "../host/host_stack.h"

namespace {

const int file_name_capacity = 2048;
const WCHAR product_version_query[] = L"\\StringFileInfo\\040904b0\\ProductVersion";

// The file's version information, on the process heap for the length of one call.
class VersionBlock {
public:
    explicit VersionBlock(DWORD size)
        : size_(size), data_(HeapAlloc(GetProcessHeap(), 0, size)) {}
    ~VersionBlock()
    {
        if (data_ != nullptr)
            HeapFree(GetProcessHeap(), 0, data_);
    }
    VersionBlock(const VersionBlock&) = delete;
    VersionBlock& operator=(const VersionBlock&) = delete;

    void* data() const { return data_; }
    DWORD size() const { return size_; }

    // True when value starts inside the version data and its terminator lies
    // inside it too. The data ends where its root block says, or at the end of
    // the block if that comes first: what lies beyond was never written.
    bool HoldsString(const WCHAR* value, UINT length) const
    {
        auto begin = static_cast<const BYTE*>(data_);
        DWORD extent = size_;
        if (extent >= sizeof(WORD)) {
            WORD declared = *static_cast<const WORD*>(data_);
            if (declared < extent)
                extent = declared;
        }
        auto at = reinterpret_cast<const BYTE*>(value);
        if (at < begin || at >= begin + extent)
            return false;
        DWORD room = DWORD(begin + extent - at) / sizeof(WCHAR);
        // The terminator belongs to the value: within its declared characters,
        // or just after them for tools that leave it out of the count.
        if (DWORD(length) + 1 < room)
            room = DWORD(length) + 1;
        for (DWORD i = 0; i < room; ++i) {
            if (value[i] == L'\0')
                return true;
        }
        return false;
    }

    // Every block a lookup can visit lies inside its parent, with its key
    // terminated inside it; the root is in the 32-bit layout.
    bool WellFormed() const
    {
        auto data = static_cast<const BYTE*>(data_);
        if (size_ < 6)
            return false;
        WORD length = Word(data, 0);
        if (length > size_ || Word(data, 4) > 1)
            return false;
        return BlockWithin(data, 0, length, 0);
    }

private:
    static WORD Word(const BYTE* data, DWORD at) { return WORD(data[at] | (data[at + 1] << 8)); }
    static DWORD Align(DWORD n) { return (n + 3) & ~DWORD(3); }

    static bool BlockWithin(const BYTE* data, DWORD at, DWORD end, int depth)
    {
        if (at + 6 > end)
            return false;
        DWORD length = Word(data, at);
        if (length < 8 || at + length > end || Word(data, at + 4) > 1)
            return false;
        DWORD limit = at + length;
        DWORD key = at + 6;
        while (key + 2 <= limit && Word(data, key) != 0)
            key += 2;
        if (key + 2 > limit)
            return false;
        if (depth == 3)
            return true; // the query's leaves: their children are never read
        DWORD value_bytes = DWORD(Word(data, at + 2)) * (Word(data, at + 4) == 1 ? 2 : 1);
        for (DWORD child = Align(Align(key + 2) + value_bytes); child < limit;
             child = Align(child + Word(data, child))) {
            if (!BlockWithin(data, child, limit, depth + 1))
                return false;
        }
        return true;
    }

    DWORD size_;
    void* data_;
};

} // namespace

PALVEX_COMMAND(GetProductVersion)
{
    SaveHostValues(string_size, stack_top);

    WCHAR file_name[file_name_capacity];
    // A cut path could name another file, since Windows drops trailing dots and
    // spaces: an overlong path is consumed and answered with nothing.
    if (!PopString(file_name, file_name_capacity))
        return;

    DWORD handle;
    DWORD size = GetFileVersionInfoSizeW(file_name, &handle);
    if (size == 0)
        return;

    VersionBlock block(size);
    if (block.data() == nullptr)
        return;
    if (!GetFileVersionInfoW(file_name, 0, block.size(), block.data()))
        return;

    void* value = nullptr;
    UINT length;
    if (!block.WellFormed())
        return;
    if (!VerQueryValueW(block.data(), product_version_query, &value, &length))
        return;
    // A malformed resource can hand back a value that runs off the block.
    if (length == 0 || !block.HoldsString(static_cast<const WCHAR*>(value), length))
        return;

    PushString(static_cast<const WCHAR*>(value));
}
