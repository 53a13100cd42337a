#include "../host/host_stack.h"
#include "version_block.h"

namespace {

const int file_name_capacity = 2048;
const WCHAR product_version_query[] = L"\\StringFileInfo\\040904b0\\ProductVersion";

} // namespace

extern "C" void __cdecl GetProductVersion([[maybe_unused]] HWND parent, int string_size,
                                           [[maybe_unused]] WCHAR* variables, StackNode** stack_top,
                                           [[maybe_unused]] void* extra)
{
    SaveHostValues(string_size, stack_top);

    WCHAR file_name[file_name_capacity];
    // A cut path could name another file, since Windows drops trailing dots and
    // spaces: an overlong path is consumed and answered with nothing.
    if (!PopString(file_name, file_name_capacity))
        return;

    DWORD handle;
    DWORD size = GetFileVersionInfoSizeW(file_name, &handle);
    if (size == 0)
        return;

    VersionBlock block(size);
    if (block.data() == nullptr)
        return;
    if (!GetFileVersionInfoW(file_name, 0, block.size(), block.data()))
        return;
    if (const WCHAR* value = block.TerminatedValue(product_version_query))
        PushString(value);
}
