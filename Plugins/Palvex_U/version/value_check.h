// The layout of a version buffer along one query's path, judged from its
// bytes alone.
#pragma once

#include <windows.h>

enum class ValueCheck { malformed, absent, found };

// Checks the buffer that the platform read a version resource into: size
// bytes at data, those the platform did not write still holding the module's
// all-ones fill, which reads as no length, type, key character or terminator
// the check accepts. The query is the platform's form ("\Name\Name...").
// found: every block the platform's lookup reads along the path lies whole
// inside its parent, with its key and value, and the value is terminated
// inside its own entry; where it starts is stored at value_at. absent: those
// blocks are sound, but the path names no block, or its entry declares no
// value. malformed: a block the lookup would read cannot be trusted, or the
// value has no terminator inside its entry. Reads nothing outside the buffer.
ValueCheck CheckValue(const BYTE* data, DWORD size, const WCHAR* query, DWORD* value_at);
