// The one line each command writes through OutputDebugStringW, caught at the
// module's import: its text for every outcome, and the stack untouched by it.
#include "fixtures.h"
#include "host_stack.h"
#include "module_hooks.h"
#include "orvane_fake_checks.h"
#include "owner.h"
#include "service_behaviours.h"
#include "service_rows.h"
#include "version_resource.h"

#include "test_framework.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// For the failure report: ASCII as it is, the line break as \n.
std::string Shown(const std::wstring& text)
{
    std::string narrow;
    for (wchar_t c : text)
        narrow += c == L'\n' ? std::string("\\n") : c < 128 ? std::string(1, char(c)) : std::string("?");
    return narrow;
}

// Calls the command as the host does: it takes no bytes off the caller's
// stack and writes exactly `line`.
void CheckCallWritesLine(PluginCommand command, TestStack& stack, const std::wstring& line)
{
    CHECK(CallHooked(command, stack.string_size(), stack.top()).callee_popped_bytes == 0);
    // A planned failure is meant for this one call, so the plans are dropped before the next one.
    HookedPlugin::ResetPlans();
    std::vector<std::string> lines;
    for (const std::wstring& caught : HookedPlugin::TakeDebugLines())
        lines.push_back(Shown(caught));
    // Comparing whole lists makes a silent call or a second line fail just as a wrong text does.
    CHECK(lines == std::vector<std::string>{Shown(line)});
}

// The form shared by the outcomes that name the path; the line for an overlong path leaves it out
// and is spelled in full in its row.
std::wstring ProductVersionLine(const std::wstring& outcome, const std::wstring& path)
{
    return L"Palvex_U: GetProductVersion: " + outcome + L": \"" + path + L"\"\n";
}

// Overload for an outcome that comes with neither step nor code, unlike the one in
// service_behaviours.h.
std::wstring UnregisterLine(const std::wstring& outcome)
{
    return L"Palvex_U: UnregisterTBFromOrvane: " + outcome + L"\n";
}

// A copy of a fixture whose ProductVersion has no terminator inside the
// resource: a layout the module refuses.
std::wstring UnterminatedValueFile(const ScratchFolder& folder)
{
    std::wstring file = folder.File(L"unterminated.dll");
    WriteVersionResource(Fixture(L"no_version.dll"), file,
                         Serialize(VersionInfo({{L"040904b0", {StringEntry(L"ProductVersion", L"1.2.3.45", false)}}})));
    return file;
}

} // namespace

