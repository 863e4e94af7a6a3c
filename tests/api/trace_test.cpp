// Call tracing as it reaches the debugger channel: nothing with the mask at
// 0, the entry and result lines of the traced categories, and the failure
// line of an export that leaves early.
#include "fixture.hpp"

#include <functional>
#include <string>
#include <vector>

namespace ApiTest {
namespace {

// Trace levels for TestCtl_SetTrace: at 0 the tests below see entry and result lines, at 2 only
// failure lines.
constexpr int kLevelTrace = 0;
constexpr int kLevelInfo = 2;

class TraceTest : public TestProducerTest {
protected:
    void TearDown() override
    {
        // Tracing is switched off before the base TearDown resets the producer and closes the
        // library.
        p.TestCtl_SetTrace(0, kLevelInfo, 0);
        TestProducerTest::TearDown();
    }

    // The text is read in two steps: a null buffer yields the size, then the call fills a string
    // of that size. The reported size counts a trailing NUL, which is dropped, and a size of 0
    // gives an empty string. The tests rely on each take returning only what was written since the
    // last one.
    std::string take_text() const
    {
        size_t size = 0;
        p.TestCtl_TakeTrace(nullptr, &size);
        std::string text(size, '\0');
        p.TestCtl_TakeTrace(text.data(), &size);
        text.resize(size > 0 ? size - 1 : 0);
        return text;
    }

