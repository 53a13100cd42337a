// Facts of a PE image, read from its headers: where it wants to load, and
// where a named section lies once loaded.
#pragma once

#include "owner.h"

#include <windows.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

struct LoadedSection {
    const unsigned char* begin = nullptr;
    const unsigned char* end = nullptr;
};

inline const IMAGE_NT_HEADERS* ImageHeaders(HMODULE module)
{
    auto base = reinterpret_cast<const unsigned char*>(module);
    return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
}

// name as the section table holds it, cut to eight characters (".eh_fram").
inline LoadedSection FindLoadedSection(HMODULE module, const char* name)
{
    auto base = reinterpret_cast<const unsigned char*>(module);
    const IMAGE_NT_HEADERS* nt = ImageHeaders(module);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if (std::strncmp(reinterpret_cast<const char*>(section->Name), name, IMAGE_SIZEOF_SHORT_NAME) == 0)
            return {base + section->VirtualAddress, base + section->VirtualAddress + section->Misc.VirtualSize};
    }
    return {};
}

// Reserves the address range a DLL file prefers, for the life of the object,
// so that loading it then makes the loader relocate it.
class PreferredBaseTaken {
public:
    explicit PreferredBaseTaken(const std::wstring& path)
    {
        std::ifstream file(path.c_str(), std::ios::binary);
        std::vector<char> head(4096);
        file.read(head.data(), std::streamsize(head.size()));
        auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(head.data());
        if (!file || dos->e_lfanew <= 0 || size_t(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS) > head.size())
            return;
        auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(head.data() + dos->e_lfanew);
        preferred_ = reinterpret_cast<void*>(uintptr_t(nt->OptionalHeader.ImageBase));
        reserved_.Reset(VirtualAlloc(preferred_, nt->OptionalHeader.SizeOfImage, MEM_RESERVE, PAGE_NOACCESS));
    }

    void* preferred() const { return preferred_; }
    bool taken() const { return reserved_ && reserved_.get() == preferred_; }

private:
    void* preferred_ = nullptr;
    Reservation reserved_;
};
