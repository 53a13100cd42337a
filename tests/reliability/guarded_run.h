// One GetProductVersion call under guard pages, and what it did to the frame.
#pragma once

#include "guard_heap.h"
#include "module_hooks.h"

#include <optional>
#include <string>
#include <vector>

struct GuardedOutcome {
    std::optional<std::wstring> pushed;
    std::vector<GuardViolation> violations;
    std::vector<std::string> problems; // frame or leak faults, in words
    DWORD info_size = 0;               // what GetFileVersionInfoSizeW answered
    int refused = 0;                   // allocations the plans refused in the call

    // Everything wrong with it, for a failure message.
    std::string Report() const;
};

// Calls the command on [path, "below 1", "below 2"], every node guarded, and
// checks: the nodes below are the same nodes with the same texts; a pushed
// node came from GlobalAlloc, fixed, exactly link + string-size characters,
// terminated within them; every other block the module took is back.
// node_chars, when not 0, sizes the host's nodes instead of the string size
// (a host whose declared size no node of its own has).
GuardedOutcome RunGuarded(const HookedPlugin& plugin, GuardHeap& heap, const std::wstring& path,
                          int string_size = 1024, int node_chars = 0);

// A copy of a fixture whose version resource has room for capacity bytes, so
// that each new resource is a write into the file, not a rebuild of it.
class ResourceSlot {
public:
    ResourceSlot(const std::wstring& template_file, const std::wstring& target, size_t capacity);
    void Write(const std::vector<BYTE>& resource);
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
    size_t capacity_;
    DWORD data_offset_ = 0;  // in the file
    DWORD size_offset_ = 0;  // of the data entry's Size field, in the file
};

std::string Hex(const std::vector<BYTE>& bytes);
