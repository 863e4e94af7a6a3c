// Library state through the exports: init modes, close counting, TLOpen in
// both modes, GCGetInfo before any open, and GCGetLastError.
#include "fixture.hpp"
#include "temp_dir.hpp"

#include <filesystem>
#include <thread>

namespace ApiTest {
namespace {

std::string info_string(const Producer& p, TL_INFO_CMD cmd, GC_ERROR* result = nullptr)
{
    INFO_DATATYPE type = -1;
    char text[4096] = {};
    size_t size = sizeof text;
    const GC_ERROR code = p.GCGetInfo(cmd, &type, text, &size);
    if (result != nullptr)
        *result = code;
    EXPECT_EQ(type, INFO_DATATYPE_STRING) << cmd;
    EXPECT_EQ(size, std::strlen(text) + 1) << cmd;
    return text;
}

using LibraryStateTest = TestProducerTest;

// After an exclusive GCInitLib, both init exports are refused with RESOURCE_IN_USE and each has
// its own message. Only one system may be open at a time, but TLClose frees the slot for the next
// TLOpen. The system opened second is still open when GCCloseLib runs, and that close removes it
// and shuts the factory down once, so a further close reports NOT_INITIALIZED.
TEST_F(LibraryStateTest, ExclusiveModeAllowsOneSystemAndRefusesASecondInit)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(p.GCInitLib(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(p.last_error().text, "GCInitLib called twice");
    EXPECT_EQ(p.GCInitLibShared(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(p.last_error().text, "GCInitLib has been called, initialized in exclusive mode");

    TL_HANDLE first = nullptr;
    TL_HANDLE second = nullptr;
    ASSERT_EQ(p.TLOpen(&first), GC_ERR_SUCCESS);
    // The refused open must leave the caller's out pointer as it was, still nullptr.
    EXPECT_EQ(p.TLOpen(&second), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(p.last_error().text, "Module already opened");
    EXPECT_EQ(second, nullptr);
    ASSERT_EQ(p.TLClose(first), GC_ERR_SUCCESS);
    ASSERT_EQ(p.TLOpen(&second), GC_ERR_SUCCESS);

    // No TLClose for the second system: the library close alone has to take it down.
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(p.TestCtl_LiveObjects("system"), 0u);
    EXPECT_EQ(p.TestCtl_CallCount("ISystemFactory::shutdown"), 1u);
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_NOT_INITIALIZED);
}

// Shared mode counts its inits, and each GCCloseLib takes one away. Here two inits and two TLOpens
// give two live systems with distinct handles, and neither system goes until the count reaches
// zero.
TEST_F(LibraryStateTest, SharedModeCountsInitsAndTheLastCloseDropsEverySystem)
{
    ASSERT_EQ(p.GCInitLibShared(), GC_ERR_SUCCESS);
    ASSERT_EQ(p.GCInitLibShared(), GC_ERR_SUCCESS);
    // An exclusive init after shared ones is refused with the same text as a repeated exclusive
    // init.
    EXPECT_EQ(p.GCInitLib(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(p.last_error().text, "GCInitLib called twice");

    TL_HANDLE a = nullptr;
    TL_HANDLE b = nullptr;
    ASSERT_EQ(p.TLOpen(&a), GC_ERR_SUCCESS);
    ASSERT_EQ(p.TLOpen(&b), GC_ERR_SUCCESS);
    EXPECT_NE(a, b);
    EXPECT_EQ(p.TestCtl_LiveObjects("system"), 2u);

    // The count falls from 2 to 1: both systems still answer and the factory has not been shut
    // down.
    ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
    uint32_t count = 0;
    EXPECT_EQ(p.TLGetNumInterfaces(a, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(p.TLGetNumInterfaces(b, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(p.TestCtl_CallCount("ISystemFactory::shutdown"), 0u);

    // The count reaches zero: the factory shuts down once and the system count drops to zero.
    ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(p.TestCtl_LiveObjects("system"), 0u);
    EXPECT_EQ(p.TestCtl_CallCount("ISystemFactory::shutdown"), 1u);
    // The last close closes every system, with everything below it.
    EXPECT_EQ(p.TestCtl_CallCount("ISystem::close"), 2u);

    // A fresh init is needed before any export answers. The old handles stay unknown afterwards
    // and are not revived by the new init.
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(p.TLGetNumInterfaces(a, &count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.last_error().text, "hTL is invalid");
    EXPECT_EQ(p.TLGetNumInterfaces(b, &count), GC_ERR_INVALID_HANDLE);
}

// Closing one of two shared systems leaves the other usable. The closed handle is then unknown, so
// a second TLClose on it reports INVALID_HANDLE.
TEST_F(LibraryStateTest, TLCloseRemovesOnlyItsOwnSystem)
{
    ASSERT_EQ(p.GCInitLibShared(), GC_ERR_SUCCESS);
    TL_HANDLE a = nullptr;
    TL_HANDLE b = nullptr;
    ASSERT_EQ(p.TLOpen(&a), GC_ERR_SUCCESS);
    ASSERT_EQ(p.TLOpen(&b), GC_ERR_SUCCESS);
    ASSERT_EQ(p.TLClose(a), GC_ERR_SUCCESS);
    EXPECT_EQ(p.TestCtl_LiveObjects("system"), 1u);
    uint32_t count = 0;
    EXPECT_EQ(p.TLGetNumInterfaces(b, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(p.TLClose(a), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.last_error().text, "hTL is invalid");
}

// Before init, even a null out pointer yields NOT_INITIALIZED, so the init state is checked before
// the argument. That error can only be read once GCInitLib has run, and the successful init does
// not replace it.
TEST_F(LibraryStateTest, TLOpenChecksInitialisationFirstThenItsPointer)
{
    EXPECT_EQ(p.TLOpen(nullptr), GC_ERR_NOT_INITIALIZED);
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(p.last_error().code, GC_ERR_NOT_INITIALIZED);
    // With the pointer check failing, the factory is never asked to create a system.
    EXPECT_EQ(p.TLOpen(nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(p.last_error().text, "phTL == nullptr");
    EXPECT_EQ(p.TestCtl_CallCount("ISystemFactory::create_system"), 0u);
}

// The scripted factory failure comes back from TLOpen with its own code and text. The handle stays
// null and nothing is added to the handle map.
TEST_F(LibraryStateTest, TLOpenPassesTheFactorysFailureOn)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    p.TestCtl_Script("ISystemFactory::create_system", TESTCTL_RETURN_ERROR, GC_ERR_ERROR,
                     "Missing library: KSV_VXGRB12_x64.dll");
    TL_HANDLE h = nullptr;
    EXPECT_EQ(p.TLOpen(&h), GC_ERR_ERROR);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(p.last_error().text, "Missing library: KSV_VXGRB12_x64.dll");
    EXPECT_EQ(p.HandleMapCount(), 0u);
    // A failed open leaves no system behind: the next one succeeds in exclusive mode.
    p.TestCtl_Reset();
    EXPECT_EQ(p.TLOpen(&h), GC_ERR_SUCCESS);
}

// The interface enumeration that TLOpen runs may fail without failing the open. The recorded call
// shows it ran on the newly returned system handle.
TEST_F(LibraryStateTest, TLOpenSucceedsWhenTheFirstEnumerationFails)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    p.TestCtl_Script("ISystem::update_interface_list", TESTCTL_RETURN_ERROR, GC_ERR_IO, "enumeration failed");
    TL_HANDLE h = nullptr;
    ASSERT_EQ(p.TLOpen(&h), GC_ERR_SUCCESS);
    const RecordedCall call = last_call(p, "ISystem::update_interface_list");
    ASSERT_TRUE(call.called);
    EXPECT_EQ(call.target, h);
    EXPECT_EQ(call.args, (std::vector<uint64_t>{0, 0})); // no changed flag, timeout 0
}

// A bad_alloc thrown during TLOpen becomes GC_ERR_OUT_OF_MEMORY with a message naming the export.
// The system created before the throw is not left live, and once the script is reset an exclusive
// TLOpen succeeds again, so no slot stayed taken.
TEST_F(LibraryStateTest, TLOpenThatRunsOutOfMemoryLeavesNoHalfOpenedSystem)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    p.TestCtl_Script("ISystem::update_interface_list", TESTCTL_THROW_BAD_ALLOC, 0, nullptr);
    TL_HANDLE h = nullptr;
    EXPECT_EQ(p.TLOpen(&h), GC_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(p.last_error().text, "Out of memory in GenTL::TLOpen");
    EXPECT_EQ(p.TestCtl_LiveObjects("system"), 0u);
    p.TestCtl_Reset();
    EXPECT_EQ(p.TLOpen(&h), GC_ERR_SUCCESS);
}

// Each answer comes from the factory's record alone. The ID and path use the canonical path of the
// loaded library, so the comparison does not depend on how that path was spelt when loaded. NAME
// is just the file name part of that path.
TEST_F(LibraryStateTest, GCGetInfoAnswersBeforeAnyOpenAsTLGetInfoDoes)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    const std::string path = std::filesystem::canonical(p.path()).string();
    EXPECT_EQ(info_string(p, TL_INFO_ID), "FakeTL@" + path);
    EXPECT_EQ(info_string(p, TL_INFO_VENDOR), "Fake vendor");
    EXPECT_EQ(info_string(p, TL_INFO_MODEL), "Fake model");
    EXPECT_EQ(info_string(p, TL_INFO_VERSION), "9.8");
    EXPECT_EQ(info_string(p, TL_INFO_TLTYPE), "Custom");
    EXPECT_EQ(info_string(p, TL_INFO_NAME), std::filesystem::path(path).filename().string());
    EXPECT_EQ(info_string(p, TL_INFO_PATHNAME), path);
    EXPECT_EQ(info_string(p, TL_INFO_DISPLAYNAME), "Fake producer for the API tests");

    struct Numeric {
        TL_INFO_CMD cmd;
        INFO_DATATYPE type;
        uint32_t value;
    };
    // Every numeric answer is 4 bytes: the encoding is INT32 1, and the version parts are UINT32 1
    // and 5.
    for (const Numeric& n : {Numeric{TL_INFO_CHAR_ENCODING, INFO_DATATYPE_INT32, 1},
                             Numeric{TL_INFO_GENTL_VER_MAJOR, INFO_DATATYPE_UINT32, 1},
                             Numeric{TL_INFO_GENTL_VER_MINOR, INFO_DATATYPE_UINT32, 5}}) {
        INFO_DATATYPE type = -1;
        uint32_t value = 0;
        size_t size = sizeof value;
        ASSERT_EQ(p.GCGetInfo(n.cmd, &type, &value, &size), GC_ERR_SUCCESS) << n.cmd;
        EXPECT_EQ(type, n.type);
        EXPECT_EQ(value, n.value);
        EXPECT_EQ(size, 4u);
    }
    // Commands 11, -1 and 1000 return NOT_IMPLEMENTED and leave the type, the size and the buffer
    // all untouched.
    for (TL_INFO_CMD cmd : {11, -1, 1000}) {
        INFO_DATATYPE type = -7;
        char text[8] = "x";
        size_t size = sizeof text;
        EXPECT_EQ(p.GCGetInfo(cmd, &type, text, &size), GC_ERR_NOT_IMPLEMENTED) << cmd;
        EXPECT_EQ(type, -7);
        EXPECT_EQ(size, sizeof text);
        EXPECT_STREQ(text, "x");
    }
    // Answered from the factory's record alone.
    EXPECT_EQ(p.TestCtl_CallCount("ISystemFactory::create_system"), 0u);
    EXPECT_EQ(p.TestCtl_LiveObjects("system"), 0u);

    TL_HANDLE h = nullptr;
    ASSERT_EQ(p.TLOpen(&h), GC_ERR_SUCCESS);
    // Every command from TL_INFO_ID through TL_INFO_GENTL_VER_MINOR must answer the same through
    // GCGetInfo as through TLGetInfo. The two type variables start at different values (-1 and
    // -2), so they can only match if both calls wrote them.
    for (TL_INFO_CMD cmd = TL_INFO_ID; cmd <= TL_INFO_GENTL_VER_MINOR; ++cmd) {
        char a[4096] = {};
        char b[4096] = {};
        size_t sizeA = sizeof a;
        size_t sizeB = sizeof b;
        INFO_DATATYPE typeA = -1;
        INFO_DATATYPE typeB = -2;
        ASSERT_EQ(p.GCGetInfo(cmd, &typeA, a, &sizeA), GC_ERR_SUCCESS);
        ASSERT_EQ(p.TLGetInfo(h, cmd, &typeB, b, &sizeB), GC_ERR_SUCCESS);
        EXPECT_EQ(typeA, typeB) << cmd;
        EXPECT_EQ(sizeA, sizeB) << cmd;
        EXPECT_EQ(std::memcmp(a, b, sizeA), 0) << cmd;
    }
}

// Before init nothing is written. The NOT_INITIALIZED error is still stored and can be read after
// the next init.
TEST_F(LibraryStateTest, GCGetInfoBeforeInitWritesNothing)
{
    INFO_DATATYPE type = -7;
    char text[16] = "untouched";
    size_t size = sizeof text;
    EXPECT_EQ(p.GCGetInfo(TL_INFO_VENDOR, &type, text, &size), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(type, -7);
    EXPECT_EQ(size, sizeof text);
    EXPECT_STREQ(text, "untouched");
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(p.last_error().code, GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(p.last_error().text, "GCInitLib was not called");
}

// The declared size of 6 is one short of the 7 bytes that "Custom" needs with its NUL. The call
// therefore reports the needed 7, and a null buffer with size 0 is a successful size query giving
// the same 7.
TEST_F(LibraryStateTest, GCGetInfoReportsSmallBuffersAndNullPointers)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    INFO_DATATYPE type = 0;
    char text[4] = {};
    size_t size = std::strlen("Custom"); // the text without its NUL
    EXPECT_EQ(p.GCGetInfo(TL_INFO_TLTYPE, &type, text, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(p.last_error().text, "Buffer too small");
    size = 0;
    EXPECT_EQ(p.GCGetInfo(TL_INFO_TLTYPE, &type, nullptr, &size), GC_ERR_SUCCESS); // size query
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(p.GCGetInfo(TL_INFO_TLTYPE, &type, text, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(p.last_error().text, "piSize == nullptr");
}

// ---- GCGetLastError -----------------------------------------------------------

TEST_F(LibraryStateTest, LastErrorOfAFreshThreadIsNoError)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    // This thread never called a failing export, so it reads the default entry. last_error runs on
    // the same thread.
    std::thread([&] {
        GC_ERROR code = -1;
        size_t size = 0;
        EXPECT_EQ(p.GCGetLastError(&code, nullptr, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(code, GC_ERR_SUCCESS);
        EXPECT_EQ(size, 9u); // "No Error" and its NUL
        EXPECT_EQ(p.last_error().text, "No Error");
    }).join();
}

// The DSGetInfo failure is stored for the main thread. The successful TLOpen does not clear it,
// and the TLClose failure on another thread does not reach it.
TEST_F(LibraryStateTest, LastErrorIsPerThreadAndSurvivesSuccess)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    int local = 0;
    // A pointer to a local int is not a handle the producer knows.
    EXPECT_EQ(p.DSGetInfo(&local, 0, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    TL_HANDLE h = nullptr;
    ASSERT_EQ(p.TLOpen(&h), GC_ERR_SUCCESS);
    std::thread([&] { EXPECT_EQ(p.TLClose(nullptr), GC_ERR_INVALID_HANDLE); }).join();
    const LastError last = p.last_error();
    EXPECT_EQ(last.code, GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(last.text, "Unknown hDataStream");
}

// "hTL == nullptr" has 14 characters, so the call needs a 15-byte buffer. A buffer of exactly 15
// succeeds; one of 14 fails, but still receives the code and the needed size.
TEST_F(LibraryStateTest, LastErrorTextBufferOfExactSizeOrOneByteShort)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(p.TLClose(nullptr), GC_ERR_INVALID_HANDLE);
    const std::string text = "hTL == nullptr";

    // The 'z' filler means the string comparison passes only if the producer writes the
    // terminating NUL itself.
    std::vector<char> exact(text.size() + 1, 'z');
    size_t size = exact.size();
    GC_ERROR code = 0;
    ASSERT_EQ(p.GCGetLastError(&code, exact.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(code, GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(std::string(exact.data()), text);
    EXPECT_EQ(size, text.size() + 1);

    std::vector<char> shortBuffer(text.size(), 'z');
    size = shortBuffer.size();
    code = 0;
    EXPECT_EQ(p.GCGetLastError(&code, shortBuffer.data(), &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(code, GC_ERR_INVALID_HANDLE); // written before the text is tried
    EXPECT_EQ(size, text.size() + 1);
    // Its own failure is not stored.
    EXPECT_EQ(p.last_error().code, GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.last_error().text, text);
}

// A null code pointer and a null size pointer each give INVALID_PARAMETER. With only the size
// pointer null, the code is still written, and neither failure replaces the stored TLClose error.
TEST_F(LibraryStateTest, LastErrorNullPointersAreReportedAndNotStored)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(p.TLClose(nullptr), GC_ERR_INVALID_HANDLE);
    char text[64];
    size_t size = sizeof text;
    EXPECT_EQ(p.GCGetLastError(nullptr, text, &size), GC_ERR_INVALID_PARAMETER);
    GC_ERROR code = 0;
    EXPECT_EQ(p.GCGetLastError(&code, text, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(code, GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.last_error().text, "hTL == nullptr");
}

// Before init the call fails even with all pointers null, and it writes none of the outputs.
TEST_F(LibraryStateTest, LastErrorBeforeInitWritesNothing)
{
    GC_ERROR code = 77;
    char text[8] = "abc";
    size_t size = sizeof text;
    EXPECT_EQ(p.GCGetLastError(nullptr, nullptr, nullptr), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(p.GCGetLastError(&code, text, &size), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(code, 77);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(size, sizeof text);
}

// A GCCloseLib after the last close fails, and that NOT_INITIALIZED error is stored. The next
// successful init does not clear it.
TEST_F(LibraryStateTest, CloseWithoutInitIsReportedAfterTheNextInit)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_NOT_INITIALIZED);
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    const LastError last = p.last_error();
    EXPECT_EQ(last.code, GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(last.text, "GCInitLib was not called");
}

// The scripted message is 300 bytes and begins with "start". Only its first 255 bytes are kept, so
// the size query reports 256 with the NUL, and the prefix shows the cut keeps the beginning.
TEST_F(LibraryStateTest, LongMessagesAreCutTo255Bytes)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE h = nullptr;
    ASSERT_EQ(p.TLOpen(&h), GC_ERR_SUCCESS);
    std::string message(300, 'm');
    message.replace(0, 5, "start");
    p.TestCtl_Script("ISystem::get_num_interfaces", TESTCTL_RETURN_ERROR, GC_ERR_IO, message.c_str());
    uint32_t count = 0;
    EXPECT_EQ(p.TLGetNumInterfaces(h, &count), GC_ERR_IO);
    GC_ERROR code = 0;
    size_t size = 0;
    ASSERT_EQ(p.GCGetLastError(&code, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 256u);
    EXPECT_EQ(p.last_error().text, message.substr(0, 255));
}

// ---- The shipped producer ---------------------------------------------------------

TEST(ShippedProducer, AnswersGCGetInfoFromItsRecordBeforeItLoadsTheCaptureSdk)
{
    // A folder of its own: the SDK, once loaded, stays for the whole program,
    // so only a copy nobody loaded yet shows that the answer loads nothing.
    const vd_test::TempDir folder(u8"vd_shipped");
    // The SDK is copied into the folder before the producer is, so it already sits next to the
    // copy that gets loaded.
    const std::filesystem::path original(VD_PRODUCER_PATH);
    folder.copy_in((original.parent_path() / "KSV_VXGRB12_x64.dll").string().c_str());
    // This Producer is loaded from the copied file, without the control functions.
    Producer shipped(folder.copy_in(VD_PRODUCER_PATH).string());
    ASSERT_EQ(shipped.GCInitLib(), GC_ERR_SUCCESS);
    const std::string path = std::filesystem::canonical(shipped.path()).string();
    // The ID and path name the copy in the temporary folder, not the built file, while NAME is a
    // fixed file name.
    EXPECT_EQ(info_string(shipped, TL_INFO_ID), "VD2GenTL@" + path);
    EXPECT_EQ(info_string(shipped, TL_INFO_VENDOR), "Kestrovia");
    EXPECT_EQ(info_string(shipped, TL_INFO_MODEL), "VD2GenTL");
    EXPECT_EQ(info_string(shipped, TL_INFO_VERSION), VD2GENTL_VERSION);
    EXPECT_EQ(info_string(shipped, TL_INFO_TLTYPE), "Mixed");
    EXPECT_EQ(info_string(shipped, TL_INFO_NAME), "VD2GenTL.cti");
    EXPECT_EQ(info_string(shipped, TL_INFO_PATHNAME), path);
    EXPECT_EQ(info_string(shipped, TL_INFO_DISPLAYNAME), "VD GenTL Producer");

    // Answering that loaded no capture SDK.
    const std::string sdk = (std::filesystem::path(path).parent_path() / "KSV_VXGRB12_x64.dll").string();
    // The check names the SDK copy beside the loaded producer, which nothing has loaded so far.
    EXPECT_FALSE(vd_test::is_loaded(sdk));

    // TLOpen loads it from the producer's folder (the camera backend's tests cover the rest).
    TL_HANDLE h = nullptr;
    ASSERT_EQ(shipped.TLOpen(&h), GC_ERR_SUCCESS);
    EXPECT_NE(h, nullptr);
    EXPECT_TRUE(vd_test::is_loaded(sdk));
    EXPECT_EQ(shipped.TLClose(h), GC_ERR_SUCCESS);
    // After TLClose no handle is left in the producer's handle map.
    EXPECT_EQ(shipped.HandleMapCount(), 0u);
    EXPECT_EQ(shipped.GCCloseLib(), GC_ERR_SUCCESS);
}

} // namespace
} // namespace ApiTest
