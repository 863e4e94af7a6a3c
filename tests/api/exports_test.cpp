// Every module export against the test producer: the initialised test, the
// handle checks with their texts, the module operation reached with the
// arguments unchanged, the operation's result passed on, exceptions kept
// inside, and the last error stored for every failure.
#include "export_cases.hpp"
#include "threads.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace ApiTest {
namespace {

class ExportTable : public TestProducerTest, public ::testing::WithParamInterface<ExportCase> {
protected:
    const ExportCase& c = GetParam();
    // Declared after c on purpose: members are initialised in declaration order, so placing texts
    // above c would read c.takes before c is bound to the row.
    const HandleTexts texts = texts_of(c.takes);

    // Resets g_fixed before every call so that sizes and counts written by an earlier call in the
    // same test cannot leak into this one. The flag reaches the row as Pointers, which is the same
    // value expectedArgs receives when it works out what the operation should have seen.
    GC_ERROR call(void* handle, void* hBuffer, bool nullPointers = false)
    {
        g_fixed = Fixed{}; // sizes and counts as a fresh caller sets them; the addresses stay
        return c.call(p, handle, hBuffer, Pointers{nullPointers});
    }
    // Rows without an operation count zero. This lets every "no operation was reached" check hold
    // for them without a special case.
    size_t op_calls() const { return c.op != nullptr ? p.TestCtl_CallCount(c.op) : 0; }

    // Reads the stored error once and compares both its code and its text. A wrong text with the
    // right code still fails.
    void expect_last_error(GC_ERROR code, const std::string& text)
    {
        const LastError last = p.last_error();
        EXPECT_EQ(last.code, code);
        EXPECT_EQ(last.text, text);
    }
};

// The tests below that apply to some rows only run on those rows.
std::vector<ExportCase> export_cases_where(bool (*applies)(const ExportCase&))
{
    // Keeps the order of export_cases(). An empty result would give its suite no instances, which
    // EveryPartialTestHasRows guards against.
    std::vector<ExportCase> out;
    std::ranges::copy_if(export_cases(), std::back_inserter(out), applies);
    return out;
}

// The predicates below pick the rows for each subset suite. Each row is tested by every suite
// whose predicate accepts it.
bool takes_a_port_or_event_source(const ExportCase& c)
{
    return c.takes == Takes::Port || c.takes == Takes::EventSource;
}
// A row qualifies only if it has an operation, can state its expected arguments, and does not test
// its own pointers. Only then are null pointers expected to arrive at the operation untouched.
bool passes_pointers_unchecked(const ExportCase& c)
{
    return c.op != nullptr && c.expectedArgs && !c.checksOwnPointers;
}
bool reaches_an_operation_with_a_result(const ExportCase& c) { return c.op != nullptr && c.opReturnsResult; }
bool reaches_an_operation(const ExportCase& c) { return c.op != nullptr; }
bool succeeds(const ExportCase& c) { return c.successResult == GC_ERR_SUCCESS; }

// These empty subclasses exist so that each can be instantiated with its own filtered row list at
// the end of the file.
class PortAndEventSourceExports : public ExportTable {};
class UncheckedPointerExports : public ExportTable {};
class OperationResultExports : public ExportTable {};
class OperationExports : public ExportTable {};
class SucceedingExports : public ExportTable {};

// Both a null pair and a non-handle address answer NOT_INITIALIZED, so the initialisation check
// comes before any handle look-up.
TEST_P(ExportTable, AnswersNotInitialisedBeforeLookingAtTheHandle)
{
    int notAHandle = 0;
    EXPECT_EQ(call(nullptr, nullptr), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(call(&notAHandle, &notAHandle), GC_ERR_NOT_INITIALIZED);
    // The stored error is read only after GCInitLib has succeeded. The test therefore also expects
    // that success leaves the earlier failure's text in place.
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    expect_last_error(GC_ERR_NOT_INITIALIZED, "GCInitLib was not called");
    EXPECT_EQ(op_calls(), 0u);
}

TEST_P(ExportTable, NullHandleIsNamed)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    ModuleTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.open(p));
    // Calls made while opening the tree are cleared here, so op_calls counts only what the export
    // under test does.
    p.TestCtl_Reset();
    EXPECT_EQ(call(nullptr, tree.hBuffer), GC_ERR_INVALID_HANDLE);
    expect_last_error(GC_ERR_INVALID_HANDLE, texts.nullText);
    // With both handles null, the stream is named rather than the buffer, which fixes the checking
    // order. A valid stream with a null buffer then names the buffer.
    if (c.takes == Takes::StreamAndBuffer) {
        EXPECT_EQ(call(nullptr, nullptr), GC_ERR_INVALID_HANDLE);
        expect_last_error(GC_ERR_INVALID_HANDLE, texts.nullText); // the stream is tested first
        EXPECT_EQ(call(tree.hStream, nullptr), GC_ERR_INVALID_HANDLE);
        expect_last_error(GC_ERR_INVALID_HANDLE, "hBuffer == nullptr");
    }
    EXPECT_EQ(op_calls(), 0u);
}

