// Linked into a copy of the module with a delay-load import library for
// user32: the import sits in the delay-load table, not in the import table.
// A constructor's table entry is never dropped by the linker, so the import
// stays.
#include <windows.h>

__attribute__((constructor)) static void palvex_delay_import(void)
{
    MessageBeep(0);
}

// The loader's side of a delay-load, which the import library calls; the
// copy is never loaded.
FARPROC WINAPI __delayLoadHelper2(const void* descriptor, FARPROC* slot)
{
    (void)descriptor;
    return *slot;
}
