#include "debug_monitor.h"

#include <cstring>
#include <stdexcept>

namespace {

// The process id, then the text and its terminator.
const DWORD buffer_bytes = 4096;

UniqueHandle NewEvent(const wchar_t* name)
{
    UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, name));
    // An event that already exists still yields a valid handle, so only the last error reveals
    // another monitor.
    if (event && GetLastError() == ERROR_ALREADY_EXISTS)
        throw std::runtime_error("another debug monitor runs in this session");
    if (!event)
        throw std::runtime_error("cannot create a debug monitor event");
    return event;
}

} // namespace

DebugMonitor::DebugMonitor()
    : buffer_ready_(NewEvent(L"DBWIN_BUFFER_READY")),
      data_ready_(NewEvent(L"DBWIN_DATA_READY")),
      settle_(NewEvent(nullptr)),
      settled_(NewEvent(nullptr)),
      stop_(NewEvent(nullptr)),
      mapping_(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, buffer_bytes,
                                  L"DBWIN_BUFFER"))
{
    if (!mapping_)
        throw std::runtime_error("cannot create the debug buffer");
    view_.Reset(MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, buffer_bytes));
    if (!view_)
        throw std::runtime_error("cannot map the debug buffer");
    reader_.Reset(CreateThread(nullptr, 0, &DebugMonitor::Read, this, 0, nullptr));
    if (!reader_)
        throw std::runtime_error("cannot start the debug monitor's thread");
}

DebugMonitor::~DebugMonitor()
{
    SetEvent(stop_.get());
    // The handles and the view may only go once Read has returned.
    WaitForSingleObject(reader_.get(), INFINITE);
}

DWORD WINAPI DebugMonitor::Read(void* monitor)
{
    auto self = static_cast<DebugMonitor*>(monitor);
    // The data event comes first, so that a write already signalled is taken
    // in before a request to settle or to stop.
    const HANDLE events[] = {self->data_ready_.get(), self->settle_.get(), self->stop_.get()};
    SetEvent(self->buffer_ready_.get());
    for (;;) {
        switch (WaitForMultipleObjects(3, events, FALSE, INFINITE)) {
        case WAIT_OBJECT_0: {
            DWORD process_id = *reinterpret_cast<const DWORD*>(self->text());
            const char* text = self->text() + sizeof(DWORD);
            std::string line(text, strnlen(text, buffer_bytes - sizeof(DWORD)));
            AcquireSRWLockExclusive(&self->lock_);
            self->records_.emplace_back(process_id, std::move(line));
            ReleaseSRWLockExclusive(&self->lock_);
            // Only now may the next write take the buffer.
            SetEvent(self->buffer_ready_.get());
            break;
        }
        case WAIT_OBJECT_0 + 1:
            SetEvent(self->settled_.get());
            break;
        default:
            return 0;
        }
    }
}

std::vector<std::string> DebugMonitor::LinesOf(DWORD process_id)
{
    // A process's last write can be signalled and not yet taken in when the
    // process has ended; on a busy machine the reader runs much later.
    SetEvent(settle_.get());
    WaitForSingleObject(settled_.get(), 30000);
    std::vector<std::string> lines;
    AcquireSRWLockExclusive(&lock_);
    for (const auto& [id, line] : records_)
        if (id == process_id)
            lines.push_back(line);
    ReleaseSRWLockExclusive(&lock_);
    return lines;
}
