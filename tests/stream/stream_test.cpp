// The acquisition engine with a test frame source: buffers and their info,
// the input pool and output queue, start, stop, every flush mode, revoke
// and close.
#include "stream_fakes.hpp"
#include "stream_support.hpp"
#include "threads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

using namespace stream_test;

namespace {

// Size announced for each consumer buffer; each block in memory is 64 bytes longer, a guard zone
// that must stay untouched.
constexpr uint64_t kBufferSize = 4096;

// Fixture: a fresh world and stream per test. memory holds the consumer blocks for the whole test
// so announced addresses stay valid, and TearDown checks the lists after each test, FlushTest's
// included.
class StreamTest : public ::testing::Test {
protected:
    StreamWorld world;
    TestStream& s = world.stream();
    // Each block sits behind a unique_ptr, so growing the vector moves only the pointers and
    // announced addresses stay fixed.
    std::vector<std::unique_ptr<std::array<uint8_t, kBufferSize + 64>>> memory;

    void TearDown() override { EXPECT_EQ(check_lists(s.snapshot_lists()), ""); }

    // Consumer memory with a guard zone behind the announced size.
    BUFFER_HANDLE announce(TestStream& stream, void* user = nullptr)
    {
        memory.push_back(std::make_unique<std::array<uint8_t, kBufferSize + 64>>());
        // 0xEE marks untouched bytes: tests check that bytes past a frame, past kBufferSize, or in
        // revoked consumer memory still hold it.
        memory.back()->fill(0xEE);
        BUFFER_HANDLE h = nullptr;
        // EXPECT rather than ASSERT, since gtest's ASSERT macros compile only in functions
        // returning void.
        EXPECT_TRUE(stream.announce_buffer(memory.back()->data(), kBufferSize, user, &h).ok());
        return h;
    }
    // Announces on the fixture's own stream.
    BUFFER_HANDLE announce(void* user = nullptr) { return announce(s, user); }
    std::vector<BUFFER_HANDLE> announce_n(size_t n)
    {
        std::vector<BUFFER_HANDLE> out;
        for (size_t i = 0; i < n; ++i)
            out.push_back(announce(reinterpret_cast<void*>(0x1000 + i)));
        return out;
    }
    static Buffer& buf(BUFFER_HANDLE h) { return buffer_at(h); }
    // A failed ASSERT in a helper returns only from the helper; the test body goes on after a
    // refused queue.
    void queue(BUFFER_HANDLE h) { ASSERT_TRUE(s.queue_buffer(buf(h)).ok()); }
    void queue_all(const std::vector<BUFFER_HANDLE>& hs)
    {
        for (BUFFER_HANDLE h : hs)
            queue(h);
    }
    // Looks the event object up in g_handleMap by the handle register_event gave; the returned
    // shared_ptr keeps the object alive after unregister or close, so tests can see how a closed
    // event answers.
    std::shared_ptr<IEvent> register_event(EVENT_HANDLE* out = nullptr)
    {
        EVENT_HANDLE h = nullptr;
        EXPECT_TRUE(s.register_event(EVENT_NEW_BUFFER, &h).ok());
        if (out != nullptr)
            *out = h;
        std::shared_ptr<IEvent> event;
        g_handleMap.lookup(h, event);
        return event;
    }
    // The next delivered buffer, or null when none is waiting.
    static BUFFER_HANDLE next(IEvent& event, uint64_t timeout = 0)
    {
        NewBufferEventData record{};
        size_t size = sizeof(record);
        if (!event.get_data(&record, &size, timeout).ok())
            return nullptr;
        return record.buffer;
    }
    // Wraps get_info in answer_of, which passes a 512-byte buffer and decodes the reply by the
    // type returned.
    Answer stream_info(STREAM_INFO_CMD cmd)
    {
        return answer_of([&](INFO_DATATYPE* t, void* b, size_t* n) { return s.get_info(cmd, t, b, n); });
    }
    // Fails the test on a nonzero code and still returns the value, 0 in that case.
    uint64_t stream_value(STREAM_INFO_CMD cmd)
    {
        const Answer a = stream_info(cmd);
        EXPECT_EQ(a.code, 0) << "command " << cmd;
        return a.value;
    }
    Answer buffer_info(BUFFER_HANDLE h, BUFFER_INFO_CMD cmd)
    {
        return answer_of([&](INFO_DATATYPE* t, void* b, size_t* n) { return s.get_buffer_info(buf(h), cmd, t, b, n); });
    }
    uint64_t buffer_value(BUFFER_HANDLE h, BUFFER_INFO_CMD cmd)
    {
        const Answer a = buffer_info(h, cmd);
        EXPECT_EQ(a.code, 0) << "command " << cmd;
        return a.value;
    }
    // GENTL_INFINITE by default; one test passes 3 to show the count is not enforced.
    void start(uint64_t count = GENTL_INFINITE)
    {
        ASSERT_TRUE(s.start_acquisition(ACQ_START_FLAGS_DEFAULT, count).ok());
    }
    // The timestamp is 1,000,000 plus the id, so frame 42 carries 1,000,042. Returns deliver's
    // result, false when no buffer took the frame.
    bool frame(uint64_t id, uint64_t size = 1000)
    {
        Frame f;
        f.frame_id = id;
        f.size = size;
        f.timestamp = 1'000'000 + id;
        return s.deliver(f);
    }
    // The same check TearDown makes, for the middle of a test.
    void expect_lists_sound() { EXPECT_EQ(check_lists(s.snapshot_lists()), ""); }
};

// ---------------------------------------------------------------- buffer info
struct InfoCase {
    BUFFER_INFO_CMD cmd;
    INFO_DATATYPE type;
    uint64_t fresh;     // a buffer just announced
    uint64_t delivered; // after the frame below
};

TEST_F(StreamTest, BufferInfoAnswersEveryCommandBeforeAndAfterAFrame)
{
    // Five announced so start's minimum is met; only hs[0] is queued and inspected.
    auto hs = announce_n(5);
    // memory[0] is hs[0]'s block, as it was the first one pushed.
    void* const base = memory[0]->data();
    // 0x1000, the user pointer announce_n gave the first buffer.
    void* const user = buf(hs[0]).user_pointer;
    // Each row: command, expected type, value on a fresh buffer and value after frame 42. A fresh
    // buffer reports itself incomplete and not new; once delivered it is complete, new, and not
    // queued, since the consumer holds it.
    const std::vector<InfoCase> cases = {
        {BUFFER_INFO_BASE, INFO_DATATYPE_PTR, as_value(base), as_value(base)},
        {BUFFER_INFO_SIZE, INFO_DATATYPE_SIZET, kBufferSize, kBufferSize},
        {BUFFER_INFO_USER_PTR, INFO_DATATYPE_PTR, as_value(user), as_value(user)},
        {BUFFER_INFO_TIMESTAMP, INFO_DATATYPE_UINT64, 0, 1'000'042},
        {BUFFER_INFO_NEW_DATA, INFO_DATATYPE_BOOL8, 0, 1},
        {BUFFER_INFO_IS_QUEUED, INFO_DATATYPE_BOOL8, 0, 0},
        {BUFFER_INFO_IS_ACQUIRING, INFO_DATATYPE_BOOL8, 0, 0},
        {BUFFER_INFO_IS_INCOMPLETE, INFO_DATATYPE_BOOL8, 1, 0},
        {BUFFER_INFO_SIZE_FILLED, INFO_DATATYPE_SIZET, 0, 3000},
        {BUFFER_INFO_WIDTH, INFO_DATATYPE_SIZET, 0, 100},
        {BUFFER_INFO_HEIGHT, INFO_DATATYPE_SIZET, 0, 30},
        {BUFFER_INFO_XOFFSET, INFO_DATATYPE_SIZET, 0, 0},
        {BUFFER_INFO_YOFFSET, INFO_DATATYPE_SIZET, 0, 0},
        {BUFFER_INFO_XPADDING, INFO_DATATYPE_SIZET, 0, 0},
        {BUFFER_INFO_YPADDING, INFO_DATATYPE_SIZET, 0, 0},
        {BUFFER_INFO_FRAMEID, INFO_DATATYPE_UINT64, 0, 42},
        {BUFFER_INFO_IMAGEPRESENT, INFO_DATATYPE_BOOL8, 0, 1},
        {BUFFER_INFO_IMAGEOFFSET, INFO_DATATYPE_SIZET, 0, 0},
        {BUFFER_INFO_PAYLOADTYPE, INFO_DATATYPE_SIZET, PAYLOAD_TYPE_IMAGE, PAYLOAD_TYPE_IMAGE},
        {BUFFER_INFO_PIXELFORMAT, INFO_DATATYPE_UINT64, 0, 0x01100007},
        {BUFFER_INFO_PIXELFORMAT_NAMESPACE, INFO_DATATYPE_UINT64, 0, PIXELFORMAT_NAMESPACE_GEV},
        {BUFFER_INFO_DELIVERED_IMAGEHEIGHT, INFO_DATATYPE_SIZET, 0, 30},
        {BUFFER_INFO_CHUNKLAYOUTID, INFO_DATATYPE_UINT64, 0, 0},
        {BUFFER_INFO_PIXEL_ENDIANNESS, INFO_DATATYPE_INT32, PIXELENDIANNESS_LITTLE, PIXELENDIANNESS_LITTLE},
        {BUFFER_INFO_DATA_SIZE, INFO_DATATYPE_SIZET, 0, 3000},
        {BUFFER_INFO_TIMESTAMP_NS, INFO_DATATYPE_UINT64, 0, 1'000'042},
        {BUFFER_INFO_DATA_LARGER_THAN_BUFFER, INFO_DATATYPE_BOOL8, 0, 0},
        {BUFFER_INFO_CONTAINS_CHUNKDATA, INFO_DATATYPE_BOOL8, 0, 0},
    };
    // Before any frame: code, type and fresh value for each command.
    for (const InfoCase& c : cases) {
        const Answer a = buffer_info(hs[0], c.cmd);
        EXPECT_EQ(a.code, 0) << "command " << c.cmd;
        EXPECT_EQ(a.type, c.type) << "command " << c.cmd;
        EXPECT_EQ(a.value, c.fresh) << "command " << c.cmd;
    }

    queue(hs[0]);
    auto event = register_event();
    start();
    // 100 by 30 with 3000 bytes, exactly 100 * 30, so the whole image arrives and the delivered
    // height equals the height, 30.
    Frame f;
    f.size = 3000;
    f.frame_id = 42;
    f.timestamp = 1'000'042;
    f.width = 100;
    f.height = 30;
    f.pixel_format = 0x01100007;
    ASSERT_TRUE(s.deliver(f));
    // The record's handle is hs[0], the only buffer queued.
    ASSERT_EQ(next(*event), hs[0]);
    // Types were checked above; only the values change after the frame.
    for (const InfoCase& c : cases) {
        const Answer a = buffer_info(hs[0], c.cmd);
        EXPECT_EQ(a.code, 0) << "command " << c.cmd;
        EXPECT_EQ(a.value, c.delivered) << "command " << c.cmd;
    }
    // Each byte must match what frame_byte gives for frame 42 at that offset.
    for (uint64_t i = 0; i < 3000; ++i)
        ASSERT_EQ((*memory[0])[i], frame_byte(42, i)) << i;
    // Byte 3000 still holds the fill pattern: the copy stopped at the frame's size, not at the
    // buffer's 4096.
    EXPECT_EQ((*memory[0])[3000], 0xEE);

    // Requeued: queued, not acquiring, the old frame id kept, the fill state gone.
    queue(hs[0]);
    EXPECT_EQ(buffer_value(hs[0], BUFFER_INFO_IS_QUEUED), 1U);
    EXPECT_EQ(buffer_value(hs[0], BUFFER_INFO_IS_ACQUIRING), 0U);
    EXPECT_EQ(buffer_value(hs[0], BUFFER_INFO_FRAMEID), 42U);
    EXPECT_EQ(buffer_value(hs[0], BUFFER_INFO_SIZE_FILLED), 0U);
    EXPECT_EQ(buffer_value(hs[0], BUFFER_INFO_NEW_DATA), 0U);
}

TEST_F(StreamTest, BufferAndStreamTlTypeAreTheDevicesNotTheSystems)
{
    // The system reports "Mixed", a type only a transport layer can have.
    ASSERT_EQ(world.system->get_transport_layer_info().tl_type, "Mixed");
    // The buffer, the stream and the port each answer "Custom", the device's type, not the
    // system's "Mixed".
    auto h = announce();
    const Answer b = buffer_info(h, BUFFER_INFO_TLTYPE);
    EXPECT_EQ(b.code, 0);
    EXPECT_EQ(b.type, INFO_DATATYPE_STRING);
    EXPECT_EQ(b.text, "Custom");
    EXPECT_EQ(stream_info(STREAM_INFO_TLTYPE).text, "Custom");
    const Answer p =
        answer_of([&](INFO_DATATYPE* t, void* x, size_t* n) { return s.get_port_info(PORT_INFO_TLTYPE, t, x, n); });
    EXPECT_EQ(p.text, "Custom");
}

// Commands without an answer, including the unnamed values 31 and 1000, give NOT_IMPLEMENTED.
TEST_F(StreamTest, BufferCommandsWithoutAnswerAndChunkData)
{
    auto h = announce();
    for (BUFFER_INFO_CMD cmd : std::initializer_list<BUFFER_INFO_CMD>{
             BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE, BUFFER_INFO_FILENAME, BUFFER_INFO_CMD(31), BUFFER_INFO_CMD(1000)})
        EXPECT_EQ(buffer_info(h, cmd).code, GC_ERR_NOT_IMPLEMENTED) << cmd;

    // A null chunk count is refused first, with a message naming the argument.
    EXPECT_EQ(s.get_buffer_chunk_data(buf(h), nullptr, nullptr).message, "piNumChunks == nullptr");
    // 7 is a marker: the NO_DATA answer must leave it unwritten, as checked below.
    size_t chunks = 7;
    const Error e = s.get_buffer_chunk_data(buf(h), nullptr, &chunks);
    EXPECT_EQ(e.code, GC_ERR_NO_DATA);
    EXPECT_EQ(e.message, "The buffer does not contain chunk data");
    EXPECT_EQ(chunks, 7U);
}

TEST_F(StreamTest, StackedBufferInfoRunsEveryEntry)
{
    auto h = announce();
    uint64_t size_value = 0;
    char name[16] = {};
    // tl holds the 7-byte "Custom" with room to spare.
    char tl[32] = {};
    // Packed records 28 bytes apart: their size fields are not 8-byte aligned.
    alignas(8) unsigned char raw[4 + 3 * sizeof(DS_BUFFER_INFO_STACKED)] = {};
    // 28 bytes per record; starting 4 bytes into an 8-aligned block, records begin at offsets 4,
    // 32 and 60 of raw.
    static_assert(sizeof(DS_BUFFER_INFO_STACKED) == 28);
    auto* entries = reinterpret_cast<DS_BUFFER_INFO_STACKED*>(raw + 4);
    // Each entry ends with 99 in its result field, a value the call must overwrite in each entry
    // it runs.
    entries[0] = {BUFFER_INFO_SIZE, 0, &size_value, sizeof(size_value), 99};
    entries[1] = {BUFFER_INFO_FILENAME, 0, name, sizeof(name), 99};
    entries[2] = {BUFFER_INFO_TLTYPE, 0, tl, sizeof(tl), 99};
    // One unimplemented entry does not fail the call; each entry keeps its own result.
    EXPECT_TRUE(s.get_buffer_info_stacked(buf(h), entries, 3).ok());
    EXPECT_EQ(entries[0].iResult, 0);
    EXPECT_EQ(entries[0].iType, INFO_DATATYPE_SIZET);
    EXPECT_EQ(size_value, kBufferSize);
    EXPECT_EQ(entries[1].iResult, GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(entries[2].iResult, 0);
    EXPECT_EQ(entries[2].iType, INFO_DATATYPE_STRING);
    // iSize 7: the six characters of "Custom" plus the terminating NUL.
    EXPECT_EQ(static_cast<size_t>(entries[2].iSize), 7U);
    EXPECT_STREQ(tl, "Custom");

    // A null array and a count of 0 are refused with messages naming them.
    EXPECT_EQ(s.get_buffer_info_stacked(buf(h), nullptr, 1).message, "pInfoStacked == nullptr");
    EXPECT_EQ(s.get_buffer_info_stacked(buf(h), entries, 0).message, "iNumInfos == 0");
}

TEST_F(StreamTest, FrameLargerThanItsBufferIsIncompleteWithTheRightSizes)
{
    auto hs = announce_n(5);
    // Only hs[2] is queued, so it takes the frame.
    queue(hs[2]);
    auto event = register_event();
    start();
    // kBufferSize + 904 = 5000 bytes, 904 more than the buffer holds.
    ASSERT_TRUE(frame(7, kBufferSize + 904));
    ASSERT_EQ(next(*event), hs[2]);
    // The filled size is capped at the buffer's 4096 bytes.
    EXPECT_EQ(buffer_value(hs[2], BUFFER_INFO_SIZE_FILLED), kBufferSize);
    // No more data than the buffer holds, for consumers that read that many bytes.
    EXPECT_EQ(buffer_value(hs[2], BUFFER_INFO_DATA_SIZE), kBufferSize);
    // Marked larger than its buffer and incomplete, while the image still counts as present.
    EXPECT_EQ(buffer_value(hs[2], BUFFER_INFO_DATA_LARGER_THAN_BUFFER), 1U);
    EXPECT_EQ(buffer_value(hs[2], BUFFER_INFO_IS_INCOMPLETE), 1U);
    EXPECT_EQ(buffer_value(hs[2], BUFFER_INFO_IMAGEPRESENT), 1U);
    // Only the lines that arrived whole count as delivered: 32 lines of 156
    // bytes, of which the buffer's 4096 bytes hold 26.
    EXPECT_EQ(buffer_value(hs[2], BUFFER_INFO_HEIGHT), 32U);
    EXPECT_EQ(buffer_value(hs[2], BUFFER_INFO_DELIVERED_IMAGEHEIGHT), 26U);
    // Nothing written behind the buffer.
    for (size_t i = kBufferSize; i < kBufferSize + 64; ++i)
        ASSERT_EQ((*memory[2])[i], 0xEE) << i;
}

// ---------------------------------------------------------------- announce and revoke
TEST_F(StreamTest, AnnounceChecksItsArguments)
{
    uint8_t bytes[64];
    BUFFER_HANDLE h = nullptr;
    // Each null argument is refused with a message naming it, for both announce calls.
    EXPECT_EQ(s.announce_buffer(nullptr, 64, nullptr, &h).message, "pBuffer == nullptr");
    EXPECT_EQ(s.announce_buffer(bytes, 64, nullptr, nullptr).message, "phBuffer == nullptr");
    EXPECT_EQ(s.alloc_and_announce_buffer(64, nullptr, nullptr).message, "phBuffer == nullptr");
    ASSERT_TRUE(s.announce_buffer(bytes, 64, nullptr, &h).ok());
    // The same base a second time is refused with RESOURCE_IN_USE.
    const Error twice = s.announce_buffer(bytes, 64, nullptr, &h);
    EXPECT_EQ(twice.code, GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(twice.message, "pBuffer already announced");
    // A size of 0 is taken as it comes.
    uint8_t other[1];
    EXPECT_TRUE(s.announce_buffer(other, 0, nullptr, &h).ok());
    // Two: bytes and other; the refused duplicate added nothing.
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_ANNOUNCED), 2U);
}

TEST_F(StreamTest, AllocationThatCannotBeMetAnswersOutOfMemoryAndChangesNothing)
{
    // One buffer announced first, to show the failed calls leave it alone.
    auto h = announce();
    // The handle count before, to show a failed allocation leaves no handle behind.
    const size_t handles = g_handleMap.size();
    // 2^62 and the largest 64-bit value, sizes no allocation can meet.
    for (uint64_t size : {uint64_t{1} << 62, ~uint64_t{0}}) {
        // 0x55 is a marker: a failed call must not write the output handle.
        BUFFER_HANDLE out = reinterpret_cast<BUFFER_HANDLE>(0x55);
        const Error e = s.alloc_and_announce_buffer(size, nullptr, &out);
        EXPECT_EQ(e.code, GC_ERR_OUT_OF_MEMORY) << size;
        EXPECT_FALSE(e.message.empty());
        EXPECT_EQ(out, reinterpret_cast<BUFFER_HANDLE>(0x55));
    }
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_ANNOUNCED), 1U);
    EXPECT_EQ(g_handleMap.size(), handles);
    BUFFER_HANDLE first = nullptr;
    // Id 0 still names the first buffer.
    EXPECT_TRUE(s.get_buffer_id(0, &first).ok());
    EXPECT_EQ(first, h);
}

