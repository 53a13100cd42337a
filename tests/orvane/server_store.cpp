#include "server_store.h"

#include "orvane_layout.h"
#include "win_util.h"

using namespace orvane_standin;

namespace orvane_server {
namespace {

// The registry's limit for a value name, plus the terminator.
constexpr DWORD max_name = 16384;

HRESULT open_products(reg_key& key)
{
    return HRESULT_FROM_WIN32(key.create(HKEY_LOCAL_MACHINE, products_key));
}

HRESULT read_flags(const reg_key& key, const std::wstring& name, LONG& flags)
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    LONG rc = RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    if (rc == ERROR_FILE_NOT_FOUND)
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    flags = static_cast<LONG>(value);
    return HRESULT_FROM_WIN32(rc);
}

HRESULT write_flags(const reg_key& key, const std::wstring& name, LONG flags)
{
    DWORD value = static_cast<DWORD>(flags);
    return HRESULT_FROM_WIN32(
        RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)));
}

} // namespace

HRESULT store_add(const std::wstring& name, LONG flags)
{
    if (name.empty())
        return E_INVALIDARG;
    reg_key key;
    HRESULT hr = open_products(key);
    return FAILED(hr) ? hr : write_flags(key, name, flags);
}

HRESULT store_remove(const std::wstring& name)
{
    if (name.empty())
        return E_INVALIDARG;
    reg_key key;
    HRESULT hr = open_products(key);
    if (FAILED(hr))
        return hr;
    LONG rc = RegDeleteValueW(key.get(), name.c_str());
    return rc == ERROR_FILE_NOT_FOUND ? S_FALSE : HRESULT_FROM_WIN32(rc);
}

HRESULT store_contains(const std::wstring& name, bool& found)
{
    found = false;
    LONG flags = 0;
    HRESULT hr = store_flags(name, flags);
    if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND))
        return S_OK;
    found = SUCCEEDED(hr);
    return hr;
}

HRESULT store_count(LONG& count)
{
    count = 0;
    reg_key key;
    HRESULT hr = open_products(key);
    if (FAILED(hr))
        return hr;
    DWORD values = 0;
    hr = HRESULT_FROM_WIN32(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             &values, nullptr, nullptr, nullptr, nullptr));
    count = static_cast<LONG>(values);
    return hr;
}

HRESULT store_name_at(LONG index, std::wstring& name)
{
    name.clear();
    if (index < 0)
        return E_INVALIDARG;
    reg_key key;
    HRESULT hr = open_products(key);
    if (FAILED(hr))
        return hr;
    std::wstring buffer(max_name, L'\0');
    DWORD length = max_name;
    LONG rc = RegEnumValueW(key.get(), static_cast<DWORD>(index), buffer.data(), &length, nullptr, nullptr,
                            nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS)
        return E_INVALIDARG;
    if (rc == ERROR_SUCCESS)
        name.assign(buffer.data(), length);
    return HRESULT_FROM_WIN32(rc);
}

HRESULT store_flags(const std::wstring& name, LONG& flags)
{
    flags = 0;
    if (name.empty())
        return E_INVALIDARG;
    reg_key key;
    HRESULT hr = open_products(key);
    return FAILED(hr) ? hr : read_flags(key, name, flags);
}

HRESULT store_set_flags(const std::wstring& name, LONG flags)
{
    LONG old_flags = 0;
    HRESULT hr = store_flags(name, old_flags);
    return FAILED(hr) ? hr : store_add(name, flags);
}

HRESULT store_rename(const std::wstring& old_name, const std::wstring& new_name)
{
    if (old_name.empty() || new_name.empty())
        return E_INVALIDARG;
    reg_key key;
    HRESULT hr = open_products(key);
    if (FAILED(hr))
        return hr;
    LONG flags = 0;
    hr = read_flags(key, old_name, flags);
    if (FAILED(hr) || old_name == new_name)
        return hr;
    LONG existing = 0;
    if (SUCCEEDED(read_flags(key, new_name, existing)))
        return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    hr = write_flags(key, new_name, flags);
    return FAILED(hr) ? hr : HRESULT_FROM_WIN32(RegDeleteValueW(key.get(), old_name.c_str()));
}

HRESULT store_clear()
{
    LONG rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, products_key);
    return rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
}

HRESULT store_find(const std::wstring& name, LONG& index)
{
    index = -1;
    if (name.empty())
        return E_INVALIDARG;
    LONG count = 0;
    HRESULT hr = store_count(count);
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        std::wstring candidate;
        hr = store_name_at(i, candidate);
        // Registry value names compare without regard to case.
        if (SUCCEEDED(hr) && CompareStringOrdinal(candidate.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL) {
            index = i;
            return S_OK;
        }
    }
    return FAILED(hr) ? hr : S_FALSE;
}

} // namespace orvane_server
