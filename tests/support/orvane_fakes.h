// In-process fakes of the Orvane service, built on the interfaces that widl
// generates from the service's IDL, so that every reference and call is
// counted. The module reaches them through its import of CoCreateInstance,
// never through a class registration: a registration would outlive a crashed
// test in the prefix's RpcSs.
#pragma once

#include "plugin.h"
#include "import_patch.h"

#include <orvane.h>
#include <service_behaviours.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

// The fakes answer as a row of the table of service behaviours does.
using FakeBehaviour = ServiceAnswers;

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
    // If set, each release in order: "release service", "release registration
    // object", "release registration".
    std::vector<std::string>* events = nullptr;
};

struct FakeObjects;

// The current fakes for the life of the object, one at a time. A method no
// case expects, or a CoCreateInstance for anything but the service's class,
// interface and local-server context, fails the running case by name.
class FakeOrvaneService {
public:
    // Reached only from a HookedPlugin, which routes its module's
    // CoCreateInstance here whenever fakes exist.
    explicit FakeOrvaneService(const FakeBehaviour& behaviour);
    // Also routes this plug-in's CoCreateInstance here.
    FakeOrvaneService(const FakeBehaviour& behaviour, const Plugin& plugin);
    ~FakeOrvaneService();
    FakeOrvaneService(const FakeOrvaneService&) = delete;
    FakeOrvaneService& operator=(const FakeOrvaneService&) = delete;

    const FakeRecord& record() const;
    FakeRecord& mutable_record();

    // In a module's import slot for CoCreateInstance: the current fakes when
    // there are some, the real function otherwise.
    static HRESULT WINAPI CoCreateInstanceRoute(REFCLSID clsid, IUnknown* outer, DWORD context,
                                                REFIID iid, void** out);

private:
    std::unique_ptr<FakeObjects> objects_;
    std::unique_ptr<ImportPatch> route_;
};

// The service's class registered as an in-process server on the calling
// thread's apartment, for the life of the object: a class the module must
// never load, since the installer may be elevated. The registration is the
// process's own and ends with it.
class InProcessServiceClass {
public:
    InProcessServiceClass();
    ~InProcessServiceClass();
    InProcessServiceClass(const InProcessServiceClass&) = delete;
    InProcessServiceClass& operator=(const InProcessServiceClass&) = delete;

    int class_object_requests() const;
    int instances_created() const;

private:
    struct Factory;
    std::unique_ptr<Factory> factory_;
    DWORD cookie_ = 0;
};
