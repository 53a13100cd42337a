/*
 * Loads the plug-in's DLL and looks up its exports by name; a path that is missing or cannot be
 * loaded ends construction with an exception.
 */
#include "plugin.h"

#include <stdexcept>

std::wstring EnvironmentPath(const wchar_t* name)
{
    wchar_t value[MAX_PATH * 4];
    DWORD length = GetEnvironmentVariableW(name, value, DWORD(std::size(value)));
    // Zero means unset or empty; a length of the buffer's size or more means the value did not
    // fit.
    if (length == 0 || length >= std::size(value))
        throw std::runtime_error("environment variable not set");
    return value;
}

Plugin::Plugin() : Plugin(EnvironmentPath(L"PALVEX_PLUGIN")) {}

Plugin::Plugin(const std::wstring& path) : module_(LoadLibraryW(path.c_str()))
{
    if (!module_)
        throw std::runtime_error("cannot load the plug-in");
}

PluginCommand Plugin::Command(const char* name) const
{
    return reinterpret_cast<PluginCommand>(reinterpret_cast<void*>(GetProcAddress(module_.get(), name)));
}
