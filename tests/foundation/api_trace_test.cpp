/*
 * Tests the helpers that trace exported API calls and print their arguments. One group covers the
 * gates that pick a logger from a category mask and the logger's level, and the text of entry,
 * success and failure lines. The other covers the `Debug` printers for arguments, enumerators, hex
 * values, byte buffers, typed info results and text cut at a line break. Tests on the fixture
 * install a logger first and reset the mask afterwards. Their lines are caught by
 * `DebuggerCapture`, while the `DebugDump` tests compare the returned strings directly.
 */
#include "ApiTrace.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cstring>
#include <string>
#include <vector>

using namespace GenTL;
using namespace GenTL::Producer;
using FoundationTest::DebuggerCapture;
using FoundationTest::ScopedLevel;

namespace {

class ApiTrace : public ::testing::Test {
protected:
    // The logger is kept so tests can change its level with `ScopedLevel` and compare the pointer
    // the gates return against it.
    void SetUp() override { logger_ = FoundationTest::install_logger(); }
    // `set_api_log_categories` sets a mask shared by every test, so it goes back to 0 here;
    // otherwise a mask set in one test would still open gates in the next.
    void TearDown() override { set_api_log_categories(0); }
    std::shared_ptr<spdlog::logger> logger_;
};

} // namespace

TEST_F(ApiTrace, GatesFollowMaskCategoryAndLevel)
{
    // `entryGate` and `resultGate` say whether `api_trace_gate` and `api_result_gate` should hand
    // back a logger for this mask, category and level.
    struct Case {
        uint32_t mask;
        uint32_t category;
        spdlog::level::level_enum level;
        bool entryGate;
        bool resultGate;
    };
    // In these cases a gate opens when the mask and category share a bit, or when the category is
    // 0. For example, mask 0x100 with category 0x108 shares bit 0x100, so both gates open. Mask
    // 0x100 with category 0x2 shares no bit, so both stay shut. The entry gate also needs trace
    // level, the result gate opens at info, and at warn even a full mask opens neither.
    const Case cases[] = {
        {0, 0x2, spdlog::level::trace, false, false}, // mask 0: nothing, whatever the level
        {0, 0x102, spdlog::level::trace, false, false},
        {0, 0, spdlog::level::trace, true, true},     // category 0 always passes the mask
        {0x2, 0x2, spdlog::level::info, false, true}, // logger at info: only result lines
        {0x2, 0x2, spdlog::level::trace, true, true},
        {0x2, 0x102, spdlog::level::trace, true, true}, // any common bit passes
        {0x100, 0x102, spdlog::level::trace, true, true},
        {0x100, 0x108, spdlog::level::trace, true, true},
        {0x100, 0x2, spdlog::level::trace, false, false}, // per-buffer bit alone
        {0x8, 0x108, spdlog::level::trace, true, true},
        {0x8, 0x2, spdlog::level::trace, false, false},
        {0xFFFFFFFF, 0x40, spdlog::level::warn, false, false},
    };
    for (const auto& c : cases) {
        set_api_log_categories(c.mask);
        ScopedLevel level(*logger_, c.level);
        EXPECT_EQ(api_trace_gate(c.category) != nullptr, c.entryGate) << c.mask << "/" << c.category;
        EXPECT_EQ(api_result_gate(c.category) != nullptr, c.resultGate) << c.mask << "/" << c.category;
        if (api_trace_gate(c.category)) {
            // An open gate returns the installed logger itself, which is what the `trace_call_*`
            // functions take as their first argument.
            EXPECT_EQ(api_trace_gate(c.category), logger_.get());
        }
    }
    set_api_log_categories(0xFF);
    // The second logger passed to `set_loggers` is left null, so the result gate stays shut even
    // though mask 0xFF covers category 0x1.
    set_loggers(logger_, nullptr);
    EXPECT_EQ(api_result_gate(0x1), nullptr); // no API logger yet
    // Both slots get the fixture logger back so that later tests in the same process still have
    // one to write to.
    set_loggers(logger_, logger_);
}

