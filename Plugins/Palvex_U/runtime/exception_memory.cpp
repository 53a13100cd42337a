// Memory for thrown objects. The run-time's own allocator keeps an emergency
// pool that a static constructor fills with a large heap block on every load;
// here a small static reserve takes its place, so that an out-of-memory error
// can still be thrown when the heap refuses everything.
#include "toolchain_layouts.h"

#include <windows.h>

#include <stddef.h>

namespace {

// Room in front of the thrown object for the run-time's exception header,
// which it finds by its own size below the object; it must start zeroed.
const size_t header_room = 256;
const size_t reserve_size = header_room + 64;
static_assert(sizeof(ExceptionHeader) <= header_room, "");
static_assert(header_room % alignof(ExceptionHeader) == 0, "");

alignas(16) unsigned char reserve[reserve_size];
bool reserve_in_use;

void Zero(unsigned char* p, size_t count)
{
    while (count-- > 0)
        *p++ = 0;
}

} // namespace

namespace std {
[[noreturn]] void terminate() noexcept;
}

extern "C" void* __cxa_allocate_exception(size_t thrown_size) noexcept
{
    unsigned char* block = nullptr;
    if (thrown_size <= size_t(-1) - header_room)
        block = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), 0, header_room + thrown_size));
    if (block == nullptr && !reserve_in_use && thrown_size <= reserve_size - header_room) {
        reserve_in_use = true;
        block = reserve;
    }
    if (block == nullptr)
        std::terminate();
    Zero(block, header_room);
    return block + header_room;
}

extern "C" void __cxa_free_exception(void* thrown_object) noexcept
{
    unsigned char* block = static_cast<unsigned char*>(thrown_object) - header_room;
    if (block == reserve)
        reserve_in_use = false;
    else
        HeapFree(GetProcessHeap(), 0, block);
}
