#include "../host/host_stack.h"
#include "orvane_service.h"

PALVEX_COMMAND(UnregisterTBFromOrvane)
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
