// What the unwind-table registration needs from a C run-time, and no more.
#include <windows.h>
#include <stddef.h>

static void (*exit_functions[4])(void);
static int exit_function_count;

int __cdecl atexit(void (*function)(void))
{
    if (exit_function_count == 4)
        return -1;
    exit_functions[exit_function_count++] = function;
    return 0;
}

void bench_run_exit_functions(void)
{
    while (exit_function_count > 0)
        exit_functions[--exit_function_count]();
}

// Single-threaded use, as a plug-in is called: the unwinder takes no locks.
int _CRT_MT = 0;

void __cdecl abort(void)
{
    TerminateProcess(GetCurrentProcess(), 3);
    __builtin_unreachable();
}

void* __cdecl malloc(size_t size)
{
    return HeapAlloc(GetProcessHeap(), 0, size);
}

void __cdecl free(void* p)
{
    if (p != NULL)
        HeapFree(GetProcessHeap(), 0, p);
}

size_t __cdecl strlen(const char* s)
{
    const char* end = s;
    while (*end)
        ++end;
    return (size_t)(end - s);
}
