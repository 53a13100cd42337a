// UnregisterTBFromOrvane inside real installers and uninstallers, against the
// out-of-process stand-in of the service, for every behaviour of the table
// that the stand-in can show.
#include "debug_monitor.h"
#include "fixtures.h"
#include "installer.h"
#include "orvane_standin.h"
#include "owner.h"
#include "plugin.h"
#include "service_behaviours.h"
#include "service_rows.h"

#include "test_framework.h"

#include <algorithm>
#include <string>

using namespace StandIn;

namespace {

struct Run {
    long exit_code = -1;
    // Whether the installer still ran when the server's last object went, or
    // when the test stopped a server that never answered.
    bool alive_when_server_ended = false;
    std::wstring stack_after; // what the script found on its stack after the call
    std::vector<std::wstring> debug_lines;
};

// The lines a debug monitor took in from the process, once it has ended.
std::vector<std::wstring> DebugLinesOf(DebugMonitor& monitor, DWORD process_id)
{
    std::vector<std::wstring> wide;
    for (const std::string& line : monitor.LinesOf(process_id))
        wide.emplace_back(line.begin(), line.end());
    return wide;
}

// Runs the installer (calling the command in its section) or its uninstaller
// (calling it in the uninstall section). The script waits after the call until
// the test lets it go, so that the server's end can be seen while the
// installer is alive.
Run RunCalling(bool from_uninstaller, ServerEnd server_end, const std::wstring& installer_name = L"service.exe")
{
    ScratchFolder folder;
    std::wstring result = folder.File(L"result.txt");
    std::wstring go_on = folder.File(L"continue");
    std::wstring uninstall_dir = folder.File(L"un dir");
    REQUIRE(CreateDirectoryW(uninstall_dir.c_str(), nullptr));
    std::vector<std::pair<std::wstring, std::wstring>> environment = {
        {L"PALVEX_RESULT", result},
        {L"PALVEX_CONTINUE", go_on},
        {L"PALVEX_CALL_IN_INSTALL", from_uninstaller ? L"0" : L"1"},
        {L"PALVEX_UNINSTALL_DIR", uninstall_dir}};

    Run run;
    std::wstring path = InstallerPath(installer_name);
    std::wstring arguments = L"/S";
    if (from_uninstaller) {
        UniqueHandle(CreateFileW(go_on.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        REQUIRE(RunInstaller(path, environment) == 0);
        DeleteFileW(go_on.c_str());
        path = uninstall_dir + L"\\uninstall.exe";
        arguments = L"/S _?=" + uninstall_dir;
    }
    DebugMonitor monitor;
    InstallerProcess installer(path, arguments, environment);
    // A wait that reaches its limit ends the case there, with what it waited
    // for: in a session where the service cannot be reached at all, every
    // row would otherwise wait out each of its limits in turn.
    if (server_end == ServerEnd::after_release || server_end == ServerEnd::by_itself) {
        REQUIRE(WaitForLine(EndLine(server_end), 0, 30000));
        run.alive_when_server_ended = installer.Running();
    } else if (server_end == ServerEnd::when_stopped || server_end == ServerEnd::terminated) {
        // The server has the request and answers nothing until stopped.
        REQUIRE(WaitForLine("CreateInstance IOrvaneService", 0, 30000));
        const bool running = installer.Running();
        const bool heeds = server_end == ServerEnd::when_stopped;
        const DWORD rpcss = RpcssProcessId();
        // One that never heeds is terminated after any wait: a short one
        // costs the row no time.
        StoppedServers stopped = heeds ? StopServers() : StopServers(deaf_server_wait_ms);
        // One that must be terminated leaves its class with rpcss, which is
        // ended; one that heeds the stop revokes it.
        CHECK(stopped.terminated == (heeds ? 0u : 1u));
        CHECK(stopped.class_left == !heeds);
        CHECK((RpcssProcessId() == rpcss) == heeds);
        run.alive_when_server_ended = running && stopped.running == 1;
    }
    UniqueHandle(CreateFileW(go_on.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    run.exit_code = installer.Wait(60000);
    REQUIRE_MESSAGE(run.exit_code != -1, "the installer did not end within 60 s of being let go");
    std::vector<std::wstring> lines = SplitLines(ReadUtf16File(result));
    if (!lines.empty())
        run.stack_after = lines.back();
    run.debug_lines = DebugLinesOf(monitor, installer.id());
    return run;
}

const std::wstring untouched_install = L"install:[first][second]";
const std::wstring untouched_uninstall = L"uninstall:[first][second]";

// No server of the case left running, and the prefix without the stand-in's
// registration, however the case ends: the in-process tests may not expect one.
struct StandInTakenOut {
    ~StandInTakenOut()
    {
        StopServers();
        Uninstall();
    }
};

// What a call that reached the service and withdrew "toolbar" leaves: the
// installer whole, its one line, and the server ended while the installer
// still lived (with a reference leaked, the server would outlive the call
// until the installer's own shutdown released it).
void CheckUnregistered(const Run& run, const std::wstring& stack_after)
{
    CHECK(run.exit_code == 0);
    CHECK(run.stack_after == stack_after);
    CHECK(run.debug_lines == std::vector<std::wstring>{UnregisterLine(ServiceStep::unregister_product, S_OK)});
    CHECK(run.alive_when_server_ended);
    StopServers();
    CHECK(CountLine("UnregisterProduct toolbar 0") == 1);
    CHECK_FALSE(ProductInStore(L"toolbar"));
}

} // namespace

TEST_CASE("the service withdraws \"toolbar\", and the server exits while the installer lives")
{
    ComApartment apartment;
    REQUIRE(apartment);
    StandInTakenOut taken_out;
    for (bool from_uninstaller : {true, false}) {
        INFO((from_uninstaller ? "uninstall section" : "install section"));
        REQUIRE(Prepare(*StandInBehaviour(Mode::normal)) == S_OK);
        Run run = RunCalling(from_uninstaller, ServerEnd::after_release);
        CheckUnregistered(run, from_uninstaller ? untouched_uninstall : untouched_install);
    }
}

TEST_CASE("each behaviour of the service leaves the installer whole")
{
    ComApartment apartment;
    REQUIRE(apartment);
    StandInTakenOut taken_out;
    for (const ServiceBehaviour& behaviour : service_behaviours) {
        if (!Produces(Tier::out_of_process, behaviour))
            continue;
        INFO(std::string(behaviour.what));
        REQUIRE(Prepare(behaviour) == S_OK);
        Run run = RunCalling(false, behaviour.server_end);
        CHECK(run.exit_code == 0);
        CHECK(run.stack_after == untouched_install);
        REQUIRE(run.debug_lines.size() == 1);
        CHECK(run.debug_lines[0] == ExpectedLine(behaviour, true, run.debug_lines[0]));
        if (behaviour.server_end == ServerEnd::after_release || behaviour.server_end == ServerEnd::by_itself ||
            behaviour.server_end == ServerEnd::when_stopped || behaviour.server_end == ServerEnd::terminated)
            CHECK(run.alive_when_server_ended);
        // The installer has ended and so, after this, has every server: the
        // log is complete. A server whose loop had not ended by now held
        // something of the installer's past its end.
        const DWORD rpcss = RpcssProcessId();
        StoppedServers stopped = StopServers();
        if (behaviour.server_end == ServerEnd::after_release || behaviour.server_end == ServerEnd::by_itself)
            CHECK(stopped.serving == 0);
        // Only a server terminated with its class registered ends rpcss.
        CHECK(RpcssProcessId() == rpcss);
        CHECK(CountLine("UnregisterProduct toolbar 0") ==
              (behaviour.step == ServiceStep::unregister_product ? 1 : 0));
        CHECK(ProductInStore(L"toolbar") == !behaviour.unregisters);
    }
}

#ifdef PALVEX_PROXY_X86
namespace {

// The stand-in's class and the 32-bit proxy/stub in the 32-bit registry view
// as well, for the life of the object: the 64-bit server, reached from a
// 32-bit installer.
class ThirtyTwoBitView {
public:
    ThirtyTwoBitView()
    {
        std::wstring proxy = PALVEX_PROXY_X86;
        std::replace(proxy.begin(), proxy.end(), L'/', L'\\');
        REQUIRE(Install32BitView(Mode::normal, proxy) == S_OK);
    }
    ~ThirtyTwoBitView() { Remove32BitView(); }
    ThirtyTwoBitView(const ThirtyTwoBitView&) = delete;
    ThirtyTwoBitView& operator=(const ThirtyTwoBitView&) = delete;
};

} // namespace

// 32-bit programs read the 32-bit registry view, which Install leaves empty.
TEST_CASE("a 32-bit installer, with the service registered in the 64-bit view only: the command has no effect")
{
    ComApartment apartment;
    REQUIRE(apartment);
    StandInTakenOut taken_out;
    REQUIRE(Prepare(*StandInBehaviour(Mode::normal)) == S_OK);
    Run run = RunCalling(false, ServerEnd::none_started, L"service_x86.exe");
    CHECK(run.exit_code == 0);
    CHECK(run.stack_after == untouched_install);
    REQUIRE(run.debug_lines.size() == 1);
    // For a 32-bit client the class is not registered.
    const ServiceBehaviour& not_registered =
        *std::find_if(std::begin(service_behaviours), std::end(service_behaviours),
                      [](const ServiceBehaviour& b) { return b.registration == StandInRegistration::class_removed; });
    CHECK(run.debug_lines[0] == ExpectedLine(not_registered, true, run.debug_lines[0]));
    StopServers();
    CHECK(CountLine("UnregisterProduct toolbar 0") == 0);
    CHECK(ProductInStore(L"toolbar"));
}

TEST_CASE("a 32-bit installer reaches the 64-bit server once both views hold the service")
{
    ComApartment apartment;
    REQUIRE(apartment);
    StandInTakenOut taken_out;
    REQUIRE(Prepare(*StandInBehaviour(Mode::normal)) == S_OK);
    ThirtyTwoBitView view;
    Run run = RunCalling(false, ServerEnd::after_release, L"service_x86.exe");
    CheckUnregistered(run, untouched_install);
}
#endif