TEST_P(ExportTable, HandlesOfOtherKindsDoNotResolve)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    ModuleTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.open(p));
    p.TestCtl_Reset();
    int notAHandle = 0;
    EXPECT_EQ(call(&notAHandle, tree.hBuffer), GC_ERR_INVALID_HANDLE);
    expect_last_error(GC_ERR_INVALID_HANDLE, texts.unknownText);
    // Only the kinds this row does not accept are tried. Each must fail with the row's
    // unknown-handle text, never reach a module, and never be treated as a handle of another kind.
    for (Kind kind : kAllKinds) {
        if (std::ranges::find(texts.accepted, kind) != texts.accepted.end())
            continue;
        EXPECT_EQ(call(handle_of(tree, kind), tree.hBuffer), GC_ERR_INVALID_HANDLE) << static_cast<int>(kind);
        expect_last_error(GC_ERR_INVALID_HANDLE, texts.unknownText);
    }
    // For the buffer argument, every module handle except a buffer's must be rejected, even when
    // the stream handle is valid.
    if (c.takes == Takes::StreamAndBuffer) {
        for (Kind kind : kAllKinds) {
            if (kind == Kind::Buffer)
                continue;
            EXPECT_EQ(call(tree.hStream, handle_of(tree, kind)), GC_ERR_INVALID_HANDLE) << static_cast<int>(kind);
            expect_last_error(GC_ERR_INVALID_HANDLE, "Unknown hBuffer");
        }
    }
    EXPECT_EQ(op_calls(), 0u);
}

// Values near a live handle, as pointer arithmetic or an off-by-one on a
// consumer's side makes them: none reaches a module, whichever live handle it
// started from.
TEST_P(ExportTable, ValuesNearALiveHandleDoNotResolve)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    ModuleTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.open(p));
    p.TestCtl_Reset();
    // The offsets run from 1 to 64 and then through powers of two up to 2^48. For example, 1u <<
    // 12 is 4096 bytes away from the live handle.
    const uint64_t distances[] = {1,       2,        3,        4,        8,        16,       32,         64,
                                  1u << 8, 1u << 12, 1u << 16, 1u << 20, 1u << 23, 1u << 24, 1ull << 32, 1ull << 48};
    // The offset is added in uint64_t, so subtracting more than the address holds wraps around
    // instead of going negative. The result is then narrowed to uintptr_t.
    auto near = [](void* handle, uint64_t distance, bool up) {
        const auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
        return reinterpret_cast<void*>(static_cast<uintptr_t>(up ? value + distance : value - distance));
    };
    for (Kind kind : kAllKinds) {
        for (uint64_t distance : distances) {
            for (bool up : {true, false}) {
                void* value = near(handle_of(tree, kind), distance, up);
                // This names the failing probe in messages, for example "3 - 16" for kind 3's
                // handle minus 16.
                const std::string where =
                    std::to_string(static_cast<int>(kind)) + (up ? " + " : " - ") + std::to_string(distance);
                EXPECT_EQ(call(value, tree.hBuffer), GC_ERR_INVALID_HANDLE) << where;
                expect_last_error(GC_ERR_INVALID_HANDLE, texts.unknownText);
                // The same near values are also tried as the buffer argument behind a valid
                // stream.
                if (c.takes == Takes::StreamAndBuffer) {
                    EXPECT_EQ(call(tree.hStream, value), GC_ERR_INVALID_HANDLE) << "hBuffer: " << where;
                    expect_last_error(GC_ERR_INVALID_HANDLE, "Unknown hBuffer");
                }
            }
        }
    }
    EXPECT_EQ(op_calls(), 0u);
}

