// The module's search for its unwind entries: compiled here against tables
// built byte by byte, and run over the shipped module's own tables against
// the answers of the unwinder's registry.
#include "fde_lookup.h"
#include "image_sections.h"
#include "plugin.h"

#include <catch2/catch.hpp>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

// The unwinder's registry, as linked into this test program.
extern "C" void __register_frame_info(const void* tables, void* object);
extern "C" void* __deregister_frame_info(const void* tables);
// Tables registered through __register_frame_info carry no text or data base, so for them bases
// receives two nulls and the function's start.
extern "C" const void* _Unwind_Find_FDE(void* pc, FdeBases* bases);

namespace {

// .eh_frame content, built in place: pc-relative fields depend on where they lie.
class Tables {
public:
    // Returns the CIE's offset. data is the augmentation data ("z" forms).
    size_t Cie(const char* augmentation, const std::vector<unsigned char>& data, unsigned char version = 1)
    {
        const size_t entry = Begin();
        // A zero here marks the entry as a CIE; in an FDE this word is the distance back to its
        // CIE.
        Word(0);
        Byte(version);
        for (const char* a = augmentation; *a != 0; ++a)
            Byte(static_cast<unsigned char>(*a));
        Byte(0);
        Byte(1);    // code alignment
        Byte(0x7c); // data alignment -4
        Byte(8);    // return address register
        // With 'z', the data is preceded by its length, a LEB128 number that fits in one byte
        // below 128; the longest data used here is 11 bytes.
        if (augmentation[0] == 'z') {
            Byte(static_cast<unsigned char>(data.size()));
            for (unsigned char b : data)
                Byte(b);
        }
        End(entry);
        return entry;
    }

    // The start written pc-relative, as this toolchain writes it, or as is.
    size_t Fde(size_t cie, uintptr_t start, uint32_t range, bool pc_relative = true)
    {
        const size_t entry = Begin();
        // The distance counts back from this word, not from the entry. After a 20-byte "zR" CIE at
        // offset 0, the FDE starts at 20, its word lies at 24, and the word holds 20 + 4 - 0 = 24.
        Word(uint32_t(entry + 4 - cie));
        // Taken before Word moves size_ on, because a pc-relative start is measured from its own
        // field. A negative difference wraps, and adding the field's address back in 32 bits gives
        // start again.
        const uintptr_t field = uintptr_t(bytes_ + size_);
        Word(uint32_t(pc_relative ? start - field : start));
        Word(range);
        Byte(0); // augmentation data length
        End(entry);
        return entry;
    }

    void RawWord(uint32_t value) { Word(value); }
    void Terminator() { Word(0); }

    const unsigned char* data() const { return bytes_; }
    const void* at(size_t offset) const { return bytes_ + offset; }

private:
    size_t Begin()
    {
        const size_t entry = size_;
        Word(0); // length, set by End
        return entry;
    }
    void End(size_t entry)
    {
        while ((size_ - entry) % 4 != 0)
            Byte(0); // DW_CFA_nop
        // The length leaves out its own four bytes but includes the padding. The "zR" CIE has 17
        // bytes, is padded to 20, and records 16.
        const uint32_t length = uint32_t(size_ - entry - 4);
        std::memcpy(bytes_ + entry, &length, 4);
    }
    void Byte(unsigned char b)
    {
        REQUIRE(size_ < sizeof(bytes_));
        bytes_[size_++] = b;
    }
    void Word(uint32_t w)
    {
        for (int i = 0; i < 4; ++i)
            Byte(static_cast<unsigned char>(w >> (8 * i)));
    }

    // Pc-relative starts are computed for this address, so tables must be searched in the object
    // that built them.
    alignas(4) unsigned char bytes_[1024] = {};
    size_t size_ = 0;
};

// Arbitrary code addresses: the search only compares them.
const uintptr_t code = 0x00401000;

bool SameBases(const FdeBases& a, const FdeBases& b)
{
    return a.text_base == b.text_base && a.data_base == b.data_base && a.function_start == b.function_start;
}

// Three distinct non-null values that no search here would produce, so a miss that still writes
// into bases shows up.
FdeBases Untouched()
{
    return {reinterpret_cast<void*>(1), reinterpret_cast<void*>(2), reinterpret_cast<void*>(3)};
}

} // namespace

