// Stand-in for the Orvane service: a LocalServer32 EXE with one
// single-threaded apartment. Every call runs on the main thread, so the last
// Release has returned its answer before the message loop ends and
// CoUninitialize runs. (In the multithreaded apartment Wine's CoUninitialize
// can wait forever for a Release that is still answering.)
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
constexpr UINT unused_limit_ms = 60 * 1000;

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

server_record* running = nullptr;

// Runs on the apartment's thread, the only one that may revoke the class.
void stop_server()
{
    // Revoked first: Wine's rpcss would hand a dead server's class object to
    // every later activation.
    revoke_class();
    log_line("stopped");
    running->remove();
    TerminateProcess(GetCurrentProcess(), 1);
}

// Dispatches what is queued; false once the loop is to end.
bool pump(UINT_PTR unused_timer)
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT)
            return false;
        if (msg.message == WM_TIMER && msg.hwnd == nullptr && msg.wParam == unused_timer) {
            KillTimer(nullptr, unused_timer);
            if (!ever_used())
                return false;
            continue;
        }
        DispatchMessageW(&msg);
    }
    return true;
}

class com_apartment {
public:
    com_apartment() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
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
    if (!record.stop_event())
        return 1;
    running = &record;
    MSG msg;
    // Makes the thread's message queue, so that WM_QUIT can be posted to it.
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    configure({behaviour, GetCurrentThreadId(), record.stop_event(), stop_server});

    com_apartment apartment;
    if (FAILED(apartment.result()))
        return 1;
    DWORD cookie = 0;
    if (FAILED(CoRegisterClassObject(CLSID_OrvaneService, class_factory(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                     &cookie)))
        return 1;
    set_class_cookie(cookie);

    UINT_PTR unused_timer = SetTimer(nullptr, 0, unused_limit_ms, nullptr);
    HANDLE stop = record.stop_event();
    for (;;) {
        DWORD r = MsgWaitForMultipleObjectsEx(1, &stop, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (r == WAIT_OBJECT_0)
            stop_server();
        if (!pump(unused_timer))
            break;
    }
    // Between this line and "exit" lie only the revocation and
    // CoUninitialize: a missing "exit" after it places a stall there.
    log_line("loop ended");
    revoke_class();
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

    std::optional<mode> behaviour = parse_mode(word);
    if (!behaviour) {
        log_line("exit");
        return 2;
    }
    server_record record;
    int rc = *behaviour == mode::exit_early ? 0 : serve(*behaviour, record);
    // Logged while the record still names this process: stop_servers waits
    // for every recorded server to end, so once it returns no server writes
    // to the log any more.
    log_line("exit");
    return rc;
}