TEST_P(ExportTable, ClosedHandleNoLongerResolves)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    ModuleTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.open(p));
    // The handle is taken before TLClose, which closes the whole tree, so the export receives a
    // value that was live a moment ago.
    void* handle = handle_of(tree, primary_kind(c.takes));
    ASSERT_EQ(p.TLClose(tree.hTL), GC_ERR_SUCCESS);
    p.TestCtl_Reset();
    EXPECT_EQ(call(handle, tree.hBuffer), GC_ERR_INVALID_HANDLE);
    expect_last_error(GC_ERR_INVALID_HANDLE, texts.unknownText);
    EXPECT_EQ(op_calls(), 0u);
}

TEST_P(ExportTable, ReachesTheOperationWithItsArgumentsUnchanged)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    ModuleTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.open(p));
    p.TestCtl_Reset();
    // Every row must answer its own successResult when given valid handles. Rows without an
    // operation stop after this check.
    EXPECT_EQ(call(handle_of(tree, primary_kind(c.takes)), tree.hBuffer), c.successResult);
    if (c.op == nullptr)
        return;
    const RecordedCall recorded = last_call(p, c.op);
    ASSERT_TRUE(recorded.called) << c.op;
    // c.target is a separate field from the kind passed in. The operation must have run on the
    // module it names.
    EXPECT_EQ(recorded.target, handle_of(tree, c.target));
    // Exactly one call: an export that retried or repeated its operation would fail here.
    EXPECT_EQ(p.TestCtl_CallCount(c.op), 1u);
    if (c.expectedArgs) {
        EXPECT_EQ(recorded.args, c.expectedArgs(tree, Pointers{false}));
    }
}

TEST_P(PortAndEventSourceExports, ReachTheOwnPortOrEventSourceOfEveryModule)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    ModuleTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.open(p));
    // Each accepted kind is tried in turn. The operation must land on that very module and not on
    // the port or event source of another module in the tree.
    for (Kind kind : texts.accepted) {
        p.TestCtl_Reset();
        // The result is ignored here; only where the call landed is checked.
        call(handle_of(tree, kind), tree.hBuffer);
        const RecordedCall recorded = last_call(p, c.op);
        ASSERT_TRUE(recorded.called) << static_cast<int>(kind);
        EXPECT_EQ(recorded.target, handle_of(tree, kind));
    }
}

TEST_P(UncheckedPointerExports, NullPointersReachTheOperationUnchecked)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    ModuleTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.open(p));
    p.TestCtl_Reset();
    // With the flag set, the row passes null for its pointer arguments. The operation must still
    // be reached, with the nulls exactly as expectedArgs describes them.
    call(handle_of(tree, primary_kind(c.takes)), tree.hBuffer, true);
    const RecordedCall recorded = last_call(p, c.op);
    ASSERT_TRUE(recorded.called);
    EXPECT_EQ(recorded.args, c.expectedArgs(tree, Pointers{true}));
}

