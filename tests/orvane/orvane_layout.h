// What the stand-in server and the test-side library agree on: where the
// stand-in keeps its state and the words that select a behaviour. What each
// mode answers is in service_behaviours.h.
#ifndef ORVANE_LAYOUT_H
#define ORVANE_LAYOUT_H

#include <string_view>

namespace StandIn {

// Under HKEY_LOCAL_MACHINE, which the whole prefix shares.
inline constexpr wchar_t settings_key[] = L"Software\\OrvaneStandIn";
// REG_SZ in settings_key: Windows path of the server's log file.
inline constexpr wchar_t log_file_value[] = L"LogFile";
// One REG_DWORD value per registered product: name = product, data = flags.
inline constexpr wchar_t products_key[] = L"Software\\OrvaneStandIn\\Products";
// One REG_DWORD value per running server: name = process id in decimal, data
// = what the server holds now, its record (the flags below).
inline constexpr wchar_t servers_key[] = L"Software\\OrvaneStandIn\\Servers";
// Set from just before the server registers its class object until the
// revocation has returned: while set, a server that is terminated may leave
// the class registered with rpcss.
inline constexpr unsigned long record_holds_class = 1;
// Set once the server's last object and lock have gone ("loop ended"), or
// from the start in a server that never serves: what it does after that
// cannot leak anything of a client's.
inline constexpr unsigned long record_loop_ended = 2;
// Followed by the process id: a server quits when this event is set.
inline constexpr wchar_t stop_event_prefix[] = L"Local\\OrvaneStandIn.Stop.";

enum class Mode {
    normal,          // every call succeeds
    fail_get,        // GetRegistrationObject fails
    null_get,        // GetRegistrationObject returns S_OK and a null object
    no_registration, // the registration object refuses IOrvaneRegistration
    fail_unregister, // UnregisterProduct fails and changes nothing
    success_code,    // UnregisterProduct unregisters and answers a success code other than S_OK
    crash,           // the process dies inside UnregisterProduct
    exit_early,      // the process exits before it registers its class object
    slow,            // CreateInstance, every method and the first
                     // QueryInterface for IOrvaneRegistration wait 2 s
    hang,            // CreateInstance never answers; the server ends when
                     // stopped, or by itself after 300 s
    linger,          // as normal, but after its loop ends the server stays,
                     // deaf to the stop event, for 300 s: it must be terminated
    hang_holding,    // as hang, but deaf to the stop event while it holds
                     // its class: it must be terminated, its class left
                     // registered with rpcss
};

inline constexpr Mode all_modes[] = {
    Mode::normal, Mode::fail_get, Mode::null_get, Mode::no_registration, Mode::fail_unregister,
    Mode::success_code, Mode::crash, Mode::exit_early, Mode::slow, Mode::hang, Mode::linger, Mode::hang_holding,
};

// The word on the server's command line that selects the mode.
constexpr std::wstring_view ModeWord(Mode mode)
{
    switch (mode) {
    case Mode::normal: return L"normal";
    case Mode::fail_get: return L"fail-get";
    case Mode::null_get: return L"null-get";
    case Mode::no_registration: return L"no-registration";
    case Mode::fail_unregister: return L"fail-unregister";
    case Mode::success_code: return L"success-code";
    case Mode::crash: return L"crash";
    case Mode::exit_early: return L"exit-early";
    case Mode::slow: return L"slow";
    case Mode::hang: return L"hang";
    case Mode::linger: return L"linger";
    case Mode::hang_holding: return L"hang-holding";
    }
    return L"";
}

} // namespace StandIn

#endif
