// Every allocation of a run refused in turn, at the module's import table,
// with every block guarded: the k-th call alone, then the k-th and all later.
#include "apartment.h"
#include "fixtures.h"
#include "guarded_run.h"
#include "orvane_fake_checks.h"

#include <catch2/catch.hpp>

#include <optional>
#include <string>
#include <vector>

namespace {

struct Step {
    std::wstring file;
    std::optional<std::wstring> expected;
};

std::vector<Step> Script()
{
    std::wstring long_value;
    for (int i = 0; i < 150; ++i)
        long_value += L"0123456789";
    return {
        {Fixture(L"product_version.dll"), L"1.2.3.4"},
        {Fixture(L"no_version.dll"), std::nullopt},
        {Fixture(L"long_value.dll"), long_value.substr(0, 1023)},
        {Fixture(L"file_version_only.dll"), std::nullopt},
        {Fixture(L"two_tables.dll"), L"2.0.0.1"},
        {Fixture(L"unicode_value.dll"), L"3.1 \x03b2" L"eta \x2713 \xd834\xdd1e"},
    };
}

enum class Allocator { Heap, Global, Any };

const char* Name(Allocator a)
{
    return a == Allocator::Heap ? "HeapAlloc" : a == Allocator::Global ? "GlobalAlloc" : "either";
}

int CallsOf(Allocator a, const HookCounts& c)
{
    return a == Allocator::Heap ? c.heap_alloc : a == Allocator::Global ? c.global_alloc : c.any_alloc;
}

FailurePlan& PlanOf(Allocator a)
{
    HookPlans& p = HookedPlugin::plans();
    return a == Allocator::Heap ? p.heap_alloc : a == Allocator::Global ? p.global_alloc : p.any_alloc;
}

} // namespace

TEST_CASE("GetProductVersion with each allocation refused in turn")
{
    const std::vector<Step> script = Script();
    GuardHeap heap;
    HookedPlugin plugin(&heap);
    HookedPlugin::ResetPlans();

    // The clean run: what each call gives, and how many allocations in all.
    HookedPlugin::ResetCounts();
    for (const Step& step : script) {
        GuardedOutcome outcome = RunGuarded(plugin, heap, step.file);
        REQUIRE(outcome.pushed == step.expected);
        REQUIRE(outcome.problems.empty());
    }
    const HookCounts clean = HookedPlugin::counts();
    REQUIRE(clean.heap_alloc > 0);
    REQUIRE(clean.global_alloc > 0);

    for (Allocator allocator : {Allocator::Heap, Allocator::Global, Allocator::Any}) {
        const int total = CallsOf(allocator, clean);
        for (bool onwards : {false, true}) {
            for (int k = 1; k <= total; ++k) {
                const std::string label = std::string(Name(allocator)) + " call " + std::to_string(k) +
                                          (onwards ? " and later" : " alone") + " refused";
                SetCaseLabel(label);
                INFO(label);
                HookedPlugin::ResetCounts();
                HookedPlugin::ResetPlans();
                PlanOf(allocator) = FailurePlan{k, onwards};
                int refused = 0;
                for (const Step& step : script) {
                    INFO(Narrow(step.file));
                    GuardedOutcome outcome = RunGuarded(plugin, heap, step.file);
                    INFO(outcome.Report());
                    CHECK(outcome.problems.empty());
                    CHECK(outcome.violations.empty());
                    // A refusal anywhere in a call leaves nothing; any other call is unharmed.
                    CHECK(outcome.pushed == (outcome.refused > 0 ? std::nullopt : step.expected));
                    refused += outcome.refused;
                }
                if (!onwards)
                    CHECK(refused == 1);
                else
                    CHECK(refused >= 1);
            }
        }
    }
    HookedPlugin::ResetPlans();
    CHECK(heap.LiveBlocks() == 0);
}

