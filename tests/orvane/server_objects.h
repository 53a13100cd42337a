// The COM objects of the stand-in server and the count that keeps it alive.
#ifndef ORVANE_SERVER_OBJECTS_H
#define ORVANE_SERVER_OBJECTS_H

#include "orvane_layout.h"

#include <windows.h>
#include <unknwn.h>

namespace orvane_server {

// Before the class object is registered: the behaviour, and the event to set
// when the last object or lock goes away.
void configure(orvane_standin::mode behaviour, HANDLE idle_event);
void set_class_cookie(DWORD cookie);
// Revokes the class object unless that already happened.
void revoke_class();
bool ever_used();

IClassFactory* class_factory();

} // namespace orvane_server

#endif
