// Drives the stand-in the way the module does, once per behaviour mode.
#include "test_framework.h"

#include "orvane.h"
#include "orvane_standin.h"

#include <algorithm>
#include <cstdio>

using namespace orvane_standin;

namespace {

class apartment {
public:
    explicit apartment(DWORD model = COINIT_APARTMENTTHREADED) : hr_(CoInitializeEx(nullptr, model)) {}
    ~apartment()
    {
        if (SUCCEEDED(hr_))
            CoUninitialize();
    }
    apartment(const apartment&) = delete;
    apartment& operator=(const apartment&) = delete;

private:
    HRESULT hr_;
};

class bstr {
public:
    explicit bstr(const wchar_t* text) : s_(SysAllocString(text)) {}
    ~bstr() { SysFreeString(s_); }
    bstr(const bstr&) = delete;
    bstr& operator=(const bstr&) = delete;
    BSTR get() const { return s_; }

private:
    BSTR s_;
};

class stopwatch {
public:
    ULONGLONG ms() const { return GetTickCount64() - start_; }

private:
    ULONGLONG start_ = GetTickCount64();
};

std::size_t count(const std::vector<std::string>& lines, std::string_view line)
{
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// A fresh server for the mode, an empty log and "toolbar" registered in the
// store. The registration itself runs in normal mode, so that the mode under
// test sees only the calls the case makes. The log is cleared only once
// install has ended every earlier server, the registering one included: a
// line in it then belongs to the case.
void prepare(mode behaviour)
{
    REQUIRE(install(mode::normal) == S_OK);
    REQUIRE(clear_products() == S_OK);
    REQUIRE(register_product(L"toolbar") == S_OK);
    REQUIRE(product_in_store(L"toolbar"));
    REQUIRE(install(behaviour) == S_OK);
    clear_log();
}

HRESULT create(com_ptr<IOrvaneService>& service)
{
    return CoCreateInstance(CLSID_OrvaneService, nullptr, CLSCTX_LOCAL_SERVER, IID_IOrvaneService,
                            service.put_void());
}

// What the module does, step by step, keeping every result.
struct chain {
    HRESULT create = E_UNEXPECTED;
    HRESULT get = E_UNEXPECTED;
    HRESULT query = E_UNEXPECTED;
    HRESULT unregister = E_UNEXPECTED;
    bool got_object = false;
    bool got_registration = false;
};

chain run_chain()
{
    chain c;
    com_ptr<IOrvaneService> service;
    c.create = create(service);
    if (FAILED(c.create) || !service)
        return c;
    com_ptr<IUnknown> object;
    c.get = service->GetRegistrationObject(object.put());
    c.got_object = static_cast<bool>(object);
    if (FAILED(c.get) || !object)
        return c;
    com_ptr<IOrvaneRegistration> registration;
    c.query = object->QueryInterface(IID_IOrvaneRegistration, registration.put_void());
    c.got_registration = static_cast<bool>(registration);
    object.reset();
    service.reset();
    if (registration)
        c.unregister = registration->UnregisterProduct(bstr(L"toolbar").get(), 0);
    return c;
}

void report(const char* what, HRESULT hr, ULONGLONG ms)
{
    std::printf("%-28s hr=0x%08lX  %llu ms\n", what, static_cast<unsigned long>(hr), ms);
}

} // namespace

TEST_CASE("normal: the module's calls unregister toolbar and the server exits")
{
    apartment com;
    prepare(mode::normal);
    bool registered = false;
    REQUIRE(is_product_registered(L"toolbar", registered) == S_OK);
    CHECK(registered);
    REQUIRE(wait_for_line("exit"));
    REQUIRE(stop_servers() <= 1);
    clear_log();

    stopwatch clock;
    com_ptr<IOrvaneService> service;
    REQUIRE(create(service) == S_OK);
    report("normal CoCreateInstance", S_OK, clock.ms());
    com_ptr<IUnknown> object;
    REQUIRE(service->GetRegistrationObject(object.put()) == S_OK);
    REQUIRE(object);
    com_ptr<IOrvaneRegistration> registration;
    REQUIRE(object->QueryInterface(IID_IOrvaneRegistration, registration.put_void()) == S_OK);
    REQUIRE(registration);
    object.reset();
    service.reset();
    CHECK(registration->UnregisterProduct(bstr(L"toolbar").get(), 0) == S_OK);

    // The one reference still held keeps the server alive: it still answers
    // after both releases and the unregistration, and a server whose loop had
    // ended could not.
    LONG still_registered = 1;
    CHECK(registration->IsProductRegistered(bstr(L"toolbar").get(), &still_registered) == S_OK);
    CHECK(still_registered == 0);
    CHECK(count(log_lines(), "loop ended") == 0);
    registration.reset();
    std::optional<std::size_t> exit_at = wait_for_line("exit");
    REQUIRE(exit_at);
    report("normal whole chain", S_OK, clock.ms());

    std::vector<std::string> lines = log_lines();
    for (const std::string& line : lines)
        std::printf("  log: %s\n", line.c_str());
    CHECK(count(lines, "UnregisterProduct toolbar 0") == 1);
    CHECK(count(lines, "GetRegistrationObject") == 1);
    CHECK(count(lines, "exit") == 1);
    auto unregister_at = std::find(lines.begin(), lines.end(), "UnregisterProduct toolbar 0") - lines.begin();
    CHECK(static_cast<std::size_t>(unregister_at) < *exit_at);
    CHECK_FALSE(product_in_store(L"toolbar"));
    REQUIRE(is_product_registered(L"toolbar", registered) == S_OK);
    CHECK_FALSE(registered);
}

TEST_CASE("fail-get: GetRegistrationObject fails")
{
    apartment com;
    prepare(mode::fail_get);
    chain c = run_chain();
    CHECK(c.create == S_OK);
    CHECK(FAILED(c.get));
    CHECK_FALSE(c.got_object);
    CHECK(wait_for_line("exit"));
    CHECK(product_in_store(L"toolbar"));
}

TEST_CASE("null-get: GetRegistrationObject succeeds with no object")
{
    apartment com;
    prepare(mode::null_get);
    chain c = run_chain();
    CHECK(c.create == S_OK);
    CHECK(c.get == S_OK);
    CHECK_FALSE(c.got_object);
    CHECK(wait_for_line("exit"));
    CHECK(product_in_store(L"toolbar"));
}

TEST_CASE("no-registration: the object refuses IOrvaneRegistration")
{
    apartment com;
    prepare(mode::no_registration);
    chain c = run_chain();
    CHECK(c.get == S_OK);
    CHECK(c.got_object);
    CHECK(c.query == E_NOINTERFACE);
    CHECK_FALSE(c.got_registration);
    CHECK(wait_for_line("exit"));
    CHECK(count(log_lines(), "UnregisterProduct toolbar 0") == 0);
    CHECK(product_in_store(L"toolbar"));
}

TEST_CASE("fail-unregister: UnregisterProduct fails and changes nothing")
{
    apartment com;
    prepare(mode::fail_unregister);
    chain c = run_chain();
    CHECK(c.query == S_OK);
    CHECK(FAILED(c.unregister));
    CHECK(wait_for_line("exit"));
    CHECK(count(log_lines(), "UnregisterProduct toolbar 0") == 1);
    CHECK(product_in_store(L"toolbar"));
}

TEST_CASE("crash: the server dies inside UnregisterProduct")
{
    apartment com;
    prepare(mode::crash);
    stopwatch clock;
    chain c = run_chain();
    report("crash UnregisterProduct", c.unregister, clock.ms());
    CHECK(c.query == S_OK);
    CHECK(FAILED(c.unregister));
    std::vector<std::string> lines = log_lines();
    CHECK(count(lines, "UnregisterProduct toolbar 0") == 1);
    CHECK(count(lines, "exit") == 0);
    CHECK(product_in_store(L"toolbar"));
}

TEST_CASE("after a crash a new activation starts a new server")
{
    apartment com;
    prepare(mode::normal);
    stopwatch clock;
    chain c = run_chain();
    report("after crash chain", c.unregister, clock.ms());
    CHECK(c.unregister == S_OK);
    CHECK(wait_for_line("exit"));
}

TEST_CASE("slow: every call takes 2 s")
{
    apartment com;
    prepare(mode::slow);
    stopwatch clock;
    chain c = run_chain();
    report("slow chain", c.unregister, clock.ms());
    CHECK(c.unregister == S_OK);
    CHECK(clock.ms() >= 4 * 2000);
    CHECK(wait_for_line("exit"));
    CHECK_FALSE(product_in_store(L"toolbar"));
}

TEST_CASE("exit-early: activation fails")
{
    apartment com;
    prepare(mode::exit_early);
    stopwatch clock;
    com_ptr<IOrvaneService> service;
    HRESULT hr = create(service);
    report("exit-early CoCreateInstance", hr, clock.ms());
    CHECK(FAILED(hr));
    CHECK_FALSE(service);
    CHECK(wait_for_line("exit"));
}

namespace {

struct hang_call {
    HRESULT hr = E_UNEXPECTED;
};

DWORD WINAPI create_in_thread(void* param)
{
    apartment com(COINIT_MULTITHREADED);
    com_ptr<IOrvaneService> service;
    static_cast<hang_call*>(param)->hr = create(service);
    return 0;
}

} // namespace

TEST_CASE("hang: creation does not answer until the server is stopped")
{
    apartment com;
    prepare(mode::hang);
    hang_call call;
    HANDLE thread = CreateThread(nullptr, 0, create_in_thread, &call, 0, nullptr);
    REQUIRE(thread);
    CHECK(WaitForSingleObject(thread, 5000) == WAIT_TIMEOUT);
    CHECK(wait_for_line("CreateInstance IOrvaneService"));
    stopwatch clock;
    CHECK(stop_servers() == 1);
    CHECK(WaitForSingleObject(thread, 60000) == WAIT_OBJECT_0);
    report("hang after stop", call.hr, clock.ms());
    CHECK(FAILED(call.hr));
    CloseHandle(thread);
}

TEST_CASE("class or proxy not registered: activation fails")
{
    apartment com;
    REQUIRE(install(mode::normal) == S_OK);
    REQUIRE(remove_class() == S_OK);
    stopwatch clock;
    com_ptr<IOrvaneService> service;
    HRESULT hr = create(service);
    report("no class CoCreateInstance", hr, clock.ms());
    CHECK(FAILED(hr));

    REQUIRE(install(mode::normal) == S_OK);
    REQUIRE(remove_proxy() == S_OK);
    clear_log();
    clock = stopwatch();
    hr = create(service);
    report("no proxy CoCreateInstance", hr, clock.ms());
    CHECK(FAILED(hr));
    CHECK(stop_servers() <= 1);
    REQUIRE(install(mode::normal) == S_OK);
}

// Runs last: later tests of the prefix must find no stand-in registered.
TEST_CASE("the stand-in can be taken out of the prefix again")
{
    stop_servers();
    CHECK(uninstall() == S_OK);
}
