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
//   HKLM\Software\OrvaneStandIn\LogFile   the server's log, chosen by install.
//   HKLM\Software\OrvaneStandIn\Products  registered products; persists
//       across server launches.
//   HKLM\Software\OrvaneStandIn\Servers   process ids of running servers.
//
// The Windows paths of orvane_server.exe and orvane_proxy.dll are compiled
// into this library by CMake, as Z: followed by the build path (Wine maps Z:
// to the Unix root).
//
// The log holds one line per call the server receives, for example
//   start normal, CreateInstance IOrvaneService, GetRegistrationObject,
//   QueryInterface IOrvaneRegistration, UnregisterProduct toolbar 0, exit
// "exit" comes when the last object and lock are gone, just before the
// process ends; "stopped" when stop_servers ended it. The log is shared by
// every server of the prefix: a step that waits for a line clears the log
// only when no server is left that could still write one (install and
// stop_servers see to that). Only requests for the
// two custom interfaces are logged as QueryInterface lines, and COM's
// marshalling makes two of each: "QueryInterface IOrvaneService" twice after
// every CreateInstance, and "QueryInterface IOrvaneRegistration" twice for one
// QueryInterface of the client (once when the interface is refused).
//
// Functions that talk to the server need COM initialised on the calling
// thread; the others do not.
#ifndef ORVANE_STANDIN_H
#define ORVANE_STANDIN_H

#include "orvane_layout.h"

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane_standin {

// Owns one COM reference.
template <class T>
class com_ptr {
public:
    com_ptr() = default;
    com_ptr(com_ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    com_ptr& operator=(com_ptr&& other) noexcept
    {
        std::swap(p_, other.p_);
        return *this;
    }
    ~com_ptr() { reset(); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out parameters: releases what is held first.
    T** put()
    {
        reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    void reset()
    {
        if (T* p = std::exchange(p_, nullptr))
            p->Release();
    }

private:
    T* p_ = nullptr;
};

// The Windows path of orvane_server.exe, for a registration of its own.
std::wstring server_path();

// %TEMP%\orvane_standin.log
std::wstring default_log_path();

// Stops running stand-in servers (a running one would serve the next
// activation in its old mode), then registers class, proxy and interfaces
// for the mode and names the log file. Neither the log nor the products are
// cleared.
HRESULT install(mode behaviour, const std::wstring& log_file = default_log_path());
// The same class, with the 32-bit proxy/stub DLL at proxy32 (a Windows path),
// in the 32-bit registry view, which 32-bit clients in a 64-bit prefix read
// and which Wine keeps apart from the 64-bit one; and its removal.
HRESULT install_32bit_view(mode behaviour, const std::wstring& proxy32);
HRESULT remove_32bit_view();
// Removes the class key only: activation then fails as "class not registered".
HRESULT remove_class();
// Removes the proxy's class key and both Interface keys: the interfaces can
// then no longer be marshalled.
HRESULT remove_proxy();
// remove_class, remove_proxy and the LogFile value.
HRESULT uninstall();

// Through the server's own methods, as a client would; each starts a server
// unless one is running (about 1.1 s under Wine) and adds its calls to the log.
HRESULT register_product(const std::wstring& name, long flags = 0);
HRESULT is_product_registered(const std::wstring& name, bool& registered);
// Straight from the registry, without a server.
bool product_in_store(const std::wstring& name);
HRESULT clear_products();

// The log's lines without line ends; empty when there is no log yet.
std::vector<std::string> log_lines();
// Empties the log file named by the registry.
void clear_log();
// Polls the log until a line equal to `line` appears at index `from` or
// later; returns its index, or nothing after timeout_ms, when it prints the
// log as it stands. The default bound is generous because a server's exit
// under a loaded machine has been seen to take seconds; a passing wait ends
// as soon as the line is there.
std::optional<std::size_t> wait_for_line(std::string_view line, std::size_t from = 0,
                                         unsigned timeout_ms = 30000);

// Asks every running stand-in server to end and waits for each, at most
// timeout_ms in all; one that does not end in time is terminated. Returns how
// many were running. Servers that crashed count as not running. A server
// keeps its record until it has logged its last line, so once this returns
// no server of an earlier step can write to the log.
unsigned stop_servers(unsigned timeout_ms = 10000);

} // namespace orvane_standin

#endif
