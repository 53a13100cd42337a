#include "../host/host_stack.h"
#include "version_block.h"

namespace {

const int file_name_capacity = 2048;
const WCHAR product_version_query[] = L"\\StringFileInfo\\040904b0\\ProductVersion";

} // namespace

PALVEX_COMMAND(GetProductVersion)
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
    if (!block.LayoutIsSound())
        return;

    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), product_version_query, &value, &length))
        return;
    if (length == 0 || !block.HoldsValue(static_cast<const WCHAR*>(value), length))
        return;

    PushString(static_cast<const WCHAR*>(value));
}
