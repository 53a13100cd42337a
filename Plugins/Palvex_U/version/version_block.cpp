#include "version_block.h"

namespace {

// A block: length, value length, type (1: text, 0: binary), key, value,
// children, each part aligned to 4 bytes.
WORD Word(const BYTE* data, DWORD at)
{
    return WORD(data[at] | (data[at + 1] << 8));
}

DWORD Align(DWORD offset)
{
    return (offset + 3) & ~DWORD(3);
}

// Root, StringFileInfo, the table, its entries: the lookup goes no deeper.
const int deepest_visited = 3;

bool BlockWithin(const BYTE* data, DWORD at, DWORD end, int depth)
{
    if (at + 6 > end)
        return false;
    DWORD length = Word(data, at);
    WORD type = Word(data, at + 4);
    if (length < 8 || at + length > end || type > 1)
        return false;
    DWORD limit = at + length;
    DWORD key = at + 6;
    while (key + 2 <= limit && Word(data, key) != 0)
        key += 2;
    if (key + 2 > limit)
        return false;
    if (depth == deepest_visited)
        return true;
    DWORD value_bytes = DWORD(Word(data, at + 2)) * (type == 1 ? 2 : 1);
    for (DWORD child = Align(Align(key + 2) + value_bytes); child < limit;
         child = Align(child + Word(data, child))) {
        if (!BlockWithin(data, child, limit, depth + 1))
            return false;
    }
    return true;
}

} // namespace

VersionBlock::VersionBlock(DWORD size)
    : size_(size), data_(HeapAlloc(GetProcessHeap(), 0, size))
{
}

VersionBlock::~VersionBlock()
{
    if (data_ != nullptr)
        HeapFree(GetProcessHeap(), 0, data_);
}

const WCHAR* VersionBlock::TerminatedValue(const WCHAR* query) const
{
    if (data_ == nullptr || !IsWideLayout() || !LayoutIsSound())
        return nullptr;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data_, query, &value, &length))
        return nullptr;
    auto text = static_cast<const WCHAR*>(value);
    if (length == 0 || !HoldsValue(text, length))
        return nullptr;
    return text;
}

bool VersionBlock::IsWideLayout() const
{
    // The platform takes a root whose fifth byte is printable for the 16-bit
    // layout, where the key starts there; in the 32-bit layout the type word
    // (0 or 1) stands there.
    return size_ >= 6 && Word(static_cast<const BYTE*>(data_), 4) <= 1;
}

bool VersionBlock::LayoutIsSound() const
{
    auto data = static_cast<const BYTE*>(data_);
    return Word(data, 0) <= size_ && BlockWithin(data, 0, Word(data, 0), 0);
}

bool VersionBlock::HoldsValue(const WCHAR* value, UINT length) const
{
    // Only the root's extent was written; what lies beyond it in the block
    // was not.
    auto begin = static_cast<const BYTE*>(data_);
    auto end = begin + Word(begin, 0);
    auto at = reinterpret_cast<const BYTE*>(value);
    if (at < begin || at >= end)
        return false;
    DWORD room = DWORD(end - at) / sizeof(WCHAR);
    if (DWORD(length) + 1 < room)
        room = DWORD(length) + 1;
    for (DWORD i = 0; i < room; ++i) {
        if (value[i] == L'\0')
            return true;
    }
    return false;
}
