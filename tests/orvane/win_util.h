// Small owners of Windows resources and text conversions, shared by the
// stand-in server and the test-side library.
#ifndef ORVANE_WIN_UTIL_H
#define ORVANE_WIN_UTIL_H

#include <windows.h>

#include <cwchar>
#include <string>
#include <string_view>
#include <utility>

namespace orvane_standin {

class unique_handle {
public:
    unique_handle() = default;
    explicit unique_handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    unique_handle(unique_handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    unique_handle& operator=(unique_handle&& other) noexcept
    {
        std::swap(h_, other.h_);
        return *this;
    }
    ~unique_handle()
    {
        if (h_)
            CloseHandle(h_);
    }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HANDLE h_ = nullptr;
};

class reg_key {
public:
    reg_key() = default;
    reg_key(reg_key&& other) noexcept : k_(std::exchange(other.k_, nullptr)) {}
    reg_key& operator=(reg_key&& other) noexcept
    {
        std::swap(k_, other.k_);
        return *this;
    }
    ~reg_key()
    {
        if (k_)
            RegCloseKey(k_);
    }
    // Both return a Win32 error code.
    LONG create(HKEY parent, const std::wstring& path, REGSAM access = KEY_READ | KEY_WRITE)
    {
        *this = reg_key();
        return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, access, nullptr, &k_, nullptr);
    }
    LONG open(HKEY parent, const std::wstring& path, REGSAM access = KEY_READ)
    {
        *this = reg_key();
        return RegOpenKeyExW(parent, path.c_str(), 0, access, &k_);
    }
    HKEY get() const { return k_; }

private:
    HKEY k_ = nullptr;
};

// Empty when the value is missing or not a string.
inline std::wstring read_string(HKEY root, const std::wstring& key, const wchar_t* name)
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

inline std::string to_utf8(std::wstring_view text)
{
    if (text.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

inline std::wstring from_utf8(std::string_view text)
{
    if (text.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

} // namespace orvane_standin

#endif
