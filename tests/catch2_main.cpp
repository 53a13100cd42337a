// Catch2's main, in a library of its own: it takes long to compile.
#define CATCH_CONFIG_MAIN
#include <catch2/catch.hpp>

#include <windows.h>

#include <cstdio>

namespace {

// Writes the name of each case as it starts to the file PALVEX_RUNNING_CASE
// names, so that the runner can say which case a hang or crash ended in.
struct RunningCase : Catch::TestEventListenerBase {
    using TestEventListenerBase::TestEventListenerBase;

    // The console reporter prints the seed only beside a failure or warning.
    void testRunStarting(Catch::TestRunInfo const& info) override
    {
        TestEventListenerBase::testRunStarting(info);
        if (m_config->runOrder() == Catch::RunTests::InRandomOrder)
            Catch::cout() << "Cases in random order, seed " << m_config->rngSeed() << std::endl;
    }

    void testCaseStarting(Catch::TestCaseInfo const& info) override
    {
        wchar_t path[MAX_PATH];
        DWORD length = GetEnvironmentVariableW(L"PALVEX_RUNNING_CASE", path, MAX_PATH);
        if (length == 0 || length >= MAX_PATH)
            return;
        if (FILE* file = _wfopen(path, L"wb")) {
            fputs(info.name.c_str(), file);
            fclose(file);
        }
    }
};

} // namespace

CATCH_REGISTER_LISTENER(RunningCase)
