// Compile-time check that the module's own declarations of the service agree
// with the service's IDL: the same identifiers, and the methods it calls in
// the same slots. Nothing here runs.
#include "orvane_service.h"

#include <cstddef>

// The generated header again, under other names and in its C form, whose
// method tables are structs: a slot is then an offset.
#undef DEFINE_GUID
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    constexpr GUID idl_##name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#define CINTERFACE
#define IOrvaneService IdlOrvaneService
#define IOrvaneRegistration IdlOrvaneRegistration
#define OrvaneService IdlOrvaneServiceClass
#include <orvane.h>

namespace {

constexpr bool Same(const GUID& a, const GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i])
            return false;
    }
    return true;
}

constexpr int SlotAt(std::size_t offset)
{
    return int(offset / sizeof(void*));
}

static_assert(Same(CLSID_OrvaneService, idl_CLSID_OrvaneService), "the service's class id");
static_assert(Same(IID_IOrvaneService, idl_IID_IOrvaneService), "IOrvaneService's id");
static_assert(Same(IID_IOrvaneRegistration, idl_IID_IOrvaneRegistration), "IOrvaneRegistration's id");
static_assert(get_registration_object_slot == SlotAt(offsetof(IOrvaneServiceVtbl, GetRegistrationObject)),
              "GetRegistrationObject's slot");
static_assert(unregister_product_slot == SlotAt(offsetof(IOrvaneRegistrationVtbl, UnregisterProduct)),
              "UnregisterProduct's slot");

} // namespace
