// One owner for every resource the tests, the stand-in and the bench hold: a
// value and the function that gives it back, called exactly once, when the
// owner's scope ends or it is reset. Movable, never copyable.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <utility>

// Traits: `Value`, the value that holds nothing (`empty`), and `Close(value)`.
template <class Traits>
class Owner {
public:
    using Value = typename Traits::Value;

    Owner() = default;
    explicit Owner(Value value) : value_(value) {}
    Owner(Owner&& other) noexcept : value_(std::exchange(other.value_, Traits::empty)) {}
    Owner& operator=(Owner&& other) noexcept
    {
        if (this != &other)
            Reset(std::exchange(other.value_, Traits::empty));
        return *this;
    }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    ~Owner() { Reset(); }

    Value get() const { return value_; }
    explicit operator bool() const { return value_ != Traits::empty; }
    // For pointer values: the held object's members.
    Value operator->() const { return value_; }

    // For an out-argument: gives back what is held, then lends the slot.
    Value* put()
    {
        Reset();
        return &value_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }

    // Gives back what is held and takes value instead.
    void Reset(Value value = Traits::empty)
    {
        Value old = std::exchange(value_, value);
        if (old != Traits::empty)
            Traits::Close(old);
    }

private:
    Value value_ = Traits::empty;
};

// The functions that answer INVALID_HANDLE_VALUE on failure (CreateFileW,
// FindFirstFileW) give, through this, the empty owner.
inline HANDLE NullIfInvalid(HANDLE handle)
{
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

// Traits of a value that is empty when null and given back by close.
template <class T, auto close>
struct NullEmptyTraits {
    using Value = T;
    static constexpr T empty = nullptr;
    static void Close(T value) { close(value); }
};

inline void ReleaseReservation(void* base)
{
    VirtualFree(base, 0, MEM_RELEASE);
}
inline void FreeHeapBlock(void* block)
{
    HeapFree(GetProcessHeap(), 0, block);
}
template <class Interface>
void ReleaseInterface(Interface* object)
{
    object->Release();
}

using HandleTraits = NullEmptyTraits<HANDLE, CloseHandle>;
class UniqueHandle : public Owner<HandleTraits> {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : Owner(NullIfInvalid(handle)) {}
};

using FindTraits = NullEmptyTraits<HANDLE, FindClose>;
class FindSearch : public Owner<FindTraits> {
public:
    explicit FindSearch(HANDLE search) : Owner(NullIfInvalid(search)) {}
};

using LoadedModule = Owner<NullEmptyTraits<HMODULE, FreeLibrary>>;
using MappedView = Owner<NullEmptyTraits<const void*, UnmapViewOfFile>>;
// Address space reserved with VirtualAlloc.
using Reservation = Owner<NullEmptyTraits<void*, ReleaseReservation>>;
// A block of the process heap.
using HeapBlock = Owner<NullEmptyTraits<void*, FreeHeapBlock>>;

using RegKeyTraits = NullEmptyTraits<HKEY, RegCloseKey>;
using RegKey = Owner<RegKeyTraits>;

template <class Interface>
using ComTraits = NullEmptyTraits<Interface*, ReleaseInterface<Interface>>;
template <class Interface>
using ComRef = Owner<ComTraits<Interface>>;

using BstrTraits = NullEmptyTraits<BSTR, SysFreeString>;
using Bstr = Owner<BstrTraits>;

// A COM apartment on the calling thread, left only if it was entered.
struct ApartmentTraits {
    using Value = bool;
    static constexpr bool empty = false;
    static void Close(bool) { CoUninitialize(); }
};
class ComApartment : public Owner<ApartmentTraits> {
public:
    explicit ComApartment(DWORD model = COINIT_APARTMENTTHREADED)
        : Owner(SUCCEEDED(CoInitializeEx(nullptr, model)))
    {
    }
};
