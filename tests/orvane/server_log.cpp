#include "server_log.h"

#include "orvane_layout.h"
#include "win_util.h"

#include <string>

using namespace orvane_standin;

namespace orvane_server {
namespace {

std::wstring log_path;
SRWLOCK log_lock = SRWLOCK_INIT;

} // namespace

void open_log()
{
    reg_key key;
    if (key.open(HKEY_LOCAL_MACHINE, settings_key) != ERROR_SUCCESS)
        return;
    wchar_t buffer[MAX_PATH * 2] = {};
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key.get(), log_file_value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size)
            == ERROR_SUCCESS
        && type == REG_SZ)
        log_path = buffer;
}

void log_line(std::string_view text)
{
    if (log_path.empty())
        return;
    std::string line(text);
    line += '\n';
    AcquireSRWLockExclusive(&log_lock);
    // Opened per line: each line reaches the file at once, and a test may
    // truncate or delete the file between lines.
    unique_handle file(CreateFileW(log_path.c_str(), FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) {
        DWORD written = 0;
        WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    ReleaseSRWLockExclusive(&log_lock);
}

} // namespace orvane_server
