// Broken version resources, written byte by byte into a copy of a fixture and
// read under guard pages: a value or nothing, never a crash, never an access
// outside a block.
#include "fixtures.h"
#include "guarded_run.h"
#include "version_resource.h"

#include "test_framework.h"

#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <random>
#include <string>
#include <vector>

namespace {

const std::wstring product_version = L"1.2.3.4";
// Sixteen bytes: no alignment padding can follow it and stand in for a terminator.
const std::wstring even_value = L"1.2.3.45";

VersionResourceBlock Table(const std::wstring& name, std::vector<VersionResourceBlock> entries)
{
    VersionResourceBlock table;
    table.key = name;
    table.children = std::move(entries);
    return table;
}

VersionResourceBlock VarFileInfo()
{
    VersionResourceBlock translation;
    translation.key = L"Translation";
    translation.type = 0;
    translation.value = {0x09, 0x04, 0xB0, 0x04};
    translation.value_length = 4;
    VersionResourceBlock var;
    var.key = L"VarFileInfo";
    var.children.push_back(translation);
    return var;
}

// VS_VERSION_INFO holding the tables, then VarFileInfo if asked.
VersionResourceBlock Root(std::vector<VersionResourceBlock> tables, bool var_file_info = false)
{
    VersionResourceBlock root = VersionInfo({});
    root.children[0].children = std::move(tables);
    if (var_file_info)
        root.children.push_back(VarFileInfo());
    return root;
}

VersionResourceBlock Entry(const std::wstring& key, const std::wstring& value, bool terminated = true)
{
    return StringEntry(key, value, terminated);
}

VersionResourceBlock EmptyEntry(const std::wstring& key, WORD value_length)
{
    VersionResourceBlock entry = StringEntry(key, L"");
    entry.value.clear();
    entry.value_length = value_length;
    return entry;
}

std::vector<VersionResourceBlock> Usual()
{
    return {Entry(L"CompanyName", L"Orvane Labs"), Entry(L"ProductVersion", product_version)};
}

// Where each block of well-formed bytes lies.
struct Placed {
    size_t at;
    size_t length;
    std::wstring key;
    size_t value_at;
};

WORD WordAt(const std::vector<BYTE>& bytes, size_t at)
{
    return WORD(bytes[at] | (bytes[at + 1] << 8));
}

void PutWord(std::vector<BYTE>& bytes, size_t at, WORD value)
{
    bytes[at] = BYTE(value & 0xFF);
    bytes[at + 1] = BYTE(value >> 8);
}

size_t Align4(size_t n)
{
    return (n + 3) & ~size_t(3);
}

void Walk(const std::vector<BYTE>& bytes, size_t at, std::vector<Placed>& out)
{
    size_t length = WordAt(bytes, at);
    size_t value_length = WordAt(bytes, at + 2);
    WORD type = WordAt(bytes, at + 4);
    std::wstring key;
    size_t p = at + 6;
    for (; WordAt(bytes, p) != 0; p += 2)
        key += wchar_t(WordAt(bytes, p));
    size_t value_at = Align4(p + 2);
    out.push_back({at, length, key, value_at});
    size_t child = Align4(value_at + value_length * (type == 1 ? 2 : 1));
    while (child + 6 <= at + length) {
        Walk(bytes, child, out);
        child = Align4(child + WordAt(bytes, child));
    }
}

std::vector<Placed> Layout(const std::vector<BYTE>& bytes)
{
    std::vector<Placed> blocks;
    Walk(bytes, 0, blocks);
    return blocks;
}

const Placed& Block(const std::vector<Placed>& blocks, const std::wstring& key)
{
    for (const Placed& b : blocks) {
        if (b.key == key)
            return b;
    }
    throw std::logic_error("no such block");
}

// The same layout in the 16-bit form (ANSI keys and text, no type field).
std::vector<BYTE> Serialize16(const VersionResourceBlock& block)
{
    std::vector<BYTE> bytes(4, 0);
    bool text = block.type == 1;
    for (wchar_t c : block.key)
        bytes.push_back(BYTE(c));
    bytes.push_back(0);
    while (bytes.size() % 4 != 0)
        bytes.push_back(0);
    size_t value_bytes = 0;
    if (text) {
        for (size_t i = 0; i + 1 < block.value.size(); i += 2, ++value_bytes)
            bytes.push_back(block.value[i]);
    } else {
        bytes.insert(bytes.end(), block.value.begin(), block.value.end());
        value_bytes = block.value.size();
    }
    for (const VersionResourceBlock& child : block.children) {
        while (bytes.size() % 4 != 0)
            bytes.push_back(0);
        std::vector<BYTE> child_bytes = Serialize16(child);
        bytes.insert(bytes.end(), child_bytes.begin(), child_bytes.end());
    }
    PutWord(bytes, 0, WORD(bytes.size()));
    PutWord(bytes, 2, WORD(value_bytes));
    return bytes;
}

struct Expect {
    enum Kind { Exactly, Nothing, NothingOr } kind;
    std::wstring text;

