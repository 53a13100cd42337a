// 64-bit processes whose first heap is large start every time. This entry
// sets MALLOC_TOP_PAD_ for its Wine processes, which makes each one's first
// heap 64 MiB. Wine's preloader reserves the range at 0x7ff00000 before
// anything else is mapped, so the heap never covers the page at 0x7ffe0000
// where Wine maps its shared user data. Without the preloader about one such
// start in 20 dies ("failed to map the shared user data"): CreateProcessW
// fails, or the process ends with another code.
#include "owner.h"

#include "test_framework.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const int starts = 200;
const int at_once = 8;
const DWORD program_code = 42; // started_program.c

std::wstring ProgramPath()
{
    std::wstring path = PALVEX_STARTED_PROGRAM;
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

} // namespace

TEST_CASE("a 64-bit program with a 64 MiB first heap, started 200 times, runs to its exit code every time")
{
    wchar_t pad[32] = {};
    REQUIRE(GetEnvironmentVariableW(L"MALLOC_TOP_PAD_", pad, 32) > 0);
    const std::wstring program = ProgramPath();
    std::vector<std::string> failures;
    for (int first = 0; first < starts; first += at_once) {
        std::vector<UniqueHandle> running;
        for (int i = first; i < first + at_once && i < starts; ++i) {
            std::wstring command_line = L"\"" + program + L"\"";
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION started{};
            if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                &startup, &started)) {
                failures.push_back("start " + std::to_string(i) + ": CreateProcessW failed with error " +
                                   std::to_string(GetLastError()));
                continue;
            }
            CloseHandle(started.hThread);
            running.emplace_back(started.hProcess);
        }
        for (UniqueHandle& process : running) {
            DWORD code = 0;
            if (WaitForSingleObject(process.get(), 30000) != WAIT_OBJECT_0)
                failures.push_back("a start in " + std::to_string(first) + "..: no end within 30 s");
            else if (GetExitCodeProcess(process.get(), &code) && code != program_code)
                failures.push_back("a start in " + std::to_string(first) + "..: exit code " + std::to_string(code));
        }
    }
    CHECK(failures == std::vector<std::string>{});
}
