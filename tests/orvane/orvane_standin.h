// Test-side control of the Orvane service stand-in, a real out-of-process COM
// server (orvane_server.exe) with a generated proxy/stub DLL
// (orvane_proxy.dll).
//
// Where things live (all in the Wine prefix's registry, see orvane_layout.h):
//   HKLM\Software\Classes\CLSID\{OrvaneService}\LocalServer32
//       "<server path>" <mode word>; Wine appends -Embedding.
//   HKLM\Software\Classes\CLSID\{IID_IOrvaneService}\InprocServer32
//       the proxy DLL, ThreadingModel Both. Its class id is the
//       IOrvaneService IID.
//   HKLM\Software\Classes\Interface\{IID}\ProxyStubClsid32, NumMethods
//       for both interfaces (8 and 14 methods).
//   HKLM\Software\OrvaneStandIn\LogFile   the server's log, chosen by Install.
//   HKLM\Software\OrvaneStandIn\Products  registered products; persists
//       across server launches.
//   HKLM\Software\OrvaneStandIn\Servers   one value per running server, named
//       by its process id: its record, what it holds now (orvane_layout.h).
//
// The Windows paths of orvane_server.exe and orvane_proxy.dll are compiled
// into this library by CMake, as Z: followed by the build path (Wine maps Z:
// to the Unix root).
//
// The log holds one line per call the server receives, for example
//   start normal, CreateInstance IOrvaneService, GetRegistrationObject,
//   QueryInterface IOrvaneRegistration, UnregisterProduct toolbar 0,
//   loop ended, exit
// "loop ended" comes when the last object and lock are gone, "exit" just
// before the process ends; "stopped" when StopServers ended it. The log is shared by
// every server of the prefix: a step that waits for a line clears the log
// only when no server is left that could still write one (Install and
// StopServers see to that). Only requests for the
// two custom interfaces are logged as QueryInterface lines, and COM's
// marshalling makes two of each: "QueryInterface IOrvaneService" twice after
// every CreateInstance, and "QueryInterface IOrvaneRegistration" twice for one
// QueryInterface of the client (once when the interface is refused).
//
// Connect needs COM initialised on the calling thread; the other functions
// reach the servers through a ClientCall, or not at all.
#ifndef ORVANE_STANDIN_H
#define ORVANE_STANDIN_H

