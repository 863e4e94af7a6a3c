// A test that crashes on purpose. ctest expects it to fail: if it passes,
// the runner takes a crashed program for a passed one (as Wine does while
// its crash debugger is on), and every other result of the run means
// nothing.
#include <gtest/gtest.h>

namespace {
int* volatile g_nowhere = nullptr;
} // namespace

TEST(Harness, AnAccessViolationFailsTheTest)
{
    *g_nowhere = 1;
    SUCCEED();
}
