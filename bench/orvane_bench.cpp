// UnregisterTBFromOrvane with the module loaded once, against the stand-in
// service already running, beside the bare COM sequence the command makes.
// The bench holds a reference to the service for the whole run, so that the
// server stays up between calls, on a single-threaded apartment as the
// installer's thread is.
//   PALVEX_BENCH_PLUGIN   the shipped module (Windows path)
// Prints "name microseconds-per-call" once per run.
#include "host_stack.h"
#include "timing.h"

#include "orvane.h"
#include "orvane_standin.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const int runs = 5;
const int calls = 60;

[[noreturn]] void Fail(const char* what, HRESULT hr)
{
    std::printf("error %s (0x%08lx)\n", what, static_cast<unsigned long>(hr));
    std::fflush(stdout);
    StandIn::StopServers();
    std::exit(1);
}

// Create, slot 7, QueryInterface, release both, BSTR, slot 13, free, release.
HRESULT BareUnregister()
{
    IOrvaneService* service = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_OrvaneService, nullptr, CLSCTX_LOCAL_SERVER, IID_IOrvaneService,
                                  reinterpret_cast<void**>(&service));
    if (FAILED(hr))
        return hr;
    IUnknown* object = nullptr;
    hr = service->GetRegistrationObject(&object);
    IOrvaneRegistration* registration = nullptr;
    if (SUCCEEDED(hr) && object != nullptr) {
        hr = object->QueryInterface(IID_IOrvaneRegistration, reinterpret_cast<void**>(&registration));
        object->Release();
    }
    service->Release();
    if (registration == nullptr)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    BSTR product = SysAllocString(L"toolbar");
    hr = registration->UnregisterProduct(product, 0);
    SysFreeString(product);
    registration->Release();
    return hr;
}

std::wstring Environment(const wchar_t* name)
{
    static wchar_t buffer[32768];
    DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
    return length > 0 && length < 32768 ? std::wstring(buffer, length) : std::wstring();
}

} // namespace

int main()
{
    std::wstring plugin = Environment(L"PALVEX_BENCH_PLUGIN");
    if (plugin.empty())
        Fail("PALVEX_BENCH_PLUGIN must be set", E_INVALIDARG);
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr))
        Fail("CoInitializeEx", hr);
    hr = StandIn::Install(StandIn::Mode::normal);
    if (FAILED(hr))
        Fail("install of the stand-in", hr);
    StandIn::ClearLog();

    HMODULE module = LoadLibraryW(plugin.c_str());
    if (module == nullptr)
        Fail("LoadLibraryW of the module", HRESULT_FROM_WIN32(GetLastError()));
    auto command = reinterpret_cast<PluginCommand>(
        reinterpret_cast<void*>(GetProcAddress(module, "UnregisterTBFromOrvane")));
    if (command == nullptr)
        Fail("GetProcAddress UnregisterTBFromOrvane", E_NOINTERFACE);

    // Keeps the server running: without it each sequence would launch one.
    IUnknown* held = nullptr;
    double start = Ticks();
    hr = CoCreateInstance(CLSID_OrvaneService, nullptr, CLSCTX_LOCAL_SERVER, IID_IOrvaneService,
                          reinterpret_cast<void**>(&held));
    if (FAILED(hr))
        Fail("CoCreateInstance of the service", hr);
    std::printf("server_start_ms %.1f\n", (Ticks() - start) * MicrosecondsPerTick() / 1000);

    wchar_t variables[25 * BenchStack::string_size] = {};
    void* extra[8] = {};
    BenchStack stack;
    auto export_call = [&] {
        command(nullptr, BenchStack::string_size, variables, stack.top(), extra);
    };
    // Once each before timing; the product may or may not be registered,
    // after this it is not, for every timed call alike.
    export_call();
    hr = BareUnregister();
    if (FAILED(hr))
        Fail("bare sequence", hr);

    size_t before = StandIn::CountLine("UnregisterProduct toolbar 0");
    for (int run = 0; run < runs; ++run) {
        Report("orvane_export", TimePerCall(calls, export_call));
        Report("orvane_bare", TimePerCall(calls, [] { BareUnregister(); }));
    }
    // Every call reached the server: the command's as well as the bench's own.
    std::printf("check orvane_unregister_calls %zu of %d\n",
                StandIn::CountLine("UnregisterProduct toolbar 0") - before, 2 * runs * calls);

    held->Release();
    FreeLibrary(module);
    CoUninitialize();
    StandIn::StopServers();
    return 0;
}
