#include "orvane_standin.h"

#include "orvane.h"
#include "stall_report.h"
#include "win_util.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>

#ifndef ORVANE_STANDIN_SERVER
#error "ORVANE_STANDIN_SERVER must give the Windows path of orvane_server.exe"
#endif
#ifndef ORVANE_STANDIN_CLIENT
#error "ORVANE_STANDIN_CLIENT must give the Windows path of orvane_client.exe"
#endif
#ifndef ORVANE_STANDIN_PROXY
#error "ORVANE_STANDIN_PROXY must give the Windows path of orvane_proxy.dll"
#endif

namespace StandIn {
namespace {

// The whole file, or nothing when it cannot be opened; written meanwhile by
// its writer, whose share it allows.
std::string ReadWholeFile(const std::wstring& path)
{
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (file && ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    return text;
}

// The lines of text without their line ends. A line still being written has
// no end yet and is left for the next read.
std::vector<std::string> CompleteLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::size_t len = end - start;
        if (len > 0 && text[end - 1] == '\r')
            --len;
        lines.emplace_back(text, start, len);
    }
    return lines;
}

// The braced text form takes 38 characters and a terminator, so 40 are enough.
std::wstring GuidText(REFGUID guid)
{
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

std::wstring ClassKey()
{
    return L"Software\\Classes\\CLSID\\" + GuidText(CLSID_OrvaneService);
}

// The proxy DLL's factory class, as orvane_proxy.c sets it.
std::wstring ProxyClassKey()
{
    return L"Software\\Classes\\CLSID\\" + GuidText(IID_IOrvaneService);
}

std::wstring InterfaceKey(REFIID iid)
{
    return L"Software\\Classes\\Interface\\" + GuidText(iid);
}

// The paths compiled in may hold forward slashes; the registry entries get backslashes throughout.
std::wstring WindowsPath(const char* utf8)
{
    std::wstring path = FromUtf8(utf8);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

// view: 0 for the calling process's own registry view, or KEY_WOW64_32KEY.
LONG SetString(const std::wstring& key_path, const wchar_t* name, const std::wstring& value, REGSAM view = 0)
{
    RegKey key;
    LONG rc = CreateKey(HKEY_LOCAL_MACHINE, key_path, key, KEY_SET_VALUE | view);
    if (rc != ERROR_SUCCESS)
        return rc;
    // The size is in bytes and includes the terminator: "8" is stored as (1 + 1) * 2 = 4 bytes. A
    // null name sets the key's default value.
    return RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Succeeds when the key is already absent, so a removal can be repeated or follow a partial one.
LONG DeleteTree(const std::wstring& key_path, REGSAM view = 0)
{
    RegKey key;
    LONG rc = OpenKey(HKEY_LOCAL_MACHINE, key_path, key, KEY_ALL_ACCESS | view);
    // With a null subkey this empties the key but leaves the key itself, hence the separate delete
    // below. Both steps must use the same view, or the second would look for the key in the other
    // one.
    if (rc == ERROR_SUCCESS)
        rc = RegDeleteTreeW(key.get(), nullptr);
    if (rc == ERROR_SUCCESS)
        rc = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), view, 0);
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

// The server's class for the mode, the proxy/stub DLL at proxy and both
// interfaces, as one registry view holds them.
HRESULT RegisterClasses(Mode mode, const std::wstring& proxy, REGSAM view)
{
    struct Value {
        std::wstring key;
        const wchar_t* name;
        std::wstring data;
    };
    const std::wstring proxy_clsid = GuidText(IID_IOrvaneService);
    const std::wstring service = InterfaceKey(IID_IOrvaneService);
    const std::wstring registration = InterfaceKey(IID_IOrvaneRegistration);
    // The server path is quoted because it may contain spaces; the mode word follows as an
    // argument, as in "...\orvane_server.exe" fail-get. Both interfaces name the same proxy class,
    // since one DLL marshals the two.
    const Value values[] = {
        {ClassKey(), nullptr, L"Orvane service stand-in"},
        {ClassKey() + L"\\LocalServer32", nullptr,
         L"\"" + ServerPath() + L"\" " + std::wstring(ModeWord(mode))},
        {ProxyClassKey(), nullptr, L"Orvane proxy/stub"},
        {ProxyClassKey() + L"\\InprocServer32", nullptr, proxy},
        {ProxyClassKey() + L"\\InprocServer32", L"ThreadingModel", L"Both"},
        {service, nullptr, L"IOrvaneService"},
        {service + L"\\ProxyStubClsid32", nullptr, proxy_clsid},
        {service + L"\\NumMethods", nullptr, L"8"},
        {registration, nullptr, L"IOrvaneRegistration"},
        {registration + L"\\ProxyStubClsid32", nullptr, proxy_clsid},
        {registration + L"\\NumMethods", nullptr, L"14"},
    };
    // Stops at the first failure and leaves the values written so far in place.
    for (const Value& v : values)
        if (LONG rc = SetString(v.key, v.name, v.data, view))
            return HRESULT_FROM_WIN32(rc);
    return S_OK;
}

HRESULT RemoveProxyKeys(REGSAM view)
{
    for (const std::wstring& key :
         {ProxyClassKey(), InterfaceKey(IID_IOrvaneService), InterfaceKey(IID_IOrvaneRegistration)})
        if (LONG rc = DeleteTree(key, view))
            return HRESULT_FROM_WIN32(rc);
    return S_OK;
}

std::wstring LogPath()
{
    return ReadString(HKEY_LOCAL_MACHINE, settings_key, log_file_value);
}

std::wstring ProxyPath()
{
    return WindowsPath(ORVANE_STANDIN_PROXY);
}

// Terminates every process of the session whose program file is named
// file_name, and waits for each.
void TerminateProcessesNamed(std::wstring_view file_name)
{
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (CompareStringOrdinal(entry.szExeFile, -1, file_name.data(), static_cast<int>(file_name.size()), TRUE)
            != CSTR_EQUAL)
            continue;
        UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
        if (process && TerminateProcess(process.get(), 1))
            WaitForSingleObject(process.get(), 10000);
    }
}

// Twice this and the report must fit well inside wine-run's own limit of
// 540 s, or the limit could never fire: orvane_call_limit shows it does.
constexpr unsigned call_limit_ms = 60000;

// How long StopServers waits for a server whose loop has ended.
constexpr DWORD after_loop_wait_ms = 2000;

// The process ids that running servers have recorded.
std::vector<std::wstring> RecordedServers()
{
    std::vector<std::wstring> pids;
    RegKey key;
    if (OpenKey(HKEY_LOCAL_MACHINE, servers_key, key) != ERROR_SUCCESS)
        return pids;
    wchar_t name[32];
    DWORD length = 32;
    for (DWORD i = 0; RegEnumValueW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++i, length = 32)
        pids.emplace_back(name, length);
    return pids;
}

// What the server with that process id holds by its own record; nothing once
// the record is gone.
std::optional<DWORD> RecordOf(const std::wstring& pid)
{
    DWORD state = 0;
    DWORD size = sizeof state;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, servers_key, pid.c_str(), RRF_RT_REG_DWORD, nullptr, &state, &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    return state;
}

void ForgetRecord(const std::wstring& pid)
{
    RegKey key;
    if (OpenKey(HKEY_LOCAL_MACHINE, servers_key, key, KEY_SET_VALUE) == ERROR_SUCCESS)
        RegDeleteValueW(key.get(), pid.c_str());
}

// Terminates a recorded server and waits for it; true when its last record
// says that it could still hold its class registration. Read once it has
// ended, the record cannot change any more.
bool TerminateRecorded(const std::wstring& pid, HANDLE process)
{
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 10000);
    return (RecordOf(pid).value_or(0) & record_holds_class) != 0;
}

} // namespace

