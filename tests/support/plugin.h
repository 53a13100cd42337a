// The built plug-in, loaded and called the way the installer does it.
#pragma once

#include "owner.h"

#include <windows.h>

#include <string>

// The installer's call frame: cdecl, five arguments.
using PluginCommand = void(__cdecl*)(HWND parent, int string_size, wchar_t* variables,
                                     void* stack_top, void* extra);

std::wstring EnvironmentPath(const wchar_t* name);

class Plugin {
public:
    Plugin(); // the DLL named by PALVEX_PLUGIN
    explicit Plugin(const std::wstring& path);

    HMODULE module() const { return module_.get(); }
    PluginCommand Command(const char* name) const;

private:
    LoadedModule module_;
};
