// The POSIX side of the platform layer.
#include "platform.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace GenTL::Platform;

// The module's own path has to begin with '/'. path_file_name keeps the text after the last slash,
// or the whole text when there is none, and join_path adds one separator only where needed: "/"
// plus "c.cti" gives "/c.cti".
TEST(PosixModule, OwnPathIsAbsolute)
{
    const std::string path = own_module_path();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_EQ(path_file_name("/a/b/c.cti"), "c.cti");
    EXPECT_EQ(path_file_name("c.cti"), "c.cti");
    EXPECT_EQ(join_path("/a/b", "c.cti"), "/a/b/c.cti");
    EXPECT_EQ(join_path("/", "c.cti"), "/c.cti");
}

// The input list includes the empty path, which must come back empty.
TEST(PosixModule, NarrowPathsAreTheBytesThemselves)
{
    // Not even UTF-8: the file system's bytes pass unchanged.
    for (const std::string path : {"/a b/\xC3\xA4.cti", "/x/\xFF\xFE.cti", ""})
        EXPECT_EQ(file_system_narrow(path), path);
}

TEST(PosixLibrary, LoadsOnlyByAbsolutePath)
{
    std::string error;
    // A bare name is refused before any search, and the error text has to say "absolute"; a
    // missing absolute file fails with some error text.
    Library rel = Library::load_absolute("libc.so.6", &error);
    EXPECT_FALSE(rel.loaded());
    EXPECT_NE(error.find("absolute"), std::string::npos);
    Library missing = Library::load_absolute("/nonexistent/lib.so", &error);
    EXPECT_FALSE(missing.loaded());
    EXPECT_FALSE(error.empty());
}
