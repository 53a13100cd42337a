// The floor for a plug-in call: a module that does nothing. Variants import
// DLLs, so that the load-time cost of each can be read off against the plain
// one.
#include <windows.h>

#if BENCH_IMPORT_VERSION
#include <winver.h>
#endif
#if BENCH_IMPORT_OLE32 || BENCH_IMPORT_OLEAUT32
#include <objbase.h>
#include <oleauto.h>
#endif

// Never true: keeps the imports in the table without running them.
static void KeepImports(DWORD reason)
{
    if (reason != 0x7fffffff)
        return;
    GetLastError();
#if BENCH_IMPORT_VERSION
    GetFileVersionInfoSizeW(NULL, NULL);
#endif
#if BENCH_IMPORT_OLE32
    CoCreateInstance(NULL, NULL, 0, NULL, NULL);
#endif
#if BENCH_IMPORT_OLEAUT32
    SysFreeString(NULL);
#endif
}

BOOL WINAPI _DllMainCRTStartup(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    KeepImports(reason);
    return TRUE;
}

void __cdecl Call(HWND parent, int string_size, WCHAR* variables, void** stack_top, void* extra)
{
    (void)parent;
    (void)string_size;
    (void)variables;
    (void)stack_top;
    (void)extra;
}
