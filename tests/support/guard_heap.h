// Blocks placed against inaccessible pages, as a full page heap places them,
// and a record of every access that reaches those pages.
#pragma once

#include "host_stack.h"
#include "owner.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Which end of a block touches the inaccessible pages.
enum class GuardSide { After, Before };

struct GuardViolation {
    enum Kind { Overrun, Underrun, UseAfterFree, SlackWritten, DoubleFree, UnguardedFault };
    Kind kind;
    bool write;
    uintptr_t address;
    uintptr_t instruction;
    char instruction_module[32]; // file name of the module holding the instruction
    uintptr_t instruction_offset;
    uintptr_t block;             // 0 for an unguarded fault
    size_t block_size;
    const char* role;
    const char* phase;           // what the module was doing, or null

    std::string Describe() const;
};

// Test-side labels, printed if the process dies in the middle of a case.
void SetCaseLabel(const std::string& label);
const char* CaseLabel();

// What the module is doing now ("Palvex_U code", "VerQueryValueW", ...): a fault
// is attributed to it, and faults outside guard pages count only while set.
const char* CurrentPhase();
void SetPhase(const char* phase);

class PhaseScope {
public:
    explicit PhaseScope(const char* phase) : saved_(CurrentPhase()) { SetPhase(phase); }
    ~PhaseScope() { SetPhase(saved_); }
    PhaseScope(const PhaseScope&) = delete;
    PhaseScope& operator=(const PhaseScope&) = delete;

private:
    const char* saved_;
};

// One at a time: it owns the process's vectored handler while it lives. A
// fault on a guard page is recorded, the page is made accessible (zero
// filled) and the access is retried, so that one case's fault fails that case
// and the run goes on.
class GuardHeap {
public:
    // A host's stack nodes as guarded blocks, each exactly as large as asked
    // ("host node"); a node from the real GlobalAlloc, as the module's is when
    // its GlobalAlloc is not routed here, goes back to GlobalFree.
    class HostNodes : public NodeAllocator {
    public:
        explicit HostNodes(GuardHeap& heap) : heap_(heap) {}
        void* Allocate(size_t bytes) override;
        void Free(void* node) override;
        size_t SizeOf(const void* node) const override;

    private:
        GuardHeap& heap_;
    };

    explicit GuardHeap(GuardSide side = GuardSide::After);
    ~GuardHeap();
    GuardHeap(const GuardHeap&) = delete;
    GuardHeap& operator=(const GuardHeap&) = delete;

    GuardSide side() const { return side_; }
    void set_side(GuardSide side) { side_ = side; }

    // Filled with a non-zero pattern unless zeroed.
    void* Allocate(size_t size, bool zeroed, const char* role);
    // False when p is no block of this heap, live or quarantined.
    bool Free(void* p);
    bool Owns(const void* p) const;
    size_t SizeOf(const void* p) const;
    const char* RoleOf(const void* p) const;
    size_t LiveBlocks() const;
    // For TestStack: TestStack stack(1024, heap.host_nodes()).
    NodeAllocator& host_nodes() { return host_nodes_; }

    size_t violation_count() const;
    // The recorded ones (the first few hundred), oldest first; clears them.
    std::vector<GuardViolation> TakeViolations();

    static constexpr unsigned char fill = 0xC5;

private:
    struct Region {
        uintptr_t base;
        size_t reserved;
        uintptr_t pages;      // the committed pages that hold the block
        size_t page_bytes;
        uintptr_t block;
        size_t size;
        const char* role;
        bool freed;
    };

    static LONG CALLBACK Handler(EXCEPTION_POINTERS* pointers);
    const Region* Find(uintptr_t address) const;
    const Region* FindBlock(const void* p) const;
    void Record(const GuardViolation& violation);

    GuardSide side_;
    std::map<uintptr_t, Region> regions_; // by reservation base
    std::vector<uintptr_t> quarantine_;   // freed regions, oldest first
    HostNodes host_nodes_{*this};
    Owner<NullEmptyTraits<void*, RemoveVectoredExceptionHandler>> handler_;
};

// Text of a block's first wide characters, for messages.
std::string Narrow(const std::wstring& text, size_t limit = 80);
