// Every behaviour of the Orvane service that the tests put before
// UnregisterTBFromOrvane, and what the command must do in each. Three tiers
// read this one table: the in-process fakes, the stand-in's server (which
// answers from it) with the smoke test that calls the module's export, and
// the real installers. A tier that cannot bring a behaviour about says why
// here and skips the row where its cases can be seen doing so.
#ifndef SERVICE_BEHAVIOURS_H
#define SERVICE_BEHAVIOURS_H

#include "orvane_layout.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

// What the service answers at each step of the command's sequence. The fakes
// give these answers in-process; the stand-in's server gives its mode's
// answers out of process.
struct ServiceAnswers {
    HRESULT create = S_OK;            // CoCreateInstance's answer (in-process only)
    bool null_service = false;        // ... with S_OK and a null pointer
    HRESULT get_registration = S_OK;  // GetRegistrationObject's answer
    bool null_registration = false;   // ... with S_OK and a null object
    bool offers_registration = true;  // QueryInterface for IOrvaneRegistration; E_NOINTERFACE if not
    // UnregisterProduct's answer. A failure changes nothing; a success code
    // other than S_OK unregisters and is answered instead.
    HRESULT unregister = S_OK;
};

// The step the command's debug line names: where it stopped, or the call
// that it made last.
enum class ServiceStep { create_instance, get_registration_object, query_registration, unregister_product };

// How the stand-in's registration is left for the behaviour.
enum class StandInRegistration { full, class_removed, proxy_removed };

// How the server the command reached ends (out of process).
enum class ServerEnd {
    none_started,  // no server starts
    after_release, // its last object goes once the command has let go, the host still alive
    by_itself,     // it exits without serving anything
    dies,          // it dies inside the call and logs no "exit"
    when_stopped,  // it never answers; it ends when the test stops it
    terminated,    // it never answers, nor heeds the test's stop: the test
                   // terminates it while it holds its class registration
    // The command never received the object, whose interface could not be
    // marshalled: whether the server lets it go at once (Wine 8) or holds it
    // until the test stops it (Wine 10) is the platform's affair.
    platform_held,
};

// The server's log line that shows the end, or null when there is none.
// After its last object has gone the server logs "loop ended", then leaves
// its apartment and logs "exit"; Wine has been seen to take over 30 s over
// leaving the apartment, which tells nothing about its client.
inline const char* EndLine(ServerEnd end)
{
    switch (end) {
    case ServerEnd::after_release: return "loop ended";
    case ServerEnd::by_itself: return "exit";
    case ServerEnd::when_stopped: return "stopped";
    case ServerEnd::none_started:
    case ServerEnd::dies:
    case ServerEnd::terminated:
    case ServerEnd::platform_held: return nullptr;
    }
    return nullptr;
}

struct ServiceBehaviour {
    const char* what;
    ServiceAnswers answers;
    StandIn::Mode mode;
    StandInRegistration registration;
    // What the command must do.
    ServiceStep step;
    // Out of process the platform picks the code the line names: only a
    // failure is asked for. In-process the code is always the answer's.
    bool platform_code;
    bool unregisters; // "toolbar" leaves the service's store
    ServerEnd server_end;
    // Why a tier cannot bring the behaviour about; null when it can.
    const char* not_in_process;
    const char* not_out_of_process; // neither the smoke test nor the installers
};

