#include "orvane_service.h"

ComPtr<IOrvaneRegistration> ConnectOrvaneService(ServiceStepResult& last)
{
    ComPtr<IOrvaneRegistration> result;

    // Declared in the order of acquisition, so that their owners release them
    // in the reverse order: the registration object before the service.
    ComPtr<IOrvaneService> service;
    HRESULT hr = CoCreateInstance(CLSID_OrvaneService, nullptr, CLSCTX_LOCAL_SERVER,
                                  IID_IOrvaneService, service.put_void());
    last = {ServiceStep::create_instance, hr};
    if (FAILED(hr) || !service)
        return result;

    ComPtr<IUnknown> registration_object;
    hr = service->GetRegistrationObject(registration_object.put());
    last = {ServiceStep::get_registration_object, hr};
    if (SUCCEEDED(hr) && registration_object) {
        // Only reported: a refusal leaves the result null, which is what
        // decides.
        hr = registration_object->QueryInterface(IID_IOrvaneRegistration, result.put_void());
        last = {ServiceStep::query_registration, hr};
    }
    return result;
}