    // The message of each line: after the third "] ", without CR LF.
    std::vector<std::string> take_messages() const
    {
        // Lines are split on CR LF, and the text after the third "] " of each line is kept. A line
        // with fewer markers is kept whole, so "[a] [b] [c] msg" yields "msg". A trailing CR LF
        // ends the loop without adding an empty entry.
        std::vector<std::string> out;
        const std::string text = take_text();
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find("\r\n", start);
            const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            size_t pos = 0;
            for (int i = 0; i < 3 && pos != std::string::npos; ++i) {
                pos = line.find("] ", pos);
                if (pos != std::string::npos)
                    pos += 2;
            }
            out.push_back(pos == std::string::npos ? line : line.substr(pos));
            if (end == std::string::npos)
                break;
            start = end + 2;
        }
        return out;
    }
};

TEST_F(TraceTest, MaskZeroWritesNothingWhateverTheLevel)
{
    // Mask 0 writes nothing even at the most detailed level and even for the two failures below.
    p.TestCtl_SetTrace(0, kLevelTrace, 1);
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    ModuleTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.open(p));
    EXPECT_EQ(p.TLClose(nullptr), GC_ERR_INVALID_HANDLE);
    size_t size = 0;
    EXPECT_EQ(p.GCReadPort(tree.hDevice, 0, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(take_text(), "");
}

TEST_F(TraceTest, EntryAndSuccessLinesNameTheExportAndItsUnit)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    // Tracing starts after GCInitLib, so the first take holds only the successful TLOpen, whose
    // header and source unit are checked.
    p.TestCtl_SetTrace(0x40, kLevelTrace, 1);
    TL_HANDLE h = nullptr;
    ASSERT_EQ(p.TLOpen(&h), GC_ERR_SUCCESS);
    const std::string text = take_text();
    EXPECT_NE(text.find("[vd2gentl] [trace]"), std::string::npos) << text;
    EXPECT_NE(text.find("GenTL_TransportLayer.cpp:"), std::string::npos) << text;

    // The refused second open traces *phTL with the handle still held from the first open, printed
    // with "%#llx" to match handleText.
    p.TLOpen(&h); // exclusive mode: refused
    char handleText[32];
    std::snprintf(handleText, sizeof handleText, "%#llx", static_cast<unsigned long long>(raw(h)));
    EXPECT_EQ(take_messages(), (std::vector<std::string>{
                                   std::string(">> GenTL::TLOpen( *phTL = ") + handleText + " );",
                                   "<< GenTL::TLOpen( ... ) FAILED with return = GC_ERR_RESOURCE_IN_USE, message: "
                                   "'Module already opened'",
                               }));
    ASSERT_EQ(p.TLClose(h), GC_ERR_SUCCESS);
    EXPECT_EQ(take_messages(), (std::vector<std::string>{
                                   std::string(">> GenTL::TLClose( hTL = ") + handleText + " );",
                                   "<< GenTL::TLClose(  ) SUCCEEDED",
                               }));
}

TEST_F(TraceTest, AtLevelInfoOnlyFailuresAreWritten)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    // At level info the successful TLOpen writes no line, and only the failing TLClose appears.
    p.TestCtl_SetTrace(0x40, kLevelInfo, 1);
    TL_HANDLE h = nullptr;
    ASSERT_EQ(p.TLOpen(&h), GC_ERR_SUCCESS);
    EXPECT_EQ(p.TLClose(nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(take_messages(), (std::vector<std::string>{
                                   "<< GenTL::TLClose( ... ) FAILED with return = GC_ERR_INVALID_HANDLE, message: "
                                   "'hTL == nullptr'",
                               }));
}

TEST_F(TraceTest, AnEarlyExitIsNamedByTheExportsSignature)
{
    // Bit 0x20 traces GCReadPort, and here it fails before any init. The failure line must show
    // text between "GCReadPort(" and "( ... )", which excludes the bare form the final check
    // rejects.
    p.TestCtl_SetTrace(0x20, kLevelTrace, 1);
    EXPECT_EQ(p.GCReadPort(nullptr, 0x10, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    const std::vector<std::string> messages = take_messages();
    ASSERT_EQ(messages.size(), 2u);
    // The address is named as its dumper spells it, blanks included.
    EXPECT_EQ(messages[0],
              ">> GenTL::GCReadPort( hPort = <null>,  iAddress  = 0x10, pBuffer = <null>, piSize = <null> );");
    EXPECT_EQ(messages[1].rfind("<< ", 0), 0u);
    EXPECT_NE(messages[1].find("GenTL::GCReadPort("), std::string::npos) << messages[1];
    EXPECT_NE(messages[1].find("( ... ) FAILED with return = GC_ERR_INVALID_PARAMETER, message: 'piSize == nullptr'"),
              std::string::npos)
        << messages[1];
    EXPECT_EQ(messages[1].find("<< GenTL::GCReadPort( ... )"), std::string::npos) << messages[1];
}

TEST_F(TraceTest, EveryEarlyExitIsNamedByItsOwnExportAndUnit)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    ModuleTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.open(p));
    // The rows fail either by argument or by handle check. Each failure has to name its own source
    // unit and export, show no lambda, and carry the row's message.
    p.TestCtl_SetTrace(0x10 | 0x20, kLevelInfo, 1);
    int notAHandle = 0;
    uint64_t value = 0;
    size_t size = sizeof value;
    DEV_HANDLE hDevice = nullptr;
    struct Row {
        const char* name;
        const char* unit;
        std::function<GC_ERROR()> call;
        const char* message;
    };
    const Row rows[] = {
        {"IFOpenDevice",
         "GenTL_Interface.cpp:", [&] { return p.IFOpenDevice(tree.hIface, "dev1", DEVICE_ACCESS_UNKNOWN, &hDevice); },
         "iOpenFlags == GenTL::DEVICE_ACCESS_UNKNOWN"},
        {"GCGetNumPortURLs", "GenTL_Port.cpp:", [&] { return p.GCGetNumPortURLs(tree.hDevice, nullptr); },
         "piNumURLs == nullptr"},
        {"GCReadPort", "GenTL_Port.cpp:", [&] { return p.GCReadPort(&notAHandle, 0, &value, &size); }, "Unknown hPort"},
        {"GCWritePort", "GenTL_Port.cpp:", [&] { return p.GCWritePort(tree.hDevice, 0, &value, nullptr); },
         "piSize == nullptr"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NE(row.call(), GC_ERR_SUCCESS);
        const std::string text = take_text();
        EXPECT_NE(text.find(row.unit), std::string::npos) << text;
        const std::string function = std::string("GenTL::") + row.name + "(";
        // Named by the export's own signature, not by a helper or lambda of it.
        EXPECT_NE(text.find(function), std::string::npos) << text;
        EXPECT_EQ(text.find("lambda"), std::string::npos) << text;
        EXPECT_EQ(text.find("<< " + function + " ... )"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("message: '") + row.message + "'"), std::string::npos) << text;
    }
}

TEST_F(TraceTest, EventGetDataInfoListsItsOwnOutParameters)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    ModuleTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.open(p));
    // Bit 0x8 traces EventGetDataInfo. Its result line must list the typed out value and the out
    // size, not the input record.
    p.TestCtl_SetTrace(0x8, kLevelTrace, 1);
    const unsigned char record[16] = {};
    INFO_DATATYPE type = INFO_DATATYPE_UINT32;
    uint32_t value = 7;
    size_t size = sizeof value;
    ASSERT_EQ(p.EventGetDataInfo(tree.hEvent, record, sizeof record, EVENT_DATA_ID, &type, &value, &size),
              GC_ERR_SUCCESS);
    const std::vector<std::string> messages = take_messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], "<< GenTL::EventGetDataInfo( *piType = INFO_DATATYPE_UINT32, *(uint32_t*) pOutBuffer = 7, "
                           "*piOutSize = 4 ) SUCCEEDED");
}

