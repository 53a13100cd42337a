// The installer's string stack, one block per string, its blocks from an
// allocator the test chooses: global memory as the installer has it (the
// default), guard pages (GuardHeap::host_nodes()), or global memory counted.
#pragma once

#include "plugin.h"

#include <cstddef>
#include <string>
#include <vector>

struct TestStackNode {
    TestStackNode* next;
    wchar_t text[1];
};

// Where the stack's nodes come from and go back to. A node the module pushed
// comes from the module's GlobalAlloc, so Free and SizeOf take those too.
class NodeAllocator {
public:
    // Zero-filled, or null.
    virtual void* Allocate(size_t bytes) = 0;
    virtual void Free(void* node) = 0;
    virtual size_t SizeOf(const void* node) const = 0;

protected:
    ~NodeAllocator() = default;
};

// GlobalAlloc(GPTR) and GlobalFree, as the installer does.
class GlobalNodes : public NodeAllocator {
public:
    void* Allocate(size_t bytes) override;
    void Free(void* node) override;
    size_t SizeOf(const void* node) const override;
};
GlobalNodes& PlainNodes();

// Global memory, with the blocks given and taken back counted: whatever the
// stack's owner and the module did between them, every block is accounted for.
class CountingNodes : public GlobalNodes {
public:
    void* Allocate(size_t bytes) override;
    void Free(void* node) override;

    int allocated() const { return allocated_; }
    int freed() const { return freed_; }
    void ResetCounts() { allocated_ = freed_ = 0; }

private:
    int allocated_ = 0;
    int freed_ = 0;
};

class TestStack {
public:
    explicit TestStack(int string_size = 1024, NodeAllocator& nodes = PlainNodes());
    ~TestStack();
    TestStack(const TestStack&) = delete;
    TestStack& operator=(const TestStack&) = delete;

    int string_size() const { return string_size_; }
    TestStackNode** top() { return &top_; }

    // The text is cut to string size - 1 characters, as the installer does.
    void Push(const std::wstring& text);
    // A node with room for node_chars characters holding text, terminated
    // only if room is left: a host that lies about its string size.
    void PushUnterminated(const std::wstring& text, size_t node_chars);
    // Pops the top string; false on an empty stack. No text is read past its
    // node's block or the string size.
    bool Pop(std::wstring& text);
    // Top first.
    std::vector<std::wstring> Strings() const;
    std::vector<TestStackNode*> Nodes() const;
    size_t Depth() const;

private:
    std::wstring Text(const TestStackNode* node) const;

    int string_size_;
    NodeAllocator& nodes_;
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
