#include "host_stack.h"

#include <cstddef>
#include <cstring>
#include <stdexcept>

TestStack::TestStack(int string_size) : string_size_(string_size) {}

TestStack::~TestStack()
{
    while (top_ != nullptr) {
        TestStackNode* next = top_->next;
        GlobalFree(top_);
        top_ = next;
    }
}

void TestStack::Push(const std::wstring& text)
{
    SIZE_T bytes = offsetof(TestStackNode, text) + SIZE_T(string_size_) * sizeof(wchar_t);
    auto* node = static_cast<TestStackNode*>(GlobalAlloc(GPTR, bytes));
    if (node == nullptr)
        throw std::bad_alloc();
    size_t count = text.size() < size_t(string_size_) ? text.size() : size_t(string_size_ - 1);
    std::memcpy(node->text, text.data(), count * sizeof(wchar_t));
    node->next = top_;
    top_ = node;
}

bool TestStack::Pop(std::wstring& text)
{
    if (top_ == nullptr)
        return false;
    TestStackNode* node = top_;
    text.assign(node->text, wcsnlen(node->text, size_t(string_size_)));
    top_ = node->next;
    GlobalFree(node);
    return true;
}

std::vector<std::wstring> TestStack::Strings() const
{
    std::vector<std::wstring> strings;
    for (TestStackNode* node = top_; node != nullptr; node = node->next)
        strings.emplace_back(node->text, wcsnlen(node->text, size_t(string_size_)));
    return strings;
}

size_t TestStack::Depth() const
{
    size_t depth = 0;
    for (TestStackNode* node = top_; node != nullptr; node = node->next)
        ++depth;
    return depth;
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
