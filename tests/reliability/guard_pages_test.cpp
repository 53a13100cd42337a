// GetProductVersion with every block it touches placed against inaccessible
// pages: the version data, the popped path node and the pushed node.
#include "fixtures.h"
#include "guarded_run.h"

#include "test_framework.h"

#include <optional>
#include <string>
#include <vector>

namespace {

std::wstring Repeat(const std::wstring& text, int times)
{
    std::wstring out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

std::string Label(const std::wstring& what, int string_size, GuardSide side)
{
    return Narrow(what) + ", string size " + std::to_string(string_size) +
           (side == GuardSide::After ? ", guard after" : ", guard before");
}

// The first access the heap recorded was past the end of a block of role,
// during phase.
void CheckFirstOverrun(GuardHeap& heap, bool write, const std::string& role, const std::string& phase)
{
    // Only the first record is judged, since code that has strayed once may go on straying.
    // REQUIRE keeps seen[0] below from being read on an empty list.
    std::vector<GuardViolation> seen = heap.TakeViolations();
    REQUIRE(!seen.empty());
    CHECK(seen[0].kind == GuardViolation::Overrun);
    CHECK(seen[0].write == write);
    CHECK(std::string(seen[0].role) == role);
    CHECK(std::string(seen[0].phase ? seen[0].phase : "") == phase);
}

} // namespace

TEST_CASE("the guard heap records each kind of stray access")
{
    struct Case {
        const char* what;
        GuardSide side;
        GuardViolation::Kind expected;
        bool write;
        void (*act)(GuardHeap& heap);
    };
    const Case cases[] = {
        {"read one byte past the end", GuardSide::After, GuardViolation::Overrun, false,
         [](GuardHeap& heap) {
             // volatile keeps the optimiser from dropping a read whose value is thrown away. For
             // p[10] to be caught, the block has to end exactly at the inaccessible page, with no
             // rounding up for alignment.
             auto* p = static_cast<volatile unsigned char*>(heap.Allocate(10, false, "probe"));
             (void)p[10];
             heap.Free(const_cast<unsigned char*>(p));
         }},
        {"write a WORD straddling the end", GuardSide::After, GuardViolation::Overrun, true,
         [](GuardHeap& heap) {
             // With 4097 bytes the last valid index is 4096, so the WORD at p + 4096 has one byte
             // inside the block and one outside. It has to count as a single overrun although it
             // begins within the block.
             auto* p = static_cast<unsigned char*>(heap.Allocate(4097, false, "probe"));
             *reinterpret_cast<volatile unsigned short*>(p + 4096) = 1;
             heap.Free(p);
         }},
        {"read far past the end", GuardSide::After, GuardViolation::Overrun, false,
         [](GuardHeap& heap) {
             // The index lies 65,535 bytes beyond the first byte past the end. One guard page
             // would not catch it, so the inaccessible range has to reach at least that far.
             auto* p = static_cast<volatile unsigned char*>(heap.Allocate(64, false, "probe"));
             (void)p[64 + 0xFFFF];
             heap.Free(const_cast<unsigned char*>(p));
         }},
        {"read one byte before the start", GuardSide::Before, GuardViolation::Underrun, false,
         [](GuardHeap& heap) {
             auto* p = static_cast<volatile unsigned char*>(heap.Allocate(10, false, "probe"));
             (void)p[-1];
             heap.Free(const_cast<unsigned char*>(p));
         }},
        {"write just before the start, in the page", GuardSide::After, GuardViolation::SlackWritten, true,
         [](GuardHeap& heap) {
             // The block lies against the guard behind it, so p[-1] is in the same accessible page
             // and the write does not fault. The heap can notice it only afterwards, which is why
             // the list is read after Free.
             auto* p = static_cast<unsigned char*>(heap.Allocate(10, false, "probe"));
             p[-1] = 0;
             heap.Free(p);
         }},
        {"write just past the end, in the page", GuardSide::Before, GuardViolation::SlackWritten, true,
         [](GuardHeap& heap) {
             auto* p = static_cast<unsigned char*>(heap.Allocate(10, false, "probe"));
             p[10] = 0;
             heap.Free(p);
         }},
        {"read after free", GuardSide::After, GuardViolation::UseAfterFree, false,
         [](GuardHeap& heap) {
             auto* p = static_cast<volatile unsigned char*>(heap.Allocate(10, false, "probe"));
             // The address has to stay inaccessible after Free and not be handed out again, or the
             // read below would go unrecorded.
             heap.Free(const_cast<unsigned char*>(p));
             (void)p[0];
         }},
        {"free twice", GuardSide::After, GuardViolation::DoubleFree, false,
         [](GuardHeap& heap) {
             void* p = heap.Allocate(10, false, "probe");
             heap.Free(p);
             // The second Free has to be recorded without lowering the live count again: the loop
             // below expects it to be 0.
             heap.Free(p);
         }},
    };
    for (const Case& c : cases) {
        INFO(c.what);
        GuardHeap heap(c.side);
        c.act(heap);
        std::vector<GuardViolation> seen = heap.TakeViolations();
        REQUIRE(seen.size() == 1);
        CHECK(seen[0].kind == c.expected);
        CHECK(seen[0].write == c.write);
        CHECK(std::string(seen[0].role) == "probe");
        CHECK(heap.LiveBlocks() == 0);
    }
}

TEST_CASE("the guard heap is silent on in-bounds use, and its fill is not zero")
{
    {
        for (GuardSide side : {GuardSide::After, GuardSide::Before}) {
            GuardHeap heap(side);
            // None, one, an odd few, a whole page and more than a page. Size 0 still has to give a
            // pointer that SizeOf and Free accept; its loop runs no times and both counts match 0.
            for (size_t size : {size_t(0), size_t(1), size_t(7), size_t(4096), size_t(5000)}) {
                auto* p = static_cast<unsigned char*>(heap.Allocate(size, false, "probe"));
                auto* z = static_cast<unsigned char*>(heap.Allocate(size, true, "probe"));
                size_t filled = 0, zeroed = 0;
                for (size_t i = 0; i < size; ++i) {
                    filled += p[i] == GuardHeap::fill ? 1 : 0;
                    zeroed += z[i] == 0 ? 1 : 0;
                    p[i] = 0x11;
                }
                CHECK(filled == size);
                CHECK(zeroed == size);
                CHECK(heap.SizeOf(p) == size);
                heap.Free(p);
                heap.Free(z);
            }
            CHECK(heap.TakeViolations().empty());
            CHECK(heap.LiveBlocks() == 0);
        }
    }
}

TEST_CASE("the guard pages see the module's own stray accesses")
{
    // The plugin is given a pointer to the heap, so the heap is declared first and destroyed last.
    // The tests below keep the same order.
    GuardHeap heap;
    HookedPlugin plugin(&heap);
    HookedPlugin::ResetPlans();

    SUBCASE("a host node shorter than the string size it declares, unterminated")
    {
        {
            TestStack stack(1024, heap.host_nodes());
            // The node has room for 100 characters while the call declares 1024. Looking on for a
            // terminator, the module touches character 100, the first one past the block.
            stack.PushUnterminated(std::wstring(100, L'x'), 100);
            CallHooked(plugin.Command("GetProductVersion"), 1024, stack.top());
            CHECK(stack.Nodes().empty());
        }
        CheckFirstOverrun(heap, false, "host node", "Palvex_U code");
    }
    SUBCASE("a pushed node two bytes short of the string size")
    {
        HookedPlugin::plans().global_shortfall = 2;
        {
            TestStack stack(1024, heap.host_nodes());
            // The value has 1500 characters, so its cut to 1023 and the terminator fill all 1024
            // places. The terminator is then the two bytes the shortened block lacks; a short
            // value would end well before them and show nothing.
            stack.Push(Fixture(L"long_value.dll"));
            CallHooked(plugin.Command("GetProductVersion"), 1024, stack.top());
            CHECK(stack.Nodes().size() == 1);
        }
        // Cleared ahead of the checks, since a REQUIRE that fails in them would leave the
        // shortfall to later tests.
        HookedPlugin::ResetPlans();
        CheckFirstOverrun(heap, true, "GlobalAlloc", "lstrcpynW");
    }
}

// A host may fill a node's whole text field and leave no terminator: the
// module reads no further than the string size, whatever room it has itself.
TEST_CASE("a host node its text fills, unterminated, is read no further than the string size")
{
    GuardHeap heap(GuardSide::After);
    HookedPlugin plugin(&heap);
    HookedPlugin::ResetPlans();
    for (int string_size : {1, 2, 100, 1024, 2047}) {
        INFO("string size " << string_size);
        {
            TestStack stack(string_size, heap.host_nodes());
            stack.Push(L"below");
            const std::vector<TestStackNode*> below = stack.Nodes();
            // At size 100 the characters 0 to 99 fill the block and index 100 is already
            // inaccessible, so a single read too many is recorded.
            stack.PushUnterminated(std::wstring(size_t(string_size), L'x'), size_t(string_size));
            CallHooked(plugin.Command("GetProductVersion"), string_size, stack.top());
            CHECK(stack.Nodes() == below);
        }
        std::string seen;
        for (const GuardViolation& v : heap.TakeViolations())
            seen += v.Describe() + "\n";
        CHECK(seen == "");
        CHECK(heap.LiveBlocks() == 0);
    }
}

TEST_CASE("every built fixture under guard pages, on both sides of its blocks")
{
    const std::wstring long_value = Repeat(L"0123456789", 150);
    struct Case {
        std::wstring file;
        // nullopt stands for nothing pushed, an empty string for a pushed node whose text is
        // empty.
        std::optional<std::wstring> expected; // before the cut to the string size
    };
    const Case cases[] = {
        {Fixture(L"product_version.dll"), L"1.2.3.4"},
        {Fixture(L"two_tables.dll"), L"2.0.0.1"},
        {Fixture(L"unicode_value.dll"), L"3.1 \x03b2" L"eta \x2713 \xd834\xdd1e"},
        {Fixture(L"long_value.dll"), long_value},
        {Fixture(L"empty_value.dll"), L""}, // a one-character value: its terminator
        {Fixture(L"codepage_1252.dll"), std::nullopt},
        {Fixture(L"german.dll"), std::nullopt},
        {Fixture(L"file_version_only.dll"), std::nullopt},
        {Fixture(L"no_version.dll"), std::nullopt},
        {EnvironmentPath(L"PALVEX_PLUGIN"), std::wstring(PALVEX_VERSION)},
    };
    for (GuardSide side : {GuardSide::After, GuardSide::Before}) {
        GuardHeap heap(side);
        HookedPlugin plugin(&heap);
        HookedPlugin::ResetPlans();
        for (const Case& c : cases) {
            for (int string_size : {1024, 8192}) {
                const std::string label = Label(c.file, string_size, side);
                SetCaseLabel(label);
                INFO(label);
                GuardedOutcome outcome = RunGuarded(plugin, heap, c.file, string_size);
                INFO(outcome.Report());
                CHECK(outcome.problems.empty());
                CHECK(outcome.violations.empty());
                std::optional<std::wstring> expected = c.expected;
                if (expected)
                    expected = expected->substr(0, size_t(string_size - 1));
                CHECK(outcome.pushed == expected);
            }
        }
    }
}
