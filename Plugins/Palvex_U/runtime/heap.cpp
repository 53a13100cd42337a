// The C heap functions that the unwinder uses, over the process heap. It
// copes with a refusal (it then searches its tables unsorted).
#include <windows.h>

#include <stddef.h>

extern "C" void* __cdecl malloc(size_t size)
{
    return HeapAlloc(GetProcessHeap(), 0, size);
}

extern "C" void __cdecl free(void* p)
{
    if (p != nullptr)
        HeapFree(GetProcessHeap(), 0, p);
}
