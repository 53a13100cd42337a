// The COM objects of the stand-in server and the count that keeps it alive.
#ifndef ORVANE_SERVER_OBJECTS_H
#define ORVANE_SERVER_OBJECTS_H

#include "orvane_layout.h"

#include <windows.h>
#include <unknwn.h>

namespace orvane_server {

struct server_context {
    orvane_standin::mode behaviour;
    // Receives WM_QUIT when the last object or lock goes away.
    DWORD main_thread;
    // Set when the server is told to stop; then `stop` ends the process.
    HANDLE stop_event;
    void (*stop)();
};

// Before the class object is registered.
void configure(const server_context& context);
void set_class_cookie(DWORD cookie);
// Revokes the class object unless that already happened.
void revoke_class();
bool ever_used();

IClassFactory* class_factory();

} // namespace orvane_server

#endif
