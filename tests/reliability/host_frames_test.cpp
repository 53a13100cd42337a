// The installer's side of a call, at its edges: string sizes, stack shapes,
// and paths the file system treats specially.
#include "fixtures.h"
#include "guarded_run.h"
#include "host_stack.h"
#include "import_patch.h"
#include "plugin.h"
#include "owner.h"

#include "test_framework.h"

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::wstring product_version = L"1.2.3.4";

std::wstring LongValue()
{
    std::wstring out;
    for (int i = 0; i < 150; ++i)
        out += L"0123456789";
    return out;
}

// Runs the work on a thread of its own, bounded: a device can block a reader.
bool FinishesWithin(DWORD milliseconds, const std::function<void()>& work)
{
    struct Context {
        std::function<void()> work;
        static DWORD WINAPI Run(void* argument)
        {
            static_cast<Context*>(argument)->work();
            return 0;
        }
    };
    auto* context = new Context{work};
    UniqueHandle thread(CreateThread(nullptr, 0, &Context::Run, context, 0, nullptr));
    if (!thread) {
        delete context;
        return false;
    }
    bool finished = WaitForSingleObject(thread.get(), milliseconds) == WAIT_OBJECT_0;
    if (finished)
        delete context; // left to the blocked thread otherwise
    return finished;
}

class CurrentDirectory {
public:
    explicit CurrentDirectory(const std::wstring& path)
    {
        GetCurrentDirectoryW(MAX_PATH, saved_);
        REQUIRE(SetCurrentDirectoryW(path.c_str()));
    }
    ~CurrentDirectory() { SetCurrentDirectoryW(saved_); }

private:
    wchar_t saved_[MAX_PATH];
};

struct Case {
    std::string what;
    std::wstring path;
    int string_size;
    std::optional<std::wstring> expected;
    bool value_optional = false; // the platform may refuse the path: nothing is right too
};

void RunCases(const std::vector<Case>& cases, DWORD bound = 0)
{
    GuardHeap heap;
    HookedPlugin plugin(&heap);
    HookedPlugin::ResetPlans();
    for (const Case& c : cases) {
        INFO(c.what << " (" << c.path.size() << " characters, string size " << c.string_size << ")");
        SetCaseLabel(c.what);
        GuardedOutcome outcome;
        if (bound == 0) {
            outcome = RunGuarded(plugin, heap, c.path, c.string_size);
        } else if (!FinishesWithin(bound, [&] { outcome = RunGuarded(plugin, heap, c.path, c.string_size); })) {
            // The blocked call still owns this frame's memory: nothing can go on.
            fprintf(stderr, "the call did not return within %lu ms, inside %s: %s\n", bound,
                    CurrentPhase() ? CurrentPhase() : "?", c.what.c_str());
            fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 4);
        }
        INFO(outcome.Report());
        INFO("pushed: " << (outcome.pushed ? Narrow(*outcome.pushed) : std::string("nothing")));
        CHECK(outcome.problems.empty());
        CHECK(outcome.violations.empty());
        if (c.value_optional && !outcome.pushed)
            continue;
        CHECK(outcome.pushed == c.expected);
    }
}

} // namespace

TEST_CASE("string sizes from 1 to 8192")
{
    ScratchFolder folder;
    REQUIRE(CopyFileW(Fixture(L"product_version.dll").c_str(), folder.File(L"v").c_str(), FALSE));
    REQUIRE(CopyFileW(Fixture(L"long_value.dll").c_str(), folder.File(L"w").c_str(), FALSE));
    CurrentDirectory here(folder.path());
    const std::wstring long_value = LongValue();
    RunCases({
        {"the path cannot fit: only its terminator does", Fixture(L"product_version.dll"), 1, std::nullopt},
        {"a one-character path, a one-character value", L"v", 2, L"1"},
        {"a one-character path, a long value cut to one", L"w", 2, L"0"},
        {"two characters of room", L"v", 3, L"1."},
        {"the installer's usual size", Fixture(L"product_version.dll"), 1024, product_version},
        {"a long value cut to the usual size", Fixture(L"long_value.dll"), 1024, long_value.substr(0, 1023)},
        {"the largest size, a short value", Fixture(L"product_version.dll"), 8192, product_version},
        {"the largest size, a long value whole", Fixture(L"long_value.dll"), 8192, long_value},
    });
}