TEST_CASE("the unwind-entry search reads exactly the form this toolchain writes")
{
    struct Case {
        const char* what;
        const char* augmentation;
        std::vector<unsigned char> data;
        unsigned char version;
        bool pc_relative;
        bool found;
    };
    // In the data, P takes an encoding byte and a pointer, L one encoding byte, and R the encoding
    // of the FDE's start: 0x9b, 1 to 4 as the pointer, 0x1b for L, 0x1b for R. Fde writes
    // four-byte fields whatever R says, so where found is false the CIE alone must turn the entry
    // away.
    const Case cases[] = {
        {"zR, pc-relative sdata4 (C frames)", "zR", {0x1b}, 1, true, true},
        {"zPLR with an indirect pc-relative personality (C++ frames)", "zPLR", {0x9b, 1, 2, 3, 4, 0x1b, 0x1b}, 1, true, true},
        {"absolute pointers", "zR", {0x00}, 1, false, false},
        {"udata4", "zR", {0x03}, 1, false, false},
        {"sdata4, not pc-relative", "zR", {0x0b}, 1, false, false},
        {"pc-relative udata2", "zR", {0x12}, 1, true, false},
        {"data-relative sdata4", "zR", {0x3b}, 1, true, false},
        {"indirect pc-relative sdata4", "zR", {0x9b}, 1, true, false},
        {"no augmentation (absolute pointers by default)", "", {}, 1, false, false},
        {"an augmentation letter not known", "zSR", {0x1b}, 1, true, false},
        {"a personality pointer of another size", "zPLR", {0x9c, 1, 2, 3, 4, 5, 6, 7, 8, 0x1b, 0x1b}, 1, true, false},
        {"a personality pointer encoded otherwise", "zPLR", {0x00, 1, 2, 3, 4, 0x1b, 0x1b}, 1, true, false},
        {"CIE version 3", "zR", {0x1b}, 3, true, false},
    };
    for (const Case& c : cases) {
        INFO(c.what);
        Tables tables;
        const size_t cie = tables.Cie(c.augmentation, c.data, c.version);
        const size_t fde = tables.Fde(cie, code, 0x40, c.pc_relative);
        tables.Terminator();
        const FdeBases found{nullptr, nullptr, reinterpret_cast<void*>(code)};
        for (uintptr_t pc : {code, code + 0x3f}) {
            INFO("pc " << std::hex << pc);
            FdeBases bases = Untouched();
            CHECK(FindFde(tables.data(), pc, &bases) == (c.found ? tables.at(fde) : nullptr));
            CHECK(SameBases(bases, c.found ? found : Untouched()));
        }
        for (uintptr_t pc : {code - 1, code + 0x40}) {
            INFO("pc " << std::hex << pc);
            FdeBases bases = Untouched();
            CHECK(FindFde(tables.data(), pc, &bases) == nullptr);
            CHECK(SameBases(bases, Untouched()));
        }
    }
}

TEST_CASE("the walk covers every entry up to the terminator and no further")
{
    Tables tables;
    const size_t c_frames = tables.Cie("zR", {0x1b});
    const size_t first = tables.Fde(c_frames, code, 0x10);
    const size_t second = tables.Fde(c_frames, code + 0x10, 0x20);
    // A function the linker dropped: its entry stays, with a zero start.
    tables.Fde(c_frames, 0, 0x7fffffff);
    // The dropped entry's range, 0 to 0x7ffffffe, takes in each probed address. The third
    // function, placed after it, is found only if the walk passes over a zero start and goes on.
    const size_t cpp_frames = tables.Cie("zPLR", {0x9b, 1, 2, 3, 4, 0x1b, 0x1b});
    const size_t third = tables.Fde(cpp_frames, code + 0x40, 0x8);
    const size_t empty = tables.Fde(c_frames, code + 0x60, 0);
    (void)empty;
    tables.Terminator();
    tables.Fde(c_frames, code + 0x100, 0x10); // past the end: never read

    struct Probe {
        uintptr_t pc;
        const void* fde;
        uintptr_t function_start;
    };
    // The entry after the terminator is well formed, so a hit at code + 0x100 would mean that the
    // walk ran on.
    const Probe probes[] = {
        {code, tables.at(first), code},
        {code + 0xf, tables.at(first), code},
        {code + 0x10, tables.at(second), code + 0x10},
        {code + 0x2f, tables.at(second), code + 0x10},
        {code + 0x30, nullptr, 0},
        {code + 0x40, tables.at(third), code + 0x40},
        {code + 0x47, tables.at(third), code + 0x40},
        {code + 0x48, nullptr, 0},
        {code + 0x60, nullptr, 0},
        {code + 0x100, nullptr, 0},
        {0x10, nullptr, 0},
        {code - 1, nullptr, 0},
    };
    for (const Probe& p : probes) {
        INFO("pc " << std::hex << p.pc);
        FdeBases bases = Untouched();
        CHECK(FindFde(tables.data(), p.pc, &bases) == p.fde);
        if (p.fde != nullptr)
            CHECK(SameBases(bases, FdeBases{nullptr, nullptr, reinterpret_cast<void*>(p.function_start)}));
    }
}

