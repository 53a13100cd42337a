// A file's version information, on the process heap for the length of one call.
#pragma once

#include <windows.h>

class VersionBlock {
public:
    explicit VersionBlock(DWORD size);
    ~VersionBlock();
    VersionBlock(const VersionBlock&) = delete;
    VersionBlock& operator=(const VersionBlock&) = delete;

    void* data() const { return data_; }
    DWORD size() const { return size_; }

    // The value that query names, terminated inside the version data, or null
    // when there is none or the data cannot be trusted to hold it. The
    // platform's lookup trusts the lengths it walks, and reads (or, for the
    // old 16-bit layout, writes) past the block when they lie, so it is asked
    // only once the layout has been checked.
    const WCHAR* TerminatedValue(const WCHAR* query) const;

private:
    // The root is in the 32-bit layout, the only one a lookup may be given.
    bool IsWideLayout() const;
    // Every block a lookup can visit lies inside its parent, with its key
    // terminated inside it.
    bool LayoutIsSound() const;
    // value starts inside the version data and is terminated within its own
    // length (or just after it, for tools that leave the terminator out of the
    // count), so that copying it reads nothing beyond.
    bool HoldsValue(const WCHAR* value, UINT length) const;

    DWORD size_;
    void* data_;
};
