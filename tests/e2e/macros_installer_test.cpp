// The script macros in real installer and uninstaller code: values, the error
// flag, and no residue on the stack.
#include "fixtures.h"
#include "installer.h"
#include "plugin.h"

#include "test_framework.h"

#include <map>
#include <string>

TEST_CASE("the macros work alike in every kind of installer code")
{
    ScratchFolder folder;
    std::wstring result = folder.File(L"macros.txt");
    // A space in the folder: the uninstaller's _?= takes the rest of the line.
    std::wstring uninstall_dir = folder.File(L"un dir");
    REQUIRE(CreateDirectoryW(uninstall_dir.c_str(), nullptr));
    // A file name with a backtick and an apostrophe, which a script can
    // write out inside the macros' quotes.
    std::wstring quirky = folder.File(L"quirky");
    REQUIRE(CreateDirectoryW(quirky.c_str(), nullptr));
    REQUIRE(CopyFileW((EnvironmentPath(L"PALVEX_FIXTURES") + L"\\product_version.dll").c_str(),
                      (quirky + L"\\it's`here.dll").c_str(), TRUE));
    const std::vector<std::pair<std::wstring, std::wstring>> environment = {
        {L"PALVEX_RESULT", result},
        {L"PALVEX_FIXTURES", EnvironmentPath(L"PALVEX_FIXTURES")},
        {L"PALVEX_QUIRKY", quirky},
        {L"PALVEX_UNINSTALL_DIR", uninstall_dir}};

    REQUIRE(RunInstaller(InstallerPath(L"macros.exe"), environment) == 0);
    REQUIRE(RunInstaller(uninstall_dir + L"\\uninstall.exe", environment,
                         L"/S _?=" + uninstall_dir) == 0);

    std::map<std::wstring, std::wstring> seen = ReadLabelledLines(result, L'=');

    // value|error flag|what was left above the caller's marker
    const std::map<std::wstring, std::wstring> per_check = {
        {L"found", L"1.2.3.4|clear|[keep]"},
        {L"none", L"|set|[keep]"},
        {L"empty-value", L"|clear|[keep]"},
        {L"same-variable", L"1.2.3.4|clear|"},
        {L"condition", L"yes,no,mine|clear|[keep]"},
        {L"condition-flag",
         L"[then:set:set][else:set:set][then:clear:clear][else:clear:clear],mine|clear|[keep]"},
        {L"condition-forms", L"ifnot,elseif,andif,orif,unless,mine|clear|[keep]"},
        {L"backtick", L"1.2.3.4|clear|[keep]"},
        {L"unregister", L"|clear|[keep]"},
    };
    for (const wchar_t* context :
         {L"onInit", L"section", L"function", L"un.onInit", L"uninstall", L"un.function"}) {
        for (const auto& [check, expected] : per_check) {
            std::wstring key = std::wstring(context) + L"/" + check;
            INFO(std::string(key.begin(), key.end()));
            CHECK(seen[key] == expected);
        }
    }
    for (const wchar_t* context : {L"onInit", L"un.onInit"}) {
        std::wstring key = std::wstring(context) + L"/empty-stack";
        INFO(std::string(key.begin(), key.end()));
        CHECK(seen[key] == L"1.2.3.4,|empty|");
    }
    CHECK(seen[L"onInit/header-version"] == std::wstring(PALVEX_VERSION) + L"," + PALVEX_VERSION + L"|");
}
