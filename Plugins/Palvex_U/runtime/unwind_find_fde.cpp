// The unwinder's hook for finding the FDE of a code address, over the
// module's own unwind tables only: nothing is registered, so nothing is set up
// at load or torn down at unload, and no lock or allocation is needed.
#include "fde_lookup.h"
#include "toolchain_layouts.h"

#include <windows.h>

// The image's first byte, where its headers start; declared without a size,
// since the headers reach well past the DOS header.
extern "C" const BYTE __ImageBase[];
extern "C" const int palvex_eh_frame_end;

// The unwinder's view of FdeBases (struct dwarf_eh_bases in libgcc's
// unwind-dw2-fde.h): text base, data base, function start.
struct dwarf_eh_bases;
static_assert(sizeof(FdeBases) == 3 * sizeof(void*), "");

namespace {

// The image's .eh_frame section (its PE name is cut to eight characters),
// used only if palvex_eh_frame_end closes it: a walk past the last entry
// would read whatever follows.
const unsigned char* ModuleUnwindTables()
{
    const BYTE* base = __ImageBase;
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    const BYTE name[IMAGE_SIZEOF_SHORT_NAME] = {'.', 'e', 'h', '_', 'f', 'r', 'a', 'm'};
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        bool same = true;
        for (int c = 0; c < IMAGE_SIZEOF_SHORT_NAME; ++c)
            same = same && section->Name[c] == name[c];
        if (!same)
            continue;
        const BYTE* end = base + section->VirtualAddress + section->Misc.VirtualSize;
        if (reinterpret_cast<const BYTE*>(&palvex_eh_frame_end + 1) != end)
            return nullptr;
        return base + section->VirtualAddress;
    }
    return nullptr;
}

} // namespace

extern "C" const void* _Unwind_Find_FDE(void* pc, dwarf_eh_bases* bases)
{
    const unsigned char* tables = ModuleUnwindTables();
    if (tables == nullptr)
        return nullptr;
    return FindFde(tables, reinterpret_cast<uintptr_t>(pc), reinterpret_cast<FdeBases*>(bases));
}
