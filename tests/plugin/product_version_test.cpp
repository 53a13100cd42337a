// GetProductVersion over built fixtures and paths, through the direct host.
#include "fixtures.h"
#include "host_stack.h"
#include "plugin.h"

#include "test_framework.h"

#include <optional>
#include <string>
#include <vector>

namespace {

// Calls the command on [path, "below"] and returns what it pushed, if anything;
// fails the test if it touched the string below.
std::optional<std::wstring> ProductVersionOf(const Plugin& plugin, const std::wstring& path,
                                             int string_size = 1024)
{
    TestStack stack(string_size);
    stack.Push(L"below");
    stack.Push(path);
    CallCommand(plugin.Command("GetProductVersion"), &stack);
    std::vector<std::wstring> after = stack.Strings();
    REQUIRE(!after.empty());
    REQUIRE(after.back() == L"below");
    REQUIRE(after.size() <= 2);
    if (after.size() == 1)
        return std::nullopt;
    return after.front();
}

} // namespace

TEST_CASE("product version of built fixtures")
{
    Plugin plugin;
    struct Case {
        const wchar_t* fixture;
        std::optional<std::wstring> expected;
    };
    const Case cases[] = {
        {L"product_version.dll", L"1.2.3.4"},
        {L"two_tables.dll", L"2.0.0.1"},   // the UTF-16 table, whatever the translation list says
        // VarFileInfo before the tables, the table's name in capitals
        {L"varfileinfo_first.dll", L"4.3.2.1"},
        {L"unicode_value.dll", L"3.1 \x03b2" L"eta \x2713 \xd834\xdd1e"},
        {L"codepage_1252.dll", std::nullopt},
        {L"german.dll", std::nullopt},
        {L"file_version_only.dll", std::nullopt},
        {L"no_version.dll", std::nullopt},
    };
    for (const Case& c : cases) {
        INFO(std::string(c.fixture, c.fixture + wcslen(c.fixture)));
        CHECK(ProductVersionOf(plugin, Fixture(c.fixture)) == c.expected);
    }
}

TEST_CASE("the plug-in declares its own version")
{
    Plugin plugin;
    CHECK(ProductVersionOf(plugin, EnvironmentPath(L"PALVEX_PLUGIN")) == PALVEX_VERSION);
}

TEST_CASE("paths that name no version")
{
    Plugin plugin;
    ScratchFolder folder;
    const std::wstring paths[] = {
        L"",
        L"Z:\\no\\such\\file.dll",
        folder.path(),
        L"\"" + Fixture(L"product_version.dll") + L"\"", // quotes are not removed
        L"$PLUGINSDIR\\product_version.dll",            // variables are not expanded
    };
    for (const std::wstring& path : paths) {
        INFO(std::string(path.begin(), path.end()));
        CHECK(ProductVersionOf(plugin, path) == std::nullopt);
    }
}

TEST_CASE("a path longer than the command's buffer is never cut and used")
{
    Plugin plugin;
    const std::wstring file = Fixture(L"product_version.dll");
    // Windows drops trailing spaces, so the padded path names the fixture
    // itself: short padding reads it, padding past the buffer must not.
    std::wstring fits = file + std::wstring(2047 - file.size(), L' ');
    std::wstring overlong = file + std::wstring(3000, L' ');
    CHECK(ProductVersionOf(plugin, fits, 8192) == L"1.2.3.4");
    CHECK(ProductVersionOf(plugin, overlong, 8192) == std::nullopt);
    CHECK(ProductVersionOf(plugin, file + std::wstring(2048 - file.size(), L' '), 8192) ==
          std::nullopt);
}


