// In-process fakes of the Orvane service, registered as its local-server class
// on the test's own apartment, so that every reference and call is counted.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

#include <string>
#include <vector>

extern const CLSID CLSID_OrvaneService;
extern const IID IID_IOrvaneService;
extern const IID IID_IOrvaneRegistration;

struct FakeBehaviour {
    HRESULT create = S_OK;              // the factory's answer
    HRESULT get_registration = S_OK;    // GetRegistrationObject's answer
    bool null_registration = false;     // ... with S_OK and a null object
    bool offers_registration = true;    // QueryInterface for IOrvaneRegistration
    HRESULT unregister = S_OK;          // UnregisterProduct's answer
};

// What the fakes saw. References are the fakes' own counts, less the one each
// fake holds for itself.
struct FakeRecord {
    int creates = 0;
    int get_registration_calls = 0;
    int registration_queries = 0;
    std::vector<std::pair<std::wstring, LONG>> unregister_calls;
    std::vector<UINT> unregister_name_lengths; // SysStringLen of each name
    LONG service_references = 0;
    LONG registration_object_references = 0;
    LONG registration_references = 0;
    // References the module held on each object while UnregisterProduct ran.
    LONG service_references_during_call = -1;
    LONG registration_object_references_during_call = -1;
    LONG registration_references_during_call = -1;
    std::vector<std::string>* events = nullptr; // "release registration", if set
};

// Registers the fakes for the life of the object; COM must be initialised on
// the calling thread.
class FakeOrvaneService {
public:
    explicit FakeOrvaneService(const FakeBehaviour& behaviour);
    ~FakeOrvaneService();
    FakeOrvaneService(const FakeOrvaneService&) = delete;
    FakeOrvaneService& operator=(const FakeOrvaneService&) = delete;

    const FakeRecord& record() const;
    FakeRecord& mutable_record();

private:
    struct Objects;
    Objects* objects_;
    DWORD cookie_ = 0;
};
