// Linked into a copy of the module: one imported function more than the
// module's own code calls. A constructor's table entry is never dropped by the
// linker, so the import stays.
#include <windows.h>

__attribute__((constructor)) static void palvex_extra_import(void)
{
    Sleep(0);
}
