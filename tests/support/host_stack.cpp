#include "host_stack.h"

#include <cstddef>
#include <cstring>
#include <new>

void* GlobalNodes::Allocate(size_t bytes)
{
    return GlobalAlloc(GPTR, bytes);
}

void GlobalNodes::Free(void* node)
{
    GlobalFree(node);
}

size_t GlobalNodes::SizeOf(const void* node) const
{
    return GlobalSize(const_cast<void*>(node));
}

GlobalNodes& PlainNodes()
{
    static GlobalNodes nodes;
    return nodes;
}

void* CountingNodes::Allocate(size_t bytes)
{
    void* node = GlobalNodes::Allocate(bytes);
    allocated_ += node != nullptr ? 1 : 0;
    return node;
}

void CountingNodes::Free(void* node)
{
    ++freed_;
    GlobalNodes::Free(node);
}

TestStack::TestStack(int string_size, NodeAllocator& nodes) : string_size_(string_size), nodes_(nodes) {}

TestStack::~TestStack()
{
    while (top_ != nullptr) {
        TestStackNode* next = top_->next;
        nodes_.Free(top_);
        top_ = next;
    }
}

void TestStack::Push(const std::wstring& text)
{
    size_t room = string_size_ > 0 ? size_t(string_size_) : 0;
    PushUnterminated(text.substr(0, room > 0 ? room - 1 : 0), room);
}

void TestStack::PushUnterminated(const std::wstring& text, size_t node_chars)
{
    auto* node = static_cast<TestStackNode*>(
        nodes_.Allocate(offsetof(TestStackNode, text) + node_chars * sizeof(wchar_t)));
    if (node == nullptr)
        throw std::bad_alloc();
    size_t count = text.size() < node_chars ? text.size() : node_chars;
    std::memcpy(node->text, text.data(), count * sizeof(wchar_t));
    node->next = top_;
    top_ = node;
}

std::wstring TestStack::Text(const TestStackNode* node) const
{
    // Characters the node can hold: its block's, never more than the string size.
    size_t bytes = nodes_.SizeOf(node);
    size_t room = bytes > offsetof(TestStackNode, text) ? (bytes - offsetof(TestStackNode, text)) / sizeof(wchar_t) : 0;
    size_t declared = string_size_ > 0 ? size_t(string_size_) : 0;
    return std::wstring(node->text, wcsnlen(node->text, room < declared ? room : declared));
}

bool TestStack::Pop(std::wstring& text)
{
    if (top_ == nullptr)
        return false;
    TestStackNode* node = top_;
    text = Text(node);
    top_ = node->next;
    nodes_.Free(node);
    return true;
}

std::vector<std::wstring> TestStack::Strings() const
{
    std::vector<std::wstring> strings;
    for (TestStackNode* node = top_; node != nullptr; node = node->next)
        strings.push_back(Text(node));
    return strings;
}

std::vector<TestStackNode*> TestStack::Nodes() const
{
    std::vector<TestStackNode*> nodes;
    for (TestStackNode* node = top_; node != nullptr; node = node->next)
        nodes.push_back(node);
    return nodes;
}

size_t TestStack::Depth() const
{
    return Nodes().size();
}

namespace {

struct Frame {
    PluginCommand command;  // offset 0
    void* arguments[8];     // offset one pointer, the first argument first
    int argument_count;     // offset nine pointers
};

#if defined(__x86_64__)
static_assert(offsetof(Frame, argument_count) == 72, "the x64 frame helper reads fixed offsets");

// One convention: the first four arguments in rcx, rdx, r8 and r9, the rest
// above 32 bytes of home space that the caller reserves and owns. Returns how
// many bytes the callee took off the stack (ret with a count): none, for a
// callee that keeps to the convention.
__attribute__((noinline)) int CallMeasuringStack(const Frame* frame)
{
    long long popped;
    asm volatile(
        "movq %%rsp, %%r12\n\t"
        "andq $-16, %%rsp\n\t"
        "subq $96, %%rsp\n\t"  // home space and four stack arguments
        "movslq 72(%%rdi), %%rcx\n\t"
        "1:\n\t"
        "cmpq $4, %%rcx\n\t"
        "jle 2f\n\t"
        "movq 0(%%rdi,%%rcx,8), %%rax\n\t"   // argument rcx (1-based)
        "movq %%rax, -8(%%rsp,%%rcx,8)\n\t"  // at 32 + 8 * (rcx - 5)
        "decq %%rcx\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "movq 8(%%rdi), %%rcx\n\t"
        "movq 16(%%rdi), %%rdx\n\t"
        "movq 24(%%rdi), %%r8\n\t"
        "movq 32(%%rdi), %%r9\n\t"
        "movq %%rsp, %%r13\n\t"
        "call *(%%rdi)\n\t"  // rdi is preserved by the callee
        "movq %%rsp, %%rax\n\t"
        "subq %%r13, %%rax\n\t"
        "movq %%r12, %%rsp\n\t"
        : "=a"(popped)
        : "D"(frame)
        : "rcx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "xmm0", "xmm1", "xmm2", "xmm3",
          "xmm4", "xmm5", "memory", "cc");
    return int(popped);
}
#else
static_assert(offsetof(Frame, argument_count) == 36, "the x86 frame helper reads fixed offsets");

// Pushes the arguments right to left, calls, and returns how many bytes the
// callee took off the stack: a cdecl callee takes none.
__attribute__((noinline)) int CallMeasuringStack(const Frame* frame)
{
    int popped;
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "movl 36(%%edi), %%ecx\n\t"
        "1:\n\t"
        "pushl 0(%%edi,%%ecx,4)\n\t"
        "decl %%ecx\n\t"
        "jnz 1b\n\t"
        "movl %%esp, %%ebx\n\t"
        "call *(%%edi)\n\t"
        "movl %%esp, %%eax\n\t"
        "subl %%ebx, %%eax\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(popped)
        : "D"(frame)
        : "ebx", "ecx", "edx", "esi", "memory", "cc");
    return popped;
}
#endif

wchar_t host_variables[25 * 8192];

} // namespace

CallResult CallCommand(PluginCommand command, int string_size, TestStackNode** stack_top,
                       int extra_arguments)
{
    void* values[8] = {nullptr,
                       reinterpret_cast<void*>(intptr_t(string_size)),
                       host_variables,
                       stack_top,
                       nullptr,
                       reinterpret_cast<void*>(0x5A5A5A5A),
                       reinterpret_cast<void*>(0x6B6B6B6B),
                       reinterpret_cast<void*>(0x7C7C7C7C)};
    Frame frame{};
    frame.command = command;
    frame.argument_count = 5 + extra_arguments;
    for (int i = 0; i < frame.argument_count; ++i)
        frame.arguments[i] = values[i];
    return CallResult{CallMeasuringStack(&frame)};
}

CallResult CallCommand(PluginCommand command, TestStack* stack, int extra_arguments)
{
    if (stack == nullptr)
        return CallCommand(command, 1024, nullptr, extra_arguments);
    return CallCommand(command, stack->string_size(), stack->top(), extra_arguments);
}
