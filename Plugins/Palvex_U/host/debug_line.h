// One line per command for a debugger's output (DebugView, Wine's seh
// channel), naming how the command ended. The script never sees it.
#pragma once

#include <windows.h>

// Writes, through OutputDebugStringW, in one call:
//   Palvex_U: <command>: <outcome>[ (<call> 0x<code>)][: "<path>"]
// and a line break. command, outcome and call are ASCII; the call and its
// code appear when call is not null, the path when path is not null. The line
// is built in a fixed buffer on the stack, so writing it allocates nothing;
// a path longer than a command accepts is cut, never written past the buffer.
void WriteDebugLine(const char* command, const char* outcome, const char* call, DWORD code,
                    const WCHAR* path);
