// Module entry: the run-time's own start-up and shut-down around DllMain.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID);
extern "C" void __gcc_register_frame();

namespace {

// Exit functions registered while the module is loaded; the frame registration
// adds the only one.
const int exit_function_capacity = 4;
void (*exit_functions[exit_function_capacity])();
int exit_function_count;

void RunExitFunctions()
{
    while (exit_function_count > 0)
        exit_functions[--exit_function_count]();
}

} // namespace

extern "C" int __cdecl atexit(void (*function)())
{
    if (exit_function_count == exit_function_capacity)
        return -1;
    exit_functions[exit_function_count++] = function;
    return 0;
}

// The constructor list is not run: the module has no static constructors of its
// own, and the one that crtend.o brings only registers the unwind tables, which
// happens here instead.
extern "C" BOOL WINAPI _DllMainCRTStartup(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
        __gcc_register_frame();
    BOOL result = DllMain(instance, reason, reserved);
    if (reason == DLL_PROCESS_DETACH)
        RunExitFunctions();
    return result;
}
