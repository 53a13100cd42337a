// The bench's installer: the tests' host stack, its nodes in global memory
// as the installer's, at the installer's usual string size.
#pragma once

#include "../tests/support/host_stack.h"

class BenchStack : public TestStack {
public:
    static constexpr int string_size = 1024;

    BenchStack() : TestStack(string_size) {}
};
