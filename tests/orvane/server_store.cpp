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
    if (name.empty())
        return E_INVALIDARG;
    reg_key key;
    HRESULT hr = open_products(key);
    if (FAILED(hr))
        return hr;
    LONG flags = 0;
    hr = read_flags(key, name, flags);
    if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND))
        return S_OK;
    found = SUCCEEDED(hr);
    return hr;
}

HRESULT store_clear()
{
    LONG rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, products_key);
    return rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
}

} // namespace orvane_server
