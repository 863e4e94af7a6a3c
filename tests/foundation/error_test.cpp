/*
 * Checks the GenTL error-text table, the `Error` value type and the per-thread last-error record.
 * A listed code must map to a non-empty text of its own that does not contain its number and is
 * under 256 bytes, while an unlisted code's text must contain its number. `message_or_default`
 * returns the message when one is set and the code's text otherwise. The last-error tests each run
 * on a fresh thread, so every check starts from an empty record. There, a stored success changes
 * nothing, a failure without a message is recorded with its code's text, and long messages are cut
 * to 255 bytes without keeping part of a multi-byte character.
 */
#include "Error.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using GenTL::Error;

namespace {

// Every code of the GenTL list: success and the contiguous range from
// GC_ERR_ERROR down to GC_ERR_AMBIGUOUS.
std::vector<GenTL::GC_ERROR> listed_codes()
{
    // Success comes first and stands apart; the failure codes are negative, so the loop below
    // counts downward from `GC_ERR_ERROR` until it passes `GC_ERR_AMBIGUOUS`.
    std::vector<GenTL::GC_ERROR> codes{GenTL::GC_ERR_SUCCESS};
    for (GenTL::GC_ERROR code = GenTL::GC_ERR_ERROR; code >= GenTL::GC_ERR_AMBIGUOUS; --code)
        codes.push_back(code);
    return codes;
}

// Codes outside the list, the first custom one among them.
const GenTL::GC_ERROR kUnlisted[] = {GenTL::GC_ERR_CUSTOM_ID,
                                     GenTL::GC_ERR_CUSTOM_ID - 1,
                                     GenTL::GC_ERR_ERROR + 1,
                                     GenTL::GC_ERR_AMBIGUOUS - 1,
                                     1,
                                     std::numeric_limits<int32_t>::min()};

// Runs `body` on a fresh thread, whose last-error record starts empty.
template <class F>
void on_new_thread(F body)
{
    // Joining before the function returns keeps the lambda's by-reference captures valid, such as
    // `c` in the long-message test. It also reports the body's EXPECT results within the test that
    // started it.
    std::thread thread(body);
    thread.join();
}

} // namespace

TEST(ErrorText, EveryListedCodeHasATextOfItsOwn)
{
    std::set<std::string> texts;
    for (GenTL::GC_ERROR code : listed_codes()) {
        const std::string text = GenTL::gc_error_text(code);
        EXPECT_FALSE(text.empty()) << code;
        // A listed code's text must not contain its number; that is how it differs from the
        // numbered fallback that unlisted codes get.
        EXPECT_EQ(text.find(std::to_string(code)), std::string::npos) << code << ": " << text;
        // `insert` returns `false` in `.second` when an equal text is already in the set, so any
        // two codes sharing a text fail here.
        EXPECT_TRUE(texts.insert(text).second) << code << " shares its text: " << text;
        // Short enough for the last-error record, which keeps 255 bytes.
        EXPECT_LT(text.size(), 256u) << code;
    }
}

TEST(ErrorText, AnUnlistedCodeIsNamedByItsNumber)
{
    std::set<std::string> listed;
    for (GenTL::GC_ERROR code : listed_codes())
        listed.insert(GenTL::gc_error_text(code));
    for (GenTL::GC_ERROR code : kUnlisted) {
        const std::string text = GenTL::gc_error_text(code);
        EXPECT_NE(text.find(std::to_string(code)), std::string::npos) << code << ": " << text;
        // Even though it carries a number, an unlisted code's text must not coincide with any
        // listed text.
        EXPECT_FALSE(listed.contains(text)) << code << ": " << text;
    }
}

TEST(ErrorText, TextsThatConsumersMatchOn)
{
    // What GCGetLastError answers on a thread without a failure, before the
    // library is initialised, and for a producer's own code.
    EXPECT_EQ(GenTL::gc_error_text(GenTL::GC_ERR_SUCCESS), "No Error");
    EXPECT_EQ(GenTL::gc_error_text(GenTL::GC_ERR_NOT_INITIALIZED), "GCInitLib was not called");
    EXPECT_EQ(GenTL::gc_error_text(GenTL::GC_ERR_CUSTOM_ID), "Unknown Error ID: -10000");
}

TEST(ErrorText, AMessageWinsAndAnEmptyOneStandsForTheCodesText)
{
    for (GenTL::GC_ERROR code : listed_codes()) {
        EXPECT_EQ(Error(code).message_or_default(), GenTL::gc_error_text(code)) << code;
        EXPECT_EQ(Error(code, "").message_or_default(), GenTL::gc_error_text(code)) << code;
        // A non-empty message is returned as given for every code, success included.
        EXPECT_EQ(Error(code, "Unknown hDataStream").message_or_default(), "Unknown hDataStream") << code;
    }
}

TEST(ErrorValue, MoveEmptiesTheSourceMessage)
{
    Error a(-1009, "piSize == nullptr");
    Error b(std::move(a));
    EXPECT_EQ(b.code, -1009);
    EXPECT_EQ(b.message, "piSize == nullptr");
    // Moving must leave the source's message empty; the source's code is not checked.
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
        // A code of 0 counts as success even when a message is attached, so nothing is recorded
        // and 0 comes back.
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
        // This success must not clear the failure stored just before it.
        EXPECT_EQ(GenTL::return_error(Error()), 0);
        // The nested thread's failure goes to that thread's own record, so it must not show up in
        // the read below.
        on_new_thread([] { EXPECT_EQ(GenTL::return_error(Error(-1011, "other thread")), -1011); });
        const Error e = GenTL::get_last_error();
        EXPECT_EQ(e.code, -1006);
        EXPECT_EQ(e.message, "Unknown hDataStream");
    });
}

TEST(LastError, AFailureWithoutAMessageIsStoredWithItsCodesText)
{
    on_new_thread([] {
        std::vector<GenTL::GC_ERROR> codes = listed_codes();
        codes.insert(codes.end(), std::begin(kUnlisted), std::end(kUnlisted));
        for (GenTL::GC_ERROR code : codes) {
            // Success is skipped because storing it leaves the record unchanged, so the read-back
            // would show the previous code instead.
            if (code == GenTL::GC_ERR_SUCCESS)
                continue;
            EXPECT_EQ(GenTL::store_last_error(Error(code)), code);
            const Error stored = GenTL::get_last_error();
            EXPECT_EQ(stored.code, code);
            // This covers unlisted codes too, which are recorded with their numbered fallback
            // text.
            EXPECT_EQ(stored.message, GenTL::gc_error_text(code));
        }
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
    // Each kept length follows from the 255-byte limit. For example, 254 'c' bytes plus a 2-byte
    // character make 256 bytes, and a cut at 255 would keep only the lead byte, so the whole
    // character goes and 254 bytes remain. Likewise, 251 bytes plus a 4-byte character make
    // exactly 255, so that character stays. The invalid bytes are all continuation bytes with no
    // lead byte, and they are cut plainly at 255.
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
        // Each case runs on a new thread, so its read-back sees only its own store.
        on_new_thread([&] {
            EXPECT_EQ(GenTL::store_last_error(Error(-1001, c.message)), -1001);
            EXPECT_EQ(GenTL::get_last_error().message, c.stored) << c.what;
        });
    }
}
