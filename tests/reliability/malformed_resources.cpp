/*
 * Builds version resources in memory, sound ones and broken ones, and pairs each with the answer
 * expected of the module's check. Small builders compose a tree of blocks, Serialize turns the
 * tree into bytes, and a case is broken either in the tree before that step or in the finished
 * bytes after it. Edits to finished bytes find their place through Layout, which has to run while
 * the bytes are still sound. The cases are looked up by their text, so a label is also a key. A
 * separate step rebuilds the larger buffer the platform would hand over for a given resource.
 */
#include "malformed_resources.h"

#include <functional>
#include <set>
#include <stdexcept>

// Seven characters: 14 bytes bare, 16 with the terminator. Unterminated, the value ends 2 bytes
// before a multiple of 4. The extern declaration in the header gives this constant external
// linkage, which a const at namespace scope would otherwise lack.
const std::wstring product_version = L"1.2.3.4";

namespace {

// Sixteen bytes: no alignment padding can follow it and stand in for a terminator.
const std::wstring even_value = L"1.2.3.45";

// Adds 3 and clears the two low bits, so 52 stays 52 and 53 becomes 56.
size_t AlignedTo4(size_t n)
{
    return (n + 3) & ~size_t(3);
}

// Makes an entry that ends right after its key while its header claims any value length the caller
// likes. With 8 it promises characters that are not there; with 0 it declares no value.
VersionResourceBlock EmptyEntry(const std::wstring& key, WORD value_length)
{
    VersionResourceBlock entry = StringEntry(key, L"");
    // Not even a terminator may stay behind, or the entry would hold an empty value instead of
    // none.
    entry.value.clear();
    entry.value_length = value_length;
    return entry;
}

} // namespace

// Gives a block with a name and children and no value of its own. StringFileInfo has the same
// shape, so the 16-bit case below builds that with it too.
VersionResourceBlock Table(const std::wstring& name, std::vector<VersionResourceBlock> entries)
{
    VersionResourceBlock table;
    table.key = name;
    table.children = std::move(entries);
    return table;
}

VersionResourceBlock VarFileInfo()
{
    return VarFileInfoOf(4);
}

// Repeats the four bytes of the pattern until the asked size is reached, so 5 bytes are the
// pattern and its first byte again. Sizes that are no multiple of 4 give the block, and
// VarFileInfo around it, an unaligned length.
VersionResourceBlock VarFileInfoOf(size_t translation_bytes)
{
    VersionResourceBlock translation;
    translation.key = L"Translation";
    translation.type = 0;
    const BYTE pairs[] = {0x09, 0x04, 0xB0, 0x04};
    for (size_t i = 0; i < translation_bytes; ++i)
        translation.value.push_back(pairs[i % 4]);
    // Type 0 is binary, so this length counts bytes; for text values it counts characters.
    translation.value_length = WORD(translation_bytes);
    VersionResourceBlock var;
    var.key = L"VarFileInfo";
    var.children.push_back(translation);
    return var;
}

VersionResourceBlock Root(std::vector<VersionResourceBlock> tables, bool var_file_info)
{
    // VersionInfo supplies the fixed information and a first child, StringFileInfo, whose children
    // are replaced here. VarFileInfo is appended, so it follows the tables; cases that want it
    // first insert it themselves.
    VersionResourceBlock root = VersionInfo({});
    root.children[0].children = std::move(tables);
    if (var_file_info)
        root.children.push_back(VarFileInfo());
    return root;
}

VersionResourceBlock Entry(const std::wstring& key, const std::wstring& value, bool terminated)
{
    return StringEntry(key, value, terminated);
}

VersionResourceBlock Carrying(VersionResourceBlock block, const std::wstring& text)
{
    block.type = 1;
    block.value = TextValue(text);
    // Counts characters with the terminator: "abc" gives 4 although the value takes 8 bytes.
    block.value_length = WORD(text.size() + 1);
    return block;
}

