#include "server_log.h"

#include "orvane_layout.h"
#include "win_util.h"

#include <string>

namespace StandInServer {
namespace {

// Used on the apartment's thread only.
std::wstring log_path;

} // namespace

void OpenLog()
{
    log_path = StandIn::ReadString(HKEY_LOCAL_MACHINE, StandIn::settings_key, StandIn::log_file_value);
}

void LogLine(std::string_view text)
{
    if (log_path.empty())
        return;
    std::string line(text);
    line += '\n';
    // Opened per line: each line reaches the file at once, and a test may
    // truncate or delete the file between lines.
    UniqueHandle file(CreateFileW(log_path.c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) {
        DWORD written = 0;
        WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
}

} // namespace StandInServer
