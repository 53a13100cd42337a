// Broken version resources, written byte by byte into a copy of a fixture and
// read through the platform under guard pages: a value or nothing, never a
// crash, never an access outside a block; random variants answer what a second
// reading, written from the format alone, gives. The check itself meets every
// row of the table in memory (version_check_test); the rows here are those
// whose answer rests on what the platform and the heap do.
#include "fixtures.h"
#include "format_reading.h"
#include "guarded_run.h"
#include "import_patch.h"
#include "malformed_resources.h"

#include "test_framework.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Show(const std::optional<std::wstring>& pushed)
{
    return pushed ? "\"" + Narrow(*pushed) + "\"" : "nothing";
}

std::optional<std::wstring> Pushed(const Expect& expect)
{
    if (expect.check == ValueCheck::found)
        return expect.text;
    return std::nullopt;
}

// The one debug line the command writes for a file with that answer.
std::wstring CommandLine(const Expect& expect, const std::wstring& path)
{
    const wchar_t* outcome = expect.check == ValueCheck::found    ? L"found"
                             : expect.check == ValueCheck::absent ? L"no 040904b0 ProductVersion"
                                                                  : L"the version resource was refused as malformed";
    return L"Palvex_U: GetProductVersion: " + std::wstring(outcome) + L": \"" + path + L"\"\n";
}

// Rows whose answer a heap block's old contents decided before the module
// filled its block (resources cut short, terminators past the entry), rows on
// which the platform's own lookup reads or writes past the buffer unless the
// check keeps it away, and sound ones beside them.
const char* const rows_through_files[] = {
    "well formed",
    "value length counting the characters but not the terminator right after",
    "value without terminator at the end of the data",
    "ProductVersion entry 2 bytes short of its terminator, the table's last",
    "terminator overwritten, padding after the entry",
    "root length 0xFFFF",
    "table length 0xFFFF",
    "ProductVersion entry length 0xFFFF",
    "16-bit layout",
    "root of type 'V' with a 16-bit path after the 32-bit one",
    "cut to 258 of 328 bytes",
    "root claiming 64 bytes more than the resource holds",
    "cut inside the last key, Translation",
    "ProductVersion last, whole",
    "ProductVersion last, cut at its value's terminator",
    "ProductVersion last, cut inside its value",
    "no 040904b0 table, another one in its place",
    "entry before ProductVersion 3 bytes short of its value",
    "VarFileInfo first, its length 1 past a multiple of 4",
    "StringFileInfo carrying a text value",
    "the table carrying a text value",
    "value length one short of the characters, the terminator two past it",
    "root claiming the whole buffer, a child starting 4 bytes before its end",
};

const size_t slot_capacity = 2048;

// What a fresh heap block holds is arbitrary. The module's own blocks are
// made to start with a given byte, on top of the guard heap's hooks.
struct HeapFillState {
    decltype(&HeapAlloc) next = nullptr;
    BYTE fill = 0;
} heap_fill;

LPVOID WINAPI FilledHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes)
{
    void* p = heap_fill.next(heap, flags, bytes);
    if (p != nullptr && !(flags & HEAP_ZERO_MEMORY))
        memset(p, heap_fill.fill, bytes);
    return p;
}

class HeapFill {
public:
    HeapFill(const HookedPlugin& plugin, BYTE fill)
        : patch_(plugin.module(), "kernel32.dll", "HeapAlloc", reinterpret_cast<void*>(&FilledHeapAlloc))
    {
        heap_fill.next = reinterpret_cast<decltype(&HeapAlloc)>(patch_.original());
        heap_fill.fill = fill;
    }

private:
    ImportPatch patch_;
};

// The fills of a fresh block that gave different answers before: one that
// ends nothing, and zeros, which end keys and values.
const BYTE heap_fills[] = {0xA5, 0x00};

std::string FillName(BYTE fill)
{
    char text[8];
    snprintf(text, sizeof text, "0x%02X", fill);
    return text;
}

} // namespace

TEST_CASE("a resource slot's writes are what the version functions read")
{
    ScratchFolder folder;
    ResourceSlot slot(Fixture(L"no_version.dll"), folder.File(L"slot.dll"), slot_capacity);
    GuardHeap heap;
    HookedPlugin plugin(&heap);
    HookedPlugin::ResetPlans();
    for (const wchar_t* value : {L"1.0", L"2.22.333", L"", L"4"}) {
        slot.Write(Serialize(Root({Table(L"040904b0", {Entry(L"ProductVersion", value)})})));
        CHECK(RunGuarded(plugin, heap, slot.path()).pushed == std::wstring(value));
    }
    slot.Write(Serialize(Root({Table(L"040704b0", {Entry(L"ProductVersion", L"1.0")})})));
    CHECK(RunGuarded(plugin, heap, slot.path()).pushed == std::nullopt);
}

