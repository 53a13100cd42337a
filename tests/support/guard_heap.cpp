/*
 * Gives each block its own reservation, in which only the pages holding the block are committed,
 * so that a stray access beyond them faults. The vectored handler looks the faulting address up
 * among the regions, records what happened, commits the page and lets the access run again. Free
 * finds the writes that could not fault, by checking the fill around the block, then decommits the
 * pages and keeps the addresses reserved for a while to catch late uses. The violations, the phase
 * and the case label are process-wide, which is why one heap at a time may be active.
 */
#include "guard_heap.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

const size_t page_size = 4096;
const size_t reservation_unit = 65536;
const size_t front_zone = 64 * 1024;
// A version walk steps at most a 16-bit length past each of a few nested
// blocks: a zone this deep keeps every such stray access on a guard page.
const size_t back_zone = 512 * 1024;
// The 33rd free releases the oldest freed region; until then its addresses cannot be handed out
// again.
const size_t quarantine_capacity = 32;
const size_t violation_capacity = 256;
// Beyond this the allocator refuses, as a real heap would.
const size_t largest_block = size_t(256) << 20;

GuardHeap* active_heap = nullptr;
const char* current_phase = nullptr;
char case_label[1024];

// Fixed storage lets Record run inside a fault without allocating.
GuardViolation violations[violation_capacity];
size_t recorded_violations = 0;
size_t total_violations = 0;

size_t RoundUp(size_t n, size_t unit)
{
    return (n + unit - 1) / unit * unit;
}

void NameModule(uintptr_t address, char (&name)[32], uintptr_t& offset)
{
    HMODULE module = nullptr;
    offset = address;
    lstrcpynA(name, "?", sizeof name);
    // The reference count stays unchanged, so there is no module handle to free. An address in no
    // module keeps the name "?" and its absolute value as the offset.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(address), &module))
        return;
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    const char* base = path;
    for (DWORD i = 0; i < length; ++i) {
        if (path[i] == '\\' || path[i] == '/')
            base = path + i + 1;
    }
    lstrcpynA(name, base, sizeof name);
    offset = address - reinterpret_cast<uintptr_t>(module);
}

void WriteError(const char* text)
{
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, DWORD(strlen(text)), &written, nullptr);
}

} // namespace

void SetCaseLabel(const std::string& label)
{
    lstrcpynA(case_label, label.c_str(), sizeof case_label);
}

const char* CaseLabel()
{
    return case_label;
}

const char* CurrentPhase()
{
    return current_phase;
}

void SetPhase(const char* phase)
{
    // Only the pointer is kept, here and in each violation, so the text must outlive both; string
    // literals do.
    current_phase = phase;
}

std::string GuardViolation::Describe() const
{
    // Indexed by Kind, so the order must follow the enum.
    static const char* const kinds[] = {"past the end of", "before the start of",
                                        "after the free of", "write in the slack of",
                                        "double free of", "outside every guarded block"};
    char text[512];
    if (kind == UnguardedFault) {
        snprintf(text, sizeof text, "%s at %p %s, by %s+0x%lx during %s", write ? "write" : "read",
                 reinterpret_cast<void*>(address), kinds[kind], instruction_module,
                 static_cast<unsigned long>(instruction_offset), phase ? phase : "test code");
        return text;
    }
    // These two are discovered in Free, long after the stray write or at the second free, so no
    // instruction is named.
    if (kind == DoubleFree || kind == SlackWritten) {
        snprintf(text, sizeof text, "%s a %lu-byte %s block (offset %lld), seen when it was freed during %s",
                 kinds[kind], static_cast<unsigned long>(block_size), role ? role : "?",
                 static_cast<long long>(address - block), phase ? phase : "test code");
        return text;
    }
    // Signed, so that an underrun reads as negative: one byte before the block is -1, and the
    // first byte past a 10-byte block is 10.
    long long offset = static_cast<long long>(address - block);
    snprintf(text, sizeof text, "%s %s a %lu-byte %s block (at offset %lld), by %s+0x%lx during %s",
             write ? "write" : "read", kinds[kind],
             static_cast<unsigned long>(block_size), role ? role : "?", offset,
             instruction_module, static_cast<unsigned long>(instruction_offset),
             phase ? phase : "test code");
    return text;
}

GuardHeap::GuardHeap(GuardSide side)
    : side_(side), handler_(AddVectoredExceptionHandler(1, &GuardHeap::Handler))
{
    // A throw here does not run ~GuardHeap, so the heap that is already active stays so.
    if (active_heap != nullptr)
        throw std::logic_error("one guard heap at a time");
    if (!handler_)
        throw std::runtime_error("cannot add the vectored handler");
    active_heap = this;
    recorded_violations = total_violations = 0;
}

