// Every allocation of a run refused in turn, at the module's import table,
// with every block guarded: the k-th call alone, then the k-th and all later;
// and the platform's other refusals there.
#include "apartment.h"
#include "fixtures.h"
#include "guarded_run.h"
#include "orvane_fake_checks.h"

#include "test_framework.h"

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
    // Makes 1500 characters, of which the step expects the first 1023: 102 full runs of ten
    // digits, then 012.
    std::wstring long_value;
    for (int i = 0; i < 150; ++i)
        long_value += L"0123456789";
    // The last value mixes characters of one UTF-16 unit with a surrogate pair. Its literal is
    // split after \x03b2 because the e of "eta" is a hex digit and would join the escape.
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

// Must choose the same allocator as PlanOf: the count from the clean run is the bound for k in the
// plan armed there.
int CallsOf(Allocator a, const HookCounts& c)
{
    return a == Allocator::Heap ? c.heap_alloc : a == Allocator::Global ? c.global_alloc : c.any_alloc;
}

FailurePlan& PlanOf(Allocator a)
{
    HookPlans& p = HookedPlugin::plans();
    return a == Allocator::Heap ? p.heap_alloc : a == Allocator::Global ? p.global_alloc : p.any_alloc;
}

// Runs run(plan) for each k from 1 to calls with the plan that refuses the
// k-th of what's calls alone, then for each with the plan that refuses the
// k-th and every later one; each run is labelled, with context after.
template <class Run>
void SweepRefusals(const std::string& what, int calls, const std::string& context, Run run)
{
    // A count of 4 gives eight runs, labelled like "HeapAlloc call 2 and later refused". A count
    // of 0 gives none, so callers must make sure that there is something to refuse.
    for (bool onwards : {false, true}) {
        for (int k = 1; k <= calls; ++k) {
            const std::string label = what + " call " + std::to_string(k) +
                                      (onwards ? " and later" : " alone") + " refused" + context;
            SetCaseLabel(label);
            INFO(label);
            run(FailurePlan{k, onwards});
        }
    }
}

} // namespace

TEST_CASE("GetProductVersion with each allocation refused in turn")
{
    const std::vector<Step> script = Script();
    // The heap is declared before the plugin that allocates from it, so it is destroyed after it.
    GuardHeap heap;
    HookedPlugin plugin(&heap);
    // Plans are static and could still hold a refusal set by an earlier test case.
    HookedPlugin::ResetPlans();

    // The clean run: what each call gives, and how many allocations in all.
    HookedPlugin::ResetCounts();
    for (const Step& step : script) {
        GuardedOutcome outcome = RunGuarded(plugin, heap, step.file);
        REQUIRE(outcome.pushed == step.expected);
        REQUIRE(outcome.problems.empty());
    }
    // A copy, since ResetCounts in the sweeps clears the live counts.
    const HookCounts clean = HookedPlugin::counts();
    // A zero would make the sweep below empty, and it would pass with nothing tested.
    REQUIRE(clean.heap_alloc > 0);
    REQUIRE(clean.global_alloc > 0);

    for (Allocator allocator : {Allocator::Heap, Allocator::Global, Allocator::Any}) {
        SweepRefusals(Name(allocator), CallsOf(allocator, clean), "", [&](const FailurePlan& plan) {
            // Clearing the plans before arming one leaves a single plan in force, and the counts
            // begin at zero for the run. The plugin itself stays loaded through all the runs, so
            // damage left by one refusal can show in a later call.
            HookedPlugin::ResetCounts();
            HookedPlugin::ResetPlans();
            PlanOf(allocator) = plan;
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
            // The run matches the clean one up to call k, so the k-th is reached. Alone, it is the
            // one refusal; with later calls refused too, the total depends on how many the module
            // still tries.
            if (!plan.onwards)
                CHECK(refused == 1);
            else
                CHECK(refused >= 1);
        });
    }
    HookedPlugin::ResetPlans();
    CHECK(heap.LiveBlocks() == 0);
}

TEST_CASE("GetProductVersion pushes nothing when GetFileVersionInfoW fills the buffer and reports failure")
{
    // The data may look whole, but the platform has not vouched for it.
    GuardHeap heap;
    HookedPlugin plugin(&heap);
    HookedPlugin::ResetPlans();
    for (const Step& step : Script()) {
        // A file that pushes nothing anyway would pass whatever the module did with the failed
        // read.
        if (!step.expected)
            continue;
        INFO(Narrow(step.file));
        SetCaseLabel("GetFileVersionInfoW fills, then fails: " + Narrow(step.file));
        HookedPlugin::ResetCounts();
        HookedPlugin::plans().info_fails_after_filling = true;
        GuardedOutcome outcome = RunGuarded(plugin, heap, step.file);
        INFO(outcome.Report());
        CHECK(HookedPlugin::counts().info_reads == 1);
        CHECK(outcome.pushed == std::nullopt);
        CHECK(outcome.problems.empty());
        CHECK(outcome.violations.empty());

        // The same file, the read vouched for.
        HookedPlugin::ResetPlans();
        outcome = RunGuarded(plugin, heap, step.file);
        CHECK(outcome.pushed == step.expected);
        CHECK(outcome.problems.empty());
    }
    CHECK(heap.LiveBlocks() == 0);
}

