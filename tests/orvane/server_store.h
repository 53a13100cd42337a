// The product registry. It lives in the Windows registry, not in the
// process, so that registrations outlive the server and a test can inspect or
// reset them without starting one.
#ifndef ORVANE_SERVER_STORE_H
#define ORVANE_SERVER_STORE_H

#include <windows.h>

#include <string>

namespace orvane_server {

HRESULT store_add(const std::wstring& name, LONG flags);
// S_FALSE when the product was not registered.
HRESULT store_remove(const std::wstring& name);
HRESULT store_contains(const std::wstring& name, bool& found);
HRESULT store_count(LONG& count);
HRESULT store_name_at(LONG index, std::wstring& name);
HRESULT store_flags(const std::wstring& name, LONG& flags);
HRESULT store_set_flags(const std::wstring& name, LONG flags);
HRESULT store_rename(const std::wstring& old_name, const std::wstring& new_name);
HRESULT store_clear();
// index is -1 and the result S_FALSE when the product is not registered.
HRESULT store_find(const std::wstring& name, LONG& index);

} // namespace orvane_server

#endif
