// UnregisterTBFromOrvane against in-process fakes: every reference, call and
// allocation counted.
#include "host_stack.h"
#include "image_sections.h"
#include "import_patch.h"
#include "orvane_fake_checks.h"
#include "owner.h"
#include "plugin.h"
#include "service_behaviours.h"
#include "service_rows.h"

#include "test_framework.h"

#include <optional>
#include <string>
#include <vector>

namespace {

// Counts the module's calls into the string allocator, and can refuse them.
struct BstrTracker {
    static inline int allocations = 0;
    static inline int refusals = 0;
    static inline int frees = 0;
    static inline bool refuse = false;
    static inline std::vector<std::string>* events = nullptr;
    static inline decltype(&SysAllocString) real_allocate = nullptr;
    static inline decltype(&SysFreeString) real_free = nullptr;

    static BSTR WINAPI Allocate(const OLECHAR* text)
    {
        ++allocations;
        if (refuse) {
            ++refusals;
            return nullptr;
        }
        return real_allocate(text);
    }
    // Counts strings freed; freeing null frees nothing.
    static void WINAPI Free(BSTR text)
    {
        if (text != nullptr) {
            ++frees;
            if (events != nullptr)
                events->push_back("free name");
        }
        real_free(text);
    }
};

class TrackedBstrs {
public:
    explicit TrackedBstrs(const Plugin& plugin)
        : allocate_(plugin.module(), "oleaut32.dll", "SysAllocString",
                    reinterpret_cast<void*>(&BstrTracker::Allocate)),
          free_(plugin.module(), "oleaut32.dll", "SysFreeString",
                reinterpret_cast<void*>(&BstrTracker::Free))
    {
        BstrTracker::real_allocate = reinterpret_cast<decltype(&SysAllocString)>(allocate_.original());
        BstrTracker::real_free = reinterpret_cast<decltype(&SysFreeString)>(free_.original());
        BstrTracker::allocations = BstrTracker::refusals = BstrTracker::frees = 0;
        BstrTracker::refuse = false;
        BstrTracker::events = nullptr;
    }

private:
    ImportPatch allocate_;
    ImportPatch free_;
};

const std::vector<std::wstring> below = {L"first", L"second"};

// Calls the command on a stack holding two strings and checks it is untouched.
void CallOnStack(PluginCommand command)
{
    TestStack stack;
    stack.Push(below[1]);
    stack.Push(below[0]);
    CHECK(CallCommand(command, &stack).callee_popped_bytes == 0);
    CHECK(stack.Strings() == below);
}

} // namespace

TEST_CASE("the service path, case by case")
{
    ComApartment apartment;
    REQUIRE(apartment);
    Plugin plugin;
    PluginCommand command = plugin.Command("UnregisterTBFromOrvane");
    REQUIRE((command != nullptr)); // whole: the framework cannot print a function pointer

    for (const ServiceBehaviour& behaviour : service_behaviours) {
        if (!Produces(Tier::in_process, behaviour))
            continue;
        INFO(std::string(behaviour.what));
        FakeOrvaneService fake(behaviour.answers, plugin);
        TrackedBstrs bstrs(plugin);
        CallOnStack(command);
        const FakeRecord& r = fake.record();
        // Each step is taken once, up to the one that decides; none after it.
        const bool gets = behaviour.step >= ServiceStep::get_registration_object;
        const bool queries = behaviour.step >= ServiceStep::query_registration;
        const bool asks = behaviour.step == ServiceStep::unregister_product;
        CHECK(r.creates == 1);
        CHECK(r.get_registration_calls == (gets ? 1 : 0));
        CHECK(r.registration_queries == (queries ? 1 : 0));
        CHECK(int(r.unregister_calls.size()) == (asks ? 1 : 0));
        // The name is made only for the call, and freed.
        CHECK(BstrTracker::allocations == (asks ? 1 : 0));
        CHECK(BstrTracker::frees == (asks ? 1 : 0));
        CheckBalanced(r);
    }
}

