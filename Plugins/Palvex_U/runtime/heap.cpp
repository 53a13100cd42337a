// The C heap functions that the exception run-time uses, over the process heap.
#include <windows.h>

#include <stddef.h>

namespace {

// When the heap refuses, an exception object still needs a home: a thrown
// out-of-memory error must reach its handler. Two slots, because the unwinder
// may keep one for its sorted table while an exception is in flight.
const size_t reserve_slot_size = 256;
const int reserve_slot_count = 2;
alignas(16) unsigned char reserve[reserve_slot_count][reserve_slot_size];
bool reserve_in_use[reserve_slot_count];

void* TakeReserve(size_t size)
{
    if (size > reserve_slot_size)
        return nullptr;
    for (int i = 0; i < reserve_slot_count; ++i) {
        if (!reserve_in_use[i]) {
            reserve_in_use[i] = true;
            return reserve[i];
        }
    }
    return nullptr;
}

int ReserveSlotOf(const void* p)
{
    for (int i = 0; i < reserve_slot_count; ++i) {
        if (p == reserve[i])
            return i;
    }
    return -1;
}

} // namespace

extern "C" void* __cdecl malloc(size_t size)
{
    void* p = HeapAlloc(GetProcessHeap(), 0, size);
    return p != nullptr ? p : TakeReserve(size);
}

extern "C" void* __cdecl calloc(size_t count, size_t size)
{
    if (size != 0 && count > size_t(-1) / size)
        return nullptr;
    void* p = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, count * size);
    if (p == nullptr) {
        p = TakeReserve(count * size);
        if (p != nullptr)
            __builtin_memset(p, 0, count * size);
    }
    return p;
}

extern "C" void __cdecl free(void* p)
{
    if (p == nullptr)
        return;
    int slot = ReserveSlotOf(p);
    if (slot >= 0)
        reserve_in_use[slot] = false;
    else
        HeapFree(GetProcessHeap(), 0, p);
}