std::wstring ServerPath()
{
    return WindowsPath(ORVANE_STANDIN_SERVER);
}

std::wstring DefaultLogPath()
{
    // GetTempPathW ends its result with a backslash, so the file name can be appended directly.
    wchar_t dir[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, dir);
    return std::wstring(dir) + L"orvane_standin.log";
}

HRESULT Install(Mode mode, const std::wstring& log_file)
{
    StopServers();
    HRESULT hr = RegisterClasses(mode, ProxyPath(), 0);
    if (FAILED(hr))
        return hr;
    return HRESULT_FROM_WIN32(SetString(settings_key, log_file_value, log_file));
}

// Only writes the class registration: it neither stops servers nor sets the log path, so Install
// has to come first for those.
HRESULT Install32BitView(Mode mode, const std::wstring& proxy32)
{
    return RegisterClasses(mode, proxy32, KEY_WOW64_32KEY);
}

HRESULT Remove32BitView()
{
    HRESULT hr = HRESULT_FROM_WIN32(DeleteTree(ClassKey(), KEY_WOW64_32KEY));
    // Runs even if the class key could not be removed, so that as much as possible goes; the first
    // failure is the one returned.
    HRESULT proxy = RemoveProxyKeys(KEY_WOW64_32KEY);
    return FAILED(hr) ? hr : proxy;
}

