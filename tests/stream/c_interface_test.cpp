// The consumer's whole road through the C interface, with a test frame
// source standing in for the camera: announce and allocate, queue, register
// the new-buffer event, start, receive filled buffers oldest first with
// their info, requeue, stop, every flush mode, revoke and close.
#include "stream_cti.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

using namespace GenTL;
using namespace stream_test;

namespace {

// Size of every buffer in these tests; the oversized frame in EdgeCasesOfFrames is kSize + 10, so
// it overflows its buffer by 10 bytes.
constexpr size_t kSize = 8192;

// Every helper and test goes through this one loaded interface rather than keeping its own.
StreamCti& cti() { return loaded_stream_cti(); }

// Result of one buffer-info query; when code is nonzero, type, value and text keep their defaults.
struct Info {
    GC_ERROR code = 0;
    INFO_DATATYPE type = 0;
    uint64_t value = 0;
    std::string text;
};

// Queries one command into a 256-byte scratch area and sorts the answer by its reported type:
// strings go to text, anything else to value. A failed call leaves everything but code untouched.
Info buffer_info(DS_HANDLE ds, BUFFER_HANDLE b, BUFFER_INFO_CMD cmd)
{
    Info out;
    // Zeroed so a string shorter than the area ends at a NUL byte.
    unsigned char bytes[256] = {};
    // In-out: the call reads the area's capacity and writes back how many bytes it filled.
    size_t size = sizeof(bytes);
    out.code = cti().DSGetBufferInfo(ds, b, cmd, &out.type, bytes, &size);
    // Only a successful call is decoded; a failing command keeps value at 0, which is why queued()
    // reads an error as not queued.
    if (out.code == 0) {
        if (out.type == INFO_DATATYPE_STRING)
            out.text = reinterpret_cast<const char*>(bytes);
        else
            std::memcpy(&out.value, bytes, std::min<size_t>(size, 8));
    }
    // At most 8 bytes are copied into value, so a one-byte BOOL8 answer sets only one byte and the
    // rest stays zero.
    return out;
}

// Reads a numeric stream property of up to 8 bytes; a failure is recorded as a non-fatal test
// failure tagged with the command, and value starts at 0.
uint64_t stream_info(DS_HANDLE ds, STREAM_INFO_CMD cmd)
{
    uint64_t value = 0;
    INFO_DATATYPE type = 0;
    size_t size = sizeof(value);
    EXPECT_EQ(cti().DSGetInfo(ds, cmd, &type, &value, &size), 0) << cmd;
    return value;
}

// Same pattern as stream_info, but for properties of an event handle such as its queue depth.
uint64_t event_info(EVENT_HANDLE e, EVENT_INFO_CMD cmd)
{
    uint64_t value = 0;
    INFO_DATATYPE type = 0;
    size_t size = sizeof(value);
    EXPECT_EQ(cti().EventGetInfo(e, cmd, &type, &value, &size), 0) << cmd;
    return value;
}

// The next delivered buffer, or null when none waits.
BUFFER_HANDLE next(EVENT_HANDLE e, void** user = nullptr)
{
    // A zero timeout makes EventGetData return at once, so an empty event queue gives a nonzero
    // code and this returns null.
    S_EVENT_NEW_BUFFER record{};
    size_t size = sizeof(record);
    if (cti().EventGetData(e, &record, &size, 0) != 0)
        return nullptr;
    // Checks the call filled the whole record, not a shorter one.
    EXPECT_EQ(size, sizeof(record));
    if (user != nullptr)
        *user = record.pUserPointer;
    return record.BufferHandle;
}

// A failing query counts as not queued, because buffer_info leaves value at 0.
bool queued(DS_HANDLE ds, BUFFER_HANDLE b) { return buffer_info(ds, b, BUFFER_INFO_IS_QUEUED).value != 0; }

using CInterfaceTest = NoLeftoversTest;

// Walks one stream through the whole consumer sequence. The handles in hs keep their index, so
// every check can name the buffer it expects.
TEST_F(CInterfaceTest, WholeConsumerRoad)
{
    auto& c = cti();
    // OpenStream supplies the iface, device and stream handles used below and closed at the end.
    OpenStream open(c);
    const DS_HANDLE ds = open.stream;

    // Three buffers of our own memory, three the producer allocates.
    std::vector<std::unique_ptr<std::array<uint8_t, kSize>>> memory;
    std::vector<BUFFER_HANDLE> hs;
    // User pointer 0x100 + i tags buffer i, so the pointer handed back by next() and
    // DSRevokeBuffer shows which index came back; for example, hs[4] carries 0x104.
    for (uintptr_t i = 0; i < 6; ++i) {
        BUFFER_HANDLE h = nullptr;
        void* user = reinterpret_cast<void*>(0x100 + i);
        // Indices 0-2 use test-owned memory, 3-5 producer memory; at revoke the first three return
        // their own base pointer and the rest return null.
        if (i < 3) {
            memory.push_back(std::make_unique<std::array<uint8_t, kSize>>());
            ASSERT_EQ(c.DSAnnounceBuffer(ds, memory.back()->data(), kSize, user, &h), 0);
        } else {
            ASSERT_EQ(c.DSAllocAndAnnounceBuffer(ds, kSize, user, &h), 0);
        }
        hs.push_back(h);
    }
    EXPECT_EQ(stream_info(ds, STREAM_INFO_NUM_ANNOUNCED), 6U);
    // Queued in index order 0 to 5, so hs[5] is the most recently queued.
    for (BUFFER_HANDLE h : hs)
        ASSERT_EQ(c.DSQueueBuffer(ds, h), 0);
    EXPECT_EQ(stream_info(ds, STREAM_INFO_NUM_QUEUED), 6U);

    EVENT_HANDLE ev = nullptr;
    // Registered before start, so every delivered buffer appears as an event record.
    ASSERT_EQ(c.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev), 0);
    ASSERT_EQ(c.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
    // Only the lowest byte takes part in the comparison.
    EXPECT_EQ(stream_info(ds, STREAM_INFO_IS_GRABBING) & 0xFF, 1U);

    // Three frames fill the three most recently queued buffers, newest first;
    // they come out in the order they were filled.
    for (uint64_t id = 1; id <= 3; ++id)
        ASSERT_EQ(c.Deliver(ds, 1000 * id, id, 5000 + id, 0x01080001), 1);
    // All three filled buffers wait both as stream output and as event records until fetched.
    EXPECT_EQ(stream_info(ds, STREAM_INFO_NUM_AWAIT_DELIVERY), 3U);
    EXPECT_EQ(event_info(ev, EVENT_NUM_IN_QUEUE), 3U);
    // Traced: id 1 fills hs[5] with user 0x105, size 1000, timestamp 5001; id 3 fills hs[3] with
    // user 0x103, size 3000, timestamp 5003.
    for (uint64_t id = 1; id <= 3; ++id) {
        void* user = nullptr;
        const BUFFER_HANDLE got = next(ev, &user);
        ASSERT_EQ(got, hs[6 - id]) << id;
        EXPECT_EQ(user, reinterpret_cast<void*>(0x100 + 6 - id));
        EXPECT_EQ(buffer_info(ds, got, BUFFER_INFO_FRAMEID).value, id);
        EXPECT_EQ(buffer_info(ds, got, BUFFER_INFO_SIZE_FILLED).value, 1000 * id);
        EXPECT_EQ(buffer_info(ds, got, BUFFER_INFO_TIMESTAMP).value, 5000 + id);
    }
    // After the three records a fourth read finds the event queue empty.
    EXPECT_EQ(next(ev), nullptr);
    // The delivered count reaches 3 only after the records have been fetched.
    EXPECT_EQ(stream_info(ds, STREAM_INFO_NUM_DELIVERED), 3U);

    // Every buffer-info command of the stream, one by one and stacked.
    const BUFFER_HANDLE b = hs[5];
    // Expected type and result code per command; the type is checked only where the code is 0.
    struct Expect {
        BUFFER_INFO_CMD cmd;
        INFO_DATATYPE type;
        GC_ERROR code;
    };
    // Three entries fail as not implemented, among them the out-of-range command 31; the rest must
    // answer with the listed type.
    const std::vector<Expect> commands = {
        {BUFFER_INFO_BASE, INFO_DATATYPE_PTR, 0},
        {BUFFER_INFO_SIZE, INFO_DATATYPE_SIZET, 0},
        {BUFFER_INFO_USER_PTR, INFO_DATATYPE_PTR, 0},
        {BUFFER_INFO_TIMESTAMP, INFO_DATATYPE_UINT64, 0},
        {BUFFER_INFO_NEW_DATA, INFO_DATATYPE_BOOL8, 0},
        {BUFFER_INFO_IS_QUEUED, INFO_DATATYPE_BOOL8, 0},
        {BUFFER_INFO_IS_ACQUIRING, INFO_DATATYPE_BOOL8, 0},
        {BUFFER_INFO_IS_INCOMPLETE, INFO_DATATYPE_BOOL8, 0},
        {BUFFER_INFO_TLTYPE, INFO_DATATYPE_STRING, 0},
        {BUFFER_INFO_SIZE_FILLED, INFO_DATATYPE_SIZET, 0},
        {BUFFER_INFO_WIDTH, INFO_DATATYPE_SIZET, 0},
        {BUFFER_INFO_HEIGHT, INFO_DATATYPE_SIZET, 0},
        {BUFFER_INFO_XOFFSET, INFO_DATATYPE_SIZET, 0},
        {BUFFER_INFO_YOFFSET, INFO_DATATYPE_SIZET, 0},
        {BUFFER_INFO_XPADDING, INFO_DATATYPE_SIZET, 0},
        {BUFFER_INFO_YPADDING, INFO_DATATYPE_SIZET, 0},
        {BUFFER_INFO_FRAMEID, INFO_DATATYPE_UINT64, 0},
        {BUFFER_INFO_IMAGEPRESENT, INFO_DATATYPE_BOOL8, 0},
        {BUFFER_INFO_IMAGEOFFSET, INFO_DATATYPE_SIZET, 0},
        {BUFFER_INFO_PAYLOADTYPE, INFO_DATATYPE_SIZET, 0},
        {BUFFER_INFO_PIXELFORMAT, INFO_DATATYPE_UINT64, 0},
        {BUFFER_INFO_PIXELFORMAT_NAMESPACE, INFO_DATATYPE_UINT64, 0},
        {BUFFER_INFO_DELIVERED_IMAGEHEIGHT, INFO_DATATYPE_SIZET, 0},
        {BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE, 0, GC_ERR_NOT_IMPLEMENTED},
        {BUFFER_INFO_CHUNKLAYOUTID, INFO_DATATYPE_UINT64, 0},
        {BUFFER_INFO_FILENAME, 0, GC_ERR_NOT_IMPLEMENTED},
        {BUFFER_INFO_PIXEL_ENDIANNESS, INFO_DATATYPE_INT32, 0},
        {BUFFER_INFO_DATA_SIZE, INFO_DATATYPE_SIZET, 0},
        {BUFFER_INFO_TIMESTAMP_NS, INFO_DATATYPE_UINT64, 0},
        {BUFFER_INFO_DATA_LARGER_THAN_BUFFER, INFO_DATATYPE_BOOL8, 0},
        {BUFFER_INFO_CONTAINS_CHUNKDATA, INFO_DATATYPE_BOOL8, 0},
        {BUFFER_INFO_CMD(31), 0, GC_ERR_NOT_IMPLEMENTED},
    };
    // One 64-byte answer area per command, kept alive across the stacked call, which writes into
    // them.
    std::vector<std::array<uint8_t, 64>> stacked_bytes(commands.size());
    std::vector<DS_BUFFER_INFO_STACKED> stacked(commands.size());
    for (size_t i = 0; i < commands.size(); ++i) {
        const Info one = buffer_info(ds, b, commands[i].cmd);
        EXPECT_EQ(one.code, commands[i].code) << commands[i].cmd;
        if (one.code == 0) {
            EXPECT_EQ(one.type, commands[i].type) << commands[i].cmd;
        }
        // Fields are command, type (out), buffer, size and result; the result starts at 1, so each
        // entry passes only if the stacked call writes its result.
        stacked[i] = DS_BUFFER_INFO_STACKED{commands[i].cmd, 0, stacked_bytes[i].data(), 64, 1};
    }
    // The stacked call as a whole reports success even though three entries fail one by one.
    ASSERT_EQ(c.DSGetBufferInfoStacked(ds, b, stacked.data(), stacked.size()), 0);
    for (size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(stacked[i].iResult, commands[i].code) << commands[i].cmd;
        if (commands[i].code == 0) {
            EXPECT_EQ(stacked[i].iType, commands[i].type) << commands[i].cmd;
        }
    }
    // Same TL type text as STREAM_INFO_TLTYPE in StreamPortDescribesTheDevicesTlType.
    EXPECT_EQ(buffer_info(ds, b, BUFFER_INFO_TLTYPE).text, "Custom");
    // An announced buffer reports the consumer's own memory as its base.
    EXPECT_EQ(buffer_info(ds, hs[0], BUFFER_INFO_BASE).value, reinterpret_cast<uintptr_t>(memory[0]->data()));
    EXPECT_EQ(buffer_info(ds, b, BUFFER_INFO_PIXELFORMAT).value, 0x01080001U);
    EXPECT_EQ(buffer_info(ds, b, BUFFER_INFO_IS_INCOMPLETE).value, 0U);
    size_t chunks = 0;
    // A buffer without chunks answers GC_ERR_NO_DATA rather than a count of 0.
    EXPECT_EQ(c.DSGetBufferChunkData(ds, b, nullptr, &chunks), GC_ERR_NO_DATA);

    // Requeue the three; the next frame goes to the last requeued.
    for (uint64_t id = 1; id <= 3; ++id)
        ASSERT_EQ(c.DSQueueBuffer(ds, hs[6 - id]), 0);
    // hs[5], hs[4], hs[3] were requeued in that order, and hs[0..2] were queued since the start;
    // the frame goes to hs[3], the one queued last of all.
    ASSERT_EQ(c.Deliver(ds, 100, 10, 0, 0), 1);
    EXPECT_EQ(next(ev), hs[3]);
    // Back to six queued, so the stop below has all six to keep.
    ASSERT_EQ(c.DSQueueBuffer(ds, hs[3]), 0);

    // Stop: the queued buffers stay queued.
    ASSERT_EQ(c.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), 0);
    EXPECT_EQ(stream_info(ds, STREAM_INFO_NUM_QUEUED), 6U);
    EXPECT_EQ(stream_info(ds, STREAM_INFO_IS_GRABBING) & 0xFF, 0U);