TEST_CASE("GetProductVersion writes one line naming its outcome")
{
    ScratchFolder folder;
    const std::wstring found = Fixture(L"product_version.dll");
    // Named but never created, so reading it gives error 2, file not found.
    const std::wstring missing = folder.File(L"missing.dll");
    const std::wstring no_version = Fixture(L"no_version.dll");
    const std::wstring german = Fixture(L"german.dll");
    const std::wstring file_version_only = Fixture(L"file_version_only.dll");
    const std::wstring unterminated = UnterminatedValueFile(folder);
    // Windows drops trailing spaces, so both name the fixture.
    const std::wstring longest = found + std::wstring(2047 - found.size(), L' ');
    // One character past the longest accepted path. The padding depends on the fixture's length: a
    // path of 60 characters gets 1987 spaces above and 1988 here. A path already longer than the
    // target would wrap the unsigned subtraction.
    const std::wstring overlong = found + std::wstring(2048 - found.size(), L' ');

    struct Case {
        const char* what;
        std::wstring path;
        std::function<void(HookPlans&)> plan;
        std::wstring line;
        // The path is consumed in every row, so "below" is what remains; a version sits above it
        // only in the rows that push one.
        std::vector<std::wstring> after; // top first
    };
    const auto none = [](HookPlans&) {};
    // The rows for an absent file and for a file without the resource share their wording and
    // differ only in the error code, 0x2 against 0x714.
    const Case cases[] = {
        {"found", found, none, ProductVersionLine(L"found", found), {L"1.2.3.4", L"below"}},
        {"found, with a path of 2047 characters named in full", longest, none,
         ProductVersionLine(L"found", longest), {L"1.2.3.4", L"below"}},
        {"a path of 2048 characters", overlong, none,
         L"Palvex_U: GetProductVersion: path longer than 2047 characters, not used\n", {L"below"}},
        {"no such file", missing, none,
         ProductVersionLine(L"no version resource, or the file cannot be read (error 0x00000002)", missing),
         {L"below"}},
        {"no version resource", no_version, none,
         ProductVersionLine(L"no version resource, or the file cannot be read (error 0x00000714)", no_version),
         {L"below"}},
        {"no memory for the version resource", found, [](HookPlans& p) { p.heap_alloc.at = 1; },
         ProductVersionLine(L"no memory for the version resource", found), {L"below"}},
        {"the resource cannot be read", found, [](HookPlans& p) { p.info_fails_after_filling = true; },
         ProductVersionLine(L"the version resource cannot be read (error 0x0000001E)", found), {L"below"}},
        {"no 040904b0 table", german, none, ProductVersionLine(L"no 040904b0 ProductVersion", german),
         {L"below"}},
        {"no ProductVersion in the table", file_version_only, none,
         ProductVersionLine(L"no 040904b0 ProductVersion", file_version_only), {L"below"}},
        {"a value without its terminator", unterminated, none,
         ProductVersionLine(L"the version resource was refused as malformed", unterminated), {L"below"}},
        {"found, but no memory for the stack node", found, [](HookPlans& p) { p.global_alloc.at = 1; },
         ProductVersionLine(L"found, but it could not be pushed", found), {L"below"}},
    };
    for (const Case& c : cases) {
        INFO(std::string(c.what));
        HookedPlugin plugin(nullptr);
        plugin.Require("OutputDebugStringW");
        // Plans and counts belong to the class, not to this plugin object, so what an earlier case
        // left must go first. The row's plan comes after the reset, which would otherwise wipe it.
        HookedPlugin::ResetPlans();
        HookedPlugin::ResetCounts();
        c.plan(HookedPlugin::plans());
        // Room for the 2048-character path, so that its refusal is due to the command's own limit
        // and not to the host's string size.
        TestStack stack(8192);
        stack.Push(L"below");
        stack.Push(c.path);
        CheckCallWritesLine(plugin.Command("GetProductVersion"), stack, c.line);
        CHECK(stack.Strings() == c.after);
    }
}

TEST_CASE("UnregisterTBFromOrvane writes one line naming the step that decided")
{
    // Declared first, so it is destroyed last, after the plugins and fakes of the loop.
    ComApartment apartment;
    REQUIRE(apartment);
    struct Case {
        std::string what;
        FakeBehaviour behaviour;
        std::function<void(HookPlans&)> plan;
        std::wstring line;
    };
    std::vector<Case> cases;
    for (const ServiceBehaviour& behaviour : service_behaviours) {
        // Some rows need a second process and have no in-process counterpart.
        if (!Produces(Tier::in_process, behaviour))
            continue;
        // In-process the code is the answer's own, so the written line is not consulted and can be
        // empty. For "GetRegistrationObject fails" the answer is E_FAIL, and the line ends in "no
        // registration object (GetRegistrationObject 0x80004005)".
        cases.push_back({behaviour.what, behaviour.answers, [](HookPlans&) {}, ExpectedLine(behaviour, false, {})});
    }
    // The host's refusal rather than the service's.
    cases.push_back({"no memory for the name", FakeBehaviour{}, [](HookPlans& p) { p.bstr_alloc.at = 1; },
                     UnregisterLine(L"no memory for the product name")});
    for (const Case& c : cases) {
        INFO(c.what);
        HookedPlugin plugin(nullptr);
        plugin.Require("OutputDebugStringW");
        plugin.Require("CoCreateInstance");
        HookedPlugin::ResetPlans();
        HookedPlugin::ResetCounts();
        c.plan(HookedPlugin::plans());
        FakeOrvaneService fake(c.behaviour);
        TestStack stack;
        stack.Push(L"second");
        stack.Push(L"first");
        CheckCallWritesLine(plugin.Command("UnregisterTBFromOrvane"), stack, c.line);
        // The command neither pops nor pushes a string, so both stay in order whatever the
        // outcome.
        CHECK(stack.Strings() == std::vector<std::wstring>{L"first", L"second"});
        // Holds for the row without memory for the name too: the service must have been asked for
        // by then, and just once.
        CHECK(fake.record().creates == 1);
        CheckBalanced(fake.record());
    }
}