TEST_F(StreamTest, AllocatedBufferOwnsItsMemory)
{
    BUFFER_HANDLE h = nullptr;
    ASSERT_TRUE(s.alloc_and_announce_buffer(kBufferSize, reinterpret_cast<void*>(0x77), &h).ok());
    // user_allocated is false for memory the producer allocated.
    EXPECT_FALSE(buf(h).user_allocated);
    ASSERT_NE(buf(h).base, nullptr);
    std::memset(buf(h).base, 0x5A, kBufferSize); // the whole size is ours to write
    // memory_out starts at 0x1 so the test sees the revoke overwrite it with null: producer memory
    // is not handed back, while the user pointer 0x77 is.
    void* memory_out = reinterpret_cast<void*>(0x1);
    void* user_out = nullptr;
    ASSERT_TRUE(s.revoke_buffer(buf(h), &memory_out, &user_out).ok());
    EXPECT_EQ(memory_out, nullptr);
    EXPECT_EQ(user_out, reinterpret_cast<void*>(0x77));
    // The handle no longer resolves once revoked.
    EXPECT_EQ(resolve_buffer(h), nullptr);
}

#ifdef __linux__
TEST_F(StreamTest, AllocatedBufferIsMappedBeforeTheFirstFrame)
{
    // Every page resident at once: the frame callback's first copy must not
    // fault its way through the buffer.
    constexpr size_t size = 8 * 1024 * 1024 + 100;
    BUFFER_HANDLE h = nullptr;
    // Just over 8 MiB, not a multiple of the page size.
    ASSERT_TRUE(s.alloc_and_announce_buffer(size, nullptr, &h).ok());
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds the base down to its page start: with 4096-byte pages, a base 16 bytes into a page
    // gives that page's first byte.
    const auto first = reinterpret_cast<uintptr_t>(buf(h).base) / page * page;
    const auto end = reinterpret_cast<uintptr_t>(buf(h).base) + size;
    // Page count rounded up: from a page-aligned base, 8 MiB + 100 bytes over 4096-byte pages is
    // 2048 full pages plus 100 bytes, so 2049 entries.
    std::vector<unsigned char> resident((end - first + page - 1) / page);
    // mincore writes one byte per page; its low bit is set when the page is resident.
    ASSERT_EQ(mincore(reinterpret_cast<void*>(first), end - first, resident.data()), 0);
    // Pages with the low bit clear are not resident.
    const auto missing = std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) == 0; });
    EXPECT_EQ(missing, 0) << "of " << resident.size() << " pages";
}
#endif

