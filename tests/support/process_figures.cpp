#include "process_figures.h"

#include <psapi.h>

#include <cstdint>
#include <cstdio>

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
    // Committed private memory, region by region (Wine reports no private usage).
    MEMORY_BASIC_INFORMATION region;
    for (auto at = static_cast<const BYTE*>(nullptr);
         VirtualQuery(at, &region, sizeof region) == sizeof region; at += region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            figures.private_bytes += region.RegionSize;
        if (at + region.RegionSize < at)
            break;
    }
    return figures;
}

std::string Describe(const ProcessFigures& f)
{
    char text[256];
    snprintf(text, sizeof text,
             "heap busy %lu bytes in %lu blocks, %lu handles, %lu modules, %lu private KiB",
             static_cast<unsigned long>(f.heap_busy_bytes),
             static_cast<unsigned long>(f.heap_busy_blocks), static_cast<unsigned long>(f.handles),
             static_cast<unsigned long>(f.modules), static_cast<unsigned long>(f.private_bytes / 1024));
    return text;
}
