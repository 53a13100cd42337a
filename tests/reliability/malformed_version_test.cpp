// Broken version resources, written byte by byte into a copy of a fixture and
// read under guard pages: a value or nothing, never a crash, never an access
// outside a block.
#include "fixtures.h"
#include "guarded_run.h"
#include "import_patch.h"
#include "version_resource.h"

#include "test_framework.h"

#include <cstdio>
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
    enum Kind { Exactly, Nothing } kind;
    std::wstring text;

    bool Accepts(const std::optional<std::wstring>& pushed) const
    {
        return kind == Exactly ? pushed == text : !pushed;
    }
};

Expect Exactly(const std::wstring& text) { return {Expect::Exactly, text}; }
Expect Nothing() { return {Expect::Nothing, L""}; }

std::string Show(const std::optional<std::wstring>& pushed)
{
    return pushed ? "\"" + Narrow(*pushed) + "\"" : "nothing";
}

struct Case {
    std::string what;
    std::vector<BYTE> bytes;
    Expect expect;
};

// Each case expects the one answer the module's rule gives, whatever a fresh
// heap block held: a block the lookup reads that overruns its parent, a key
// without its terminator, a type other than 0 or 1, or a value length of 0
// gives nothing; a value terminated inside its own entry, within its length or
// just after it, is read. A resource cut short answers only when every block
// and character the lookup reads lies in the bytes the file holds.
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

    // Values that must lie inside their own entry.
    {
        VersionResourceBlock entry = Entry(L"ProductVersion", L"");
        entry.value_length = 0;
        add("value length 0 on an empty terminated value, at the end of the data",
            Serialize(Root({Table(L"040904b0", {Entry(L"CompanyName", L"Orvane Labs"), entry})})), Nothing());
        add("value length 0 on an empty terminated value, another entry after it",
            Serialize(Root({Table(L"040904b0", {entry, Entry(L"CompanyName", L"Orvane Labs")})})), Nothing());
    }
    {
        // Zeros that a walk into the entry's children would read as a block.
        VersionResourceBlock entry = Entry(L"ProductVersion", product_version);
        entry.value.resize(entry.value.size() + 8, 0);
        add("zero bytes after the value's terminator, inside the entry",
            Serialize(Root({Table(L"040904b0", {entry, Entry(L"CompanyName", L"Orvane Labs")})}, true)),
            Exactly(product_version));
    }
    for (int short_by : {1, 2}) {
        for (bool last : {false, true}) {
            VersionResourceBlock entry = Entry(L"ProductVersion", product_version);
            entry.length_override = WORD(Serialize(entry).size() - size_t(short_by));
            std::vector<VersionResourceBlock> entries = {Entry(L"CompanyName", L"Orvane Labs"), entry};
            if (!last)
                std::swap(entries[0], entries[1]);
            add("ProductVersion entry " + std::to_string(short_by) + " bytes short of its terminator" +
                    (last ? ", the table's last" : ", another entry after it"),
                Serialize(Root({Table(L"040904b0", entries)}, true)), Nothing());
        }
    }
    {
        // Thirteen characters: the entry ends two bytes before the next one,
        // and the zero padding between them is no terminator of this value.
        VersionResourceBlock entry = StringEntry(L"ProductVersion", L"12.0.21005.19", false);
        add("terminator overwritten, padding after the entry",
            Serialize(Root({Table(L"040904b0", {entry, Entry(L"CompanyName", L"Orvane Labs")})}, true)),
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
    // The platform reads a root whose fifth byte is printable in the 16-bit
    // layout, however well its blocks read in the 32-bit one.
    for (WORD type : {WORD(0x20), WORD(0x56), WORD(0x7F)}) {
        add("root of type " + std::to_string(type) + ", its fifth byte printable",
            patched(usual, [&](std::vector<BYTE>& b, const std::vector<Placed>&) { PutWord(b, 4, type); }),
            Nothing());
    }
    {
        // Sound in the 32-bit layout, and a 16-bit path to a ProductVersion
        // after it: the 16-bit root's key is "V", its first child sits in the
        // fixed information and leads to the 16-bit blocks at the end.
        std::vector<BYTE> bytes = Serialize(Root({Table(L"040904b0", Usual())}));
        while (bytes.size() % 4 != 0)
            bytes.push_back(0);
        const size_t hidden = bytes.size();
        VersionResourceBlock string_file_info = Table(L"StringFileInfo", {Table(L"040904b0", Usual())});
        const std::vector<BYTE> old_layout = Serialize16(string_file_info);
        bytes.insert(bytes.end(), old_layout.begin(), old_layout.end());
        PutWord(bytes, 0, WORD(bytes.size()));
        PutWord(bytes, 4, L'V');
        const size_t first_child = 8 + Align4(WordAt(bytes, 2));
        PutWord(bytes, first_child, WORD(hidden - first_child));
        add("root of type 'V' with a 16-bit path after the 32-bit one", bytes, Nothing());
    }

    // Truncated: the lengths still claim the whole, or the root claims the cut.
    const size_t terminator_end = Block(Layout(usual), L"ProductVersion").value_at +
                                  2 * (product_version.size() + 1);
    const std::vector<Placed> blocks = Layout(usual);
    std::vector<size_t> cuts = {1, 2, 3, 5, 6, 7, 20, 40, 91, 92};
    for (const wchar_t* key : {L"StringFileInfo", L"040904b0", L"CompanyName", L"ProductVersion", L"VarFileInfo",
                               L"Translation"}) {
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
        // The lookup ends at ProductVersion's value: what follows it need not
        // be there.
        Expect expect = cut >= terminator_end ? Exactly(product_version) : Nothing();
        add("cut to " + std::to_string(cut) + " of " + std::to_string(usual.size()) + " bytes", bytes, expect);
        if (cut >= 2) {
            PutWord(bytes, 0, WORD(cut));
            add("cut to " + std::to_string(cut) + " bytes, the root's length too", bytes, expect);
        }
    }
    add("root claiming 64 bytes more than the resource holds",
        patched(usual, [](std::vector<BYTE>& b, const std::vector<Placed>&) { PutWord(b, 0, WORD(b.size() + 64)); }),
        Exactly(product_version));
    add("cut inside the last key, Translation",
        std::vector<BYTE>(usual.begin(), usual.begin() + long(Block(blocks, L"Translation").at + 14)),
        Exactly(product_version));

    // ProductVersion the last block of the resource, cut inside it.
    {
        const std::vector<BYTE> last = Serialize(Root({Table(L"040904b0", {Entry(L"CompanyName", L"Orvane Labs"),
                                                                          Entry(L"ProductVersion", L"2.22")})}));
        const Placed entry = Block(Layout(last), L"ProductVersion");
        auto cut_to = [&](size_t size) { return std::vector<BYTE>(last.begin(), last.begin() + long(size)); };
        add("ProductVersion last, whole", last, Exactly(L"2.22"));
        add("ProductVersion last, cut at its value's terminator", cut_to(last.size() - 2), Nothing());
        add("ProductVersion last, cut inside its value", cut_to(last.size() - 6), Nothing());
        add("ProductVersion last, cut at its key's terminator", cut_to(entry.at + 6 + 2 * 14), Nothing());
        add("ProductVersion last, cut inside its key", cut_to(entry.at + 6 + 2 * 7), Nothing());
        add("ProductVersion last, cut after its value length", cut_to(entry.at + 4), Nothing());
    }
    return cases;
}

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

TEST_CASE("malformed version resources, one by one")
{
    ScratchFolder folder;
    ResourceSlot slot(Fixture(L"no_version.dll"), folder.File(L"malformed.dll"), slot_capacity);
    const std::vector<Case> cases = MalformedCases();
    for (GuardSide side : {GuardSide::After, GuardSide::Before}) {
        for (BYTE fill : heap_fills) {
            GuardHeap heap(side);
            HookedPlugin plugin(&heap);
            HookedPlugin::ResetPlans();
            HeapFill filled(plugin, fill);
            for (const Case& c : cases) {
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
                CHECK(c.expect.Accepts(outcome.pushed));
            }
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
    const std::vector<Placed> blocks = Layout(bytes);
    const ptrdiff_t to_next_value =
        ptrdiff_t(Block(blocks, L"CompanyName").value_at) - ptrdiff_t(Block(blocks, L"ProductVersion").value_at);
    GuardHeap heap(GuardSide::After);
    HookedPlugin plugin(&heap);
    HookedPlugin::ResetPlans();
    ImportPatch patch(plugin.module(), "version.dll", "VerQueryValueW",
                      reinterpret_cast<void*>(&MovedVerQueryValue));
    moved_answer.next = reinterpret_cast<decltype(&VerQueryValueW)>(patch.original());
    struct Answer {
        const char* what;
        bool null;
        ptrdiff_t offset;
        std::optional<std::wstring> expected;
    };
    const Answer answers[] = {
        {"the value itself", false, 0, product_version},
        {"one character into the value", false, 2, std::nullopt},
        {"the next entry's value", false, to_next_value, std::nullopt},
        {"a null pointer", true, 0, std::nullopt},
    };
    for (const Answer& answer : answers) {
        moved_answer.null = answer.null;
        moved_answer.offset = answer.offset;
        SetCaseLabel(std::string("lookup answering ") + answer.what);
        GuardedOutcome outcome = RunGuarded(plugin, heap, slot.path());
        INFO("lookup answering " << answer.what << "; pushed " << Show(outcome.pushed));
        INFO(outcome.Report());
        CHECK(outcome.problems.empty());
        CHECK(outcome.violations.empty());
        CHECK(outcome.pushed == answer.expected);
    }
}
