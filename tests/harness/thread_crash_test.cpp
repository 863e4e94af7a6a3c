// A crash on a thread of the test's own, which GoogleTest does not catch:
// the program must still say which exception ended it and in which test.
#include <gtest/gtest.h>

#include <thread>

namespace {
int* volatile g_nowhere = nullptr;
} // namespace

TEST(Harness, ACrashOnAThreadOfItsOwnNamesItself)
{
    std::thread([] { *g_nowhere = 1; }).join();
    SUCCEED();
}
