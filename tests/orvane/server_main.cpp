// Stand-in for the Orvane service: a LocalServer32 EXE in the multithreaded
// apartment. Calls arrive on COM's worker threads; the main thread only waits
// until the last object or lock is gone, or until it is told to stop.
#include "orvane.h"
#include "orvane_layout.h"
#include "server_log.h"
#include "server_objects.h"
#include "win_util.h"

#include <optional>
#include <string>

using namespace orvane_standin;
using namespace orvane_server;

namespace {

// A server that nobody reaches within this time gives up, so that a failed
// activation leaves no process behind.
constexpr DWORD unused_limit_ms = 60 * 1000;
// Bounds a hanging server, for runs that are not ended with wineserver -k.
constexpr DWORD hang_limit_ms = 300 * 1000;

std::optional<mode> parse_mode(std::wstring_view word)
{
    for (mode m : all_modes)
        if (mode_word(m) == word)
            return m;
    return std::nullopt;
}

bool is_embedding_switch(const wchar_t* arg)
{
    return CompareStringOrdinal(arg, -1, L"-Embedding", -1, TRUE) == CSTR_EQUAL
        || CompareStringOrdinal(arg, -1, L"/Embedding", -1, TRUE) == CSTR_EQUAL;
}

// Announces the running server so that the test side can stop it: a value
// named by the process id, and an event that the test side sets.
class server_record {
public:
    server_record()
        : name_(std::to_wstring(GetCurrentProcessId())),
          stop_(CreateEventW(nullptr, TRUE, FALSE, (std::wstring(stop_event_prefix) + name_).c_str()))
    {
        reg_key key;
        if (key.create(HKEY_LOCAL_MACHINE, servers_key) == ERROR_SUCCESS)
            RegSetValueExW(key.get(), name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
    }
    ~server_record() { remove(); }
    server_record(const server_record&) = delete;
    server_record& operator=(const server_record&) = delete;

    HANDLE stop_event() const { return stop_.get(); }
    void remove()
    {
        reg_key key;
        if (key.open(HKEY_LOCAL_MACHINE, servers_key, KEY_SET_VALUE) == ERROR_SUCCESS)
            RegDeleteValueW(key.get(), name_.c_str());
    }

private:
    std::wstring name_;
    unique_handle stop_;
};

[[noreturn]] void stop_now(server_record& record)
{
    log_line("stopped");
    record.remove();
    // Calls may still be blocked inside the server; nothing is to wait for them.
    TerminateProcess(GetCurrentProcess(), 1);
    ExitProcess(1);
}

class com_apartment {
public:
    com_apartment() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~com_apartment()
    {
        if (SUCCEEDED(hr_))
            CoUninitialize();
    }
    com_apartment(const com_apartment&) = delete;
    com_apartment& operator=(const com_apartment&) = delete;
    HRESULT result() const { return hr_; }

private:
    HRESULT hr_;
};

int serve(mode behaviour, server_record& record)
{
    unique_handle idle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    configure(behaviour, idle.get());
    {
        com_apartment apartment;
        if (FAILED(apartment.result()))
            return 1;
        DWORD cookie = 0;
        if (FAILED(CoRegisterClassObject(CLSID_OrvaneService, class_factory(), CLSCTX_LOCAL_SERVER,
                                         REGCLS_MULTIPLEUSE, &cookie)))
            return 1;
        set_class_cookie(cookie);

        HANDLE waits[] = {idle.get(), record.stop_event()};
        DWORD limit = behaviour == mode::hang ? hang_limit_ms : unused_limit_ms;
        for (;;) {
            DWORD r = WaitForMultipleObjects(2, waits, FALSE, limit);
            if (r == WAIT_OBJECT_0)
                break;
            if (r == WAIT_TIMEOUT && behaviour != mode::hang) {
                if (!ever_used())
                    break;
                limit = INFINITE;
                continue;
            }
            stop_now(record);
        }
        revoke_class();
    }
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // A crash must end the process, not wait on a debugger or a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);

    std::wstring word(mode_word(mode::normal));
    for (int i = 1; i < argc; ++i) {
        if (!is_embedding_switch(argv[i])) {
            word = argv[i];
            break;
        }
    }
    open_log();
    log_line("start " + to_utf8(word));

    int rc = 2;
    if (std::optional<mode> behaviour = parse_mode(word)) {
        server_record record;
        rc = *behaviour == mode::exit_early ? 0 : serve(*behaviour, record);
    }
    log_line("exit");
    return rc;
}
