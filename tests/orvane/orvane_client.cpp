// The test side's client of the stand-in, one short-lived process per call
// (StandIn::ClientCall starts it): a process that spoke to an rpcss that was
// then restarted can be refused by the new one for good (QUIRKS.md), a new
// process never is. Each action runs under a ServerCallLimit and writes what
// it found as lines "result KEY VALUE" to its standard output, which the test
// side reads from a file; every other line (a stall's report) is for the
// entry's output.
//   orvane_client register NAME FLAGS    result hr 0x...
//   orvane_client is-registered NAME     result hr 0x..., result registered 0|1
//   orvane_client create                 result hr 0x... (CoCreateInstance alone)
//   orvane_client command [LINE]         UnregisterTBFromOrvane of the DLL that
//       PALVEX_PLUGIN names, on a host's stack of "first" over "second", in a
//       single-threaded apartment as the installer's thread: result stack TEXT
//       for each string left (top first), result debug TEXT for each line the
//       module wrote through OutputDebugStringW; with LINE, then waits for
//       the server's log line LINE while the module and the apartment are
//       still there: result line-while-host-lives 0|1 (a reference that the
//       module kept would keep the server's last object until the host ends)
//   orvane_client held-reference         the registration interface alone
//       holds the server: result unregister 0x..., result is-registered 0x...,
//       result still-registered 0|1, result loop-ended-while-held N
#include "host_stack.h"
#include "import_patch.h"
#include "orvane_standin.h"
#include "plugin.h"
#include "win_util.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace StandIn;

namespace {

void Result(const char* key, const std::string& value)
{
    std::printf("result %s %s\n", key, value.c_str());
    std::fflush(stdout);
}

std::string Hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

std::vector<std::wstring>& CaughtLines()
{
    static std::vector<std::wstring> lines;
    return lines;
}

void WINAPI CatchDebugLine(const wchar_t* text)
{
    CaughtLines().push_back(text != nullptr ? text : L"<null>");
}

int Command(const wchar_t* end_line)
{
    Plugin plugin;
    PluginCommand command = plugin.Command("UnregisterTBFromOrvane");
    if (command == nullptr)
        return 2;
    std::vector<std::wstring> after;
    {
        ImportPatch caught(plugin.module(), "kernel32.dll", "OutputDebugStringW",
                           reinterpret_cast<void*>(&CatchDebugLine));
        ServerCallLimit limit("UnregisterTBFromOrvane");
        TestStack stack;
        stack.Push(L"second");
        stack.Push(L"first");
        CallCommand(command, &stack);
        after = stack.Strings();
    }
    if (end_line != nullptr)
        Result("line-while-host-lives", WaitForLine(ToUtf8(end_line)) ? "1" : "0");
    for (const std::wstring& text : after)
        Result("stack", ToUtf8(text));
    for (std::wstring line : CaughtLines()) {
        while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r'))
            line.pop_back();
        Result("debug", ToUtf8(line));
    }
    return 0;
}

int Register(const std::wstring& name, long flags)
{
    ServerCallLimit limit("RegisterProduct through the stand-in");
    ComRef<IOrvaneRegistration> registration;
    HRESULT hr = Connect(registration);
    if (SUCCEEDED(hr))
        hr = registration->RegisterProduct(Bstr(SysAllocString(name.c_str())).get(), flags);
    registration.Reset();
    Result("hr", Hex(hr));
    return 0;
}

int IsRegistered(const std::wstring& name)
{
    LONG answer = 0;
    HRESULT hr = S_OK;
    {
        ServerCallLimit limit("IsProductRegistered through the stand-in");
        ComRef<IOrvaneRegistration> registration;
        hr = Connect(registration);
        if (SUCCEEDED(hr))
            hr = registration->IsProductRegistered(Bstr(SysAllocString(name.c_str())).get(), &answer);
    }
    Result("hr", Hex(hr));
    Result("registered", SUCCEEDED(hr) && answer != 0 ? "1" : "0");
    return 0;
}

int Create()
{
    ServerCallLimit limit("CoCreateInstance of the stand-in");
    ComRef<IOrvaneService> service;
    HRESULT hr = CoCreateInstance(CLSID_OrvaneService, nullptr, CLSCTX_LOCAL_SERVER, IID_IOrvaneService,
                                  service.put_void());
    service.Reset();
    Result("hr", Hex(hr));
    return 0;
}

int HeldReference()
{
    ServerCallLimit limit("the stand-in's own methods");
    ComRef<IOrvaneRegistration> registration;
    HRESULT hr = Connect(registration);
    Result("connect", Hex(hr));
    if (FAILED(hr))
        return 0;
    Bstr name(SysAllocString(L"toolbar"));
    Result("unregister", Hex(registration->UnregisterProduct(name.get(), 0)));
    LONG still = 1;
    // An answer after the releases and the unregistration: the server's loop
    // has not ended, for a server whose loop had ended could not answer.
    Result("is-registered", Hex(registration->IsProductRegistered(name.get(), &still)));
    Result("still-registered", std::to_string(still));
    Result("loop-ended-while-held", std::to_string(CountLine("loop ended")));
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    ComApartment apartment;
    if (!apartment || argc < 2)
        return 2;
    const std::wstring action = argv[1];
    if (action == L"command" && argc <= 3)
        return Command(argc == 3 ? argv[2] : nullptr);
    if (action == L"register" && argc == 4)
        return Register(argv[2], std::wcstol(argv[3], nullptr, 10));
    if (action == L"is-registered" && argc == 3)
        return IsRegistered(argv[2]);
    if (action == L"create")
        return Create();
    if (action == L"held-reference")
        return HeldReference();
    return 2;
}
