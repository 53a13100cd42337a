#include "installer.h"

#include "plugin.h"

#include <stdexcept>
#include <string>

std::wstring InstallerPath(const std::wstring& name)
{
    return EnvironmentPath(L"PALVEX_INSTALLERS") + L"\\" + name;
}

namespace {

// Restores the variables this process had once the child has taken its copy.
class EnvironmentOverlay {
public:
    explicit EnvironmentOverlay(const std::vector<std::pair<std::wstring, std::wstring>>& values)
    {
        for (const auto& [name, value] : values) {
            wchar_t old[32768];
            DWORD length = GetEnvironmentVariableW(name.c_str(), old, 32768);
            saved_.push_back({name, length > 0 ? std::wstring(old, length) : std::wstring(),
                              length > 0});
            SetEnvironmentVariableW(name.c_str(), value.c_str());
        }
    }
    ~EnvironmentOverlay()
    {
        // A null value deletes the variable instead of leaving it empty.
        for (const Saved& s : saved_)
            SetEnvironmentVariableW(s.name.c_str(), s.existed ? s.value.c_str() : nullptr);
    }

private:
    struct Saved {
        std::wstring name;
        std::wstring value;
        bool existed;
    };
    std::vector<Saved> saved_;
};

} // namespace

InstallerProcess::InstallerProcess(const std::wstring& path, const std::wstring& arguments,
                                   const std::vector<std::pair<std::wstring, std::wstring>>& environment)
{
    // CreateProcessW gets a null environment below, so the child inherits this process's
    // variables; the overlay has to be in place by then.
    EnvironmentOverlay overlay(environment);
    // A writable string, because CreateProcessW may modify the command line it is given. The
    // quotes keep a path with spaces in one argument.
    std::wstring command_line = L"\"" + path + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &started))
        throw std::runtime_error("cannot start the installer: error " + std::to_string(GetLastError()));
    UniqueHandle thread(started.hThread);
    process_.Reset(started.hProcess);
    id_ = started.dwProcessId;
}

InstallerProcess::~InstallerProcess()
{
    if (process_ && Running()) {
        TerminateProcess(process_.get(), 1);
        WaitForSingleObject(process_.get(), 5000);
    }
}

bool InstallerProcess::Running() const
{
    return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

long InstallerProcess::Wait(DWORD milliseconds)
{
    // A timeout and a failed wait both give -1. The process is left running, and the destructor
    // ends it.
    if (WaitForSingleObject(process_.get(), milliseconds) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return long(code);
}

long RunInstaller(const std::wstring& path,
                  const std::vector<std::pair<std::wstring, std::wstring>>& environment,
                  const std::wstring& arguments)
{
    // After 60 seconds Wait gives up with -1, and the installer is terminated as this local object
    // goes out of scope.
    InstallerProcess installer(path, arguments, environment);
    return installer.Wait(60000);
}

std::wstring ReadUtf16File(const std::wstring& path)
{
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  0, nullptr));
    if (!file)
        throw std::runtime_error("cannot open the result file");
    std::wstring text;
    wchar_t buffer[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
        text.append(buffer, read / sizeof(wchar_t));
    return text;
}

std::vector<std::wstring> SplitLines(const std::wstring& text)
{
    std::vector<std::wstring> lines;
    size_t start = 0;
    // For "a\r\nb" the first pass takes "a" and moves start to 3; the second finds no line end,
    // takes "b" up to 4 and moves start past the end. A line end at the very end of the text adds
    // no empty line.
    while (start < text.size()) {
        size_t end = text.find(L"\r\n", start);
        if (end == std::wstring::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::map<std::wstring, std::wstring> ReadLabelledLines(const std::wstring& path, wchar_t separator)
{
    std::map<std::wstring, std::wstring> labelled;
    // An empty line has no separator and so throws too. Only the first separator splits: with '=',
    // "a=b=c" gives label "a" the value "b=c". A repeated label keeps its last value.
    for (const std::wstring& line : SplitLines(ReadUtf16File(path))) {
        size_t at = line.find(separator);
        if (at == std::wstring::npos)
            throw std::runtime_error("a result line without a label");
        labelled[line.substr(0, at)] = line.substr(at + 1);
    }
    return labelled;
}

int StringSize()
{
    wchar_t value[16] = L"";
    GetEnvironmentVariableW(L"PALVEX_NSIS_STRINGS", value, 16);
    return _wtoi(value);
}
