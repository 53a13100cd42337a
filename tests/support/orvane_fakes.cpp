/*
 * Plays the part of the local-server COM service inside the test process and records how the
 * module uses it. CoCreateInstanceRoute, reached through the module's patched import, passes a
 * creation to the current FakeObjects; from there the module goes from service to registration
 * object to registration, steered by FakeBehaviour and noted in FakeRecord. These three COM
 * objects are parts of FakeObjects, so their reference counts are bookkeeping and never free
 * anything. A separate class factory counts the requests that reach the class in process.
 */
#include "orvane_fakes.h"

#include "test_framework.h"

#include <stdexcept>

namespace {

// The fake that receives creations; null sends them on to the real CoCreateInstance. It is
// file-wide because the route has a fixed signature and cannot be told which fake to use.
FakeObjects* current = nullptr;

// Fails the running case: the module called what it must not.
HRESULT Unexpected(const char* method)
{
    FAIL_CHECK("unexpected call of " << method);
    return E_UNEXPECTED;
}

// The method's name becomes the text of the failure, so that each forbidden method reports itself.
#define UNEXPECTED(method, ...) \
    HRESULT STDMETHODCALLTYPE method(__VA_ARGS__) override { return Unexpected(#method); }

} // namespace

struct FakeObjects {
    FakeBehaviour behaviour;
    FakeRecord record;

    struct Registration : IOrvaneRegistration {
        FakeObjects* owner;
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
            // The log is optional. The three objects write to the same one, so it shows the order
            // in which the module let go of them.
            if (owner->record.events != nullptr)
                owner->record.events->push_back("release registration");
            return ULONG(--owner->record.registration_references);
        }
        UNEXPECTED(RegisterProduct, BSTR, LONG)
        UNEXPECTED(IsProductRegistered, BSTR, LONG*)
        UNEXPECTED(GetProductCount, LONG*)
        UNEXPECTED(GetProductName, LONG, BSTR*)
        UNEXPECTED(GetProductFlags, BSTR, LONG*)
        UNEXPECTED(SetProductFlags, BSTR, LONG)
        UNEXPECTED(RenameProduct, BSTR, BSTR)
        UNEXPECTED(ClearProducts)
        UNEXPECTED(FindProduct, BSTR, LONG*)
        UNEXPECTED(GetProcessId, LONG*)
        HRESULT STDMETHODCALLTYPE UnregisterProduct(BSTR name, LONG flags) override
        {
            FakeRecord& r = owner->record;
            // The text is copied, since the module may free its string after the call. The length
            // comes from the BSTR's own prefix, while the copy stops at the first null character,
            // so the two can differ; a null name has length 0.
            r.unregister_calls.emplace_back(name != nullptr ? std::wstring(name) : L"<null>", flags);
            r.unregister_name_lengths.push_back(SysStringLen(name));
            // Snapshots, because the counts change again as the module releases its references;
            // these show what it held during the call.
            r.service_references_during_call = r.service_references;
            r.registration_object_references_during_call = r.registration_object_references;
            r.registration_references_during_call = r.registration_references;
            return owner->behaviour.unregister;
        }
    } registration;

    // Used only through IUnknown: it hands out the registration interface.
    struct RegistrationObject : IUnknown {
        FakeObjects* owner;
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
        {
            // Counted before the answer is decided, so a query that is about to be refused counts
            // too.
            if (iid == IID_IOrvaneRegistration)
                ++owner->record.registration_queries;
            if (iid == IID_IUnknown) {
                *out = this;
                AddRef();
                return S_OK;
            }
            // The new reference is added to the registration's count, not to this object's, so the
            // module has to release both.
            if (iid == IID_IOrvaneRegistration && owner->behaviour.offers_registration)
                return owner->registration.QueryInterface(iid, out);
            *out = nullptr;
            return E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++owner->record.registration_object_references); }
        ULONG STDMETHODCALLTYPE Release() override
        {
            if (owner->record.events != nullptr)
                owner->record.events->push_back("release registration object");
            return ULONG(--owner->record.registration_object_references);
        }
    } registration_object;