TEST_CASE("string sizes whose node the address space cannot hold")
{
    // Link + 0x7FFFFFFF or 0x7FFFFFFE characters is more bytes than a 32-bit
    // count holds: a count that wrapped would ask for a block of 2 or 0 bytes
    // and write the node into it. The host's own nodes are of the usual size.
    GuardHeap heap;
    HookedPlugin plugin(&heap);
    HookedPlugin::ResetPlans();
    // What a 64-bit process could map is refused, as a machine short of memory would.
    HookedPlugin::plans().global_limit = SIZE_T(64) << 20;
    for (int string_size : {0x7FFFFFFF, 0x7FFFFFFE}) {
        INFO("string size " << string_size);
        SetCaseLabel("string size " + std::to_string(string_size));
        HookedPlugin::ResetCounts();
        GuardedOutcome outcome = RunGuarded(plugin, heap, Fixture(L"product_version.dll"), string_size, 1024);
        INFO(outcome.Report());
        CHECK(outcome.problems.empty());
        CHECK(outcome.violations.empty());
        CHECK(outcome.pushed == std::nullopt);
        // No request at all, or one for the whole node.
        const unsigned long long whole =
            offsetof(TestStackNode, text) + static_cast<unsigned long long>(string_size) * sizeof(wchar_t);
        const SIZE_T asked = HookedPlugin::counts().smallest_global_request;
        INFO("smallest GlobalAlloc request: " << asked << " bytes");
        CHECK((asked == 0 || asked == whole));
    }
    HookedPlugin::ResetPlans();
    CHECK(heap.LiveBlocks() == 0);
}

TEST_CASE("a null stack top and an empty stack")
{
    GuardHeap heap;
    HookedPlugin plugin(&heap);
    HookedPlugin::ResetPlans();
    for (const char* command : {"GetProductVersion", "UnregisterTBFromOrvane"}) {
        INFO(command);
        SetCaseLabel(std::string(command) + " with a null stack top");
        HookedPlugin::ResetCounts();
        CallHooked(plugin.Command(command), 1024, nullptr);
        CHECK(HookedPlugin::counts().global_alloc == 0);
        CHECK(HookedPlugin::counts().global_free == 0);
        CHECK(HookedPlugin::counts().HeapLive() == 0);

        SetCaseLabel(std::string(command) + " on an empty stack");
        HookedPlugin::ResetCounts();
        TestStackNode* top = nullptr;
        CallHooked(plugin.Command(command), 1024, &top);
        CHECK(top == nullptr);
        CHECK(HookedPlugin::counts().global_alloc == 0);
        CHECK(HookedPlugin::counts().global_free == 0);
        CHECK(HookedPlugin::counts().HeapLive() == 0);
        CHECK(heap.TakeViolations().empty());
        CHECK(heap.LiveBlocks() == 0);
    }
}

TEST_CASE("path lengths from 0 to 5000, string size 8192")
{
    ScratchFolder folder;
    REQUIRE(CopyFileW(Fixture(L"product_version.dll").c_str(), folder.File(L"v").c_str(), FALSE));
    CurrentDirectory here(folder.path());
    const std::wstring file = Fixture(L"product_version.dll");
    const std::wstring name = L"product_version.dll";
    const std::wstring directory = file.substr(0, file.size() - name.size());
    // ".\" steps and one "x\..\" for parity: the path names the fixture at any length.
    auto dotted = [&](size_t length) {
        std::wstring path = directory;
        if ((length - path.size() - name.size()) % 2 != 0)
            path += L"x\\..\\";
        while (path.size() + name.size() < length)
            path += L".\\";
        return path + name;
    };
    auto spaced = [&](size_t length) { return file + std::wstring(length - file.size(), L' '); };
    REQUIRE(dotted(2047).size() == 2047);
    RunCases({
        {"empty", L"", 8192, std::nullopt},
        {"one character", L"v", 8192, product_version},
        {"2047 characters, dotted", dotted(2047), 8192, product_version},
        {"2047 characters, trailing spaces", spaced(2047), 8192, product_version},
        {"2048 characters, dotted", dotted(2048), 8192, std::nullopt},
        {"2048 characters, trailing spaces", spaced(2048), 8192, std::nullopt},
        {"5000 characters, dotted", dotted(5000), 8192, std::nullopt},
        {"5000 characters, trailing spaces", spaced(5000), 8192, std::nullopt},
    });
}