TEST_CASE("UnregisterProduct gets \"toolbar\" and 0, holding only the registration reference")
{
    ComApartment apartment;
    REQUIRE(apartment);
    Plugin plugin;
    FakeOrvaneService fake(FakeBehaviour{}, plugin);
    std::vector<std::string> events;
    fake.mutable_record().events = &events;
    TrackedBstrs bstrs(plugin);
    BstrTracker::events = &events;

    CallOnStack(plugin.Command("UnregisterTBFromOrvane"));

    const FakeRecord& r = fake.record();
    REQUIRE(r.unregister_calls.size() == 1);
    CHECK(r.unregister_calls[0] == std::make_pair(std::wstring(L"toolbar"), LONG(0)));
    CHECK(r.unregister_name_lengths[0] == 7);
    // By the time of the call, the service and the registration object are
    // released; the registration interface is held once.
    CHECK(r.service_references_during_call == 0);
    CHECK(r.registration_object_references_during_call == 0);
    CHECK(r.registration_references_during_call == 1);
    CheckBalanced(r);
    // The registration object is released before the service, and the name
    // freed before the interface is released.
    CHECK(events == std::vector<std::string>{"release registration object", "release service", "free name",
                                             "release registration"});
}

TEST_CASE("an in-process server of the service's class is never loaded")
{
    // The installer may run elevated: a class object that some DLL registered
    // in its process must not stand in for the service.
    ComApartment apartment;
    REQUIRE(apartment);
    Plugin plugin;
    InProcessServiceClass in_process;
    CallOnStack(plugin.Command("UnregisterTBFromOrvane"));
    CHECK(in_process.instances_created() == 0);
    CHECK(in_process.class_object_requests() == 0);
}

TEST_CASE("a thread without COM: no effect, no crash")
{
    Plugin plugin;
    PluginCommand command = plugin.Command("UnregisterTBFromOrvane");
    TrackedBstrs bstrs(plugin);
    struct Context {
        PluginCommand command;
        std::vector<std::wstring> after;
        static DWORD WINAPI Run(void* argument)
        {
            auto* c = static_cast<Context*>(argument);
            TestStack stack;
            stack.Push(L"second");
            stack.Push(L"first");
            CallCommand(c->command, &stack);
            c->after = stack.Strings();
            return 0;
        }
    } context{command, {}};
    HANDLE thread = CreateThread(nullptr, 0, &Context::Run, &context, 0, nullptr);
    REQUIRE(thread != nullptr);
    REQUIRE(WaitForSingleObject(thread, 30000) == WAIT_OBJECT_0);
    CloseHandle(thread);
    CHECK(context.after == below);
    CHECK(BstrTracker::allocations == 0);
}

TEST_CASE("the name refused: no call, each reference released once, wherever the module is loaded")
{
    // Nothing was allocated, so nothing is freed; the registration goes once.
    // Then, with memory back, the same load unregisters as usual.
    ComApartment apartment;
    REQUIRE(apartment);
    for (bool relocated : {false, true}) {
        INFO((relocated ? "relocated, its preferred base taken" : "at its preferred base"));
        std::optional<PreferredBaseTaken> taken;
        if (relocated) {
            taken.emplace(EnvironmentPath(L"PALVEX_PLUGIN"));
            REQUIRE(taken->taken());
        }
        Plugin plugin;
        if (relocated)
            REQUIRE(static_cast<void*>(plugin.module()) != taken->preferred());
        PluginCommand command = plugin.Command("UnregisterTBFromOrvane");
        for (int round = 0; round < 3; ++round) {
            INFO("refusal " << round + 1);
            FakeOrvaneService fake(FakeBehaviour{}, plugin);
            std::vector<std::string> events;
            fake.mutable_record().events = &events;
            TrackedBstrs bstrs(plugin);
            BstrTracker::events = &events;
            BstrTracker::refuse = true;
            CallOnStack(command);
            const FakeRecord& r = fake.record();
            CHECK(r.unregister_calls.empty());
            CHECK(r.registration_queries == 1);
            CHECK(BstrTracker::refusals == 1);
            CHECK(BstrTracker::frees == BstrTracker::allocations - BstrTracker::refusals);
            CHECK(events == std::vector<std::string>{"release registration object", "release service",
                                                     "release registration"});
            CheckBalanced(r);
        }
        FakeOrvaneService fake(FakeBehaviour{}, plugin);
        std::vector<std::string> events;
        fake.mutable_record().events = &events;
        TrackedBstrs bstrs(plugin);
        BstrTracker::events = &events;
        CallOnStack(command);
        CHECK(fake.record().unregister_calls.size() == 1);
        CHECK(BstrTracker::frees == BstrTracker::allocations);
        CHECK(events == std::vector<std::string>{"release registration object", "release service", "free name",
                                                 "release registration"});
        CheckBalanced(fake.record());
    }
}
