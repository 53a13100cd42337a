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

// Drives every class of small blocks of the process heap past the point where
// the platform moves it to a low-fragmentation heap, so that figures read
// afterwards see only what a run adds. Wine 10 moves a class of blocks of up
// to 1 KiB once more than 16 of them are live, or after 2,048 allocations;
// each move keeps a group block of 31 blocks (1-32 KB) busy for good, and
// after it one leaked block of that class no longer shows to HeapWalk. Wine 8
// moves none.
void SettleProcessHeap();

// Larger than every class that the settling moves: one such block leaked
// shows to HeapWalk under every Wine.
const size_t unmoved_block_size = 4096;
