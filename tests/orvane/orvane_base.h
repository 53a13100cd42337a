// Included by the header that widl generates from orvane.idl in place of a
// header for orvane_base.idl: the platform headers already declare those types.
#ifndef ORVANE_BASE_H
#define ORVANE_BASE_H

#include <windows.h>
#include <ole2.h>

#endif
