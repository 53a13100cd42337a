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
HRESULT store_clear();

} // namespace orvane_server

#endif
