/*
 * Throws HRESULTs as C++ exceptions, with E_OUTOFMEMORY for a null BSTR.
 */
#include "com_holders.h"

void AtlThrow(HRESULT hr)
{
    throw CAtlException(hr);
}

OwnedBstr::OwnedBstr(const OLECHAR* text) : string_(SysAllocString(text))
{
    if (string_ == nullptr)
        AtlThrow(E_OUTOFMEMORY);
}
