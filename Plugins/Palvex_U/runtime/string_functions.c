/* The few C string functions that the exception run-time calls. Built with
   -fno-tree-loop-distribute-patterns, so that the loops are not turned back
   into calls to themselves. */
#include <stddef.h>

void* memcpy(void* destination, const void* source, size_t count)
{
    unsigned char* d = destination;
    const unsigned char* s = source;
    while (count-- > 0)
        *d++ = *s++;
    return destination;
}

void* memmove(void* destination, const void* source, size_t count)
{
    unsigned char* d = destination;
    const unsigned char* s = source;
    if (d < s) {
        while (count-- > 0)
            *d++ = *s++;
    } else {
        while (count-- > 0)
            d[count] = s[count];
    }
    return destination;
}

void* memset(void* destination, int value, size_t count)
{
    unsigned char* d = destination;
    while (count-- > 0)
        *d++ = (unsigned char)value;
    return destination;
}

int memcmp(const void* left, const void* right, size_t count)
{
    const unsigned char* l = left;
    const unsigned char* r = right;
    for (; count > 0; --count, ++l, ++r) {
        if (*l != *r)
            return *l - *r;
    }
    return 0;
}

size_t strlen(const char* text)
{
    size_t length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
}

int strcmp(const char* left, const char* right)
{
    while (*left != '\0' && *left == *right) {
        ++left;
        ++right;
    }
    return (unsigned char)*left - (unsigned char)*right;
}