GuardHeap::~GuardHeap()
{
    // The handler goes first, so that no fault is looked up among regions being released.
    handler_.Reset();
    for (const auto& entry : regions_)
        VirtualFree(reinterpret_cast<void*>(entry.second.base), 0, MEM_RELEASE);
    active_heap = nullptr;
}

void* GuardHeap::Allocate(size_t size, bool zeroed, const char* role)
{
    // The limit also keeps the sums below from overflowing a 32-bit size_t.
    if (size > largest_block)
        return nullptr;
    // An empty block still gets a page, which gives it an address of its own.
    size_t page_bytes = RoundUp(size == 0 ? 1 : size, page_size);
    // For 10 bytes: 65536 + 4096 + 524288 = 593920, rounded up to ten units, 655360.
    size_t reserved = RoundUp(front_zone + page_bytes + back_zone, reservation_unit);
    auto base = reinterpret_cast<uintptr_t>(VirtualAlloc(nullptr, reserved, MEM_RESERVE, PAGE_NOACCESS));
    if (base == 0)
        return nullptr;
    uintptr_t pages = base + front_zone;
    if (VirtualAlloc(reinterpret_cast<void*>(pages), page_bytes, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        VirtualFree(reinterpret_cast<void*>(base), 0, MEM_RELEASE);
        return nullptr;
    }
    memset(reinterpret_cast<void*>(pages), fill, page_bytes);
    // With the guard after it, a 10-byte block starts at offset 4086 of its page, so byte 10 is
    // already on a guard page. The exact end matters more than alignment here: the address is as
    // odd as the size makes it.
    uintptr_t block = side_ == GuardSide::After ? pages + page_bytes - size : pages;
    // Only the block is zeroed; the slack keeps the fill that Free checks.
    if (zeroed)
        memset(reinterpret_cast<void*>(block), 0, size);
    regions_[base] = Region{base, reserved, pages, page_bytes, block, size, role, false};
    return reinterpret_cast<void*>(block);
}

const GuardHeap::Region* GuardHeap::Find(uintptr_t address) const
{
    // The region that could hold the address is the last one whose base is not above it, which is
    // the one before upper_bound.
    auto next = regions_.upper_bound(address);
    if (next == regions_.begin())
        return nullptr;
    const Region& region = std::prev(next)->second;
    return address < region.base + region.reserved ? &region : nullptr;
}

const GuardHeap::Region* GuardHeap::FindBlock(const void* p) const
{
    const Region* region = Find(reinterpret_cast<uintptr_t>(p));
    return region != nullptr && region->block == reinterpret_cast<uintptr_t>(p) ? region : nullptr;
}

bool GuardHeap::Owns(const void* p) const
{
    const Region* region = FindBlock(p);
    return region != nullptr && !region->freed;
}

size_t GuardHeap::SizeOf(const void* p) const
{
    // A quarantined block still reports its size, and RoleOf its role; Owns is what tells live
    // from freed.
    const Region* region = FindBlock(p);
    return region != nullptr ? region->size : 0;
}

const char* GuardHeap::RoleOf(const void* p) const
{
    const Region* region = FindBlock(p);
    return region != nullptr ? region->role : nullptr;
}

size_t GuardHeap::LiveBlocks() const
{
    size_t live = 0;
    for (const auto& entry : regions_)
        live += entry.second.freed ? 0 : 1;
    return live;
}

void GuardHeap::Record(const GuardViolation& violation)
{
    // The total goes on counting when the store is full: 300 violations count as 300, but only the
    // first 256 are kept.
    ++total_violations;
    if (recorded_violations < violation_capacity)
        violations[recorded_violations++] = violation;
}

bool GuardHeap::Free(void* p)
{
    auto* region = const_cast<Region*>(FindBlock(p));
    if (region == nullptr)
        return false;
    GuardViolation v{};
    v.block = region->block;
    v.block_size = region->size;
    v.role = region->role;
    v.phase = current_phase;
    lstrcpynA(v.instruction_module, "-", sizeof v.instruction_module);
    // Recognised only while the block is in quarantine; the true result keeps callers from passing
    // the pointer to another allocator.
    if (region->freed) {
        v.kind = GuardViolation::DoubleFree;
        v.address = region->block;
        Record(v);
        return true;
    }
    // The bytes between the block and its pages' edges must still hold the fill.
    auto bytes = reinterpret_cast<const unsigned char*>(region->pages);
    // The slack shares committed pages with the block, so a write there raises no fault. The first
    // changed byte is enough for one record.
    for (size_t i = 0; i < region->page_bytes; ++i) {
        uintptr_t at = region->pages + i;
        if (at >= region->block && at < region->block + region->size)
            continue;
        if (bytes[i] != fill) {
            v.kind = GuardViolation::SlackWritten;
            v.write = true;
            v.address = at;
            Record(v);
            break;
        }
    }
    // Decommitting without releasing makes later accesses fault inside a known region. It also
    // takes back guard pages that Handler committed.
    VirtualFree(reinterpret_cast<void*>(region->base), region->reserved, MEM_DECOMMIT);
    region->freed = true;
    quarantine_.push_back(region->base);
    if (quarantine_.size() > quarantine_capacity) {
        uintptr_t oldest = quarantine_.front();
        quarantine_.erase(quarantine_.begin());
        VirtualFree(reinterpret_cast<void*>(oldest), 0, MEM_RELEASE);
        // The entry must go with the reservation, since the system may reuse the address for
        // something else.
        regions_.erase(oldest);
    }
    return true;
}

size_t GuardHeap::violation_count() const
{
    return total_violations;
}

std::vector<GuardViolation> GuardHeap::TakeViolations()
{
    std::vector<GuardViolation> taken(violations, violations + recorded_violations);
    // Both counts restart, so read violation_count before taking the list.
    recorded_violations = total_violations = 0;
    return taken;
}

LONG CALLBACK GuardHeap::Handler(EXCEPTION_POINTERS* pointers)
{
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    // Parameter 0 is the kind of access (0 read, 1 write, 8 execute) and parameter 1 the address.
    // Execute faults are passed on, as committing a read-write page would not let them proceed.
    if (active_heap == nullptr || record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION ||
        record->NumberParameters < 2 || record->ExceptionInformation[0] == 8)
        return EXCEPTION_CONTINUE_SEARCH;

    GuardViolation v{};
    v.write = record->ExceptionInformation[0] == 1;
    v.address = record->ExceptionInformation[1];
    v.instruction = reinterpret_cast<uintptr_t>(record->ExceptionAddress);
    v.phase = current_phase;
    NameModule(v.instruction, v.instruction_module, v.instruction_offset);

    const Region* region = active_heap->Find(v.address);
    if (region == nullptr) {
        // Wine and the system DLLs handle some faults of their own; only those
        // inside a command are the module's.
        if (current_phase == nullptr)
            return EXCEPTION_CONTINUE_SEARCH;
        v.kind = GuardViolation::UnguardedFault;
        active_heap->Record(v);
        char line[1400];
        snprintf(line, sizeof line, "GUARD: %s; case: %s\n", v.Describe().c_str(), case_label);
        // Printed at once, because the search for another handler may end the process before the
        // test can report.
        WriteError(line);
        return EXCEPTION_CONTINUE_SEARCH;
    }
    v.block = region->block;
    v.block_size = region->size;
    v.role = region->role;
    // Tested first, because in a freed region the position relative to the block no longer
    // matters.
    if (region->freed)
        v.kind = GuardViolation::UseAfterFree;
    else if (v.address < region->block)
        v.kind = GuardViolation::Underrun;
    else
        v.kind = GuardViolation::Overrun;
    active_heap->Record(v);
    // Clearing the low 12 bits gives the page's start: 0x12345 becomes 0x12000. Once committed,
    // this page raises no more faults until its region is freed, so a loop over it is recorded
    // once.
    uintptr_t page = v.address & ~uintptr_t(page_size - 1);
    if (VirtualAlloc(reinterpret_cast<void*>(page), page_size, MEM_COMMIT, PAGE_READWRITE) == nullptr)
        return EXCEPTION_CONTINUE_SEARCH;
    return EXCEPTION_CONTINUE_EXECUTION;
}

std::string Narrow(const std::wstring& text, size_t limit)
{
    std::string out;
    for (size_t i = 0; i < text.size() && i < limit; ++i) {
        wchar_t c = text[i];
        // Other characters are escaped, a tab as \x0009. The limit counts characters of the
        // source, so the result can be longer.
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char escaped[16];
            snprintf(escaped, sizeof escaped, "\\x%04X", unsigned(c));
            out += escaped;
        }
    }
    if (text.size() > limit)
        out += "... (" + std::to_string(text.size()) + " characters)";
    return out;
}

void* GuardHeap::HostNodes::Allocate(size_t bytes)
{
    return heap_.Allocate(bytes, true, "host node");
}

void GuardHeap::HostNodes::Free(void* node)
{
    // Free refuses pointers that are not its own, which leaves those to GlobalFree.
    if (!heap_.Free(node))
        GlobalFree(node);
}

size_t GuardHeap::HostNodes::SizeOf(const void* node) const
{
    return heap_.Owns(node) ? heap_.SizeOf(node) : GlobalSize(const_cast<void*>(node));
}
