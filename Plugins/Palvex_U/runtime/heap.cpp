// The one C heap function that is linked: libsupc++'s operator delete calls
// free. Nothing in the module allocates with operator new or malloc, so no
// path reaches it; it is here for the link, over the process heap.
#include <windows.h>

extern "C" void __cdecl free(void* p)
{
    if (p != nullptr)
        HeapFree(GetProcessHeap(), 0, p);
}
