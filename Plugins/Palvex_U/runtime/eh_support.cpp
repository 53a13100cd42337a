// What the C++ exception run-time expects from a C library, for a module that
// has none.
#include "toolchain_layouts.h"

#include <windows.h>

// Commands run one at a time on the host's thread, so the run-time needs no
// locks and no per-thread state.
extern "C" {
int _CRT_MT = 0;
}

#if defined(__i386__)
namespace {
void WINAPI NeverSleep(DWORD) {}
} // namespace
// The unwinder's one-time set-up spins on Sleep only while _CRT_MT says other
// threads may race it, which never happens here; its import slot gets a local
// function, so Sleep stays out of the import table.
extern "C" void(WINAPI* const palvex_sleep_slot)(DWORD) __asm__("__imp__Sleep@4");
void(WINAPI* const palvex_sleep_slot)(DWORD) = &NeverSleep;
#endif

extern "C" void __cdecl abort()
{
    TerminateProcess(GetCurrentProcess(), 3);
    __builtin_unreachable();
}

namespace {

ExceptionGlobals exception_globals;

} // namespace

extern "C" ExceptionGlobals* __cxa_get_globals() noexcept
{
    return &exception_globals;
}

extern "C" ExceptionGlobals* __cxa_get_globals_fast() noexcept
{
    return &exception_globals;
}

// The default terminate handler. The run-time's own prints through stdio and
// the demangler, neither of which the module carries.
namespace __gnu_cxx {
void __verbose_terminate_handler()
{
    abort();
}
}
