#include "../host/host_stack.h"
#include "orvane_service.h"

extern "C" void __cdecl UnregisterTBFromOrvane([[maybe_unused]] HWND parent, int string_size,
                                                [[maybe_unused]] WCHAR* variables, StackNode** stack_top,
                                                [[maybe_unused]] void* extra)
{
    SaveHostValues(string_size, stack_top);
    try {
        ComPtr<IOrvaneRegistration> registration = ConnectOrvaneService();
        if (registration) {
            OwnedBstr product(L"toolbar");
            // Not examined: the command never reports, and nothing is retried.
            registration->UnregisterProduct(product.get(), 0);
        }
    } catch (...) {
        // Only exhausted memory raises here; the script is never told.
    }
}
