// Included by the header that widl generates from orvane.idl in place of a
// header for orvane_base.idl: the platform headers already declare those types.
#ifndef ORVANE_BASE_H
#define ORVANE_BASE_H

#include <windows.h>
#include <ole2.h>

#if !defined(__cplusplus) || defined(CINTERFACE)
// The generated proxies delegate IUnknown to rpcrt4; MinGW's headers declare
// these for C++ only.
HRESULT STDMETHODCALLTYPE IUnknown_QueryInterface_Proxy(IUnknown *This, REFIID riid, void **object);
ULONG STDMETHODCALLTYPE IUnknown_AddRef_Proxy(IUnknown *This);
ULONG STDMETHODCALLTYPE IUnknown_Release_Proxy(IUnknown *This);
#endif

#endif
