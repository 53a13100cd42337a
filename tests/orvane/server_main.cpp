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

using namespace StandIn;
using namespace StandInServer;

namespace {

// A server that nobody reaches within this time gives up, so that a failed
// activation leaves no process behind.
constexpr UINT unused_limit_ms = 60 * 1000;
// How long a server in linger mode stays after its loop has ended: far past
// any wait of StopServers, within the bound of a hanging server.
constexpr DWORD linger_ms = 300 * 1000;

std::optional<Mode> ParseMode(std::wstring_view word)
{
    for (Mode mode : all_modes)
        if (ModeWord(mode) == word)
            return mode;
    return std::nullopt;
}

bool IsEmbeddingSwitch(const wchar_t* arg)
{
    return CompareStringOrdinal(arg, -1, L"-Embedding", -1, TRUE) == CSTR_EQUAL
        || CompareStringOrdinal(arg, -1, L"/Embedding", -1, TRUE) == CSTR_EQUAL;
}

// Announces the running server so that the test side can stop it: a value
// named by the process id, which holds the server's record (what it holds
// now), and an event that the test side sets.
class ServerRecord {
public:
    ServerRecord()
        : name_(std::to_wstring(GetCurrentProcessId())),
          stop_(CreateEventW(nullptr, TRUE, FALSE, (std::wstring(stop_event_prefix) + name_).c_str()))
    {
        Write();
    }
    ~ServerRecord() { Remove(); }
    ServerRecord(const ServerRecord&) = delete;
    ServerRecord& operator=(const ServerRecord&) = delete;

    HANDLE stop_event() const { return stop_.get(); }
    void Set(DWORD flag, bool on)
    {
        state_ = on ? state_ | flag : state_ & ~flag;
        Write();
    }
    void Remove()
    {
        RegKey key;
        if (OpenKey(HKEY_LOCAL_MACHINE, servers_key, key, KEY_SET_VALUE) == ERROR_SUCCESS)
            RegDeleteValueW(key.get(), name_.c_str());
    }

private:
    void Write()
    {
        RegKey key;
        if (CreateKey(HKEY_LOCAL_MACHINE, servers_key, key) == ERROR_SUCCESS)
            RegSetValueExW(key.get(), name_.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&state_),
                           sizeof state_);
    }
    std::wstring name_;
    UniqueHandle stop_;
    DWORD state_ = 0;
};

ServerRecord* running = nullptr;

// Runs on the apartment's thread, the only one that may revoke the class.
void StopServer()
{
    // Revoked first: Wine's rpcss would hand a dead server's class object to
    // every later activation.
    RevokeClass();
    LogLine("stopped");
    running->Remove();
    TerminateProcess(GetCurrentProcess(), 1);
}

// Once the revocation has returned, rpcss no longer holds the class.
void ClassRevoked()
{
    running->Set(record_holds_class, false);
}

// Dispatches what is queued; false once the loop is to end.
bool Pump(UINT_PTR unused_timer)
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT)
            return false;
        if (msg.message == WM_TIMER && msg.hwnd == nullptr && msg.wParam == unused_timer) {
            KillTimer(nullptr, unused_timer);
            if (!EverUsed())
                return false;
            continue;
        }
        DispatchMessageW(&msg);
    }
    return true;
}

int Serve(Mode mode, ServerRecord& record)
{
    if (!record.stop_event())
        return 1;
    running = &record;
    MSG msg;
    // Makes the thread's message queue, so that WM_QUIT can be posted to it.
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    Configure({mode, GetCurrentThreadId(), record.stop_event(), StopServer, ClassRevoked});

    ComApartment apartment;
    if (!apartment)
        return 1;
    DWORD cookie = 0;
    // Recorded first: a server terminated inside the registration may hold it.
    record.Set(record_holds_class, true);
    if (FAILED(CoRegisterClassObject(CLSID_OrvaneService, ClassFactory(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                     &cookie)))
        return 1;
    SetClassCookie(cookie);

    UINT_PTR unused_timer = SetTimer(nullptr, 0, unused_limit_ms, nullptr);
    HANDLE stop = record.stop_event();
    for (;;) {
        DWORD r = MsgWaitForMultipleObjectsEx(1, &stop, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (r == WAIT_OBJECT_0)
            StopServer();
        if (!Pump(unused_timer))
            break;
    }
    // Between this line and "exit" lie only the revocation and
    // CoUninitialize: a missing "exit" after it places a stall there.
    // Recorded before the line: a test that has read the line finds it.
    record.Set(record_loop_ended, true);
    LogLine("loop ended");
    RevokeClass();
    if (mode == Mode::linger)
        Sleep(linger_ms);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // A crash must end the process, not wait on a debugger or a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);

    std::wstring word(ModeWord(Mode::normal));
    for (int i = 1; i < argc; ++i) {
        if (!IsEmbeddingSwitch(argv[i])) {
            word = argv[i];
            break;
        }
    }
    OpenLog();
    LogLine("start " + ToUtf8(word));

    std::optional<Mode> mode = ParseMode(word);
    if (!mode) {
        LogLine("exit");
        return 2;
    }
    ServerRecord record;
    // A server that never serves holds nothing of a client's.
    if (*mode == Mode::exit_early)
        record.Set(record_loop_ended, true);
    int rc = *mode == Mode::exit_early ? 0 : Serve(*mode, record);
    // Logged while the record still names this process: stop_servers waits
    // for every recorded server to end, so once it returns no server writes
    // to the log any more.
    LogLine("exit");
    return rc;
}
