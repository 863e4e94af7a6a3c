// Frames end to end through the C interface only: buffers queued, the
// camera started with AcquisitionStart through the remote device's
// register, frames in the most recently queued buffer with the camera's
// format in their buffer info, bottom-up images turned, a too-small buffer
// reported incomplete, underruns counted; a failed SDK read of the size or
// payload size answered as an error.
#include "backend_support.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

using namespace backend_test;

namespace {

// Expected PFNC codes, compared with BUFFER_INFO_PIXELFORMAT (whose namespace the first test
// checks is the 32-bit PFNC one) and also written to the remote PixelFormat feature.
constexpr uint32_t Mono8 = 0x01080001;
constexpr uint32_t Mono16 = 0x01100007;
constexpr uint32_t BGR8 = 0x02180015;
constexpr uint32_t BGRa8 = 0x02200017;
constexpr uint32_t YCbCr422_8 = 0x0210003B;
constexpr uint32_t YCbCr422_8_CbYCrY = 0x02100043;
constexpr uint32_t BGRa16 = 0x02400051;

// The simulator's image, top row first: byte o of row y is (o + 3y) & 0xFF,
// the first 8 bytes of the top row the frame number.
void expect_image(const uint8_t* data, uint64_t bytes, uint64_t line, uint64_t frame_number)
{
    // A zero line length would divide by zero in the row and offset split below, so the helper
    // stops here first.
    ASSERT_GT(line, 0u);
    uint64_t mismatches = 0;
    for (uint64_t i = 0; i < bytes && mismatches < 5; ++i) {
        const uint64_t y = i / line;
        const uint64_t o = i % line;
        uint8_t expected = static_cast<uint8_t>(o + 3 * y);
        // The top row's first eight bytes hold the frame number, lowest byte first: byte o is bits
        // 8o to 8o+7, so frame 2 gives 2 then seven zeros.
        if (y == 0 && o < 8)
            expected = static_cast<uint8_t>(frame_number >> (8 * o));
        if (data[i] != expected) {
            ADD_FAILURE() << "byte " << i << " (row " << y << ", offset " << o << ") is " << int(data[i])
                          << ", expected " << int(expected);
            ++mismatches;
        }
    }
}

// Uses the base fixture's p, s, ds, dev, remote, description, buffers and event; adds only the
// camera name and helpers that wrap the C calls.
class StreamTest : public CameraTest {
protected:
    // The camera whose frames step() asks for; set by start(), or directly by tests that open the
    // camera themselves.
    std::string camera;

