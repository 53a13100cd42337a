// The server's call log: one line per call received, in the file that the
// registry names, so that a test picks the file and reads it while the server
// runs.
#ifndef ORVANE_SERVER_LOG_H
#define ORVANE_SERVER_LOG_H

#include <string_view>

namespace StandInServer {

// Reads the file name from the registry; without one, lines are dropped.
void OpenLog();
void LogLine(std::string_view text);

} // namespace StandInServer

#endif
