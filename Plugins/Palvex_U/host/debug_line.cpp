#include "debug_line.h"

namespace {

// The prefix, the longest command, outcome and call, and a path of 2047
// characters in quotes.
const int line_capacity = 2048 + 256;

// Appends ASCII text at `at`, widened character for character, up to limit.
// Out of line: it is called for every part of the line.
__attribute__((noinline)) WCHAR* Append(WCHAR* at, const WCHAR* limit, const char* text)
{
    while (*text != 0 && at < limit)
        *at++ = WCHAR(*text++);
    return at;
}

} // namespace

void WriteDebugLine(const char* command, const char* outcome, const char* call, DWORD code,
                    const WCHAR* path)
{
    WCHAR line[line_capacity];
    // Room is kept for the line break and the terminator.
    const WCHAR* limit = line + line_capacity - 2;
    WCHAR* at = Append(line, limit, "Palvex_U: ");
    at = Append(at, limit, command);
    at = Append(at, limit, ": ");
    at = Append(at, limit, outcome);
    if (call != nullptr) {
        char code_text[] = " 0x00000000)";
        for (int i = 0; i < 8; ++i) {
            DWORD digit = (code >> (28 - 4 * i)) & 0xF;
            code_text[3 + i] = char(digit < 10 ? '0' + digit : 'A' - 10 + digit);
        }
        at = Append(at, limit, " (");
        at = Append(at, limit, call);
        at = Append(at, limit, code_text);
    }
    if (path != nullptr) {
        at = Append(at, limit, ": \"");
        while (*path != L'\0' && at < limit)
            *at++ = *path++;
        at = Append(at, limit, "\"");
    }
    // A debugger that joins what it is given, as an IDE's output pane does,
    // still shows one line per command.
    at[0] = L'\n';
    at[1] = L'\0';
    OutputDebugStringW(line);
}