    // Opens the camera with its stream, five buffers of the payload size
    // queued in order, the new-buffer event, acquisition started on the
    // stream, frames only on request.
    void start(const char* camera_id, bool live = true)
    {
        camera = camera_id;
        // With the manual clock the simulator makes frames only when step_frames is called, so
        // each test decides how many frames arrive and which buffers they land in.
        ASSERT_EQ(s->set_clock(VDSIM_CLOCK_MANUAL), VDSIM_OK);
        ASSERT_NO_FATAL_FAILURE(open_camera(camera_id));
        for (int i = 0; i < 5; ++i) {
            BUFFER_HANDLE h = nullptr;
            // Sized from the payload size at open time; a later format change that grows the
            // payload leaves these buffers too small, which the format test relies on.
            ASSERT_EQ(p.DSAllocAndAnnounceBuffer(ds, payload_size(), nullptr, &h), GC_ERR_SUCCESS);
            buffers.push_back(h);
        }
        // Queued in allocation order; the producer fills the most recently queued first, so
        // buffers[4] gets the first frame and buffers[0] the fifth.
        for (BUFFER_HANDLE h : buffers)
            ASSERT_EQ(p.DSQueueBuffer(ds, h), GC_ERR_SUCCESS);
        // Registered before acquisition starts, so the record of the first frame cannot be missed.
        ASSERT_EQ(p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
        // Starting the stream alone does not make frames flow; live mode needs AcquisitionStart on
        // the remote port, which live == false leaves out.
        ASSERT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        if (live) {
            ASSERT_EQ(execute_command(p, remote, *description, "AcquisitionStart"), GC_ERR_SUCCESS)
                << p.last_error_text();
        }
    }
    // Closes the stream before its device, then checks that no camera is still in live mode.
    void stop_and_close()
    {
        stop_and_revoke();
        EXPECT_EQ(p.DSClose(ds), GC_ERR_SUCCESS);
        EXPECT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
        EXPECT_EQ(s.counters().live_running, 0u);
    }
    uint64_t payload_size() { return BackendTest::payload_size(ds); }
    uint64_t stream_counter(STREAM_INFO_CMD cmd)
    {
        // Stream counters are read as 64-bit values through DSGetInfo.
        return info_value<uint64_t>([&](auto t, auto b, auto sz) { return p.DSGetInfo(ds, cmd, t, b, sz); });
    }
    // hang_limit_ms bounds the wait, so a producer that never takes the frame fails the test
    // rather than blocking it.
    void step(uint32_t frames) { ASSERT_EQ(s->step_frames(camera.c_str(), frames, hang_limit_ms), VDSIM_OK); }
    BUFFER_HANDLE next_buffer()
    {
        // Zero-initialised, so a failed wait returns a null handle and the comparisons that follow
        // fail.
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof(data);
        EXPECT_EQ(p.EventGetData(event, &data, &size, hang_limit_ms), GC_ERR_SUCCESS) << p.last_error_text();
        return data.BufferHandle;
    }
    template <class T>
    T buffer_info(BUFFER_HANDLE h, BUFFER_INFO_CMD cmd)
    {
        return info_value<T>([&](auto t, auto b, auto sz) { return p.DSGetBufferInfo(ds, h, cmd, t, b, sz); });
    }
    const uint8_t* buffer_data(BUFFER_HANDLE h)
    {
        // BUFFER_INFO_BASE answers the buffer's memory address, read back as a pointer.
        return static_cast<const uint8_t*>(buffer_info<void*>(h, BUFFER_INFO_BASE));
    }
};

} // namespace

TEST_F(StreamTest, FramesArriveInTheMostRecentlyQueuedBufferWithTheCamerasFormat)
{
    start(mono_camera);
    const uint64_t payload = payload_size();
    // Mono8 at 1280 x 960 is one byte per pixel: 1,228,800 bytes.
    EXPECT_EQ(payload, 1280u * 960u);

    step(1);
    BUFFER_HANDLE first = next_buffer();
    EXPECT_EQ(first, buffers[4]) << "the fifth, most recently queued, buffer";
    EXPECT_EQ(buffer_info<size_t>(first, BUFFER_INFO_SIZE_FILLED), payload);
    EXPECT_EQ(buffer_info<size_t>(first, BUFFER_INFO_DATA_SIZE), payload);
    EXPECT_EQ(buffer_info<size_t>(first, BUFFER_INFO_WIDTH), 1280u);
    EXPECT_EQ(buffer_info<size_t>(first, BUFFER_INFO_HEIGHT), 960u);
    EXPECT_EQ(buffer_info<uint64_t>(first, BUFFER_INFO_PIXELFORMAT), Mono8);
    EXPECT_EQ(buffer_info<uint64_t>(first, BUFFER_INFO_PIXELFORMAT_NAMESPACE),
              uint64_t(PIXELFORMAT_NAMESPACE_PFNC_32BIT));
    // Frame ids count from 0; the next two frames are 1 and 2.
    EXPECT_EQ(buffer_info<uint64_t>(first, BUFFER_INFO_FRAMEID), 0u);
    EXPECT_EQ(buffer_info<bool8_t>(first, BUFFER_INFO_IS_INCOMPLETE), 0);
    EXPECT_EQ(buffer_info<bool8_t>(first, BUFFER_INFO_NEW_DATA), 1);
    EXPECT_EQ(buffer_info<bool8_t>(first, BUFFER_INFO_IMAGEPRESENT), 1);
    EXPECT_EQ(buffer_info<size_t>(first, BUFFER_INFO_XPADDING), 0u);
    EXPECT_EQ(buffer_info<bool8_t>(first, BUFFER_INFO_CONTAINS_CHUNKDATA), 0);
    // Line length 1280, the width in bytes, since XPADDING is 0 and Mono8 has one byte per pixel.
    expect_image(buffer_data(first), payload, 1280, 0);
    const uint64_t t0 = buffer_info<uint64_t>(first, BUFFER_INFO_TIMESTAMP_NS);
    // The plain timestamp equals the nanosecond one, so both are in nanoseconds.
    EXPECT_EQ(buffer_info<uint64_t>(first, BUFFER_INFO_TIMESTAMP), t0);

    // Requeued, it is the most recent again; the next frame goes below it.
    ASSERT_EQ(p.DSQueueBuffer(ds, first), GC_ERR_SUCCESS);
    // With buffers[4] back on top, frame 1 goes to buffers[4] and frame 2 to buffers[3], the next
    // most recent.
    step(2);
    BUFFER_HANDLE second = next_buffer();
    BUFFER_HANDLE third = next_buffer();
    EXPECT_EQ(second, buffers[4]);
    EXPECT_EQ(third, buffers[3]);
    EXPECT_EQ(buffer_info<uint64_t>(second, BUFFER_INFO_FRAMEID), 1u);
    EXPECT_EQ(buffer_info<uint64_t>(third, BUFFER_INFO_FRAMEID), 2u);
    expect_image(buffer_data(third), payload, 1280, 2);

    // Timestamps in nanoseconds: one frame period apart.
    double fps = 0;
    ASSERT_EQ(read_feature(p, remote, *description, "AcquisitionFrameRate", fps), GC_ERR_SUCCESS);
    ASSERT_GT(fps, 0.0);
    const uint64_t t1 = buffer_info<uint64_t>(second, BUFFER_INFO_TIMESTAMP_NS);
    const uint64_t t2 = buffer_info<uint64_t>(third, BUFFER_INFO_TIMESTAMP_NS);
    // Example: at 25 fps the period is 40,000,000 ns and each gap may differ by at most 400,000
    // ns.
    const double period = 1e9 / fps;
    EXPECT_NEAR(double(t1 - t0), period, period * 0.01);
    EXPECT_NEAR(double(t2 - t1), period, period * 0.01);

    // Three frames, each found a queued buffer, so no underrun.
    EXPECT_EQ(stream_counter(STREAM_INFO_NUM_DELIVERED), 3u);
    EXPECT_EQ(stream_counter(STREAM_INFO_NUM_UNDERRUN), 0u);

    // Live mode outlasts DSStopAcquisition: a later frame is still delivered.
    ASSERT_EQ(p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    step(1);
    EXPECT_EQ(buffer_info<uint64_t>(next_buffer(), BUFFER_INFO_FRAMEID), 3u);
    // Leaves the stream acquiring, the state stop_and_close starts from in the other tests.
    ASSERT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    stop_and_close();
}

TEST_F(StreamTest, EverySubtypeArrivesTopRowFirstWithItsPixelFormat)
{
    // One simulator subtype and the code the producer reports for it; several subtype names are
    // padded with spaces to four characters and are distinct from their unpadded neighbours.
    struct Case {
        const char* subtype;
        uint32_t pixel_format; // 0: no PFNC code
    };
    const Case cases[] = {
        {"RGB24", BGR8},
        {"RGB32", BGRa8},
        {"RGB565", 0},
        {"RGB555", 0},
        {"RGB8", 0},
        {"RGB6", BGRa16},
        {"Y800", Mono8},
        {"Y8  ", Mono8},
        {"Y16 ", Mono16},
        {"YUY2", YCbCr422_8},
        {"UYVY", YCbCr422_8_CbYCrY},
        {"BY8 ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subtype);
        // Reset each time so the previous case's format list does not carry over.
        ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
        // A single 64 by 6 format of the case's subtype, so width and height are known whatever
        // the subtype.
        const vdsim_format_def format{c.subtype, 64, 6, 64, 6, 1, 1, 1, 1, 1, 1};
        ASSERT_EQ(s->set_formats(color_camera, 0, &format, 1), VDSIM_OK);
        start(color_camera);
        // The payload varies by subtype; the line length below is payload / 6, e.g. 1152 / 6 = 192
        // bytes for 64 pixels at 3 bytes each.
        const uint64_t payload = payload_size();
        ASSERT_GT(payload, 0u);
        step(1);
        BUFFER_HANDLE h = next_buffer();
        EXPECT_EQ(buffer_info<uint64_t>(h, BUFFER_INFO_PIXELFORMAT), c.pixel_format);
        EXPECT_EQ(buffer_info<size_t>(h, BUFFER_INFO_SIZE_FILLED), payload);
        EXPECT_EQ(buffer_info<size_t>(h, BUFFER_INFO_WIDTH), 64u);
        EXPECT_EQ(buffer_info<size_t>(h, BUFFER_INFO_HEIGHT), 6u);
        // The frame number must be in the first bytes, so a subtype whose source image is
        // bottom-up passes only if the producer turned it.
        expect_image(buffer_data(h), payload, payload / 6, 0);
        stop_and_close();
    }
}

TEST_F(StreamTest, ABufferTooSmallForTheFrameIsReportedIncomplete)
{
    // Sets up its own buffers instead of start(), so that the last queued one is too small.
    ASSERT_EQ(s->set_clock(VDSIM_CLOCK_MANUAL), VDSIM_OK);
    const vdsim_format_def format{"RGB24", 640, 480, 640, 480, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(s->set_formats(color_camera, 0, &format, 1), VDSIM_OK);
    camera = color_camera;
    ASSERT_NO_FATAL_FAILURE(open_camera(color_camera));
    const uint64_t payload = payload_size();
    // 640 x 480 x 3 = 921,600 bytes.
    ASSERT_EQ(payload, 640u * 480u * 3u) << "an RGB24 camera of 640 x 480";
    // Filled with 0xEE so bytes the producer never wrote stay recognisable; consumer memory lets
    // the test read it directly.
    std::vector<uint8_t> small(1000, 0xEE);
    std::vector<uint8_t> whole(payload);
    BUFFER_HANDLE h = nullptr;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(p.DSAllocAndAnnounceBuffer(ds, payload, nullptr, &h), GC_ERR_SUCCESS);
        buffers.push_back(h);
    }
    // Announced last, so after queueing it is the most recent and the first frame meets it.
    ASSERT_EQ(p.DSAnnounceBuffer(ds, small.data(), small.size(), nullptr, &h), GC_ERR_SUCCESS);
    buffers.push_back(h);
    for (BUFFER_HANDLE b : buffers)
        ASSERT_EQ(p.DSQueueBuffer(ds, b), GC_ERR_SUCCESS);
    ASSERT_EQ(p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(execute_command(p, remote, *description, "AcquisitionStart"), GC_ERR_SUCCESS);

    // Frame 0 goes into the 1000-byte buffer, frame 1 into buffers[3], a full-size one.
    step(2);
    BUFFER_HANDLE cut = next_buffer();
    ASSERT_EQ(cut, buffers[4]);
    // Both sizes are capped at the 1000 bytes that fit, not the 921,600 of the frame.
    EXPECT_EQ(buffer_info<size_t>(cut, BUFFER_INFO_SIZE_FILLED), 1000u);
    EXPECT_EQ(buffer_info<size_t>(cut, BUFFER_INFO_DATA_SIZE), 1000u);
    EXPECT_EQ(buffer_info<bool8_t>(cut, BUFFER_INFO_IS_INCOMPLETE), 1);
    EXPECT_EQ(buffer_info<bool8_t>(cut, BUFFER_INFO_DATA_LARGER_THAN_BUFFER), 1);
    EXPECT_EQ(buffer_info<uint64_t>(cut, BUFFER_INFO_PIXELFORMAT), BGR8);
    // The first 1000 bytes of the image's top row (the source's last line).
    expect_image(small.data(), 1000, 640 * 3, 0);

    BUFFER_HANDLE full = next_buffer();
    EXPECT_EQ(buffer_info<bool8_t>(full, BUFFER_INFO_IS_INCOMPLETE), 0);
    EXPECT_EQ(buffer_info<bool8_t>(full, BUFFER_INFO_DATA_LARGER_THAN_BUFFER), 0);
    // Line length 640 x 3 = 1920 bytes; frame 1 arrived whole.
    expect_image(buffer_data(full), payload, 640 * 3, 1);
    stop_and_close();
}

// A consumer that reads BUFFER_INFO_DATA_SIZE bytes from the buffer's base
// (as some do, without looking at IS_INCOMPLETE) must stay inside the
// buffer, however much larger the frame was.
TEST_F(StreamTest, DataSizeNeverExceedsTheBytesWrittenIntoTheBuffer)
{
    ASSERT_EQ(s->set_clock(VDSIM_CLOCK_MANUAL), VDSIM_OK);
    camera = mono_camera;
    ASSERT_NO_FATAL_FAILURE(open_camera(mono_camera));
    const uint64_t payload = payload_size();
    ASSERT_EQ(payload, 1280u * 960u);
    // Five buffers, as a start needs; the frames fill the last queued first.
    const std::vector<uint64_t> sizes = {payload + 100, payload, payload - 1, payload / 2, 1000};
    // Owns the consumer memory for each announced buffer; memory[i] is buffers[i]'s storage.
    std::vector<std::vector<uint8_t>> memory;
    for (uint64_t size : sizes) {
        memory.emplace_back(size, 0xEE);
        BUFFER_HANDLE h = nullptr;
        ASSERT_EQ(p.DSAnnounceBuffer(ds, memory.back().data(), size, nullptr, &h), GC_ERR_SUCCESS);
        ASSERT_EQ(p.DSQueueBuffer(ds, h), GC_ERR_SUCCESS);
        buffers.push_back(h);
    }
    ASSERT_EQ(p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(execute_command(p, remote, *description, "AcquisitionStart"), GC_ERR_SUCCESS);
    // Five frames, one per buffer, so none is an underrun.
    step(static_cast<uint32_t>(sizes.size()));

    // Walks i from 4 down to 0, the order the buffers are filled: buffers[4] gets frame 0,
    // buffers[0] frame 4.
    for (size_t i = sizes.size(); i-- > 0;) {
        const uint64_t size = sizes[i];
        SCOPED_TRACE(testing::Message() << "a buffer of " << size << " bytes for a frame of " << payload);
        const BUFFER_HANDLE h = next_buffer();
        ASSERT_EQ(h, buffers[i]);
        // Example: payload + 100 gives payload with IS_INCOMPLETE 0; payload / 2 = 614,400 gives
        // 614,400 with IS_INCOMPLETE 1.
        const uint64_t written = std::min(size, payload);
        EXPECT_EQ(buffer_info<size_t>(h, BUFFER_INFO_SIZE_FILLED), written);
        EXPECT_EQ(buffer_info<bool8_t>(h, BUFFER_INFO_IS_INCOMPLETE), size < payload ? 1 : 0);
        EXPECT_EQ(buffer_info<bool8_t>(h, BUFFER_INFO_DATA_LARGER_THAN_BUFFER), size < payload ? 1 : 0);
        EXPECT_EQ(buffer_info<bool8_t>(h, BUFFER_INFO_IMAGEPRESENT), 1);
        const uint64_t data_size = buffer_info<size_t>(h, BUFFER_INFO_DATA_SIZE);
        EXPECT_EQ(data_size, written);
        // The property this test is for: DATA_SIZE must fit in the buffer even when the frame was
        // larger.
        ASSERT_LE(data_size, size) << "reading DATA_SIZE bytes runs past the buffer";
        expect_image(memory[i].data(), data_size, 1280, sizes.size() - 1 - i);
    }
    stop_and_close();
}

TEST_F(StreamTest, FramesWithoutAQueuedBufferAreCountedAsUnderruns)
{
    start(mono_camera);
    // Seven frames and five buffers: frames 5 and 6 find none queued and count as the two
    // underruns.
    step(7);
    for (int i = 4; i >= 0; --i)
        EXPECT_EQ(next_buffer(), buffers[size_t(i)]);
    EXPECT_EQ(stream_counter(STREAM_INFO_NUM_DELIVERED), 5u);
    EXPECT_EQ(stream_counter(STREAM_INFO_NUM_UNDERRUN), 2u);
    stop_and_close();
}

TEST_F(StreamTest, NothingFlowsBeforeAcquisitionStartAndAfterAcquisitionStop)
{
    start(mono_camera, false);
    // A zero wait; with the camera not live, the simulator answers VDSIM_E_STATE and makes no
    // frame.
    EXPECT_EQ(s->step_frames(mono_camera, 1, 0), VDSIM_E_STATE) << "not live before AcquisitionStart";
    ASSERT_EQ(execute_command(p, remote, *description, "AcquisitionStart"), GC_ERR_SUCCESS);
    step(1);
    EXPECT_EQ(next_buffer(), buffers[4]);
    ASSERT_EQ(execute_command(p, remote, *description, "AcquisitionStop"), GC_ERR_SUCCESS);
    EXPECT_EQ(s->step_frames(mono_camera, 1, 0), VDSIM_E_STATE);
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof(data);
    // The 100 ms wait times out because no frame was made after AcquisitionStop.
    EXPECT_EQ(p.EventGetData(event, &data, &size, 100), GC_ERR_TIMEOUT);
    stop_and_close();
}

TEST_F(StreamTest, ClosingTheDeviceEndsLiveMode)
{
    start(mono_camera);
    EXPECT_EQ(s.counters().live_running, 1u);
    // Only the device is closed; its live mode ends with it.
    ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
    EXPECT_EQ(s.counters().live_running, 0u);
}

TEST_F(StreamTest, ASinkLeftOnTheGrabberNeverReachesAClosedStream)
{
    // The first device's stream dies; the cached grabber keeps its sink.
    start(mono_camera);
    step(1);
    EXPECT_EQ(next_buffer(), buffers[4]);
    // Cleared because those handles belonged to the stream closed with the device; the next
    // start() pushes five new ones at buffers[0] to buffers[4].
    buffers.clear();
    ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);

    // The next stream cannot replace that sink; its frames still reach the
    // living stream and never the dead one.
    ASSERT_EQ(s->inject_failure("Grabber::setSinkType", 0, 1, 0), VDSIM_OK);
    start(mono_camera);
    // Both frames go to the new stream's buffers even though the grabber still holds the old sink.
    step(2);
    EXPECT_EQ(next_buffer(), buffers[4]);
    EXPECT_EQ(next_buffer(), buffers[3]);
    stop_and_close();
}

TEST_F(StreamTest, FormatWritesWhileLiveReachTheNextFramesAndThePayloadSize)
{
    start(mono_camera);
    const uint64_t old_payload = payload_size();
    ASSERT_EQ(write_feature(p, remote, *description, "Width", uint32_t(640)), GC_ERR_SUCCESS) << p.last_error_text();
    // The producer stops and restarts live mode around the change, so the count is 1 again
    // afterwards.
    EXPECT_EQ(s.counters().live_running, 1u) << "live mode restarted after the change";
    // 640 x 960 = 614,400 bytes.
    EXPECT_EQ(payload_size(), 640u * 960u);
    step(1);
    BUFFER_HANDLE h = next_buffer();
    EXPECT_EQ(buffer_info<size_t>(h, BUFFER_INFO_WIDTH), 640u);
    EXPECT_EQ(buffer_info<size_t>(h, BUFFER_INFO_SIZE_FILLED), 640u * 960u);
    EXPECT_EQ(buffer_info<size_t>(h, BUFFER_INFO_DATA_SIZE), 640u * 960u);
    EXPECT_EQ(buffer_info<bool8_t>(h, BUFFER_INFO_IS_INCOMPLETE), 0);
    expect_image(buffer_data(h), 640u * 960u, 640, 0);

    // Mono16 at the full width: twice the buffers' size.
    ASSERT_EQ(write_feature(p, remote, *description, "Width", uint32_t(1280)), GC_ERR_SUCCESS);
    ASSERT_EQ(write_feature(p, remote, *description, "PixelFormat", Mono16), GC_ERR_SUCCESS) << p.last_error_text();
    // Mono16 doubles bytes per pixel: 2,457,600, twice the 1,228,800 the buffers were allocated
    // with.
    EXPECT_EQ(payload_size(), 2 * old_payload);
    step(1);
    h = next_buffer();
    EXPECT_EQ(buffer_info<uint64_t>(h, BUFFER_INFO_PIXELFORMAT), Mono16);
    // Only the first half of the Mono16 frame fits, so SIZE_FILLED equals the buffer's 1,228,800
    // bytes and the frame is incomplete.
    EXPECT_EQ(buffer_info<size_t>(h, BUFFER_INFO_SIZE_FILLED), old_payload);
    EXPECT_EQ(buffer_info<size_t>(h, BUFFER_INFO_DATA_SIZE), old_payload);
    EXPECT_EQ(buffer_info<bool8_t>(h, BUFFER_INFO_IS_INCOMPLETE), 1);
    EXPECT_EQ(buffer_info<bool8_t>(h, BUFFER_INFO_DATA_LARGER_THAN_BUFFER), 1);

    // Odd values are refused and leave the camera streaming as it was.
    for (uint32_t w : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(w);
        EXPECT_EQ(write_feature(p, remote, *description, "Width", w), GC_ERR_ERROR);
        uint32_t width = 0;
        EXPECT_EQ(read_feature(p, remote, *description, "Width", width), GC_ERR_SUCCESS);
        EXPECT_EQ(width, 1280u);
        EXPECT_EQ(s.counters().live_running, 1u);
    }
    // PixelFormat and binning refusals answer GC_ERR_INVALID_PARAMETER, unlike Width's
    // GC_ERR_ERROR.
    for (uint32_t f : {0u, 0xFFFFFFFFu, BGR8})
        EXPECT_EQ(write_feature(p, remote, *description, "PixelFormat", f), GC_ERR_INVALID_PARAMETER) << f;
    for (uint32_t b : {0u, 3u, 0xFFFFFFFFu})
        EXPECT_EQ(write_feature(p, remote, *description, "BinningHorizontal", b), GC_ERR_INVALID_PARAMETER) << b;
    EXPECT_EQ(s.counters().live_running, 1u);
    // A frame after all the refusals shows streaming never stopped.
    step(1);
    EXPECT_NE(next_buffer(), nullptr);
    stop_and_close();
}

// A frame rate or format the camera refuses while it streams leaves it
// streaming as it was: the next frames arrive in the old format, without a
// stop and restart by the consumer.
TEST_F(StreamTest, ARefusedRateOrFormatWriteKeepsTheFramesComing)
{
    struct Case {
        const char* what;
        const char* feature;
        std::variant<double, uint32_t> value;
        // A rate of 1000 needs no injection: the SDK refuses it itself.
        const char* inject; // the SDK call made to fail, or none where the SDK refuses the value itself
    };
    const Case cases[] = {
        {"a rate the camera does not take", "AcquisitionFrameRate", 1000.0, nullptr},
        {"a refused rate", "AcquisitionFrameRate", 7.5, "Grabber::setFPS"},
        {"a refused pixel format", "PixelFormat", BGRa8, "Grabber::setVideoFormat"},
        {"a refused width", "Width", uint32_t(640), "Grabber::setVideoFormat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts afresh; the previous case's stop_and_close ended its stream and device.
        ASSERT_NO_FATAL_FAILURE(start(color_camera));
        step(1);
        const BUFFER_HANDLE first = next_buffer();
        // The first frame's format and width are the baseline the later frames must keep.
        const auto format = buffer_info<uint64_t>(first, BUFFER_INFO_PIXELFORMAT);
        const auto width = buffer_info<size_t>(first, BUFFER_INFO_WIDTH);
        // Requeued so the later frames keep finding buffers.
        ASSERT_EQ(p.DSQueueBuffer(ds, first), GC_ERR_SUCCESS);
        if (c.inject != nullptr) {
            // Armed only after the baseline frame, so only the feature write meets the failure.
            ASSERT_EQ(s->inject_failure(c.inject, 0, 1, 0), VDSIM_OK);
        }
        const GC_ERROR e =
            std::visit([&](auto v) { return write_feature(p, remote, *description, c.feature, v); }, c.value);
        EXPECT_EQ(e, GC_ERR_ERROR);
        // Cleared before the next frames, so they are made without the injected failure.
        s->clear_failures();
        EXPECT_EQ(s.counters().live_running, 1u);
        for (int i = 0; i < 2; ++i) {
            step(1);
            const BUFFER_HANDLE h = next_buffer();
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(buffer_info<uint64_t>(h, BUFFER_INFO_PIXELFORMAT), format);
            EXPECT_EQ(buffer_info<size_t>(h, BUFFER_INFO_WIDTH), width);
            ASSERT_EQ(p.DSQueueBuffer(ds, h), GC_ERR_SUCCESS);
        }
        stop_and_close();
    }
}

// Info answers consumers rely on, through the producer's C interface over
// a camera: every port's description URL in its parts, a record dropped by
// a null buffer, the new-buffer record's numeric id, the delivered height
// and the count of started frames.
TEST_F(StreamTest, InfoAnswersConsumersRelyOn)
{
    start(mono_camera);
    // System, interface, device, stream and remote device: each handle is a port with its own
    // description URL.
    for (void* port : {hTL, hIF, dev, ds, remote}) {
        char url[512] = {};
        size_t size = sizeof(url);
        ASSERT_EQ(p.GCGetPortURL(port, url, &size), GC_ERR_SUCCESS);
        // parse_local_url splits the URL into file name, register address and length, each
        // compared with the matching GCGetPortURLInfo answer.
        const auto parsed = parse_local_url(url);
        ASSERT_TRUE(parsed) << url;
        // Returns a callable for one URL_INFO_CMD; cmd is copied because the outer lambda's
        // parameter ends when it returns.
        const auto url_info = [&](URL_INFO_CMD cmd) {
            return
                [&, cmd](INFO_DATATYPE* t, void* b, size_t* sz) { return p.GCGetPortURLInfo(port, 0, cmd, t, b, sz); };
        };
        EXPECT_EQ(info_value<int32_t>(url_info(URL_INFO_SCHEME)), URL_SCHEME_LOCAL) << url;
        EXPECT_EQ(info_text(url_info(URL_INFO_FILENAME)), parsed->file);
        EXPECT_EQ(info_value<uint64_t>(url_info(URL_INFO_FILE_REGISTER_ADDRESS)), parsed->address) << url;
        EXPECT_EQ(info_value<uint64_t>(url_info(URL_INFO_FILE_SIZE)), parsed->length) << url;
    }

    // Two frames make two records: buffers[4] first, buffers[3] second.
    step(2); // into buffers[4], then buffers[3]
    size_t size = sizeof(EVENT_NEW_BUFFER_DATA);
    // A null buffer removes the oldest record, buffers[4]'s, without returning it.
    ASSERT_EQ(p.EventGetData(event, nullptr, &size, hang_limit_ms), GC_ERR_SUCCESS) << "drops the oldest record";
    EVENT_NEW_BUFFER_DATA data{};
    size = sizeof(data);
    ASSERT_EQ(p.EventGetData(event, &data, &size, hang_limit_ms), GC_ERR_SUCCESS);
    EXPECT_EQ(data.BufferHandle, buffers[3]);
    EXPECT_EQ(info_value<uint64_t>([&](auto t, auto b, auto sz) {
                  return p.EventGetDataInfo(event, &data, sizeof(data), EVENT_DATA_NUMID, t, b, sz);
              }),
              uint64_t(reinterpret_cast<uintptr_t>(buffers[3])));
    EXPECT_EQ(buffer_info<size_t>(data.BufferHandle, BUFFER_INFO_DELIVERED_IMAGEHEIGHT), 960u);
    // Two frames were started, one per step.
    EXPECT_EQ(stream_counter(STREAM_INFO_NUM_STARTED), 2u);
    // The dropped record's buffer is the consumer's again.
    EXPECT_EQ(buffer_info<bool8_t>(buffers[4], BUFFER_INFO_IS_QUEUED), 0);
    // The dropped buffer is neither queued nor delivered, so queueing it again succeeds.
    EXPECT_EQ(p.DSQueueBuffer(ds, buffers[4]), GC_ERR_SUCCESS);
    stop_and_close();
}

TEST_F(StreamTest, ALostCameraRefusesAcquisitionStartAndStopStillSucceeds)
{
    start(mono_camera);
    step(1);
    EXPECT_EQ(next_buffer(), buffers[4]);
    ASSERT_EQ(s->lose_camera(mono_camera), VDSIM_OK);
    // The loss is noticed asynchronously; eventually() polls until live mode has ended.
    ASSERT_TRUE(eventually([&] { return s.counters().live_running == 0; }));
    // Operations needing the lost camera answer GC_ERR_CUSTOM_ID; AcquisitionStop still succeeds
    // so a consumer can tear down.
    EXPECT_EQ(execute_command(p, remote, *description, "AcquisitionStart"), GC_ERR_CUSTOM_ID);
    EXPECT_EQ(execute_command(p, remote, *description, "AcquisitionStop"), GC_ERR_SUCCESS);
    uint32_t width = 0;
    EXPECT_EQ(read_feature(p, remote, *description, "Width", width), GC_ERR_CUSTOM_ID);
    EXPECT_EQ(write_feature(p, remote, *description, "Width", uint32_t(640)), GC_ERR_CUSTOM_ID);
    EXPECT_EQ(p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    // The stream is stopped, its queue flushed with every buffer discarded, and each buffer
    // revoked before stream and device are closed.
    EXPECT_EQ(p.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    for (BUFFER_HANDLE b : buffers)
        EXPECT_EQ(p.DSRevokeBuffer(ds, b, nullptr, nullptr), GC_ERR_SUCCESS);
    buffers.clear();
    EXPECT_EQ(p.DSClose(ds), GC_ERR_SUCCESS);
    EXPECT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
}

// A read whose SDK call fails answers an error, never a value it did not
// get (a consumer sizes its buffers from PayloadSize): the camera's size and
// payload size through the remote port, the stream's info and the stream
// port, each read with the SDK failing at that read.
TEST_F(StreamTest, ReadsWhoseSdkCallFailsAnswerAnError)
{
    struct Case {
        const char* what;
        // The call made to fail at each read; none: the camera is lost.
        const char* inject;
        // Of Width and Height, and of the payload sizes; success: the camera's own value.
        GC_ERROR size_result, payload_result;
        // An empty prefix matches any error text.
        std::string_view message; // how the error text starts
    };
    const Case cases[] = {
        {"Grabber::getVideoFormat fails", "Grabber::getVideoFormat", GC_ERR_ERROR, GC_ERR_ERROR,
         "Grabber::getVideoFormat(): Injected failure"},
        // Only the reads that ask whether the device is valid fail.
        {"Grabber::isDevValid fails", "Grabber::isDevValid", GC_ERR_CUSTOM_ID, GC_ERR_SUCCESS, ""},
        {"the camera is lost", nullptr, GC_ERR_CUSTOM_ID, GC_ERR_CUSTOM_ID, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset so each case starts with the camera present and no injected failures.
        ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
        ASSERT_NO_FATAL_FAILURE(open_camera(mono_camera));
        // The stream port's own description, needed to read its PayloadSize feature.
        const Description stream_description(port_xml(p, ds));
        struct Read {
            const char* what;
            bool payload;
            uint64_t value; // the camera's
            std::function<GC_ERROR(uint64_t&)> read;
        };
        // Reads a 32-bit remote feature and widens it into the uint64_t every read stores into.
        const auto remote_u32 = [&](const char* feature) {
            // feature is copied, since the returned callable outlives the call that made it.
            return [this, feature](uint64_t& v) {
                uint32_t u = 0;
                const GC_ERROR e = read_feature(p, remote, *description, feature, u);
                v = u;
                return e;
            };
        };
        const Read reads[] = {
            {"Width", false, 1280, remote_u32("Width")},
            {"Height", false, 960, remote_u32("Height")},
            {"PayloadSize", true, 1280 * 960, remote_u32("PayloadSize")},
            {"STREAM_INFO_PAYLOAD_SIZE", true, 1280 * 960,
             [this](uint64_t& v) {
                 // Read through DSGetInfo directly, without a description.
                 size_t size = 0;
                 size_t bytes = sizeof(size);
                 INFO_DATATYPE type = 0;
                 const GC_ERROR e = p.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &type, &size, &bytes);
                 v = size;
                 return e;
             }},
            {"the stream's PayloadSize", true, 1280 * 960,
             [&](uint64_t& v) { return read_feature(p, ds, stream_description, "PayloadSize", v); }},
        };
        // Losing the camera once covers every read of this case; injected failures are armed per
        // read instead.
        if (c.inject == nullptr) {
            ASSERT_EQ(s->lose_camera(mono_camera), VDSIM_OK);
        }
        for (const Read& r : reads) {
            SCOPED_TRACE(r.what);
            // Armed before each read and cleared after it, so each read meets its own failure.
            if (c.inject != nullptr) {
                ASSERT_EQ(s->inject_failure(c.inject, 0, 1, 0), VDSIM_OK);
            }
            // Starts unlike any expected value, so a read that reports success without writing
            // shows up in the comparison.
            uint64_t value = 0xDEADBEEF;
            const GC_ERROR e = r.read(value);
            // In the isDevValid case the size reads fail with GC_ERR_CUSTOM_ID while the payload
            // reads still succeed with the camera's 1,228,800.
            const GC_ERROR expected = r.payload ? c.payload_result : c.size_result;
            EXPECT_EQ(e, expected) << value;
            if (e != GC_ERR_SUCCESS) {
                EXPECT_TRUE(p.last_error_text().starts_with(c.message)) << p.last_error_text();
            } else {
                EXPECT_EQ(value, r.value);
            }
            s->clear_failures();
        }
        // Closed by hand; no buffers were announced on this stream.
        EXPECT_EQ(p.DSClose(ds), GC_ERR_SUCCESS);
        EXPECT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
    }
}