TEST_CASE("malformed version resources through real files, one by one")
{
    ScratchFolder folder;
    ResourceSlot slot(Fixture(L"no_version.dll"), folder.File(L"malformed.dll"), slot_capacity);
    const std::vector<MalformedCase> cases = MalformedCases();
    for (GuardSide side : {GuardSide::After, GuardSide::Before}) {
        for (BYTE fill : heap_fills) {
            GuardHeap heap(side);
            HookedPlugin plugin(&heap);
            HookedPlugin::ResetPlans();
            HeapFill filled(plugin, fill);
            for (const char* row : rows_through_files) {
                const MalformedCase& c = CaseNamed(cases, row);
                const std::string label = c.what + (side == GuardSide::After ? ", guard after" : ", guard before") +
                                          ", heap blocks " + FillName(fill);
                SetCaseLabel(label);
                slot.Write(c.bytes);
                GuardedOutcome outcome = RunGuarded(plugin, heap, slot.path());
                INFO(label);
                INFO("resource bytes:\n" << Hex(c.bytes));
                INFO("pushed: " << Show(outcome.pushed) << "; size answered " << outcome.info_size);
                INFO(outcome.Report());
                CHECK(outcome.problems.empty());
                CHECK(outcome.violations.empty());
                CHECK(outcome.pushed == Pushed(c.expect));
            }
        }
    }
}

TEST_CASE("random variants of a good resource answer as the format reads them")
{
    const int variant_count = 3000;
    // Good resources the platform reads: the usual layout, one whose blocks
    // on the path carry text values, and one whose VarFileInfo comes first
    // with a length 1 past a multiple of 4.
    const std::vector<VersionResourceBlock> tables = {
        Table(L"040904b0", {Entry(L"CompanyName", L"Orvane Labs"), Entry(L"FileVersion", L"9.8.7.6"),
                            Entry(L"ProductVersion", product_version), Entry(L"ProductName", L"Palvex")}),
        Table(L"040704b0", {Entry(L"ProductVersion", L"5.6.7.8")})};
    VersionResourceBlock texts = Root({Carrying(tables[0], L"abc"), tables[1]}, true);
    texts.children[0] = Carrying(texts.children[0], L"de");
    VersionResourceBlock var_first = Root(tables);
    var_first.children.insert(var_first.children.begin(), VarFileInfoOf(5));
    std::vector<std::vector<BYTE>> bases;
    std::vector<std::vector<PlacedBlock>> layouts;
    for (const VersionResourceBlock& good : {Root(tables, true), texts, var_first}) {
        bases.push_back(Serialize(good));
        layouts.push_back(Layout(bases.back()));
    }
    ScratchFolder folder;
    ResourceSlot slot(Fixture(L"no_version.dll"), folder.File(L"variant.dll"), slot_capacity);

    std::mt19937 random(20240611u);
    auto below = [&](size_t n) { return size_t(random() % n); };
    const WORD lengths[] = {0, 1, 2, 4, 6, 0x7FFF, 0x8000, 0xFFFF};

    int with_violations = 0, with_problems = 0, disagreeing = 0;
    std::vector<std::string> examples;
    GuardHeap heap;
    HookedPlugin plugin(&heap);
    plugin.Require("OutputDebugStringW");
    HookedPlugin::ResetPlans();
    for (int i = 0; i < variant_count; ++i) {
        std::vector<BYTE> bytes = bases[size_t(i) % bases.size()];
        const std::vector<PlacedBlock>& blocks = layouts[size_t(i) % bases.size()];
        int edits = 1 + int(below(3));
        for (int e = 0; e < edits; ++e) {
            const size_t kind = below(4);
            switch (kind) {
            case 0: { // flip a few bytes
                int flips = 1 + int(below(4));
                for (int f = 0; f < flips; ++f)
                    bytes[below(bytes.size())] ^= BYTE(1 + below(255));
                break;
            }
            case 1: { // a length or value length that lies
                const PlacedBlock& b = blocks[below(blocks.size())];
                size_t field = b.at + 2 * below(2);
                if (field + 2 > bytes.size())
                    break;
                WORD old = WordAt(bytes, field);
                const int off = 1 + int(below(7));
                WORD choices[] = {lengths[below(8)], WORD(old + 2), WORD(old - 2), WORD(old * 2),
                                  WORD(random()), WORD(old + off), WORD(old - off)};
                PutWord(bytes, field, choices[below(7)]);
                break;
            }
            case 2: // cut short
                if (bytes.size() > 1)
                    bytes.resize(1 + below(bytes.size() - 1));
                break;
            default: { // a type field that is neither text nor binary
                const PlacedBlock& b = blocks[below(blocks.size())];
                if (b.at + 6 <= bytes.size())
                    PutWord(bytes, b.at + 4, WORD(below(3) == 0 ? 0x20 + below(0x60) : below(4)));
                break;
            }
            }
        }
        heap.set_side(i % 2 == 0 ? GuardSide::After : GuardSide::Before);
        SetCaseLabel("variant " + std::to_string(i) + ": " + Hex(bytes));
        slot.Write(bytes);
        HookedPlugin::TakeDebugLines();
        GuardedOutcome outcome = RunGuarded(plugin, heap, slot.path());
        const Expect read = ReadByFormat(PlatformBuffer(bytes));
        const std::vector<std::wstring> lines = HookedPlugin::TakeDebugLines();
        const bool agrees = outcome.pushed == Pushed(read) &&
                            lines == std::vector<std::wstring>{CommandLine(read, slot.path())};
        with_violations += outcome.violations.empty() ? 0 : 1;
        with_problems += outcome.problems.empty() ? 0 : 1;
        disagreeing += agrees ? 0 : 1;
        if ((!agrees || !outcome.violations.empty() || !outcome.problems.empty()) && examples.size() < 3)
            examples.push_back("variant " + std::to_string(i) + " (" + std::to_string(bytes.size()) +
                               " bytes), pushed " + Show(outcome.pushed) + ", the format reads " +
                               Show(Pushed(read)) + ":\n" + Narrow(lines.empty() ? L"" : lines[0]) +
                               "\n" + outcome.Report() + Hex(bytes));
    }
    std::string shown;
    for (const std::string& example : examples)
        shown += example + "\n";
    INFO("the first variants with a fault:\n" << shown);
    CHECK(with_violations == 0);
    CHECK(with_problems == 0);
    CHECK(disagreeing == 0);
}

