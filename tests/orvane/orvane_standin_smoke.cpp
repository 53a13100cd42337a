// The stand-in service out of process, reached through the shipped module's
// UnregisterTBFromOrvane on a host's stack for every behaviour of the table,
// and through the stand-in's own methods where only a direct call shows what
// the stand-in does. Every call to the stand-in is made from a client process
// of its own (ClientCall): this process never reaches rpcss.
#include "orvane_standin.h"
#include "owner.h"
#include "service_behaviours.h"
#include "service_rows.h"
#include "win_util.h"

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

const std::vector<std::wstring> below = {L"first", L"second"};

// What a call of the command from a client process of its own left: the
// stack after it and the module's debug lines.
struct CommandCall {
    std::vector<std::wstring> stack_after;
    std::vector<std::wstring> debug_lines;
    // The end line asked for came while the client still held its apartment
    // and the module.
    bool line_while_host_lives = false;
};

// The client's command call, once it has ended (within timeout_ms).
CommandCall Outcome(ClientCall& call, unsigned timeout_ms = 2 * CallLimitMs() + 60000)
{
    REQUIRE_MESSAGE(call.Wait(timeout_ms), "the client that calls the command did not end");
    CommandCall outcome;
    for (const std::string& text : call.Results("stack"))
        outcome.stack_after.push_back(FromUtf8(text));
    for (const std::string& text : call.Results("debug"))
        outcome.debug_lines.push_back(FromUtf8(text) + L"\n");
    outcome.line_while_host_lives = call.Results("line-while-host-lives") == std::vector<std::string>{"1"};
    return outcome;
}

// Calls the command on a host's stack of "first" over "second", the module
// loaded as the installer loads it, in a client process of its own; with
// end_line, the client then waits for that line of the server's log before
// it lets go of the module and its apartment.
CommandCall CallCommandInClient(const char* end_line = nullptr)
{
    ClientCall call(end_line ? L"command \"" + FromUtf8(end_line) + L"\"" : std::wstring(L"command"));
    return Outcome(call);
}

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
    StandInTakenOut taken_out;
    for (const ServiceBehaviour& behaviour : service_behaviours) {
        if (!Produces(Tier::out_of_process, behaviour))
            continue;
        INFO(std::string(behaviour.what));
        REQUIRE(Prepare(behaviour) == S_OK);

        Stopwatch clock;
        CommandCall outcome;
        if (behaviour.server_end == ServerEnd::when_stopped || behaviour.server_end == ServerEnd::terminated) {
            ClientCall call(L"command");
            // The server has the request, and it answers nothing until it is
            // stopped: the call cannot have returned.
            REQUIRE(WaitForLine("CreateInstance IOrvaneService"));
            CHECK(call.Running());
            const bool heeds = behaviour.server_end == ServerEnd::when_stopped;
            const DWORD rpcss = RpcssProcessId();
            // One that never heeds is terminated after any wait: a short one
            // costs the row no time.
            StoppedServers stopped = heeds ? StopServers() : StopServers(deaf_server_wait_ms);
            CHECK(stopped.running == 1);
            // One that heeds the stop revokes its class itself; one that
            // must be terminated leaves it with rpcss, which is ended.
            CHECK(stopped.terminated == (heeds ? 0 : 1));
            CHECK(stopped.class_left == !heeds);
            CHECK((RpcssProcessId() == rpcss) == heeds);
            outcome = Outcome(call, 60000);
            CHECK(CountLine("stopped") == (heeds ? 1 : 0));
        } else {
            outcome = CallCommandInClient(behaviour.server_end == ServerEnd::after_release ||
                                                  behaviour.server_end == ServerEnd::by_itself
                                              ? EndLine(behaviour.server_end)
                                              : nullptr);
        }
        Report(behaviour.what, clock.ms());
        CHECK(outcome.stack_after == below);
        const std::vector<std::wstring>& lines = outcome.debug_lines;
        REQUIRE(lines.size() == 1);
        CHECK(lines[0] == ExpectedLine(behaviour, true, lines[0]));
        if (behaviour.mode == Mode::slow)
            CHECK(clock.ms() >= 4 * 2000); // the four waits lie inside the command

        // The host still held its apartment and the module when the server
        // ended: a reference the module had kept would have kept the
        // server's last object.
        if (behaviour.server_end == ServerEnd::after_release || behaviour.server_end == ServerEnd::by_itself)
            CHECK(outcome.line_while_host_lives);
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
    StandInTakenOut taken_out;
    REQUIRE(Prepare(*StandInBehaviour(Mode::crash)) == S_OK);
    CHECK(CallCommandInClient().stack_after == below);
    StopServers();
    CHECK(ProductInStore(L"toolbar"));

    REQUIRE(Install(Mode::normal) == S_OK);
    ClearLog();
    CommandCall next = CallCommandInClient();
    CHECK(next.stack_after == below);
    CHECK(next.debug_lines == std::vector<std::wstring>{UnregisterLine(ServiceStep::unregister_product, S_OK)});
    REQUIRE(WaitForLine(EndLine(ServerEnd::after_release)));
    CHECK_FALSE(ProductInStore(L"toolbar"));
}

