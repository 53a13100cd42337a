// The search for the unwind entry (FDE) that covers a code address, over one
// module's DWARF call-frame tables (.eh_frame) ended by a zero length word.
#pragma once

#include <stdint.h>

// The bases the unwinder reads an FDE's pointers against, in the layout its
// lookup hook fills in: text and data bases, and the start of the function.
struct FdeBases {
    void* text_base;
    void* data_base;
    void* function_start;
};

// The FDE whose code range holds pc, or null. On success bases is filled in;
// otherwise it is left alone. An entry the search cannot read exactly (an
// unknown pointer encoding, augmentation or length form) ends it with null.
const void* FindFde(const unsigned char* tables, uintptr_t pc, FdeBases* bases);
