#pragma once
// Tests that need something from outside the build (the GenApi schema,
// xmllint, a decimal-comma locale) skip without it on a developer's
// machine. Under CI (CI=true) they fail instead: a green CI run has run
// every check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace vd_test {

inline bool under_ci()
{
    const char* ci = std::getenv("CI");
    if (ci == nullptr)
        return false;
    const std::string_view value(ci);
    return !value.empty() && value != "false" && value != "0";
}

} // namespace vd_test

// Returns from the calling function: a skip, or a failure under CI.
#define VD_SKIP_OR_FAIL_UNDER_CI(why)                                                                                  \
    do {                                                                                                               \
        if (::vd_test::under_ci())                                                                                     \
            GTEST_FAIL() << (why) << " (under CI=true this fails instead of skipping)";                                \
        else                                                                                                           \
            GTEST_SKIP() << (why);                                                                                     \
    } while (0)
