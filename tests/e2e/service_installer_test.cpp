// UnregisterTBFromOrvane inside real installers and uninstallers, against the
// out-of-process stand-in of the service.
#include "apartment.h"
#include "fixtures.h"
#include "installer.h"
#include "orvane_standin.h"
#include "plugin.h"

#include "test_framework.h"

#include <algorithm>
#include <string>

using namespace orvane_standin;

namespace {

// The stand-in in the given mode with "toolbar" registered, a fresh log, and
// no server running. The log is cleared only once install has ended every
// earlier server, the registering one included, so that an "exit" in it is
// the exit of the server the installer reached.
void Prepare(mode behaviour)
{
    REQUIRE(install(mode::normal) == S_OK);
    REQUIRE(clear_products() == S_OK);
    REQUIRE(register_product(L"toolbar") == S_OK);
    REQUIRE(install(behaviour) == S_OK);
    clear_log();
}

size_t Count(const std::string& line)
{
    std::vector<std::string> lines = log_lines();
    return size_t(std::count(lines.begin(), lines.end(), line));
}

struct Run {
    long exit_code = -1;
    bool alive_when_server_exited = false;
    std::wstring stack_after; // what the script found on its stack after the call
};

// Runs the installer (calling the command in its section) or its uninstaller
// (calling it in the uninstall section). The script waits after the call until
// the test lets it go, so that the server's exit can be seen while the
// installer is alive.
Run RunCalling(bool from_uninstaller, bool server_should_exit,
               const std::wstring& installer_name = L"service.exe")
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
        HANDLE marker = CreateFileW(go_on.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        CloseHandle(marker);
        REQUIRE(RunInstaller(path, environment) == 0);
        DeleteFileW(go_on.c_str());
        path = uninstall_dir + L"\\uninstall.exe";
        arguments = L"/S _?=" + uninstall_dir;
    }
    InstallerProcess installer(path, arguments, environment);
    if (server_should_exit) {
        bool exited = wait_for_line("exit", 0, 30000).has_value();
        run.alive_when_server_exited = exited && installer.Running();
    }
    HANDLE marker = CreateFileW(go_on.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    CloseHandle(marker);
    run.exit_code = installer.Wait(60000);
    std::vector<std::wstring> lines = SplitLines(ReadUtf16File(result));
    if (!lines.empty())
        run.stack_after = lines.back();
    return run;
}

const std::wstring untouched_install = L"install:[first][second]";
const std::wstring untouched_uninstall = L"uninstall:[first][second]";

} // namespace

TEST_CASE("the service withdraws \"toolbar\", and the server exits while the installer lives")
{
    Apartment apartment;
    for (bool from_uninstaller : {true, false}) {
        INFO((from_uninstaller ? "uninstall section" : "install section"));
        Prepare(mode::normal);
        Run run = RunCalling(from_uninstaller, true);
        CHECK(run.exit_code == 0);
        CHECK(run.stack_after == (from_uninstaller ? untouched_uninstall : untouched_install));
        CHECK(Count("UnregisterProduct toolbar 0") == 1);
        // With a reference leaked, the server would outlive the call until the
        // installer's own shutdown released it.
        CHECK(run.alive_when_server_exited);
        CHECK_FALSE(product_in_store(L"toolbar"));
    }
}

TEST_CASE("failures of the service leave the installer whole")
{
    Apartment apartment;
    struct Case {
        const char* what;
        mode behaviour;
        bool server_exits; // logs "exit" once the module lets go
        bool unregisters;
    };
    const Case cases[] = {
        {"GetRegistrationObject fails", mode::fail_get, true, false},
        {"GetRegistrationObject yields null", mode::null_get, true, false},
        {"no IOrvaneRegistration", mode::no_registration, true, false},
        {"UnregisterProduct fails", mode::fail_unregister, true, false},
        {"the server crashes during the call", mode::crash, false, false},
        {"the server exits before it registers", mode::exit_early, false, false},
        {"the server answers every call after 2 s", mode::slow, true, true},
    };
    for (const Case& c : cases) {
        INFO(c.what);
        Prepare(c.behaviour);
        Run run = RunCalling(false, c.server_exits);
        CHECK(run.exit_code == 0);
        CHECK(run.stack_after == untouched_install);
        if (c.server_exits)
            CHECK(run.alive_when_server_exited);
        CHECK(product_in_store(L"toolbar") == !c.unregisters);
        stop_servers();
    }
}

TEST_CASE("an unreachable service: the command has no effect")
{
    Apartment apartment;
    std::wstring installer = L"service.exe";
    SUBCASE("the class is not registered")
    {
        Prepare(mode::normal);
        REQUIRE(remove_class() == S_OK);
    }
    SUBCASE("the interfaces have no proxy")
    {
        Prepare(mode::normal);
        REQUIRE(remove_proxy() == S_OK);
    }
#ifdef PALVEX_PROXY_X86
    // 32-bit programs read the 32-bit registry view, which install() leaves empty.
    SUBCASE("a 32-bit installer, with the service registered in the 64-bit view only")
    {
        Prepare(mode::normal);
        installer = L"service_x86.exe";
    }
#endif
    Run run = RunCalling(false, false, installer);
    CHECK(run.exit_code == 0);
    CHECK(run.stack_after == untouched_install);
    CHECK(Count("UnregisterProduct toolbar 0") == 0);
    CHECK(product_in_store(L"toolbar"));
    stop_servers();
    // Leaves nothing registered behind for the in-process tests.
    uninstall();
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
        REQUIRE(install_32bit_view(mode::normal, proxy) == S_OK);
    }
    ~ThirtyTwoBitView() { remove_32bit_view(); }
    ThirtyTwoBitView(const ThirtyTwoBitView&) = delete;
    ThirtyTwoBitView& operator=(const ThirtyTwoBitView&) = delete;
};

} // namespace

TEST_CASE("a 32-bit installer reaches the 64-bit server once both views hold the service")
{
    Apartment apartment;
    Prepare(mode::normal);
    {
        ThirtyTwoBitView view;
        Run run = RunCalling(false, true, L"service_x86.exe");
        CHECK(run.exit_code == 0);
        CHECK(run.stack_after == untouched_install);
        CHECK(Count("UnregisterProduct toolbar 0") == 1);
        CHECK(run.alive_when_server_exited);
        CHECK_FALSE(product_in_store(L"toolbar"));
    }
    stop_servers();
    uninstall();
}
#endif
