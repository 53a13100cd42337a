// Long paths and long values in a real installer, built by the stock makensis
// (strings of 1024 characters) or the large-string one (8192): what NSIS
// itself makes of the path, the raw call, both macros, and the debug line of
// each call.
#include "debug_lines.h"
#include "debug_monitor.h"
#include "fixtures.h"
#include "installer.h"
#include "long_paths.h"
#include "plugin.h"

#include "test_framework.h"

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

std::wstring Digits(size_t length)
{
    std::wstring digits;
    while (digits.size() < length)
        digits += L"0123456789";
    return digits.substr(0, length);
}

struct Expected {
    std::wstring path;   // as the plug-in and NSIS receive it
    bool exists;         // ${FileExists}
    std::wstring dll;    // GetDLLVersion /ProductVersion, or "none"
    std::optional<std::wstring> answer;
    std::string debug_line;
};

// label=length|exists|dll-version|raw|get|has, as the script writes it.
std::wstring ResultLine(const Expected& e)
{
    const std::wstring value = e.answer.value_or(L"");
    return std::to_wstring(e.path.size()) + L"|" + (e.exists ? L"exists" : L"absent") + L"|" + e.dll +
           L"|" + (e.answer ? L"[" + value + L"]" : L"") + L"[first][second]" + L"|[" + value + L"]:" +
           (e.answer ? L"clear" : L"set") + L":[keep]|" +
           (e.answer ? L"true:set,true:clear" : L"false:set,false:clear") + L":[keep]";
}

const std::string overlong_line = "Palvex_U: GetProductVersion: path longer than 2047 characters, not used\n";

} // namespace

TEST_CASE("long paths and long values, through the raw call and both macros")
{
    const int strings = StringSize();
    REQUIRE((strings == 1024 || strings == 8192));
    const std::wstring fixtures = EnvironmentPath(L"PALVEX_FIXTURES");
    for (wchar_t c : fixtures)
        REQUIRE(c < 128); // the debug lines carry the ANSI code page

    LongPaths paths(Fixture(L"product_version.dll"));
    const std::vector<std::pair<std::wstring, std::wstring>> long_paths = {
        {L"2047", paths.Real(2047)},
        {L"2048", paths.Real(2048)},
        {L"deepest", paths.Deepest()},
        {L"8191", paths.Padded(8191)},
    };
    // Real folders well past the plug-in's limit before any ".\" step.
    INFO("the deepest real path: " << paths.Deepest().size() << " characters");
    REQUIRE(paths.Deepest().size() > 3000);

    std::vector<std::pair<std::wstring, Expected>> cases;
    for (const auto& [label, path] : long_paths) {
        Expected e;
        if (strings == 8192) {
            // NSIS holds the path whole and reads the file; the plug-in takes
            // up to 2047 characters and refuses the rest.
            e = {path, true, L"1.2.3.4", std::nullopt, overlong_line};
            if (path.size() <= 2047)
                e = {path, true, L"1.2.3.4", L"1.2.3.4", Line("found", path)};
        } else {
            // NSIS cuts the path to its first 1023 characters as the script
            // builds it.
            const std::wstring cut = path.substr(0, 1023);
            e = {cut, GetFileAttributesW(cut.c_str()) != INVALID_FILE_ATTRIBUTES, L"none", std::nullopt,
                 NoVersionLine(cut)};
        }
        cases.push_back({label, e});
    }
    for (size_t length : {8191, 8192}) {
        const std::wstring file = fixtures + L"\\long_value_" + std::to_wstring(length) + L".dll";
        // The value is cut to what the installer's strings hold; the file has no
        // fixed version for GetDLLVersion.
        cases.push_back({L"value-" + std::to_wstring(length),
                         {file, true, L"none", Digits(length).substr(0, size_t(strings) - 1), Line("found", file)}});
    }

    std::vector<std::pair<std::wstring, std::wstring>> environment = {
        {L"PALVEX_FIXTURES", fixtures}};
    for (const auto& [label, path] : long_paths) {
        for (size_t at = 0; at < path.size(); at += 1000)
            environment.push_back({L"PALVEX_PATH_" + label + L"_" + std::to_wstring(at / 1000 + 1),
                                   path.substr(at, 1000)});
    }
    ScratchFolder folder;
    environment.push_back({L"PALVEX_RESULT", folder.File(L"result.txt")});

    DebugMonitor monitor;
    InstallerProcess installer(InstallerPath(L"long_paths.exe"), L"/S", environment);
    REQUIRE(installer.Wait(60000) == 0);
    const std::vector<std::string> lines = monitor.LinesOf(installer.id());

    std::map<std::wstring, std::wstring> seen = ReadLabelledLines(folder.File(L"result.txt"), L'=');
    CHECK(seen[L"strings"] == std::to_wstring(strings));
    std::vector<std::string> expected_lines;
    for (const auto& [label, e] : cases) {
        INFO(Ascii(label) << " (" << e.path.size() << " characters)");
        CHECK(seen[label] == ResultLine(e));
        // The raw call, the macro and the condition twice.
        for (int call = 0; call < 4; ++call)
            expected_lines.push_back(e.debug_line);
    }
    CHECK(lines == expected_lines);
}
