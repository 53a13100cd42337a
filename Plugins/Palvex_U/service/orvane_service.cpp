#include "orvane_service.h"

namespace {

const CLSID CLSID_OrvaneService = {
    0x8D2F6A31, 0x5B7E, 0x4C19, {0xA6, 0xD4, 0x2E, 0x90, 0xB3, 0xF1, 0xC8, 0x5A}};
const IID IID_IOrvaneService = {
    0xE5A09C72, 0x3D41, 0x4F8B, {0x9B, 0x26, 0x71, 0xC4, 0xD8, 0xE0, 0xA3, 0xF5}};
const IID IID_IOrvaneRegistration = {
    0x4B7E1D06, 0xA2C9, 0x4E35, {0x8D, 0x71, 0xF0, 0x6B, 0x9A, 0x52, 0xC3, 0xE8}};

} // namespace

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