namespace {

// A platform that reports fewer bytes than a root's header holds.
struct SmallSizeState {
    decltype(&GetFileVersionInfoSizeW) next = nullptr;
    DWORD size = 0;
} small_size;

DWORD WINAPI SmallInfoSize(LPCWSTR name, LPDWORD handle)
{
    DWORD size = small_size.next(name, handle);
    return size < small_size.size ? size : small_size.size;
}

} // namespace

TEST_CASE("a version buffer too small for the root's header is never read")
{
    ScratchFolder folder;
    ResourceSlot slot(Fixture(L"no_version.dll"), folder.File(L"small.dll"), slot_capacity);
    slot.Write(Serialize(Root({Table(L"040904b0", Usual())}, true)));
    GuardHeap heap(GuardSide::After);
    HookedPlugin plugin(&heap);
    HookedPlugin::ResetPlans();
    ImportPatch patch(plugin.module(), "version.dll", "GetFileVersionInfoSizeW",
                      reinterpret_cast<void*>(&SmallInfoSize));
    small_size.next = reinterpret_cast<decltype(&GetFileVersionInfoSizeW)>(patch.original());
    // Below 2 bytes the platform itself reads past the buffer.
    for (DWORD size : {DWORD(2), DWORD(4), DWORD(5)}) {
        small_size.size = size;
        SetCaseLabel("version buffer of " + std::to_string(size) + " bytes");
        GuardedOutcome outcome = RunGuarded(plugin, heap, slot.path());
        INFO("buffer of " << size << " bytes; pushed " << Show(outcome.pushed));
        INFO(outcome.Report());
        CHECK(outcome.info_size != 0);
        CHECK(outcome.problems.empty());
        CHECK(outcome.violations.empty());
        CHECK(!outcome.pushed);
    }
}

