// The Orvane service: an out-of-process COM server with which products are
// registered by name.
#pragma once

#include "com_holders.h"

#include <unknwn.h>

inline constexpr CLSID CLSID_OrvaneService = {
    0x8D2F6A31, 0x5B7E, 0x4C19, {0xA6, 0xD4, 0x2E, 0x90, 0xB3, 0xF1, 0xC8, 0x5A}};
inline constexpr IID IID_IOrvaneService = {
    0xE5A09C72, 0x3D41, 0x4F8B, {0x9B, 0x26, 0x71, 0xC4, 0xD8, 0xE0, 0xA3, 0xF5}};
inline constexpr IID IID_IOrvaneRegistration = {
    0x4B7E1D06, 0xA2C9, 0x4E35, {0x8D, 0x71, 0xF0, 0x6B, 0x9A, 0x52, 0xC3, 0xE8}};

// Only the method positions the module calls matter; the others are held by
// placeholders, named by their slot, so that the called ones land in theirs.
// Slots count from 0, IUnknown's three first.
inline constexpr int get_registration_object_slot = 7;
inline constexpr int unregister_product_slot = 13;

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

// The steps of a connection, in order.
enum class ServiceStep { create_instance, get_registration_object, query_registration };

// The last step a connection took and the HRESULT it returned: when the
// connection failed, the step that failed.
struct ServiceStepResult {
    ServiceStep step;
    HRESULT result;
};

// The registration interface of the service, or null when the service cannot
// be reached. Uses the COM apartment the calling thread already has.
ComPtr<IOrvaneRegistration> ConnectOrvaneService(ServiceStepResult& last);
