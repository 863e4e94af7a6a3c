#include "platform.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace GenTL::Platform;

TEST(Utf, RoundTripsAllPlanes)
{
    const std::u16string text = u"A\u00e9\u4e2d\U0001F600z";
    const std::string utf8 = utf16_to_utf8(text);
    EXPECT_EQ(utf8, "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z");
    EXPECT_EQ(utf8_to_utf16(utf8), text);
}

// The one rule for every UTF-16 text on every system, Windows' own
// (WideCharToMultiByte without flags): each unit of an unpaired surrogate
// becomes U+FFFD, the rest converts as it is, so texts that differ after
// such a unit stay different.
TEST(Utf, UnpairedSurrogatesBecomeTheReplacementCharacter)
{
    const std::string fffd = "\xEF\xBF\xBD";
    auto units = [](std::initializer_list<char16_t> list) { return std::u16string(list); };
    const struct {
        const char* what;
        std::u16string text;
        std::string utf8;
    } cases[] = {
        {"empty", u"", ""},
        {"ASCII", u"Cam 1", "Cam 1"},
        {"valid BMP", u"\u00e4\u0436\u4e2d\uFFFD\uFFFF", "\xC3\xA4\xD0\xB6\xE4\xB8\xAD" + fffd + "\xEF\xBF\xBF"},
        {"pairs", units({0xD83D, 0xDE00, u'x', 0xDBFF, 0xDFFF}), "\xF0\x9F\x98\x80x\xF4\x8F\xBF\xBF"},
        {"lone high", units({u'a', 0xD800, u'b'}), "a" + fffd + "b"},
        {"lone low", units({u'a', 0xDC00, u'b'}), "a" + fffd + "b"},
        {"reversed pair", units({0xDC00, 0xD800}), fffd + fffd},
        {"two highs, then a low", units({0xD800, 0xD800, 0xDC00}), fffd + "\xF0\x90\x80\x80"},
        {"high at the end", units({u'a', 0xDBFF}), "a" + fffd},
        {"low at the end", units({u'a', 0xDFFF}), "a" + fffd},
        {"only a high", units({0xD800}), fffd},
        {"embedded zero", units({u'a', 0, 0xD800}), std::string("a\0", 2) + fffd},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf16_to_utf8(c.text), c.utf8) << c.what;
    // Texts that differ only after an unpaired surrogate stay apart.
    EXPECT_NE(utf16_to_utf8(units({u'C', 0xD800, u'1'})), utf16_to_utf8(units({u'C', 0xD800, u'2'})));
}

// Paths come through exactly or not at all: a replaced character would name
// another file.
TEST(Utf, StrictConversionRefusesUnpairedSurrogates)
{
    EXPECT_EQ(utf16_to_utf8_strict(u"A\u00e4\U0001F600"), "A\xC3\xA4\xF0\x9F\x98\x80");
    EXPECT_EQ(utf16_to_utf8_strict(u""), "");
    const std::u16string bad16[] = {{char16_t(0xD800)}, {char16_t(0xDC00), u'x'}, {u'x', char16_t(0xDBFF)}};
    for (const auto& t : bad16)
        EXPECT_EQ(utf16_to_utf8_strict(t), "");
}

TEST(Utf, InvalidUtf8GivesEmptyText)
{
    const std::vector<std::string> bad8 = {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF5\x80\x80\x80", "\x80"};
    for (const auto& t : bad8)
        EXPECT_EQ(utf8_to_utf16(t), u"") << t;
}

TEST(Guid, TextRoundTripAndRejects)
{
    Guid g{0x12AB34CD, 0x0001, 0xFFEE, {1, 2, 3, 4, 5, 6, 0xAB, 0xCD}};
    const std::string text = guid_to_string(g);
    EXPECT_EQ(text, "{12AB34CD-0001-FFEE-0102-03040506ABCD}");
    EXPECT_EQ(guid_from_string(text), g);
    EXPECT_EQ(guid_from_string("12ab34cd-0001-ffee-0102-03040506abcd"), g);
    EXPECT_FALSE(guid_from_string("{12AB34CD-0001-FFEE-0102-03040506ABC}"));
    EXPECT_FALSE(guid_from_string("{12AB34CD+0001-FFEE-0102-03040506ABCD}"));
    EXPECT_FALSE(guid_from_string("{12AB34CG-0001-FFEE-0102-03040506ABCD}"));
}

TEST(Module, OwnPathExistsAndSplitsIntoFolderAndName)
{
    const std::string path = own_module_path();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(file_exists(path));
    EXPECT_FALSE(file_exists(own_module_dir())) << "a folder is no file";
    EXPECT_EQ(join_path(own_module_dir(), path_file_name(path)), path);
    EXPECT_EQ(path_file_name(path).find_first_of("/\\"), std::string::npos);
}

TEST(Module, TheProcessIsNotExitingWhileTestsRun) { EXPECT_FALSE(process_exiting()); }

TEST(Debugger, HooksReplaceAttachedTestAndOutput)
{
    std::vector<std::string> lines;
    bool attached = false;
    set_debugger_hooks([&] { return attached; }, [&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_FALSE(debugger_attached());
    attached = true;
    EXPECT_TRUE(debugger_attached());
    debugger_output("line\n");
    set_debugger_hooks({}, {});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "line\n");
}

TEST(WordWait, ReturnsAtTheDeadlineOnAChangedWordAndWhenWoken)
{
    using Clock = std::chrono::steady_clock;
    auto now_ns = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    };
    std::atomic<uint32_t> word{7};
    // A deadline in the past and a word that differs: back at once.
    GenTL::Platform::wait_on_word(word, 7, now_ns() - 1);
    GenTL::Platform::wait_on_word(word, 8, std::nullopt);
    // A near deadline ends the wait, not before it (returns may be early: look again).
    const int64_t deadline = now_ns() + 20'000'000;
    while (now_ns() < deadline)
        GenTL::Platform::wait_on_word(word, 7, deadline);
    // A wait without limit ends once another thread changes the word and wakes.
    std::thread waker([&] {
        word.store(9);
        GenTL::Platform::wake_all_on_word(word);
    });
    while (word.load() == 7)
        GenTL::Platform::wait_on_word(word, 7, std::nullopt);
    waker.join();
    EXPECT_EQ(word.load(), 9u);
}
