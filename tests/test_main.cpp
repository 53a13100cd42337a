// The test framework's main, in a library of its own, with a listener for the
// runner.
#define DOCTEST_CONFIG_IMPLEMENT
#include "test_framework.h"

#include <windows.h>

#include <cstdio>

namespace {

unsigned cases_run = 0;

// Writes the name of each case as it starts to the file PALVEX_RUNNING_CASE
// names, so that the runner can say which case a hang or crash ended in; says
// the seed of a random order, which the console reporter never prints.
struct RunningCase : doctest::IReporter {
    const doctest::ContextOptions& options;

    explicit RunningCase(const doctest::ContextOptions& context_options) : options(context_options) {}

    void test_run_start() override
    {
        if (options.order_by.compare("rand", true) == 0)
            *options.cout << "Cases in random order, seed " << options.rand_seed << std::endl;
    }

    void test_run_end(const doctest::TestRunStats& stats) override { cases_run = stats.numTestCasesPassingFilters; }

    void test_case_start(const doctest::TestCaseData& info) override
    {
        wchar_t path[MAX_PATH];
        DWORD length = GetEnvironmentVariableW(L"PALVEX_RUNNING_CASE", path, MAX_PATH);
        if (length == 0 || length >= MAX_PATH)
            return;
        if (FILE* file = _wfopen(path, L"wb")) {
            fputs(info.m_name, file);
            fclose(file);
        }
    }

    void report_query(const doctest::QueryData&) override {}
    void test_case_reenter(const doctest::TestCaseData&) override {}
    void test_case_end(const doctest::CurrentTestCaseStats&) override {}
    void test_case_exception(const doctest::TestCaseException&) override {}
    void subcase_start(const doctest::SubcaseSignature&) override {}
    void subcase_end() override {}
    void log_assert(const doctest::AssertData&) override {}
    void log_message(const doctest::MessageData&) override {}
    void test_case_skipped(const doctest::TestCaseData&) override {}
};

} // namespace

DOCTEST_REGISTER_LISTENER("running_case", 1, RunningCase);

int main(int argc, char** argv)
{
    doctest::Context context(argc, argv);
    int result = context.run();
    if (context.shouldExit())
        return result;
    // A run in which no case ran proves nothing.
    return result != 0 ? result : cases_run == 0 ? 2 : 0;
}

doctest::String doctest::StringMaker<std::wstring>::convert(const std::wstring& value)
{
    std::string text(WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()),
                                         nullptr, 0, nullptr, nullptr),
                     '\0');
    WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), text.data(),
                        static_cast<int>(text.size()), nullptr, nullptr);
    return String("L\"") + String(text.c_str()) + String("\"");
}