HRESULT RemoveClass()
{
    return HRESULT_FROM_WIN32(DeleteTree(ClassKey()));
}

HRESULT RemoveProxy()
{
    return RemoveProxyKeys(0);
}

// Carries on after a failure and returns the first one. Running servers, the products and the
// server records are left alone, so callers stop the servers themselves.
HRESULT Uninstall()
{
    HRESULT hr = RemoveClass();
    HRESULT proxy = RemoveProxy();
    if (SUCCEEDED(hr))
        hr = proxy;
    RegKey key;
    if (OpenKey(HKEY_LOCAL_MACHINE, settings_key, key, KEY_SET_VALUE) == ERROR_SUCCESS) {
        LONG rc = RegDeleteValueW(key.get(), log_file_value);
        if (SUCCEEDED(hr) && rc != ERROR_FILE_NOT_FOUND)
            hr = HRESULT_FROM_WIN32(rc);
    }
    return hr;
}

HRESULT Prepare(const ServiceBehaviour& behaviour)
{
    // The product is registered in normal mode because the wanted mode may refuse calls, crash or
    // hang.
    HRESULT hr = Install(Mode::normal);
    if (SUCCEEDED(hr))
        hr = ClearProducts();
    if (SUCCEEDED(hr))
        hr = RegisterProduct(L"toolbar");
    // A success code alone is not enough: the caller's later checks rely on the product really
    // being in the store.
    if (SUCCEEDED(hr) && !ProductInStore(L"toolbar"))
        hr = E_UNEXPECTED;
    // Ends the registering server, so that the log is cleared only once no
    // earlier server can write to it.
    if (SUCCEEDED(hr))
        hr = Install(behaviour.mode);
    // Removals come after the last Install, which would write the removed keys again.
    if (SUCCEEDED(hr) && behaviour.registration == StandInRegistration::class_removed)
        hr = RemoveClass();
    if (SUCCEEDED(hr) && behaviour.registration == StandInRegistration::proxy_removed)
        hr = RemoveProxy();
    // Runs on failure too, so the log may be empty although the preparation did not succeed.
    ClearLog();
    return hr;
}

HRESULT Connect(ComRef<IOrvaneRegistration>& registration)
{
    ComRef<IOrvaneService> service;
    // Allowing only a local server keeps the calls going between processes, through the proxy.
    HRESULT hr = CoCreateInstance(CLSID_OrvaneService, nullptr, CLSCTX_LOCAL_SERVER, IID_IOrvaneService,
                                  service.put_void());
    if (FAILED(hr))
        return hr;
    ComRef<IUnknown> object;
    hr = service->GetRegistrationObject(object.put());
    if (FAILED(hr))
        return hr;
    // Mode::null_get answers S_OK with no object; this turns it into an error before the pointer
    // is used.
    if (!object)
        return E_POINTER;
    return object->QueryInterface(IID_IOrvaneRegistration, registration.put_void());
}

HRESULT RegisterProduct(const std::wstring& name, long flags)
{
    ClientCall call(L"register \"" + name + L"\" " + std::to_wstring(flags));
    return call.Wait() ? call.Hr() : E_UNEXPECTED;
}

