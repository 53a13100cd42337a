// The installer's side of the call: frame, stack ownership and the stack
// operations, seen through GetProductVersion.
#include "fixtures.h"
#include "host_stack.h"
#include "plugin.h"

#include "test_framework.h"

#include <string>
#include <vector>

namespace {

const std::wstring missing_file = L"Z:\\no\\such\\file.dll";

// One call on a stack holding before (top first); what the stack then holds.
std::vector<std::wstring> StackAfter(PluginCommand command, const std::vector<std::wstring>& before,
                                     int string_size = 1024)
{
    TestStack stack(string_size);
    // Pushed from the back so that the first element ends on top: {path, a, b} goes on as b, a,
    // path.
    for (auto it = before.rbegin(); it != before.rend(); ++it)
        stack.Push(*it);
    CallCommand(command, &stack);
    return stack.Strings();
}

} // namespace

TEST_CASE("commands are cdecl and ignore further host arguments")
{
    Plugin plugin;
    PluginCommand command = plugin.Command("GetProductVersion");
    REQUIRE((command != nullptr)); // whole: the framework cannot print a function pointer
    // Under cdecl the caller clears the arguments, so passing 0, 1 or 3 further ones must change
    // neither the popped bytes nor the result.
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
    // Its ProductVersion is present but empty. The command must push "" for it, which keeps it
    // apart from a file where nothing is found and nothing is pushed.
    const std::wstring empty = Fixture(L"empty_value.dll");

    const Case cases[] = {
        {"empty stack stays empty", 1024, {}, {}},
        {"the path is consumed when nothing is found", 1024, {missing_file, L"a", L"b"}, {L"a", L"b"}},
        {"the value replaces the path, the rest keeps its order", 1024,
         {found, L"a", L"b", L"c"}, {L"1.2.3.4", L"a", L"b", L"c"}},
        {"an empty value is pushed as an empty string", 1024, {empty, L"a"}, {L"", L"a"}},
    };
    for (const Case& c : cases) {
        INFO(c.what);
        CHECK(StackAfter(command, c.before, c.string_size) == c.after);
    }
}

TEST_CASE("a call without a path, right after one that found a version, pushes nothing")
{
    // One plugin object serves both calls of a row, so a value left in the module by the first
    // would show up in the second.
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
        // The row means something only after a call that found a version, so the test stops here
        // if that call did not.
        REQUIRE(StackAfter(command, {Fixture(L"product_version.dll")}) == std::vector<std::wstring>{L"1.2.3.4"});
        CHECK(StackAfter(command, c.before) == c.after);
    }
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
    // GlobalSize gives 0 for an address that is no longer a valid global block, so 0 means the
    // node was freed. It has to be asked before the next push, which could be given the same
    // address.
    CHECK(GlobalSize(popped) == 0);
    CHECK(stack.Strings() == std::vector<std::wstring>{L"below"});

    stack.Push(Fixture(L"product_version.dll"));
    CallCommand(command, &stack);
    TestStackNode* pushed = *stack.top();
    // A node is a next pointer followed by the text buffer: 8 + 1024 * 2 = 2056 bytes in a 64-bit
    // build, 2052 in a 32-bit one. The allocator may round up, so more is accepted.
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
    // Pushed first, so this file's value lies deeper and is popped second.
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

TEST_CASE("a stack 10,000 strings deep is kept node for node")
{
    const int depth = 10000;
    Plugin plugin;
    for (const std::wstring& path : {Fixture(L"product_version.dll"), Fixture(L"no_version.dll")}) {
        const bool hit = path == Fixture(L"product_version.dll");
        INFO(std::string(path.begin(), path.end()));
        TestStack stack(1024);
        // Every seventh string is long. The longest, for i = 9996, has 11 + 1000 = 1011 characters
        // and still fits the 1024 with its terminator.
        for (int i = 0; i < depth; ++i)
            stack.Push(L"string " + std::to_wstring(i) + (i % 7 == 0 ? std::wstring(1000, L'x') : L""));
        // Recorded before the path is pushed, so the list holds just the nodes the command must
        // leave alone.
        std::vector<TestStackNode*> nodes;
        for (TestStackNode* n = *stack.top(); n != nullptr; n = n->next)
            nodes.push_back(n);
        const std::vector<std::wstring> texts = stack.Strings();
        stack.Push(path);

        CallCommand(plugin.Command("GetProductVersion"), &stack);

        std::vector<TestStackNode*> after;
        for (TestStackNode* n = *stack.top(); n != nullptr; n = n->next)
            after.push_back(n);
        // 10,001 nodes after a hit and 10,000 after a miss. The comparison below skips the pushed
        // node and relies on this count.
        REQUIRE(after.size() == nodes.size() + (hit ? 1 : 0));
        // Addresses are compared, so nodes rebuilt with equal text would fail as well.
        CHECK(std::vector<TestStackNode*>(after.begin() + (hit ? 1 : 0), after.end()) == nodes);
        std::vector<std::wstring> after_texts = stack.Strings();
        if (hit) {
            CHECK(after_texts.front() == L"1.2.3.4");
            after_texts.erase(after_texts.begin());
        }
        CHECK(after_texts == texts);
    }
}

// A callee that takes the installer's arguments off the stack, as a stdcall
// function would: the frame helper must see what it took.
extern "C" void PoppingCallee() asm("palvex_popping_callee");
#if defined(__x86_64__)
// ret $16 pops the return address and then 16 bytes more; the constant below must match the
// operand.
asm(".text\n.globl palvex_popping_callee\npalvex_popping_callee:\n\tret $16\n");
const int popping_callee_bytes = 16;
#else
// The 32-bit form takes 20 bytes, which is five 4-byte stack slots.
asm(".text\n.globl palvex_popping_callee\npalvex_popping_callee:\n\tret $20\n");
const int popping_callee_bytes = 20;
#endif

TEST_CASE("the frame helper measures what a callee takes off the stack")
{
    TestStack stack;
    auto callee = reinterpret_cast<PluginCommand>(&PoppingCallee);
    // The 0 expected of the real commands proves something only because the helper can also report
    // another number.
    CHECK(CallCommand(callee, &stack).callee_popped_bytes == popping_callee_bytes);
}