    // Every flush mode.
    ASSERT_EQ(c.DSFlushQueue(ds, ACQ_QUEUE_INPUT_TO_OUTPUT), 0);
    // INPUT_TO_OUTPUT moves all six to the output side even while stopped, in queue order 0, 1, 2,
    // 5, 4, 3.
    EXPECT_EQ(stream_info(ds, STREAM_INFO_NUM_QUEUED), 0U);
    EXPECT_EQ(stream_info(ds, STREAM_INFO_NUM_AWAIT_DELIVERY), 6U);
    EXPECT_EQ(next(ev), hs[0]); // queue order
    ASSERT_EQ(c.DSFlushQueue(ds, ACQ_QUEUE_OUTPUT_DISCARD), 0);
    // After hs[0] is fetched, OUTPUT_DISCARD drops the other five waiting buffers.
    EXPECT_EQ(stream_info(ds, STREAM_INFO_NUM_AWAIT_DELIVERY), 0U);
    // hs[0] is held by the consumer and the rest were discarded, so none is queued.
    for (BUFFER_HANDLE h : hs)
        EXPECT_FALSE(queued(ds, h));
    // hs[2] is queued first; UNQUEUED_TO_INPUT adds the other five without queuing hs[2] a second
    // time, giving 6.
    ASSERT_EQ(c.DSQueueBuffer(ds, hs[2]), 0);
    ASSERT_EQ(c.DSFlushQueue(ds, ACQ_QUEUE_UNQUEUED_TO_INPUT), 0);
    EXPECT_EQ(stream_info(ds, STREAM_INFO_NUM_QUEUED), 6U);
    ASSERT_EQ(c.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD), 0);
    EXPECT_EQ(stream_info(ds, STREAM_INFO_NUM_QUEUED), 0U);
    for (BUFFER_HANDLE h : hs)
        EXPECT_FALSE(queued(ds, h));
    // ALL_TO_INPUT brings all six back, including ones the consumer held.
    ASSERT_EQ(c.DSFlushQueue(ds, ACQ_QUEUE_ALL_TO_INPUT), 0);
    EXPECT_EQ(stream_info(ds, STREAM_INFO_NUM_QUEUED), 6U);
    // Mode 5 lies outside the modes used above and is refused.
    EXPECT_EQ(c.DSFlushQueue(ds, 5), GC_ERR_NOT_IMPLEMENTED);
    // An empty answer from list_problem is expected after all these flushes.
    EXPECT_EQ(c.list_problem(ds), "");

    // Revoke: only what the consumer holds.
    void* base = nullptr;
    void* user = nullptr;
    // hs[0] is still queued, and a queued buffer cannot be revoked.
    EXPECT_EQ(c.DSRevokeBuffer(ds, hs[0], &base, &user), GC_ERR_RESOURCE_IN_USE);
    // Nothing is queued after this, so each revoke below succeeds.
    ASSERT_EQ(c.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD), 0);
    for (size_t i = 0; i < hs.size(); ++i) {
        ASSERT_EQ(c.DSRevokeBuffer(ds, hs[i], &base, &user), 0) << i;
        EXPECT_EQ(base, i < 3 ? memory[i]->data() : nullptr);
        EXPECT_EQ(user, reinterpret_cast<void*>(0x100 + i));
    }
    EXPECT_EQ(stream_info(ds, STREAM_INFO_NUM_ANNOUNCED), 0U);
    // A revoked handle is unknown to the stream.
    EXPECT_EQ(c.DSQueueBuffer(ds, hs[0]), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(c.last_error_text(), "Unknown hBuffer");

    // Closed in order: event, stream, device, interface; a second DSClose on the same handle is
    // rejected.
    ASSERT_EQ(c.GCUnregisterEvent(ds, EVENT_NEW_BUFFER), 0);
    ASSERT_EQ(c.DSClose(ds), 0);
    EXPECT_EQ(c.DSClose(ds), GC_ERR_INVALID_HANDLE);
    ASSERT_EQ(c.DevClose(open.device), 0);
    ASSERT_EQ(c.IFClose(open.iface), 0);
}

