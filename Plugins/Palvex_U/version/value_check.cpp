#include "value_check.h"

namespace {

// A block: length, value length, type (1: text, 0: binary), key, value,
// children, each part aligned to 4 bytes.
WORD Word(const BYTE* data, DWORD at)
{
    return WORD(data[at] | (data[at + 1] << 8));
}

DWORD Align(DWORD offset)
{
    return (offset + 3) & ~DWORD(3);
}

// Root, StringFileInfo, the table, its entries: the lookup goes no deeper.
const int deepest_visited = 3;

// Where the key of the block at `at` ends (its terminator), or 0 when the block
// overruns end, its key has no terminator inside it, or its type is neither
// text nor binary. An unwritten word (all ones) fails each of these. The root's
// type also tells the 32-bit layout from the 16-bit one, whose key starts there.
DWORD KeyEnd(const BYTE* data, DWORD at, DWORD end)
{
    if (at + 6 > end)
        return 0;
    DWORD limit = at + Word(data, at);
    if (limit < at + 8 || limit > end || Word(data, at + 4) > 1)
        return 0;
    DWORD key = at + 6;
    while (key + 2 <= limit && Word(data, key) != 0)
        key += 2;
    return key + 2 <= limit ? key : 0;
}

WCHAR Folded(WCHAR c)
{
    return c >= L'A' && c <= L'Z' ? WCHAR(c - L'A' + L'a') : c;
}

// Whether the terminated key at `key` is the first name of path ("Name\...").
bool KeyIs(const BYTE* data, DWORD key, const WCHAR* path)
{
    for (;; key += 2, ++path) {
        WCHAR c = Word(data, key);
        if (*path == L'\\' || *path == L'\0')
            return c == 0;
        if (Folded(c) != Folded(*path))
            return false;
    }
}

const WCHAR* NextName(const WCHAR* path)
{
    while (*path != L'\\' && *path != L'\0')
        ++path;
    return *path == L'\\' ? path + 1 : path;
}

// What Visit answers besides where a value starts, which is never below 8;
// the same as the outcomes they give.
const DWORD malformed = DWORD(ValueCheck::malformed);
const DWORD absent = DWORD(ValueCheck::absent);

// Checks the block at `at` and what the lookup reads below it along path: the
// children up to the one the next name names, which is followed, and nothing
// after it, so a resource cut after the value still answers. Returns where the
// value of the block the path ends at starts, absent when no block has the
// names or that block has no value, or malformed. A child passed over (path
// null) must be sound down to the entries, since the platform may match names
// by rules beyond ASCII and go into it.
DWORD Visit(const BYTE* data, DWORD at, DWORD end, int depth, const WCHAR* path)
{
    DWORD key = KeyEnd(data, at, end);
    if (key == 0)
        return malformed;
    DWORD limit = at + Word(data, at);
    DWORD length = Word(data, at + 2);
    DWORD value = Align(key + 2);
    if (path != nullptr && *path == L'\0') {
        if (length == 0)
            return absent;
        // Terminated within its length, or just after it for tools that leave
        // the terminator out of the count, and inside its own entry either way.
        for (DWORD i = value; i <= value + 2 * length && i + 2 <= limit; i += 2) {
            if (Word(data, i) == 0)
                return value;
        }
        return malformed;
    }
    if (depth == deepest_visited)
        return absent;
    DWORD child = value + length * (Word(data, at + 4) == 1 ? 2 : 1);
    if (child > limit)
        return malformed;
    for (child = Align(child); child < limit; child = Align(child + Word(data, child))) {
        if (KeyEnd(data, child, limit) == 0)
            return malformed;
        if (path != nullptr && KeyIs(data, child + 6, path))
            return Visit(data, child, limit, depth + 1, NextName(path));
        if (Visit(data, child, limit, depth + 1, nullptr) == malformed)
            return malformed;
    }
    return absent;
}

} // namespace

ValueCheck CheckValue(const BYTE* data, DWORD size, const WCHAR* query, DWORD* value_at)
{
    // The query's first separator names the root.
    DWORD value = Visit(data, 0, size, 0, query + 1);
    if (value <= absent)
        return ValueCheck(value);
    *value_at = value;
    return ValueCheck::found;
}
