#include <windows.h>

// Nothing to set up or tear down: the host may load and unload the module around
// every call.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
