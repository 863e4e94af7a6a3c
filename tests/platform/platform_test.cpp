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

TEST(Utf, InvalidInputGivesEmptyText)
{
    const std::vector<std::u16string> bad16 = {u"\xD800", std::u16string(1, char16_t(0xDC00)) + u"x"};
    for (const auto& t : bad16)
        EXPECT_EQ(utf16_to_utf8(t), "");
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
