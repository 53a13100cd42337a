#include "process_figures.h"

#include <psapi.h>

#include <cstdint>

ProcessFigures MeasureProcess()
{
    ProcessFigures figures;
    HANDLE heap = GetProcessHeap();
    if (HeapLock(heap)) {
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heap, &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
                figures.heap_busy_bytes += entry.cbData;
                ++figures.heap_busy_blocks;
            }
        }
        HeapUnlock(heap);
    }
    // Wine answers GetProcessHandleCount with 0, so the handles are found by
    // asking after every value a handle can take here.
    if (!GetProcessHandleCount(GetCurrentProcess(), &figures.handles) || figures.handles == 0) {
        figures.handles = 0;
        for (uintptr_t value = 4; value < 0x10000; value += 4) {
            DWORD flags;
            if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
                ++figures.handles;
        }
    }
    HMODULE modules[1024];
    DWORD needed = 0;
    if (EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &needed))
        figures.modules = needed / sizeof(HMODULE);
    return figures;
}

void SettleProcessHeap()
{
    HANDLE heap = GetProcessHeap();
    // Every class that moves, with a margin; 32 live blocks of a size move
    // its class at once.
    void* held[32];
    for (size_t size = 8; size <= 2048; size += 8) {
        for (void*& block : held)
            block = HeapAlloc(heap, 0, size);
        for (void* block : held)
            HeapFree(heap, 0, block);
    }
}
