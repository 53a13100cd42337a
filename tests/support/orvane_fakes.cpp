#include "orvane_fakes.h"

#include <stdexcept>

const CLSID CLSID_OrvaneService = {
    0x8D2F6A31, 0x5B7E, 0x4C19, {0xA6, 0xD4, 0x2E, 0x90, 0xB3, 0xF1, 0xC8, 0x5A}};
const IID IID_IOrvaneService = {
    0xE5A09C72, 0x3D41, 0x4F8B, {0x9B, 0x26, 0x71, 0xC4, 0xD8, 0xE0, 0xA3, 0xF5}};
const IID IID_IOrvaneRegistration = {
    0x4B7E1D06, 0xA2C9, 0x4E35, {0x8D, 0x71, 0xF0, 0x6B, 0x9A, 0x52, 0xC3, 0xE8}};

namespace {

// The test's own view of the method tables: positions are what matter.
struct ServiceInterface : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Method3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Method4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Method5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Method6() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRegistrationObject(IUnknown** object) = 0;
};

struct RegistrationInterface : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Method3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Method4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Method5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Method6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Method7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Method8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Method9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Method10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Method11() = 0;
    virtual HRESULT STDMETHODCALLTYPE Method12() = 0;
    virtual HRESULT STDMETHODCALLTYPE UnregisterProduct(BSTR name, LONG flags) = 0;
};

// Each fake counts references in a field of the shared record; a method that
// must never be called fails the call loudly.
#define NOT_CALLED(name) \
    HRESULT STDMETHODCALLTYPE name() override { return E_UNEXPECTED; }

} // namespace

struct FakeOrvaneService::Objects {
    FakeBehaviour behaviour;
    FakeRecord record;

    struct Registration : RegistrationInterface {
        Objects* owner;
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
        {
            if (iid == IID_IUnknown || iid == IID_IOrvaneRegistration) {
                *out = this;
                AddRef();
                return S_OK;
            }
            *out = nullptr;
            return E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++owner->record.registration_references); }
        ULONG STDMETHODCALLTYPE Release() override
        {
            if (owner->record.events != nullptr)
                owner->record.events->push_back("release registration");
            return ULONG(--owner->record.registration_references);
        }
        NOT_CALLED(Method3) NOT_CALLED(Method4) NOT_CALLED(Method5) NOT_CALLED(Method6)
        NOT_CALLED(Method7) NOT_CALLED(Method8) NOT_CALLED(Method9) NOT_CALLED(Method10)
        NOT_CALLED(Method11) NOT_CALLED(Method12)
        HRESULT STDMETHODCALLTYPE UnregisterProduct(BSTR name, LONG flags) override
        {
            FakeRecord& r = owner->record;
            r.unregister_calls.emplace_back(name != nullptr ? std::wstring(name) : L"<null>", flags);
            r.unregister_name_lengths.push_back(SysStringLen(name));
            r.service_references_during_call = r.service_references;
            r.registration_object_references_during_call = r.registration_object_references;
            r.registration_references_during_call = r.registration_references;
            return owner->behaviour.unregister;
        }
    } registration;

    // Used only through IUnknown: it hands out the registration interface.
    struct RegistrationObject : IUnknown {
        Objects* owner;
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
        {
            if (iid == IID_IOrvaneRegistration)
                ++owner->record.registration_queries;
            if (iid == IID_IUnknown) {
                *out = this;
                AddRef();
                return S_OK;
            }
            if (iid == IID_IOrvaneRegistration && owner->behaviour.offers_registration)
                return owner->registration.QueryInterface(iid, out);
            *out = nullptr;
            return E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++owner->record.registration_object_references); }
        ULONG STDMETHODCALLTYPE Release() override { return ULONG(--owner->record.registration_object_references); }
    } registration_object;

    struct Service : ServiceInterface {
        Objects* owner;
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
        {
            if (iid == IID_IUnknown || iid == IID_IOrvaneService) {
                *out = this;
                AddRef();
                return S_OK;
            }
            *out = nullptr;
            return E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++owner->record.service_references); }
        ULONG STDMETHODCALLTYPE Release() override { return ULONG(--owner->record.service_references); }
        NOT_CALLED(Method3) NOT_CALLED(Method4) NOT_CALLED(Method5) NOT_CALLED(Method6)
        HRESULT STDMETHODCALLTYPE GetRegistrationObject(IUnknown** object) override
        {
            ++owner->record.get_registration_calls;
            *object = nullptr;
            if (FAILED(owner->behaviour.get_registration))
                return owner->behaviour.get_registration;
            if (!owner->behaviour.null_registration)
                owner->registration_object.QueryInterface(IID_IUnknown, reinterpret_cast<void**>(object));
            return owner->behaviour.get_registration;
        }
    } service;

    struct Factory : IClassFactory {
        Objects* owner;
        LONG references = 1;
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
        {
            if (iid == IID_IUnknown || iid == IID_IClassFactory) {
                *out = this;
                AddRef();
                return S_OK;
            }
            *out = nullptr;
            return E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++references); }
        ULONG STDMETHODCALLTYPE Release() override { return ULONG(--references); }
        HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override
        {
            *out = nullptr;
            ++owner->record.creates;
            if (outer != nullptr)
                return CLASS_E_NOAGGREGATION;
            if (FAILED(owner->behaviour.create))
                return owner->behaviour.create;
            return owner->service.QueryInterface(iid, out);
        }
        HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
    } factory;
};

FakeOrvaneService::FakeOrvaneService(const FakeBehaviour& behaviour) : objects_(new Objects{})
{
    objects_->behaviour = behaviour;
    objects_->registration.owner = objects_;
    objects_->registration_object.owner = objects_;
    objects_->service.owner = objects_;
    objects_->factory.owner = objects_;
    HRESULT hr = CoRegisterClassObject(CLSID_OrvaneService, &objects_->factory, CLSCTX_LOCAL_SERVER,
                                       REGCLS_MULTIPLEUSE, &cookie_);
    if (FAILED(hr)) {
        delete objects_;
        throw std::runtime_error("cannot register the fake service");
    }
}

FakeOrvaneService::~FakeOrvaneService()
{
    CoRevokeClassObject(cookie_);
    delete objects_;
}

const FakeRecord& FakeOrvaneService::record() const
{
    return objects_->record;
}

FakeRecord& FakeOrvaneService::mutable_record()
{
    return objects_->record;
}
