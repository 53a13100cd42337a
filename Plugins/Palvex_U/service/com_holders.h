// The two owners the module needs: an interface pointer and a BSTR.
#pragma once

#include <windows.h>
#include <oleauto.h>

// Holds at most one reference and releases it when its scope ends. Not
// copyable, so no reference is released twice.
template <class Interface>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(ComPtr&& other) noexcept : pointer_(other.pointer_) { other.pointer_ = nullptr; }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr& operator=(ComPtr&&) = delete;
    ~ComPtr() { Reset(); }

    Interface* operator->() const { return pointer_; }
    Interface* get() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

    // For an out-argument: drops what is held, then lends the slot.
    Interface** put()
    {
        Reset();
        return &pointer_;
    }

    // The same, for a call that takes any interface through void**.
    void** put_void() { return reinterpret_cast<void**>(put()); }

private:
    void Reset()
    {
        if (pointer_ != nullptr) {
            Interface* held = pointer_;
            pointer_ = nullptr;
            held->Release();
        }
    }

    Interface* pointer_ = nullptr;
};

// Owns one BSTR and frees it when its scope ends. Empty when the string could
// not be allocated: the caller tests it before use, as it would a "nothrow"
// allocation.
class OwnedBstr {
public:
    explicit OwnedBstr(const OLECHAR* text) : string_(SysAllocString(text)) {}
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr& operator=(const OwnedBstr&) = delete;
    ~OwnedBstr() { SysFreeString(string_); }

    BSTR get() const { return string_; }
    explicit operator bool() const { return string_ != nullptr; }

private:
    BSTR string_;
};