    struct Service : IOrvaneService {
        FakeObjects* owner;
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
        ULONG STDMETHODCALLTYPE Release() override
        {
            if (owner->record.events != nullptr)
                owner->record.events->push_back("release service");
            return ULONG(--owner->record.service_references);
        }
        UNEXPECTED(GetVersion, LONG*, LONG*)
        UNEXPECTED(GetProductCount, LONG*)
        UNEXPECTED(GetServiceName, BSTR*)
        UNEXPECTED(GetProcessId, LONG*)
        HRESULT STDMETHODCALLTYPE GetRegistrationObject(IUnknown** object) override
        {
            ++owner->record.get_registration_calls;
            *object = nullptr;
            if (FAILED(owner->behaviour.get_registration))
                return owner->behaviour.get_registration;
            // With null_registration set, the module gets a success code together with a null
            // object.
            if (!owner->behaviour.null_registration)
                owner->registration_object.QueryInterface(IID_IUnknown, reinterpret_cast<void**>(object));
            return owner->behaviour.get_registration;
        }
    } service;

    HRESULT Create(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out)
    {
        *out = nullptr;
        ++record.creates;
        // These checks come before the planned results, so a wrong request fails the case even
        // when creation is set to fail.
        if (clsid != CLSID_OrvaneService || iid != IID_IOrvaneService)
            return Unexpected("CoCreateInstance for another class or interface");
        if (context != CLSCTX_LOCAL_SERVER)
            return Unexpected("CoCreateInstance in a context other than CLSCTX_LOCAL_SERVER");
        if (outer != nullptr)
            return Unexpected("CoCreateInstance with an outer object");
        if (FAILED(behaviour.create))
            return behaviour.create;
        if (behaviour.null_service)
            return behaviour.create;
        return service.QueryInterface(iid, out);
    }
};

FakeOrvaneService::FakeOrvaneService(const FakeBehaviour& behaviour) : objects_(new FakeObjects{})
{
    if (current != nullptr)
        throw std::logic_error("one fake service at a time");
    objects_->behaviour = behaviour;
    // The owners point back into the object that holds them, so it must stay at one address while
    // the fake lives.
    objects_->registration.owner = objects_.get();
    objects_->registration_object.owner = objects_.get();
    objects_->service.owner = objects_.get();
    current = objects_.get();
}

FakeOrvaneService::FakeOrvaneService(const FakeBehaviour& behaviour, const Plugin& plugin)
    : FakeOrvaneService(behaviour)
{
    // The delegated constructor has finished by now, so if the patch throws because the plug-in
    // lacks the import, the destructor still runs and clears current.
    route_ = std::make_unique<ImportPatch>(plugin.module(), "ole32.dll", "CoCreateInstance",
                                           reinterpret_cast<void*>(&CoCreateInstanceRoute));
}

FakeOrvaneService::~FakeOrvaneService()
{
    // Puts the module's import slot back before the fake goes away, so the plug-in must still be
    // loaded here.
    route_.reset();
    current = nullptr;
}

const FakeRecord& FakeOrvaneService::record() const
{
    return objects_->record;
}

FakeRecord& FakeOrvaneService::mutable_record()
{
    return objects_->record;
}

HRESULT WINAPI FakeOrvaneService::CoCreateInstanceRoute(REFCLSID clsid, IUnknown* outer, DWORD context,
                                                        REFIID iid, void** out)
{
    if (current != nullptr)
        return current->Create(clsid, outer, context, iid, out);
    // This goes through the test program's own import, which a patch of the plug-in's table leaves
    // alone, so the call does not come back here.
    return CoCreateInstance(clsid, outer, context, iid, out);
}

struct InProcessServiceClass::Factory : IClassFactory {
    int requests = 0;
    int instances = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        ++requests;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed answers, never 0: InProcessServiceClass owns the factory, and COM's references neither
    // count nor free it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** out) override
    {
        ++instances;
        *out = nullptr;
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

InProcessServiceClass::InProcessServiceClass() : factory_(new Factory{})
{
    HRESULT hr = CoRegisterClassObject(CLSID_OrvaneService, factory_.get(), CLSCTX_INPROC_SERVER,
                                       REGCLS_MULTIPLEUSE, &cookie_);
    if (FAILED(hr))
        throw std::runtime_error("cannot register the in-process class");
    // Drops any queries made by the registration itself, so that only later ones are counted.
    factory_->requests = 0;
}

InProcessServiceClass::~InProcessServiceClass()
{
    // COM must let go of the factory before factory_ is destroyed, which happens after this body.
    CoRevokeClassObject(cookie_);
}

int InProcessServiceClass::class_object_requests() const
{
    return factory_->requests;
}

int InProcessServiceClass::instances_created() const
{
    return factory_->instances;
}
