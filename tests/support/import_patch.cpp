/*
 * Finds the slot for one imported function in a loaded PE module and swaps the pointer in it until
 * the ImportPatch object is destroyed. The constructor finds the slot, keeps its old value and
 * writes the replacement; the destructor writes the old value back, so the module must stay loaded
 * until then. Only calls made through that module's own table are affected.
 */
#include "import_patch.h"

#include "image_sections.h"

#include <stdexcept>
#include <string>

void** FindImportSlot(HMODULE module, const char* dll, const char* function)
{
    auto base = reinterpret_cast<BYTE*>(module);
    const IMAGE_DATA_DIRECTORY& directory =
        ImageHeaders(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0)
        return nullptr;
    for (auto d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         d->Name != 0; ++d) {
        if (lstrcmpiA(reinterpret_cast<char*>(base + d->Name), dll) != 0)
            continue;
        // The two arrays run in parallel: one still holds the names after loading, the other the
        // addresses the loader filled in, so an index found in the first serves the second.
        auto names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto slots = reinterpret_cast<void**>(base + d->FirstThunk);
        for (int i = 0; names[i].u1.AddressOfData != 0; ++i) {
            if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal))
                continue;
            auto byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
            if (lstrcmpA(reinterpret_cast<char*>(byName->Name), function) == 0)
                return &slots[i];
        }
    }
    return nullptr;
}

void WriteImportSlot(void** slot, void* value)
{
    DWORD old;
    if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old))
        throw std::runtime_error("cannot unprotect the import table");
    *slot = value;
    VirtualProtect(slot, sizeof(void*), old, &old);
}

ImportPatch::ImportPatch(HMODULE module, const char* dll, const char* function, void* replacement)
    : slot_(FindImportSlot(module, dll, function)), original_(nullptr)
{
    if (slot_ == nullptr)
        throw std::runtime_error(std::string("module does not import ") + function);
    original_ = *slot_;
    WriteImportSlot(slot_, replacement);
}

ImportPatch::~ImportPatch()
{
    WriteImportSlot(slot_, original_);
}