#include "orvane.h"
#include "orvane_layout.h"
#include "owner.h"
#include "service_behaviours.h"

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace StandIn {

// How long a ServerCallLimit waits, in ms: 60 s, divided by the setting
// PALVEX_LIMITS_DIVIDED_BY when it is set (wine-run divides its own limit by
// the same), so that a row can show the relation of the two in seconds.
unsigned CallLimitMs();

// The Windows path of orvane_server.exe, for a registration of its own.
std::wstring ServerPath();

// %TEMP%\orvane_standin.log
std::wstring DefaultLogPath();

// Stops running stand-in servers (a running one would serve the next
// activation in its old mode), then registers class, proxy and interfaces
// for the mode and names the log file. Neither the log nor the products are
// cleared.
HRESULT Install(Mode mode, const std::wstring& log_file = DefaultLogPath());
// The same class, with the 32-bit proxy/stub DLL at proxy32 (a Windows path),
// in the 32-bit registry view, which 32-bit clients in a 64-bit prefix read
// and which Wine keeps apart from the 64-bit one; and its removal.
HRESULT Install32BitView(Mode mode, const std::wstring& proxy32);
HRESULT Remove32BitView();
// Removes the class key only: activation then fails as "class not registered".
HRESULT RemoveClass();
// Removes the proxy's class key and both Interface keys: the interfaces can
// then no longer be marshalled.
HRESULT RemoveProxy();
// RemoveClass, RemoveProxy and the LogFile value.
HRESULT Uninstall();

// The stand-in as the behaviour asks for it (out of process), with
// "toolbar" registered through a server in normal mode, no server running
// and an empty log: a line in it then belongs to what the caller does next.
HRESULT Prepare(const ServiceBehaviour& behaviour);

// A client of the stand-in in a short-lived process of its own
// (orvane_client.exe, which says what each action does), started by the
// constructor with the action and its arguments. Under Wine 8 a process that
// has lived through one restart of rpcss can be refused for good by the next
// (QUIRKS.md); a new process has lived through none, so no call of the test
// side to the stand-in is made from the test's own process.
class ClientCall {
public:
    explicit ClientCall(const std::wstring& arguments);
    // A client still running is terminated, with the servers it waits on.
    ~ClientCall();
    ClientCall(const ClientCall&) = delete;
    ClientCall& operator=(const ClientCall&) = delete;

    bool Running() const;
    // Waits for the client's end, at most timeout_ms, by default what its
    // own ServerCallLimit takes at most and a margin; false if it has not
    // ended then, or did not start. Then prints its lines other than its
    // results, and keeps those.
    bool Wait(unsigned timeout_ms = 2 * CallLimitMs() + 60000);
    // The values of its "result KEY VALUE" lines for the key, in order.
    std::vector<std::string> Results(std::string_view key) const;
    // The one "result hr" value, or E_UNEXPECTED when there is none.
    HRESULT Hr() const;
    // Its lines other than results: what a stall recorded.
    const std::vector<std::string>& other_lines() const { return other_; }

private:
    std::wstring output_;
    UniqueHandle process_;
    std::vector<std::string> results_;
    std::vector<std::string> other_;
};

// Through the server's own methods, as a client would; each starts a server
// unless one is running (about 1.1 s under Wine) and adds its calls to the log.
// Connect holds only the registration interface when it returns; its
// caller bounds it, and the calls it goes on to make, with a ServerCallLimit.
// Made from this process: only the client's own code calls it.
HRESULT Connect(ComRef<IOrvaneRegistration>& registration);
// Each through a ClientCall.
HRESULT RegisterProduct(const std::wstring& name, long flags = 0);
HRESULT IsProductRegistered(const std::wstring& name, bool& registered);

// Straight from the registry, without a server.
bool ProductInStore(const std::wstring& name);
HRESULT ClearProducts();

// The log's lines without line ends; empty when there is no log yet.
std::vector<std::string> LogLines();
// How many lines of the log are `line`.
std::size_t CountLine(std::string_view line);
// Empties the log file named by the registry.
void ClearLog();
// Polls the log until a line equal to `line` appears at index `from` or
// later; returns its index, or nothing after timeout_ms, when it prints the
// log as it stands. The default bound is generous because a server's exit
// under a loaded machine has been seen to take seconds; a passing wait ends
// as soon as the line is there.
std::optional<std::size_t> WaitForLine(std::string_view line, std::size_t from = 0, unsigned timeout_ms = 30000);

// What StopServers found and did.
struct StoppedServers {
    unsigned running = 0;    // servers that still ran (those that crashed do not)
    unsigned serving = 0;    // of those, the ones whose loop had not ended by their
                             // own record: they still held an object or a lock
    unsigned terminated = 0; // of those, the ones that did not end in time
    bool class_left = false; // a terminated one could still hold its class
                             // registration, so rpcss was ended
};

// Asks every running stand-in server to end and waits for each, at most
// timeout_ms in all (a server whose loop has ended, at most 2 s); one that
// does not end in time is terminated. A server keeps its record until it has
// logged its last line, so once this returns no server of an earlier step
// can write to the log.
// A leak shows in `serving`, never in how soon a server leaves: under load a
// server that has let go of everything has taken over 10 s to exit.
// rpcss is ended (ForgetStaleClasses) only when a terminated server's record
// says that it could still hold its class registration.
StoppedServers StopServers(unsigned timeout_ms = 10000);

// How long StopServers is given for a server that never heeds the stop.
constexpr unsigned deaf_server_wait_ms = 1000;

// Terminates every stand-in server of the session at once, and ends rpcss
// when one of them could still hold its class registration; returns whether
// it did.
bool TerminateServers();

// Ends this session's rpcss, which Wine starts anew at the next activation:
// a server that ended without revoking its class object leaves it registered
// there, and every later activation of the class would reach the dead
// process (0x800706BA) instead of starting a server.
void ForgetStaleClasses();
// The process id of this session's rpcss, or 0 when none runs.
DWORD RpcssProcessId();

// Bounds a call to the stand-in's servers for the life of the object. When
// the call has not returned within limit_ms, says what it waited for and
// what the session was doing (StallReport), then terminates every stand-in
// server of the session, which makes the call fail; when even that does not
// end it within another limit_ms, ends the test process, whose runner then
// names the case. No case waits for ever on a server.
class ServerCallLimit {
public:
    explicit ServerCallLimit(std::string what, unsigned limit_ms = CallLimitMs());
    ~ServerCallLimit();
    ServerCallLimit(const ServerCallLimit&) = delete;
    ServerCallLimit& operator=(const ServerCallLimit&) = delete;

private:
    static DWORD WINAPI Watch(void* limit);
    std::string what_;
    unsigned limit_ms_;
    UniqueHandle returned_;
    UniqueHandle watcher_;
};

} // namespace StandIn

#endif
