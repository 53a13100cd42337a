#include "orvane_service.h"

ComPtr<IOrvaneRegistration> ConnectOrvaneService()
{
    ComPtr<IOrvaneRegistration> result;

    IOrvaneService* service = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_OrvaneService, nullptr, CLSCTX_LOCAL_SERVER,
                                  IID_IOrvaneService, reinterpret_cast<void**>(&service));
    if (FAILED(hr) || service == nullptr)
        return result;

    // The intermediate references are released by hand, each once, in the
    // reverse order of acquisition: nothing between here and there can raise.
    IUnknown* registration_object = nullptr;
    hr = service->GetRegistrationObject(&registration_object);
    if (SUCCEEDED(hr) && registration_object != nullptr) {
        // Not examined: a refusal leaves the result null.
        registration_object->QueryInterface(IID_IOrvaneRegistration,
                                            reinterpret_cast<void**>(result.put()));
        registration_object->Release();
    }
    service->Release();
    return result;
}
