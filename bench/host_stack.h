// The installer's side of a plug-in call: its string stack in global memory,
// one GPTR block per string, and the cdecl command signature.
#pragma once

#include <windows.h>

#include <cstring>

struct BenchStackNode {
    BenchStackNode* next;
    wchar_t text[1]; // string_size characters in the block
};

using PluginCommand = void(__cdecl*)(HWND, int, wchar_t*, void**, void*);

class BenchStack {
public:
    static constexpr int string_size = 1024;

    ~BenchStack()
    {
        while (top_ != nullptr)
            Drop();
    }

    void** top() { return reinterpret_cast<void**>(&top_); }

    void Push(const wchar_t* text)
    {
        auto node = static_cast<BenchStackNode*>(
            GlobalAlloc(GPTR, sizeof(BenchStackNode) + string_size * sizeof(wchar_t)));
        lstrcpynW(node->text, text, string_size);
        node->next = top_;
        top_ = node;
    }

    // Copies the top string (at most capacity characters) and frees its node.
    bool Pop(wchar_t* text, int capacity)
    {
        if (top_ == nullptr)
            return false;
        lstrcpynW(text, top_->text, capacity);
        Drop();
        return true;
    }

private:
    void Drop()
    {
        BenchStackNode* node = top_;
        top_ = node->next;
        GlobalFree(node);
    }

    BenchStackNode* top_ = nullptr;
};
