// Every Windows test program: standard output unbuffered, and a line on
// standard error naming what ended the process and the test that ran: an
// exception that reached no handler, std::terminate, abort. A crash on a
// thread of its own (GoogleTest catches those of a test's body on its main
// thread) or a terminate would otherwise end the program with a failing
// status and nothing printed: the output still in the buffer is lost with it.
#include <gtest/gtest.h>

#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

const char* test_suite()
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return test != nullptr ? test->test_suite_name() : "(no test)";
}
const char* test_name()
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return test != nullptr ? test->name() : "";
}

LONG WINAPI report_crash(EXCEPTION_POINTERS* info)
{
    std::fprintf(stderr, "Unhandled exception 0x%08lX at %p on thread %lu, in %s.%s\n",
                 static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                 info->ExceptionRecord->ExceptionAddress, static_cast<unsigned long>(GetCurrentThreadId()),
                 test_suite(), test_name());
    std::fflush(stderr);
    // The process still ends as a crash: the test fails.
    return EXCEPTION_CONTINUE_SEARCH;
}

[[noreturn]] void report_terminate()
{
    const char* what = "no exception";
    try {
        if (const std::exception_ptr current = std::current_exception())
            std::rethrow_exception(current);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "an exception of unknown type";
    }
    std::fprintf(stderr, "std::terminate on thread %lu (%s), in %s.%s\n",
                 static_cast<unsigned long>(GetCurrentThreadId()), what, test_suite(), test_name());
    std::fflush(stderr);
    std::abort();
}

void report_abort(int)
{
    std::fprintf(stderr, "abort on thread %lu, in %s.%s\n", static_cast<unsigned long>(GetCurrentThreadId()),
                 test_suite(), test_name());
    std::fflush(stderr);
}

struct CrashReport {
    CrashReport()
    {
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        SetUnhandledExceptionFilter(report_crash);
        std::set_terminate(report_terminate);
        std::signal(SIGABRT, report_abort);
    }
};
const CrashReport crash_report;

} // namespace