// Start fails with four announced buffers and succeeds once a fifth is announced, though none was
// ever queued.
TEST_F(CInterfaceTest, StartNeedsFiveAnnouncedBuffers)
{
    auto& c = cti();
    OpenStream open(c);
    BUFFER_HANDLE h = nullptr;
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(c.DSAllocAndAnnounceBuffer(open.stream, 64, nullptr, &h), 0);
    EXPECT_EQ(c.DSStartAcquisition(open.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_INVALID_BUFFER);
    EXPECT_EQ(c.last_error_text(), "Number of announced buffers < BUF_ANNOUNCE_MIN (5)");
    // Start needs only the announced count, not queued buffers.
    ASSERT_EQ(c.DSAllocAndAnnounceBuffer(open.stream, 64, nullptr, &h), 0);
    EXPECT_EQ(c.DSStartAcquisition(open.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
}

// Five producer-allocated buffers, none queued at start.
TEST_F(CInterfaceTest, EdgeCasesOfFrames)
{
    auto& c = cti();
    OpenStream open(c);
    const DS_HANDLE ds = open.stream;
    std::vector<BUFFER_HANDLE> hs(5);
    for (auto& h : hs)
        ASSERT_EQ(c.DSAllocAndAnnounceBuffer(ds, kSize, nullptr, &h), 0);
    EVENT_HANDLE ev = nullptr;
    ASSERT_EQ(c.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev), 0);
    ASSERT_EQ(c.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);

    // Empty pool: an underrun and a lost frame.
    EXPECT_EQ(c.Deliver(ds, 100, 1, 0, 0), 0);
    // A frame with no queued buffer makes Deliver return 0 and raises the underrun count and the
    // lost-frame count by one each.
    EXPECT_EQ(stream_info(ds, STREAM_INFO_NUM_UNDERRUN), 1U);
    EXPECT_EQ(c.LostFrames(ds), 1);

    // Queue C, B, A: they fill in that order and come back in fill order.
    const BUFFER_HANDLE a = hs[0], b = hs[1], cc = hs[2];
    // A is queued last, so it is filled first.
    ASSERT_EQ(c.DSQueueBuffer(ds, cc), 0);
    ASSERT_EQ(c.DSQueueBuffer(ds, b), 0);
    ASSERT_EQ(c.DSQueueBuffer(ds, a), 0);
    for (uint64_t id = 1; id <= 3; ++id)
        ASSERT_EQ(c.Deliver(ds, 100, id, 0, 0), 1);
    // Fill order is A with id 1, B with id 2, C with id 3; C carrying frame id 3 confirms the
    // order.
    EXPECT_EQ(next(ev), a);
    EXPECT_EQ(next(ev), b);
    EXPECT_EQ(next(ev), cc);
    EXPECT_EQ(buffer_info(ds, cc, BUFFER_INFO_FRAMEID).value, 3U);

    // A frame larger than its buffer.
    ASSERT_EQ(c.DSQueueBuffer(ds, a), 0);
    // The 8202-byte frame is cut to 8192; both filled size and data size report kSize, and the
    // incomplete and larger-than-buffer flags are set.
    ASSERT_EQ(c.Deliver(ds, kSize + 10, 4, 0, 0), 1);
    ASSERT_EQ(next(ev), a);
    EXPECT_EQ(buffer_info(ds, a, BUFFER_INFO_SIZE_FILLED).value, kSize);
    EXPECT_EQ(buffer_info(ds, a, BUFFER_INFO_DATA_SIZE).value, kSize);
    EXPECT_EQ(buffer_info(ds, a, BUFFER_INFO_IS_INCOMPLETE).value, 1U);
    EXPECT_EQ(buffer_info(ds, a, BUFFER_INFO_DATA_LARGER_THAN_BUFFER).value, 1U);

    // Queued twice, and the same buffer on the other camera's stream.
    ASSERT_EQ(c.DSQueueBuffer(ds, a), 0);
    // A buffer already queued is refused with RESOURCE_IN_USE.
    EXPECT_EQ(c.DSQueueBuffer(ds, a), GC_ERR_RESOURCE_IN_USE);
    DEV_HANDLE other_device = nullptr;
    DS_HANDLE other = nullptr;
    // A second device on the same interface with its own stream; that stream never announced b.
    ASSERT_EQ(c.IFOpenDevice(open.iface, "cam1", DEVICE_ACCESS_EXCLUSIVE, &other_device), 0);
    ASSERT_EQ(c.DevOpenDataStream(other_device, "cam1/Stream0", &other), 0);
    // Queuing a foreign buffer gives INVALID_HANDLE, while revoking it gives GC_ERR_ERROR with a
    // different text.
    EXPECT_EQ(c.DSQueueBuffer(other, b), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(c.last_error_text(), "Unknown hBuffer");
    EXPECT_EQ(c.DSRevokeBuffer(other, b, nullptr, nullptr), GC_ERR_ERROR);
    EXPECT_EQ(c.last_error_text(), "pBuffer was not announced");
    // Neither failed call touched the first stream's buffers.
    EXPECT_EQ(stream_info(ds, STREAM_INFO_NUM_ANNOUNCED), 5U);

    // Memory that cannot be had.
    BUFFER_HANDLE huge = nullptr;
    // 2^62 bytes cannot be allocated; the failure announces nothing, so the count stays at 5.
    EXPECT_EQ(c.DSAllocAndAnnounceBuffer(ds, size_t{1} << 62, nullptr, &huge), GC_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(stream_info(ds, STREAM_INFO_NUM_ANNOUNCED), 5U);

    // Unregistering hands the waiting buffers back; a frame then keeps its buffer.
    ASSERT_EQ(c.Deliver(ds, 100, 5, 0, 0), 1);
    // Frame 5 filled a, the only queued buffer, and it waits for delivery; unregistering releases
    // it without queuing it again.
    ASSERT_EQ(c.GCUnregisterEvent(ds, EVENT_NEW_BUFFER), 0);
    EXPECT_FALSE(queued(ds, a));
    ASSERT_EQ(c.DSQueueBuffer(ds, a), 0);
    // With no event registered the frame is accepted, but a stays queued instead of going to the
    // output.
    ASSERT_EQ(c.Deliver(ds, 100, 6, 0, 0), 1);
    EXPECT_TRUE(queued(ds, a));
    EXPECT_EQ(c.list_problem(ds), "");
}

// Closing while frames arrive must stop the stream and invalidate its buffer and event handles.
TEST_F(CInterfaceTest, ClosingARunningStreamStopsItAndKillsItsBufferAndEventHandles)
{
    auto& c = cti();
    OpenStream open(c);
    const DS_HANDLE ds = open.stream;
    std::vector<BUFFER_HANDLE> hs(5);
    for (auto& h : hs) {
        ASSERT_EQ(c.DSAllocAndAnnounceBuffer(ds, kSize, nullptr, &h), 0);
        ASSERT_EQ(c.DSQueueBuffer(ds, h), 0);
    }
    EVENT_HANDLE ev = nullptr;
    ASSERT_EQ(c.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev), 0);
    ASSERT_EQ(c.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
    ASSERT_EQ(c.FreeRun(ds, 1), 1); // frames arrive while the stream closes
    ASSERT_EQ(c.DSClose(ds), 0);
    // After the close, Kills on the device reports 1.
    EXPECT_EQ(c.Kills(open.device), 1);
    // The closed stream handle is rejected before any output pointer would be used.
    EXPECT_EQ(c.DSGetInfo(ds, STREAM_INFO_NUM_ANNOUNCED, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    ASSERT_EQ(c.FreeRun(open.device, 0), 1);

    // Opened again: the same stream, empty and stopped; the old buffer handles are dead.
    DS_HANDLE again = nullptr;
    // Reopening the same stream name on the same device gives a stream with no buffers that is not
    // grabbing.
    ASSERT_EQ(c.DevOpenDataStream(open.device, "cam0/Stream0", &again), 0);
    EXPECT_EQ(stream_info(again, STREAM_INFO_NUM_ANNOUNCED), 0U);
    EXPECT_EQ(stream_info(again, STREAM_INFO_NUM_QUEUED), 0U);
    EXPECT_EQ(stream_info(again, STREAM_INFO_IS_GRABBING) & 0xFF, 0U);
    // Handles from the first opening are unknown to the new one.
    for (BUFFER_HANDLE h : hs) {
        EXPECT_EQ(c.DSQueueBuffer(again, h), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(c.last_error_text(), "Unknown hBuffer");
    }
    // The event ended with the opening; the new opening registers its own.
    uint64_t type = 0;
    INFO_DATATYPE t = 0;
    size_t size = sizeof(type);
    // The event registered on the first opening is rejected as unknown.
    EXPECT_EQ(c.EventGetInfo(ev, EVENT_EVENT_TYPE, &t, &type, &size), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(c.last_error_text(), "Unknown hEvent");
    EVENT_HANDLE second = nullptr;
    // The new opening gets a new event handle, distinct from the dead one.
    EXPECT_EQ(c.GCRegisterEvent(again, EVENT_NEW_BUFFER, &second), GC_ERR_SUCCESS);
    EXPECT_NE(second, ev);
}

// The stream handle serves both for stream info and as a port; its parent is the device that
// opened it.
TEST_F(CInterfaceTest, StreamPortDescribesTheDevicesTlType)
{
    auto& c = cti();
    OpenStream open(c);
    char text[64] = {};
    size_t size = sizeof(text);
    INFO_DATATYPE type = 0;
    // The stream reports the same TL type text that its buffers reported.
    ASSERT_EQ(c.DSGetInfo(open.stream, STREAM_INFO_TLTYPE, &type, text, &size), 0);
    EXPECT_STREQ(text, "Custom");
    size = sizeof(text);
    // Port queries accept the stream handle and name its module TLDataStream.
    ASSERT_EQ(c.GCGetPortInfo(open.stream, PORT_INFO_MODULE, &type, text, &size), 0);
    EXPECT_STREQ(text, "TLDataStream");
    DEV_HANDLE parent = nullptr;
    ASSERT_EQ(c.DSGetParentDev(open.stream, &parent), 0);
    EXPECT_EQ(parent, open.device);
}

} // namespace