TEST_CASE("long paths")
{
    ScratchFolder folder;
    // The prefix turns off all normalising: forward slashes would stay.
    wchar_t full[MAX_PATH];
    REQUIRE(GetFullPathNameW(Fixture(L"product_version.dll").c_str(), MAX_PATH, full, nullptr) > 0);
    const std::wstring file = full;
    // A file deeper than MAX_PATH, reachable only with the \\?\ prefix.
    std::vector<std::wstring> folders;
    std::wstring deep = L"\\\\?\\" + folder.path();
    for (wchar_t c : {L'a', L'b', L'c'}) {
        deep += L"\\" + std::wstring(100, c);
        REQUIRE(CreateDirectoryW(deep.c_str(), nullptr));
        folders.push_back(deep);
    }
    const std::wstring deep_file = deep + L"\\product_version.dll";
    REQUIRE(CopyFileW(file.c_str(), deep_file.c_str(), FALSE));
    REQUIRE(deep_file.size() > MAX_PATH + 4);

    RunCases({
        {"\\\\?\\ before a fixture", L"\\\\?\\" + file, 1024, product_version},
        {"\\\\?\\ before a file deeper than MAX_PATH", deep_file, 1024, product_version},
        {"the deep file without \\\\?\\", deep_file.substr(4), 1024, product_version, true},
    });
    DeleteFileW(deep_file.c_str());
    for (auto f = folders.rbegin(); f != folders.rend(); ++f)
        RemoveDirectoryW(f->c_str());
}

TEST_CASE("devices, each call bounded in time")
{
    std::vector<Case> cases;
    // Not COM1, AUX or \\.\COM1: this prefix maps COM1 to /dev/ttyS0, whose open
    // waits for a carrier, so any reader blocks there (measured: no return in
    // 20 s, inside GetFileVersionInfoSizeW).
    for (const wchar_t* device : {L"NUL", L"CON", L"\\\\.\\NUL", L"CONIN$", L"CONOUT$",
                                  L"LPT1", L"PRN", L"NUL.dll", L"C:\\NUL", L"COM9",
                                  L"\\\\.\\pipe\\palvex-absent", L"\\\\?\\GLOBALROOT\\Device\\Null"}) {
        cases.push_back({"device " + Narrow(device), device, 1024, std::nullopt});
    }
    RunCases(cases, 20000);
}

TEST_CASE("folders, empty files, files others hold")
{
    ScratchFolder folder;
    const std::wstring file = Fixture(L"product_version.dll");
    const std::wstring copy = folder.File(L"copy.dll");
    REQUIRE(CopyFileW(file.c_str(), copy.c_str(), FALSE));
    REQUIRE(UniqueHandle(CreateFileW(folder.File(L"empty.dll").c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_ALWAYS, 0, nullptr))
                .get() != nullptr);
    const std::wstring fixtures = file.substr(0, file.rfind(L'\\'));
    RunCases({
        {"a folder", folder.path(), 1024, std::nullopt},
        {"a folder with a trailing backslash", fixtures + L"\\", 1024, std::nullopt},
        {"a drive's root", L"Z:\\", 1024, std::nullopt},
        {"an empty file", folder.File(L"empty.dll"), 1024, std::nullopt},
    });
    {
        UniqueHandle locked(CreateFileW(copy.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        REQUIRE(locked);
        RunCases({{"a file opened by another without sharing", copy, 1024, std::nullopt}});
    }
    {
        UniqueHandle writer(CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
        REQUIRE(writer);
        RunCases({{"a file another has open for writing", copy, 1024, product_version, true}});
    }
    RunCases({{"the same file once released", copy, 1024, product_version}});
}

#if defined(__x86_64__)
namespace {

// What a platform call raises instead of returning.
struct PlatformFault {
    int code;
};

DWORD WINAPI RaisingInfoSize(LPCWSTR, LPDWORD)
{
    throw PlatformFault{67};
}

} // namespace

// x64 unwinds by tables, not by a chain of handlers: an exception that a call
// below the module raises reaches the host's handler above it only if the
// module's own frames have tables too.
TEST_CASE("an exception raised in a platform call the module makes reaches the host's handler")
{
    Plugin plugin;
    ImportPatch patch(plugin.module(), "version.dll", "GetFileVersionInfoSizeW",
                      reinterpret_cast<void*>(&RaisingInfoSize));
    TestStack stack;
    stack.Push(L"below");
    stack.Push(Fixture(L"product_version.dll"));
    int handled = 0;
    // Called as the installer calls it, from a frame the unwinder can read.
    try {
        plugin.Command("GetProductVersion")(nullptr, stack.string_size(), nullptr, stack.top(), nullptr);
    } catch (const PlatformFault& fault) {
        handled = fault.code;
    }
    CHECK(handled == 67);
    CHECK(stack.Strings() == std::vector<std::wstring>{L"below"});
}
#endif
