// Long runs: the module loaded once for many calls, then loaded and unloaded
// around every call as the installer does. What the process holds must not
// grow once warm.
#include "apartment.h"
#include "fixtures.h"
#include "host_stack.h"
#include "module_hooks.h"
#include "orvane_fake_checks.h"
#include "process_figures.h"

#include "test_framework.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// Under Wine a call that finds a version resource takes about 2 ms (two image
// mappings of the file), 1.2-1.4 ms over this mix: 100,000 calls would take
// about two minutes, so the run is cut to what fits in about 20 s.
const int one_load_version_calls = 14000;
const int one_load_service_calls = 10000;
const int per_load_calls = 1000;
// Every so often the name is refused, so that the out-of-memory path runs too.
const int refuse_every = 10;

// The module's own use through its imports is counted at them and must
// balance exactly. The process-wide figures are read only once the process
// heap has settled (see SettleProcessHeap), and then a leak per call would
// show as thousands of bytes or blocks over these counts; handles and modules
// must come back exactly. Alone, repeated runs measured no heap difference at
// all; with other Wine programs running beside it, Wine itself once grew by
// 600 bytes in 13 blocks during a window. The heap bounds allow that much.
const size_t noise_bytes = 4096;
const size_t noise_blocks = 64;

struct Mix {
    std::vector<std::wstring> paths;
    std::vector<bool> hits;
};

Mix VersionMix(const std::wstring& folder)
{
    Mix mix;
    auto add = [&](const std::wstring& path, bool hit) {
        mix.paths.push_back(path);
        mix.hits.push_back(hit);
    };
    add(Fixture(L"product_version.dll"), true);
    add(Fixture(L"product_version.dll"), true);
    add(Fixture(L"long_value.dll"), true);
    add(Fixture(L"two_tables.dll"), true);
    add(Fixture(L"unicode_value.dll"), true);
    add(Fixture(L"file_version_only.dll"), false);
    add(Fixture(L"no_version.dll"), false);
    add(folder + L"\\absent.dll", false);
    add(folder, false);
    add(L"", false);
    return mix;
}

// The installer's side of a run: the fake service, the files of the mix and
// the installer's stack, kept for the whole run so that the test itself
// allocates nothing between measurements but the nodes it frees again. The
// stack's nodes are counted: each path node the host gives is the module's
// to free, and each value the module pushes the host pops and frees.
struct Host {
    Apartment apartment;
    FakeOrvaneService fake{FakeBehaviour{}};
    ScratchFolder folder;
    const Mix mix = VersionMix(folder.path());
    CountingNodes nodes;
    TestStack stack{1024, nodes};
    int expected_pushes = 0;

    Host()
    {
        fake.mutable_record().unregister_calls.reserve(4);
        fake.mutable_record().unregister_name_lengths.reserve(4);
    }

    // The i-th path of the mix.
    void CallVersion(PluginCommand command, int i)
    {
        stack.Push(mix.paths[i % mix.paths.size()]);
        expected_pushes += mix.hits[i % mix.paths.size()] ? 1 : 0;
        CallCommand(command, &stack);
        std::wstring value;
        while (stack.Pop(value)) {
        }
    }

    // Every refuse_every-th call with its name refused.
    void CallService(PluginCommand command, int i)
    {
        HookedPlugin::plans().bstr_alloc = i % refuse_every == 0 ? FailurePlan{1, true} : FailurePlan{};
        CallCommand(command, &stack);
        // Kept empty (capacity stays), so the record does not grow the heap.
        fake.mutable_record().unregister_calls.clear();
        fake.mutable_record().unregister_name_lengths.clear();
    }

    void ResetCounts()
    {
        nodes.ResetCounts();
        expected_pushes = 0;
    }
    int popped() const { return nodes.freed(); }
};

struct Measured {
    ProcessFigures before, after;
};


void CheckNoGrowth(const Measured& m)
{
    CHECK(m.after.heap_busy_bytes <= m.before.heap_busy_bytes + noise_bytes);
    CHECK(m.after.heap_busy_blocks <= m.before.heap_busy_blocks + noise_blocks);
    CHECK(m.after.handles == m.before.handles);
    CHECK(m.after.modules == m.before.modules);
}

} // namespace

