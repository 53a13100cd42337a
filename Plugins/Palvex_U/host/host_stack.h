// The boundary with the installer: command frame, host values and the string stack.
#pragma once

#include <windows.h>

// One string of the host's stack, in one block of global memory: the link, then
// a text field of string-size wide characters.
struct StackNode {
    StackNode* next;
    WCHAR text[1];
};

struct HostValues {
    int string_size;
    StackNode** stack_top;
};

extern HostValues host_values;

void SaveHostValues(int string_size, StackNode** stack_top);

// Takes the top string into destination (capacity characters, terminator
// included). Returns false when the string did not fit; destination then holds
// as much of it as fits. An absent or empty stack yields "" and true.
bool PopString(WCHAR* destination, int capacity);

// Pushes a copy of text, cut to string size - 1 characters. Does nothing, and
// returns false, when there is no stack or no memory for the node.
bool PushString(const WCHAR* text);

// Every export has the same form, written out at each definition: cdecl, so
// that a host that passes further arguments keeps its stack balanced; the
// parent window, the variables and further arguments are not used.
extern "C" {
void __cdecl GetProductVersion(HWND parent, int string_size, WCHAR* variables, StackNode** stack_top,
                               void* extra);
void __cdecl UnregisterTBFromOrvane(HWND parent, int string_size, WCHAR* variables,
                                    StackNode** stack_top, void* extra);
}