TEST_CASE("GetProductVersion takes no version block for a size of 0 and reads nothing into a refused one")
{
    GuardHeap heap;
    HookedPlugin plugin(&heap);
    HookedPlugin::ResetPlans();

    HookedPlugin::ResetCounts();
    GuardedOutcome outcome = RunGuarded(plugin, heap, Fixture(L"no_version.dll"));
    CHECK(outcome.info_size == 0);
    CHECK(HookedPlugin::counts().heap_alloc == 0);
    CHECK(HookedPlugin::counts().info_reads == 0);
    CHECK(outcome.pushed == std::nullopt);

    HookedPlugin::ResetCounts();
    HookedPlugin::plans().heap_alloc = FailurePlan{1, true};
    outcome = RunGuarded(plugin, heap, Fixture(L"product_version.dll"));
    HookedPlugin::ResetPlans();
    CHECK(outcome.info_size > 0);
    CHECK(HookedPlugin::counts().heap_refused == 1);
    CHECK(HookedPlugin::counts().info_reads == 0);
    CHECK(outcome.pushed == std::nullopt);
    CHECK(outcome.problems.empty());
    CHECK(outcome.violations.empty());
}

namespace {

// One call on a guarded stack of two strings; checks the stack is untouched.
void CallUnregister(const HookedPlugin& plugin, GuardHeap& heap)
{
    GuardedStack stack(heap, 1024);
    stack.Push(L"below 2");
    stack.Push(L"below 1");
    const std::vector<TestStackNode*> nodes = stack.Nodes();
    CallHooked(plugin.Command("UnregisterTBFromOrvane"), 1024, stack.top());
    CHECK(stack.Nodes() == nodes);
    CHECK(stack.Strings() == std::vector<std::wstring>{L"below 1", L"below 2"});
}

} // namespace

TEST_CASE("UnregisterTBFromOrvane with each string allocation refused in turn")
{
    Apartment apartment;
    FakeOrvaneService fake(FakeBehaviour{});
    const int calls = 4;
    for (bool heap_refuses_all : {false, true}) {
        for (bool onwards : {false, true}) {
            for (int k = 1; k <= calls; ++k) {
                const std::string label = "SysAllocString call " + std::to_string(k) +
                                          (onwards ? " and later" : " alone") + " refused" +
                                          (heap_refuses_all ? ", the heap refusing everything" : "");
                SetCaseLabel(label);
                INFO(label);
                GuardHeap heap;
                {
                    HookedPlugin plugin(&heap);
                    HookedPlugin::ResetCounts();
                    HookedPlugin::ResetPlans();
                    HookedPlugin::plans().bstr_alloc = FailurePlan{k, onwards};
                    if (heap_refuses_all)
                        HookedPlugin::plans().heap_alloc = FailurePlan{1, true};
                    for (int call = 1; call <= calls; ++call) {
                        INFO("call " << call);
                        const size_t unregistered = fake.record().unregister_calls.size();
                        const int refused = HookedPlugin::counts().bstr_refused;
                        CallUnregister(plugin, heap);
                        const bool name_refused = HookedPlugin::counts().bstr_refused > refused;
                        CHECK(fake.record().unregister_calls.size() - unregistered == (name_refused ? 0u : 1u));
                        CheckBalanced(fake.record());
                    }
                    const HookCounts& c = HookedPlugin::counts();
                    CHECK(c.bstr_alloc == calls);
                    CHECK(c.bstr_free == c.bstr_alloc - c.bstr_refused);
                    CHECK(c.global_alloc == 0);
                    CHECK(c.global_free == 0);
                }
                // Unloaded: nothing of the module's may be left.
                CHECK(HookedPlugin::counts().HeapLive() == 0);
                CHECK(heap.LiveBlocks() == 0);
                std::vector<GuardViolation> seen = heap.TakeViolations();
                for (const GuardViolation& v : seen)
                    FAIL_CHECK(v.Describe());
            }
        }
    }
}