TEST_F(StreamTest, BufferIdsFollowAnnounceOrderAndRevokeClosesTheGap)
{
    auto hs = announce_n(3);
    BUFFER_HANDLE h = nullptr;
    // Ids 0 to 2 give the handles in announce order.
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(s.get_buffer_id(i, &h).ok());
        EXPECT_EQ(h, hs[i]);
    }
    // Index 3 equals the count, so it is out of range.
    const Error out_of_range = s.get_buffer_id(3, &h);
    EXPECT_EQ(out_of_range.code, GC_ERR_INVALID_INDEX);
    EXPECT_EQ(out_of_range.message, "Unexpected iIndex");
    EXPECT_EQ(s.get_buffer_id(0, nullptr).message, "phBuffer == nullptr");

    void* memory_out = nullptr;
    void* user_out = nullptr;
    // Revoking consumer memory gives back its base and the user pointer 0x1000.
    ASSERT_TRUE(s.revoke_buffer(buf(hs[0]), &memory_out, &user_out).ok());
    EXPECT_EQ(memory_out, memory[0]->data());
    EXPECT_EQ(user_out, reinterpret_cast<void*>(0x1000));
    // Id 0 now names hs[1]: the remaining ids moved down by one.
    ASSERT_TRUE(s.get_buffer_id(0, &h).ok());
    EXPECT_EQ(h, hs[1]);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_ANNOUNCED), 2U);
    // Consumer memory is the consumer's: untouched by the revoke.
    EXPECT_EQ((*memory[0])[0], 0xEE);
}

// Buffers alive in the process, as the object tracker lists them.
size_t live_buffers()
{
    // Without a tracker this gives 0, so before and after counts compare equal.
    if (Util::object_tracker() == nullptr)
        return 0;
    // count() writes its listing to stderr, which is captured and parsed instead of using the
    // return value.
    testing::internal::CaptureStderr();
    (void)Util::object_tracker()->count();
    const std::string listing = testing::internal::GetCapturedStderr();
    const std::string line = "\n  Buffer: ";
    const size_t at = listing.find(line);
    // stoul reads the number after "\n  Buffer: "; when that line is absent the count is 0.
    return at == std::string::npos ? 0 : std::stoul(listing.substr(at + line.size()));
}

