// A second reading of a version buffer, written from the format alone: what a
// lookup of ProductVersion along the module's path must answer for it.
#pragma once

#include "malformed_resources.h"

#include <windows.h>

#include <vector>

// The buffer as the platform left it (PlatformBuffer). Every block is length,
// value length, type (0 binary, 1 text), a terminated key, padding to 4, the
// value, padding to 4, the children; each lies inside its parent. The lookup
// follows StringFileInfo, 040904b0 and ProductVersion (names compared without
// ASCII case) and reads nothing after the block it follows; the blocks it
// passes over on the way must be whole down to the entries, and each level
// above the entries must hold its value. The entry's value is text: found
// when a terminator lies among its first value length + 1 characters, inside
// the entry; absent when the entry declares no value or a name is missing.
Expect ReadByFormat(const std::vector<BYTE>& buffer);
