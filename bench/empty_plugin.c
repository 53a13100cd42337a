// The floor for a plug-in call: a module that does nothing. Variants add one
// load-time cost each (imported DLLs, unwind-table registration) so that the
// cost of each can be read off against the plain one.
#include <windows.h>

#if BENCH_IMPORT_VERSION
#include <winver.h>
#endif
#if BENCH_IMPORT_OLE32 || BENCH_IMPORT_OLEAUT32
#include <objbase.h>
#include <oleauto.h>
#endif

#if BENCH_REGISTER_FRAMES
void __gcc_register_frame(void);
void bench_run_exit_functions(void);
#endif
#if BENCH_REGISTER_FRAMES_DIRECTLY
extern const char bench_eh_frame_begin[];
extern const int bench_eh_frame_end; // referenced so that the archive yields it
void __register_frame_info(const void* begin, void* object);
void* __deregister_frame_info(const void* begin);
// libgcc's bookkeeping for one table; larger than it needs.
static void* frame_object[16];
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
#if BENCH_REGISTER_FRAMES
    if (reason == DLL_PROCESS_ATTACH)
        __gcc_register_frame();
    if (reason == DLL_PROCESS_DETACH)
        bench_run_exit_functions();
#endif
#if BENCH_REGISTER_FRAMES_DIRECTLY
    if (reason == DLL_PROCESS_ATTACH && bench_eh_frame_end == 0)
        __register_frame_info(bench_eh_frame_begin, frame_object);
    if (reason == DLL_PROCESS_DETACH)
        __deregister_frame_info(bench_eh_frame_begin);
#endif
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
