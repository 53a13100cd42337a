// Module entry: the run-time's own start-up and shut-down around DllMain.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID);
extern "C" void __register_frame_info(const void* begin, void* object);
extern "C" void* __deregister_frame_info(const void* begin);
extern "C" const int palvex_eh_frame_end;

namespace {

// The unwinder's bookkeeping for the module's tables; opaque, and well under
// this size on this target.
alignas(8) unsigned char unwind_object[64];
const void* unwind_tables;

// The unwind tables are the image's .eh_frame section (its PE name is cut to
// eight characters). They are used only if palvex_eh_frame_end closes them: a
// walk past the last entry would read whatever follows.
const void* FindUnwindTables(HINSTANCE instance)
{
    auto base = reinterpret_cast<const BYTE*>(instance);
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

// Registered directly: gcc's crtbegin.o would first look for a shared run-time
// DLL, a file-system search on every load.
extern "C" BOOL WINAPI _DllMainCRTStartup(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        unwind_tables = FindUnwindTables(instance);
        if (unwind_tables != nullptr)
            __register_frame_info(unwind_tables, unwind_object);
    }
    BOOL result = DllMain(instance, reason, reserved);
    if (reason == DLL_PROCESS_DETACH && unwind_tables != nullptr)
        __deregister_frame_info(unwind_tables);
    return result;
}
