/*
 * Loads the plug-in and points its import slots at functions here that count, refuse, redirect or
 * record its calls. HookedPlugin finds the slots, keeps the old pointers and writes the
 * replacements; the hooks then consult one file-wide state, which holds the plans, the counts, the
 * guard heap and the real functions. A case sets its plans, runs a command through CallHooked,
 * which first checks that the hooks those plans need exist, and reads the counts afterwards. Plans
 * and counts outlive a HookedPlugin, so they carry over to the next one unless ResetPlans and
 * ResetCounts are called.
 */
#include "module_hooks.h"

#include "import_patch.h"
#include "orvane_fakes.h"

#include <oleauto.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

// The hooks must have the exact signatures of the functions they replace, with no room for a
// context argument, so they share this single instance. That is why only one HookedPlugin may be
// installed at a time.
struct State {
    GuardHeap* heap = nullptr;
    HookPlans plans;
    HookCounts counts;
    bool installed = false;

    decltype(&HeapAlloc) heap_alloc = nullptr;
    decltype(&HeapFree) heap_free = nullptr;
    decltype(&GlobalAlloc) global_alloc = nullptr;
    decltype(&GlobalFree) global_free = nullptr;
    decltype(&TerminateProcess) terminate_process = nullptr;
    decltype(&lstrcpynW) copy_string = nullptr;
    decltype(&SysAllocString) bstr_alloc = nullptr;
    decltype(&SysFreeString) bstr_free = nullptr;
    decltype(&GetFileVersionInfoSizeW) info_size = nullptr;
    decltype(&GetFileVersionInfoW) info = nullptr;
    decltype(&VerQueryValueW) query = nullptr;
    void* co_create_instance = nullptr;
    std::vector<std::wstring> debug_lines;
    std::vector<std::string> missing; // hooks not installed: imports the module lacks
} state;

const char module_code[] = "Palvex_U code";

// Answers from the list of missing imports, so function must be a name from the hook table:
// another name is not on the list and would count as hooked.
bool IsHooked(const char* function)
{
    return std::find(state.missing.begin(), state.missing.end(), function) == state.missing.end();
}

void RequireHook(const char* function)
{
    if (!IsHooked(function))
        throw std::runtime_error(std::string("the case needs the hook of ") + function +
                                 ", and the module does not import it");
}
const char* const global_role = "GlobalAlloc";
const char* const heap_role = "HeapAlloc";

LPVOID WINAPI HookHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes)
{
    // Both counters advance before either plan is asked, so a refused call still uses up its
    // number. With HeapAlloc, GlobalAlloc, HeapAlloc in that order, the last is heap call 2 and
    // overall call 3, so either heap_alloc.at = 2 or any_alloc.at = 3 refuses it.
    int any = ++state.counts.any_alloc;
    int call = ++state.counts.heap_alloc;
    if (state.plans.heap_alloc.Refuses(call) || state.plans.any_alloc.Refuses(any)) {
        ++state.counts.heap_refused;
        return nullptr;
    }
    void* p = state.heap != nullptr ? state.heap->Allocate(bytes, flags & HEAP_ZERO_MEMORY, heap_role)
                                    : state.heap_alloc(heap, flags, bytes);
    // An allocator that really fails is counted like a planned refusal, which keeps HeapLive
    // right: a call that gave no block must not count as live.
    if (p == nullptr)
        ++state.counts.heap_refused;
    return p;
}

BOOL WINAPI HookHeapFree(HANDLE heap, DWORD flags, LPVOID p)
{
    // Freeing null releases nothing, so it is passed on uncounted; counting it would push HeapLive
    // too low.
    if (p == nullptr)
        return state.heap_free(heap, flags, p);
    ++state.counts.heap_free;
    if (state.heap != nullptr && state.heap->Free(p))
        return TRUE;
    // Not one of ours (a block from before the hooks): the real heap judges it.
    return state.heap_free(heap, flags, p);
}

HGLOBAL WINAPI HookGlobalAlloc(UINT flags, SIZE_T bytes)
{
    int any = ++state.counts.any_alloc;
    int call = ++state.counts.global_alloc;
    state.counts.last_global_flags = flags;
    if (state.plans.global_alloc.Refuses(call) || state.plans.any_alloc.Refuses(any)) {
        ++state.counts.global_refused;
        return nullptr;
    }
    // A request refused by its number has already returned and is not considered here, while one
    // that global_limit is about to turn down is. Zero means that nothing has been recorded yet.
    if (state.counts.smallest_global_request == 0 || bytes < state.counts.smallest_global_request)
        state.counts.smallest_global_request = bytes;
    if (state.plans.global_limit != 0 && bytes > state.plans.global_limit) {
        ++state.counts.global_refused;
        return nullptr;
    }
    HGLOBAL h;
    // A movable block is a handle, not memory: only the real allocator has those.
    if (state.heap != nullptr && !(flags & GMEM_MOVEABLE)) {
        // The shortfall is capped at the request so that the subtraction cannot wrap: with a
        // shortfall of 4, a request for 100 bytes gets 96 and one for 2 bytes gets 0. The module
        // is not told, so using the full size it asked for runs past the end of the block.
        SIZE_T shortfall = state.plans.global_shortfall < bytes ? state.plans.global_shortfall : bytes;
        h = state.heap->Allocate(bytes - shortfall, flags & GMEM_ZEROINIT, global_role);
    } else {
        h = state.global_alloc(flags, bytes);
    }
    if (h == nullptr)
        ++state.counts.global_refused;
    return h;
}

