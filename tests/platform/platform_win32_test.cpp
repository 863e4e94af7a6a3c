// The Win32 side of the platform layer.
#include "platform.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

using namespace GenTL::Platform;

namespace {

// What WideCharToMultiByte gives in the ANSI code page, or nothing when a
// character has no exact counterpart there.
std::optional<std::string> in_ansi_code_page(const std::wstring& text)
{
    // WideCharToMultiByte takes no flags and no used-default pointer for CP_UTF8, so both depend
    // on GetACP(). On a UTF-8 code page, replaced stays FALSE and only n decides.
    BOOL replaced = FALSE;
    // The fixed 256 bytes bound the result: a longer conversion fails, n is 0 and the text counts
    // as having no counterpart.
    char out[256] = {};
    // WC_NO_BEST_FIT_CHARS stops a character from turning into a look-alike, so a character
    // without an exact counterpart sets replaced instead.
    const UINT flags = GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int n = WideCharToMultiByte(CP_ACP, flags, text.data(), static_cast<int>(text.size()), out, sizeof out,
                                      nullptr, GetACP() == CP_UTF8 ? nullptr : &replaced);
    // A failed call or a replaced character gives nullopt, and the caller then expects the UTF-8
    // bytes.
    if (n <= 0 || replaced)
        return std::nullopt;
    return std::string(out, static_cast<size_t>(n));
}

} // namespace

TEST(Win32Module, OwnPathIsADriveOrUncPath)
{
    const std::string path = own_module_path();
    // At least three characters are needed before path[2] is read: "X:\" for a drive, or two
    // backslashes for a UNC path.
    ASSERT_GE(path.size(), 3u);
    const bool drive = path[1] == ':' && path[2] == '\\';
    const bool unc = path[0] == '\\' && path[1] == '\\';
    EXPECT_TRUE(drive || unc) << path;
}

TEST(Win32Module, PathGrammar)
{
    struct Case {
        const char* path;
        const char* name;
    };
    // Both slash kinds end a folder, and a drive prefix with no separator ("C:x.cti") still leaves
    // only the name.
    for (const Case& c : {Case{"C:\\dir\\x.cti", "x.cti"}, Case{"C:/dir/x.cti", "x.cti"}, Case{"C:x.cti", "x.cti"},
                          Case{"\\\\server\\share\\x.cti", "x.cti"}, Case{"x.cti", "x.cti"}})
        EXPECT_EQ(path_file_name(c.path), c.name) << c.path;
    EXPECT_EQ(join_path("C:\\dir", "x.cti"), "C:\\dir\\x.cti");
    // A root that already ends in a backslash gets no second one.
    EXPECT_EQ(join_path("C:\\", "x.cti"), "C:\\x.cti");
}

TEST(Win32Module, NarrowPathsUseTheCodePageAndFallBackToUtf8)
{
    // U+00E4 exists in most ANSI code pages; U+0436 and U+4E2D in few.
    for (const std::wstring& name : {std::wstring(L"C:\\a b\\\u00e4.cti"), std::wstring(L"C:\\\u0436\\\u4e2d.cti")}) {
        const std::string utf8 = utf16_to_utf8(std::u16string(name.begin(), name.end()));
        // When every character exists in the ANSI code page, the expected value is its bytes;
        // otherwise it is the UTF-8 text. For example, a code page holding U+00E4 turns that
        // character into one byte.
        const std::string expected = in_ansi_code_page(name).value_or(utf8);
        EXPECT_EQ(file_system_narrow(utf8), expected);
    }
    // Pure ASCII comes out the same under either branch, and empty stays empty.
    EXPECT_EQ(file_system_narrow("C:\\plain\\x.cti"), "C:\\plain\\x.cti");
    EXPECT_EQ(file_system_narrow(""), "");
}

// The conversion is Windows' own for UTF-8 without flags, unpaired
// surrogates included.
TEST(Win32Utf, ConversionIsWideCharToMultiByteWithoutFlags)
{
    auto units = [](std::initializer_list<char16_t> list) { return std::u16string(list); };
    const std::u16string texts[] = {
        u"",
        u"Cam 1",
        u"\u00e4\u0436\u4e2d\uFFFD",
        units({0xD83D, 0xDE00, u'x', 0xDBFF, 0xDFFF}),
        units({u'a', 0xD800, u'b'}),
        units({u'a', 0xDC00, u'b'}),
        units({0xDC00, 0xD800}),
        units({0xD800, 0xD800, 0xDC00}),
        units({u'a', 0xDBFF}),
        units({u'a', 0, 0xDFFF}),
    };
    for (const auto& text : texts) {
        // char16_t and wchar_t are both 16-bit units on Windows, so the cast passes the units on
        // unchanged.
        const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
        const int length = static_cast<int>(text.size());
        std::string expected;
        // WideCharToMultiByte fails on a zero length, so an empty text keeps an empty expected
        // value.
        if (length != 0) {
            // The first call, with no buffer, returns the byte count n. The second call fills
            // exactly n bytes and has to report n again.
            const int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
            ASSERT_GT(n, 0);
            expected.resize(static_cast<size_t>(n));
            ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, length, expected.data(), n, nullptr, nullptr), n);
        }
        EXPECT_EQ(utf16_to_utf8(text), expected) << text.size() << " units";
    }
}

TEST(Win32Library, LoadsOnlyByAbsolutePathAndNeverSearches)
{
    std::string error;
    // kernel32.dll is always at hand through the search path: a bare name is refused all the same.
    Library bare = Library::load_absolute("kernel32.dll", &error);
    EXPECT_FALSE(bare.loaded());
    EXPECT_NE(error.find("absolute"), std::string::npos);
    Library missing = Library::load_absolute("C:\\nonexistent\\lib.dll", &error);
    EXPECT_FALSE(missing.loaded());
    EXPECT_FALSE(error.empty());

    wchar_t system[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    // An absolute path to a file that surely exists, built from the system directory and then made
    // UTF-8 for load_absolute.
    const std::wstring wide = std::wstring(system) + L"\\kernel32.dll";
    std::string path = utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
    Library kernel = Library::load_absolute(path, &error);
    ASSERT_TRUE(kernel.loaded()) << error;
    // A known export resolves. An unknown name gives nullptr rather than an error.
    EXPECT_NE(kernel.symbol("GetProcAddress"), nullptr);
    EXPECT_EQ(kernel.symbol("NoSuchFunction"), nullptr);
    // Forward slashes name the same file.
    for (char& c : path)
        if (c == '\\')
            c = '/';
    // The same path with forward slashes still counts as absolute and loads.
    EXPECT_TRUE(Library::load_absolute(path, &error).loaded()) << error;
}

TEST(Win32Debugger, NoDebuggerMeansNoChannel)
{
    // With the hooks cleared, debugger_attached follows IsDebuggerPresent; the second check needs
    // the tests to run without a debugger.
    set_debugger_hooks({}, {});
    EXPECT_EQ(debugger_attached(), IsDebuggerPresent() != FALSE);
    EXPECT_FALSE(debugger_attached());
}
