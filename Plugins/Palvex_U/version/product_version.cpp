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
    bool HoldsString(const WCHAR* value) const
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
        for (DWORD i = 0; i < room; ++i) {
            if (value[i] == L'\0')
                return true;
        }
        return false;
    }

private:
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
    if (!VerQueryValueW(block.data(), product_version_query, &value, &length))
        return;
    // A malformed resource can hand back a value that runs off the block.
    if (!block.HoldsString(static_cast<const WCHAR*>(value)))
        return;

    PushString(static_cast<const WCHAR*>(value));
}
