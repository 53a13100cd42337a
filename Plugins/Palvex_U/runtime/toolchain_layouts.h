// Layouts inside the toolchain's C++ run-time (libsupc++) and unwinder
// (libgcc) that the module's run-time relies on but no installed header
// declares. They were read from GCC 12's sources; another compiler version
// must fail the build here until they are checked again.
#pragma once

#include <stddef.h>
#include <unwind.h>

static_assert(__GNUC__ == 12, "toolchain layouts below were checked for GCC 12 only");

// libsupc++'s per-thread exception globals, which __cxa_get_globals returns.
struct ExceptionGlobals {
    void* caught_exceptions;
    unsigned int uncaught_exceptions;
};
static_assert(offsetof(ExceptionGlobals, uncaught_exceptions) == sizeof(void*), "");
static_assert(sizeof(ExceptionGlobals) == 2 * sizeof(void*), "");

// libsupc++'s header in front of every thrown object: a reference count, then
// the exception's own record ending with the unwinder's header, which aligns
// the record. The run-time finds it by its size below the object.
struct ExceptionRecord {
    void* exception_type;
    void (*exception_destructor)(void*);
    void (*unexpected_handler)();
    void (*terminate_handler)();
    void* next_exception;
    int handler_count;
    int handler_switch_value;
    const unsigned char* action_record;
    const unsigned char* language_specific_data;
    _Unwind_Ptr catch_temp;
    void* adjusted_pointer;
    _Unwind_Exception unwind_header;
};
struct ExceptionHeader {
    int reference_count;
    ExceptionRecord record;
};
#if defined(__i386__)
// As __cxa_init_primary_exception addresses them: the count 96 bytes below
// the object, the type 80, the unwinder's header 32.
static_assert(sizeof(_Unwind_Exception) == 32 && alignof(_Unwind_Exception) == 16, "");
static_assert(sizeof(ExceptionHeader) == 96, "");
static_assert(offsetof(ExceptionHeader, record) == 16, "");
static_assert(offsetof(ExceptionHeader, record.unwind_header) == 64, "");
#endif
