/*
 * Answers one command: pops a file path from the host's stack, looks up ProductVersion in that
 * file's version resource and pushes the text found. SaveHostValues comes first because PopString
 * and PushString work on what it stores. Each early return writes a debug line and pushes nothing,
 * although the path is already consumed.
 */
#include "../host/debug_line.h"
#include "../host/host_stack.h"
#include "version_block.h"

namespace {

// Counts the terminator, so a path may have 2047 characters, or 1023 when the host's string size
// is 1024.
const int file_name_capacity = 2048;
const WCHAR product_version_query[] = L"\\StringFileInfo\\040904b0\\ProductVersion";
const char command[] = "GetProductVersion";

} // namespace

extern "C" void __cdecl GetProductVersion([[maybe_unused]] HWND parent, int string_size,
                                           [[maybe_unused]] WCHAR* variables, StackNode** stack_top,
                                           [[maybe_unused]] void* extra)
{
    SaveHostValues(string_size, stack_top);

    WCHAR file_name[file_name_capacity];
    // A cut path could name another file, since Windows drops trailing dots and
    // spaces: an overlong path is consumed and answered with nothing.
    if (!PopString(file_name, file_name_capacity)) {
        WriteDebugLine(command, "path longer than 2047 characters, not used", nullptr, 0,
                       nullptr);
        return;
    }

    DWORD handle;
    DWORD size = GetFileVersionInfoSizeW(file_name, &handle);
    if (size == 0) {
        // GetLastError is evaluated before the body of WriteDebugLine runs, so no call made there
        // can replace the code.
        WriteDebugLine(command, "no version resource, or the file cannot be read", "error",
                       GetLastError(), file_name);
        return;
    }

    VersionBlock block(size);
    if (!block.allocated()) {
        WriteDebugLine(command, "no memory for the version resource", nullptr, 0, file_name);
        return;
    }
    if (!block.Read(file_name)) {
        WriteDebugLine(command, "the version resource cannot be read", "error",
                       GetLastError(), file_name);
        return;
    }
    const WCHAR* value = nullptr;
    const char* outcome;
    switch (block.Value(product_version_query, &value)) {
    case ValueCheck::absent:
        outcome = "no 040904b0 ProductVersion";
        break;
    case ValueCheck::malformed:
        outcome = "the version resource was refused as malformed";
        break;
    default:
        // PushString copies the text while block is still in scope.
        outcome = PushString(value) ? "found" : "found, but it could not be pushed";
    }
    WriteDebugLine(command, outcome, nullptr, 0, file_name);
}
