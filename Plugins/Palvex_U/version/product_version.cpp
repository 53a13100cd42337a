#include "../host/debug_line.h"
#include "../host/host_stack.h"
#include "version_block.h"

namespace {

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
        WriteDebugLine(command, "no version resource, or the file cannot be read", "error",
                       GetLastError(), file_name);
        return;
    }

    VersionBlock block(size);
    if (block.data() == nullptr) {
        WriteDebugLine(command, "no memory for the version resource", nullptr, 0, file_name);
        return;
    }
    if (!GetFileVersionInfoW(file_name, 0, block.size(), block.data())) {
        WriteDebugLine(command, "the version resource cannot be read", "error",
                       GetLastError(), file_name);
        return;
    }
    const WCHAR* value = block.TerminatedValue(product_version_query);
    if (value == nullptr)
        WriteDebugLine(command, "no 040904b0 ProductVersion, or the resource was refused as malformed",
                       nullptr, 0, file_name);
    else if (PushString(value))
        WriteDebugLine(command, "found", nullptr, 0, file_name);
    else
        WriteDebugLine(command, "found, but it could not be pushed", nullptr, 0, file_name);
}