TEST_P(OperationResultExports, TheOperationsErrorIsTheResult)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    ModuleTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.open(p));
    const std::string message = std::string("scripted failure of ") + c.op;
    // The scripted code and message must both come back through the export unchanged: GC_ERR_IO as
    // the result and the message as the stored text.
    p.TestCtl_Script(c.op, TESTCTL_RETURN_ERROR, GC_ERR_IO, message.c_str());
    EXPECT_EQ(call(handle_of(tree, primary_kind(c.takes)), tree.hBuffer), GC_ERR_IO);
    expect_last_error(GC_ERR_IO, message);
    // An empty message stands for the code's standard text.
    p.TestCtl_Script(c.op, TESTCTL_RETURN_ERROR, GC_ERR_BUSY, "");
    EXPECT_EQ(call(handle_of(tree, primary_kind(c.takes)), tree.hBuffer), GC_ERR_BUSY);
    // The test expects "Busy" as the standard text for GC_ERR_BUSY.
    expect_last_error(GC_ERR_BUSY, "Busy");
}

TEST_P(OperationExports, NoExceptionCrossesTheBoundary)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    ModuleTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.open(p));
    void* handle = handle_of(tree, primary_kind(c.takes));

    // A bad_alloc thrown by the operation must become GC_ERR_OUT_OF_MEMORY, with a text naming the
    // row. A row named X expects "Out of memory in GenTL::X".
    p.TestCtl_Script(c.op, TESTCTL_THROW_BAD_ALLOC, 0, nullptr);
    EXPECT_EQ(call(handle, tree.hBuffer), GC_ERR_OUT_OF_MEMORY);
    expect_last_error(GC_ERR_OUT_OF_MEMORY, std::string("Out of memory in GenTL::") + c.name);

    // Any other runtime_error must become GC_ERR_ERROR, with the exception's own message as the
    // stored text.
    p.TestCtl_Script(c.op, TESTCTL_THROW_RUNTIME_ERROR, 0, "boom");
    EXPECT_EQ(call(handle, tree.hBuffer), GC_ERR_ERROR);
    expect_last_error(GC_ERR_ERROR, "boom");
}

TEST_P(SucceedingExports, SuccessLeavesTheStoredErrorAlone)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    ModuleTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.open(p));
    // A failing call sets a known stored error first. The successful export that follows must
    // leave it exactly as it was.
    EXPECT_EQ(p.TLClose(nullptr), GC_ERR_INVALID_HANDLE);
    ASSERT_EQ(call(handle_of(tree, primary_kind(c.takes)), tree.hBuffer), GC_ERR_SUCCESS);
    expect_last_error(GC_ERR_INVALID_HANDLE, "hTL == nullptr");
}

// Row names become the test-name suffixes. Google Test requires them to be unique and made only of
// letters, digits and underscores.
std::string export_name(const ::testing::TestParamInfo<ExportCase>& info) { return info.param.name; }

// The full suite runs every row. The five suites below each run only the rows their predicate
// selects.
INSTANTIATE_TEST_SUITE_P(Exports, ExportTable, ::testing::ValuesIn(export_cases()), export_name);
INSTANTIATE_TEST_SUITE_P(Exports, PortAndEventSourceExports,
                         ::testing::ValuesIn(export_cases_where(takes_a_port_or_event_source)), export_name);
INSTANTIATE_TEST_SUITE_P(Exports, UncheckedPointerExports,
                         ::testing::ValuesIn(export_cases_where(passes_pointers_unchecked)), export_name);
INSTANTIATE_TEST_SUITE_P(Exports, OperationResultExports,
                         ::testing::ValuesIn(export_cases_where(reaches_an_operation_with_a_result)), export_name);
INSTANTIATE_TEST_SUITE_P(Exports, OperationExports, ::testing::ValuesIn(export_cases_where(reaches_an_operation)),
                         export_name);
INSTANTIATE_TEST_SUITE_P(Exports, SucceedingExports, ::testing::ValuesIn(export_cases_where(succeeds)), export_name);

// Adding an export without a row, or listing a row twice, changes this count and fails the test.
TEST(ExportTableCoverage, EveryModuleExportHasARow)
{
    // The 59 exports less the five library ones and TLOpen, which take no handle.
    EXPECT_EQ(export_cases().size(), 53u);
}

// A predicate that matched no rows would leave its suite with nothing to run, and no test failure
// would say so.
TEST(ExportTableCoverage, EveryPartialTestHasRows)
{
    for (auto applies : {takes_a_port_or_event_source, passes_pointers_unchecked, reaches_an_operation_with_a_result,
                         reaches_an_operation, succeeds})
        EXPECT_FALSE(export_cases_where(applies).empty());
}

