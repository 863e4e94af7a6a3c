#include "Error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>

using GenTL::Error;

namespace {

struct TextCase {
    GenTL::GC_ERROR code;
    const char* text;
};

const TextCase kTexts[] = {
    {0, "No Error"},
    {-1001, "Generic Error"},
    {-1002, "GCInitLib was not called"},
    {-1003, "Function is not implemented"},
    {-1004, "Resource in use"},
    {-1005, "Access Denied"},
    {-1006, "Invalid Handle"},
    {-1007, "Invalid ID specified"},
    {-1008, "No Data"},
    {-1009, "Invalid Parameter"},
    {-1010, "IO Error"},
    {-1011, "Timeout"},
    {-1012, "Operation Aborted"},
    {-1013, "Invalid Buffer"},
    {-1014, "Not Available"},
    {-1015, "Invalid Address"},
    {-1016, "Buffer too small"},
    {-1017, "Invalid Index"},
    {-1018, "Error parsing chunk data"},
    {-1019, "Invalid Value specified"},
    {-1020, "Resource Exhausted"},
    {-1021, "Out of memory"},
    {-1022, "Busy"},
    {-1023, "Ambiguous"},
    {-10000, "Unknown Error ID: -10000"},
    {-1000, "Unknown Error ID: -1000"},
    {-1024, "Unknown Error ID: -1024"},
    {1, "Unknown Error ID: 1"},
};

// Runs `body` on a fresh thread, whose last-error record starts empty.
template <class F>
void on_new_thread(F body)
{
    std::thread thread(body);
    thread.join();
}

} // namespace

TEST(ErrorText, EveryCodeOfTheTableAndOthers)
{
    for (const auto& c : kTexts) {
        EXPECT_EQ(GenTL::gc_error_text(c.code), c.text) << c.code;
        EXPECT_EQ(Error(c.code).message_or_default(), c.text) << c.code;
    }
    EXPECT_EQ(Error(-1006, "Unknown hDataStream").message_or_default(), "Unknown hDataStream");
}

TEST(ErrorValue, MoveEmptiesTheSourceMessage)
{
    Error a(-1009, "piSize == nullptr");
    Error b(std::move(a));
    EXPECT_EQ(b.code, -1009);
    EXPECT_EQ(b.message, "piSize == nullptr");
    EXPECT_TRUE(a.message.empty()); // NOLINT(bugprone-use-after-move)
    Error c;
    c = std::move(b);
    EXPECT_EQ(c.message, "piSize == nullptr");
    EXPECT_TRUE(b.message.empty()); // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(Error().ok());
}

TEST(LastError, NewThreadStartsEmptyAndSuccessChangesNothing)
{
    on_new_thread([] {
        Error e = GenTL::get_last_error();
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.message, "");
        EXPECT_EQ(GenTL::store_last_error(Error()), 0);
        EXPECT_EQ(GenTL::return_error(Error(0, "ignored")), 0);
        e = GenTL::get_last_error();
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.message, "");
    });
}

TEST(LastError, IsPerThreadAndSurvivesLaterSuccess)
{
    on_new_thread([] {
        EXPECT_EQ(GenTL::return_error(Error(-1006, "Unknown hDataStream")), -1006);
        EXPECT_EQ(GenTL::return_error(Error()), 0);
        on_new_thread([] { EXPECT_EQ(GenTL::return_error(Error(-1011, "other thread")), -1011); });
        const Error e = GenTL::get_last_error();
        EXPECT_EQ(e.code, -1006);
        EXPECT_EQ(e.message, "Unknown hDataStream");
    });
}

TEST(LastError, EmptyMessageIsStoredAsStandardText)
{
    on_new_thread([] {
        GenTL::store_last_error(Error(-1002));
        EXPECT_EQ(GenTL::get_last_error().message, "GCInitLib was not called");
        GenTL::store_last_error(Error(-10000));
        EXPECT_EQ(GenTL::get_last_error().message, "Unknown Error ID: -10000");
        EXPECT_EQ(GenTL::get_last_error().code, -10000);
    });
}

TEST(LastError, LongMessagesAreCutAt255BytesOnACharacterBoundary)
{
    struct Case {
        const char* what;
        std::string message;
        std::string stored;
    };
    const std::string a300(300, 'a');
    const std::string e2 = "\xC3\xA9";         // é
    const std::string e3 = "\xE2\x82\xAC";     // €
    const std::string e4 = "\xF0\x9F\x98\x80"; // 😀
    const std::string cont(300, '\x80');       // not UTF-8 at all
    const Case cases[] = {
        {"ascii", a300, a300.substr(0, 255)},
        {"255 exactly", std::string(255, 'b'), std::string(255, 'b')},
        {"2-byte char fits", std::string(253, 'c') + e2 + "zz", std::string(253, 'c') + e2},
        {"2-byte char split", std::string(254, 'c') + e2, std::string(254, 'c')},
        {"3-byte char split after 1", std::string(254, 'd') + e3, std::string(254, 'd')},
        {"3-byte char split after 2", std::string(253, 'd') + e3, std::string(253, 'd')},
        {"4-byte char split after 3", std::string(252, 'e') + e4, std::string(252, 'e')},
        {"4-byte char fits", std::string(251, 'e') + e4 + "x", std::string(251, 'e') + e4},
        {"invalid bytes", cont, cont.substr(0, 255)},
    };
    for (const auto& c : cases) {
        on_new_thread([&] {
            EXPECT_EQ(GenTL::store_last_error(Error(-1001, c.message)), -1001);
            EXPECT_EQ(GenTL::get_last_error().message, c.stored) << c.what;
        });
    }
}
