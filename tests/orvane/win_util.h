// Registry and text helpers shared by the stand-in server and the test-side
// library; the owners themselves are the tests' (owner.h).
#ifndef ORVANE_WIN_UTIL_H
#define ORVANE_WIN_UTIL_H

#include "owner.h"

#include <windows.h>

#include <cwchar>
#include <string>
#include <string_view>

namespace StandIn {

// Both return a Win32 error code; `key` holds the key on success.
inline LONG CreateKey(HKEY parent, const std::wstring& path, RegKey& key, REGSAM access = KEY_READ | KEY_WRITE)
{
    return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, access, nullptr, key.put(), nullptr);
}

inline LONG OpenKey(HKEY parent, const std::wstring& path, RegKey& key, REGSAM access = KEY_READ)
{
    return RegOpenKeyExW(parent, path.c_str(), 0, access, key.put());
}

// Empty when the value is missing or not a string.
inline std::wstring ReadString(HKEY root, const std::wstring& key, const wchar_t* name)
{
    DWORD size = 0;
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return {};
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS)
        return {};
    value.resize(std::wcslen(value.c_str()));
    return value;
}

inline std::string ToUtf8(std::wstring_view text)
{
    if (text.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

inline std::wstring FromUtf8(std::string_view text)
{
    if (text.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

} // namespace StandIn

#endif
