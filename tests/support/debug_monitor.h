// Catches the lines that programs in this Wine prefix (or Windows session)
// write through OutputDebugString when no debugger is attached to them, as
// DebugView does: through the shared buffer DBWIN_BUFFER and its two events.
// One monitor at a time per session; a second one fails to start.
#pragma once

#include "owner.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

class DebugMonitor {
public:
    DebugMonitor();
    // Takes in what is still waiting in the buffer, then stops.
    ~DebugMonitor();

    // The lines the process wrote so far, in order, as the buffer holds them
    // (the system's ANSI code page), once every write signalled before the
    // call is taken in. Call once the process has ended.
    std::vector<std::string> LinesOf(DWORD process_id);

private:
    static DWORD WINAPI Read(void* monitor);

    const char* text() const { return static_cast<const char*>(view_.get()); }

    UniqueHandle buffer_ready_;
    UniqueHandle data_ready_;
    UniqueHandle settle_;   // asks the reader to take in what is signalled
    UniqueHandle settled_;  // and it has
    UniqueHandle stop_;
    UniqueHandle mapping_;
    MappedView view_;
    // The win32 thread model of this MinGW has no std::thread or std::mutex.
    SRWLOCK lock_ = SRWLOCK_INIT;
    std::vector<std::pair<DWORD, std::string>> records_;
    UniqueHandle reader_;
};