// Many buffers, some of the producer's memory, revoked in every order:
// after each revoke the ids follow the announce order with the gap closed,
// the revoked memory can be announced again while memory still announced
// is refused, a queued buffer is refused and keeps its place, the lists
// stay sound and the tracker counts the buffers that are left.
TEST_F(StreamTest, ManyBuffersRevokedInAnyOrderKeepIdsDuplicatesAndListsRight)
{
    // 240 buffers: even for the halves below, and a multiple of 3 and 16 for the allocation and
    // queue patterns.
    constexpr size_t n = 240;
    struct Order {
        const char* name;
        std::vector<size_t> places; // announce places, in revoke order
    };
    std::vector<Order> orders(5);
    orders[0].name = "oldest first";
    orders[1].name = "newest first";
    orders[2].name = "every other, then the rest";
    orders[3].name = "from the middle outwards";
    orders[4].name = "shuffled";
    for (size_t i = 0; i < n; ++i) {
        orders[0].places.push_back(i);
        orders[1].places.push_back(n - 1 - i);
        // Every other: for i below 120, place 2i, giving 0, 2, ..., 238; then 2(i - 120) + 1,
        // giving 1, 3, ..., 239.
        orders[2].places.push_back(i < n / 2 ? 2 * i : 2 * (i - n / 2) + 1);
        // Middle outwards: i = 0, 1, 2, 3 give places 120, 119, 121, 118, ending with 239 and then
        // 0.
        orders[3].places.push_back(i % 2 == 0 ? n / 2 + i / 2 : n / 2 - 1 - i / 2);
    }
    orders[4].places = orders[0].places;
    // A fixed seed makes the shuffled order the same on each run.
    std::shuffle(orders[4].places.begin(), orders[4].places.end(), std::mt19937(5));

    // One block shared by the five orders: each order revokes all its buffers, so the slots are
    // free for the next one.
    std::vector<uint8_t> block(n * 64);
    for (const Order& order : orders) {
        SCOPED_TRACE(order.name);
        // Counts are compared to this, since other buffers may be alive in the process.
        const size_t live_before = live_buffers();
        std::vector<BUFFER_HANDLE> announced; // the model, in announce order
        for (size_t i = 0; i < n; ++i) {
            BUFFER_HANDLE h = nullptr;
            // Each third buffer, i % 3 == 2, is allocated by the producer; the others use slot i
            // of block.
            const Error e = i % 3 == 2 ? s.alloc_and_announce_buffer(64, nullptr, &h)
                                       : s.announce_buffer(&block[i * 64], 64, nullptr, &h);
            ASSERT_TRUE(e.ok()) << e.message;
            announced.push_back(h);
        }
        EXPECT_EQ(live_buffers(), live_before + n);
        // Each 16th buffer is queued, 15 in all: 0, 16, ..., 224. Revoke refuses these until the
        // flushes halfway hand them back.
        for (size_t i = 0; i < n; i += 16)
            queue(announced[i]);
        // by_place keeps handles by announce place while announced shrinks.
        const std::vector<BUFFER_HANDLE> by_place = announced;

        // Checks the model: index i gives announced[i], the index one past the end is refused, and
        // the lists are sound. A failed ASSERT only leaves the lambda, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        const auto expect_ids_and_lists = [&] {
            ASSERT_EQ(s.num_announced(), announced.size());
            for (uint32_t i = 0; i < announced.size(); ++i) {
                BUFFER_HANDLE h = nullptr;
                ASSERT_TRUE(s.get_buffer_id(i, &h).ok());
                ASSERT_EQ(h, announced[i]) << "index " << i;
            }
            BUFFER_HANDLE h = nullptr;
            ASSERT_EQ(s.get_buffer_id(static_cast<uint32_t>(announced.size()), &h).code, GC_ERR_INVALID_INDEX);
            ASSERT_EQ(check_lists(s.snapshot_lists()), "");
        };
        const auto expect_refused = [&](void* base) {
            BUFFER_HANDLE h = nullptr;
            ASSERT_EQ(s.announce_buffer(base, 64, nullptr, &h).message, "pBuffer already announced");
        };

        for (size_t step = 0; step < n; ++step) {
            const BUFFER_HANDLE h = by_place[order.places[step]];
            Buffer& b = buf(h);
            // base is read before the revoke; b is not used after a successful one.
            void* const base = b.base;
            // At step 120 all buffers go through the pool in announce order and are then
            // discarded, so from then on none is queued and each revoke succeeds.
            if (step == n / 2) {
                // Every buffer into the pool, in announce order, and back.
                ASSERT_TRUE(s.flush_queue(ACQ_QUEUE_ALL_TO_INPUT).ok());
                const auto lists = s.snapshot_lists();
                ASSERT_EQ(lists.input_pool.size(), announced.size());
                for (size_t i = 0; i < announced.size(); ++i)
                    ASSERT_EQ(lists.input_pool[i], &buf(announced[i])) << i;
                ASSERT_EQ(check_lists(lists), "");
                // ALL_DISCARD hands each buffer back to the consumer.
                ASSERT_TRUE(s.flush_queue(ACQ_QUEUE_ALL_DISCARD).ok());
            }
            // A buffer still queued, before step 120, is refused and stays in the model; the loop
            // after this one revokes it.
            if (b.state.load() != BufferState::announced) {
                ASSERT_EQ(s.revoke_buffer(b, nullptr, nullptr).code, GC_ERR_RESOURCE_IN_USE);
                expect_refused(base);
                continue;
            }
            ASSERT_TRUE(s.revoke_buffer(b, nullptr, nullptr).ok());
            // The model drops the handle as the stream closes the gap.
            announced.erase(std::find(announced.begin(), announced.end(), h));
            ASSERT_NO_FATAL_FAILURE(expect_ids_and_lists());
            if (!announced.empty()) {
                // The first and last buffers still announced keep their memory refused.
                ASSERT_NO_FATAL_FAILURE(expect_refused(buf(announced.front()).base));
                ASSERT_NO_FATAL_FAILURE(expect_refused(buf(announced.back()).base));
            }
            // Memory no longer announced is accepted again (the producer's
            // own, freed by the revoke, too), once.
            BUFFER_HANDLE again = nullptr;
            ASSERT_TRUE(s.announce_buffer(base, 64, nullptr, &again).ok());
            ASSERT_NO_FATAL_FAILURE(expect_refused(base));
            // The extra buffer goes at once, so the announced set equals the model again for the
            // next step.
            ASSERT_TRUE(s.revoke_buffer(buf(again), nullptr, nullptr).ok());
        }
        // The queued ones went back to the consumer halfway; they go now.
        while (!announced.empty()) {
            // Revoking from the back, the ids check runs after each one.
            ASSERT_TRUE(s.revoke_buffer(buf(announced.back()), nullptr, nullptr).ok());
            announced.pop_back();
            ASSERT_NO_FATAL_FAILURE(expect_ids_and_lists());
        }
        // Back to the count before this order, so no revoked buffer lingers in the tracker.
        EXPECT_EQ(live_buffers(), live_before);
    }
}

// ---------------------------------------------------------------- queue and revoke guards
TEST_F(StreamTest, QueueAcceptsOnlyABufferTheConsumerHolds)
{
    auto hs = announce_n(5);
    auto event = register_event();
    start();
    // Queued once; a second queue is refused and the pool still holds one.
    queue(hs[0]);
    Error again = s.queue_buffer(buf(hs[0]));
    EXPECT_EQ(again.code, GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(s.num_queued(), 1U);
    expect_lists_sound();

    // Frame 1 fills hs[0], the only queued buffer, and puts it in the output queue.
    ASSERT_TRUE(frame(1));
    again = s.queue_buffer(buf(hs[0])); // waiting in the output queue
    EXPECT_EQ(again.code, GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(s.snapshot_lists().output_queue.size(), 1U);
    expect_lists_sound();

    // Being filled: the frame path holds it.
    queue(hs[1]);
    Error while_filled;
    // while_filling runs on the frame's thread with the buffer being filled; queueing that buffer
    // from there must be refused.
    s.while_filling = [&](Buffer& b) { while_filled = s.queue_buffer(b); };
    ASSERT_TRUE(frame(2));
    // Cleared so later frames run without the hook.
    s.while_filling = nullptr;
    EXPECT_EQ(while_filled.code, GC_ERR_RESOURCE_IN_USE);
    // Delivered in fill order: hs[0] from frame 1, hs[1] from frame 2, then nothing waits.
    EXPECT_EQ(next(*event), hs[0]);
    EXPECT_EQ(next(*event), hs[1]);
    EXPECT_EQ(next(*event), nullptr);
}

TEST_F(StreamTest, RevokeAcceptsOnlyABufferTheConsumerHolds)
{
    auto hs = announce_n(5);
    auto event = register_event();
    start();
    queue(hs[0]);
    queue(hs[1]);
    // hs[1] takes frame 1 as the newest queued, leaving hs[0] in the pool.
    ASSERT_TRUE(frame(1)); // hs[1] to the output queue

    EXPECT_EQ(s.revoke_buffer(buf(hs[0]), nullptr, nullptr).code, GC_ERR_RESOURCE_IN_USE); // queued
    EXPECT_EQ(s.revoke_buffer(buf(hs[1]), nullptr, nullptr).code, GC_ERR_RESOURCE_IN_USE); // awaiting delivery
    Error while_filled;
    // Frame 2 fills hs[0], and the hook tries to revoke it mid-fill.
    s.while_filling = [&](Buffer& b) { while_filled = s.revoke_buffer(b, nullptr, nullptr); };
    ASSERT_TRUE(frame(2));
    s.while_filling = nullptr;
    EXPECT_EQ(while_filled.code, GC_ERR_RESOURCE_IN_USE);
    // After three refusals all five buffers are still announced.
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_ANNOUNCED), 5U);
    expect_lists_sound();

    // Once handed out, it can go.
    EXPECT_EQ(next(*event), hs[1]);
    // Once next hands hs[1] out, the consumer holds it and revoke succeeds.
    EXPECT_TRUE(s.revoke_buffer(buf(hs[1]), nullptr, nullptr).ok());
}