// The module fills its buffer with all-ones before the platform writes into
// it, and relies on this: what the platform writes inside the root's extent
// is the resource's own bytes, from its start; every other byte there keeps
// the fill. The size and the signature are what this platform does besides.
TEST_CASE("what the platform writes into a version buffer")
{
    ScratchFolder folder;
    ResourceSlot slot(Fixture(L"no_version.dll"), folder.File(L"platform.dll"), slot_capacity);
    const std::vector<BYTE> usual = Serialize(Root({Table(L"040904b0", Usual())}, true));
    auto with_root = [](std::vector<BYTE> bytes, size_t length) {
        PutWord(bytes, 0, WORD(length));
        return bytes;
    };
    const std::vector<std::pair<std::string, std::vector<BYTE>>> resources = {
        {"well formed", usual},
        {"cut to 201 bytes, the root claiming the whole",
         std::vector<BYTE>(usual.begin(), usual.begin() + 201)},
        {"cut to 7 bytes", std::vector<BYTE>(usual.begin(), usual.begin() + 7)},
        {"root claiming 20 bytes less", with_root(usual, usual.size() - 20)},
        {"root claiming 64 bytes more", with_root(usual, usual.size() + 64)},
        {"root claiming more than the buffer", with_root(usual, 2 * usual.size() + 1)},
        {"root length 0xFFFF", with_root(usual, 0xFFFF)},
        {"16-bit layout", Serialize16(Root({Table(L"040904b0", Usual())}, true))},
    };
    const BYTE signature[] = {'F', 'E', '2', 'X'};
    for (const auto& [what, bytes] : resources) {
        INFO(what << " (" << bytes.size() << " bytes)");
        slot.Write(bytes);
        DWORD handle = 1;
        const DWORD size = GetFileVersionInfoSizeW(slot.path().c_str(), &handle);
        CHECK(size == 2 * bytes.size() + 4);
        REQUIRE(size >= bytes.size());
        std::vector<BYTE> buffer(size, 0xFF);
        REQUIRE(GetFileVersionInfoW(slot.path().c_str(), 0, size, buffer.data()));

        const size_t declared = WordAt(bytes, 0);
        std::vector<BYTE> expected(size, 0xFF);
        std::copy(bytes.begin(), bytes.end(), expected.begin());
        if (declared + sizeof signature <= size)
            std::copy(signature, signature + sizeof signature, expected.begin() + long(declared));
        CHECK(Hex(buffer) == Hex(expected));

        // What the module relies on, whatever the size and the signature.
        bool resource_bytes = true;
        for (size_t i = 0; i < declared && i < size; ++i)
            resource_bytes = resource_bytes && buffer[i] == (i < bytes.size() ? bytes[i] : 0xFF);
        CHECK(resource_bytes);
    }
}

namespace {

// A platform lookup that answers another place than the block's layout gives.
struct MovedAnswerState {
    decltype(&VerQueryValueW) next = nullptr;
    bool null = false;
    ptrdiff_t offset = 0;
} moved_answer;

BOOL WINAPI MovedVerQueryValue(LPCVOID block, LPCWSTR query, LPVOID* value, PUINT length)
{
    BOOL found = moved_answer.next(block, query, value, length);
    if (found)
        *value = moved_answer.null ? nullptr : static_cast<BYTE*>(*value) + moved_answer.offset;
    return found;
}

} // namespace

TEST_CASE("a value is pushed only from the entry the layout check found")
{
    ScratchFolder folder;
    ResourceSlot slot(Fixture(L"no_version.dll"), folder.File(L"moved.dll"), slot_capacity);
    const std::vector<BYTE> bytes = Serialize(
        Root({Table(L"040904b0", {Entry(L"ProductVersion", product_version), Entry(L"CompanyName", L"Orvane")})},
             true));
    slot.Write(bytes);
    const std::vector<PlacedBlock> blocks = Layout(bytes);
    const ptrdiff_t to_next_value =
        ptrdiff_t(Block(blocks, L"CompanyName").value_at) - ptrdiff_t(Block(blocks, L"ProductVersion").value_at);
    GuardHeap heap(GuardSide::After);
    HookedPlugin plugin(&heap);
    plugin.Require("OutputDebugStringW");
    HookedPlugin::ResetPlans();
    ImportPatch patch(plugin.module(), "version.dll", "VerQueryValueW",
                      reinterpret_cast<void*>(&MovedVerQueryValue));
    moved_answer.next = reinterpret_cast<decltype(&VerQueryValueW)>(patch.original());
    struct Answer {
        const char* what;
        bool null;
        ptrdiff_t offset;
        std::optional<std::wstring> expected;
        const wchar_t* outcome; // in the command's debug line
    };
    const wchar_t refused[] = L"the version resource was refused as malformed";
    const Answer answers[] = {
        {"the value itself", false, 0, product_version, L"found"},
        {"one character into the value", false, 2, std::nullopt, refused},
        {"the next entry's value", false, to_next_value, std::nullopt, refused},
        {"a null pointer", true, 0, std::nullopt, refused},
    };
    for (const Answer& answer : answers) {
        moved_answer.null = answer.null;
        moved_answer.offset = answer.offset;
        SetCaseLabel(std::string("lookup answering ") + answer.what);
        HookedPlugin::TakeDebugLines();
        GuardedOutcome outcome = RunGuarded(plugin, heap, slot.path());
        INFO("lookup answering " << std::string(answer.what) << "; pushed " << Show(outcome.pushed));
        INFO(outcome.Report());
        CHECK(outcome.problems.empty());
        CHECK(outcome.violations.empty());
        CHECK(outcome.pushed == answer.expected);
        const std::vector<std::wstring> lines = HookedPlugin::TakeDebugLines();
        CHECK(lines == std::vector<std::wstring>{L"Palvex_U: GetProductVersion: " + std::wstring(answer.outcome) +
                                                 L": \"" + slot.path() + L"\"\n"});
    }
}
