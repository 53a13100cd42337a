// Reports, as a string pushed on the installer's stack, which of the DLLs the
// module imports are already in the installer's process. Called before any
// other plug-in, it shows what the installer itself has loaded.
#include <windows.h>

typedef struct Node {
    struct Node* next;
    WCHAR text[1];
} Node;

BOOL WINAPI _DllMainCRTStartup(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}

void __cdecl Resident(HWND parent, int string_size, WCHAR* variables, Node** stack_top, void* extra)
{
    (void)parent;
    (void)variables;
    (void)extra;
    static const WCHAR* const names[] = {L"version.dll", L"ole32.dll", L"oleaut32.dll"};
    Node* node = (Node*)GlobalAlloc(GPTR, sizeof(Node) + string_size * sizeof(WCHAR));
    if (node == NULL || stack_top == NULL)
        return;
    WCHAR* at = node->text;
    for (int i = 0; i < 3; ++i) {
        const WCHAR* name = names[i];
        while (*name)
            *at++ = *name++;
        *at++ = L'=';
        *at++ = GetModuleHandleW(names[i]) ? L'1' : L'0';
        *at++ = L' ';
    }
    *at = 0;
    node->next = *stack_top;
    *stack_top = node;
}