TEST_CASE("entries the walk cannot read end it with nothing found")
{
    SECTION("an entry in the 64-bit length form")
    {
        Tables tables;
        // 0xffffffff announces a 64-bit length in the words that follow. Read as an ordinary
        // length, it would wrap in 32 bits to a next entry at offset 4 + 0xffffffff = 3.
        tables.RawWord(0xffffffff);
        tables.RawWord(0);
        tables.Terminator();
        FdeBases bases = Untouched();
        CHECK(FindFde(tables.data(), code, &bases) == nullptr);
    }
    SECTION("an FDE whose CIE would lie before the tables")
    {
        Tables tables;
        const size_t cie = tables.Cie("zR", {0x1b});
        // Fde stores 20 + 4 - 0x100, which wraps to 0xffffff18: read as an unsigned distance back,
        // it is far more than the 24 bytes that lie before the word.
        tables.Fde(cie + 0x100, code, 0x10);
        // This entry is well formed and covers code, so null shows that the bad entry ends the
        // walk rather than being skipped.
        tables.Fde(cie, code, 0x10);
        tables.Terminator();
        FdeBases bases = Untouched();
        CHECK(FindFde(tables.data(), code, &bases) == nullptr);
    }
}

namespace {

// The shipped module's tables in this program's unwinder registry, for the
// life of the object.
class RegisteredTables {
public:
    // The tables must stay mapped until the destructor has run, and must end in a zero word: the
    // registry keeps the pointer and is given no length.
    explicit RegisteredTables(const unsigned char* tables) : tables_(tables)
    {
        __register_frame_info(tables_, object_);
    }
    ~RegisteredTables() { __deregister_frame_info(tables_); }
    RegisteredTables(const RegisteredTables&) = delete;
    RegisteredTables& operator=(const RegisteredTables&) = delete;

private:
    const unsigned char* tables_;
    // The registry keeps its record of the tables here while they are registered, so this storage
    // must not move or go first.
    alignas(16) unsigned char object_[64] = {};
};

// Every byte of the module's code, and addresses outside it, searched in the
// module's tables the module's way; inside, the answers must be the registry's.
void CompareWithRegistry(HMODULE module)
{
    // Section names in a loaded PE image hold eight bytes, which cuts .eh_frame to this.
    const LoadedSection tables = FindLoadedSection(module, ".eh_fram");
    const LoadedSection text = FindLoadedSection(module, ".text");
    REQUIRE(tables.begin != nullptr);
    REQUIRE(text.begin != nullptr);
    // Ended by the terminator, and only there.
    REQUIRE(tables.end - tables.begin >= 4);
    uint32_t last = 0;
    std::memcpy(&last, tables.end - 4, 4);
    REQUIRE(last == 0);

    RegisteredTables registered(tables.begin);
    std::vector<std::string> differences;
    int covered = 0;
    // From the very first byte of the code to the very last.
    for (const unsigned char* pc = text.begin; pc < text.end; ++pc) {
        // The different starting values do not matter: bases are compared only when both searches
        // return the same non-null entry.
        FdeBases ours = Untouched();
        FdeBases theirs = {};
        const void* our_fde = FindFde(tables.begin, uintptr_t(pc), &ours);
        const void* their_fde = _Unwind_Find_FDE(const_cast<unsigned char*>(pc), &theirs);
        covered += our_fde != nullptr;
        if (our_fde != their_fde || (our_fde != nullptr && !SameBases(ours, theirs))) {
            // One wrong entry could differ at each byte of its function, so only the first eight
            // differences are kept.
            if (differences.size() < 8) {
                std::ostringstream s;
                s << "code offset 0x" << std::hex << (pc - text.begin) << ": ours " << our_fde
                  << " (start " << ours.function_start << "), the registry's " << their_fde
                  << " (start " << theirs.function_start << ")";
                differences.push_back(s.str());
            }
        }
    }
    for (const std::string& d : differences)
        FAIL_CHECK(d);
    // Two searches that both find nothing would agree everywhere; this rules that out.
    CHECK(covered > 0);

    const auto base = reinterpret_cast<const unsigned char*>(module);
    // Only the module's search is asked here: the registry may also hold frames of other code in
    // the process, such as this function's own.
    const unsigned char* outside[] = {
        nullptr,
        base,
        text.begin - 1,
        text.end,
        base + ImageHeaders(module)->OptionalHeader.SizeOfImage,
        reinterpret_cast<const unsigned char*>(&CompareWithRegistry),
        reinterpret_cast<const unsigned char*>(UINTPTR_MAX),
    };
    for (const unsigned char* pc : outside) {
        INFO("pc " << static_cast<const void*>(pc) << ", module at " << static_cast<const void*>(base));
        FdeBases bases = Untouched();
        CHECK(FindFde(tables.begin, uintptr_t(pc), &bases) == nullptr);
    }
}

} // namespace

TEST_CASE("the module's own tables: the same answers as the unwinder's registry, at every code byte")
{
    SECTION("loaded where it prefers")
    {
        Plugin plugin;
        CompareWithRegistry(plugin.module());
    }
    SECTION("relocated, its preferred base taken")
    {
        // The address must be occupied before Plugin loads the module. Pc-relative starts hold at
        // any base, since code and tables move together.
        PreferredBaseTaken taken(EnvironmentPath(L"PALVEX_PLUGIN"));
        REQUIRE(taken.taken());
        Plugin plugin;
        REQUIRE(static_cast<void*>(plugin.module()) != taken.preferred());
        CompareWithRegistry(plugin.module());
    }
}