TEST_CASE("soak: loaded once")
{
    Host host;
    HookedPlugin plugin(nullptr);
    HookedPlugin::ResetPlans();
    const PluginCommand version = plugin.Command("GetProductVersion");
    const PluginCommand service = plugin.Command("UnregisterTBFromOrvane");

    for (int i = 0; i < 1000; ++i) {
        host.CallVersion(version, i);
        host.CallService(service, i);
    }
    HookedPlugin::ResetCounts();
    host.ResetCounts();

    Measured version_window, service_window;
    SettleProcessHeap();
    version_window.before = MeasureProcess();
    for (int i = 0; i < one_load_version_calls; ++i)
        host.CallVersion(version, i);
    version_window.after = service_window.before = MeasureProcess();
    for (int i = 0; i < one_load_service_calls; ++i)
        host.CallService(service, i);
    service_window.after = MeasureProcess();

    const HookCounts& c = HookedPlugin::counts();
    CHECK(host.popped() == host.expected_pushes);
    CHECK(c.HeapLive() == 0);
    CHECK(c.global_alloc - c.global_refused == host.popped());
    CHECK(host.nodes.allocated() == one_load_version_calls);
    CHECK(c.global_free == host.nodes.allocated()); // each call's path node
    CHECK(c.bstr_free == c.bstr_alloc - c.bstr_refused);
    CheckBalanced(host.fake.record());
    CheckNoGrowth(version_window);
    CheckNoGrowth(service_window);
}

TEST_CASE("soak: loaded and unloaded around every call")
{
    Host host;
    int heap_live = 0, global_live = 0, bstr_live = 0;

    auto version_once = [&](int i) {
        HookedPlugin plugin(nullptr);
        HookedPlugin::ResetCounts();
        HookedPlugin::ResetPlans();
        host.CallVersion(plugin.Command("GetProductVersion"), i);
        global_live += HookedPlugin::counts().global_alloc - HookedPlugin::counts().global_refused;
        heap_live += HookedPlugin::counts().HeapLive();
    };
    auto service_once = [&](int i) {
        {
            HookedPlugin plugin(nullptr);
            HookedPlugin::ResetCounts();
            HookedPlugin::ResetPlans();
            host.CallService(plugin.Command("UnregisterTBFromOrvane"), i);
        }
        // Counted after the unload: nothing the module allocated may outlive it.
        heap_live += HookedPlugin::counts().HeapLive();
        bstr_live += HookedPlugin::counts().bstr_alloc - HookedPlugin::counts().bstr_refused -
                     HookedPlugin::counts().bstr_free;
    };

    for (int i = 0; i < 50; ++i) {
        version_once(i);
        service_once(i);
    }
    host.ResetCounts();
    heap_live = global_live = bstr_live = 0;

    Measured version_window, service_window;
    SettleProcessHeap();
    version_window.before = MeasureProcess();
    for (int i = 0; i < per_load_calls; ++i)
        version_once(i);
    version_window.after = service_window.before = MeasureProcess();
    for (int i = 0; i < per_load_calls; ++i)
        service_once(i);
    service_window.after = MeasureProcess();

    CHECK(host.popped() == host.expected_pushes);
    CHECK(heap_live == 0);
    CHECK(global_live == host.popped());
    CHECK(bstr_live == 0);
    CheckBalanced(host.fake.record());
    CheckNoGrowth(version_window);
    CheckNoGrowth(service_window);
}

TEST_CASE("the settled figures see a leaked block, handle and module")
{
    SettleProcessHeap();
    const ProcessFigures before = MeasureProcess();
    void* block = HeapAlloc(GetProcessHeap(), 0, unmoved_block_size);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HMODULE module = LoadLibraryExW(Fixture(L"product_version.dll").c_str(), nullptr, 0);
    const ProcessFigures during = MeasureProcess();
    FreeLibrary(module);
    CloseHandle(event);
    HeapFree(GetProcessHeap(), 0, block);
    const ProcessFigures after = MeasureProcess();

    REQUIRE(block != nullptr);
    REQUIRE(event != nullptr);
    REQUIRE(module != nullptr);
    CHECK(during.heap_busy_bytes >= before.heap_busy_bytes + unmoved_block_size);
    CHECK(during.heap_busy_blocks > before.heap_busy_blocks);
    CHECK(during.handles == before.handles + 1);
    CHECK(during.modules == before.modules + 1);
    CHECK(after.heap_busy_bytes == before.heap_busy_bytes);
    CHECK(after.handles == before.handles);
    CHECK(after.modules == before.modules);
}

TEST_CASE("the settled figures see the smallest block leaked once per call")
{
    // As many as the shortest window has calls.
    std::vector<void*> leaked(per_load_calls);
    SettleProcessHeap();
    const ProcessFigures before = MeasureProcess();
    for (void*& block : leaked)
        block = HeapAlloc(GetProcessHeap(), 0, 1);
    const ProcessFigures during = MeasureProcess();
    for (void* block : leaked)
        HeapFree(GetProcessHeap(), 0, block);

    for (void* block : leaked)
        REQUIRE(block != nullptr);
    // What CheckNoGrowth refuses: one bound or the other exceeded.
    CHECK((during.heap_busy_bytes > before.heap_busy_bytes + noise_bytes ||
           during.heap_busy_blocks > before.heap_busy_blocks + noise_blocks));
}
