// The plug-in loaded with its imports routed through the test: allocations go
// to a GuardHeap (or on to the real allocators, counted), refusals follow a
// plan, the import the module is inside is named, so that a fault can be
// attributed to it, CoCreateInstance reaches the current fake service, and
// the lines written through OutputDebugStringW are kept for the case to read.
// An import the module does not have is not hooked; a case that relies on
// that hook fails by name.
#pragma once

#include "guard_heap.h"
#include "host_stack.h"
#include "owner.h"
#include "plugin.h"

#include <windows.h>

#include <string>
#include <vector>

struct FailurePlan {
    int at = 0;           // the call to refuse, counting from 1; 0 refuses none
    bool onwards = false; // and every call after it

    bool Refuses(int call) const { return at > 0 && (call == at || (onwards && call > at)); }
};

struct HookPlans {
    FailurePlan heap_alloc;
    FailurePlan global_alloc;
    FailurePlan any_alloc; // HeapAlloc and GlobalAlloc numbered together
    FailurePlan bstr_alloc;
    // A guarded GlobalAlloc block made this many bytes smaller than asked.
    size_t global_shortfall = 0;
    // GlobalAlloc refuses requests above this many bytes (0: no limit), as
    // a machine short of memory would.
    SIZE_T global_limit = 0;
    // GetFileVersionInfoW fills the buffer as asked, then answers FALSE with
    // ERROR_READ_FAULT.
    bool info_fails_after_filling = false;
};

struct HookCounts {
    int heap_alloc = 0;
    int heap_refused = 0;
    int heap_free = 0;        // non-null pointers
    int global_alloc = 0;
    int global_refused = 0;
    int global_free = 0;
    int any_alloc = 0;
    int bstr_alloc = 0;
    int bstr_refused = 0;
    int bstr_free = 0;        // non-null strings
    UINT last_global_flags = 0;
    SIZE_T smallest_global_request = 0; // since the counts were reset; 0 if none
    DWORD info_size = 0; // GetFileVersionInfoSizeW's last answer
    int info_reads = 0;  // GetFileVersionInfoW calls

    int HeapLive() const { return heap_alloc - heap_refused - heap_free; }
};

class HookedPlugin {
public:
    // heap null: the module's allocations go to the real functions, counted.
    explicit HookedPlugin(GuardHeap* heap);
    HookedPlugin(GuardHeap* heap, const std::wstring& path);
    // Unloads with the hooks still in place, so that a free at unload is counted.
    ~HookedPlugin();
    HookedPlugin(const HookedPlugin&) = delete;
    HookedPlugin& operator=(const HookedPlugin&) = delete;

    HMODULE module() const { return module_.get(); }
    PluginCommand Command(const char* name) const;

    // Whether the module imports function, so that its hook is in place.
    bool Hooks(const char* function) const;
    // Fails the running case unless the hook of function is in place.
    void Require(const char* function) const;

    // One hooked module at a time shares these.
    static HookPlans& plans();
    static HookCounts& counts();
    static void ResetCounts();
    static void ResetPlans();
    // The lines written through OutputDebugStringW since the plug-in was
    // loaded or the last call, in order; they are not passed on.
    static std::vector<std::wstring> TakeDebugLines();

private:
    LoadedModule module_;
    std::vector<std::pair<void**, void*>> patched_;
};

// Calls a command with the installer's frame, the phase naming the module's code.
CallResult CallHooked(PluginCommand command, int string_size, TestStackNode** stack_top);
