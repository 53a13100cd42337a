// The installer's side of the call: frame, stack ownership and the stack
// operations, seen through GetProductVersion.
#include "fixtures.h"
#include "host_stack.h"
#include "plugin.h"

#include <catch2/catch.hpp>

#include <string>
#include <vector>

namespace {

const std::wstring missing_file = L"Z:\\no\\such\\file.dll";

} // namespace

TEST_CASE("commands are cdecl and ignore further host arguments")
{
    Plugin plugin;
    PluginCommand command = plugin.Command("GetProductVersion");
    REQUIRE(command != nullptr);
    for (int extra : {0, 1, 3}) {
        TestStack stack;
        stack.Push(L"below");
        stack.Push(Fixture(L"product_version.dll"));
        INFO("further arguments: " << extra);
        CHECK(CallCommand(command, &stack, extra).callee_popped_bytes == 0);
        CHECK(stack.Strings() == std::vector<std::wstring>{L"1.2.3.4", L"below"});
    }
}

TEST_CASE("stack operations at the edges")
{
    Plugin plugin;
    PluginCommand command = plugin.Command("GetProductVersion");

    struct Case {
        const char* what;
        int string_size;
        std::vector<std::wstring> before; // top first
        std::vector<std::wstring> after;
    };
    const std::wstring found = Fixture(L"product_version.dll");
    const std::wstring empty = Fixture(L"empty_value.dll");
    const std::wstring long_value = Fixture(L"long_value.dll");
    std::wstring digits;
    for (int i = 0; i < 150; ++i)
        digits += L"0123456789";

    const Case cases[] = {
        {"empty stack stays empty", 1024, {}, {}},
        {"the path is consumed when nothing is found", 1024, {missing_file, L"a", L"b"}, {L"a", L"b"}},
        {"the value replaces the path, the rest keeps its order", 1024,
         {found, L"a", L"b", L"c"}, {L"1.2.3.4", L"a", L"b", L"c"}},
        {"an empty value is pushed as an empty string", 1024, {empty, L"a"}, {L"", L"a"}},
        {"a long value is cut to string size - 1", 1024, {long_value}, {digits.substr(0, 1023)}},
        {"a large string size takes the whole value", 8192, {long_value}, {digits}},
        {"string size 2: a one-character path is consumed", 2, {L"x", L"y"}, {L"y"}},
        {"string size 1: an empty path is consumed", 1, {L"", L""}, {L""}},
    };
    for (const Case& c : cases) {
        INFO(c.what);
        TestStack stack(c.string_size);
        for (auto it = c.before.rbegin(); it != c.before.rend(); ++it)
            stack.Push(*it);
        CallCommand(command, &stack);
        CHECK(stack.Strings() == c.after);
    }
}

TEST_CASE("a call without a path, right after one that found a version, pushes nothing")
{
    Plugin plugin;
    PluginCommand command = plugin.Command("GetProductVersion");
    struct Case {
        const char* what;
        std::vector<std::wstring> before; // top first
        std::vector<std::wstring> after;
    };
    const Case cases[] = {
        {"an empty stack", {}, {}},
        {"an empty path", {L"", L"below"}, {L"below"}},
    };
    for (const Case& c : cases) {
        INFO(c.what);
        TestStack found;
        found.Push(Fixture(L"product_version.dll"));
        CallCommand(command, &found);
        REQUIRE(found.Strings() == std::vector<std::wstring>{L"1.2.3.4"});

        TestStack stack;
        for (auto it = c.before.rbegin(); it != c.before.rend(); ++it)
            stack.Push(*it);
        CallCommand(command, &stack);
        CHECK(stack.Strings() == c.after);
    }
}

TEST_CASE("a null stack-top pointer is left alone")
{
    Plugin plugin;
    CallResult result = CallCommand(plugin.Command("GetProductVersion"), nullptr);
    CHECK(result.callee_popped_bytes == 0);
}

TEST_CASE("the popped node is released and the pushed node is zero-filled global memory")
{
    Plugin plugin;
    PluginCommand command = plugin.Command("GetProductVersion");

    TestStack stack;
    stack.Push(L"below");
    stack.Push(missing_file);
    TestStackNode* popped = *stack.top();
    CallCommand(command, &stack);
    CHECK(GlobalSize(popped) == 0);
    CHECK(stack.Strings() == std::vector<std::wstring>{L"below"});

    stack.Push(Fixture(L"product_version.dll"));
    CallCommand(command, &stack);
    TestStackNode* pushed = *stack.top();
    CHECK(GlobalSize(pushed) >= sizeof(void*) + 1024 * sizeof(wchar_t));
    CHECK(GlobalFlags(pushed) == 0); // fixed, not discardable
    CHECK(std::wstring(pushed->text) == L"1.2.3.4");
    bool zero_after_terminator = true;
    for (int i = 8; i < 1024; ++i)
        zero_after_terminator = zero_after_terminator && pushed->text[i] == 0;
    CHECK(zero_after_terminator);
}

TEST_CASE("two values come back in reverse order of their pushes")
{
    Plugin plugin;
    PluginCommand command = plugin.Command("GetProductVersion");
    TestStack stack;
    stack.Push(Fixture(L"two_tables.dll"));
    CallCommand(command, &stack);
    stack.Push(Fixture(L"product_version.dll"));
    CallCommand(command, &stack);
    std::wstring first, second;
    REQUIRE(stack.Pop(first));
    REQUIRE(stack.Pop(second));
    CHECK(first == L"1.2.3.4");
    CHECK(second == L"2.0.0.1");
    CHECK(stack.Depth() == 0);
}