inline constexpr ServiceBehaviour service_behaviours[] = {
    {"reachable: the service unregisters \"toolbar\"", {}, StandIn::Mode::normal, StandInRegistration::full,
     ServiceStep::unregister_product, false, true, ServerEnd::after_release, nullptr, nullptr},
    {"the server stays on after its last object went, until it is terminated", {}, StandIn::Mode::linger,
     StandInRegistration::full, ServiceStep::unregister_product, false, true, ServerEnd::after_release,
     "how a server leaves after its last object went shows only across processes", nullptr},
    {"the class is not registered", {REGDB_E_CLASSNOTREG}, StandIn::Mode::normal,
     StandInRegistration::class_removed, ServiceStep::create_instance, true, false, ServerEnd::none_started,
     nullptr, nullptr},
    {"the interfaces have no proxy", {}, StandIn::Mode::normal, StandInRegistration::proxy_removed,
     ServiceStep::create_instance, true, false, ServerEnd::platform_held,
     "marshalling happens only between processes", nullptr},
    {"CoCreateInstance succeeds with a null pointer", {S_OK, true}, StandIn::Mode::normal,
     StandInRegistration::full, ServiceStep::create_instance, false, false, ServerEnd::none_started, nullptr,
     "COM never hands out a null pointer with S_OK from another process"},
    {"GetRegistrationObject fails", {S_OK, false, E_FAIL}, StandIn::Mode::fail_get, StandInRegistration::full,
     ServiceStep::get_registration_object, false, false, ServerEnd::after_release, nullptr, nullptr},
    {"GetRegistrationObject yields null", {S_OK, false, S_OK, true}, StandIn::Mode::null_get,
     StandInRegistration::full, ServiceStep::get_registration_object, false, false, ServerEnd::after_release,
     nullptr, nullptr},
    {"no IOrvaneRegistration", {S_OK, false, S_OK, false, false}, StandIn::Mode::no_registration,
     StandInRegistration::full, ServiceStep::query_registration, false, false, ServerEnd::after_release, nullptr,
     nullptr},
    {"UnregisterProduct fails", {S_OK, false, S_OK, false, true, HRESULT(0x89ABCDEF)},
     StandIn::Mode::fail_unregister, StandInRegistration::full, ServiceStep::unregister_product, false, false,
     ServerEnd::after_release, nullptr, nullptr},
    {"UnregisterProduct answers a success code", {S_OK, false, S_OK, false, true, HRESULT(0x01234567)},
     StandIn::Mode::success_code, StandInRegistration::full, ServiceStep::unregister_product, false, true,
     ServerEnd::after_release, nullptr, nullptr},
    {"the server crashes inside UnregisterProduct", {}, StandIn::Mode::crash, StandInRegistration::full,
     ServiceStep::unregister_product, true, false, ServerEnd::dies,
     "the fakes live in the test's own process; the failed call the module then sees is \"UnregisterProduct "
     "fails\"",
     nullptr},
    {"the server exits before it registers its class", {}, StandIn::Mode::exit_early, StandInRegistration::full,
     ServiceStep::create_instance, true, false, ServerEnd::by_itself,
     "there is no server to start in-process; a failed activation is \"the class is not registered\"",
     nullptr},
    {"CreateInstance never answers, and the server does not heed being stopped", {}, StandIn::Mode::hang_holding,
     StandInRegistration::full, ServiceStep::create_instance, true, false, ServerEnd::terminated,
     "the call would block the test's own thread for ever", nullptr},
    {"the server answers every call after 2 s", {}, StandIn::Mode::slow, StandInRegistration::full,
     ServiceStep::unregister_product, false, true, ServerEnd::after_release,
     "a late answer differs from a prompt one only across processes, where the caller waits on the channel",
     nullptr},
    {"CreateInstance never answers until the server is stopped", {}, StandIn::Mode::hang,
     StandInRegistration::full, ServiceStep::create_instance, true, false, ServerEnd::when_stopped,
     "the call would block the test's own thread for ever", nullptr},
};

// The row whose answers the stand-in's server gives in a mode: the one with
// the full registration.
constexpr const ServiceBehaviour* StandInBehaviour(StandIn::Mode mode)
{
    for (const ServiceBehaviour& behaviour : service_behaviours)
        if (behaviour.mode == mode && behaviour.registration == StandInRegistration::full &&
            behaviour.not_out_of_process == nullptr)
            return &behaviour;
    return nullptr;
}

constexpr bool EveryModeHasOneRow()
{
    for (StandIn::Mode mode : StandIn::all_modes) {
        int rows = 0;
        for (const ServiceBehaviour& behaviour : service_behaviours)
            rows += behaviour.mode == mode && behaviour.registration == StandInRegistration::full &&
                    behaviour.not_out_of_process == nullptr;
        if (rows != 1)
            return false;
    }
    return true;
}
static_assert(EveryModeHasOneRow(), "each mode of the stand-in answers as exactly one row");

// The code the service answers at the step, as the command's line names it.
inline HRESULT AnswerAt(const ServiceAnswers& answers, ServiceStep step)
{
    switch (step) {
    case ServiceStep::create_instance: return answers.create;
    case ServiceStep::get_registration_object: return answers.get_registration;
    case ServiceStep::query_registration: return answers.offers_registration ? S_OK : E_NOINTERFACE;
    case ServiceStep::unregister_product: return answers.unregister;
    }
    return E_UNEXPECTED;
}

// The command's line for the step and code, as the module writes it.
inline std::wstring UnregisterLine(ServiceStep step, HRESULT code)
{
    static const wchar_t* const outcomes[][2] = {
        {L"service not reachable", L"CoCreateInstance"},
        {L"no registration object", L"GetRegistrationObject"},
        {L"no IOrvaneRegistration", L"QueryInterface"},
        {L"asked the service", L"UnregisterProduct"},
    };
    const wchar_t* const* outcome = outcomes[int(step)];
    wchar_t hex[16];
    std::swprintf(hex, 16, L"0x%08lX", static_cast<unsigned long>(code));
    return std::wstring(L"Palvex_U: UnregisterTBFromOrvane: ") + outcome[0] + L" (" + outcome[1] + L" " + hex +
           L")\n";
}

// The line the command must write for the behaviour, in-process or out of
// process. Where the platform picks the code, the code is taken from
// `written` if it is a failure in the same place, so that a comparison of the
// two shows only what is wrong.
inline std::wstring ExpectedLine(const ServiceBehaviour& behaviour, bool out_of_process,
                                 const std::wstring& written)
{
    if (!out_of_process || !behaviour.platform_code)
        return UnregisterLine(behaviour.step, AnswerAt(behaviour.answers, behaviour.step));
    const std::wstring model = UnregisterLine(behaviour.step, E_FAIL);
    const std::size_t code_at = model.size() - 12; // "0x" and 8 digits, ")\n"
    if (written.size() == model.size() && written.compare(0, code_at, model, 0, code_at) == 0) {
        unsigned long code = std::wcstoul(written.c_str() + code_at, nullptr, 16);
        if (FAILED(HRESULT(code)))
            return UnregisterLine(behaviour.step, HRESULT(code));
    }
    return model.substr(0, code_at) + L"<a failure code>)\n";
}

#endif
