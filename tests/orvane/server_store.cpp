/*
 * Keeps the registered products as REG_DWORD values under one key of HKEY_LOCAL_MACHINE, the
 * value's name being the product and its data the flags. StoreAdd, StoreRemove and StoreContains
 * open the key afresh on each call and hold nothing in memory between calls. Opening creates a
 * missing key, so they still work after StoreClear has deleted it, and even a query asks for write
 * access. Win32 codes leave as HRESULTs.
 */
#include "server_store.h"

#include "orvane_layout.h"
#include "win_util.h"

namespace StandInServer {
namespace {

HRESULT OpenProducts(RegKey& key)
{
    return HRESULT_FROM_WIN32(StandIn::CreateKey(HKEY_LOCAL_MACHINE, StandIn::products_key, key));
}

HRESULT ReadFlags(const RegKey& key, const std::wstring& name, LONG& flags)
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    LONG rc = RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    // A missing value gets a code of its own, which StoreContains turns into S_OK with found left
    // false.
    if (rc == ERROR_FILE_NOT_FOUND)
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    flags = static_cast<LONG>(value);
    return HRESULT_FROM_WIN32(rc);
}

HRESULT WriteFlags(const RegKey& key, const std::wstring& name, LONG flags)
{
    DWORD value = static_cast<DWORD>(flags);
    return HRESULT_FROM_WIN32(
        RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)));
}

} // namespace

HRESULT StoreAdd(const std::wstring& name, LONG flags)
{
    if (name.empty())
        return E_INVALIDARG;
    RegKey key;
    HRESULT hr = OpenProducts(key);
    return FAILED(hr) ? hr : WriteFlags(key, name, flags);
}

HRESULT StoreRemove(const std::wstring& name)
{
    if (name.empty())
        return E_INVALIDARG;
    RegKey key;
    HRESULT hr = OpenProducts(key);
    if (FAILED(hr))
        return hr;
    LONG rc = RegDeleteValueW(key.get(), name.c_str());
    return rc == ERROR_FILE_NOT_FOUND ? S_FALSE : HRESULT_FROM_WIN32(rc);
}

HRESULT StoreContains(const std::wstring& name, bool& found)
{
    found = false;
    if (name.empty())
        return E_INVALIDARG;
    RegKey key;
    HRESULT hr = OpenProducts(key);
    if (FAILED(hr))
        return hr;
    LONG flags = 0;
    hr = ReadFlags(key, name, flags);
    if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND))
        return S_OK;
    found = SUCCEEDED(hr);
    return hr;
}

HRESULT StoreClear()
{
    LONG rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, StandIn::products_key);
    // A key that is already gone counts as cleared.
    return rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
}

} // namespace StandInServer