std::vector<VersionResourceBlock> Usual()
{
    // The order matters: cases that break the entry before ProductVersion change element 0 and
    // rely on its being CompanyName.
    return {Entry(L"CompanyName", L"Orvane Labs"), Entry(L"ProductVersion", product_version)};
}

// Each case expects the one answer the module's rule gives, whatever a fresh
// heap block held: a block the lookup reads that overruns its parent, a key
// without its terminator, a type other than 0 or 1, or a value length of 0
// gives nothing; a value terminated inside its own entry, within its length or
// just after it, is read. A resource cut short answers only when every block
// and character the lookup reads lies in the bytes the file holds.
std::vector<MalformedCase> MalformedCases()
{
    std::vector<MalformedCase> cases;
    // Takes the bytes by value, so a caller may go on changing its own copy for the next case. The
    // label must be unique, since CaseNamed returns the first match, and rewording one that the
    // file tests list makes their lookup throw.
    auto add = [&](std::string what, std::vector<BYTE> bytes, Expect expect) {
        cases.push_back({std::move(what), std::move(bytes), expect});
    };
    // Works on a copy, so the base resource stays as it was for later cases.
    auto patched = [](std::vector<BYTE> bytes, const std::function<void(std::vector<BYTE>&,
                                                                        const std::vector<PlacedBlock>&)>& edit) {
        // The positions are taken before the edit, since a broken length would no longer lead to
        // the right blocks.
        std::vector<PlacedBlock> blocks = Layout(bytes);
        edit(bytes, blocks);
        return bytes;
    };
    // The base of most byte edits. Its blocks start at 0 (root), 92 (StringFileInfo), 128 (the
    // table), 152 (CompanyName), 208 (ProductVersion, value at 244), 260 (VarFileInfo) and 292
    // (Translation), and it is 328 bytes long. Each block starts with three words, length, value
    // length and type, and its key follows at offset 6.
    const std::vector<BYTE> usual = Serialize(Root({Table(L"040904b0", Usual())}, true));

    add("well formed", usual, Exactly(product_version));
    add("well formed, ProductVersion first",
        Serialize(Root({Table(L"040904b0", {Entry(L"ProductVersion", product_version),
                                           Entry(L"CompanyName", L"Orvane Labs")})})),
        Exactly(product_version));

    // Values and their terminators.
    add("value without terminator at the end of the data",
        Serialize(Root({Table(L"040904b0", {Entry(L"ProductVersion", even_value, false)})})), Malformed());
    // This value ends 36 + 14 = 50 bytes into its entry, off a multiple of 4, where the one above
    // ends on it at 52.
    add("odd-length value without terminator at the end of the data",
        Serialize(Root({Table(L"040904b0", {Entry(L"ProductVersion", product_version, false)})})),
        Malformed());
    // The value ends at 52, so the next entry's length word follows it at once and a reader that
    // runs on would take that word for a character.
    add("value without terminator, another entry after it",
        Serialize(Root({Table(L"040904b0", {Entry(L"ProductVersion", even_value, false),
                                           Entry(L"CompanyName", L"Orvane Labs")})})),
        Malformed());
    add("value without terminator, VarFileInfo after it",
        Serialize(Root({Table(L"040904b0", {Entry(L"ProductVersion", even_value, false)})}, true)),
        Malformed());
    // A value length of 0 declares no value, whatever follows the key.
    add("zero-length value at the end of the data",
        Serialize(Root({Table(L"040904b0", {EmptyEntry(L"ProductVersion", 0)})})), Absent());
    add("ProductVersion with no value, another entry after it",
        Serialize(Root({Table(L"040904b0", {EmptyEntry(L"ProductVersion", 0),
                                           Entry(L"CompanyName", L"Orvane Labs")})})),
        Absent());
    add("ProductVersion with no value, VarFileInfo after it",
        Serialize(Root({Table(L"040904b0", {EmptyEntry(L"ProductVersion", 0)})}, true)), Absent());
    {
        VersionResourceBlock entry = Entry(L"ProductVersion", product_version);
        // Gives 7 where the value holds 7 characters and a terminator. The terminator lies just
        // after the counted ones and still inside the entry, so the value is accepted.
        entry.value_length = WORD(product_version.size());
        add("value length counting the characters but not the terminator right after",
            Serialize(Root({Table(L"040904b0", {entry, Entry(L"CompanyName", L"Orvane Labs")})})),
            Exactly(product_version));
    }
    {
        VersionResourceBlock entry = Entry(L"ProductVersion", even_value);
        // Gives 7 for 8 characters. The word just after the counted ones is the last digit, and
        // the terminator comes only after that.
        entry.value_length = WORD(even_value.size() - 1);
        add("value length one short of the characters, the terminator two past it",
            Serialize(Root({Table(L"040904b0", {entry, Entry(L"CompanyName", L"Orvane Labs")})})), Malformed());
    }
    {
        VersionResourceBlock entry = Entry(L"ProductVersion", product_version);
        entry.type = 2;
        add("ProductVersion entry of type 2", Serialize(Root({Table(L"040904b0", {entry})}, true)), Malformed());
    }
    // A length other than 0 declares a value, so its absence makes the entry malformed, where a
    // length of 0 would only make the value absent.
    add("ProductVersion claiming 8 characters and holding none, at the end",
        Serialize(Root({Table(L"040904b0", {EmptyEntry(L"ProductVersion", 8)})})), Malformed());
    {
        VersionResourceBlock entry = Entry(L"ProductVersion", product_version);
        // The claimed length runs far past the entry, but the terminator is met inside the entry
        // first, and that decides.
        entry.value_length = 0xFFFF;
        add("value length 0xFFFF on a terminated value",
            Serialize(Root({Table(L"040904b0", {entry})})), Exactly(product_version));
    }
    {
        VersionResourceBlock entry = Entry(L"ProductVersion", product_version);
        entry.value_length = 0;
        add("value length 0 on a terminated value, another entry after it",
            Serialize(Root({Table(L"040904b0", {entry, Entry(L"CompanyName", L"Orvane Labs")})})),
            Absent());
    }

    // Values that must lie inside their own entry.
    {
        VersionResourceBlock entry = Entry(L"ProductVersion", L"");
        entry.value_length = 0;
        add("value length 0 on an empty terminated value, at the end of the data",
            Serialize(Root({Table(L"040904b0", {Entry(L"CompanyName", L"Orvane Labs"), entry})})), Absent());
        add("value length 0 on an empty terminated value, another entry after it",
            Serialize(Root({Table(L"040904b0", {entry, Entry(L"CompanyName", L"Orvane Labs")})})), Absent());
    }
    {
        // Zeros that a walk into the entry's children would read as a block.
        VersionResourceBlock entry = Entry(L"ProductVersion", product_version);
        // Only the bytes grow; value_length is left alone, so the zeros belong to the entry but
        // not to its declared value.
        entry.value.resize(entry.value.size() + 8, 0);
        add("zero bytes after the value's terminator, inside the entry",
            Serialize(Root({Table(L"040904b0", {entry, Entry(L"CompanyName", L"Orvane Labs")})}, true)),
            Exactly(product_version));
    }
    for (int short_by : {1, 2}) {
        for (bool last : {false, true}) {
            VersionResourceBlock entry = Entry(L"ProductVersion", product_version);
            // The bytes stay in place and only the stated length shrinks, from 52 to 51 or 50. One
            // byte short splits the terminator, two leave it out. Both lengths round up to 52, so
            // the next entry is still found where it lies.
            entry.length_override = WORD(Serialize(entry).size() - size_t(short_by));
            std::vector<VersionResourceBlock> entries = {Entry(L"CompanyName", L"Orvane Labs"), entry};
            if (!last)
                std::swap(entries[0], entries[1]);
            add("ProductVersion entry " + std::to_string(short_by) + " bytes short of its terminator" +
                    (last ? ", the table's last" : ", another entry after it"),
                Serialize(Root({Table(L"040904b0", entries)}, true)), Malformed());
        }
    }
    {
        // Thirteen characters: the entry ends two bytes before the next one,
        // and the zero padding between them is no terminator of this value.
        VersionResourceBlock entry = StringEntry(L"ProductVersion", L"12.0.21005.19", false);
        // The value ends at 36 + 26 = 62 and the next entry starts at 64, which leaves the zero
        // word at 62 outside the entry.
        add("terminator overwritten, padding after the entry",
            Serialize(Root({Table(L"040904b0", {entry, Entry(L"CompanyName", L"Orvane Labs")})}, true)),
            Malformed());
    }

    // The root's length.
    for (WORD length : {WORD(0), WORD(2), WORD(6)}) {
        // Lengths 0 and 2 do not cover the 6 bytes of the root's own header, and 6 covers that but
        // no key.
        add("root length " + std::to_string(length),
            patched(usual, [&](std::vector<BYTE>& b, const std::vector<PlacedBlock>&) { PutWord(b, 0, length); }),
            Malformed());
    }
    add("root length ending on the value's terminator",
        patched(usual, [](std::vector<BYTE>& b, const std::vector<PlacedBlock>& blocks) {
            // 244 + 14 = 258: the terminator is present in the bytes, but the root ends right
            // before it.
            PutWord(b, 0, WORD(Block(blocks, L"ProductVersion").value_at + 2 * product_version.size()));
        }),
        Malformed());
    add("root length ending inside the value",
        patched(usual, [](std::vector<BYTE>& b, const std::vector<PlacedBlock>& blocks) {
            PutWord(b, 0, WORD(Block(blocks, L"ProductVersion").value_at + 4));
        }),
        Malformed());
    add("root length 0xFFFF",
        patched(usual, [](std::vector<BYTE>& b, const std::vector<PlacedBlock>&) { PutWord(b, 0, 0xFFFF); }),
        Malformed());
    // The table is missing as well, yet the overrunning root decides: the answer is malformed, not
    // absent.
    add("root length 0xFFFF, no such table",
        patched(Serialize(Root({Table(L"040904e4", Usual())})),
                [](std::vector<BYTE>& b, const std::vector<PlacedBlock>&) { PutWord(b, 0, 0xFFFF); }),
        Malformed());
    // Offset 2 is the root's value length. The fixed information's bytes stay where they are, so
    // with 0 they would stand where the first child is expected.
    add("root value length 0",
        patched(usual, [](std::vector<BYTE>& b, const std::vector<PlacedBlock>&) { PutWord(b, 2, 0); }),
        Malformed());
    add("root value length 0xFFFF",
        patched(usual, [](std::vector<BYTE>& b, const std::vector<PlacedBlock>&) { PutWord(b, 2, 0xFFFF); }),
        Malformed());

    // Children that overrun their parents, and parents that end early.
    auto length_of = [&](const std::wstring& key, WORD length, const std::vector<BYTE>& base) {
        // A block's position is that of its length word, so the new length is written right there.
        // Nothing else changes, and the blocks around it keep their old lengths.
        return patched(base, [&](std::vector<BYTE>& b, const std::vector<PlacedBlock>& blocks) {
            PutWord(b, Block(blocks, key).at, length);
        });
    };
    add("StringFileInfo length 0xFFFF", length_of(L"StringFileInfo", 0xFFFF, usual),
        Malformed());
    add("StringFileInfo length 0xFFFF, no such table",
        length_of(L"StringFileInfo", 0xFFFF, Serialize(Root({Table(L"040704b0", Usual())}, true))),
        Malformed());
    add("table length 0xFFFF", length_of(L"040904b0", 0xFFFF, usual), Malformed());
    add("table length 0xFFFF, no ProductVersion",
        length_of(L"040904b0", 0xFFFF,
                  Serialize(Root({Table(L"040904b0", {Entry(L"CompanyName", L"Orvane Labs")})}, true))),
        Malformed());
    add("ProductVersion entry length 0xFFFF", length_of(L"ProductVersion", 0xFFFF, usual),
        Malformed());
    add("ProductVersion entry 4 bytes longer than its table",
        patched(usual, [](std::vector<BYTE>& b, const std::vector<PlacedBlock>& blocks) {
            const PlacedBlock& entry = Block(blocks, L"ProductVersion");
            const PlacedBlock& table = Block(blocks, L"040904b0");
            // The table ends at 260 and the entry starts at 208, so 52 bytes are left and the
            // entry claims 56. It ends at 264, still inside the root but outside its table.
            PutWord(b, entry.at, WORD(table.at + table.length - entry.at + 4));
        }),
        Malformed());
    {
        // The next entry starts where the length, rounded up to 4, ends.
        std::vector<VersionResourceBlock> entries = Usual();
        // 56 - 3 = 53, which rounds up to 56 again. CompanyName's own value is cut short, but the
        // lookup only steps over it.
        entries[0].length_override = WORD(Serialize(entries[0]).size() - 3);
        add("entry before ProductVersion 3 bytes short of its value",
            Serialize(Root({Table(L"040904b0", entries)}, true)), Exactly(product_version));
    }
    add("entry before ProductVersion of length 0xFFFF", length_of(L"CompanyName", 0xFFFF, usual),
        Malformed());
    // A length of 0 would keep a walk on the same block for good, and 2, as in the next case, does
    // not cover the header. Both must be refused, not stepped over.
    add("entry before ProductVersion of length 0", length_of(L"CompanyName", 0, usual),
        Malformed());
    add("entry before ProductVersion of length 2", length_of(L"CompanyName", 2, usual),
        Malformed());
    add("table ending before ProductVersion",
        patched(usual, [](std::vector<BYTE>& b, const std::vector<PlacedBlock>& blocks) {
            // 208 - 128 = 80, so the table holds CompanyName alone and the next child of
            // StringFileInfo starts at ProductVersion.
            PutWord(b, Block(blocks, L"040904b0").at,
                    WORD(Block(blocks, L"ProductVersion").at - Block(blocks, L"040904b0").at));
        }),
        // ProductVersion then reads as a sound table of StringFileInfo.
        Absent());
    add("table ending inside ProductVersion's key",
        patched(usual, [](std::vector<BYTE>& b, const std::vector<PlacedBlock>& blocks) {
            // 218 - 128 = 90: the table ends after ProductVersion's header and the first two
            // characters of its key.
            PutWord(b, Block(blocks, L"040904b0").at,
                    WORD(Block(blocks, L"ProductVersion").at + 10 - Block(blocks, L"040904b0").at));
        }),
        Malformed());
    add("StringFileInfo value length 0x100, text",
        patched(usual, [](std::vector<BYTE>& b, const std::vector<PlacedBlock>& blocks) {
            // As the block is text, the length counts characters: 256 of them take 512 bytes, more
            // than the whole resource.
            PutWord(b, Block(blocks, L"StringFileInfo").at + 2, 0x100);
        }),
        Malformed());

    // Keys without terminators.
    add("table name without terminator",
        patched(usual, [](std::vector<BYTE>& b, const std::vector<PlacedBlock>& blocks) {
            // Overwrites the word after the 8 characters of the name, at 150. The first entry
            // starts at 152, so the name runs on into that entry's length.
            PutWord(b, Block(blocks, L"040904b0").at + 6 + 2 * 8, L'X');
        }),
        Malformed());
    add("ProductVersion key without terminator",
        patched(usual, [](std::vector<BYTE>& b, const std::vector<PlacedBlock>& blocks) {
            // The key's terminator is at 242 and the value starts at 244 with no padding between,
            // so the key now reads ProductVersionX1.2.3.4.
            PutWord(b, Block(blocks, L"ProductVersion").at + 6 + 2 * 14, L'X');
        }),
        // The value's terminator ends the key: a name that is not looked for.
        Absent());

    // A resource in the 16-bit layout, inside a 32-bit file.
    add("16-bit layout", Serialize16(Root({Table(L"040904b0", Usual())}, true)), Malformed());
    // The platform reads a root whose fifth byte is printable in the 16-bit
    // layout, however well its blocks read in the 32-bit one.
    for (WORD type : {WORD(0x20), WORD(0x56), WORD(0x7F)}) {
        add("root of type " + std::to_string(type) + ", its fifth byte printable",
            patched(usual, [&](std::vector<BYTE>& b, const std::vector<PlacedBlock>&) { PutWord(b, 4, type); }),
            Malformed());
    }
    {
        // Sound in the 32-bit layout, and a 16-bit path to a ProductVersion
        // after it: the 16-bit root's key is "V", its first child sits in the
        // fixed information and leads to the 16-bit blocks at the end.
        std::vector<BYTE> bytes = Serialize(Root({Table(L"040904b0", Usual())}));
        while (bytes.size() % 4 != 0)
            bytes.push_back(0);
        // Where the 16-bit blocks begin; the 32-bit part ends here on a multiple of 4.
        const size_t hidden = bytes.size();
        VersionResourceBlock string_file_info = Table(L"StringFileInfo", {Table(L"040904b0", Usual())});
        const std::vector<BYTE> old_layout = Serialize16(string_file_info);
        bytes.insert(bytes.end(), old_layout.begin(), old_layout.end());
        // The root has to cover the appended blocks too, so its length is set only once they are
        // in.
        PutWord(bytes, 0, WORD(bytes.size()));
        PutWord(bytes, 4, L'V');
        // In the 16-bit layout two words and the key "V" with its terminator take 6 bytes, rounded
        // up to 8, and the value follows. 8 + 52 = 60 lies in the fixed information, which the
        // 32-bit layout has at 40 to 92.
        const size_t first_child = 8 + AlignedTo4(WordAt(bytes, 2));
        // Makes the first 16-bit child exactly long enough for the next one to start at the
        // appended blocks: 260 - 60 = 200.
        PutWord(bytes, first_child, WORD(hidden - first_child));
        add("root of type 'V' with a 16-bit path after the 32-bit one", bytes, Malformed());
    }

    // Truncated: the lengths still claim the whole, or the root claims the cut.
    const size_t terminator_end = Block(Layout(usual), L"ProductVersion").value_at +
                                  2 * (product_version.size() + 1);
    const std::vector<PlacedBlock> blocks = Layout(usual);
    // These fall in the root itself: in and just past its 6-byte header, inside its key, at the
    // start of the fixed information, and one byte before and right at its end.
    std::vector<size_t> cuts = {1, 2, 3, 5, 6, 7, 20, 40, 91, 92};
    for (const wchar_t* key : {L"StringFileInfo", L"040904b0", L"CompanyName", L"ProductVersion", L"VarFileInfo",
                               L"Translation"}) {
        // For each block, cut right before it, in the middle of its value length, and two
        // characters into its key.
        cuts.push_back(Block(blocks, key).at);
        cuts.push_back(Block(blocks, key).at + 3);
        cuts.push_back(Block(blocks, key).at + 10);
    }
    // Without the terminator, with half of it, and with all of it.
    cuts.push_back(terminator_end - 2);
    cuts.push_back(terminator_end - 1);
    cuts.push_back(terminator_end);
    cuts.push_back(usual.size() - 1);
    // The set drops positions listed twice, such as 92, which is also StringFileInfo's start, and
    // 260, which is also VarFileInfo's. Otherwise two cases would bear the same name.
    for (size_t cut : std::set<size_t>(cuts.begin(), cuts.end())) {
        if (cut == 0 || cut >= usual.size())
            continue;
        std::vector<BYTE> bytes(usual.begin(), usual.begin() + long(cut));
        // The lookup ends at ProductVersion's value: what follows it need not
        // be there.
        Expect expect = cut >= terminator_end ? Exactly(product_version) : Malformed();
        add("cut to " + std::to_string(cut) + " of " + std::to_string(usual.size()) + " bytes", bytes, expect);
        // A single byte has no room for the length word.
        if (cut >= 2) {
            // The case above already holds its own copy, so this changes only the second one, in
            // which the root no longer claims more than is there.
            PutWord(bytes, 0, WORD(cut));
            // Cut right after the fixed information: a sound root without tables.
            add("cut to " + std::to_string(cut) + " bytes, the root's length too", bytes,
                cut == Block(blocks, L"StringFileInfo").at ? Absent() : expect);
        }
    }
    // 328 + 64 = 392 still lies within the platform's buffer of 2 * 328 + 4 = 660 bytes, unlike
    // 0xFFFF, so the root is not refused.
    add("root claiming 64 bytes more than the resource holds",
        patched(usual, [](std::vector<BYTE>& b, const std::vector<PlacedBlock>&) { PutWord(b, 0, WORD(b.size() + 64)); }),
        Exactly(product_version));
    add("cut inside the last key, Translation",
        std::vector<BYTE>(usual.begin(), usual.begin() + long(Block(blocks, L"Translation").at + 14)),
        Exactly(product_version));

    // ProductVersion the last block of the resource, cut inside it.
    {
        // The entry is 36 + 10 = 46 bytes long and nothing follows it, so the last two bytes of
        // the resource are the value's terminator.
        const std::vector<BYTE> last = Serialize(Root({Table(L"040904b0", {Entry(L"CompanyName", L"Orvane Labs"),
                                                                          Entry(L"ProductVersion", L"2.22")})}));
        const PlacedBlock entry = Block(Layout(last), L"ProductVersion");
        auto cut_to = [&](size_t size) { return std::vector<BYTE>(last.begin(), last.begin() + long(size)); };
        add("ProductVersion last, whole", last, Exactly(L"2.22"));
        add("ProductVersion last, cut at its value's terminator", cut_to(last.size() - 2), Malformed());
        // Takes away the terminator and the last two characters.
        add("ProductVersion last, cut inside its value", cut_to(last.size() - 6), Malformed());
        // Keeps the header and all 14 characters of the key, but not the key's terminator.
        add("ProductVersion last, cut at its key's terminator", cut_to(entry.at + 6 + 2 * 14), Malformed());
        add("ProductVersion last, cut inside its key", cut_to(entry.at + 6 + 2 * 7), Malformed());
        add("ProductVersion last, cut after its value length", cut_to(entry.at + 4), Malformed());
    }

    // Tables and entries the lookup passes over, and names it does not find.
    add("no 040904b0 table, another one in its place",
        Serialize(Root({Table(L"040704b0", Usual())}, true)), Absent());
    add("no ProductVersion in the table",
        Serialize(Root({Table(L"040904b0", {Entry(L"CompanyName", L"Orvane Labs")})}, true)), Absent());
    {
        VersionResourceBlock root = VersionInfo({});
        // Root always includes StringFileInfo, so the children are replaced by hand here.
        root.children = {VarFileInfo()};
        add("no StringFileInfo", Serialize(root), Absent());
    }
    // Names match whatever their case, and a sound table of another name is stepped over.
    add("the table named in capitals, after another",
        Serialize(Root({Table(L"040704b0", Usual()), Table(L"040904B0", Usual())}, true)),
        Exactly(product_version));
    add("a ProductVersion key in capitals",
        Serialize(Root({Table(L"040904b0", {Entry(L"PRODUCTVERSION", product_version)})})),
        Exactly(product_version));
    add("a key that only begins with ProductVersion",
        Serialize(Root({Table(L"040904b0", {Entry(L"ProductVersionX", product_version)})})), Absent());
    {
        std::vector<VersionResourceBlock> broken = Usual();
        // The same broken table serves twice, and its place decides. Before the wanted table its
        // entries are read on the way and the overrun counts; after it the lookup has already
        // ended.
        broken[0].length_override = 0xFFFF;
        add("another table before 040904b0, an entry overrunning it",
            Serialize(Root({Table(L"040704b0", broken), Table(L"040904b0", Usual())}, true)), Malformed());
        add("another table after 040904b0, an entry overrunning it",
            Serialize(Root({Table(L"040904b0", Usual()), Table(L"040704b0", broken)}, true)),
            Exactly(product_version));
    }
    {
        // VarFileInfo first, as some tools write it: passed over on the way.
        VersionResourceBlock root = Root({Table(L"040904b0", Usual())});
        VersionResourceBlock var = VarFileInfo();
        // Breaks a block one level below the one passed over: stepping past VarFileInfo includes
        // checking its children.
        var.children[0].length_override = 0xFFFF;
        root.children.insert(root.children.begin(), var);
        add("VarFileInfo first, its Translation overrunning it", Serialize(root), Malformed());
        // Starts from a fresh VarFileInfo, so that the overrun set above does not carry over into
        // this case.
        root.children[0] = VarFileInfo();
        root.children[0].children[0].type = 2;
        add("VarFileInfo first, its Translation of type 2", Serialize(root), Malformed());
        root.children[0] = VarFileInfo();
        add("VarFileInfo first", Serialize(root), Exactly(product_version));
        // VarFileInfo is 32 + 32 + 5 = 69 bytes long, and StringFileInfo starts at the next
        // multiple of 4, 72 bytes on.
        root.children[0] = VarFileInfoOf(5);
        add("VarFileInfo first, its length 1 past a multiple of 4", Serialize(root), Exactly(product_version));
    }
    {
        // A text value counts characters, and the children start after it.
        VersionResourceBlock root = Root({Table(L"040904b0", Usual())}, true);
        // The value starts at 128 and takes 8 bytes, so the tables start at 136. Reading its
        // length of 4 as bytes would look for them at 132, inside the text.
        root.children[0] = Carrying(root.children[0], L"abc");
        add("StringFileInfo carrying a text value", Serialize(root), Exactly(product_version));
        root = Root({Carrying(Table(L"040904b0", Usual()), L"abc")}, true);
        add("the table carrying a text value", Serialize(root), Exactly(product_version));
    }
    {
        // The root claims the platform's whole buffer, and its fixed
        // information reaches to 4 bytes before that end, where a child's
        // header cannot fit.
        std::vector<BYTE> bytes = usual;
        const size_t buffer_size = 2 * bytes.size() + 4;
        PutWord(bytes, 0, WORD(buffer_size));
        // The buffer is 660 bytes and the root's value starts at 40, so a length of 616 ends it at
        // 656. The 4 bytes left are too few for a header of 6.
        PutWord(bytes, 2, WORD(buffer_size - 4 - Layout(usual)[0].value_at));
        add("root claiming the whole buffer, a child starting 4 bytes before its end", bytes, Malformed());
    }
    return cases;
}

