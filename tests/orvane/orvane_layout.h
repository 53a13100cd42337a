// What the stand-in server and the test-side library agree on: where the
// stand-in keeps its state and the words that select a behaviour.
#ifndef ORVANE_LAYOUT_H
#define ORVANE_LAYOUT_H

#include <string_view>

namespace orvane_standin {

// Under HKEY_LOCAL_MACHINE, which the whole prefix shares.
inline constexpr wchar_t settings_key[] = L"Software\\OrvaneStandIn";
// REG_SZ in settings_key: Windows path of the server's log file.
inline constexpr wchar_t log_file_value[] = L"LogFile";
// One REG_DWORD value per registered product: name = product, data = flags.
inline constexpr wchar_t products_key[] = L"Software\\OrvaneStandIn\\Products";
// One value per running server: name = process id in decimal.
inline constexpr wchar_t servers_key[] = L"Software\\OrvaneStandIn\\Servers";
// Followed by the process id: a server quits when this event is set.
inline constexpr wchar_t stop_event_prefix[] = L"Local\\OrvaneStandIn.Stop.";

enum class mode {
    normal,          // every call succeeds
    fail_get,        // GetRegistrationObject returns E_FAIL
    null_get,        // GetRegistrationObject returns S_OK and a null object
    no_registration, // the registration object refuses IOrvaneRegistration
    fail_unregister, // UnregisterProduct returns E_FAIL and changes nothing
    crash,           // the process dies inside UnregisterProduct
    exit_early,      // the process exits before it registers its class object
    slow,            // CreateInstance, every method and the first
                     // QueryInterface for IOrvaneRegistration wait 2 s
    hang,            // CreateInstance never answers; the server ends when
                     // stopped, or by itself after 300 s
};

inline constexpr mode all_modes[] = {
    mode::normal, mode::fail_get, mode::null_get, mode::no_registration,
    mode::fail_unregister, mode::crash, mode::exit_early, mode::slow, mode::hang,
};

// The word on the server's command line that selects the mode.
constexpr std::wstring_view mode_word(mode m)
{
    switch (m) {
    case mode::normal: return L"normal";
    case mode::fail_get: return L"fail-get";
    case mode::null_get: return L"null-get";
    case mode::no_registration: return L"no-registration";
    case mode::fail_unregister: return L"fail-unregister";
    case mode::crash: return L"crash";
    case mode::exit_early: return L"exit-early";
    case mode::slow: return L"slow";
    case mode::hang: return L"hang";
    }
    return L"";
}

} // namespace orvane_standin

#endif
