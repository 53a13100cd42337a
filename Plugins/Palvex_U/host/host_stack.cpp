/*
 * Keeps the string size and stack pointer that the host passes to a command, and pops and pushes
 * strings through them. SaveHostValues has to run first, since both operations read host_values.
 * They change the host's own stack top through the saved pointer: popping frees the node here,
 * while a pushed node stays allocated for whoever pops it.
 */
#include "host_stack.h"

#include <stddef.h>

HostValues host_values;

void SaveHostValues(int string_size, StackNode** stack_top)
{
    host_values.string_size = string_size;
    host_values.stack_top = stack_top;
}

bool PopString(WCHAR* destination, int capacity)
{
    destination[0] = L'\0';
    StackNode** top = host_values.stack_top;
    if (top == nullptr || *top == nullptr)
        return true;

    StackNode* node = *top;
    // Never read past the node's text field, nor more than the destination takes.
    int limit = host_values.string_size < capacity ? host_values.string_size : capacity;
    // Stays false when no terminator lies within limit: with a string size of 1024 and a capacity
    // of 2048, the first 1024 characters must contain it.
    bool fits = false;
    for (int i = 0; i < limit; ++i) {
        if (node->text[i] == L'\0') {
            fits = true;
            break;
        }
    }
    if (limit > 0)
        lstrcpynW(destination, node->text, limit);

    *top = node->next;
    GlobalFree(node);
    return fits;
}

bool PushString(const WCHAR* text)
{
    StackNode** top = host_values.stack_top;
    int string_size = host_values.string_size;
    if (top == nullptr || string_size < 1)
        return false;
    // A size the address space cannot hold would wrap the byte count below.
    if (SIZE_T(string_size) > (SIZE_T(-1) - offsetof(StackNode, text)) / sizeof(WCHAR))
        return false;

    SIZE_T bytes = offsetof(StackNode, text) + SIZE_T(string_size) * sizeof(WCHAR);
    auto* node = static_cast<StackNode*>(GlobalAlloc(GPTR, bytes));
    if (node == nullptr)
        return false;

    lstrcpynW(node->text, text, string_size);
    node->next = *top;
    *top = node;
    return true;
}
