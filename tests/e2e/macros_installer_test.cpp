// The script macros in real installer and uninstaller code: values, the error
// flag, and no residue on the stack; with the plug-in loaded, and with its
// load refused, as Windows refuses a DLL it does not trust.
#include "debug_monitor.h"
#include "fixtures.h"
#include "installer.h"
#include "plugin.h"

#include "test_framework.h"

#include <map>
#include <string>
#include <vector>

namespace {

using Checks = std::map<std::wstring, std::wstring>;

const wchar_t* const contexts[] = {L"onInit",    L"section",   L"function",
                                   L"un.onInit", L"uninstall", L"un.function"};

// Runs the macro checks' installer, then its uninstaller: each line of what
// they wrote, by label, and the debug lines of their processes.
struct MacroRun {
    Checks seen;
    std::vector<std::string> debug_lines;
    std::wstring quirky; // the folder of the files with quirky names
};

MacroRun RunMacroChecks()
{
    ScratchFolder folder;
    std::wstring result = folder.File(L"macros.txt");
    // A space in the folder: the uninstaller's _?= takes the rest of the line.
    std::wstring uninstall_dir = folder.File(L"un dir");
    REQUIRE(CreateDirectoryW(uninstall_dir.c_str(), nullptr));
    // File names with a space, an apostrophe and a backtick, which a script
    // can write out inside the macros' quotes (inside ${If}, no backtick).
    std::wstring quirky = folder.File(L"quirky");
    REQUIRE(CreateDirectoryW(quirky.c_str(), nullptr));
    for (const wchar_t* name : {L"it's here`too.dll", L"it's here.dll"})
        REQUIRE(CopyFileW((EnvironmentPath(L"PALVEX_FIXTURES") + L"\\product_version.dll").c_str(),
                          (quirky + L"\\" + name).c_str(), TRUE));
    const std::vector<std::pair<std::wstring, std::wstring>> environment = {
        {L"PALVEX_RESULT", result},
        {L"PALVEX_FIXTURES", EnvironmentPath(L"PALVEX_FIXTURES")},
        {L"PALVEX_QUIRKY", quirky},
        {L"PALVEX_UNINSTALL_DIR", uninstall_dir}};

    MacroRun run;
    DebugMonitor monitor;
    for (const auto& [path, arguments] :
         {std::pair{InstallerPath(L"macros.exe"), std::wstring(L"/S")},
          std::pair{uninstall_dir + L"\\uninstall.exe", L"/S _?=" + uninstall_dir}}) {
        InstallerProcess installer(path, arguments, environment);
        REQUIRE(installer.Wait(60000) == 0);
        for (std::string& line : monitor.LinesOf(installer.id()))
            run.debug_lines.push_back(line);
    }
    run.seen = ReadLabelledLines(result, L'=');
    run.quirky = quirky;
    return run;
}

void CheckEveryContext(const Checks& seen, const Checks& per_check)
{
    for (const wchar_t* context : contexts) {
        for (const auto& [check, expected] : per_check) {
            std::wstring key = std::wstring(context) + L"/" + check;
            INFO(std::string(key.begin(), key.end()));
            auto found = seen.find(key);
            REQUIRE(found != seen.end());
            CHECK(found->second == expected);
        }
    }
}

std::wstring Seen(const Checks& seen, const std::wstring& key)
{
    auto found = seen.find(key);
    return found == seen.end() ? L"<no line>" : found->second;
}

// Another file in the plug-in's place, one without the export, answers as a
// refused load: the raw call leaves its argument, with the flag set.
std::wstring ForeignFileLine()
{
    return L":set,no|set|[" + EnvironmentPath(L"PALVEX_FIXTURES") + L"\\product_version.dll][keep]";
}

} // namespace

