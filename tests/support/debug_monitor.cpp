#include "debug_monitor.h"

#include <cstring>
#include <stdexcept>

namespace {

// The process id, then the text and its terminator.
const DWORD buffer_bytes = 4096;

HANDLE NewEvent(const wchar_t* name)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name);
    if (event != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(event);
        throw std::runtime_error("another debug monitor runs in this session");
    }
    if (event == nullptr)
        throw std::runtime_error("cannot create a debug monitor event");
    return event;
}

} // namespace

DebugMonitor::DebugMonitor()
{
    try {
        buffer_ready_ = NewEvent(L"DBWIN_BUFFER_READY");
        data_ready_ = NewEvent(L"DBWIN_DATA_READY");
        stop_ = NewEvent(nullptr);
        mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, buffer_bytes,
                                      L"DBWIN_BUFFER");
        if (mapping_ == nullptr)
            throw std::runtime_error("cannot create the debug buffer");
        view_ = static_cast<const char*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, buffer_bytes));
        if (view_ == nullptr)
            throw std::runtime_error("cannot map the debug buffer");
    } catch (...) {
        for (HANDLE h : {buffer_ready_, data_ready_, stop_, mapping_})
            if (h != nullptr)
                CloseHandle(h);
        throw;
    }
    InitializeCriticalSection(&lock_);
    reader_ = CreateThread(nullptr, 0, &DebugMonitor::Read, this, 0, nullptr);
    if (reader_ == nullptr) {
        DeleteCriticalSection(&lock_);
        UnmapViewOfFile(view_);
        for (HANDLE h : {buffer_ready_, data_ready_, stop_, mapping_})
            CloseHandle(h);
        throw std::runtime_error("cannot start the debug monitor's thread");
    }
}

DebugMonitor::~DebugMonitor()
{
    SetEvent(stop_);
    WaitForSingleObject(reader_, INFINITE);
    CloseHandle(reader_);
    DeleteCriticalSection(&lock_);
    UnmapViewOfFile(view_);
    for (HANDLE h : {buffer_ready_, data_ready_, stop_, mapping_})
        CloseHandle(h);
}

DWORD WINAPI DebugMonitor::Read(void* monitor)
{
    auto self = static_cast<DebugMonitor*>(monitor);
    // The data event comes first, so that a write already signalled is taken
    // in before the stop.
    const HANDLE events[] = {self->data_ready_, self->stop_};
    for (;;) {
        SetEvent(self->buffer_ready_);
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0)
            return 0;
        DWORD process_id = *reinterpret_cast<const DWORD*>(self->view_);
        const char* text = self->view_ + sizeof(DWORD);
        std::string line(text, strnlen(text, buffer_bytes - sizeof(DWORD)));
        EnterCriticalSection(&self->lock_);
        self->records_.emplace_back(process_id, std::move(line));
        LeaveCriticalSection(&self->lock_);
    }
}

std::vector<std::string> DebugMonitor::LinesOf(DWORD process_id)
{
    std::vector<std::string> lines;
    EnterCriticalSection(&lock_);
    for (const auto& [id, line] : records_)
        if (id == process_id)
            lines.push_back(line);
    LeaveCriticalSection(&lock_);
    return lines;
}