TEST_F(StreamTest, BufferOfAnotherStreamIsRefusedByQueueAndRevoke)
{
    // A second world on device "dev1", with a stream of its own.
    StreamWorld other("dev1");
    BUFFER_HANDLE foreign = announce(other.stream());
    const Error queued = s.queue_buffer(buf(foreign));
    // The two calls refuse with different codes: queue answers INVALID_HANDLE, revoke
    // GC_ERR_ERROR.
    EXPECT_EQ(queued.code, GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(queued.message, "Unknown hBuffer");
    const Error revoked = s.revoke_buffer(buf(foreign), nullptr, nullptr);
    EXPECT_EQ(revoked.code, GC_ERR_ERROR);
    EXPECT_EQ(revoked.message, "pBuffer was not announced");
    EXPECT_EQ(s.num_queued(), 0U);
    // The foreign buffer stays announced and with the consumer in its own stream.
    EXPECT_EQ(other.stream().num_announced(), 1U);
    EXPECT_EQ(buf(foreign).state.load(), BufferState::announced);
}

TEST_F(StreamTest, RevokeDropsTheBufferItWasGivenNotOneWithTheSameMemory)
{
    StreamWorld other("dev1");
    std::vector<uint8_t> shared(kBufferSize);
    BUFFER_HANDLE mine = nullptr;
    BUFFER_HANDLE theirs = nullptr;
    ASSERT_TRUE(other.stream().announce_buffer(shared.data(), shared.size(), nullptr, &theirs).ok());
    // Accepted although the other stream has this memory announced: the duplicate check covers one
    // stream's buffers.
    ASSERT_TRUE(s.announce_buffer(shared.data(), shared.size(), nullptr, &mine).ok());

    // The other stream's buffer is not announced here, even though its memory is.
    EXPECT_EQ(s.revoke_buffer(buf(theirs), nullptr, nullptr).message, "pBuffer was not announced");
    // The refused revoke left mine in place.
    ASSERT_NE(resolve_buffer(mine), nullptr);
    ASSERT_TRUE(s.revoke_buffer(buf(mine), nullptr, nullptr).ok());
    EXPECT_EQ(resolve_buffer(mine), nullptr);
    ASSERT_NE(resolve_buffer(theirs), nullptr);
    EXPECT_EQ(other.stream().num_announced(), 1U);
    // theirs still works in its own stream.
    EXPECT_TRUE(other.stream().queue_buffer(buf(theirs)).ok());
}

// ---------------------------------------------------------------- start and stop
TEST_F(StreamTest, StartNeedsFiveAnnouncedBuffersButNoneQueued)
{
    announce_n(4);
    // Four announced: refused, with the minimum of five in the message.
    const Error four = s.start_acquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
    EXPECT_EQ(four.code, GC_ERR_INVALID_BUFFER);
    EXPECT_EQ(four.message, "Number of announced buffers < BUF_ANNOUNCE_MIN (5)");
    // starts counts device starts; the refused start never reached it.
    EXPECT_EQ(s.starts.load(), 0);
    EXPECT_EQ(stream_value(STREAM_INFO_IS_GRABBING), 0U);
    // The fifth buffer; nothing is queued, yet the start succeeds.
    announce();
    start();
    EXPECT_EQ(stream_value(STREAM_INFO_IS_GRABBING), 1U);
    EXPECT_EQ(s.starts.load(), 1);
}

TEST_F(StreamTest, StartAndStopRefuseWhatTheyCannotDo)
{
    announce_n(5);
    struct Case {
        const char* what;
        // std::function lets each case hold its own call.
        std::function<Error()> call;
        GC_ERROR code;
        const char* message;
    };
    // Refusals before any start; each must leave the stream stopped.
    const std::vector<Case> before_start = {
        {"start flags", [&] { return s.start_acquisition(1, 10); }, GC_ERR_NOT_IMPLEMENTED,
         "Unexpected iStartFlags (1)"},
        {"nothing to acquire", [&] { return s.start_acquisition(0, 0); }, GC_ERR_INVALID_PARAMETER,
         "iNumToAcquire == 0"},
        {"stop flags", [&] { return s.stop_acquisition(2); }, GC_ERR_NOT_IMPLEMENTED, "Unexpected iStopFlags (2)"},
        {"stop while stopped", [&] { return s.stop_acquisition(ACQ_STOP_FLAGS_DEFAULT); }, GC_ERR_RESOURCE_IN_USE,
         "Acquisition not running"},
    };
    for (const Case& c : before_start) {
        const Error e = c.call();
        EXPECT_EQ(e.code, c.code) << c.what;
        EXPECT_EQ(e.message, c.message) << c.what;
        EXPECT_FALSE(s.is_running()) << c.what;
    }
    // No refused call reached the device: no start and no stop were counted.
    EXPECT_EQ(s.starts.load() + s.stops.load(), 0);

    start();
    // A second start is refused even with another count.
    const Error twice = s.start_acquisition(ACQ_START_FLAGS_DEFAULT, 1);
    EXPECT_EQ(twice.code, GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(twice.message, "Acquisition already started");
    EXPECT_EQ(s.starts.load(), 1);
    // A KILL stop is counted in kills.
    ASSERT_TRUE(s.stop_acquisition(ACQ_STOP_FLAGS_KILL).ok());
    EXPECT_EQ(s.kills.load(), 1);
    EXPECT_EQ(stream_value(STREAM_INFO_IS_GRABBING), 0U);
}

TEST_F(StreamTest, FailedDeviceStartLeavesTheStreamAsItWas)
{
    auto hs = announce_n(5);
    start();
    // Nothing is queued, so frame 1 finds no buffer: one underrun.
    ASSERT_FALSE(frame(1)); // an underrun to remember
    ASSERT_TRUE(s.stop_acquisition(ACQ_STOP_FLAGS_DEFAULT).ok());
    // start_error makes the device start fail with this error, which start_acquisition returns
    // unchanged.
    s.start_error = Error{GC_ERR_IO, "camera refused"};
    const Error e = s.start_acquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
    EXPECT_EQ(e.code, GC_ERR_IO);
    EXPECT_EQ(e.message, "camera refused");
    EXPECT_FALSE(s.is_running());
    EXPECT_EQ(stream_value(STREAM_INFO_IS_GRABBING), 0U);
    // The failed start kept the underrun count from before.
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_UNDERRUN), 1U);
    s.start_error.reset();
    start();
    // A successful start resets it to 0.
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_UNDERRUN), 0U);
}

TEST_F(StreamTest, QueuedBuffersSurviveAStop)
{
    auto hs = announce_n(5);
    queue_all(hs);
    start();
    // Stopping leaves the five buffers in the pool, each flagged queued, ready for the next start.
    ASSERT_TRUE(s.stop_acquisition(ACQ_STOP_FLAGS_DEFAULT).ok());
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_QUEUED), 5U);
    for (BUFFER_HANDLE h : hs)
        EXPECT_EQ(buffer_value(h, BUFFER_INFO_IS_QUEUED), 1U);
    start();
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_QUEUED), 5U);
}

// ---------------------------------------------------------------- frames
TEST_F(StreamTest, FramesFillTheNewestQueuedBufferAndAreDeliveredInFillOrder)
{
    auto hs = announce_n(5);
    const BUFFER_HANDLE a = hs[0], b = hs[1], c = hs[2];
    queue(a);
    queue(b);
    queue(c);
    auto event = register_event();
    start();
    // Queued a, b, c: c is newest, so frames 1, 2, 3 fill c, b, a.
    for (uint64_t id = 1; id <= 3; ++id)
        ASSERT_TRUE(frame(id));
    EXPECT_EQ(buffer_value(c, BUFFER_INFO_FRAMEID), 1U);
    EXPECT_EQ(buffer_value(b, BUFFER_INFO_FRAMEID), 2U);
    EXPECT_EQ(buffer_value(a, BUFFER_INFO_FRAMEID), 3U);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_AWAIT_DELIVERY), 3U);
    // The output queue hands them out oldest first, in fill order.
    EXPECT_EQ(next(*event), c);
    EXPECT_EQ(next(*event), b);
    EXPECT_EQ(next(*event), a);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_DELIVERED), 3U);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_AWAIT_DELIVERY), 0U);
}