TEST_CASE("GetProductVersion takes no version block for a size of 0 and reads nothing into a refused one")
{
    GuardHeap heap;
    HookedPlugin plugin(&heap);
    plugin.Require("GetFileVersionInfoSizeW");
    plugin.Require("GetFileVersionInfoW");
    HookedPlugin::ResetPlans();

    HookedPlugin::ResetCounts();
    GuardedOutcome outcome = RunGuarded(plugin, heap, Fixture(L"no_version.dll"));
    // Confirms that the fixture takes the path meant: a size of 0 must lead to neither a block nor
    // a read.
    CHECK(outcome.info_size == 0);
    CHECK(HookedPlugin::counts().heap_alloc == 0);
    CHECK(HookedPlugin::counts().info_reads == 0);
    CHECK(outcome.pushed == std::nullopt);

    HookedPlugin::ResetCounts();
    HookedPlugin::plans().heap_alloc = FailurePlan{1, true};
    outcome = RunGuarded(plugin, heap, Fixture(L"product_version.dll"));
    // Plans and counts are separate: the refusals end here, and the counts read below are still
    // those of the call.
    HookedPlugin::ResetPlans();
    CHECK(outcome.info_size > 0);
    // The plan refuses each later call too, so a count of one also shows that the module tried
    // once and gave up.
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
    TestStack stack(1024, heap.host_nodes());
    stack.Push(L"below 2");
    stack.Push(L"below 1");
    // Comparing node addresses as well as strings catches a call that pops a node and pushes an
    // equal string back.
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
    // Four commands are run under each plan, each making one string allocation, so k from 1 to 4
    // refuses each call's name in turn.
    const int calls = 4;
    for (bool heap_refuses_all : {false, true}) {
        const std::string context = heap_refuses_all ? ", the heap refusing everything" : "";
        SweepRefusals("SysAllocString", calls, context, [&](const FailurePlan& plan) {
            GuardHeap heap;
            {
                HookedPlugin plugin(&heap);
                HookedPlugin::ResetCounts();
                HookedPlugin::ResetPlans();
                // With k = 2 alone, the second call is refused and calls 1, 3 and 4 unregister;
                // with later ones refused too, only the first does.
                HookedPlugin::plans().bstr_alloc = plan;
                if (heap_refuses_all)
                    HookedPlugin::plans().heap_alloc = FailurePlan{1, true};
                for (int call = 1; call <= calls; ++call) {
                    INFO("call " << call);
                    // The fake outlives the plugin of each run and its record keeps growing, so
                    // each call is judged by the increase.
                    const size_t unregistered = fake.record().unregister_calls.size();
                    const int refused = HookedPlugin::counts().bstr_refused;
                    CallUnregister(plugin, heap);
                    const bool name_refused = HookedPlugin::counts().bstr_refused > refused;
                    CHECK(fake.record().unregister_calls.size() - unregistered == (name_refused ? 0u : 1u));
                    CheckBalanced(fake.record());
                }
                const HookCounts& c = HookedPlugin::counts();
                CHECK(c.bstr_alloc == calls);
                // bstr_alloc counts refused attempts too. For k = 2 alone that makes 4 - 1 = 3
                // frees, and for 2 and later 4 - 3 = 1.
                CHECK(c.bstr_free == c.bstr_alloc - c.bstr_refused);
                CHECK(c.global_alloc == 0);
                CHECK(c.global_free == 0);
            }
            // Unloaded: nothing of the module's may be left.
            CHECK(HookedPlugin::counts().HeapLive() == 0);
            CHECK(heap.LiveBlocks() == 0);
            // Taken after the plugin's scope has closed, so that violations during unloading are
            // reported too.
            for (const GuardViolation& v : heap.TakeViolations())
                FAIL_CHECK(v.Describe());
        });
    }
}

TEST_CASE("UnregisterTBFromOrvane with its name refused, the heap refusing everything")
{
    // Whatever the heap answers, a refused name leaves nothing behind: every
    // block that was given is back, every reference released once, and the
    // next call with memory to spare unregisters as usual.
    Apartment apartment;
    FakeOrvaneService fake(FakeBehaviour{});
    for (bool heap_refuses_all : {false, true}) {
        const std::string label = std::string("twenty refused names in a row") +
                                  (heap_refuses_all ? ", the heap refusing everything" : "");
        SetCaseLabel(label);
        INFO(label);
        GuardHeap heap;
        {
            HookedPlugin plugin(&heap);
            plugin.Require("SysFreeString");
            HookedPlugin::ResetCounts();
            HookedPlugin::ResetPlans();
            HookedPlugin::plans().bstr_alloc = FailurePlan{1, true};
            if (heap_refuses_all)
                HookedPlugin::plans().heap_alloc = FailurePlan{1, true};
            for (int call = 1; call <= 20; ++call) {
                INFO("call " << call);
                CallUnregister(plugin, heap);
                CHECK(fake.record().unregister_calls.empty());
                CheckBalanced(fake.record());
            }
            const HookCounts& c = HookedPlugin::counts();
            CHECK(c.bstr_refused == 20);
            CHECK(c.bstr_free == 0);
            // Checked before unloading, where a cleanup could hide blocks left by the refused
            // calls.
            CHECK(c.HeapLive() == 0);
            CHECK(c.global_alloc == 0);
            CHECK(heap.LiveBlocks() == 0);

            // Lifts both refusals in the same loaded module but leaves the counts, so the one free
            // below is the first since the load.
            HookedPlugin::ResetPlans();
            CallUnregister(plugin, heap);
            CHECK(fake.record().unregister_calls.size() == 1);
            CHECK(HookedPlugin::counts().bstr_free == 1);
            CheckBalanced(fake.record());
            // Emptied for the second pass, which again expects no calls recorded while names are
            // refused.
            fake.mutable_record().unregister_calls.clear();
        }
        CHECK(HookedPlugin::counts().HeapLive() == 0);
        CHECK(heap.LiveBlocks() == 0);
        for (const GuardViolation& v : heap.TakeViolations())
            FAIL_CHECK(v.Describe());
    }
}
