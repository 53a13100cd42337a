/* The C string functions that the exception run-time calls: the unwinder's
   strlen (on every CIE it reads) and type_info's strcmp. Built with
   -fno-tree-loop-distribute-patterns, so that the loops are not turned back
   into calls to themselves. */
#include <stddef.h>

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
