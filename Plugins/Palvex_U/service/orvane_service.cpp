#include "orvane_service.h"

ComPtr<IOrvaneRegistration> ConnectOrvaneService()
{
    ComPtr<IOrvaneRegistration> result;

    // Declared in the order of acquisition, so that their owners release them
    // in the reverse order: the registration object before the service.
    ComPtr<IOrvaneService> service;
    HRESULT hr = CoCreateInstance(CLSID_OrvaneService, nullptr, CLSCTX_LOCAL_SERVER,
                                  IID_IOrvaneService, service.put_void());
    if (FAILED(hr) || !service)
        return result;

    ComPtr<IUnknown> registration_object;
    hr = service->GetRegistrationObject(registration_object.put());
    if (SUCCEEDED(hr) && registration_object) {
        // Not examined: a refusal leaves the result null.
        registration_object->QueryInterface(IID_IOrvaneRegistration, result.put_void());
    }
    return result;
}
