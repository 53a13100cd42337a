// The installer's string stack, built in global memory as the installer builds it.
#pragma once

#include "plugin.h"

#include <string>
#include <vector>

struct TestStackNode {
    TestStackNode* next;
    wchar_t text[1];
};

class TestStack {
public:
    explicit TestStack(int string_size = 1024);
    ~TestStack();
    TestStack(const TestStack&) = delete;
    TestStack& operator=(const TestStack&) = delete;

    int string_size() const { return string_size_; }
    TestStackNode** top() { return &top_; }

    // The text is cut to the string size, as the installer does.
    void Push(const std::wstring& text);
    // Pops the top string; false on an empty stack.
    bool Pop(std::wstring& text);
    // Top first.
    std::vector<std::wstring> Strings() const;
    size_t Depth() const;

private:
    int string_size_;
    TestStackNode* top_ = nullptr;
};

struct CallResult {
    int callee_popped_bytes; // 0 for a cdecl callee
};

// Calls a command with the installer's frame on a stack this test owns. Pass
// a null stack to call with a null stack-top pointer. extra_arguments pushes
// further words after the five, as a later host might.
CallResult CallCommand(PluginCommand command, TestStack* stack, int extra_arguments = 0);
CallResult CallCommand(PluginCommand command, int string_size, TestStackNode** stack_top,
                       int extra_arguments = 0);