TEST_F(StreamTest, EventRecordCarriesTheHandleAndUserPointer)
{
    auto hs = announce_n(5);
    // hs[3], whose user pointer is 0x1003.
    queue(hs[3]);
    auto event = register_event();
    start();
    ASSERT_TRUE(frame(1));
    NewBufferEventData record{};
    size_t size = sizeof(record);
    ASSERT_TRUE(event->get_data(&record, &size, 0).ok());
    // 16 bytes: the handle and the user pointer.
    EXPECT_EQ(size, 16U);
    EXPECT_EQ(record.buffer, hs[3]);
    EXPECT_EQ(record.user_pointer, reinterpret_cast<void*>(0x1003));
    // EVENT_DATA_ID answers the buffer handle as a pointer.
    const Answer id = answer_of([&](INFO_DATATYPE* t, void* b, size_t* n) {
        return event->get_data_info(&record, sizeof(record), EVENT_DATA_ID, t, b, n);
    });
    EXPECT_EQ(id.type, INFO_DATATYPE_PTR);
    EXPECT_EQ(id.value, as_value(hs[3]));
    // EVENT_DATA_VALUE answers the user pointer, 0x1003.
    const Answer value = answer_of([&](INFO_DATATYPE* t, void* b, size_t* n) {
        return event->get_data_info(&record, sizeof(record), EVENT_DATA_VALUE, t, b, n);
    });
    EXPECT_EQ(value.value, 0x1003U);
    // EVENT_DATA_NUMID gives the same handle as a 64-bit number.
    const Answer numid = answer_of([&](INFO_DATATYPE* t, void* b, size_t* n) {
        return event->get_data_info(&record, sizeof(record), EVENT_DATA_NUMID, t, b, n);
    });
    EXPECT_EQ(numid.code, 0);
    EXPECT_EQ(numid.type, INFO_DATATYPE_UINT64);
    EXPECT_EQ(numid.value, as_value(hs[3])) << "the id as a number";
    // A record size of 15, one byte short of 16, is refused.
    EXPECT_EQ(answer_of([&](INFO_DATATYPE* t, void* b, size_t* n) {
                  return event->get_data_info(&record, 15, EVENT_DATA_ID, t, b, n);
              }).code,
              GC_ERR_INVALID_PARAMETER);
    const Answer type =
        answer_of([&](INFO_DATATYPE* t, void* b, size_t* n) { return event->get_info(EVENT_EVENT_TYPE, t, b, n); });
    EXPECT_EQ(type.value, static_cast<uint64_t>(EVENT_NEW_BUFFER));
}

TEST_F(StreamTest, FrameWithAnEmptyPoolIsAnUnderrunAndALostFrame)
{
    auto hs = announce_n(5);
    // With the event registered, the frame can be lost only for want of a buffer.
    register_event();
    start();
    // Nothing queued: deliver returns false, counting one underrun and one lost frame.
    EXPECT_FALSE(frame(1));
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_UNDERRUN), 1U);
    EXPECT_EQ(s.num_lost(), 1U);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_DELIVERED), 0U);
}

TEST_F(StreamTest, FilledBufferWithNoEventGoesBackToThePoolAndTheFrameIsLost)
{
    auto hs = announce_n(5);
    // No event is registered yet in this test.
    queue_all(hs);
    start();
    // Frame 1 fills hs[4], the newest queued; with no event it returns to the pool: lost, but not
    // an underrun.
    ASSERT_TRUE(frame(1));
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_QUEUED), 5U);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_DELIVERED), 0U);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_UNDERRUN), 0U);
    EXPECT_EQ(s.num_lost(), 1U);
    EXPECT_EQ(buffer_value(hs[4], BUFFER_INFO_IS_QUEUED), 1U);
    EXPECT_EQ(buffer_value(hs[4], BUFFER_INFO_IS_ACQUIRING), 0U);
    expect_lists_sound();
    // Registered now, the next frame reaches the consumer in the same buffer.
    auto event = register_event();
    ASSERT_TRUE(frame(2));
    // hs[4] is again the newest in the pool, so it takes frame 2.
    EXPECT_EQ(next(*event), hs[4]);
    EXPECT_EQ(buffer_value(hs[4], BUFFER_INFO_FRAMEID), 2U);
}

TEST_F(StreamTest, CountToAcquireDoesNotStopTheStream)
{
    auto hs = announce_n(5);
    queue_all(hs);
    auto event = register_event();
    start(3);
    // Four frames delivered after a count of 3: the count neither stops the stream nor refuses
    // later frames.
    for (uint64_t id = 1; id <= 4; ++id)
        ASSERT_TRUE(frame(id));
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_DELIVERED), 4U);
    EXPECT_TRUE(s.is_running());
}

// ---------------------------------------------------------------- the new-buffer event
TEST_F(StreamTest, UnregisteringTheEventHandsItsBuffersBack)
{
    auto hs = announce_n(5);
    queue_all(hs);
    EVENT_HANDLE h = nullptr;
    auto event = register_event(&h);
    start();
    // Frames 1 and 2 fill hs[4] and hs[3], which wait in the output queue.
    ASSERT_TRUE(frame(1));
    ASSERT_TRUE(frame(2));
    ASSERT_TRUE(s.unregister_event(EVENT_NEW_BUFFER).ok());
    for (BUFFER_HANDLE b : hs)
        EXPECT_NE(buf(b).state.load(), BufferState::in_output_queue);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_AWAIT_DELIVERY), 0U);
    // The event's handle no longer resolves, though the object lives on through the shared_ptr.
    EXPECT_EQ(g_handleMap.resolve(h), nullptr);
    // A call that still holds the closed event gets nothing out of it.
    NewBufferEventData record{};
    size_t size = sizeof(record);
    EXPECT_EQ(event->get_data(&record, &size, 0).message, "Event closed by parent.");
    expect_lists_sound();
    // A frame now finds no event: its buffer goes back to the pool.
    ASSERT_TRUE(frame(3));
    // Three queued, hs[0] to hs[2]: frame 3 filled hs[2] and, with no event, returned it to the
    // pool.
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_QUEUED), 3U);
    EXPECT_EQ(s.num_lost(), 1U);
    // The two frames pushed to the event before it went still count as delivered, though never
    // read.
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_DELIVERED), 2U);
}

TEST_F(StreamTest, QueuedBuffersLeaveAnUnregisteredEvent)
{
    auto hs = announce_n(5);
    queue_all(hs);
    auto event = register_event();
    start();
    ASSERT_TRUE(frame(1));
    ASSERT_TRUE(frame(2));
    ASSERT_TRUE(s.unregister_event(EVENT_NEW_BUFFER).ok());
    // hs[4] and hs[3] no longer report queued after the unregister.
    EXPECT_EQ(buffer_value(hs[4], BUFFER_INFO_IS_QUEUED), 0U);
    EXPECT_EQ(buffer_value(hs[3], BUFFER_INFO_IS_QUEUED), 0U);
    // The consumer holds them again and can queue or revoke them.
    queue(hs[4]);
    EXPECT_TRUE(s.revoke_buffer(buf(hs[3]), nullptr, nullptr).ok());
}

TEST(NewBufferEvent, ClosedEventTakesNoBuffer)
{
    // An event on its own, with no stream, to test push and close directly.
    DataStreamImpl::NewBufferEvent event;
    // Two buffers without memory; only their states matter here.
    Buffer a(nullptr, 0, nullptr, true);
    Buffer b(nullptr, 0, nullptr, true);
    a.state = BufferState::filling;
    // push takes a buffer in the filling state and moves it to the output queue.
    ASSERT_TRUE(event.push(a));
    EXPECT_EQ(a.state.load(), BufferState::in_output_queue);
    // Closing hands queued buffers back: a returns to announced.
    event.close_by_parent();
    EXPECT_EQ(a.state.load(), BufferState::announced); // handed back
    b.state = BufferState::filling;
    // After close, push refuses and leaves b filling, so the caller still has it.
    EXPECT_FALSE(event.push(b));
    EXPECT_EQ(b.state.load(), BufferState::filling);
    // The event's queue is read with its mutex held.
    std::lock_guard lock(event.event_mutex());
    EXPECT_TRUE(event.queued_locked().empty());
}

// EventGetData without a buffer discards the oldest record, the standard's
// way to drop one: its buffer goes back to the consumer, who can queue it
// again, instead of staying in the output queue for good.
TEST_F(StreamTest, ARecordDroppedWithoutABufferHandsItsBufferBack)
{
    auto hs = announce_n(5);
    queue(hs[0]);
    queue(hs[1]);
    auto event = register_event();
    start();
    ASSERT_TRUE(frame(1)); // the newest queued buffer: hs[1]
    // Frame 2 fills hs[0], queued behind hs[1].
    ASSERT_TRUE(frame(2));
    size_t size = sizeof(NewBufferEventData);
    // A null buffer discards the oldest record, hs[1]'s.
    ASSERT_TRUE(event->get_data(nullptr, &size, 0).ok());
    EXPECT_EQ(size, 0U) << "nothing was handed out";
    EXPECT_EQ(buffer_value(hs[1], BUFFER_INFO_IS_QUEUED), 0U);
    // One record left, hs[0]'s.
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_AWAIT_DELIVERY), 1U);
    // hs[1] is with the consumer again and can be queued.
    queue(hs[1]);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_QUEUED), 1U);
    EXPECT_EQ(next(*event), hs[0]);
    EXPECT_EQ(next(*event), nullptr);
}