TEST_CASE("UnregisterTBFromOrvane with each heap allocation refused in turn, while raising")
{
    Apartment apartment;
    FakeOrvaneService fake(FakeBehaviour{});
    // Three calls whose name is refused, so each raises; a fourth that is not.
    const int raising_calls = 3;
    auto run = [&](const HookedPlugin& plugin, GuardHeap& heap) {
        for (int call = 1; call <= raising_calls + 1; ++call) {
            INFO("call " << call);
            HookedPlugin::plans().bstr_alloc = call <= raising_calls ? FailurePlan{1, true} : FailurePlan{};
            const size_t unregistered = fake.record().unregister_calls.size();
            CallUnregister(plugin, heap);
            CHECK(fake.record().unregister_calls.size() - unregistered == (call <= raising_calls ? 0u : 1u));
            CheckBalanced(fake.record());
        }
    };

    HookCounts clean;
    {
        GuardHeap heap;
        {
            HookedPlugin plugin(&heap);
            HookedPlugin::ResetCounts();
            HookedPlugin::ResetPlans();
            run(plugin, heap);
            clean = HookedPlugin::counts();
        }
        CHECK(heap.LiveBlocks() == 0);
    }
    REQUIRE(clean.heap_alloc > 0);

    for (bool onwards : {false, true}) {
        for (int k = 1; k <= clean.heap_alloc; ++k) {
            const std::string label = "HeapAlloc call " + std::to_string(k) +
                                      (onwards ? " and later" : " alone") + " refused while raising";
            SetCaseLabel(label);
            INFO(label);
            GuardHeap heap;
            {
                HookedPlugin plugin(&heap);
                HookedPlugin::ResetCounts();
                HookedPlugin::ResetPlans();
                HookedPlugin::plans().heap_alloc = FailurePlan{k, onwards};
                run(plugin, heap);
                CHECK(HookedPlugin::counts().heap_refused >= 1);
            }
            CHECK(HookedPlugin::counts().HeapLive() == 0);
            CHECK(heap.LiveBlocks() == 0);
            for (const GuardViolation& v : heap.TakeViolations())
                FAIL_CHECK(v.Describe());
        }
    }

    {
        // Raising again and again with no heap at all: each exception's reserve
        // slot must come back.
        SetCaseLabel("twenty raises in a row, the heap refusing everything");
        GuardHeap heap;
        {
            HookedPlugin plugin(&heap);
            HookedPlugin::ResetPlans();
            HookedPlugin::plans().heap_alloc = FailurePlan{1, true};
            HookedPlugin::plans().bstr_alloc = FailurePlan{1, true};
            for (int i = 0; i < 20; ++i)
                CallUnregister(plugin, heap);
            HookedPlugin::ResetPlans();
            const size_t unregistered = fake.record().unregister_calls.size();
            CallUnregister(plugin, heap);
            CHECK(fake.record().unregister_calls.size() == unregistered + 1);
            CheckBalanced(fake.record());
        }
        CHECK(heap.LiveBlocks() == 0);
    }
}

TEST_CASE("a raise with the heap refusing everything asks it for the exception object alone")
{
    // Finding the handler takes no memory: from a fresh load, each raise makes
    // one HeapAlloc call, the exception object's, and is still caught.
    Apartment apartment;
    FakeOrvaneService fake(FakeBehaviour{});
    SetCaseLabel("raises from a fresh load, the heap refusing everything");
    GuardHeap heap;
    {
        HookedPlugin plugin(&heap);
        HookedPlugin::ResetCounts();
        HookedPlugin::ResetPlans();
        HookedPlugin::plans().heap_alloc = FailurePlan{1, true};
        HookedPlugin::plans().bstr_alloc = FailurePlan{1, true};
        for (int raise = 1; raise <= 3; ++raise) {
            INFO("raise " << raise);
            const int before = HookedPlugin::counts().heap_alloc;
            CallUnregister(plugin, heap);
            CHECK(HookedPlugin::counts().heap_alloc - before == 1);
            CHECK(fake.record().unregister_calls.empty());
            CheckBalanced(fake.record());
        }
        CHECK(HookedPlugin::counts().bstr_refused == 3);
        CHECK(HookedPlugin::counts().heap_refused == HookedPlugin::counts().heap_alloc);
    }
    CHECK(HookedPlugin::counts().HeapLive() == 0);
    CHECK(heap.LiveBlocks() == 0);
}