// ---- Close exports -------------------------------------------------------------

using CloseTest = TestProducerTest;

// Closing the system must release every object below it and empty the handle map. A second close
// answers with its own "is invalid" text rather than an "Unknown" one.
TEST_F(CloseTest, TLCloseClosesTheSystemAndEveryHandleBelowIt)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    ModuleTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.open(p));
    ASSERT_EQ(p.TLClose(tree.hTL), GC_ERR_SUCCESS);
    EXPECT_EQ(last_call(p, "ISystem::close").target, tree.hTL);
    EXPECT_EQ(p.TestCtl_LiveObjects("system"), 0u);
    EXPECT_EQ(p.TestCtl_LiveObjects("interface"), 0u);
    EXPECT_EQ(p.TestCtl_LiveObjects("device"), 0u);
    EXPECT_EQ(p.TestCtl_LiveObjects("stream"), 0u);
    EXPECT_EQ(p.TestCtl_LiveObjects("remote_port"), 0u);
    EXPECT_EQ(p.TestCtl_LiveObjects("event"), 0u);
    EXPECT_EQ(p.HandleMapCount(), 0u);
    EXPECT_EQ(p.TLClose(tree.hTL), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.last_error().text, "hTL is invalid");
}

// IFClose must run the interface's own close and then ISystem::close_interface on the system, with
// the interface handle as the sole argument.
TEST_F(CloseTest, IFCloseGoesThroughTheSystem)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    ModuleTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.open(p));
    p.TestCtl_Reset();
    ASSERT_EQ(p.IFClose(tree.hIface), GC_ERR_SUCCESS);
    EXPECT_EQ(last_call(p, "IInterface::close").target, tree.hIface);
    const RecordedCall close = last_call(p, "ISystem::close_interface");
    EXPECT_EQ(close.target, tree.hTL);
    EXPECT_EQ(close.args, V{raw(tree.hIface)});

    uint32_t count = 0;
    // The interface, the device and the stream below it stop resolving, while the system above
    // still answers.
    EXPECT_EQ(p.IFGetNumDevices(tree.hIface, &count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.last_error().text, "Unknown hIface");
    EXPECT_EQ(p.DevGetInfo(tree.hDevice, 0, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.last_error().text, "Unknown hDevice");
    EXPECT_EQ(p.DSGetInfo(tree.hStream, 0, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.TLGetNumInterfaces(tree.hTL, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(p.IFClose(tree.hIface), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.last_error().text, "Unknown hIface");
}

// DevClose goes through IInterface::close_device. Afterwards the device's remote port is gone as
// well, while the interface still works.
TEST_F(CloseTest, DevCloseGoesThroughTheInterface)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    ModuleTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.open(p));
    p.TestCtl_Reset();
    ASSERT_EQ(p.DevClose(tree.hDevice), GC_ERR_SUCCESS);
    const RecordedCall close = last_call(p, "IInterface::close_device");
    EXPECT_EQ(close.target, tree.hIface);
    EXPECT_EQ(close.args, V{raw(tree.hDevice)});

    uint32_t count = 0;
    EXPECT_EQ(p.DevGetNumDataStreams(tree.hDevice, &count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.last_error().text, "Unknown hDevice");
    EXPECT_EQ(p.GCGetNumPortURLs(tree.hRemotePort, &count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.last_error().text, "Unknown hPort");
    EXPECT_EQ(p.IFGetNumDevices(tree.hIface, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(p.DevClose(tree.hDevice), GC_ERR_INVALID_HANDLE);
}

// A close that fails half-way (the stream's close below it throws) still
// closes everything else before it answers the failure: no handle below it
// resolves, its events are closed, its parent forgets it so that its id
// opens again, and a second close answers as for a closed handle. It used
// to stop at the throw, leaving the module marked closed with handles
// resolving, events open and its id taken.
TEST_F(CloseTest, ACloseThatThrowsHalfWayClosesEverythingElse)
{
    const struct {
        const char* name;
        GC_ERROR (*close)(const Producer&, const ModuleTree&);
        void* ModuleTree::*module; // its own event is registered on it
        // open_again reopens the closed module by its id from the module above it. TLClose has
        // none, because the system has no parent in the tree.
        GC_ERROR (*open_again)(const Producer&, const ModuleTree&, void**);
    } cases[] = {
        {"DevClose", [](const Producer& q, const ModuleTree& t) { return q.DevClose(t.hDevice); }, &ModuleTree::hDevice,
         [](const Producer& q, const ModuleTree& t, void** h) {
             return q.IFOpenDevice(t.hIface, "dev0", DEVICE_ACCESS_EXCLUSIVE, h);
         }},
        {"IFClose", [](const Producer& q, const ModuleTree& t) { return q.IFClose(t.hIface); }, &ModuleTree::hIface,
         [](const Producer& q, const ModuleTree& t, void** h) { return q.TLOpenInterface(t.hTL, "itf0", h); }},
        {"TLClose", [](const Producer& q, const ModuleTree& t) { return q.TLClose(t.hTL); }, &ModuleTree::hTL, nullptr},
    };
    // Each case initialises the library, builds its own tree and ends with GCCloseLib, so the
    // cases share no state.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
        ModuleTree tree;
        ASSERT_NO_FATAL_FAILURE(tree.open(p));
        EVENT_HANDLE own_event = nullptr;
        // tree.*c.module selects the case's module handle, so the custom event hangs on the very
        // module being closed.
        ASSERT_EQ(p.GCRegisterEvent(tree.*c.module, EVENT_CUSTOM_ID, &own_event), GC_ERR_SUCCESS);
        // The stream sits below all three modules, so each close meets the throw part way down.
        // Each close must still answer GC_ERR_OUT_OF_MEMORY.
        p.TestCtl_Script("IDataStream::close", TESTCTL_THROW_BAD_ALLOC, 0, nullptr);
        EXPECT_EQ(c.close(p, tree), GC_ERR_OUT_OF_MEMORY);
        p.TestCtl_Reset();

        uint32_t count = 0;
        EXPECT_EQ(p.DevGetNumDataStreams(tree.hDevice, &count), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(p.GCGetNumPortURLs(tree.hRemotePort, &count), GC_ERR_INVALID_HANDLE);
        // The closed module's own handle, used as a port, must no longer resolve either.
        EXPECT_EQ(p.GCGetNumPortURLs(tree.*c.module, &count), GC_ERR_INVALID_HANDLE);
        // Both events must be gone: the tree's own event and the one registered on the closed
        // module.
        for (EVENT_HANDLE e : {tree.hEvent, own_event}) {
            EXPECT_EQ(p.EventFlush(e), GC_ERR_INVALID_HANDLE) << "an event of the closed tree is still open";
        }
        EXPECT_EQ(c.close(p, tree), GC_ERR_INVALID_HANDLE);
        if (c.open_again != nullptr) {
            void* again = nullptr;
            // Reopening the same id from the parent proves the parent has forgotten the module.
            EXPECT_EQ(c.open_again(p, tree, &again), GC_ERR_SUCCESS) << "the closed module's id is still taken";
        }
        // After the library closes, no handle and no device object may remain from the half-closed
        // tree.
        ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
        EXPECT_EQ(p.HandleMapCount(), 0u);
        EXPECT_EQ(p.TestCtl_LiveObjects("device"), 0u);
    }
}

TEST_F(CloseTest, DSCloseGoesThroughTheDevice)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    ModuleTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.open(p));
    EVENT_HANDLE hNewBuffer = nullptr;
    // A new-buffer event is registered on the stream so the test can check that it ends along with
    // the stream.
    ASSERT_EQ(p.GCRegisterEvent(tree.hStream, EVENT_NEW_BUFFER, &hNewBuffer), GC_ERR_SUCCESS);
    p.TestCtl_Reset();
    ASSERT_EQ(p.DSClose(tree.hStream), GC_ERR_SUCCESS);
    const RecordedCall close = last_call(p, "IDevice::close_data_stream");
    EXPECT_EQ(close.target, tree.hDevice);
    EXPECT_EQ(close.args, V{raw(tree.hStream)});
    // The order recorded is the device's close_data_stream followed by the stream's own close,
    // both targeting the handles involved.
    EXPECT_EQ(last_call(p, "IDataStream::close").target, tree.hStream);

    EXPECT_EQ(p.DSGetInfo(tree.hStream, 0, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.last_error().text, "Unknown hDataStream");
    // The new-buffer event ends with the opening.
    EXPECT_EQ(p.EventFlush(hNewBuffer), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.last_error().text, "Unknown hEvent");
    uint32_t count = 0;
    // The device still answers after its stream is closed, and a second DSClose fails.
    EXPECT_EQ(p.DevGetNumDataStreams(tree.hDevice, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(p.DSClose(tree.hStream), GC_ERR_INVALID_HANDLE);
}

TEST_F(CloseTest, ARevokedBufferIsUnknownOnALiveStream)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    ModuleTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.open(p));
    void* memory = nullptr;
    void* user = nullptr;
    // Revoking returns the memory and user pointers that were given when the buffer was announced:
    // tree.memory's data and the tree's address.
    ASSERT_EQ(p.DSRevokeBuffer(tree.hStream, tree.hBuffer, &memory, &user), GC_ERR_SUCCESS);
    EXPECT_EQ(memory, tree.memory.data());
    EXPECT_EQ(user, &tree);
    // The stream stays open, yet the revoked buffer handle is now unknown to it.
    EXPECT_EQ(p.DSQueueBuffer(tree.hStream, tree.hBuffer), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.last_error().text, "Unknown hBuffer");
}

TEST_F(CloseTest, AStreamsCloseHoldsItsDeviceThroughTheDevicesClose)
{
    // A stream is a member of its device, so a DSClose that has resolved its
    // handle keeps the device alive. The device's close meanwhile (the fake's
    // gate holds the DSClose where it asks for the device) closes the device
    // and its stream at once; the held DSClose then finds the stream closed,
    // and the device's memory goes once the DSClose has ended.
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    ModuleTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.open(p));
    // The first request of the stream for its parent blocks until it is released.
    p.TestCtl_Script("IDataStream::parent", TESTCTL_BLOCK_ONCE, 0, nullptr);
    GC_ERROR result = 0;
    std::thread closer([&] { result = p.DSClose(tree.hStream); });
    // The wait is bounded by hang_limit_ms, so a DSClose that never reaches the gate fails the
    // test instead of stalling it.
    ASSERT_TRUE(p.TestCtl_WaitBlocked("IDataStream::parent", vd_test::hang_limit_ms));
    ASSERT_EQ(p.DevClose(tree.hDevice), GC_ERR_SUCCESS);
    uint32_t count = 0;
    EXPECT_EQ(p.DevGetNumDataStreams(tree.hDevice, &count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.last_error().text, "Unknown hDevice");
    // The device is closed and no longer resolves, but one device object is still alive because
    // the held DSClose keeps it.
    EXPECT_EQ(p.TestCtl_LiveObjects("device"), 1u);
    EXPECT_EQ(p.DSGetInfo(tree.hStream, 0, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    p.TestCtl_ReleaseGate("IDataStream::parent");
    closer.join();
    // Once released, DSClose finds its stream already closed and answers INVALID_HANDLE. The
    // device's memory is then freed.
    EXPECT_EQ(result, GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.TestCtl_LiveObjects("device"), 0u);
    EXPECT_EQ(p.TestCtl_LiveObjects("stream"), 0u);
    EXPECT_EQ(p.DSGetInfo(tree.hStream, 0, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
}

// ---- Argument checks made by the exports themselves -------------------------------

using ArgumentCheckTest = TestProducerTest;

TEST_F(ArgumentCheckTest, ReadAndWritePortCheckTheirPointersBeforeAnythingElse)
{
    using PortCall = GC_ERROR (*)(const Producer&, void* hPort, void* buffer, size_t* size);
    const struct {
        const char* name;
        PortCall call;
    } exports[] = {
        {"GCReadPort",
         [](const Producer& producer, void* h, void* b, size_t* s) { return producer.GCReadPort(h, 0, b, s); }},
        {"GCWritePort",
         [](const Producer& producer, void* h, void* b, size_t* s) { return producer.GCWritePort(h, 0, b, s); }},
    };
    for (const auto& e : exports) {
        SCOPED_TRACE(e.name);
        // Every export starts uninitialised, so the first four calls show the pointer checks come
        // even before the initialisation check.
        p.close_all();
        unsigned char data[8] = {};
        size_t size = sizeof data;
        // Not initialised, null handle: the pointers are still tested first.
        EXPECT_EQ(e.call(p, nullptr, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(e.call(p, nullptr, data, nullptr), GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(e.call(p, nullptr, nullptr, &size), GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(e.call(p, nullptr, data, &size), GC_ERR_NOT_INITIALIZED);

        ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
        EXPECT_EQ(e.call(p, nullptr, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
        // The checking order is piSize, then pBuffer, then a null handle, then an unknown handle.
        // Each later call fixes exactly one of the earlier faults.
        EXPECT_EQ(p.last_error().text, "piSize == nullptr");
        EXPECT_EQ(e.call(p, nullptr, nullptr, &size), GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(p.last_error().text, "pBuffer == nullptr");
        EXPECT_EQ(e.call(p, nullptr, data, &size), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(p.last_error().text, "hPort == nullptr");
        // The address of a local array is not a handle, so it must be reported as unknown.
        EXPECT_EQ(e.call(p, data, data, &size), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(p.last_error().text, "Unknown hPort");
    }
}

TEST_F(ArgumentCheckTest, GetNumPortURLsChecksItsPointerBeforeTheHandle)
{
    EXPECT_EQ(p.GCGetNumPortURLs(nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    // The text is read after GCInitLib. It is the one stored by the uninitialised call, which
    // failed on its null pointer.
    EXPECT_EQ(p.last_error().text, "piNumURLs == nullptr");
    uint32_t count = 0;
    EXPECT_EQ(p.GCGetNumPortURLs(nullptr, &count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.last_error().text, "hPort == nullptr");
}

TEST_F(ArgumentCheckTest, OpenDeviceRefusesUnknownAndNoAccessBeforeTheHandleCheck)
{
    DEV_HANDLE h = nullptr;
    // Both DEVICE_ACCESS_UNKNOWN and DEVICE_ACCESS_NONE are refused before the initialisation and
    // handle checks. Any other flag value gets as far as the null handle.
    EXPECT_EQ(p.IFOpenDevice(nullptr, "dev0", DEVICE_ACCESS_UNKNOWN, &h), GC_ERR_INVALID_PARAMETER);
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(p.last_error().text, "iOpenFlags == GenTL::DEVICE_ACCESS_UNKNOWN");
    EXPECT_EQ(p.IFOpenDevice(nullptr, "dev0", DEVICE_ACCESS_NONE, &h), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(p.last_error().text, "iOpenFlags == GenTL::DEVICE_ACCESS_NONE");
    EXPECT_EQ(p.IFOpenDevice(nullptr, "dev0", DEVICE_ACCESS_EXCLUSIVE, &h), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.last_error().text, "hIface == nullptr");

    ModuleTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.open(p));
    // Every other value, including the out-of-range 1000, must reach open_device unchanged as its
    // second recorded argument. Each device is closed again so that dev1 can be reopened on the
    // next pass.
    for (DEVICE_ACCESS_FLAGS flags : {2, 3, 4, 1000, 7}) {
        ASSERT_EQ(p.IFOpenDevice(tree.hIface, "dev1", flags, &h), GC_ERR_SUCCESS) << flags;
        EXPECT_EQ(last_call(p, "IInterface::open_device").args[1], raw(flags));
        ASSERT_EQ(p.DevClose(h), GC_ERR_SUCCESS);
    }
}

} // namespace
} // namespace ApiTest
