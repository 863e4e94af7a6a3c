/*
 * Exercises the helpers that answer a GenTL info query: each writes a type code, a value's bytes
 * and their size through caller pointers. Each row of writers() names a typed writer with the
 * exact bytes it must produce. Each TEST runs every row through one situation: a null type
 * pointer, a null size pointer, a size query with no buffer, a buffer too small, exactly large
 * enough or larger. CallerBuffer detects any byte written past the reported size. The last two
 * tests cover the untyped cores and read_info_text, which calls a query repeatedly until the text
 * fits.
 */
#include "InfoWriters.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace GenTL;
using namespace GenTL::Producer;

namespace {

// Fill byte of CallerBuffer; any byte that no longer holds it was written by the writer under
// test.
constexpr unsigned char kUntouched = 0xEE;
// Stored in the caller's type variable before a call, so a test can tell whether the writer set
// the type at all.
constexpr INFO_DATATYPE kTypeSentinel = 0x5A5A;

// The expected answer is the value's in-memory bytes, so the tables hold on either byte order.
template <class T>
std::vector<unsigned char> bytes_of(const T& value)
{
    std::vector<unsigned char> out(sizeof(T));
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

struct Writer {
    const char* name;
    // Wraps one writer with its fixed value bound, so every row is called alike: type pointer,
    // buffer, size pointer.
    std::function<Error(INFO_DATATYPE*, void*, size_t*)> write;
    INFO_DATATYPE type;
    // Its size is also the size every call must report, e.g. 4 for int32 and 8 for uint64.
    std::vector<unsigned char> value; // the bytes the answer consists of
    bool isString;                    // fills the caller's whole buffer
    bool typeWrittenBeforeSizeCheck;  // all but the buffer writer
};

int g_anchor;
const std::string kText = "abc";
const unsigned char kBytes[] = {1, 2, 3, 4, 5};

std::vector<Writer> writers()
{
    // The expected string bytes include the terminating NUL: "abc" gives 4 bytes, and the empty
    // string gives the single byte 0.
    std::vector<unsigned char> text(kText.begin(), kText.end());
    text.push_back(0);
    // The sizet row expects 8 bytes, the width of uint64_t, whatever the width of size_t. The
    // buffer row is the only one whose typeWrittenBeforeSizeCheck is false.
    return {
        {"int32", [](auto t, auto b, auto s) { return write_info_int32(t, b, s, -5); }, INFO_DATATYPE_INT32,
         bytes_of<int32_t>(-5), false, true},
        {"uint32", [](auto t, auto b, auto s) { return write_info_uint32(t, b, s, 0xA1B2C3D4u); }, INFO_DATATYPE_UINT32,
         bytes_of<uint32_t>(0xA1B2C3D4u), false, true},
        {"uint64", [](auto t, auto b, auto s) { return write_info_uint64(t, b, s, 0x0102030405060708ull); },
         INFO_DATATYPE_UINT64, bytes_of<uint64_t>(0x0102030405060708ull), false, true},
        {"ptr", [](auto t, auto b, auto s) { return write_info_ptr(t, b, s, &g_anchor); }, INFO_DATATYPE_PTR,
         bytes_of<void*>(&g_anchor), false, true},
        {"bool8 true",
         [](auto t, auto b, auto s) { return write_info_bool8(t, b, s, true); },
         INFO_DATATYPE_BOOL8,
         {1},
         false,
         true},
        {"bool8 false",
         [](auto t, auto b, auto s) { return write_info_bool8(t, b, s, false); },
         INFO_DATATYPE_BOOL8,
         {0},
         false,
         true},
        {"sizet", [](auto t, auto b, auto s) { return write_info_sizet(t, b, s, 4096); }, INFO_DATATYPE_SIZET,
         bytes_of<uint64_t>(4096), false, true},
        {"string", [](auto t, auto b, auto s) { return write_info_string(t, b, s, kText); }, INFO_DATATYPE_STRING, text,
         true, true},
        {"empty string",
         [](auto t, auto b, auto s) { return write_info_string(t, b, s, ""); },
         INFO_DATATYPE_STRING,
         {0},
         true,
         true},
        {"buffer",
         [](auto t, auto b, auto s) { return write_info_buffer(t, b, s, kBytes, sizeof kBytes); },
         INFO_DATATYPE_BUFFER,
         {1, 2, 3, 4, 5},
         false,
         false},
    };
}

// A caller's buffer at an odd address, pre-filled with kUntouched.
struct CallerBuffer {
    // Byte 0 is never handed out. It only shifts the caller's buffer so that it starts one byte
    // in.
    std::array<unsigned char, 64> storage;
    CallerBuffer() { storage.fill(kUntouched); }
    // Every offset a test uses is relative to this pointer, not to storage.
    unsigned char* data() { return storage.data() + 1; }
    bool untouched_from(size_t offset) const
    {
        // The 1 + offset undoes the shift of data(). For example, untouched_from(4) checks
        // storage[5] through storage[63].
        for (size_t i = 1 + offset; i < storage.size(); ++i)
            if (storage[i] != kUntouched)
                return false;
        return true;
    }
};

} // namespace

TEST(InfoWriters, NullTypePointer)
{
    for (const auto& w : writers()) {
        CallerBuffer buffer;
        size_t size = 32;
        const Error e = w.write(nullptr, buffer.data(), &size);
        EXPECT_EQ(e.code, GC_ERR_INVALID_PARAMETER) << w.name;
        EXPECT_EQ(e.message, "piType == nullptr") << w.name;
        // An unchanged 32 shows that the writer returned before writing *piSize.
        EXPECT_EQ(size, 32u) << w.name;
        // Offset 0 checks the whole buffer: nothing at all may be written when the type pointer is
        // null.
        EXPECT_TRUE(buffer.untouched_from(0)) << w.name;
    }
    // Both null: the type pointer is reported.
    EXPECT_EQ(write_info_buffer(nullptr, nullptr, nullptr, kBytes, 5).message, "piType == nullptr");
}

TEST(InfoWriters, NullSizePointer)
{
    for (const auto& w : writers()) {
        CallerBuffer buffer;
        INFO_DATATYPE type = kTypeSentinel;
        const Error e = w.write(&type, buffer.data(), nullptr);
        EXPECT_EQ(e.code, GC_ERR_INVALID_PARAMETER) << w.name;
        EXPECT_EQ(e.message, "piSize == nullptr") << w.name;
        // The type is written before the size is looked at, except by the buffer writer.
        EXPECT_EQ(type, w.typeWrittenBeforeSizeCheck ? w.type : kTypeSentinel) << w.name;
        EXPECT_TRUE(buffer.untouched_from(0)) << w.name;
    }
}

TEST(InfoWriters, SizeQueryWithNullBufferIgnoresTheCallersSize)
{
    // Consumers pass *piSize uninitialised for a size query.
    const size_t garbage[] = {0, 1, 3, 12345, std::numeric_limits<size_t>::max()};
    for (const auto& w : writers()) {
        for (size_t g : garbage) {
            INFO_DATATYPE type = kTypeSentinel;
            size_t size = g;
            // A null buffer makes this a size query: it must succeed whatever *piSize held, e.g. 0
            // or SIZE_MAX.
            const Error e = w.write(&type, nullptr, &size);
            EXPECT_TRUE(e.ok()) << w.name << " " << g;
            EXPECT_EQ(e.message, "") << w.name;
            EXPECT_EQ(type, w.type) << w.name;
            // The reported size is always the value's own size, e.g. 4 for "abc" with its NUL.
            EXPECT_EQ(size, w.value.size()) << w.name << " " << g;
        }
    }
}

TEST(InfoWriters, TooSmallBufferTellsTheNeededSize)
{
    for (const auto& w : writers()) {
        // Every size below the needed one is tried, e.g. 0 to 3 for int32 and 0 for bool8 or the
        // empty string.
        for (size_t given = 0; given < w.value.size(); ++given) {
            CallerBuffer buffer;
            INFO_DATATYPE type = kTypeSentinel;
            size_t size = given;
            const Error e = w.write(&type, buffer.data(), &size);
            EXPECT_EQ(e.code, GC_ERR_BUFFER_TOO_SMALL) << w.name << " " << given;
            EXPECT_EQ(e.message, "Buffer too small") << w.name;
            // The needed size is written back even though the call fails, so the caller can retry
            // with it.
            EXPECT_EQ(size, w.value.size()) << w.name;
            EXPECT_EQ(type, w.type) << w.name;
            EXPECT_TRUE(buffer.untouched_from(0)) << w.name << " " << given;
        }
    }
}

TEST(InfoWriters, ExactSizeWritesTheValueAndNothingBehind)
{
    for (const auto& w : writers()) {
        CallerBuffer buffer;
        INFO_DATATYPE type = kTypeSentinel;
        size_t size = w.value.size();
        const Error e = w.write(&type, buffer.data(), &size);
        EXPECT_TRUE(e.ok()) << w.name << ": " << e.message;
        EXPECT_EQ(type, w.type) << w.name;
        EXPECT_EQ(size, w.value.size()) << w.name;
        EXPECT_EQ(std::vector<unsigned char>(buffer.data(), buffer.data() + w.value.size()), w.value) << w.name;
        // An exact fit must not spill past the value, not even a terminator beyond what value
        // holds.
        EXPECT_TRUE(buffer.untouched_from(w.value.size())) << w.name;
    }
}

TEST(InfoWriters, LargerBufferStringsAreZeroFilledOthersLeftAlone)
{
    // For example, "abc" needs 4 bytes and is given 11: bytes 4 to 10 must be 0, and byte 11
    // onward keeps kUntouched.
    constexpr size_t extra = 7;
    for (const auto& w : writers()) {
        CallerBuffer buffer;
        INFO_DATATYPE type = kTypeSentinel;
        const size_t given = w.value.size() + extra;
        size_t size = given;
        const Error e = w.write(&type, buffer.data(), &size);
        EXPECT_TRUE(e.ok()) << w.name;
        // The reported size is the value's size, not the larger size the caller gave.
        EXPECT_EQ(size, w.value.size()) << w.name;
        EXPECT_EQ(std::vector<unsigned char>(buffer.data(), buffer.data() + w.value.size()), w.value) << w.name;
        if (w.isString) {
            for (size_t i = w.value.size(); i < given; ++i)
                EXPECT_EQ(buffer.data()[i], 0) << w.name << " byte " << i;
            EXPECT_TRUE(buffer.untouched_from(given)) << w.name; // never past the caller's size
        } else {
            EXPECT_TRUE(buffer.untouched_from(w.value.size())) << w.name;
        }
    }
}

TEST(InfoWriters, UntypedCoresFollowTheSameRules)
{
    // The untyped cores take no type pointer. Otherwise they follow the same size rules as the
    // typed writers.
    size_t size = 2;
    uint32_t value = 0;
    EXPECT_EQ(write_info_value<uint32_t>(&value, &size, 7).code, GC_ERR_BUFFER_TOO_SMALL);
    // The failed call left the needed 4 in size, so the next call, made with that same variable,
    // fits.
    EXPECT_EQ(size, 4u);
    EXPECT_TRUE(write_info_value<uint32_t>(&value, &size, 7).ok());
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(write_info_value<uint32_t>(&value, nullptr, 7).message, "piSize == nullptr");

    char text[6];
    std::memset(text, 'x', sizeof text);
    size = sizeof text;
    // "No Error" is 8 characters plus NUL, 9 bytes, more than the 6 given. The reply asks for 9.
    EXPECT_TRUE(write_info_string_value(text, &size, "No Error").code == GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 9u);
    // A null buffer is a size query. It succeeds and reports the same 9.
    EXPECT_TRUE(write_info_string_value(nullptr, &size, "No Error").ok());
    EXPECT_EQ(size, 9u);
}

// A string answer read whole, however long: its size is asked first, and a
// text that grew before it was fetched (a list updated in between) is asked
// for again; one that keeps growing ends in -1016, any other failure is the
// query's.
TEST(InfoWriters, ReadInfoTextTakesTheWholeTextAlsoWhenItGrowsMeanwhile)
{
    // Describes one scenario: the answers the query gives on successive calls, and the error code
    // and text read_info_text must return.
    struct Case {
        const char* what;
        std::vector<std::string> answers; // one per call, the last one repeated
        GC_ERROR code;
        std::string text;
    };
    const std::string long_text(5000, 'y');
    const Case cases[] = {
        {"empty", {""}, GC_ERR_SUCCESS, ""},
        {"long", {long_text}, GC_ERR_SUCCESS, long_text},
        {"grown once", {"short", long_text}, GC_ERR_SUCCESS, long_text},
        {"grown twice", {"short", std::string(300, 'x'), long_text}, GC_ERR_SUCCESS, long_text},
        {"shrunk", {long_text, "short"}, GC_ERR_SUCCESS, "short"},
        {"ever growing", {"a", "ab", "abc", "abcd", "abcde", "abcdef"}, GC_ERR_BUFFER_TOO_SMALL, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t calls = 0;
        std::string text;
        const Error e = read_info_text(
            [&](char* buffer, size_t* size) {
                // calls++ indexes the answers in turn. Once they run out, min keeps repeating the
                // last one.
                const std::string& answer = c.answers[std::min(calls++, c.answers.size() - 1)];
                return write_info_string_value(buffer, size, answer);
            },
            text);
        EXPECT_EQ(e.code, c.code) << e.message;
        // On failure the text is not compared; only the code is.
        if (c.code == GC_ERR_SUCCESS) {
            EXPECT_EQ(text, c.text);
        }
    }

    std::string text = "kept";
    // A query that fails outright passes its own code and message through unchanged.
    const Error e = read_info_text([](char*, size_t*) { return Error{GC_ERR_NOT_AVAILABLE, "no serial"}; }, text);
    EXPECT_EQ(e.code, GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(e.message, "no serial");
}