HRESULT IsProductRegistered(const std::wstring& name, bool& registered)
{
    ClientCall call(L"is-registered \"" + name + L"\"");
    registered = false;
    if (!call.Wait())
        return E_UNEXPECTED;
    std::vector<std::string> answer = call.Results("registered");
    registered = answer.size() == 1 && answer[0] == "1";
    return call.Hr();
}

ClientCall::ClientCall(const std::wstring& arguments)
{
    wchar_t dir[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, dir);
    static unsigned calls = 0;
    output_ = std::wstring(dir) + L"orvane_client_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
              std::to_wstring(++calls) + L".txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    UniqueHandle out(CreateFileW(output_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out)
        return;
    std::wstring command = L"\"" + WindowsPath(ORVANE_STANDIN_CLIENT) + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out.get();
    startup.hStdError = out.get();
    PROCESS_INFORMATION started{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                       &started)) {
        process_.Reset(started.hProcess);
        CloseHandle(started.hThread);
    }
}

ClientCall::~ClientCall()
{
    if (Running()) {
        TerminateServers();
        TerminateProcess(process_.get(), 1);
        WaitForSingleObject(process_.get(), 10000);
    }
    DeleteFileW(output_.c_str());
}

bool ClientCall::Running() const
{
    return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

bool ClientCall::Wait(unsigned timeout_ms)
{
    if (!process_ || WaitForSingleObject(process_.get(), timeout_ms) != WAIT_OBJECT_0)
        return false;
    results_.clear();
    other_.clear();
    for (const std::string& line : CompleteLines(ReadWholeFile(output_))) {
        if (line.compare(0, 7, "result ") == 0) {
            results_.push_back(line.substr(7));
        } else {
            std::printf("%s\n", line.c_str());
            other_.push_back(line);
        }
    }
    std::fflush(stdout);
    return true;
}

std::vector<std::string> ClientCall::Results(std::string_view key) const
{
    std::vector<std::string> values;
    for (const std::string& result : results_)
        if (result.size() > key.size() && result.compare(0, key.size(), key) == 0 && result[key.size()] == ' ')
            values.push_back(result.substr(key.size() + 1));
    return values;
}

HRESULT ClientCall::Hr() const
{
    std::vector<std::string> hr = Results("hr");
    return hr.size() == 1 ? HRESULT(std::strtoul(hr[0].c_str(), nullptr, 16)) : E_UNEXPECTED;
}

bool ProductInStore(const std::wstring& name)
{
    RegKey key;
    if (OpenKey(HKEY_LOCAL_MACHINE, products_key, key) != ERROR_SUCCESS)
        return false;
    // Only the existence of the value counts; its flags are not read, so a product with flags 0 is
    // found as well.
    return RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

HRESULT ClearProducts()
{
    // RegDeleteKeyW removes a key with its values but refuses one with subkeys; products are plain
    // values, so one call is enough.
    LONG rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, products_key);
    return rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
}

std::vector<std::string> LogLines()
{
    std::wstring path = LogPath();
    if (path.empty())
        return {};
    return CompleteLines(ReadWholeFile(path));
}

// Compares whole lines, so "UnregisterProduct toolbar 0" does not match a longer line that
// contains it.
std::size_t CountLine(std::string_view line)
{
    std::vector<std::string> lines = LogLines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

void ClearLog()
{
    std::wstring path = LogPath();
    if (path.empty())
        return;
    // CREATE_ALWAYS truncates the file, or creates it empty if there is none; nothing is written.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::optional<std::size_t> WaitForLine(std::string_view line, std::size_t from, unsigned timeout_ms)
{
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        std::vector<std::string> lines = LogLines();
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i] == line)
                return i;
        // Checked after the log has been read, so even a timeout of 0 gets one look.
        if (GetTickCount64() >= deadline) {
            std::printf("no line \"%.*s\" within %u ms; the server's log:\n", static_cast<int>(line.size()),
                        line.data(), timeout_ms);
            for (const std::string& text : lines)
                std::printf("  %s\n", text.c_str());
            std::fflush(stdout);
            return std::nullopt;
        }
        Sleep(20);
    }
}