TEST_F(TraceTest, ThePerBufferBitAloneTracesOnlyTheThreePerBufferCalls)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    ModuleTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.open(p));
    // Bit 0x100 alone: the DSGetInfo and GCRegisterEvent failures write nothing. The
    // DSQueueBuffer, DSGetBufferInfo and EventGetData failures each write one line.
    p.TestCtl_SetTrace(0x100, kLevelInfo, 1);
    int notAHandle = 0;
    EXPECT_EQ(p.DSGetInfo(&notAHandle, 0, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.GCRegisterEvent(&notAHandle, EVENT_ERROR, nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(take_text(), "");
    EXPECT_EQ(p.DSQueueBuffer(tree.hStream, &notAHandle), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.DSGetBufferInfo(tree.hStream, &notAHandle, 0, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.EventGetData(&notAHandle, nullptr, nullptr, 0), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(
        take_messages(),
        (std::vector<std::string>{
            "<< GenTL::DSQueueBuffer( ... ) FAILED with return = GC_ERR_INVALID_HANDLE, message: 'Unknown hBuffer'",
            "<< GenTL::DSGetBufferInfo( ... ) FAILED with return = GC_ERR_INVALID_HANDLE, message: 'Unknown "
            "hBuffer'",
            "<< GenTL::EventGetData( ... ) FAILED with return = GC_ERR_INVALID_HANDLE, message: 'Unknown hEvent'",
        }));
}

TEST_F(TraceTest, AFailedInitWritesOnlyItsEntryLine)
{
    // The first init writes an entry line and a success line. The refused second init writes only
    // its entry line, with no failure line after it.
    p.TestCtl_SetTrace(0x1, kLevelTrace, 1);
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(take_messages(),
              (std::vector<std::string>{">> GenTL::GCInitLib(  );", "<< GenTL::GCInitLib(  ) SUCCEEDED"}));
    EXPECT_EQ(p.GCInitLib(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(take_messages(), (std::vector<std::string>{">> GenTL::GCInitLib(  );"}));
}

TEST_F(TraceTest, GetInfoSuccessShowsTheTypedValue)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    // The type starts at 0, so the entry line shows INFO_DATATYPE_UNKNOWN. The result line shows
    // the written UINT32 value 5 and the size 4.
    p.TestCtl_SetTrace(0x1, kLevelTrace, 1);
    INFO_DATATYPE type = 0;
    uint32_t value = 0;
    size_t size = sizeof value;
    ASSERT_EQ(p.GCGetInfo(TL_INFO_GENTL_VER_MINOR, &type, &value, &size), GC_ERR_SUCCESS);
    const std::vector<std::string> messages = take_messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(
        messages[0].find(">> GenTL::GCGetInfo( iInfoCmd = TL_INFO_GENTL_VER_MINOR, *piType = INFO_DATATYPE_UNKNOWN, "
                         "pBuffer = 0x"),
        std::string::npos)
        << messages[0];
    EXPECT_EQ(messages[1],
              "<< GenTL::GCGetInfo( *piType = INFO_DATATYPE_UINT32, *(uint32_t*) pBuffer = 5, *piSize = 4 ) "
              "SUCCEEDED");
}

} // namespace
} // namespace ApiTest