HGLOBAL WINAPI HookGlobalFree(HGLOBAL h)
{
    ++state.counts.global_free;
    if (state.heap != nullptr) {
        // GlobalFree answers null on success. A handle the guard heap does not own, such as a
        // movable block, goes on to the real function.
        if (state.heap->Free(h))
            return nullptr;
    }
    return state.global_free(h);
}

BSTR WINAPI HookSysAllocString(const OLECHAR* text)
{
    int call = ++state.counts.bstr_alloc;
    if (state.plans.bstr_alloc.Refuses(call)) {
        ++state.counts.bstr_refused;
        return nullptr;
    }
    return state.bstr_alloc(text);
}

void WINAPI HookSysFreeString(BSTR text)
{
    if (text != nullptr)
        ++state.counts.bstr_free;
    state.bstr_free(text);
}

// The module has no reason to end the process; if a build ever imports the
// function, a case that reaches it is named.
BOOL WINAPI HookTerminateProcess(HANDLE process, UINT code)
{
    char line[1200];
    snprintf(line, sizeof line, "HOOK: the module ended the process (exit code %u); case: %s\n",
             code, CaseLabel());
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, DWORD(strlen(line)), &written, nullptr);
    return state.terminate_process(process, code);
}

LPWSTR WINAPI HookCopyString(LPWSTR destination, LPCWSTR source, int count)
{
    PhaseScope phase("lstrcpynW");
    return state.copy_string(destination, source, count);
}

DWORD WINAPI HookInfoSize(LPCWSTR name, LPDWORD handle)
{
    PhaseScope phase("GetFileVersionInfoSizeW");
    DWORD size = state.info_size(name, handle);
    state.counts.info_size = size;
    return size;
}

BOOL WINAPI HookInfo(LPCWSTR name, DWORD handle, DWORD size, LPVOID data)
{
    PhaseScope phase("GetFileVersionInfoW");
    ++state.counts.info_reads;
    // The real call comes first even when a failure is planned, so that the buffer is already
    // filled when the module is told FALSE.
    BOOL read = state.info(name, handle, size, data);
    if (!state.plans.info_fails_after_filling)
        return read;
    SetLastError(ERROR_READ_FAULT);
    return FALSE;
}

BOOL WINAPI HookQuery(LPCVOID block, LPCWSTR path, LPVOID* value, PUINT length)
{
    PhaseScope phase("VerQueryValueW");
    return state.query(block, path, value, length);
}

// Kept rather than passed on: a case reads what the module wrote, and nothing
// else sees it.
void WINAPI HookDebugString(LPCWSTR text)
{
    state.debug_lines.emplace_back(text != nullptr ? text : L"<null>");
}

} // namespace

HookedPlugin::HookedPlugin(GuardHeap* heap) : HookedPlugin(heap, EnvironmentPath(L"PALVEX_PLUGIN")) {}