StoppedServers StopServers(unsigned timeout_ms)
{
    StoppedServers result;
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (const std::wstring& pid : RecordedServers()) {
        // The event exists only while that stand-in runs, so a reused
        // process id never leads to another program.
        UniqueHandle stop(OpenEventW(EVENT_MODIFY_STATE, FALSE, (std::wstring(stop_event_prefix) + pid).c_str()));
        UniqueHandle process(
            OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(std::wcstoul(pid.c_str(), nullptr, 10))));
        if (stop && process) {
            ++result.running;
            const bool loop_ended = (RecordOf(pid).value_or(0) & record_loop_ended) != 0;
            if (!loop_ended)
                ++result.serving;
            SetEvent(stop.get());
            // Past its loop a server holds nothing of a client's and has
            // revoked its class: its exit frees only its own process.
            ULONGLONG until = loop_ended ? std::min(deadline, GetTickCount64() + after_loop_wait_ms) : deadline;
            ULONGLONG now = GetTickCount64();
            DWORD wait = now < until ? static_cast<DWORD>(until - now) : 0;
            if (WaitForSingleObject(process.get(), wait) != WAIT_OBJECT_0) {
                ++result.terminated;
                if (TerminateRecorded(pid, process.get()))
                    result.class_left = true;
            }
        }
        ForgetRecord(pid);
    }
    if (result.class_left)
        ForgetStaleClasses();
    return result;
}

bool TerminateServers()
{
    const std::wstring server = ServerPath();
    TerminateProcessesNamed(std::wstring_view(server).substr(server.find_last_of(L'\\') + 1));
    bool class_left = false;
    for (const std::wstring& pid : RecordedServers()) {
        UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::wcstoul(pid.c_str(), nullptr, 10))));
        if (process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT)
            continue; // started since
        class_left = class_left || (RecordOf(pid).value_or(0) & record_holds_class) != 0;
        ForgetRecord(pid);
    }
    if (class_left)
        ForgetStaleClasses();
    return class_left;
}

DWORD RpcssProcessId()
{
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        if (CompareStringOrdinal(entry.szExeFile, -1, L"rpcss.exe", -1, TRUE) == CSTR_EQUAL)
            return entry.th32ProcessID;
    return 0;
}

void ForgetStaleClasses()
{
    TerminateProcessesNamed(L"rpcss.exe");
}

unsigned CallLimitMs()
{
    wchar_t text[16] = {};
    DWORD length = GetEnvironmentVariableW(L"PALVEX_LIMITS_DIVIDED_BY", text, 16);
    unsigned long divisor = length > 0 && length < 16 ? std::wcstoul(text, nullptr, 10) : 1;
    return call_limit_ms / static_cast<unsigned>(divisor > 0 ? divisor : 1);
}

ServerCallLimit::ServerCallLimit(std::string what, unsigned limit_ms)
    : what_(std::move(what)), limit_ms_(limit_ms), returned_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    if (returned_)
        watcher_.Reset(CreateThread(nullptr, 0, &ServerCallLimit::Watch, this, 0, nullptr));
}

ServerCallLimit::~ServerCallLimit()
{
    if (!watcher_)
        return;
    SetEvent(returned_.get());
    WaitForSingleObject(watcher_.get(), INFINITE); // at most twice the limit and the report
}

DWORD WINAPI ServerCallLimit::Watch(void* argument)
{
    auto* self = static_cast<ServerCallLimit*>(argument);
    if (WaitForSingleObject(self->returned_.get(), self->limit_ms_) == WAIT_OBJECT_0)
        return 0;
    std::printf("%s: no answer within %u ms; what the session is doing:\n", self->what_.c_str(), self->limit_ms_);
    std::fflush(stdout);
    // Recorded before anything is terminated.
    std::string report = StallReport();
    std::fputs(report.c_str(), stdout);
    const bool class_left = TerminateServers();
    std::printf("%s: the stand-in's servers are terminated%s\n", self->what_.c_str(),
                class_left ? "; one could still hold its class, so rpcss is ended" : "");
    std::fflush(stdout);
    if (WaitForSingleObject(self->returned_.get(), self->limit_ms_) == WAIT_OBJECT_0)
        return 0;
    std::printf("%s: still no answer %u ms after the servers were terminated; the test ends here\n",
                self->what_.c_str(), self->limit_ms_);
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
    return 0;
}

} // namespace StandIn
