#include "../host/debug_line.h"
#include "../host/host_stack.h"
#include "orvane_service.h"

namespace {

const char command[] = "UnregisterTBFromOrvane";

// By step of the connection: what its failure means, and the call that failed.
// Arrays rather than pointers, so that the table needs no relocation.
struct StepFailure {
    char outcome[24];
    char call[24];
};
const StepFailure step_failures[] = {
    {"service not reachable", "CoCreateInstance"},
    {"no registration object", "GetRegistrationObject"},
    {"no IOrvaneRegistration", "QueryInterface"},
};

} // namespace

extern "C" void __cdecl UnregisterTBFromOrvane([[maybe_unused]] HWND parent, int string_size,
                                                [[maybe_unused]] WCHAR* variables, StackNode** stack_top,
                                                [[maybe_unused]] void* extra)
{
    SaveHostValues(string_size, stack_top);
    ServiceStepResult last;
    ComPtr<IOrvaneRegistration> registration = ConnectOrvaneService(last);
    if (!registration) {
        const StepFailure& failure = step_failures[int(last.step)];
        WriteDebugLine(command, failure.outcome, failure.call, DWORD(last.result), nullptr);
        return;
    }
    // Declared after the registration, so freed before it is released.
    OwnedBstr product(L"toolbar");
    // Out of memory: nothing is asked, and the script is never told.
    if (!product) {
        WriteDebugLine(command, "no memory for the product name", nullptr, 0, nullptr);
        return;
    }
    // Only reported: the command never tells the script, and nothing is
    // retried.
    HRESULT hr = registration->UnregisterProduct(product.get(), 0);
    WriteDebugLine(command, "asked the service", "UnregisterProduct", DWORD(hr), nullptr);
}