TEST_F(StreamTest, EventFlushHandsBuffersBackAndKeepsTheFiredCount)
{
    auto hs = announce_n(5);
    queue_all(hs);
    auto event = register_event();
    start();
    // Frames 1 to 3 fill hs[4], hs[3], hs[2].
    for (uint64_t id = 1; id <= 3; ++id)
        ASSERT_TRUE(frame(id));
    ASSERT_TRUE(event->flush().ok());
    // Those three are handed back to the consumer; hs[0] and hs[1] stay queued.
    for (size_t i = 2; i < 5; ++i)
        EXPECT_EQ(buffer_value(hs[i], BUFFER_INFO_IS_QUEUED), 0U);
    const Answer fired =
        answer_of([&](INFO_DATATYPE* t, void* b, size_t* n) { return event->get_info(EVENT_NUM_FIRED, t, b, n); });
    // Three frames fired before the flush; the flush does not lower the count.
    EXPECT_EQ(fired.value, 3U);
}

// ---------------------------------------------------------------- flush modes
// Five buffers: hs[0] with the consumer, hs[1] and hs[2] queued, hs[3] and
// hs[4] in the output queue (filled in that order).
class FlushTest : public StreamTest {
protected:
    std::vector<BUFFER_HANDLE> hs;
    std::shared_ptr<IEvent> event;

    void SetUp() override
    {
        hs = announce_n(5);
        queue(hs[1]);
        queue(hs[2]);
        // Queued 1, 2, 4, 3: hs[3] is newest, so frame 1 fills it and frame 2 fills hs[4], leaving
        // hs[1] and hs[2] in the pool.
        queue(hs[4]);
        queue(hs[3]);
        event = register_event();
        start();
        ASSERT_TRUE(frame(1));
        ASSERT_TRUE(frame(2));
        ASSERT_EQ(stream_value(STREAM_INFO_NUM_QUEUED), 2U);
        ASSERT_EQ(stream_value(STREAM_INFO_NUM_AWAIT_DELIVERY), 2U);
    }
    // For each of the five, whether it reports itself queued.
    std::vector<bool> queued_flags()
    {
        std::vector<bool> out;
        for (BUFFER_HANDLE h : hs)
            out.push_back(buffer_value(h, BUFFER_INFO_IS_QUEUED) != 0);
        return out;
    }
};

TEST_F(FlushTest, InputToOutputDeliversThePoolInQueueOrderWithoutAFrame)
{
    const uint64_t delivered = stream_value(STREAM_INFO_NUM_DELIVERED);
    // INPUT_TO_OUTPUT moves the pool behind the two filled buffers without any frame.
    ASSERT_TRUE(s.flush_queue(ACQ_QUEUE_INPUT_TO_OUTPUT).ok());
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_QUEUED), 0U);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_AWAIT_DELIVERY), 4U);
    // Delivered stays: flushed buffers do not count as delivered frames.
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_DELIVERED), delivered);
    const Answer fired =
        answer_of([&](INFO_DATATYPE* t, void* b, size_t* n) { return event->get_info(EVENT_NUM_FIRED, t, b, n); });
    // The event fired 4 times: two frames and two flushed buffers.
    EXPECT_EQ(fired.value, 4U);
    // Output order: the filled hs[3] and hs[4], then the pool in queue order, hs[1] then hs[2].
    for (BUFFER_HANDLE expected : {hs[3], hs[4], hs[1], hs[2]})
        EXPECT_EQ(next(*event), expected);
}

TEST_F(FlushTest, InputToOutputWithNoEventHandsThePoolBack)
{
    // Unregistering first hands hs[3] and hs[4] back.
    ASSERT_TRUE(s.unregister_event(EVENT_NEW_BUFFER).ok());
    // With no event the pool's buffers go to the consumer instead of the output queue.
    ASSERT_TRUE(s.flush_queue(ACQ_QUEUE_INPUT_TO_OUTPUT).ok());
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_QUEUED), 0U);
    EXPECT_EQ(queued_flags(), std::vector<bool>(5, false));
    queue(hs[1]); // the consumer's again
}

TEST_F(FlushTest, OutputDiscardEmptiesOnlyTheOutputQueue)
{
    ASSERT_TRUE(s.flush_queue(ACQ_QUEUE_OUTPUT_DISCARD).ok());
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_AWAIT_DELIVERY), 0U);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_QUEUED), 2U);
    // hs[3] and hs[4] are handed back; the pool keeps hs[1] and hs[2].
    EXPECT_EQ(queued_flags(), (std::vector<bool>{false, true, true, false, false}));
    // flushes counts device flushes; discarding the output queue makes none.
    EXPECT_EQ(s.flushes.load(), 0);
}

TEST_F(FlushTest, AllToInputQueuesEveryBufferOnceInAnnounceOrder)
{
    ASSERT_TRUE(s.flush_queue(ACQ_QUEUE_ALL_TO_INPUT).ok());
    // One device flush for this mode.
    EXPECT_EQ(s.flushes.load(), 1);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_AWAIT_DELIVERY), 0U);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_QUEUED), 5U);
    EXPECT_EQ(queued_flags(), std::vector<bool>(5, true));
    // The pool holds hs[0] to hs[4] in announce order, whichever list each came from.
    const auto lists = s.snapshot_lists();
    ASSERT_EQ(lists.input_pool.size(), 5U);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(lists.input_pool[i], &buf(hs[i]));
    // The newest, last in announce order, takes the next frame.
    ASSERT_TRUE(frame(3));
    EXPECT_EQ(next(*event), hs[4]);
}

TEST_F(FlushTest, UnqueuedToInputQueuesWhatTheConsumerHolds)
{
    ASSERT_TRUE(s.flush_queue(ACQ_QUEUE_UNQUEUED_TO_INPUT).ok());
    // hs[0] joins the pool, now 3; the two in the output queue are untouched and still report
    // queued, so all five flags are set.
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_QUEUED), 3U);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_AWAIT_DELIVERY), 2U);
    EXPECT_EQ(queued_flags(), std::vector<bool>(5, true));
}

TEST_F(FlushTest, AllDiscardHandsEveryBufferBack)
{
    ASSERT_TRUE(s.flush_queue(ACQ_QUEUE_ALL_DISCARD).ok());
    // ALL_DISCARD also makes one device flush.
    EXPECT_EQ(s.flushes.load(), 1);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_QUEUED), 0U);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_AWAIT_DELIVERY), 0U);
    EXPECT_EQ(queued_flags(), std::vector<bool>(5, false));
    // No buffer is queued, so frame 3 finds none.
    EXPECT_FALSE(frame(3));
}

TEST_F(FlushTest, UnknownModeChangesNothing)
{
    // 5, -1 and 1000 lie outside the defined modes: NOT_IMPLEMENTED with an empty message, and
    // nothing changes.
    for (ACQ_QUEUE_TYPE mode : {5, -1, 1000}) {
        const Error e = s.flush_queue(mode);
        EXPECT_EQ(e.code, GC_ERR_NOT_IMPLEMENTED) << mode;
        EXPECT_TRUE(e.message.empty());
    }
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_QUEUED), 2U);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_AWAIT_DELIVERY), 2U);
    EXPECT_EQ(s.flushes.load(), 0);
}

// ---------------------------------------------------------------- stream info and close
TEST_F(StreamTest, StreamInfoAnswers)
{
    // payload_size set on the test stream is what STREAM_INFO_PAYLOAD_SIZE reports.
    s.payload_size = 123456;
    struct Case {
        STREAM_INFO_CMD cmd;
        INFO_DATATYPE type;
        uint64_t value;
    };
    // A fresh stream: counters 0, the payload size above, a minimum of five buffers and an
    // alignment of 16.
    for (const Case& c : std::vector<Case>{{STREAM_INFO_NUM_DELIVERED, INFO_DATATYPE_UINT64, 0},
                                           {STREAM_INFO_NUM_UNDERRUN, INFO_DATATYPE_UINT64, 0},
                                           {STREAM_INFO_NUM_ANNOUNCED, INFO_DATATYPE_SIZET, 0},
                                           {STREAM_INFO_NUM_QUEUED, INFO_DATATYPE_SIZET, 0},
                                           {STREAM_INFO_NUM_AWAIT_DELIVERY, INFO_DATATYPE_SIZET, 0},
                                           {STREAM_INFO_PAYLOAD_SIZE, INFO_DATATYPE_SIZET, 123456},
                                           {STREAM_INFO_IS_GRABBING, INFO_DATATYPE_BOOL8, 0},
                                           {STREAM_INFO_DEFINES_PAYLOADSIZE, INFO_DATATYPE_BOOL8, 0},
                                           {STREAM_INFO_BUF_ANNOUNCE_MIN, INFO_DATATYPE_SIZET, 5},
                                           {STREAM_INFO_BUF_ALIGNMENT, INFO_DATATYPE_SIZET, 16},
                                           {STREAM_INFO_NUM_STARTED, INFO_DATATYPE_UINT64, 0},
                                           {STREAM_INFO_CUSTOM_ID, INFO_DATATYPE_UINT64, 0}}) {
        const Answer a = stream_info(c.cmd);
        EXPECT_EQ(a.code, 0) << c.cmd;
        EXPECT_EQ(a.type, c.type) << c.cmd;
        EXPECT_EQ(a.value, c.value) << c.cmd;
    }
    EXPECT_EQ(stream_info(STREAM_INFO_ID).text, "dev0/Stream0");
    // Unanswered commands, including the unnamed 14, 15 and 999, give NOT_IMPLEMENTED.
    for (STREAM_INFO_CMD cmd : std::initializer_list<STREAM_INFO_CMD>{STREAM_INFO_NUM_CHUNKS_MAX, STREAM_INFO_CMD(14),
                                                                      STREAM_INFO_CMD(15), STREAM_INFO_CMD(999)})
        EXPECT_EQ(stream_info(cmd).code, GC_ERR_NOT_IMPLEMENTED) << cmd;

    DEV_HANDLE parent = nullptr;
    // get_parent_dev gives the handle of the device that opened the stream.
    ASSERT_TRUE(s.get_parent_dev(world.stream_handle, &parent).ok());
    EXPECT_EQ(parent, world.device_handle);
    EXPECT_EQ(s.get_parent_dev(world.stream_handle, nullptr).message, "phDevice == nullptr");
    // lock_parent_device returns that same device object.
    EXPECT_EQ(s.lock_parent_device().get(), world.device.get());
}

