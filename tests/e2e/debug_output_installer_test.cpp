// The commands' lines as an author's debug monitor (DebugView) receives them
// from a real installer, one per call, in the order of the calls.
#include "debug_lines.h"
#include "debug_monitor.h"
#include "fixtures.h"
#include "installer.h"
#include "plugin.h"

#include "test_framework.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

} // namespace

TEST_CASE("an installer's GetProductVersion calls reach a debug monitor, one line each")
{
    const std::wstring fixtures = EnvironmentPath(L"PALVEX_FIXTURES");
    for (wchar_t c : fixtures)
        REQUIRE(c < 128); // the buffer carries the ANSI code page
    auto fixture = [&](const wchar_t* name) { return fixtures + L"\\" + name; };
    const std::string absent = "no 040904b0 ProductVersion";

    ScratchFolder folder;
    DebugMonitor monitor;
    InstallerProcess installer(InstallerPath(L"product_version.exe"), L"/S",
                               {{L"PALVEX_RESULT", folder.File(L"result.txt")},
                                {L"PALVEX_FIXTURES", fixtures}});
    REQUIRE(installer.Wait(60000) == 0);
    std::vector<std::string> lines = monitor.LinesOf(installer.id());

    // The script's cases, in its order.
    std::vector<std::string> expected = {
        NoVersionLine(L""), // nothing on the stack: an empty path
        Line("found", fixture(L"product_version.dll")),
        Line("found", fixture(L"two_tables.dll")),
        Line("found", fixture(L"unicode_value.dll")),
        Line(absent, fixture(L"codepage_1252.dll")),
        Line(absent, fixture(L"file_version_only.dll")),
        NoVersionLine(fixture(L"no_version.dll")),
        NoVersionLine(fixture(L"missing.dll")),
        NoVersionLine(L""),
        NoVersionLine(L"\"" + fixture(L"product_version.dll") + L"\""),
    };
    // The plug-in itself, in a folder made for the run: compared without the folder.
    const std::string plugin_itself_start = "Palvex_U: GetProductVersion: found: \"";
    const std::string plugin_itself_end = "\\Palvex_U.dll\"\n";
    const std::string plugin_itself = plugin_itself_start + "$PLUGINSDIR" + plugin_itself_end;
    expected.push_back(plugin_itself);
    for (std::string& line : lines) {
        if (line.size() > plugin_itself_start.size() + plugin_itself_end.size() &&
            line.compare(0, plugin_itself_start.size(), plugin_itself_start) == 0 &&
            line.compare(line.size() - plugin_itself_end.size(), plugin_itself_end.size(), plugin_itself_end) == 0)
            line = plugin_itself;
    }
    CHECK(lines == expected);

    // The lines changed nothing the script sees.
    std::map<std::wstring, std::wstring> seen = ReadLabelledLines(folder.File(L"result.txt"), L':');
    CHECK(seen[L"empty-stack"] == L"empty");
    CHECK(seen[L"found"] == L"[1.2.3.4][first][second]");
    CHECK(seen[L"missing"] == L"[first][second]");
}