    bool Accepts(const std::optional<std::wstring>& pushed) const
    {
        switch (kind) {
        case Exactly: return pushed == text;
        case Nothing: return !pushed;
        case NothingOr: return !pushed || *pushed == text;
        }
        return false;
    }
};

Expect Exactly(const std::wstring& text) { return {Expect::Exactly, text}; }
Expect Nothing() { return {Expect::Nothing, L""}; }
Expect NothingOr(const std::wstring& text) { return {Expect::NothingOr, text}; }

std::string Show(const std::optional<std::wstring>& pushed)
{
    return pushed ? "\"" + Narrow(*pushed) + "\"" : "nothing";
}

struct Case {
    std::string what;
    std::vector<BYTE> bytes;
    Expect expect;
};

// Each case expects the one answer the module's rule gives: a block that
// overruns its parent, a key without its terminator, a type other than 0 or
// 1 or a value length of 0 gives nothing; a value terminated within its
// length, or just after it, is read. Only where the answer rests on bytes the
// platform leaves past the data it copied may it be either.
std::vector<Case> MalformedCases()
{
    std::vector<Case> cases;
    auto add = [&](std::string what, std::vector<BYTE> bytes, Expect expect) {
        cases.push_back({std::move(what), std::move(bytes), expect});
    };
    auto patched = [](std::vector<BYTE> bytes, const std::function<void(std::vector<BYTE>&,
                                                                        const std::vector<Placed>&)>& edit) {
        std::vector<Placed> blocks = Layout(bytes);
        edit(bytes, blocks);
        return bytes;
    };
    const std::vector<BYTE> usual = Serialize(Root({Table(L"040904b0", Usual())}, true));

    add("well formed", usual, Exactly(product_version));
    add("well formed, ProductVersion first",
        Serialize(Root({Table(L"040904b0", {Entry(L"ProductVersion", product_version),
                                           Entry(L"CompanyName", L"Orvane Labs")})})),
        Exactly(product_version));

    // Values and their terminators.
    add("value without terminator at the end of the data",
        Serialize(Root({Table(L"040904b0", {Entry(L"ProductVersion", even_value, false)})})), Nothing());
    add("odd-length value without terminator at the end of the data",
        Serialize(Root({Table(L"040904b0", {Entry(L"ProductVersion", product_version, false)})})),
        Nothing());
    add("value without terminator, another entry after it",
        Serialize(Root({Table(L"040904b0", {Entry(L"ProductVersion", even_value, false),
                                           Entry(L"CompanyName", L"Orvane Labs")})})),
        Nothing());
    add("value without terminator, VarFileInfo after it",
        Serialize(Root({Table(L"040904b0", {Entry(L"ProductVersion", even_value, false)})}, true)),
        Nothing());
    add("zero-length value at the end of the data",
        Serialize(Root({Table(L"040904b0", {EmptyEntry(L"ProductVersion", 0)})})), Nothing());
    add("ProductVersion with no value, another entry after it",
        Serialize(Root({Table(L"040904b0", {EmptyEntry(L"ProductVersion", 0),
                                           Entry(L"CompanyName", L"Orvane Labs")})})),
        Nothing());
    add("ProductVersion with no value, VarFileInfo after it",
        Serialize(Root({Table(L"040904b0", {EmptyEntry(L"ProductVersion", 0)})}, true)), Nothing());
    {
        VersionResourceBlock entry = Entry(L"ProductVersion", product_version);
        entry.value_length = WORD(product_version.size());
        add("value length counting the characters but not the terminator right after",
            Serialize(Root({Table(L"040904b0", {entry, Entry(L"CompanyName", L"Orvane Labs")})})),
            Exactly(product_version));
    }
    {
        VersionResourceBlock entry = Entry(L"ProductVersion", product_version);
        entry.type = 2;
        add("ProductVersion entry of type 2", Serialize(Root({Table(L"040904b0", {entry})}, true)), Nothing());
    }
    add("ProductVersion claiming 8 characters and holding none, at the end",
        Serialize(Root({Table(L"040904b0", {EmptyEntry(L"ProductVersion", 8)})})), Nothing());
    {
        VersionResourceBlock entry = Entry(L"ProductVersion", product_version);
        entry.value_length = 0xFFFF;
        add("value length 0xFFFF on a terminated value",
            Serialize(Root({Table(L"040904b0", {entry})})), Exactly(product_version));
    }
    {
        VersionResourceBlock entry = Entry(L"ProductVersion", product_version);
        entry.value_length = 0;
        add("value length 0 on a terminated value, another entry after it",
            Serialize(Root({Table(L"040904b0", {entry, Entry(L"CompanyName", L"Orvane Labs")})})),
            Nothing());
    }

    // The root's length.
    for (WORD length : {WORD(0), WORD(2), WORD(6)}) {
        add("root length " + std::to_string(length),
            patched(usual, [&](std::vector<BYTE>& b, const std::vector<Placed>&) { PutWord(b, 0, length); }),
            Nothing());
    }
    add("root length ending on the value's terminator",
        patched(usual, [](std::vector<BYTE>& b, const std::vector<Placed>& blocks) {
            PutWord(b, 0, WORD(Block(blocks, L"ProductVersion").value_at + 2 * product_version.size()));
        }),
        Nothing());
    add("root length ending inside the value",
        patched(usual, [](std::vector<BYTE>& b, const std::vector<Placed>& blocks) {
            PutWord(b, 0, WORD(Block(blocks, L"ProductVersion").value_at + 4));
        }),
        Nothing());
    add("root length 0xFFFF",
        patched(usual, [](std::vector<BYTE>& b, const std::vector<Placed>&) { PutWord(b, 0, 0xFFFF); }),
        Nothing());
    add("root length 0xFFFF, no such table",
        patched(Serialize(Root({Table(L"040904e4", Usual())})),
                [](std::vector<BYTE>& b, const std::vector<Placed>&) { PutWord(b, 0, 0xFFFF); }),
        Nothing());
    add("root value length 0",
        patched(usual, [](std::vector<BYTE>& b, const std::vector<Placed>&) { PutWord(b, 2, 0); }),
        Nothing());
    add("root value length 0xFFFF",
        patched(usual, [](std::vector<BYTE>& b, const std::vector<Placed>&) { PutWord(b, 2, 0xFFFF); }),
        Nothing());

    // Children that overrun their parents, and parents that end early.
    auto length_of = [&](const std::wstring& key, WORD length, const std::vector<BYTE>& base) {
        return patched(base, [&](std::vector<BYTE>& b, const std::vector<Placed>& blocks) {
            PutWord(b, Block(blocks, key).at, length);
        });
    };
    add("StringFileInfo length 0xFFFF", length_of(L"StringFileInfo", 0xFFFF, usual),
        Nothing());
    add("StringFileInfo length 0xFFFF, no such table",
        length_of(L"StringFileInfo", 0xFFFF, Serialize(Root({Table(L"040704b0", Usual())}, true))),
        Nothing());
    add("table length 0xFFFF", length_of(L"040904b0", 0xFFFF, usual), Nothing());
    add("table length 0xFFFF, no ProductVersion",
        length_of(L"040904b0", 0xFFFF,
                  Serialize(Root({Table(L"040904b0", {Entry(L"CompanyName", L"Orvane Labs")})}, true))),
        Nothing());
    add("ProductVersion entry length 0xFFFF", length_of(L"ProductVersion", 0xFFFF, usual),
        Nothing());
    add("ProductVersion entry 4 bytes longer than its table",
        patched(usual, [](std::vector<BYTE>& b, const std::vector<Placed>& blocks) {
            const Placed& entry = Block(blocks, L"ProductVersion");
            const Placed& table = Block(blocks, L"040904b0");
            PutWord(b, entry.at, WORD(table.at + table.length - entry.at + 4));
        }),
        Nothing());
    add("entry before ProductVersion of length 0xFFFF", length_of(L"CompanyName", 0xFFFF, usual),
        Nothing());
    add("entry before ProductVersion of length 0", length_of(L"CompanyName", 0, usual),
        Nothing());
    add("entry before ProductVersion of length 2", length_of(L"CompanyName", 2, usual),
        Nothing());
    add("table ending before ProductVersion",
        patched(usual, [](std::vector<BYTE>& b, const std::vector<Placed>& blocks) {
            PutWord(b, Block(blocks, L"040904b0").at,
                    WORD(Block(blocks, L"ProductVersion").at - Block(blocks, L"040904b0").at));
        }),
        Nothing());
    add("table ending inside ProductVersion's key",
        patched(usual, [](std::vector<BYTE>& b, const std::vector<Placed>& blocks) {
            PutWord(b, Block(blocks, L"040904b0").at,
                    WORD(Block(blocks, L"ProductVersion").at + 10 - Block(blocks, L"040904b0").at));
        }),
        Nothing());
    add("StringFileInfo value length 0x100, text",
        patched(usual, [](std::vector<BYTE>& b, const std::vector<Placed>& blocks) {
            PutWord(b, Block(blocks, L"StringFileInfo").at + 2, 0x100);
        }),
        Nothing());

    // Keys without terminators.
    add("table name without terminator",
        patched(usual, [](std::vector<BYTE>& b, const std::vector<Placed>& blocks) {
            PutWord(b, Block(blocks, L"040904b0").at + 6 + 2 * 8, L'X');
        }),
        Nothing());
    add("ProductVersion key without terminator",
        patched(usual, [](std::vector<BYTE>& b, const std::vector<Placed>& blocks) {
            PutWord(b, Block(blocks, L"ProductVersion").at + 6 + 2 * 14, L'X');
        }),
        Nothing());

    // A resource in the 16-bit layout, inside a 32-bit file.
    add("16-bit layout", Serialize16(Root({Table(L"040904b0", Usual())}, true)), Nothing());

    // Truncated: the lengths still claim the whole, or the root claims the cut.
    const size_t terminator_end = Block(Layout(usual), L"ProductVersion").value_at +
                                  2 * (product_version.size() + 1);
    const std::vector<Placed> blocks = Layout(usual);
    std::vector<size_t> cuts = {1, 2, 3, 5, 6, 7, 20, 40, 91, 92};
    for (const wchar_t* key : {L"StringFileInfo", L"040904b0", L"CompanyName", L"ProductVersion", L"VarFileInfo"}) {
        cuts.push_back(Block(blocks, key).at);
        cuts.push_back(Block(blocks, key).at + 3);
        cuts.push_back(Block(blocks, key).at + 10);
    }
    cuts.push_back(terminator_end - 2);
    cuts.push_back(terminator_end - 1);
    cuts.push_back(terminator_end);
    cuts.push_back(usual.size() - 1);
    for (size_t cut : std::set<size_t>(cuts.begin(), cuts.end())) {
        if (cut == 0 || cut >= usual.size())
            continue;
        std::vector<BYTE> bytes(usual.begin(), usual.begin() + long(cut));
        // Past the terminator the value is whole, but the root still claims the
        // bytes after the cut: what the platform leaves there decides.
        Expect expect = cut >= terminator_end ? NothingOr(product_version) : Nothing();
        add("cut to " + std::to_string(cut) + " of " + std::to_string(usual.size()) + " bytes", bytes, expect);
        if (cut >= 2) {
            // Only a cut between StringFileInfo and VarFileInfo leaves every
            // block inside the root.
            PutWord(bytes, 0, WORD(cut));
            add("cut to " + std::to_string(cut) + " bytes, the root's length too", bytes,
                cut == Block(blocks, L"VarFileInfo").at ? Exactly(product_version) : Nothing());
        }
    }
    return cases;
}

const size_t slot_capacity = 2048;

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

TEST_CASE("malformed version resources, one by one")
{
    ScratchFolder folder;
    ResourceSlot slot(Fixture(L"no_version.dll"), folder.File(L"malformed.dll"), slot_capacity);
    for (GuardSide side : {GuardSide::After, GuardSide::Before}) {
        GuardHeap heap(side);
        HookedPlugin plugin(&heap);
        HookedPlugin::ResetPlans();
        for (const Case& c : MalformedCases()) {
            const std::string label = c.what + (side == GuardSide::After ? ", guard after" : ", guard before");
            SetCaseLabel(label);
            slot.Write(c.bytes);
            GuardedOutcome outcome = RunGuarded(plugin, heap, slot.path());
            INFO(label);
            INFO("resource bytes:\n" << Hex(c.bytes));
            INFO("pushed: " << Show(outcome.pushed) << "; size answered " << outcome.info_size);
            INFO(outcome.Report());
            CHECK(outcome.problems.empty());
            CHECK(outcome.violations.empty());
            CHECK(c.expect.Accepts(outcome.pushed));
        }
    }
}

TEST_CASE("random mutants of a good resource, fixed seed")
{
    const int mutant_count = 2000;
    VersionResourceBlock good = Root({Table(L"040904b0", {Entry(L"CompanyName", L"Orvane Labs"),
                                                  Entry(L"FileVersion", L"9.8.7.6"),
                                                  Entry(L"ProductVersion", product_version),
                                                  Entry(L"ProductName", L"Palvex")}),
                              Table(L"040704b0", {Entry(L"ProductVersion", L"5.6.7.8")})},
                             true);
    const std::vector<BYTE> base = Serialize(good);
    const std::vector<Placed> blocks = Layout(base);

    ScratchFolder folder;
    ResourceSlot slot(Fixture(L"no_version.dll"), folder.File(L"mutant.dll"), slot_capacity);

    std::mt19937 random(20240611u);
    auto below = [&](size_t n) { return size_t(random() % n); };
    const WORD lengths[] = {0, 1, 2, 4, 6, 0x7FFF, 0x8000, 0xFFFF};

    int with_violations = 0, with_problems = 0;
    std::vector<std::string> examples;
    GuardHeap heap;
    HookedPlugin plugin(&heap);
    HookedPlugin::ResetPlans();
    for (int i = 0; i < mutant_count; ++i) {
        std::vector<BYTE> bytes = base;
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
                const Placed& b = blocks[below(blocks.size())];
                size_t field = b.at + 2 * below(2);
                if (field + 2 > bytes.size())
                    break;
                WORD old = WordAt(bytes, field);
                WORD choices[] = {lengths[below(8)], WORD(old + 2), WORD(old - 2), WORD(old * 2),
                                  WORD(random())};
                PutWord(bytes, field, choices[below(5)]);
                break;
            }
            case 2: // cut short
                if (bytes.size() > 1)
                    bytes.resize(1 + below(bytes.size() - 1));
                break;
            default: { // a type field that is neither text nor binary
                const Placed& b = blocks[below(blocks.size())];
                if (b.at + 6 <= bytes.size())
                    PutWord(bytes, b.at + 4, WORD(below(3) == 0 ? 0x20 + below(0x60) : below(4)));
                break;
            }
            }
        }
        heap.set_side(i % 2 == 0 ? GuardSide::After : GuardSide::Before);
        SetCaseLabel("mutant " + std::to_string(i) + ": " + Hex(bytes));
        slot.Write(bytes);
        GuardedOutcome outcome = RunGuarded(plugin, heap, slot.path());
        with_violations += outcome.violations.empty() ? 0 : 1;
        with_problems += outcome.problems.empty() ? 0 : 1;
        if ((!outcome.violations.empty() || !outcome.problems.empty()) && examples.size() < 3)
            examples.push_back("mutant " + std::to_string(i) + " (" + std::to_string(bytes.size()) +
                               " bytes), pushed " + Show(outcome.pushed) + ":\n" + outcome.Report() +
                               Hex(bytes));
    }
    std::string shown;
    for (const std::string& example : examples)
        shown += example + "\n";
    INFO("the first mutants with a fault:\n" << shown);
    CHECK(with_violations == 0);
    CHECK(with_problems == 0);
}
