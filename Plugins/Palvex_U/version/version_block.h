// A file's version information, on the process heap for the length of one call.
#pragma once

#include <windows.h>

class VersionBlock {
public:
    // The block starts all-ones, so that a byte the platform leaves unwritten
    // reads as no length, type, key character or terminator the check accepts.
    explicit VersionBlock(DWORD size);
    ~VersionBlock();
    VersionBlock(const VersionBlock&) = delete;
    VersionBlock& operator=(const VersionBlock&) = delete;

    void* data() const { return data_; }
    DWORD size() const { return size_; }

    // The value that query names, or null when there is none or the data
    // cannot be trusted to hold it. The platform's lookup trusts the lengths
    // it walks, and reads (or, for the old 16-bit layout, writes) past the
    // block when they lie, so it is asked only once every block it can read
    // has been checked; its answer must then be the value of the entry the
    // check found, terminated inside that entry.
    const WCHAR* TerminatedValue(const WCHAR* query) const;

private:
    DWORD size_;
    void* data_;
};
