// The few ATL pieces the module needs: the COM error type and two owners.
#pragma once

#include <windows.h>
#include <oleauto.h>

class CAtlException {
public:
    explicit CAtlException(HRESULT hr) : m_hr(hr) {}
    operator HRESULT() const { return m_hr; }

    HRESULT m_hr;
};

[[noreturn]] void AtlThrow(HRESULT hr);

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

// Owns one BSTR and frees it when its scope ends.
class OwnedBstr {
public:
    // Raises CAtlException(E_OUTOFMEMORY) when the string cannot be allocated.
    explicit OwnedBstr(const OLECHAR* text);
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr& operator=(const OwnedBstr&) = delete;
    ~OwnedBstr() { SysFreeString(string_); }

    BSTR get() const { return string_; }

private:
    BSTR string_;
};
