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

struct HandleTraits {
    using Value = HANDLE;
    static constexpr HANDLE empty = nullptr;
    static void Close(HANDLE handle) { CloseHandle(handle); }
};
class UniqueHandle : public Owner<HandleTraits> {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : Owner(NullIfInvalid(handle)) {}
};

struct FindTraits {
    using Value = HANDLE;
    static constexpr HANDLE empty = nullptr;
    static void Close(HANDLE search) { FindClose(search); }
};
class FindSearch : public Owner<FindTraits> {
public:
    explicit FindSearch(HANDLE search) : Owner(NullIfInvalid(search)) {}
};

struct ModuleTraits {
    using Value = HMODULE;
    static constexpr HMODULE empty = nullptr;
    static void Close(HMODULE module) { FreeLibrary(module); }
};
using LoadedModule = Owner<ModuleTraits>;

struct ViewTraits {
    using Value = const void*;
    static constexpr const void* empty = nullptr;
    static void Close(const void* view) { UnmapViewOfFile(view); }
};
using MappedView = Owner<ViewTraits>;

// Address space reserved with VirtualAlloc.
struct ReservationTraits {
    using Value = void*;
    static constexpr void* empty = nullptr;
    static void Close(void* base) { VirtualFree(base, 0, MEM_RELEASE); }
};
using Reservation = Owner<ReservationTraits>;

// A block of the process heap.
struct HeapBlockTraits {
    using Value = void*;
    static constexpr void* empty = nullptr;
    static void Close(void* block) { HeapFree(GetProcessHeap(), 0, block); }
};
using HeapBlock = Owner<HeapBlockTraits>;

struct RegKeyTraits {
    using Value = HKEY;
    static constexpr HKEY empty = nullptr;
    static void Close(HKEY key) { RegCloseKey(key); }
};
using RegKey = Owner<RegKeyTraits>;

template <class Interface>
struct ComTraits {
    using Value = Interface*;
    static constexpr Interface* empty = nullptr;
    static void Close(Interface* object) { object->Release(); }
};
template <class Interface>
using ComRef = Owner<ComTraits<Interface>>;

struct BstrTraits {
    using Value = BSTR;
    static constexpr BSTR empty = nullptr;
    static void Close(BSTR text) { SysFreeString(text); }
};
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