// Returns a reference into the caller's vector, which must outlive it and stay unchanged
// meanwhile.
const MalformedCase& CaseNamed(const std::vector<MalformedCase>& cases, const std::string& what)
{
    for (const MalformedCase& c : cases) {
        if (c.what == what)
            return c;
    }
    // A name that matches nothing stops the test, so a reworded case cannot drop out unnoticed.
    throw std::logic_error("no case named " + what);
}

// Works in the platform's order: fill, resource, then signature. An empty resource gives 4 bytes
// of fill.
std::vector<BYTE> PlatformBuffer(const std::vector<BYTE>& resource)
{
    // The fill is all ones, so no word of it ends a key or a value that runs past the resource.
    std::vector<BYTE> buffer(2 * resource.size() + 4, 0xFF);
    std::copy(resource.begin(), resource.end(), buffer.begin());
    const BYTE signature[] = {'F', 'E', '2', 'X'};
    // Without two bytes there is no declared length, and so no place for the signature.
    if (resource.size() >= 2) {
        const size_t declared = WordAt(resource, 0);
        // For 328 bytes declared in a buffer of 660 the signature goes to 328; for 0xFFFF it does
        // not fit and is left out. A root that declares less than the resource holds gets it over
        // the resource's own bytes, which is why it is written after the copy.
        if (declared + sizeof signature <= buffer.size())
            std::copy(signature, signature + sizeof signature, buffer.begin() + long(declared));
    }
    return buffer;
}
