// What a long run could leak, measured from inside the process.
#pragma once

#include <windows.h>

#include <cstddef>

struct ProcessFigures {
    size_t heap_busy_bytes = 0;  // the process heap's blocks in use, by HeapWalk
    size_t heap_busy_blocks = 0;
    DWORD handles = 0;
    size_t modules = 0;
};

ProcessFigures MeasureProcess();
