// GetProductVersion inside a real installer built by makensis.
#include "fixtures.h"
#include "installer.h"
#include "long_paths.h"
#include "plugin.h"

#include "test_framework.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// A single installer run serves every row. The rows are compared with CHECK afterwards, so one
// wrong row does not hide the others.
TEST_CASE("an installer reads product versions and keeps its stack")
{
    ScratchFolder folder;
    // A result path with a space and a non-ASCII letter, as users have them.
    std::wstring result = folder.File(L"r\x00e9sult file.txt");
    REQUIRE(RunInstaller(InstallerPath(L"product_version.exe"),
                         {{L"PALVEX_RESULT", result},
                          {L"PALVEX_FIXTURES", EnvironmentPath(L"PALVEX_FIXTURES")}}) == 0);

    std::map<std::wstring, std::wstring> seen = ReadLabelledLines(result, L':');
    // Each value shows the stack with every item in brackets. A version that was read stands
    // before [first][second]; otherwise those two items are left as they were. The "unicode"
    // literal is split after \x03b2 because the "e" of "eta" is a hex digit and would join the
    // escape; \xd834\xdd1e is one character as a surrogate pair.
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
        // A label absent from the result file reads as an empty string here. No expected value is
        // empty, so a lost line fails the check.
        CHECK(seen[label] == value);
    }
}

namespace {

// The message of the example installer, run on one file.
std::wstring ExampleMessage(const std::wstring& file)
{
    // Each call has its own folder and installer run, so no message can come from an earlier call.
    ScratchFolder folder;
    std::wstring result = folder.File(L"example.txt");
    REQUIRE(RunInstaller(InstallerPath(L"example.exe"),
                         {{L"PALVEX_EXAMPLE_FILE", file}, {L"PALVEX_EXAMPLE_RESULT", result}}) == 0);
    return ReadUtf16File(result);
}

} // namespace

TEST_CASE("the example installer reads the sample's version")
{
    std::wstring sample = PALVEX_SAMPLE;
    std::replace(sample.begin(), sample.end(), L'/', L'\\');
    CHECK(ExampleMessage(sample) == L"ProductVersion of sample.dll: 1.2.3.4");
}

TEST_CASE("the example installer tells a missing file from one without a version")
{
    std::wstring fixtures = EnvironmentPath(L"PALVEX_FIXTURES");
    CHECK(ExampleMessage(fixtures + L"\\missing.dll") == L"missing.dll does not exist");
    CHECK(ExampleMessage(fixtures + L"\\no_version.dll") == L"no_version.dll declares no ProductVersion");
}

namespace {

// Whether ExpandEnvironmentStringsW, through which the example reads its
// variable, cuts a value longer than the buffer to fit (Wine 8) or gives
// nothing (Wine 10).
bool ExpansionCuts()
{
    SetEnvironmentVariableW(L"PALVEX_EXPANSION_PROBE", std::wstring(2000, L'x').c_str());
    wchar_t expanded[1024] = L"";
    ExpandEnvironmentStringsW(L"%PALVEX_EXPANSION_PROBE%", expanded, 1024);
    SetEnvironmentVariableW(L"PALVEX_EXPANSION_PROBE", nullptr);
    return expanded[0] == L'x';
}

} // namespace

// The stock build's strings hold 1023 characters, the large-string build's 8191.
TEST_CASE("the example installer tells a path the plug-in cannot take from a file without a version")
{
    const int strings = StringSize();
    LongPaths paths(Fixture(L"product_version.dll"));
    const std::wstring longest = paths.Real(2047), overlong = paths.Real(2048);
    if (strings == 8192) {
        CHECK(ExampleMessage(longest) == std::wstring(L"ProductVersion of product_version.dll: 1.2.3.4"));
        CHECK(ExampleMessage(overlong) ==
              std::wstring(L"the path has 2048 characters, more than the 2047 that the plug-in reads"));
        CHECK(ExampleMessage(paths.Padded(8191)) ==
              std::wstring(L"the path fills all 8191 characters of this installer's strings: NSIS may have cut it"));
    } else {
        REQUIRE(strings == 1024);
        const std::wstring expected =
            ExpansionCuts() ? L"the path fills all 1023 characters of this installer's strings: NSIS may have cut it"
                            : L"PALVEX_EXAMPLE_FILE gave no path: it is empty, or longer than the 1023 characters of "
                              L"this installer's strings";
        for (const std::wstring& path : {longest, overlong})
            CHECK(ExampleMessage(path) == expected);
    }
    // Set, but empty: named as such, never read as the sample.
    const std::wstring full = strings == 8192 ? L"8191" : L"1023";
    CHECK(ExampleMessage(L"") == L"PALVEX_EXAMPLE_FILE gave no path: it is empty, or longer than the " + full +
                                     L" characters of this installer's strings");
}

// Same installer and sample as in the test above but another expected message, so the two cannot
// both pass in one environment. The suite name lets a run select or leave out this one.
TEST_CASE("the example installer says when the plug-in cannot run" * doctest::test_suite("refused load"))
{
    std::wstring sample = PALVEX_SAMPLE;
    std::replace(sample.begin(), sample.end(), L'/', L'\\');
    CHECK(ExampleMessage(sample) == std::wstring(L"the Palvex_U plug-in cannot run on this machine"));
}

namespace {

std::wstring VersionString(const std::wstring& file, const wchar_t* name)
{
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), nullptr);
    std::vector<BYTE> block(size);
    REQUIRE(GetFileVersionInfoW(file.c_str(), 0, size, block.data()));
    void* value = nullptr;
    UINT length = 0;
    std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueW(block.data(), query.c_str(), &value, &length))
        return L"<none>";
    // value points into block, so the text is copied into the returned string before block goes
    // away.
    return static_cast<const wchar_t*>(value);
}

} // namespace

TEST_CASE("the plug-in's version resource names its target and its licence")
{
    std::wstring plugin = EnvironmentPath(L"PALVEX_PLUGIN");
    CHECK(VersionString(plugin, L"FileDescription") ==
          std::wstring(L"Palvex NSIS plug-in (") + PALVEX_NSIS_TARGET + L")");

    // The licence's own copyright line, as it ships beside the plug-in.
    std::ifstream licence(PALVEX_LICENCE);
    REQUIRE(licence);
    std::string line, copyright;
    // rfind with position 0 matches only at the start of the line. If several lines match, the
    // last one counts.
    while (std::getline(licence, line))
        if (line.rfind("Copyright", 0) == 0)
            copyright = line;
    REQUIRE_FALSE(copyright.empty());
    std::wstring expected(copyright.begin(), copyright.end());
    CHECK(VersionString(plugin, L"LegalCopyright") == expected + L"; zlib licence, see LICENSE.txt");
}
