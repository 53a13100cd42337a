// The COM objects of the stand-in server and the count that keeps it alive.
#ifndef ORVANE_SERVER_OBJECTS_H
#define ORVANE_SERVER_OBJECTS_H

#include "orvane_layout.h"

#include <windows.h>
#include <unknwn.h>

namespace StandInServer {

struct ServerContext {
    StandIn::Mode mode;
    // Receives WM_QUIT when the last object or lock goes away.
    DWORD main_thread;
    // Set when the server is told to stop; then `stop` ends the process.
    HANDLE stop_event;
    void (*stop)();
    // Called once the class object's revocation has returned.
    void (*class_revoked)();
};

// Before the class object is registered.
void Configure(const ServerContext& context);
void SetClassCookie(DWORD cookie);
// Revokes the class object unless that already happened.
void RevokeClass();
bool EverUsed();

IClassFactory* ClassFactory();

} // namespace StandInServer

#endif
