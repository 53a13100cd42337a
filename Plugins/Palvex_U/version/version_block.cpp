#include "version_block.h"

VersionBlock::VersionBlock(DWORD size)
    : size_(size), data_(HeapAlloc(GetProcessHeap(), 0, size))
{
    if (data_ == nullptr)
        return;
    // Volatile stores: a plain loop may become a call to memset, which the
    // module does not have.
    auto bytes = static_cast<volatile BYTE*>(data_);
    for (DWORD i = 0; i < size_; ++i)
        bytes[i] = 0xFF;
}

VersionBlock::~VersionBlock()
{
    if (data_ != nullptr)
        HeapFree(GetProcessHeap(), 0, data_);
}