HookedPlugin::HookedPlugin(GuardHeap* heap, const std::wstring& path)
    : module_(LoadLibraryW(path.c_str()))
{
    if (!module_)
        throw std::runtime_error("cannot load the plug-in");
    // Checked before the shared state is touched, so a second plug-in is turned away without
    // disturbing the hooks of the first.
    if (state.installed)
        throw std::logic_error("one hooked plug-in at a time");
    state.heap = heap;
    struct Hook {
        const char* dll;
        const char* function;
        void* replacement;
        void** original;
    };
    // One row for each hooked import. A null original means that the old pointer is not kept,
    // because HookDebugString passes nothing on.
    const Hook hooks[] = {
        {"kernel32.dll", "HeapAlloc", reinterpret_cast<void*>(&HookHeapAlloc), reinterpret_cast<void**>(&state.heap_alloc)},
        {"kernel32.dll", "HeapFree", reinterpret_cast<void*>(&HookHeapFree), reinterpret_cast<void**>(&state.heap_free)},
        {"kernel32.dll", "GlobalAlloc", reinterpret_cast<void*>(&HookGlobalAlloc), reinterpret_cast<void**>(&state.global_alloc)},
        {"kernel32.dll", "GlobalFree", reinterpret_cast<void*>(&HookGlobalFree), reinterpret_cast<void**>(&state.global_free)},
        {"kernel32.dll", "TerminateProcess", reinterpret_cast<void*>(&HookTerminateProcess), reinterpret_cast<void**>(&state.terminate_process)},
        {"kernel32.dll", "lstrcpynW", reinterpret_cast<void*>(&HookCopyString), reinterpret_cast<void**>(&state.copy_string)},
        {"oleaut32.dll", "SysAllocString", reinterpret_cast<void*>(&HookSysAllocString), reinterpret_cast<void**>(&state.bstr_alloc)},
        {"oleaut32.dll", "SysFreeString", reinterpret_cast<void*>(&HookSysFreeString), reinterpret_cast<void**>(&state.bstr_free)},
        {"version.dll", "GetFileVersionInfoSizeW", reinterpret_cast<void*>(&HookInfoSize), reinterpret_cast<void**>(&state.info_size)},
        {"version.dll", "GetFileVersionInfoW", reinterpret_cast<void*>(&HookInfo), reinterpret_cast<void**>(&state.info)},
        {"version.dll", "VerQueryValueW", reinterpret_cast<void*>(&HookQuery), reinterpret_cast<void**>(&state.query)},
        {"kernel32.dll", "OutputDebugStringW", reinterpret_cast<void*>(&HookDebugString), nullptr},
        {"ole32.dll", "CoCreateInstance", reinterpret_cast<void*>(&FakeOrvaneService::CoCreateInstanceRoute),
         &state.co_create_instance},
    };
    state.missing.clear();
    std::vector<std::pair<const Hook*, void**>> found;
    // All slots are looked up before the first is written, so the check of pairs below can still
    // throw with the module's table untouched.
    for (const Hook& hook : hooks) {
        if (void** slot = FindImportSlot(module_.get(), hook.dll, hook.function))
            found.emplace_back(&hook, slot);
        else
            state.missing.push_back(hook.function);
    }
    // A block from the guard heap must never reach the real free function.
    const std::pair<const char*, const char*> pairs[] = {{"HeapAlloc", "HeapFree"}, {"GlobalAlloc", "GlobalFree"}};
    for (const auto& [allocate, release] : pairs) {
        if (IsHooked(allocate) && !IsHooked(release))
            throw std::runtime_error(std::string("module imports ") + allocate + " but not " + release);
    }
    for (const auto& [hook, slot] : found) {
        // The real function must be stored before the slot is redirected, since the hook may need
        // it from the first call on.
        if (hook->original != nullptr)
            *hook->original = *slot;
        patched_.emplace_back(slot, *slot);
        WriteImportSlot(slot, hook->replacement);
    }
    state.debug_lines.clear();
    state.installed = true;
}

bool HookedPlugin::Hooks(const char* function) const
{
    return IsHooked(function);
}

void HookedPlugin::Require(const char* function) const
{
    RequireHook(function);
}

HookedPlugin::~HookedPlugin()
{
    const HMODULE loaded = module_.get();
    module_.Reset();
    // Still mapped means someone else holds it: it must not keep calling here.
    HMODULE still = nullptr;
    // Asks whether the address is still mapped, without adding a reference. After a true unload
    // the slots are gone and must not be written. The comparison makes sure that the module found
    // there starts at the same base.
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(loaded), &still) &&
        still == loaded) {
        for (const auto& [slot, original] : patched_)
            WriteImportSlot(slot, original);
    }
    // Cleared only after the unload, because frees made during it still go through the hooks and
    // must find the guard heap.
    state.heap = nullptr;
    state.installed = false;
}

PluginCommand HookedPlugin::Command(const char* name) const
{
    return reinterpret_cast<PluginCommand>(reinterpret_cast<void*>(GetProcAddress(module_.get(), name)));
}

HookPlans& HookedPlugin::plans()
{
    return state.plans;
}

HookCounts& HookedPlugin::counts()
{
    return state.counts;
}

void HookedPlugin::ResetCounts()
{
    state.counts = HookCounts{};
}

std::vector<std::wstring> HookedPlugin::TakeDebugLines()
{
    std::vector<std::wstring> lines;
    lines.swap(state.debug_lines);
    return lines;
}

void HookedPlugin::ResetPlans()
{
    state.plans = HookPlans{};
}

CallResult CallHooked(PluginCommand command, int string_size, TestStackNode** stack_top)
{
    // A plan that no installed hook can carry out would pass without effect.
    const HookPlans& p = state.plans;
    auto need = [](bool needed, const char* function) {
        if (needed)
            RequireHook(function);
    };
    need(p.heap_alloc.at > 0, "HeapAlloc");
    need(p.global_alloc.at > 0 || p.global_shortfall > 0 || p.global_limit > 0, "GlobalAlloc");
    // The numbering runs over both functions, so both hooks must be in place for the planned call
    // number to be the right one.
    if (p.any_alloc.at > 0) {
        need(true, "HeapAlloc");
        need(true, "GlobalAlloc");
    }
    need(p.bstr_alloc.at > 0, "SysAllocString");
    need(p.info_fails_after_filling, "GetFileVersionInfoW");

    PhaseScope phase(module_code);
    return CallCommand(command, string_size, stack_top);
}