TEST_F(ApiTrace, LineFormats)
{
    DebuggerCapture capture;
    ScopedLevel level(*logger_, spdlog::level::trace);
    // An entry line is `>> name( args );`, with one space on each side of the arguments. An empty
    // argument string therefore gives the two spaces seen in `GCInitLib(  )`.
    trace_call_enter(logger_.get(), "GenTL::DSGetInfo", "hDataStream = 0x10, iInfoCmd = STREAM_INFO_ID");
    trace_call_enter(logger_.get(), "GenTL::GCInitLib", "");
    trace_call_succeeded(logger_.get(), "GenTL::DSGetInfo", "*piSize = 4");
    // A failure line shows `...` in place of the arguments, names the code by its enumerator and
    // quotes the error's message.
    trace_call_failed(logger_.get(), "GenTL::DSGetInfo", Error(-1006, "Unknown hDataStream"));
    // With no message given, -10000 is expected to print as `GC_ERR_CUSTOM_ID` with the text
    // `Unknown Error ID: -10000`, and -1002 with its own fixed text.
    trace_call_failed(logger_.get(), "GenTL::DevGetInfo", Error(-10000));
    trace_call_failed(logger_.get(), "GenTL::TLOpen", Error(-1002));
    // A null logger writes nothing, which is why seven calls give only six expected messages.
    trace_call_enter(nullptr, "GenTL::nothing", "");
    const std::vector<std::string> expected = {
        ">> GenTL::DSGetInfo( hDataStream = 0x10, iInfoCmd = STREAM_INFO_ID );",
        ">> GenTL::GCInitLib(  );",
        "<< GenTL::DSGetInfo( *piSize = 4 ) SUCCEEDED",
        "<< GenTL::DSGetInfo( ... ) FAILED with return = GC_ERR_INVALID_HANDLE, message: 'Unknown hDataStream'",
        "<< GenTL::DevGetInfo( ... ) FAILED with return = GC_ERR_CUSTOM_ID, message: 'Unknown Error ID: -10000'",
        "<< GenTL::TLOpen( ... ) FAILED with return = GC_ERR_NOT_INITIALIZED, message: 'GCInitLib was not called'",
    };
    EXPECT_EQ(capture.messages(), expected);
    // `lines()` keeps the level tags that `messages()` strips. Entry and success lines are tagged
    // trace and failure lines info, which is what lets a failure through when the logger sits at
    // info.
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), expected.size());
    EXPECT_NE(lines[0].find("[trace]"), std::string::npos);
    EXPECT_NE(lines[2].find("[trace]"), std::string::npos);
    EXPECT_NE(lines[3].find("[info]"), std::string::npos);
}

TEST_F(ApiTrace, AtInfoOnlyFailureLinesAreWritten)
{
    DebuggerCapture capture;
    // The mask matches category 0x2 used in `run`, so only the logger's level decides what gets
    // written.
    set_api_log_categories(0x2);
    // The frame of an export: entry gate, work, result gate.
    auto run = [](const Error& result) {
        if (auto* l = api_trace_gate(0x2))
            trace_call_enter(l, "GenTL::DSGetInfo", "args");
        if (auto* l = api_result_gate(0x2)) {
            if (result.ok())
                trace_call_succeeded(l, "GenTL::DSGetInfo", "outs");
            else
                trace_call_failed(l, "GenTL::DSGetInfo", result);
        }
    };
    // At the level set by `SetUp` (info, as the test name says), a success writes nothing at all,
    // while the failure that follows writes its result line.
    run(Error());
    run(Error(-1009, "piType == nullptr"));
    EXPECT_EQ(
        capture.messages(),
        (std::vector<std::string>{
            "<< GenTL::DSGetInfo( ... ) FAILED with return = GC_ERR_INVALID_PARAMETER, message: 'piType == nullptr'"}));
    capture.clear();
    {
        // With trace enabled for this block only, one successful call writes both its entry line
        // and its success line.
        ScopedLevel level(*logger_, spdlog::level::trace);
        run(Error());
    }
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{">> GenTL::DSGetInfo( args );", "<< GenTL::DSGetInfo( outs ) SUCCEEDED"}));
}

