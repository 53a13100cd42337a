#include "stall_report.h"

#include "orvane_layout.h"
#include "win_util.h"

#include <tlhelp32.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <set>
#include <sstream>
#include <vector>

namespace StandIn {
namespace {

// Wine's debugger walks every thread of the session in a few seconds; one
// that takes longer is ended, and the report goes on without stacks.
constexpr DWORD debugger_limit_ms = 30000;
constexpr int frames_per_thread = 16;

std::string Format(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

ULONGLONG FileTimeValue(const FILETIME& time)
{
    return (ULONGLONG(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// How long the process has run, in tenths of a second; nothing known gives 0.
ULONGLONG AgeInTenths(DWORD pid)
{
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    FILETIME created{}, exited{}, kernel{}, user{}, now{};
    if (!process || !GetProcessTimes(process.get(), &created, &exited, &kernel, &user))
        return 0;
    GetSystemTimeAsFileTime(&now);
    ULONGLONG start = FileTimeValue(created), end = FileTimeValue(now);
    return end > start ? (end - start) / 1000000 : 0;
}

std::string Processes()
{
    std::string text = "stall: the processes of this Wine session (id, parent, age, program):\n";
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = snapshot && Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        ULONGLONG age = AgeInTenths(entry.th32ProcessID);
        text += Format("  %04lx  %04lx  %5llu.%llu s  %s\n", static_cast<unsigned long>(entry.th32ProcessID),
                       static_cast<unsigned long>(entry.th32ParentProcessID), age / 10, age % 10,
                       ToUtf8(entry.szExeFile).c_str());
    }
    return text;
}

struct RecordedServer {
    DWORD pid;
    DWORD state;
};

std::vector<RecordedServer> RecordedServers()
{
    std::vector<RecordedServer> servers;
    RegKey key;
    if (OpenKey(HKEY_LOCAL_MACHINE, servers_key, key) != ERROR_SUCCESS)
        return servers;
    wchar_t name[32];
    DWORD length = 32, state = 0, size = sizeof state;
    for (DWORD i = 0; RegEnumValueW(key.get(), i, name, &length, nullptr, nullptr, reinterpret_cast<BYTE*>(&state),
                                    &size) == ERROR_SUCCESS;
         ++i, length = 32, size = sizeof state, state = 0)
        servers.push_back({static_cast<DWORD>(std::wcstoul(name, nullptr, 10)), state});
    return servers;
}

bool Runs(DWORD pid)
{
    UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

std::string Servers(const std::vector<RecordedServer>& servers)
{
    std::string text = "stall: the stand-in's servers by their records:\n";
    if (servers.empty())
        text += "  none\n";
    for (const RecordedServer& server : servers)
        text += Format("  %04lx  %s, %s, %s\n", static_cast<unsigned long>(server.pid),
                       Runs(server.pid) ? "running" : "gone",
                       server.state & record_holds_class ? "holds its class registration" : "holds no class",
                       server.state & record_loop_ended ? "its loop ended" : "still serving");
    return text;
}

DWORD ParentOf(DWORD pid)
{
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = snapshot && Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry))
        if (entry.th32ProcessID == pid)
            return entry.th32ParentProcessID;
    return 0;
}

std::wstring DebuggerPath()
{
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    // A 32-bit debugger cannot attach here; a 32-bit process reaches the
    // 64-bit one through sysnative.
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    return std::wstring(windows) + (wow64 ? L"\\sysnative" : L"\\system32") + L"\\winedbg.exe";
}

// Wine's debugger attached to one process, "bt all": Wine 8's then walks
// every thread of every process it can attach to, Wine 10's those of the
// process it was attached to.
class Backtrace {
public:
    explicit Backtrace(DWORD pid) : pid_(pid)
    {
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, temp);
        path_ = std::wstring(temp) + L"stall_stacks_" + std::to_wstring(pid) + L".txt";
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        UniqueHandle out(CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr));
        if (!out) {
            trouble_ = "cannot make " + ToUtf8(path_);
            return;
        }
        std::wstring command = L"\"" + DebuggerPath() + L"\" --command \"bt all\" " + std::to_wstring(pid);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out.get();
        startup.hStdError = out.get();
        PROCESS_INFORMATION started{};
        // Without a console of its own: a console host would be one more
        // process for it to stop.
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, nullptr,
                            &startup, &started)) {
            trouble_ = Format("the debugger did not start: error %lu", GetLastError());
            return;
        }
        debugger_.Reset(started.hProcess);
        CloseHandle(started.hThread);
    }
    ~Backtrace() { DeleteFileW(path_.c_str()); }
    Backtrace(const Backtrace&) = delete;
    Backtrace& operator=(const Backtrace&) = delete;

