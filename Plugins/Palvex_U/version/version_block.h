// A file's version information, on the process heap for the length of one call.
#pragma once

#include "value_check.h"

#include <windows.h>

class VersionBlock {
public:
    // The block starts all-ones, so that a byte the platform leaves unwritten
    // reads as no length, type, key character or terminator the check accepts.
    explicit VersionBlock(DWORD size);
    ~VersionBlock();
    VersionBlock(const VersionBlock&) = delete;
    VersionBlock& operator=(const VersionBlock&) = delete;

    bool allocated() const { return data_ != nullptr; }

    // Reads the file's version information into the block, as the platform
    // answers GetFileVersionInfoW.
    bool Read(const WCHAR* file_name) const
    {
        return GetFileVersionInfoW(file_name, 0, size_, data_) != FALSE;
    }

    // The value that query names, found, or why there is none. The platform's
    // lookup trusts the lengths it walks, and reads (or, for the old 16-bit
    // layout, writes) past the block when they lie, so it is asked only once
    // the check has passed every block it can read; its answer must then be
    // the value the check found, or the block is not trusted.
    ValueCheck Value(const WCHAR* query, const WCHAR** value) const
    {
        auto data = static_cast<const BYTE*>(data_);
        DWORD at = 0;
        ValueCheck check = CheckValue(data, size_, query, &at);
        if (check != ValueCheck::found)
            return check;
        // Only the place is compared: the check found the terminator by the
        // entry's own value length, so the platform's is not needed.
        void* found = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(data_, query, &found, &length) || found != data + at)
            return ValueCheck::malformed;
        *value = static_cast<const WCHAR*>(found);
        return ValueCheck::found;
    }

private:
    DWORD size_;
    void* data_;
};
