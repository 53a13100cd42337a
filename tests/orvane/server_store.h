// The product registry. It lives in the Windows registry, not in the
// process, so that registrations outlive the server and a test can inspect or
// reset them without starting one.
#ifndef ORVANE_SERVER_STORE_H
#define ORVANE_SERVER_STORE_H

#include <windows.h>

#include <string>

namespace StandInServer {

HRESULT StoreAdd(const std::wstring& name, LONG flags);
// S_FALSE when the product was not registered.
HRESULT StoreRemove(const std::wstring& name);
HRESULT StoreContains(const std::wstring& name, bool& found);
HRESULT StoreClear();

} // namespace StandInServer

#endif