TEST_F(ApiTrace, TraceFailureNamesTheFunctionOfItsLocation)
{
    DebuggerCapture capture;
    set_api_log_categories(0x20);
    // `function_name()` is spelled differently by each compiler, so the expected line is built
    // from the same `where` rather than written out as a literal.
    const auto where = std::source_location::current();
    trace_failure(0x20, Error(-1009, "piSize == nullptr"), where);
    // Category 0x2 shares no bit with mask 0x20, so this call writes nothing and only one message
    // is expected.
    trace_failure(0x2, Error(-1009, "masked out"), where);
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{fmt::format(
                  "<< {}( ... ) FAILED with return = GC_ERR_INVALID_PARAMETER, message: 'piSize == nullptr'",
                  where.function_name())}));
}

TEST(DebugDump, ArgumentKinds)
{
    using namespace GenTL::Producer::Debug;
    // A fixed address gives a predictable lowercase hex string, `0xabcdef12`, in the expected
    // output.
    void* handle = reinterpret_cast<void*>(uintptr_t{0xABCDEF12});
    void* nullHandle = nullptr;
    uint32_t count = 7;
    size_t size = 16;
    bool8_t flag = true;
    // The byte value 2 is there to check that any nonzero `bool8_t` prints as `true`, the same as
    // 1.
    unsigned char oddFlag = 2;
    INFO_DATATYPE type = INFO_DATATYPE_STRING;
    GC_ERROR code = -10000;
    const char* noText = nullptr;
    uint32_t* noCount = nullptr;
    size_t* noSize = nullptr;
    void** noHandlePtr = nullptr;

    struct Case {
        std::string got;
        std::string expected;
    };
    // Pointer outputs print the pointee under a `*`-prefixed name, and null pointers print
    // `<null>` under the bare name. Strings are quoted and cut at a line break with ` (...)`, and
    // enum values without a name (17) print as a number. Several pairs are joined with `, `.
    // `dump_hex` takes its label from between the braces and keeps their inner spaces, so `{
    // iAddress }` yields ` iAddress ` and the joined line shows double spaces.
    const Case cases[] = {
        {dump_value(), ""},
        {dump_value("hTL", handle), "hTL = 0xabcdef12"},
        {dump_value("hTL", nullHandle), "hTL = <null>"},
        {dump_value("pBuffer", static_cast<const void*>(handle)), "pBuffer = 0xabcdef12"},
        {dump_value("sIfaceID", "if0"), "sIfaceID = \"if0\""},
        {dump_value("sIfaceID", "line1\r\nline2"), "sIfaceID = \"line1 (...)\""},
        {dump_value("sIfaceID", noText), "sIfaceID = <null>"},
        {dump_value("iIndex", uint32_t{3}), "iIndex = 3"},
        {dump_value("iTimeout", uint64_t{18446744073709551615ull}), "iTimeout = 18446744073709551615"},
        {dump_value("iOperation", as_enum<ACQ_QUEUE_TYPE_LIST>(17)), "iOperation = 17"},
        {dump_value("iInfoCmd", as_enum<STREAM_INFO_CMD_LIST>(1)), "iInfoCmd = STREAM_INFO_NUM_DELIVERED"},
        {dump_value("piNumIfaces", &count), "*piNumIfaces = 7"},
        {dump_value("piNumIfaces", noCount), "piNumIfaces = <null>"},
        {dump_value("piSize", &size), "*piSize = 16"},
        {dump_value("piSize", noSize), "piSize = <null>"},
        {dump_value("pbChanged", &flag), "*pbChanged = true"},
        {dump_value("pbChanged", &oddFlag), "*pbChanged = true"},
        {dump_value("pbChanged", static_cast<bool8_t*>(nullptr)), "pbChanged = <null>"},
        {dump_value("piType", as_enum_ptr<INFO_DATATYPE_LIST>(&type)), "*piType = INFO_DATATYPE_STRING"},
        {dump_value("piErrorCode", as_enum_ptr<GC_ERROR_LIST>(&code)), "*piErrorCode = GC_ERR_CUSTOM_ID"},
        {dump_value("piType", as_enum_ptr<INFO_DATATYPE_LIST>(nullptr)), "piType = <null>"},
        {dump_value("phTL", &handle), "*phTL = 0xabcdef12"},
        {dump_value("phTL", &nullHandle), "*phTL = <null>"},
        {dump_value("phTL", noHandlePtr), "phTL = <null>"},
        {dump_value("hPort", handle, dump_hex("Debug::dump_hex{ iAddress }", 0x1F0), "piSize", &size),
         "hPort = 0xabcdef12,  iAddress  = 0x1f0, *piSize = 16"},
        {dump_value("hEvent", handle, "iEventID", as_enum<EVENT_TYPE_LIST>(1)),
         "hEvent = 0xabcdef12, iEventID = EVENT_TYPE::EVENT_NEW_BUFFER"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(DebugDump, EnumerationPrinters)
{
    using namespace GenTL::Producer::Debug;
    struct Case {
        std::string got;
        const char* expected;
    };
    // Some lists print with a type prefix (`EVENT_TYPE::`), and 1000 maps to a `CUSTOM_ID` name.
    // Values with no enumerator, such as -1024 for errors or -1 for URL info, fall back to the
    // number.
    const Case cases[] = {
        {dump_enum<ACQ_QUEUE_TYPE_LIST>("i", 4), "i = ACQ_QUEUE_ALL_DISCARD"},
        {dump_enum<ACQ_QUEUE_TYPE_LIST>("i", 1000), "i = ACQ_QUEUE_CUSTOM_ID"},
        {dump_enum<ACQ_START_FLAGS_LIST>("i", 0), "i = ACQ_START_FLAGS_DEFAULT"},
        {dump_enum<ACQ_STOP_FLAGS_LIST>("i", 1), "i = ACQ_STOP_FLAGS_KILL"},
        {dump_enum<BUFFER_INFO_CMD_LIST>("i", 31), "i = BUFFER_INFO_IS_COMPOSITE"},
        {dump_enum<DEVICE_ACCESS_FLAGS_LIST>("i", 4), "i = DEVICE_ACCESS_EXCLUSIVE"},
        {dump_enum<DEVICE_INFO_CMD_LIST>("i", 9), "i = DEVICE_INFO_TIMESTAMP_FREQUENCY"},
        {dump_enum<EVENT_DATA_INFO_CMD_LIST>("i", 2), "i = EVENT_DATA_NUMID"},
        {dump_enum<EVENT_DATA_INFO_CMD_LIST>("i", 1001), "i = EVENT_DATA_KSV_TIMESTAMP"},
        {dump_enum<EVENT_DATA_INFO_CMD_LIST>("i", 1002), "i = EVENT_DATA_KSV_FRAMEID"},
        {dump_enum<EVENT_INFO_CMD_LIST>("i", 0), "i = EVENT_INFO_CMD::EVENT_EVENT_TYPE"},
        {dump_enum<EVENT_INFO_CMD_LIST>("i", 4), "i = EVENT_INFO_CMD::EVENT_INFO_DATA_SIZE_MAX"},
        {dump_enum<EVENT_INFO_CMD_LIST>("i", 1000), "i = EVENT_INFO_CMD::EVENT_INFO_CUSTOM_ID"},
        {dump_enum<EVENT_TYPE_LIST>("i", 0), "i = EVENT_TYPE::EVENT_ERROR"},
        {dump_enum<EVENT_TYPE_LIST>("i", 5), "i = EVENT_TYPE::EVENT_MODULE"},
        {dump_enum<EVENT_TYPE_LIST>("i", 1000), "i = EVENT_TYPE::EVENT_CUSTOM_ID"},
        {dump_enum<GC_ERROR_LIST>("return", 0), "return = GC_ERR_SUCCESS"},
        {dump_enum<GC_ERROR_LIST>("return", -1023), "return = GC_ERR_AMBIGUOUS"},
        {dump_enum<GC_ERROR_LIST>("return", -10000), "return = GC_ERR_CUSTOM_ID"},
        {dump_enum<GC_ERROR_LIST>("return", -1024), "return = -1024"},
        {dump_enum<INFO_DATATYPE_LIST>("i", 14), "i = INFO_DATATYPE_PTRDIFF"},
        {dump_enum<INFO_DATATYPE_LIST>("i", 1000), "i = INFO_DATATYPE_CUSTOM_ID"},
        {dump_enum<INTERFACE_INFO_CMD_LIST>("i", 2), "i = INTERFACE_INFO_TLTYPE"},
        {dump_enum<PORT_INFO_CMD_LIST>("i", 12), "i = PORT_INFO_PORTNAME"},
        {dump_enum<STREAM_INFO_CMD_LIST>("i", 15), "i = STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR"},
        {dump_enum<TL_INFO_CMD_LIST>("i", 10), "i = TL_INFO_GENTL_VER_MINOR"},
        {dump_enum<URL_INFO_CMD_LIST>("i", 10), "i = URL_INFO_FILENAME"},
        {dump_enum<URL_INFO_CMD_LIST>("i", -1), "i = -1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);

    // Every listed range is complete and stops where the standard's list stops.
    struct Range {
        const char* name;
        // `namer` is the same `enumerator_name` lookup that `dump_enum` uses; an empty string from
        // it means the value has no name.
        EnumNamer namer;
        int32_t last;
    };
    // `last` is the highest value of the run of names that starts at 0 for each list.
    const Range ranges[] = {
        {"ACQ_QUEUE_TYPE", &enumerator_name<ACQ_QUEUE_TYPE_LIST>, 4},
        {"ACQ_START_FLAGS", &enumerator_name<ACQ_START_FLAGS_LIST>, 0},
        {"ACQ_STOP_FLAGS", &enumerator_name<ACQ_STOP_FLAGS_LIST>, 1},
        {"BUFFER_INFO_CMD", &enumerator_name<BUFFER_INFO_CMD_LIST>, 31},
        {"DEVICE_ACCESS_FLAGS", &enumerator_name<DEVICE_ACCESS_FLAGS_LIST>, 4},
        {"DEVICE_INFO_CMD", &enumerator_name<DEVICE_INFO_CMD_LIST>, 9},
        {"EVENT_DATA_INFO_CMD", &enumerator_name<EVENT_DATA_INFO_CMD_LIST>, 2},
        {"EVENT_INFO_CMD", &enumerator_name<EVENT_INFO_CMD_LIST>, 4},
        {"EVENT_TYPE", &enumerator_name<EVENT_TYPE_LIST>, 5},
        {"INFO_DATATYPE", &enumerator_name<INFO_DATATYPE_LIST>, 14},
        {"INTERFACE_INFO_CMD", &enumerator_name<INTERFACE_INFO_CMD_LIST>, 2},
        {"PORT_INFO_CMD", &enumerator_name<PORT_INFO_CMD_LIST>, 12},
        {"STREAM_INFO_CMD", &enumerator_name<STREAM_INFO_CMD_LIST>, 15},
        {"TL_INFO_CMD", &enumerator_name<TL_INFO_CMD_LIST>, 10},
        {"URL_INFO_CMD", &enumerator_name<URL_INFO_CMD_LIST>, 10},
    };
    // For each list, every value from 0 to `last` must be named, `last + 1` and -1 must not be,
    // and 1000 must be. For `ACQ_STOP_FLAGS`, for instance, 0 and 1 are named and 2 is not.
    for (const auto& r : ranges) {
        for (int32_t v = 0; v <= r.last; ++v)
            EXPECT_FALSE(r.namer(v).empty()) << r.name << " " << v;
        EXPECT_TRUE(r.namer(r.last + 1).empty()) << r.name;
        EXPECT_FALSE(r.namer(1000).empty()) << r.name;
        EXPECT_TRUE(r.namer(-1).empty()) << r.name;
    }
    // Error names run without a gap from -1001 down to -1023; the case above shows -1024 printing
    // as a plain number.
    for (int32_t v = -1001; v >= -1023; --v)
        EXPECT_FALSE(enumerator_name<GC_ERROR_LIST>(v).empty()) << v;
}

TEST(DebugDump, HexAndBuffer)
{
    using namespace GenTL::Producer::Debug;
    const unsigned char three[] = {0x01, 0x02, 0x03};
    // Twenty distinct bytes from 0xA0 to 0xB3 make it visible where the printed buffer is cut off.
    unsigned char twenty[20];
    for (int i = 0; i < 20; ++i)
        twenty[i] = static_cast<unsigned char>(0xA0 + i);
    // The label is the first argument inside the brackets, spaces kept: `( pBuffer, *piSize )`
    // yields ` pBuffer` with a leading space, while `(pBuffer, *piSize)` has none.
    EXPECT_EQ(dump_hex("Debug::dump_hex{ iAddress }", 0xF0000000), " iAddress  = 0xf0000000");
    EXPECT_EQ(dump_hex("Debug::dump_hex{ iAddress }", 0), " iAddress  = 0x0");
    EXPECT_EQ(dump_buffer("Debug::dump_buffer( pBuffer, *piSize )", three, 3), " pBuffer = <010203> Bytes");
    // Past 16 bytes only the first 16 are printed, followed by `... `. Exactly 16 bytes, as on the
    // next check, print in full with no ellipsis.
    EXPECT_EQ(dump_buffer("Debug::dump_buffer(pBuffer, *piSize)", twenty, 20),
              "pBuffer = <a0a1a2a3a4a5a6a7a8a9aaabacadaeaf... > Bytes");
    EXPECT_EQ(dump_buffer("Debug::dump_buffer(pBuffer, *piSize)", twenty, 16),
              "pBuffer = <a0a1a2a3a4a5a6a7a8a9aaabacadaeaf> Bytes");
    // A size of zero gives empty brackets even when the pointer is null; only a null pointer with
    // a nonzero size prints `<null>`.
    EXPECT_EQ(dump_buffer("Debug::dump_buffer( pBuffer, piSize )", three, 0), " pBuffer = <> Bytes");
    EXPECT_EQ(dump_buffer("Debug::dump_buffer( pBuffer, piSize )", nullptr, 0), " pBuffer = <> Bytes");
    EXPECT_EQ(dump_buffer("Debug::dump_buffer( pBuffer, piSize )", nullptr, 8), " pBuffer = <null>");
    DS_BUFFER_INFO_STACKED records[2] = {};
    const std::string stacked =
        dump_buffer("Debug::dump_buffer(pInfoStacked, iNumInfos * sizeof(DS_BUFFER_INFO_STACKED))", records,
                    2 * sizeof(DS_BUFFER_INFO_STACKED));
    // The two zeroed records are longer than 16 bytes together, so the result is 32 zero digits
    // and then the ellipsis.
    EXPECT_EQ(stacked, "pInfoStacked = <" + std::string(32, '0') + "... > Bytes");
}

TEST(DebugDump, InfoResultByType)
{
    using namespace GenTL::Producer::Debug;
    // Values sit at an odd address, as a consumer's byte buffer may.
    alignas(8) unsigned char storage[32] = {};
    // Offset 1 from 8-aligned storage puts every value at an odd address, so the printer must read
    // without relying on alignment.
    unsigned char* at = storage + 1;
    // The whole storage is cleared before each copy so that bytes left from a wider earlier value
    // never show in a narrower later one.
    auto put = [&](const auto& v) {
        std::memset(storage, 0, sizeof storage);
        std::memcpy(at, &v, sizeof v);
    };
    auto dump = [&](INFO_DATATYPE type, const void* buffer = nullptr) {
        return dump_void_ptr("Debug::dump_void_ptr(pBuffer, piType)", buffer, &type);
    };
    // Types that print as an address are compared against this string, formatted the way the
    // printer shows pointers.
    const auto atHex = fmt::format("{:#x}", reinterpret_cast<uintptr_t>(at));

    // Without a type pointer the result is `<no type>`, whatever the buffer is.
    EXPECT_EQ(dump_void_ptr("Debug::dump_void_ptr(pBuffer, piType)", at, nullptr), "pBuffer = <no type>");
    EXPECT_EQ(dump_void_ptr("Debug::dump_void_ptr( pBuffer, piType )", nullptr, nullptr), " pBuffer = <no type>");
    // Types printed by address show the pointer itself, and a null buffer shows as `0x0`. Unlisted
    // ids such as 1000 and -3 get an `(unknown type id=...)` prefix on the same output.
    EXPECT_EQ(dump(INFO_DATATYPE_UNKNOWN, at), "pBuffer = " + atHex);
    EXPECT_EQ(dump(INFO_DATATYPE_STRINGLIST, at), "pBuffer = " + atHex);
    EXPECT_EQ(dump(INFO_DATATYPE_BUFFER, nullptr), "pBuffer = 0x0");
    EXPECT_EQ(dump(INFO_DATATYPE_CUSTOM_ID, at), "(unknown type id=1000)pBuffer = " + atHex);
    EXPECT_EQ(dump(-3, nullptr), "(unknown type id=-3)pBuffer = 0x0");
    // A null string buffer prints `<nullptr>`, unlike the `<null>` printed for value types with no
    // buffer.
    EXPECT_EQ(dump(INFO_DATATYPE_STRING, nullptr), "(char*)pBuffer = <nullptr>");
    std::memcpy(at, "a\r\nb", 5);
    EXPECT_EQ(dump(INFO_DATATYPE_STRING, at), "(char*)pBuffer = \"a\r\nb\""); // not shortened

    put(int16_t{-2});
    EXPECT_EQ(dump(INFO_DATATYPE_INT16, at), "*(int16_t*) pBuffer = -2");
    put(uint16_t{65535});
    EXPECT_EQ(dump(INFO_DATATYPE_UINT16, at), "*(uint16_t*) pBuffer = 65535");
    put(int32_t{-7});
    EXPECT_EQ(dump(INFO_DATATYPE_INT32, at), "*(int32_t*) pBuffer = -7");
    put(uint32_t{4000000000u});
    EXPECT_EQ(dump(INFO_DATATYPE_UINT32, at), "*(uint32_t*) pBuffer = 4000000000");
    put(int64_t{-5000000000});
    EXPECT_EQ(dump(INFO_DATATYPE_INT64, at), "*(int64_t*) pBuffer = -5000000000");
    put(uint64_t{18446744073709551615ull});
    EXPECT_EQ(dump(INFO_DATATYPE_UINT64, at), "*(uint64_t*) pBuffer = 18446744073709551615");
    put(0.1);
    EXPECT_EQ(dump(INFO_DATATYPE_FLOAT64, at), "*(double*) pBuffer = 0.1");
    put(reinterpret_cast<void*>(uintptr_t{0xBEEF}));
    EXPECT_EQ(dump(INFO_DATATYPE_PTR, at), "*(void**) pBuffer = 0xbeef");
    put(static_cast<unsigned char>(3));
    // Any nonzero byte prints as `true`; here 3 is used.
    EXPECT_EQ(dump(INFO_DATATYPE_BOOL8, at), "*(bool*) pBuffer = true");
    put(static_cast<unsigned char>(0));
    EXPECT_EQ(dump(INFO_DATATYPE_BOOL8, at), "*(bool*) pBuffer = false");
    put(uint64_t{4096});
    EXPECT_EQ(dump(INFO_DATATYPE_SIZET, at), "*(size_t*) pBuffer = 4096");
    put(int64_t{-1});
    EXPECT_EQ(dump(INFO_DATATYPE_PTRDIFF, at), "*(ptrdiff_t*) pBuffer = -1");

    // After a size query no buffer was passed: nothing is read.
    for (INFO_DATATYPE t : {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14})
        EXPECT_EQ(dump(t, nullptr), "pBuffer = <null>") << t;
}

TEST(DebugDump, ShortenForLog)
{
    using GenTL::Producer::Debug::shorten_for_log;
    // The text is kept up to the first CR if there is one, otherwise up to the first LF, and `
    // (...)` is appended. Text with neither break comes back unchanged.
    EXPECT_EQ(shorten_for_log("plain"), "plain");
    EXPECT_EQ(shorten_for_log("VD2GenTL/itf0\r\nmore"), "VD2GenTL/itf0 (...)");
    EXPECT_EQ(shorten_for_log("a\nb\rc"), "a\nb (...)"); // a CR later wins over an earlier LF
    EXPECT_EQ(shorten_for_log("a\nb"), "a (...)");
    // A break at the very start leaves an empty prefix, so only ` (...)` remains.
    EXPECT_EQ(shorten_for_log("\nabc"), " (...)");
    EXPECT_EQ(shorten_for_log(""), "");
}
