// The stand-in service out of process, reached through the shipped module's
// UnregisterTBFromOrvane on a host's stack for every behaviour of the table,
// and through the stand-in's own methods where only a direct call shows what
// the stand-in does.
#include "host_stack.h"
#include "import_patch.h"
#include "orvane_standin.h"
#include "owner.h"
#include "plugin.h"
#include "service_behaviours.h"
#include "service_rows.h"

#include "test_framework.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace StandIn;

namespace {

class Stopwatch {
public:
    ULONGLONG ms() const { return GetTickCount64() - start_; }

private:
    ULONGLONG start_ = GetTickCount64();
};

// A figure for the log of the run, never a condition.
void Report(const char* what, ULONGLONG ms)
{
    std::printf("%-60s %llu ms\n", what, ms);
    std::fflush(stdout);
}

// The lines the loaded module writes through OutputDebugStringW, caught at
// its import for the life of the object and not passed on.
class CaughtDebugLines {
public:
    explicit CaughtDebugLines(const Plugin& plugin)
        : patch_(plugin.module(), "kernel32.dll", "OutputDebugStringW", reinterpret_cast<void*>(&Catch))
    {
        Lines().clear();
    }
    // Read only while no call of the command runs.
    static std::vector<std::wstring> Take() { return std::exchange(Lines(), {}); }

private:
    static void WINAPI Catch(const wchar_t* text) { Lines().push_back(text != nullptr ? text : L"<null>"); }
    static std::vector<std::wstring>& Lines()
    {
        static std::vector<std::wstring> lines;
        return lines;
    }
    ImportPatch patch_;
};

// The module and its command, loaded as the installer loads it, its lines
// caught.
struct CommandUnderTest {
    Plugin plugin;
    PluginCommand command = plugin.Command("UnregisterTBFromOrvane");
    CaughtDebugLines caught{plugin};
};

const std::vector<std::wstring> below = {L"first", L"second"};

// Calls the command on a host's stack of two strings of its own; returns what
// the stack holds after the call.
std::vector<std::wstring> CallOnStack(PluginCommand command)
{
    ServerCallLimit limit("UnregisterTBFromOrvane");
    TestStack stack;
    stack.Push(below[1]);
    stack.Push(below[0]);
    CallCommand(command, &stack);
    return stack.Strings();
}

// The same from a thread of its own, in a single-threaded apartment as the
// installer's thread is, for a call that does not return by itself.
class CallInThread {
public:
    explicit CallInThread(PluginCommand command)
        : command_(command), thread_(CreateThread(nullptr, 0, &CallInThread::Run, this, 0, nullptr))
    {
        REQUIRE(thread_);
    }
    // A case that ends early must not leave the thread writing here.
    ~CallInThread()
    {
        if (WaitForSingleObject(thread_.get(), 0) == WAIT_TIMEOUT) {
            StopServers();
            // The call's own limit ends it, or the process.
            WaitForSingleObject(thread_.get(), INFINITE);
        }
    }
    CallInThread(const CallInThread&) = delete;
    CallInThread& operator=(const CallInThread&) = delete;
    HANDLE handle() const { return thread_.get(); }
    // Once the thread has ended.
    const std::vector<std::wstring>& stack_after() const { return stack_after_; }

private:
    static DWORD WINAPI Run(void* argument)
    {
        auto* call = static_cast<CallInThread*>(argument);
        ComApartment apartment;
        call->stack_after_ = CallOnStack(call->command_);
        return 0;
    }
    PluginCommand command_;
    std::vector<std::wstring> stack_after_;
    UniqueHandle thread_;
};

// No server of the case left running, and the prefix without the stand-in's
// registration, however the case ends: the tests after it may not expect one.
struct StandInTakenOut {
    ~StandInTakenOut()
    {
        StopServers();
        Uninstall();
    }
};

std::size_t IndexOf(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

} // namespace

TEST_CASE("each behaviour of the service, reached through the module's export")
{
    ComApartment apartment;
    REQUIRE(apartment);
    CommandUnderTest module;
    REQUIRE((module.command != nullptr)); // whole: the framework cannot print a function pointer
    StandInTakenOut taken_out;
    for (const ServiceBehaviour& behaviour : service_behaviours) {
        if (!Produces(Tier::out_of_process, behaviour))
            continue;
        INFO(std::string(behaviour.what));
        REQUIRE(Prepare(behaviour) == S_OK);

        Stopwatch clock;
        std::vector<std::wstring> stack_after;
        if (behaviour.server_end == ServerEnd::when_stopped || behaviour.server_end == ServerEnd::terminated) {
            CallInThread call(module.command);
            // The server has the request, and it answers nothing until it is
            // stopped: the call cannot have returned.
            REQUIRE(WaitForLine("CreateInstance IOrvaneService"));
            CHECK(WaitForSingleObject(call.handle(), 0) == WAIT_TIMEOUT);
            const DWORD rpcss = RpcssProcessId();
            StoppedServers stopped = StopServers();
            CHECK(stopped.running == 1);
            const bool heeds = behaviour.server_end == ServerEnd::when_stopped;
            CHECK((RpcssProcessId() == rpcss) == heeds);
            // One that heeds the stop revokes its class itself; one that
            // must be terminated leaves it with rpcss, which is ended.
            CHECK(stopped.terminated == (heeds ? 0 : 1));
            CHECK(stopped.class_left == !heeds);
            REQUIRE(WaitForSingleObject(call.handle(), 60000) == WAIT_OBJECT_0);
            stack_after = call.stack_after();
            CHECK(CountLine("stopped") == (heeds ? 1 : 0));
        } else {
            stack_after = CallOnStack(module.command);
        }
        Report(behaviour.what, clock.ms());
        CHECK(stack_after == below);
        std::vector<std::wstring> lines = CaughtDebugLines::Take();
        REQUIRE(lines.size() == 1);
        CHECK(lines[0] == ExpectedLine(behaviour, true, lines[0]));
        if (behaviour.mode == Mode::slow)
            CHECK(clock.ms() >= 4 * 2000); // the four waits lie inside the command

        // This host still holds its apartment and the module: a reference the
        // module had kept would keep the server's last object.
        if (behaviour.server_end == ServerEnd::after_release || behaviour.server_end == ServerEnd::by_itself)
            REQUIRE(WaitForLine(EndLine(behaviour.server_end)));
        const DWORD rpcss = RpcssProcessId();
        StoppedServers stopped = StopServers();
        // A server that had revoked its class leaves rpcss as it was, however
        // it ended.
        CHECK(RpcssProcessId() == rpcss);
        // From here on no server writes to the log.
        std::vector<std::string> log = LogLines();
        switch (behaviour.server_end) {
        case ServerEnd::none_started:
            CHECK(stopped.running == 0);
            CHECK(log.empty());
            break;
        case ServerEnd::after_release:
        case ServerEnd::by_itself:
            // It may not have left yet, or not in time: only an object or a
            // lock it still held would be a leak.
            CHECK(stopped.serving == 0);
            CHECK_FALSE(stopped.class_left);
            if (behaviour.mode == Mode::linger)
                CHECK(stopped.terminated == 1);
            CHECK(std::count(log.begin(), log.end(), EndLine(behaviour.server_end)) == 1);
            CHECK(std::count(log.begin(), log.end(), "stopped") == 0);
            break;
        case ServerEnd::dies:
            // Whether a dying server still counts as running depends on
            // the order in which its handles close; its log is complete.
            CHECK(std::count(log.begin(), log.end(), "exit") == 0);
            break;
        case ServerEnd::when_stopped:
        case ServerEnd::terminated:
            CHECK(stopped.running == 0);
            break;
        case ServerEnd::platform_held:
            CHECK(stopped.running <= 1);
            CHECK_FALSE(stopped.class_left);
            break;
        }
        const bool asks = behaviour.step == ServiceStep::unregister_product;
        const bool gets = behaviour.step >= ServiceStep::get_registration_object;
        CHECK(std::count(log.begin(), log.end(), "GetRegistrationObject") == (gets ? 1 : 0));
        CHECK(std::count(log.begin(), log.end(), "UnregisterProduct toolbar 0") == (asks ? 1 : 0));
        if (asks && behaviour.server_end == ServerEnd::after_release)
            CHECK(IndexOf(log, "UnregisterProduct toolbar 0") < IndexOf(log, "loop ended"));
        CHECK(ProductInStore(L"toolbar") == !behaviour.unregisters);
    }
}

TEST_CASE("after a server crashed, the module's next call reaches a new server")
{
    // Wine's rpcss would hand a dead server's class object to every later
    // activation unless the server revoked it first.
    ComApartment apartment;
    REQUIRE(apartment);
    CommandUnderTest module;
    StandInTakenOut taken_out;
    REQUIRE(Prepare(*StandInBehaviour(Mode::crash)) == S_OK);
    CHECK(CallOnStack(module.command) == below);
    StopServers();
    CHECK(ProductInStore(L"toolbar"));
    CaughtDebugLines::Take();

    REQUIRE(Install(Mode::normal) == S_OK);
    ClearLog();
    CHECK(CallOnStack(module.command) == below);
    CHECK(CaughtDebugLines::Take() ==
          std::vector<std::wstring>{UnregisterLine(ServiceStep::unregister_product, S_OK)});
    REQUIRE(WaitForLine(EndLine(ServerEnd::after_release)));
    CHECK_FALSE(ProductInStore(L"toolbar"));
}

TEST_CASE("the stand-in's own methods: a product registered and asked for; a held reference keeps the server")
{
    ComApartment apartment;
    REQUIRE(apartment);
    StandInTakenOut taken_out;
    bool registered = false;
    // Two servers, one a call: with servers that stay on after their last
    // object went, both still run here, and neither leaked anything.
    for (Mode mode : {Mode::normal, Mode::linger}) {
        INFO(std::string(ModeWord(mode).begin(), ModeWord(mode).end()));
        REQUIRE(Install(mode) == S_OK);
        ClearLog();
        REQUIRE(ClearProducts() == S_OK);
        CHECK_FALSE(ProductInStore(L"toolbar"));
        REQUIRE(RegisterProduct(L"toolbar") == S_OK);
        CHECK(ProductInStore(L"toolbar"));
        REQUIRE(IsProductRegistered(L"toolbar", registered) == S_OK);
        CHECK(registered);
        std::optional<std::size_t> first = WaitForLine(EndLine(ServerEnd::after_release));
        REQUIRE(first);
        REQUIRE(WaitForLine(EndLine(ServerEnd::after_release), *first + 1));
        const DWORD rpcss = RpcssProcessId();
        StoppedServers stopped = StopServers();
        REQUIRE(stopped.serving == 0);
        CHECK_FALSE(stopped.class_left);
        CHECK(RpcssProcessId() == rpcss);
        if (mode == Mode::linger)
            CHECK(stopped.terminated == 2);
    }
    REQUIRE(Install(Mode::normal) == S_OK);
    ClearLog();

    // Connect has let go of the service and the registration object: the
    // registration interface alone must keep the server, or a leak of it
    // would go unseen.
    ServerCallLimit limit("the stand-in's own methods");
    ComRef<IOrvaneRegistration> registration;
    REQUIRE(Connect(registration) == S_OK);
    Bstr name(SysAllocString(L"toolbar"));
    REQUIRE(name);
    CHECK(registration->UnregisterProduct(name.get(), 0) == S_OK);
    LONG still_registered = 1;
    // An answer after the releases and the unregistration: the server's loop
    // has not ended, for a server whose loop had ended could not answer.
    CHECK(registration->IsProductRegistered(name.get(), &still_registered) == S_OK);
    CHECK(still_registered == 0);
    CHECK(CountLine("loop ended") == 0);
    registration.Reset();
    REQUIRE(WaitForLine(EndLine(ServerEnd::after_release)));
    CHECK_FALSE(ProductInStore(L"toolbar"));
    REQUIRE(IsProductRegistered(L"toolbar", registered) == S_OK);
    CHECK_FALSE(registered);
}

TEST_CASE("the stand-in can be taken out of the prefix again")
{
    ComApartment apartment;
    REQUIRE(apartment);
    REQUIRE(Install(Mode::normal) == S_OK);
    CHECK(Uninstall() == S_OK);
    // Its class is gone, not only its proxy.
    ComRef<IOrvaneService> service;
    CHECK(CoCreateInstance(CLSID_OrvaneService, nullptr, CLSCTX_LOCAL_SERVER, IID_IOrvaneService,
                           service.put_void()) == REGDB_E_CLASSNOTREG);
    CHECK(StopServers().running == 0);
    CHECK(Uninstall() == S_OK);
}

// Run alone by the entry orvane_call_limit, with wine-run's limit and the call
// limit divided alike: a call that never gets an answer ends at the call
// limit, well inside wine-run's limit, and says first what the session was
// doing.
TEST_CASE("a call that gets no answer ends at the call limit and records the stall" * doctest::skip())
{
    ComApartment apartment;
    REQUIRE(apartment);
    StandInTakenOut taken_out;
    REQUIRE(Install(Mode::hang_holding) == S_OK);
    CHECK(FAILED(RegisterProduct(L"toolbar")));
    const std::string report = ServerCallLimit::LastStall();
    REQUIRE_FALSE(report.empty());
    // The server, by its record, still held its class; the stacks of this
    // process and of that server are there.
    const std::string servers = "stall: the stand-in's servers by their records:\n  ";
    std::size_t at = report.find(servers);
    REQUIRE(at != std::string::npos);
    const std::string server = report.substr(at + servers.size(), 4);
    CHECK(report.find(server + "  running, holds its class registration, still serving") != std::string::npos);
    char own[16];
    std::snprintf(own, sizeof own, "%04lx", static_cast<unsigned long>(GetCurrentProcessId()));
    CHECK(report.find(std::string(" in process ") + own + " ") != std::string::npos);
    CHECK(report.find(" in process " + server + " ") != std::string::npos);
}
