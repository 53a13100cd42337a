// GetProductVersion inside a real installer built by makensis.
#include "fixtures.h"
#include "installer.h"
#include "plugin.h"

#include <catch2/catch.hpp>

#include <algorithm>
#include <map>
#include <string>

TEST_CASE("an installer reads product versions and keeps its stack")
{
    ScratchFolder folder;
    // A result path with a space and a non-ASCII letter, as users have them.
    std::wstring result = folder.File(L"r\x00e9sult file.txt");
    REQUIRE(RunInstaller(InstallerPath(L"product_version.exe"),
                         {{L"PALVEX_RESULT", result},
                          {L"PALVEX_FIXTURES", EnvironmentPath(L"PALVEX_FIXTURES")}}) == 0);

    std::map<std::wstring, std::wstring> seen = ReadLabelledLines(result, L':');
    const std::map<std::wstring, std::wstring> expected = {
        {L"empty-stack", L"empty"},
        {L"found", L"[1.2.3.4][first][second]"},
        {L"two-tables", L"[2.0.0.1][first][second]"},
        {L"unicode", L"[3.1 \x03b2" L"eta \x2713 \xd834\xdd1e][first][second]"},
        {L"codepage-1252", L"[first][second]"},
        {L"file-version-only", L"[first][second]"},
        {L"no-version", L"[first][second]"},
        {L"missing", L"[first][second]"},
        {L"empty-path", L"[first][second]"},
        {L"quoted", L"[first][second]"},
        {L"plugin-itself", std::wstring(L"[") + PALVEX_VERSION + L"][first][second]"},
    };
    for (const auto& [label, value] : expected) {
        INFO(std::string(label.begin(), label.end()));
        CHECK(seen[label] == value);
    }
}

TEST_CASE("the example installer reads the sample's version")
{
    ScratchFolder folder;
    std::wstring result = folder.File(L"example.txt");
    std::wstring sample = PALVEX_SAMPLE;
    std::replace(sample.begin(), sample.end(), L'/', L'\\');
    REQUIRE(RunInstaller(InstallerPath(L"example.exe"),
                         {{L"PALVEX_EXAMPLE_FILE", sample}, {L"PALVEX_EXAMPLE_RESULT", result}}) == 0);
    CHECK(ReadUtf16File(result) == L"ProductVersion of sample.dll: 1.2.3.4");
}
