#include "../host/host_stack.h"
#include "orvane_service.h"

extern "C" void __cdecl UnregisterTBFromOrvane([[maybe_unused]] HWND parent, int string_size,
                                                [[maybe_unused]] WCHAR* variables, StackNode** stack_top,
                                                [[maybe_unused]] void* extra)
{
    SaveHostValues(string_size, stack_top);
    ComPtr<IOrvaneRegistration> registration = ConnectOrvaneService();
    if (!registration)
        return;
    // Declared after the registration, so freed before it is released.
    OwnedBstr product(L"toolbar");
    // Out of memory: nothing is asked, and the script is never told.
    if (!product)
        return;
    // Not examined: the command never reports, and nothing is retried.
    registration->UnregisterProduct(product.get(), 0);
}
