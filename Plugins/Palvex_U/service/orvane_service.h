// The Orvane service: an out-of-process COM server with which products are
// registered by name.
#pragma once

#include "com_holders.h"

#include <unknwn.h>

// Only the method positions the module calls matter; the others are held by
// placeholders so that the called ones land in their slots.
struct IOrvaneService : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE NotCalled3() = 0;
    virtual HRESULT STDMETHODCALLTYPE NotCalled4() = 0;
    virtual HRESULT STDMETHODCALLTYPE NotCalled5() = 0;
    virtual HRESULT STDMETHODCALLTYPE NotCalled6() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRegistrationObject(IUnknown** object) = 0; // slot 7
};

struct IOrvaneRegistration : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE NotCalled3() = 0;
    virtual HRESULT STDMETHODCALLTYPE NotCalled4() = 0;
    virtual HRESULT STDMETHODCALLTYPE NotCalled5() = 0;
    virtual HRESULT STDMETHODCALLTYPE NotCalled6() = 0;
    virtual HRESULT STDMETHODCALLTYPE NotCalled7() = 0;
    virtual HRESULT STDMETHODCALLTYPE NotCalled8() = 0;
    virtual HRESULT STDMETHODCALLTYPE NotCalled9() = 0;
    virtual HRESULT STDMETHODCALLTYPE NotCalled10() = 0;
    virtual HRESULT STDMETHODCALLTYPE NotCalled11() = 0;
    virtual HRESULT STDMETHODCALLTYPE NotCalled12() = 0;
    virtual HRESULT STDMETHODCALLTYPE UnregisterProduct(BSTR name, LONG flags) = 0; // slot 13
};

// The registration interface of the service, or null when the service cannot
// be reached. Uses the COM apartment the calling thread already has.
ComPtr<IOrvaneRegistration> ConnectOrvaneService();