TEST_CASE("the macros work alike in every kind of installer code")
{
    MacroRun run = RunMacroChecks();

    // value|error flag|what was left above the caller's marker
    CheckEveryContext(run.seen, {
        {L"found", L"1.2.3.4|clear|[keep]"},
        {L"none", L"|set|[keep]"},
        {L"missing", L",no|set|[keep]"},
        {L"empty-value", L"|clear|[keep]"},
        {L"empty-value-condition", L"yes|clear|[keep]"},
        {L"empty-value-raw", L"|clear|[][keep]"},
        {L"same-variable", L"1.2.3.4|clear|"},
        {L"condition", L"yes,no,mine|clear|[keep]"},
        {L"condition-flag",
         L"[then:set:set][else:set:set][then:clear:clear][else:clear:clear],mine|clear|[keep]"},
        {L"condition-forms", L"ifnot,elseif,andif,orif,unless,mine|clear|[keep]"},
        {L"condition-variable", L"yes,kept|clear|[keep]"},
        {L"relative-jump", L"|set|[keep]"},
        {L"written-path", L"1.2.3.4|clear|[keep]"},
        {L"written-path-condition", L"yes,yes|clear|[keep]"},
        {L"written-path-raw", L"|clear|[1.2.3.4][keep]"},
        {L"unregister", L"|clear|[keep]"},
        {L"raw", L"|clear|[1.2.3.4][keep]"},
        {L"raw-with-output", L"old|clear|[1.2.3.4][old][keep]"},
        {L"marker-pattern", L"1.2.3.4,|clear|[keep]"},
    });
    for (const wchar_t* context : {L"onInit", L"un.onInit"})
        CHECK(Seen(run.seen, std::wstring(context) + L"/empty-stack") == std::wstring(L"1.2.3.4,|empty|"));
    CHECK(Seen(run.seen, L"onInit/header-version") ==
          std::wstring(PALVEX_VERSION) + L"," + PALVEX_VERSION + L"|");
    CHECK(Seen(run.seen, L"onInit/self-check") == std::wstring(L"runs|"));
    CHECK(Seen(run.seen, L"onInit/foreign-file") == ForeignFileLine());
    CHECK_FALSE(run.debug_lines.empty());
}

// Run with the Wine override Palvex_U=d from the start, as Wine takes the
// overrides of a process from the environment of the first one: the load of
// the plug-in then fails, as Smart App Control, WDAC, AppLocker or an
// antivirus would make it fail.
TEST_CASE("when the plug-in's load is refused, the macros answer nothing known and keep the stack"
          * doctest::test_suite("refused load"))
{
    wchar_t overrides[1024] = L"";
    GetEnvironmentVariableW(L"WINEDLLOVERRIDES", overrides, 1024);
    REQUIRE(std::wstring(overrides).find(L"Palvex_U=d") != std::wstring::npos);
    MacroRun run = RunMacroChecks();
    const std::wstring fixtures = EnvironmentPath(L"PALVEX_FIXTURES");

    // Every file reads as one without a version; the condition keeps the
    // caller's flag; only the raw call leaves its argument, with the flag set.
    CheckEveryContext(run.seen, {
        {L"found", L"|set|[keep]"},
        {L"none", L"|set|[keep]"},
        {L"missing", L",no|set|[keep]"},
        {L"empty-value", L"|set|[keep]"},
        {L"empty-value-condition", L"no|clear|[keep]"},
        {L"empty-value-raw", L"|set|[" + fixtures + L"\\empty_value.dll][keep]"},
        {L"same-variable", L"|set|"},
        {L"condition", L"no,no,mine|clear|[keep]"},
        {L"condition-flag",
         L"[else:set:set][else:set:set][else:clear:clear][else:clear:clear],mine|clear|[keep]"},
        // Each condition false: the IfNot on a file with a version is taken too.
        {L"condition-forms", L"ifnot,wrong,andif,unless,mine|clear|[keep]"},
        {L"condition-variable", L"no,kept|clear|[keep]"},
        {L"relative-jump", L"|set|[keep]"},
        {L"written-path", L"|set|[keep]"},
        {L"written-path-condition", L"no,no|clear|[keep]"},
        {L"written-path-raw", L"|set|[" + run.quirky + L"\\it's here`too.dll][keep]"},
        {L"unregister", L"|set|[keep]"},
        {L"raw", L"|set|[" + fixtures + L"\\product_version.dll][keep]"},
        {L"raw-with-output", L"old|set|[" + fixtures + L"\\product_version.dll][old][keep]"},
        // The pattern alone takes the path that NSIS left for the version.
        {L"marker-pattern",
         fixtures + L"\\product_version.dll," + fixtures + L"\\no_version.dll|clear|[keep]"},
    });
    for (const wchar_t* context : {L"onInit", L"un.onInit"})
        CHECK(Seen(run.seen, std::wstring(context) + L"/empty-stack") == std::wstring(L",|empty|"));
    CHECK(Seen(run.seen, L"onInit/header-version") == std::wstring(PALVEX_VERSION) + L",|");
    CHECK(Seen(run.seen, L"onInit/self-check") == std::wstring(L"refused|"));
    CHECK(Seen(run.seen, L"onInit/foreign-file") == ForeignFileLine());
    // No code of the module ran.
    CHECK(run.debug_lines.empty());
}
