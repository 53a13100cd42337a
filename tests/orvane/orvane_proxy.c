// Proxy/stub DLL of the two interfaces. Its factory class is registered under
// the IOrvaneService IID; without PROXY_CLSID_IS the generated list, sorted by
// IID, would make it the IOrvaneRegistration IID instead.
#define PROXY_CLSID_IS { 0xe5a09c72, 0x3d41, 0x4f8b, { 0x9b, 0x26, 0x71, 0xc4, 0xd8, 0xe0, 0xa3, 0xf5 } }
#include "dlldata.c"
