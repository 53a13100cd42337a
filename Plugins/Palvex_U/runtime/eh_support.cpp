// What the C++ exception run-time expects from a C library, for a module that
// has none.
#include <windows.h>

// Commands run one at a time on the host's thread, so the run-time needs no
// locks and no per-thread state.
extern "C" {
int _CRT_MT = 0;
}

extern "C" void __cdecl abort()
{
    TerminateProcess(GetCurrentProcess(), 3);
    __builtin_unreachable();
}

namespace {

struct ExceptionGlobals {
    void* caught_exceptions;
    unsigned int uncaught_exceptions;
};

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