TEST_F(StreamTest, CloseStopsARunningStreamAndKillsItsBufferAndEventHandles)
{
    auto hs = announce_n(5);
    BUFFER_HANDLE allocated = nullptr;
    // A sixth buffer in producer memory, so close deals with both kinds.
    ASSERT_TRUE(s.alloc_and_announce_buffer(kBufferSize, nullptr, &allocated).ok());
    queue_all(hs);
    EVENT_HANDLE event_handle = nullptr;
    auto event = register_event(&event_handle);
    start();
    // Frame 1 leaves hs[4] in the output queue when close comes.
    ASSERT_TRUE(frame(1));

    // Closed through the device while running, with buffers in the pool and the output queue.
    ASSERT_TRUE(world.device->close_data_stream(s, s.handle()).ok());
    EXPECT_FALSE(s.is_running());
    // Close stops a running stream with a kill.
    EXPECT_EQ(s.kills.load(), 1);
    EXPECT_EQ(stream_value(STREAM_INFO_IS_GRABBING), 0U);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_ANNOUNCED), 0U);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_QUEUED), 0U);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_AWAIT_DELIVERY), 0U);
    for (BUFFER_HANDLE h : hs)
        EXPECT_EQ(resolve_buffer(h), nullptr);
    EXPECT_EQ(resolve_buffer(allocated), nullptr);
    // The event ends with the opening: closed, its handle gone.
    NewBufferEventData record{};
    size_t size = sizeof(record);
    const Error closed = event->get_data(&record, &size, 0);
    // A call on the closed event answers GC_ERR_ABORT.
    EXPECT_EQ(closed.code, GC_ERR_ABORT);
    EXPECT_EQ(closed.message, "Event closed by parent.");
    EXPECT_EQ(g_handleMap.resolve(event_handle), nullptr);
    // No frame finds a buffer any more.
    EXPECT_FALSE(frame(2));
    // Nothing acts on the closed opening.
    EXPECT_EQ(s.announce_buffer(memory[0]->data(), kBufferSize, nullptr, &allocated).message, "Unknown hDataStream");
    EVENT_HANDLE again = nullptr;
    // register_event on the closed opening: INVALID_HANDLE.
    EXPECT_EQ(s.register_event(EVENT_NEW_BUFFER, &again).code, GC_ERR_INVALID_HANDLE);

    // Opened again, the stream starts over from the announce step, with an event of its own.
    world.reopen();
    // The old blocks are freed; memory[0] now belongs to fresh[0].
    memory.clear();
    auto fresh = announce_n(5);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_ANNOUNCED), 5U);
    auto new_event = register_event(&again);
    // The new event has a handle of its own.
    EXPECT_NE(again, event_handle);
    queue(fresh[0]);
    start();
    // fresh[0], the only queued buffer, takes frame 3 and reaches the new event.
    ASSERT_TRUE(frame(3));
    EXPECT_EQ(next(*new_event), fresh[0]);
}

TEST_F(StreamTest, ClosedStreamsBuffersOutliveTheCallThatHoldsThem)
{
    auto hs = announce_n(5);
    // held keeps the Buffer object alive after close, while the handle no longer resolves.
    std::shared_ptr<Buffer> held = resolve_buffer(hs[0]); // as an export call holds it
    // The closed opening's handle, for the calls below.
    void* const closed = world.stream_handle;
    world.close();
    EXPECT_EQ(resolve_buffer(hs[0]), nullptr);
    // A call still running with the buffer is refused, without harm: for
    // its closed opening, and for the stream's next opening with the
    // buffer of the closed one.
    EXPECT_EQ(s.queue_buffer(closed, *held).message, "Unknown hDataStream");
    EXPECT_EQ(s.revoke_buffer(closed, *held, nullptr, nullptr).message, "Unknown hDataStream");
    world.reopen();
    // The new opening never announced held, so queue and revoke refuse it.
    EXPECT_EQ(s.queue_buffer(*held).message, "Unknown hBuffer");
    EXPECT_EQ(s.revoke_buffer(*held, nullptr, nullptr).message, "pBuffer was not announced");
}

// ---------------------------------------------------------------- waits for a frame in flight
// A frame is held in the middle of its fill; `operation` runs on another
// thread and must not return before the frame has been handed over.
void expect_waits_for_frame(TestStream& s, const std::function<void()>& operation)
{
    // filling is set by the hook once the frame is inside its fill; release lets the hook return.
    std::promise<void> filling;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Read before the frame, so the check after the operation can tell whether this frame was
    // handed over.
    const int handed_over_before = s.handed_over.load();
    // The hook blocks the frame thread mid-fill until release.
    s.while_filling = [&](Buffer&) {
        filling.set_value();
        released.wait();
    };
    // Frame 99 with the default size, delivered on its own thread so this one can go on.
    std::thread frame_thread([&] {
        Frame f;
        f.frame_id = 99;
        s.deliver(f);
    });
    // Until the hook has run, the operation would not overlap a frame.
    filling.get_future().wait();
    std::atomic<bool> op_done{false};
    bool frame_done_first = false;
    std::thread op_thread([&] {
        operation();
        // Read as soon as the operation returns: true only if the frame was handed over first.
        frame_done_first = s.handed_over.load() > handed_over_before;
        op_done = true;
    });
    // The frame goes on only once the operation waits for it (or has not).
    EXPECT_TRUE(vd_test::eventually([&] { return op_done.load() || s.frame_guard_waiters.load() == 1; }));
    // Finishing while the frame was held means the operation did not wait.
    EXPECT_FALSE(op_done.load());
    release.set_value();
    op_thread.join();
    frame_thread.join();
    // Cleared after both joins, when no thread can be inside it.
    s.while_filling = nullptr;
    EXPECT_TRUE(frame_done_first);
}

TEST_F(StreamTest, StopWaitsForAFrameInFlight)
{
    auto hs = announce_n(5);
    queue_all(hs);
    auto event = register_event();
    start();
    expect_waits_for_frame(s, [&] { EXPECT_TRUE(s.stop_acquisition(ACQ_STOP_FLAGS_DEFAULT).ok()); });
    // The frame finished into hs[4], the newest queued, and reached the event despite the stop.
    EXPECT_EQ(next(*event), hs[4]);
}

TEST_F(StreamTest, AllToInputWaitsForAFrameInFlight)
{
    auto hs = announce_n(5);
    queue_all(hs);
    auto event = register_event();
    start();
    expect_waits_for_frame(s, [&] { EXPECT_TRUE(s.flush_queue(ACQ_QUEUE_ALL_TO_INPUT).ok()); });
    // The filled buffer went through the output queue and back: once, in the pool.
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_QUEUED), 5U);
    // Nothing waits in the output queue.
    EXPECT_EQ(next(*event), nullptr);
}

TEST_F(StreamTest, CloseWaitsForAFrameInFlightBeforeFreeingItsBuffer)
{
    // Producer memory, so close frees the very buffer the held frame writes into.
    std::vector<BUFFER_HANDLE> hs;
    for (int i = 0; i < 5; ++i) {
        BUFFER_HANDLE h = nullptr;
        ASSERT_TRUE(s.alloc_and_announce_buffer(kBufferSize, nullptr, &h).ok());
        hs.push_back(h);
    }
    queue_all(hs);
    register_event();
    start();
    // A frame written into freed memory would be reported by AddressSanitizer.
    expect_waits_for_frame(s, [&] { s.close(); });
    // Close went through: no buffer is left announced.
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_ANNOUNCED), 0U);
}

} // namespace