TEST_CASE("the stand-in's own methods: a product registered and asked for; a held reference keeps the server")
{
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
    // would go unseen. The client holds it while it unregisters and asks.
    ClientCall held(L"held-reference");
    REQUIRE(held.Wait());
    CHECK(held.Results("connect") == std::vector<std::string>{"0x00000000"});
    CHECK(held.Results("unregister") == std::vector<std::string>{"0x00000000"});
    CHECK(held.Results("is-registered") == std::vector<std::string>{"0x00000000"});
    CHECK(held.Results("still-registered") == std::vector<std::string>{"0"});
    CHECK(held.Results("loop-ended-while-held") == std::vector<std::string>{"0"});
    REQUIRE(WaitForLine(EndLine(ServerEnd::after_release)));
    CHECK_FALSE(ProductInStore(L"toolbar"));
    REQUIRE(IsProductRegistered(L"toolbar", registered) == S_OK);
    CHECK_FALSE(registered);
}

TEST_CASE("the stand-in can be taken out of the prefix again")
{
    REQUIRE(Install(Mode::normal) == S_OK);
    CHECK(Uninstall() == S_OK);
    // Its class is gone, not only its proxy.
    ClientCall create(L"create");
    REQUIRE(create.Wait());
    CHECK(create.Hr() == REGDB_E_CLASSNOTREG);
    CHECK(StopServers().running == 0);
    CHECK(Uninstall() == S_OK);
}

// Run alone by the entry orvane_call_limit, with wine-run's limit and the call
// limit divided alike: a call that never gets an answer ends at the call
// limit, well inside wine-run's limit, and says first what the session was
// doing.
TEST_CASE("a call that gets no answer ends at the call limit and records the stall" * doctest::skip())
{
    StandInTakenOut taken_out;
    REQUIRE(Install(Mode::hang_holding) == S_OK);
    ClientCall call(L"register toolbar 0");
    REQUIRE(call.Wait());
    CHECK(FAILED(call.Hr()));
    std::string report;
    for (const std::string& line : call.other_lines())
        report += line + "\n";
    REQUIRE_FALSE(report.empty());
    // The server, by its record, still held its class; the stacks of the
    // client, of this process and of that server are there.
    const std::string servers = "stall: the stand-in's servers by their records:\n  ";
    std::size_t at = report.find(servers);
    REQUIRE(at != std::string::npos);
    const std::string server = report.substr(at + servers.size(), 4);
    CHECK(report.find(server + "  running, holds its class registration, still serving") != std::string::npos);
    CHECK(report.find("orvane_client.exe):") != std::string::npos);
    CHECK(report.find("orvane_standin_smoke.exe):") != std::string::npos);
    CHECK(report.find(" in process " + server + " (") != std::string::npos);
    CHECK(report.find("the stand-in's servers are terminated; one could still hold its class, so rpcss is ended") !=
          std::string::npos);
}