    DWORD pid() const { return pid_; }
    // Waits at most until the deadline; what the debugger printed.
    std::string Text(ULONGLONG deadline)
    {
        if (debugger_) {
            ULONGLONG now = GetTickCount64();
            if (WaitForSingleObject(debugger_.get(), now < deadline ? static_cast<DWORD>(deadline - now) : 0)
                != WAIT_OBJECT_0) {
                trouble_ = Format("the debugger did not end within %lu ms", debugger_limit_ms);
                TerminateProcess(debugger_.get(), 1);
                WaitForSingleObject(debugger_.get(), 10000);
            }
        }
        std::string text;
        UniqueHandle in(CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        char buffer[4096];
        DWORD got = 0;
        while (in && ReadFile(in.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
            text.append(buffer, got);
        return text;
    }
    const std::string& trouble() const { return trouble_; }

private:
    DWORD pid_;
    std::wstring path_;
    UniqueHandle debugger_;
    std::string trouble_;
};

// "  3 0x7b075c4e WaitForSingleObject+0x26(handle=..., ...) [sync.c:299] in kernelbase (0x...)"
// becomes "  3 WaitForSingleObject+0x26 [sync.c:299] in kernelbase".
std::string Frame(const std::string& line)
{
    std::istringstream words(line);
    std::string index, address;
    words >> index >> address;
    std::string rest;
    std::getline(words, rest);
    std::size_t in = rest.rfind(" in ");
    std::string module = in == std::string::npos ? "" : rest.substr(in + 4, rest.find(' ', in + 4) - (in + 4));
    std::string function = rest.substr(rest.find_first_not_of(' '));
    function = function.substr(0, function.find_first_of("( "));
    if (function == "in")
        function = address;
    std::string where;
    std::size_t open = rest.rfind('['), close = rest.rfind(']');
    if (open != std::string::npos && close != std::string::npos && close > open &&
        (in == std::string::npos || open < in)) {
        // The debugger puts the source's folder under this process's own.
        std::string source = rest.substr(open + 1, close - open - 1);
        where = " [" + source.substr(source.find_last_of('\\') + 1) + "]";
    }
    return "    " + index + " " + function + where + (module.empty() ? "" : " in " + module) + "\n";
}

// The threads of the processes named, each with its frames cut to the
// function, its source line and its module.
std::string CutBacktraces(const std::string& all, const std::set<DWORD>& processes)
{
    std::string text;
    std::istringstream lines(all);
    std::string line, section;
    bool keep = false, debugger_thread = false;
    int frames = 0;
    auto finish = [&]() {
        if (keep && !debugger_thread)
            text += section;
        section.clear();
        keep = false;
    };
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        unsigned long thread = 0, process = 0;
        if (std::sscanf(line.c_str(), "Backtracing for thread %lx in process %lx", &thread, &process) == 2) {
            finish();
            keep = processes.count(process) != 0;
            debugger_thread = false;
            frames = 0;
            section = "  " + line.substr(std::string("Backtracing for ").size()) + "\n";
            continue;
        }
        if (!keep)
            continue;
        std::size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos || !(line.compare(first, 2, "=>") == 0 || std::isdigit(static_cast<unsigned char>(line[first]))))
            continue;
        if (line.find("DbgUiRemoteBreakin") != std::string::npos)
            debugger_thread = true; // the one the debugger made to stop the process
        std::string cut = line;
        if (cut.compare(first, 2, "=>") == 0)
            cut.replace(first, 2, " ");
        std::string frame = Frame(cut);
        // A frame of Wine's own without a name tells nothing.
        const bool nameless = frame.find(" 0x") != std::string::npos &&
                              (frame.find(" in ntdll\n") != std::string::npos ||
                               frame.find(" in kernel32\n") != std::string::npos ||
                               frame.find(" in win32u\n") != std::string::npos);
        if (!nameless && frames++ < frames_per_thread)
            section += frame;
    }
    finish();
    return text;
}

// The processes whose threads a cut report holds.
std::set<DWORD> ProcessesIn(const std::string& cut)
{
    std::set<DWORD> found;
    std::istringstream lines(cut);
    std::string line;
    unsigned long thread = 0, process = 0;
    while (std::getline(lines, line))
        if (std::sscanf(line.c_str(), "  thread %lx in process %lx", &thread, &process) == 2)
            found.insert(process);
    return found;
}

} // namespace

std::string StallReport()
{
    std::string report = Processes();
    std::vector<RecordedServer> servers = RecordedServers();
    report += Servers(servers);
    // This process, the one that started it (the test, when this is a
    // client), and the servers.
    std::vector<DWORD> wanted = {GetCurrentProcessId()};
    if (DWORD parent = ParentOf(GetCurrentProcessId()); parent != 0 && Runs(parent))
        wanted.push_back(parent);
    for (const RecordedServer& server : servers)
        if (Runs(server.pid))
            wanted.push_back(server.pid);
    // One debugger at a time: Wine 8's attaches to every process it can,
    // another debugger among them, and two that stop each other can hang.
    // Its "bt all" covers the other processes as well; Wine 10's covers the
    // one it was started for, and the next is started for what is missing.
    const ULONGLONG deadline = GetTickCount64() + debugger_limit_ms;
    report += "stall: the threads of this process, its parent and the servers, as Wine's debugger found them:\n";
    std::set<DWORD> missing(wanted.begin(), wanted.end());
    for (DWORD pid : wanted) {
        if (missing.count(pid) == 0)
            continue;
        Backtrace trace(pid);
        std::string all = trace.Text(deadline);
        if (!trace.trouble().empty())
            report += "  (" + trace.trouble() + ")\n";
        std::string cut = CutBacktraces(all, missing);
        for (DWORD found : ProcessesIn(cut))
            missing.erase(found);
        if (missing.count(pid) != 0) {
            missing.erase(pid);
            report += Format("  none for %04lx; the debugger said:\n", static_cast<unsigned long>(pid));
            std::istringstream lines(all);
            std::string line;
            for (int i = 0; i < 5 && std::getline(lines, line); ++i)
                report += "    " + line + "\n";
        }
        report += cut;
    }
    return report;
}

} // namespace StandIn
