// Waits and races: AcquisitionStop, DSStopAcquisition, closing the device
// and closing the interface while the simulator holds a callback in
// progress; device opens on two systems at once (one grabber cache); stream
// control while frames run free; a camera lost while streaming; the last
// GCCloseLib while cameras come and go. Run under ThreadSanitizer too.
#include "backend_support.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace backend_test;

namespace {

// An operation on another thread, and whether it has finished.
class Pending {
public:
    template <class F>
    explicit Pending(F f)
        : thread_([this, f] {
              f();
              done_.store(true);
          })
    {
    }
    ~Pending()
    {
        if (thread_.joinable())
            thread_.join();
    }
    bool done() const { return done_.load(); }
    void join() { thread_.join(); }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

using vd_test::Loop;

// Calls made while some trouble is held, each of which must answer without
// waiting for it, on threads of their own: one that waits fails the test
// instead of hanging it, and is joined once the trouble is over (it
// captures nothing of the test's body by reference).
class CallsMeanwhile {
public:
    // The call's answer; none when it has not returned within hang_limit.
    std::optional<GC_ERROR> answer(std::function<GC_ERROR()> call)
    {
        auto answer = std::make_shared<std::atomic<GC_ERROR>>(GC_ERR_SUCCESS);
        auto& pending =
            late_.emplace_back(std::make_unique<Pending>([call = std::move(call), answer] { answer->store(call()); }));
        if (!eventually([&] { return pending->done(); }))
            return std::nullopt;
        return answer->load();
    }
    // Joins the calls that did not return.
    void join() { late_.clear(); }

private:
    std::vector<std::unique_ptr<Pending>> late_;
};

// Whether `call` comes to wait inside the SDK for a callback in progress (or
// returns first): a test lets the callback go only then, so that a call
// that does not wait is caught however slow the machine.
bool waits_for_a_callback(Sim& s, const Pending& call)
{
    return eventually([&] { return call.done() || s->waiting(VDSIM_WAIT_CALLBACK) != 0; });
}

// An operation that another thread runs: once it has entered the SDK call
// `call` (the SDK counts calls as they begin), it has to wait in there for
// the callback that the simulator holds.
class SdkCall {
public:
    SdkCall(Sim& s, const char* call) : s_(s), call_(call), before_(s->call_count(call)) {}
    bool entered() const
    {
        return eventually([&] { return s_->call_count(call_) > before_; });
    }

private:
    Sim& s_;
    const char* call_;
    uint64_t before_;
};

// Lets every gate of the simulator go when it goes.
class GatesReleased {
public:
    explicit GatesReleased(Sim& s) : s_(s) {}
    ~GatesReleased()
    {
        for (const int gate : {VDSIM_GATE_FRAME, VDSIM_GATE_LISTENER, VDSIM_GATE_CALL})
            s_->gate_release(gate);
    }
    GatesReleased(const GatesReleased&) = delete;
    GatesReleased& operator=(const GatesReleased&) = delete;

private:
    Sim& s_;
};

class ConcurrencyTest : public CameraTest {
protected:
    void start(const char* camera, int clock)
    {
        ASSERT_EQ(s->set_clock(clock), VDSIM_OK);
        ASSERT_NO_FATAL_FAILURE(open_camera(camera));
        ASSERT_NO_FATAL_FAILURE(announce_and_queue(ds, payload_size(ds), 5));
        ASSERT_EQ(p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
        ASSERT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        ASSERT_EQ(execute_command(p, remote, *description, "AcquisitionStart"), GC_ERR_SUCCESS);
    }
    // One frame held at the simulator's gate, its callback in progress.
    void hold_a_frame(const char* camera)
    {
        ASSERT_EQ(s->gate_hold(VDSIM_GATE_FRAME), VDSIM_OK);
        ASSERT_EQ(s->step_frames(camera, 1, 0), VDSIM_OK);
        ASSERT_EQ(s->gate_wait_held(VDSIM_GATE_FRAME, hang_limit_ms), VDSIM_OK);
    }
    GC_ERROR take_frame(uint64_t timeout_ms)
    {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof(data);
        const GC_ERROR e = p.EventGetData(event, &data, &size, timeout_ms);
        if (e == GC_ERR_SUCCESS)
            p.DSQueueBuffer(ds, data.BufferHandle);
        return e;
    }
};

} // namespace

TEST_F(ConcurrencyTest, AcquisitionStopWaitsForTheFrameCallbackInProgress)
{
    start(mono_camera, VDSIM_CLOCK_MANUAL);
    hold_a_frame(mono_camera);
    GC_ERROR result = GC_ERR_ERROR;
    const SdkCall stop_live(s, "Grabber::stopLive");
    Pending stop([&] { result = execute_command(p, remote, *description, "AcquisitionStop"); });
    EXPECT_TRUE(stop_live.entered());
    EXPECT_TRUE(waits_for_a_callback(s, stop));
    EXPECT_FALSE(stop.done()) << "AcquisitionStop returned while a frame was in progress";
    ASSERT_EQ(s->gate_release(VDSIM_GATE_FRAME), VDSIM_OK);
    stop.join();
    EXPECT_EQ(result, GC_ERR_SUCCESS);
    // The held frame was delivered before live mode ended.
    EXPECT_EQ(take_frame(0), GC_ERR_SUCCESS);
    EXPECT_EQ(s.counters().live_running, 0u);
}

// A camera lost while its open registers the device's listener: the SDK
// tells nobody (the listener is not there yet), so the open has to look
// itself. Held in the SDK's addListener while the camera is lost, on a new
// grabber and on the cached one, the open fails as an open of a camera that
// is gone does and keeps nothing; the next open takes the camera on a new
// grabber and hears its loss.
TEST_F(ConcurrencyTest, ACameraLostWhileItsOpenRegistersTheListenerFailsTheOpen)
{
    for (const bool cached : {false, true}) {
        const char* camera = cached ? color_camera : mono_camera;
        SCOPED_TRACE(cached ? "on the cached grabber" : "on a new grabber");
        if (cached) {
            ASSERT_EQ(p.DevClose(open_device(camera)), GC_ERR_SUCCESS);
        }
        const uint64_t registered = s.counters().listeners_registered;
        const uint64_t handles = p.HandleMapCount();
        GC_ERROR answer = GC_ERR_SUCCESS;
        std::string text;
        DEV_HANDLE h = nullptr;
        {
            std::optional<Pending> open;
            // Before the open is joined, also when the test stops early.
            const GatesReleased released(s);
            ASSERT_EQ(s->gate_hold_call("Grabber::addListener"), VDSIM_OK);
            open.emplace([&] {
                answer = p.IFOpenDevice(hIF, camera, DEVICE_ACCESS_EXCLUSIVE, &h);
                text = p.last_error_text();
            });
            ASSERT_EQ(s->gate_wait_held(VDSIM_GATE_CALL, hang_limit_ms), VDSIM_OK);
            ASSERT_EQ(s->lose_camera(camera), VDSIM_OK);
            ASSERT_EQ(s->gate_release(VDSIM_GATE_CALL), VDSIM_OK);
            open->join();
        }
        EXPECT_EQ(answer, GC_ERR_ERROR);
        EXPECT_EQ(text, "Device no longer available");
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(s.counters().listeners_registered, registered);
        EXPECT_EQ(p.HandleMapCount(), handles);

        const uint64_t opens = s.counters().opens;
        DEV_HANDLE again = open_device(camera);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(s.counters().opens, opens + 1) << "on a new grabber";
        EVENT_HANDLE errors = nullptr;
        ASSERT_EQ(p.GCRegisterEvent(again, EVENT_ERROR, &errors), GC_ERR_SUCCESS);
        ASSERT_EQ(s->lose_camera(camera), VDSIM_OK);
        EXPECT_EQ(next_error_code(p, errors), -10000);
        ASSERT_EQ(p.DevClose(again), GC_ERR_SUCCESS);
    }
}

TEST_F(ConcurrencyTest, DSStopAcquisitionWithAFrameInProgressDoesNotDeadlock)
{
    start(mono_camera, VDSIM_CLOCK_MANUAL);
    hold_a_frame(mono_camera);
    GC_ERROR result = GC_ERR_ERROR;
    Pending stop([&] { result = p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT); });
    stop.join();
    EXPECT_EQ(result, GC_ERR_SUCCESS);
    ASSERT_EQ(s->gate_release(VDSIM_GATE_FRAME), VDSIM_OK);
    // Live mode outlasts DSStopAcquisition: the frame arrives all the same.
    EXPECT_EQ(take_frame(hang_limit_ms), GC_ERR_SUCCESS);
    EXPECT_EQ(execute_command(p, remote, *description, "AcquisitionStop"), GC_ERR_SUCCESS);
}

TEST_F(ConcurrencyTest, ClosingTheDeviceWaitsForTheFrameCallbackInProgress)
{
    start(color_camera, VDSIM_CLOCK_MANUAL);
    hold_a_frame(color_camera);
    GC_ERROR result = GC_ERR_ERROR;
    const SdkCall stop_live(s, "Grabber::stopLive");
    Pending close([&] { result = p.DevClose(dev); });
    EXPECT_TRUE(stop_live.entered());
    EXPECT_TRUE(waits_for_a_callback(s, close));
    EXPECT_FALSE(close.done()) << "DevClose returned while a frame was in progress";
    ASSERT_EQ(s->gate_release(VDSIM_GATE_FRAME), VDSIM_OK);
    close.join();
    EXPECT_EQ(result, GC_ERR_SUCCESS);
    EXPECT_EQ(s.counters().live_running, 0u);
    EXPECT_EQ(s.counters().listeners_registered, 1u) << "only the interface's";
}

TEST_F(ConcurrencyTest, ADeviceClosedDuringANoticeFreesItsCameraOnlyForGood)
{
    // A format change makes the SDK notify the device; holding that notice
    // holds the device's close where it asks the SDK to end its
    // registration. Until the close returns the camera is still the closing
    // device's; once it has returned, the camera opens again from the cache
    // and streams, and nothing of the old device touches it.
    ASSERT_EQ(s->set_clock(VDSIM_CLOCK_MANUAL), VDSIM_OK);
    DEV_HANDLE first = open_device(mono_camera);
    PORT_HANDLE first_port = remote_port(first);
    const Description first_description(port_xml(p, first_port));
    ASSERT_EQ(s->gate_hold(VDSIM_GATE_LISTENER), VDSIM_OK);
    ASSERT_EQ(write_feature(p, first_port, first_description, "Width", uint32_t(640)), GC_ERR_SUCCESS)
        << p.last_error_text();
    ASSERT_EQ(s->gate_wait_held(VDSIM_GATE_LISTENER, hang_limit_ms), VDSIM_OK);
    GC_ERROR closed = GC_ERR_ERROR;
    const SdkCall remove_listener(s, "Grabber::removeListener");
    Pending close([&] { closed = p.DevClose(first); });
    EXPECT_TRUE(remove_listener.entered());
    EXPECT_TRUE(waits_for_a_callback(s, close));
    EXPECT_FALSE(close.done()) << "DevClose returned while a notice to the device was in progress";
    DEV_HANDLE early = nullptr;
    EXPECT_EQ(p.IFOpenDevice(hIF, mono_camera, DEVICE_ACCESS_EXCLUSIVE, &early), GC_ERR_RESOURCE_IN_USE);

    ASSERT_EQ(s->gate_release(VDSIM_GATE_LISTENER), VDSIM_OK);
    close.join();
    EXPECT_EQ(closed, GC_ERR_SUCCESS);
    start(mono_camera, VDSIM_CLOCK_MANUAL);
    ASSERT_EQ(s.counters().opens, 1u) << "the cached grabber serves both devices";
    EXPECT_EQ(s.counters().live_running, 1u);
    ASSERT_EQ(s->step_frames(mono_camera, 1, hang_limit_ms), VDSIM_OK);
    EXPECT_EQ(take_frame(hang_limit_ms), GC_ERR_SUCCESS);
    EXPECT_EQ(execute_command(p, remote, *description, "AcquisitionStop"), GC_ERR_SUCCESS);
}

TEST_F(ConcurrencyTest, ClosingTheInterfaceWaitsForTheDeviceListNoticeInProgress)
{
    EVENT_HANDLE module = nullptr;
    ASSERT_EQ(p.GCRegisterEvent(hIF, EVENT_MODULE, &module), GC_ERR_SUCCESS);
    ASSERT_EQ(s->gate_hold(VDSIM_GATE_LISTENER), VDSIM_OK);
    ASSERT_EQ(s->fire_list_change(), VDSIM_OK);
    ASSERT_EQ(s->gate_wait_held(VDSIM_GATE_LISTENER, hang_limit_ms), VDSIM_OK);
    GC_ERROR result = GC_ERR_ERROR;
    const SdkCall remove_listener(s, "Grabber::removeListener");
    Pending close([&] { result = p.IFClose(hIF); });
    EXPECT_TRUE(remove_listener.entered());
    EXPECT_TRUE(waits_for_a_callback(s, close));
    EXPECT_FALSE(close.done()) << "IFClose returned while a notice to the interface was in progress";
    ASSERT_EQ(s->gate_release(VDSIM_GATE_LISTENER), VDSIM_OK);
    close.join();
    EXPECT_EQ(result, GC_ERR_SUCCESS);
    EXPECT_EQ(s.counters().listeners_registered, 0u);
    // Notices after the close reach nobody.
    ASSERT_EQ(s->fire_list_change(), VDSIM_OK);
    ASSERT_EQ(s->add_camera(VDSIM_CAMERA_MONO, "VXM-1280 #1003", nullptr), VDSIM_OK);
}

TEST_F(ConcurrencyTest, StreamControlWhileFramesRunFree)
{
    const vdsim_format_def format{"Y800", 64, 8, 64, 8, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(s->set_formats(mono_camera, 0, &format, 1), VDSIM_OK);
    start(mono_camera, VDSIM_CLOCK_FREE);
    std::atomic<int> frames{0};
    {
        Loop consumer([&] {
            if (take_frame(10) == GC_ERR_SUCCESS)
                ++frames;
        });
        ASSERT_TRUE(eventually([&] { return frames.load() > 0; }));
        for (int i = 0; i < 100; ++i) {
            ASSERT_EQ(p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
            ASSERT_EQ(p.DSFlushQueue(ds, i % 2 ? ACQ_QUEUE_ALL_TO_INPUT : ACQ_QUEUE_OUTPUT_DISCARD), GC_ERR_SUCCESS);
            ASSERT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        }
    }
    EXPECT_EQ(execute_command(p, remote, *description, "AcquisitionStop"), GC_ERR_SUCCESS);
    EXPECT_EQ(p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
}

TEST_F(ConcurrencyTest, BufferInfoStreamInfoAndStreamFeaturesReadWhileFramesRunFree)
{
    // Readers of every buffer's info (queued and being filled ones too), of
    // the stream's info and of the stream port's features, while the frame
    // path fills buffers at full speed. The answers may mix frames; reading
    // them must not race with their writing.
    const vdsim_format_def format{"Y800", 64, 8, 64, 8, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(s->set_formats(mono_camera, 0, &format, 1), VDSIM_OK);
    start(mono_camera, VDSIM_CLOCK_FREE);
    std::vector<BUFFER_HANDLE> announced;
    for (uint32_t i = 0; i < 5; ++i) {
        BUFFER_HANDLE h = nullptr;
        ASSERT_EQ(p.DSGetBufferID(ds, i, &h), GC_ERR_SUCCESS);
        announced.push_back(h);
    }
    const Description streamDescription(port_xml(p, ds));
    std::vector<uint64_t> featureAddresses;
    for (const char* feature : {"StreamDeliveredFrameCount", "StreamLostFrameCount", "StreamAnnouncedBufferCount",
                                "StreamInputBufferCount", "StreamOutputBufferCount", "PayloadSize"})
        featureAddresses.push_back(streamDescription.address(streamDescription.register_of(feature)));
    std::atomic<int> frames{0};
    std::atomic<uint64_t> reads{0};
    {
        Loop consumer([&] {
            if (take_frame(10) == GC_ERR_SUCCESS)
                ++frames;
        });
        Loop bufferReader([&] {
            for (BUFFER_HANDLE b : announced) {
                for (const BUFFER_INFO_CMD cmd :
                     {BUFFER_INFO_FRAMEID, BUFFER_INFO_SIZE_FILLED, BUFFER_INFO_TIMESTAMP, BUFFER_INFO_WIDTH,
                      BUFFER_INFO_HEIGHT, BUFFER_INFO_PIXELFORMAT, BUFFER_INFO_PIXELFORMAT_NAMESPACE,
                      BUFFER_INFO_NEW_DATA, BUFFER_INFO_IS_QUEUED, BUFFER_INFO_IS_ACQUIRING, BUFFER_INFO_IS_INCOMPLETE,
                      BUFFER_INFO_DATA_SIZE, BUFFER_INFO_IMAGEPRESENT, BUFFER_INFO_XPADDING,
                      BUFFER_INFO_CONTAINS_CHUNKDATA, BUFFER_INFO_CHUNKLAYOUTID}) {
                    uint64_t value = 0;
                    size_t size = sizeof(value);
                    INFO_DATATYPE type = 0;
                    EXPECT_EQ(p.DSGetBufferInfo(ds, b, cmd, &type, &value, &size), GC_ERR_SUCCESS) << cmd;
                }
                ++reads;
            }
        });
        Loop streamReader([&] {
            for (int cmd = STREAM_INFO_NUM_DELIVERED; cmd <= STREAM_INFO_BUF_ALIGNMENT; ++cmd) {
                uint64_t value = 0;
                size_t size = sizeof(value);
                INFO_DATATYPE type = 0;
                (void)p.DSGetInfo(ds, cmd, &type, &value, &size);
            }
            for (const uint64_t address : featureAddresses) {
                uint64_t value = 0;
                size_t size = sizeof(value);
                EXPECT_EQ(p.GCReadPort(ds, address, &value, &size), GC_ERR_SUCCESS) << address;
            }
            ++reads;
        });
        ASSERT_TRUE(eventually([&] { return frames.load() >= 200 && reads.load() >= 200; }));
    }
    EXPECT_EQ(execute_command(p, remote, *description, "AcquisitionStop"), GC_ERR_SUCCESS);
    EXPECT_EQ(p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
}

TEST_F(ConcurrencyTest, ACameraLostWhileStreamingStopsItsFramesAndReportsTheLoss)
{
    start(mono_camera, VDSIM_CLOCK_PACED);
    EVENT_HANDLE errors = nullptr;
    ASSERT_EQ(p.GCRegisterEvent(dev, EVENT_ERROR, &errors), GC_ERR_SUCCESS);
    std::atomic<int> frames{0};
    {
        Loop consumer([&] {
            if (take_frame(10) == GC_ERR_SUCCESS)
                ++frames;
        });
        ASSERT_TRUE(eventually([&] { return frames.load() >= 2; }));
        ASSERT_EQ(s->lose_camera(mono_camera), VDSIM_OK);
        EXPECT_EQ(next_error_code(p, errors), -10000);
    }
    EXPECT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
}

TEST(ConcurrentOpens, DevicesOpenOnTwoSystemsAtOnce)
{
    // Two systems, each with its own interface: their opens meet only in
    // the process's one grabber cache.
    Cti& p = producer();
    Sim& s = sim();
    ASSERT_EQ(s->reset(VDSIM_SCENARIO_EMPTY), VDSIM_OK);
    constexpr int per_thread = 30;
    std::vector<std::string> cameras[2];
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < per_thread; ++i) {
            cameras[t].push_back("VXM-1280 #" + std::to_string(7000 + t * 100 + i));
            ASSERT_EQ(s->add_camera(VDSIM_CAMERA_MONO, cameras[t].back().c_str(), nullptr), VDSIM_OK);
        }
    IF_HANDLE interfaces[2] = {};
    ASSERT_NO_FATAL_FAILURE(open_two_shared_systems(p, interfaces));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            // Every camera opened (a new cache entry), closed, then opened
            // again from the cache.
            for (int round = 0; round < 2; ++round)
                for (const std::string& camera : cameras[t]) {
                    DEV_HANDLE h = nullptr;
                    if (p.IFOpenDevice(interfaces[t], camera.c_str(), DEVICE_ACCESS_EXCLUSIVE, &h) != GC_ERR_SUCCESS ||
                        p.DevClose(h) != GC_ERR_SUCCESS)
                        ++failures;
                }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(s.counters().opens, uint64_t(2 * per_thread)) << "each camera opened once, then taken from the cache";
    ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
    ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(s.counters().grabbers_alive, 0u);
}

TEST(ConcurrentOpens, OpeningADeviceWhileTheLastCloseDropsTheSystem)
{
    // The device under construction reads its system: the open must keep the
    // system alive, or fail cleanly once the close has taken it.
    Cti& p = producer();
    Sim& s = sim();
    ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
    for (int round = 0; round < 40; ++round) {
        ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
        TL_HANDLE hTL = nullptr;
        IF_HANDLE hIF = nullptr;
        ASSERT_EQ(p.TLOpen(&hTL), GC_ERR_SUCCESS);
        ASSERT_EQ(p.TLOpenInterface(hTL, interface_id, &hIF), GC_ERR_SUCCESS);
        std::atomic<bool> go{false};
        std::thread opener([&] {
            while (!go.load()) {
            }
            for (int i = 0; i < 50; ++i) {
                DEV_HANDLE h = nullptr;
                const GC_ERROR e = p.IFOpenDevice(hIF, mono_camera, DEVICE_ACCESS_EXCLUSIVE, &h);
                if (e != GC_ERR_SUCCESS) {
                    EXPECT_TRUE(e == GC_ERR_INVALID_HANDLE || e == GC_ERR_NOT_INITIALIZED) << e;
                    break;
                }
                p.DevClose(h);
            }
        });
        go.store(true);
        std::this_thread::sleep_for(std::chrono::microseconds(50 * (round % 8)));
        ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
        opener.join();
        EXPECT_EQ(p.HandleMapCount(), 0u);
    }
    EXPECT_EQ(p.ObjectTrackerCount(), 0u);
    EXPECT_EQ(s.counters().grabbers_alive, 0u);
}

namespace {

// Two systems of one process (shared mode), opened anew for each round of a
// test; a round ends with the library closed and nothing left behind.
class OneCameraFromTwoSystems : public ::testing::Test {
protected:
    Cti& p = producer();
    Sim& s = sim();
    IF_HANDLE interfaces[2] = {};

    void open_systems()
    {
        ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
        opened_ = true;
        ASSERT_NO_FATAL_FAILURE(open_two_shared_systems(p, interfaces));
    }
    void close_library()
    {
        opened_ = false;
        EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
        EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
        EXPECT_EQ(p.HandleMapCount(), 0u);
        EXPECT_EQ(s.counters().grabbers_alive, 0u);
    }
    // The answer of a call that must not wait (the simulator's gates let one
    // that does go when the test ends).
    GC_ERROR answers_at_once(std::function<GC_ERROR()> call)
    {
        const std::optional<GC_ERROR> answer = meanwhile_.answer(std::move(call));
        if (!answer)
            ADD_FAILURE() << "it waits";
        return answer.value_or(GC_ERR_ERROR);
    }
    // System 1 opens X, which the cache has no grabber to give it, and is
    // held in the SDK's open of the new grabber while system 2 opens X (an
    // answer that waits for the first open fails the test); then the first
    // goes on.
    struct Answers {
        GC_ERROR first;
        GC_ERROR second;
    };
    Answers second_open_while_the_first_opens_a_new_grabber()
    {
        Answers answers{GC_ERR_ERROR, GC_ERR_ERROR};
        std::optional<Pending> first;
        // Before the open is joined, also when the test stops early.
        const GatesReleased released(s);
        EXPECT_EQ(s->gate_hold_call("Grabber::openDev"), VDSIM_OK);
        first.emplace([&] {
            DEV_HANDLE h = nullptr;
            answers.first = p.IFOpenDevice(interfaces[0], mono_camera, DEVICE_ACCESS_EXCLUSIVE, &h);
        });
        if (s->gate_wait_held(VDSIM_GATE_CALL, hang_limit_ms) != VDSIM_OK) {
            ADD_FAILURE() << "the first open never opened a new grabber";
            return answers;
        }
        answers.second = answers_at_once([this] {
            DEV_HANDLE second = nullptr;
            return p.IFOpenDevice(interfaces[1], mono_camera, DEVICE_ACCESS_EXCLUSIVE, &second);
        });
        EXPECT_EQ(s->gate_release(VDSIM_GATE_CALL), VDSIM_OK);
        first->join();
        return answers;
    }
    void TearDown() override
    {
        s->gate_release(VDSIM_GATE_CALL);
        // A round that stopped early leaves the library open, once per system.
        if (opened_)
            while (p.GCCloseLib() == GC_ERR_SUCCESS) {
            }
        meanwhile_.join();
        opened_ = false;
        ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
    }

private:
    bool opened_ = false;
    CallsMeanwhile meanwhile_;
};

} // namespace

// Two systems of one process open a camera for which the cache has no
// grabber to give (never opened, or its grabber lost): the first takes the
// id while it opens the camera on a new grabber, and the second answers in
// use at once instead of opening it as well (the SDK would give the camera
// to the second and refuse the first).
TEST_F(OneCameraFromTwoSystems, WithoutAGrabberToGiveItIsOpenedOnceAndInUseMeanwhile)
{
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "its cached grabber lost" : "never opened");
        ASSERT_NO_FATAL_FAILURE(open_systems());
        if (lost) {
            DEV_HANDLE h = nullptr;
            ASSERT_EQ(p.IFOpenDevice(interfaces[0], mono_camera, DEVICE_ACCESS_EXCLUSIVE, &h), GC_ERR_SUCCESS);
            ASSERT_EQ(s->lose_camera(mono_camera), VDSIM_OK);
            ASSERT_EQ(p.DevClose(h), GC_ERR_SUCCESS);
        }
        const uint64_t opens = s.counters().opens;
        const Answers answers = second_open_while_the_first_opens_a_new_grabber();
        EXPECT_EQ(answers.second, GC_ERR_RESOURCE_IN_USE);
        EXPECT_EQ(answers.first, GC_ERR_SUCCESS);
        EXPECT_EQ(s.counters().opens - opens, 1u) << "the SDK opened the camera once";
        close_library();
    }
}

// A camera lost under a device of system 1 is in use for system 2 until that
// device closes, as it is for a second open in system 1, whether the device
// is idle or in a call on its grabber; once it has closed, system 2 opens
// the camera on a new grabber.
TEST_F(OneCameraFromTwoSystems, LostUnderAnotherSystemsDeviceItIsInUseUntilThatDeviceCloses)
{
    for (const bool in_a_call : {false, true}) {
        SCOPED_TRACE(in_a_call ? "the device in a call" : "the device idle");
        ASSERT_NO_FATAL_FAILURE(open_systems());
        DEV_HANDLE lost = nullptr;
        ASSERT_EQ(p.IFOpenDevice(interfaces[0], mono_camera, DEVICE_ACCESS_EXCLUSIVE, &lost), GC_ERR_SUCCESS);
        PORT_HANDLE remote = nullptr;
        ASSERT_EQ(p.DevGetPort(lost, &remote), GC_ERR_SUCCESS);
        const Description description(port_xml(p, remote));
        ASSERT_EQ(s->lose_camera(mono_camera), VDSIM_OK);
        std::optional<Pending> call;
        const GatesReleased released(s);
        if (in_a_call) {
            // A register read held in the SDK, in a step of the lost grabber.
            ASSERT_EQ(s->gate_hold_call("Grabber::isDevValid"), VDSIM_OK);
            call.emplace([&] {
                uint32_t width = 0;
                (void)read_feature(p, remote, description, "Width", width);
            });
            ASSERT_EQ(s->gate_wait_held(VDSIM_GATE_CALL, hang_limit_ms), VDSIM_OK);
        }
        const uint64_t opens = s.counters().opens;
        EXPECT_EQ(answers_at_once([this] {
                      DEV_HANDLE other = nullptr;
                      return p.IFOpenDevice(interfaces[1], mono_camera, DEVICE_ACCESS_EXCLUSIVE, &other);
                  }),
                  GC_ERR_RESOURCE_IN_USE);
        if (call) {
            ASSERT_EQ(s->gate_release(VDSIM_GATE_CALL), VDSIM_OK);
            call->join();
        }
        EXPECT_EQ(s.counters().opens, opens) << "no grabber opened the camera while the device had it";
        ASSERT_EQ(p.DevClose(lost), GC_ERR_SUCCESS);
        DEV_HANDLE other = nullptr;
        ASSERT_EQ(p.IFOpenDevice(interfaces[1], mono_camera, DEVICE_ACCESS_EXCLUSIVE, &other), GC_ERR_SUCCESS)
            << p.last_error_text();
        EXPECT_EQ(s.counters().opens, opens + 1) << "on a new grabber";
        close_library();
    }
}

// An open that has registered the device's listener and then fails (here:
// the question whether the camera is still there fails) gives the camera
// back as a close does, and the camera stays its own until it has: an open
// from system 2 while its listener's removal is held answers in use at
// once. Once it has failed, the camera opens again, from either system, and
// is then in use to the next open.
TEST_F(OneCameraFromTwoSystems, AnOpenThatFailsAfterItsListenerHoldsTheCameraUntilItHasGivenItBack)
{
    ASSERT_NO_FATAL_FAILURE(open_systems());
    DEV_HANDLE h = nullptr;
    ASSERT_EQ(p.IFOpenDevice(interfaces[0], mono_camera, DEVICE_ACCESS_EXCLUSIVE, &h), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DevClose(h), GC_ERR_SUCCESS);
    // The cached grabber's first question passes, the one after the listener fails.
    ASSERT_EQ(s->inject_failure("Grabber::isDevValid", 1, 1, 0), VDSIM_OK);
    GC_ERROR failed = GC_ERR_SUCCESS;
    std::string text;
    {
        std::optional<Pending> first;
        const GatesReleased released(s);
        ASSERT_EQ(s->gate_hold_call("Grabber::removeListener"), VDSIM_OK);
        first.emplace([&] {
            DEV_HANDLE d = nullptr;
            failed = p.IFOpenDevice(interfaces[0], mono_camera, DEVICE_ACCESS_EXCLUSIVE, &d);
            text = p.last_error_text();
        });
        ASSERT_EQ(s->gate_wait_held(VDSIM_GATE_CALL, hang_limit_ms), VDSIM_OK);
        EXPECT_EQ(answers_at_once([this] {
                      DEV_HANDLE d = nullptr;
                      return p.IFOpenDevice(interfaces[1], mono_camera, DEVICE_ACCESS_EXCLUSIVE, &d);
                  }),
                  GC_ERR_RESOURCE_IN_USE);
        ASSERT_EQ(s->gate_release(VDSIM_GATE_CALL), VDSIM_OK);
        first->join();
    }
    EXPECT_EQ(failed, GC_ERR_ERROR);
    EXPECT_EQ(text, "Grabber::isDevValid(): Injected failure: Grabber::isDevValid");
    ASSERT_EQ(p.IFOpenDevice(interfaces[1], mono_camera, DEVICE_ACCESS_EXCLUSIVE, &h), GC_ERR_SUCCESS)
        << p.last_error_text();
    DEV_HANDLE second = nullptr;
    EXPECT_EQ(p.IFOpenDevice(interfaces[0], mono_camera, DEVICE_ACCESS_EXCLUSIVE, &second), GC_ERR_RESOURCE_IN_USE);
    close_library();
}

TEST(LastCloseWhileNoticesFly, GCCloseLibReturnsWhileCamerasComeAndGo)
{
    // The last GCCloseLib ends the SDK while another thread changes the
    // device list and unplugs and replugs a camera that a device of the
    // closing tree has open: the SDK's notifier is told to end with notices
    // still coming.
    Cti& p = producer();
    Sim& s = sim();
    ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
    vd_test::HangWatch watch;
    {
        Loop storm([&] {
            s->fire_list_change();
            s->remove_camera(mono_camera);
            s->replug_camera(mono_camera);
        });
        for (int cycle = 0; cycle < 20; ++cycle) {
            ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
            TL_HANDLE hTL = nullptr;
            IF_HANDLE hIF = nullptr;
            ASSERT_EQ(p.TLOpen(&hTL), GC_ERR_SUCCESS) << p.last_error_text();
            ASSERT_EQ(p.TLOpenInterface(hTL, interface_id, &hIF), GC_ERR_SUCCESS) << p.last_error_text();
            DEV_HANDLE dev = nullptr;
            (void)p.IFOpenDevice(hIF, mono_camera, DEVICE_ACCESS_EXCLUSIVE, &dev); // the storm may have taken it
            const uint64_t heard = s.counters().list_change_notices;
            ASSERT_TRUE(eventually([&] { return s.counters().list_change_notices > heard; })) << "cycle " << cycle;
            watch.enter("GCCloseLib at cycle " + std::to_string(cycle) + " while notices were queued");
            const GC_ERROR closed = p.GCCloseLib();
            watch.leave();
            ASSERT_EQ(closed, GC_ERR_SUCCESS) << "cycle " << cycle;
        }
    }
    expect_nothing_left(p, s);
    ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
}

// A consumer ends its application by closing the device, its interface or
// its system while one of its threads is inside a call on the device's
// stream (held in the SDK until the close begins, so that it keeps the
// device), others poll Width through the remote port and one waits for the
// next buffer; then it frees the memory of its buffers. Once the close has
// returned: the camera is no longer live and opens again at once, the
// waiter has returned, no handle below the close resolves, no port read
// that starts afterwards succeeds, and no frame lands in the buffers'
// memory, also after the held call has returned.
TEST_F(ConcurrencyTest, ACloseFromAboveWhilePollersHoldTheDeviceHasClosedWhenItReturns)
{
    enum class Close { device, interface_, system };
    for (Close how : {Close::device, Close::interface_, Close::system}) {
        SCOPED_TRACE(how == Close::device ? "DevClose" : how == Close::interface_ ? "IFClose" : "TLClose");
        ASSERT_EQ(s->set_clock(VDSIM_CLOCK_MANUAL), VDSIM_OK);
        ASSERT_NO_FATAL_FAILURE(open_camera(mono_camera));
        const size_t size = payload_size(ds);
        std::vector<std::vector<uint8_t>> memory(5, std::vector<uint8_t>(size));
        for (auto& m : memory) {
            BUFFER_HANDLE h = nullptr;
            ASSERT_EQ(p.DSAnnounceBuffer(ds, m.data(), size, nullptr, &h), GC_ERR_SUCCESS);
            ASSERT_EQ(p.DSQueueBuffer(ds, h), GC_ERR_SUCCESS);
        }
        ASSERT_EQ(p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
        ASSERT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        ASSERT_EQ(execute_command(p, remote, *description, "AcquisitionStart"), GC_ERR_SUCCESS);
        ASSERT_EQ(s->step_frames(mono_camera, 1, hang_limit_ms), VDSIM_OK);
        ASSERT_EQ(take_frame(hang_limit_ms), GC_ERR_SUCCESS);

        // Held in the SDK, in a step of the camera's grabber.
        ASSERT_EQ(s->gate_hold_call("Grabber::getVideoFormat"), VDSIM_OK);
        std::thread held([&] {
            size_t payload = 0;
            size_t payload_size_size = sizeof(payload);
            INFO_DATATYPE payload_type = 0;
            (void)p.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &payload_type, &payload, &payload_size_size);
        });
        ASSERT_EQ(s->gate_wait_held(VDSIM_GATE_CALL, hang_limit_ms), VDSIM_OK);
        GC_ERROR waited = GC_ERR_SUCCESS;
        std::thread waiter([&] {
            EVENT_NEW_BUFFER_DATA data{};
            size_t data_size = sizeof(data);
            waited = p.EventGetData(event, &data, &data_size, GENTL_INFINITE);
        });
        std::atomic<bool> closed{false};
        std::atomic<bool> stop{false};
        std::atomic<int> reads_after_close{0};
        std::atomic<int> late_successes{0};
        std::vector<std::thread> pollers;
        for (int i = 0; i < 4; ++i)
            pollers.emplace_back([&] {
                while (!stop.load()) {
                    const bool after = closed.load();
                    uint32_t width = 0;
                    const GC_ERROR e = read_feature(p, remote, *description, "Width", width);
                    if (after) {
                        ++reads_after_close;
                        if (e == GC_ERR_SUCCESS)
                            ++late_successes;
                    }
                }
            });
        ASSERT_TRUE(eventually([&] { return s.counters().live_running == 1; }));

        // The close stops the camera through its grabber, whose calls the held
        // one holds: it goes on once the close has begun (the device's handle
        // is gone), and the close waits for it.
        GC_ERROR result = GC_ERR_ERROR;
        std::atomic<bool> returned{false};
        std::thread closer([&] {
            switch (how) {
            case Close::device: result = p.DevClose(dev); break;
            case Close::interface_: result = p.IFClose(hIF); break;
            case Close::system: result = p.TLClose(hTL); break;
            }
            returned = true;
        });
        EXPECT_TRUE(eventually([&] {
            char id[64];
            size_t id_size = sizeof(id);
            INFO_DATATYPE id_type = 0;
            return p.DevGetInfo(dev, DEVICE_INFO_ID, &id_type, id, &id_size) == GC_ERR_INVALID_HANDLE;
        }));
        EXPECT_FALSE(returned.load()) << "the close returned while a call held the camera's grabber";
        EXPECT_EQ(s->gate_release(VDSIM_GATE_CALL), VDSIM_OK);
        closer.join();
        closed = true;
        EXPECT_EQ(result, GC_ERR_SUCCESS);
        EXPECT_EQ(s.counters().live_running, 0u) << "the closed camera is still live";
        // The camera opens again at once, above whatever the close left.
        if (how == Close::system) {
            ASSERT_EQ(p.TLOpen(&hTL), GC_ERR_SUCCESS);
        }
        if (how != Close::device) {
            ASSERT_EQ(p.TLOpenInterface(hTL, interface_id, &hIF), GC_ERR_SUCCESS);
        }
        DEV_HANDLE again = nullptr;
        EXPECT_EQ(p.IFOpenDevice(hIF, mono_camera, DEVICE_ACCESS_EXCLUSIVE, &again), GC_ERR_SUCCESS)
            << p.last_error_text();

        EXPECT_TRUE(eventually([&] { return reads_after_close.load() >= 200; }));
        stop = true;
        for (auto& t : pollers)
            t.join();
        EXPECT_EQ(late_successes.load(), 0) << "port reads that began after the close succeeded";
        waiter.join();
        // Asleep at the close, it was woken; not yet asleep, it found the
        // event's handle closed.
        EXPECT_TRUE(waited == GC_ERR_ABORT || waited == GC_ERR_INVALID_HANDLE) << waited;
        INFO_DATATYPE type = 0;
        char text[64];
        size_t text_size = sizeof(text);
        EXPECT_EQ(p.DSGetInfo(ds, STREAM_INFO_ID, &type, text, &text_size), GC_ERR_INVALID_HANDLE);
        text_size = sizeof(text);
        EXPECT_EQ(p.DevGetInfo(dev, DEVICE_INFO_ID, &type, text, &text_size), GC_ERR_INVALID_HANDLE);

        // The consumer frees its buffers; nothing writes there any more.
        for (auto& m : memory)
            std::fill(m.begin(), m.end(), uint8_t{0x5A});
        const uint64_t produced = s->frames_produced(mono_camera);
        EXPECT_NE(s->step_frames(mono_camera, 3, 0), VDSIM_OK) << "the closed camera takes frames";
        EXPECT_EQ(s->frames_produced(mono_camera), produced);
        for (const auto& m : memory)
            EXPECT_TRUE(std::all_of(m.begin(), m.end(), [](uint8_t b) { return b == 0x5A; }));

        held.join();
        EXPECT_NE(s->step_frames(mono_camera, 3, 0), VDSIM_OK);
        for (const auto& m : memory)
            EXPECT_TRUE(std::all_of(m.begin(), m.end(), [](uint8_t b) { return b == 0x5A; }));
        EXPECT_EQ(p.DevClose(again), GC_ERR_SUCCESS);
        event = nullptr;
    }
}

// A failed grabber call is judged by the grabber's last error, which every
// call on the grabber sets: the call and that look at it are one step. With
// every getVideoFormat failing, the stream's payload size is read while a
// second thread reads Width on the same camera (each of its reads makes
// calls that succeed too): neither read ever answers success.
TEST_F(ConcurrencyTest, AFailedCallIsJudgedByItsOwnErrorWhileAnotherThreadCallsTheGrabber)
{
    ASSERT_NO_FATAL_FAILURE(open_camera(mono_camera));
    ASSERT_EQ(s->inject_failure("Grabber::getVideoFormat", 0, -1, 0), VDSIM_OK);
    std::atomic<int> width_reads{0};
    std::atomic<int> width_successes{0};
    int payload_successes = 0;
    {
        Loop width_reader([&] {
            uint32_t width = 0;
            if (read_feature(p, remote, *description, "Width", width) == GC_ERR_SUCCESS)
                ++width_successes;
            ++width_reads;
        });
        ASSERT_TRUE(eventually([&] { return width_reads.load() > 0; }));
        for (int i = 0; i < 50000; ++i) {
            size_t payload = 0;
            size_t size = sizeof(payload);
            INFO_DATATYPE type = 0;
            if (p.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size) == GC_ERR_SUCCESS)
                ++payload_successes;
        }
    }
    s->clear_failures();
    EXPECT_EQ(payload_successes, 0);
    EXPECT_EQ(width_successes.load(), 0);
    EXPECT_GT(width_reads.load(), 0);
}

namespace {

// Two systems of one process (shared mode) with cameras that the tests open
// in either; the trouble is made on the mono camera X.
class OneCamerasTrouble : public ::testing::Test {
protected:
    Cti& p = producer();
    Sim& s = sim();
    IF_HANDLE interfaces[2] = {};
    TL_HANDLE systems[2] = {};

    void SetUp() override
    {
        ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
        ASSERT_EQ(s->set_clock(VDSIM_CLOCK_MANUAL), VDSIM_OK);
        ASSERT_NO_FATAL_FAILURE(open_two_shared_systems(p, interfaces));
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(p.IFGetParentTL(interfaces[i], &systems[i]), GC_ERR_SUCCESS);
    }
    void TearDown() override
    {
        s->gate_release(VDSIM_GATE_FRAME);
        s->gate_release(VDSIM_GATE_CALL);
        meanwhile_.join(); // nothing holds them any more
        EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
        EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
        EXPECT_EQ(p.HandleMapCount(), 0u);
        EXPECT_EQ(s.counters().grabbers_alive, 0u);
    }

    DEV_HANDLE open(int system, const char* camera)
    {
        DEV_HANDLE h = nullptr;
        EXPECT_EQ(p.IFOpenDevice(interfaces[system], camera, DEVICE_ACCESS_EXCLUSIVE, &h), GC_ERR_SUCCESS)
            << camera << ": " << p.last_error_text();
        return h;
    }
    DS_HANDLE open_stream(DEV_HANDLE dev)
    {
        char id[256] = {};
        size_t size = sizeof(id);
        EXPECT_EQ(p.DevGetDataStreamID(dev, 0, id, &size), GC_ERR_SUCCESS);
        DS_HANDLE h = nullptr;
        EXPECT_EQ(p.DevOpenDataStream(dev, id, &h), GC_ERR_SUCCESS);
        return h;
    }

    // A call of another camera, made while X's trouble goes on: it returns
    // with `expected`. One that does not return is left to the end of the
    // test, when the trouble is over: it captures nothing of the test's
    // body by reference.
    struct Call {
        const char* name;
        std::function<GC_ERROR()> run;
        GC_ERROR expected;
    };
    void returns_meanwhile(const Call& call)
    {
        SCOPED_TRACE(call.name);
        const std::optional<GC_ERROR> answer = meanwhile_.answer(call.run);
        if (!answer) {
            ADD_FAILURE() << "waits for the other camera";
            return;
        }
        EXPECT_EQ(*answer, call.expected);
    }

private:
    CallsMeanwhile meanwhile_;
};

} // namespace

// Camera X streams in system 1 and its AcquisitionStop, or its DevClose,
// waits in the SDK's stop for a frame callback in progress. Meanwhile system
// 2's open of X answers at once that X is in use, every other camera opens
// at once in either system, and system 2's interface answers its lists.
TEST_F(OneCamerasTrouble, NoOpenWaitsForAnotherCamerasStop)
{
    const DEV_HANDLE x = open(0, mono_camera);
    PORT_HANDLE remote = nullptr;
    ASSERT_EQ(p.DevGetPort(x, &remote), GC_ERR_SUCCESS);
    const Description description(port_xml(p, remote));
    const auto open_and_close = [this](int system) {
        return [this, system] {
            DEV_HANDLE h = nullptr;
            const GC_ERROR e = p.IFOpenDevice(interfaces[system], color_camera, DEVICE_ACCESS_EXCLUSIVE, &h);
            return e != GC_ERR_SUCCESS ? e : p.DevClose(h);
        };
    };
    const Call calls[] = {
        {"X opens in system 2",
         [this] {
             DEV_HANDLE h = nullptr;
             return p.IFOpenDevice(interfaces[1], mono_camera, DEVICE_ACCESS_EXCLUSIVE, &h);
         },
         GC_ERR_RESOURCE_IN_USE},
        {"another camera opens in system 1", open_and_close(0), GC_ERR_SUCCESS},
        {"another camera opens in system 2", open_and_close(1), GC_ERR_SUCCESS},
        {"system 2 updates its device list", [this] { return p.IFUpdateDeviceList(interfaces[1], nullptr, 1000); },
         GC_ERR_SUCCESS},
        {"system 2 counts its devices",
         [this] {
             uint32_t n = 0;
             return p.IFGetNumDevices(interfaces[1], &n);
         },
         GC_ERR_SUCCESS},
    };

    // The close comes last: X's device is gone with it.
    for (const bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "DevClose" : "AcquisitionStop");
        ASSERT_EQ(s->gate_hold(VDSIM_GATE_FRAME), VDSIM_OK);
        ASSERT_EQ(execute_command(p, remote, description, "AcquisitionStart"), GC_ERR_SUCCESS);
        ASSERT_EQ(s->step_frames(mono_camera, 1, 0), VDSIM_OK);
        ASSERT_EQ(s->gate_wait_held(VDSIM_GATE_FRAME, hang_limit_ms), VDSIM_OK);
        GC_ERROR stopped = GC_ERR_ERROR;
        const SdkCall stop_live(s, "Grabber::stopLive");
        Pending stop(
            [&] { stopped = closing ? p.DevClose(x) : execute_command(p, remote, description, "AcquisitionStop"); });
        // Before the stop is joined, also when the test stops early.
        const GatesReleased released(s);
        ASSERT_TRUE(stop_live.entered());

        for (const Call& call : calls)
            returns_meanwhile(call);

        ASSERT_EQ(s->gate_release(VDSIM_GATE_FRAME), VDSIM_OK);
        stop.join();
        EXPECT_EQ(stopped, GC_ERR_SUCCESS);
    }
}

// DevClose of camera X is held inside the SDK (its listener's removal).
// The closes of other cameras and of another system return meanwhile, each
// having closed what it covers (the camera opens again), and so does a
// GCCloseLib that closes nothing; a second close of X, which lost its race
// to the first, returns only once the first is done.
TEST_F(OneCamerasTrouble, NoCloseWaitsForAnotherCamerasClose)
{
    const DEV_HANDLE x = open(0, mono_camera);
    const DEV_HANDLE y = open(0, color_camera);
    const DS_HANDLE y_stream = open_stream(y);
    const DEV_HANDLE z = open(1, analog_camera);
    (void)open_stream(z);
    ASSERT_EQ(s->gate_hold_call("Grabber::removeListener"), VDSIM_OK);
    GC_ERROR x_closed = GC_ERR_ERROR;
    Pending close_x([&] { x_closed = p.DevClose(x); });
    const GatesReleased released(s);
    ASSERT_EQ(s->gate_wait_held(VDSIM_GATE_CALL, hang_limit_ms), VDSIM_OK);

    const auto opens_again = [this](int system, const char* camera) {
        DEV_HANDLE h = nullptr;
        const GC_ERROR e = p.IFOpenDevice(interfaces[system], camera, DEVICE_ACCESS_EXCLUSIVE, &h);
        return e != GC_ERR_SUCCESS ? e : p.DevClose(h);
    };
    BUFFER_HANDLE y_buffer = nullptr;
    ASSERT_EQ(p.DSAllocAndAnnounceBuffer(y_stream, 64, nullptr, &y_buffer), GC_ERR_SUCCESS);
    const Call calls[] = {
        {"DevClose of a buffer's handle", [=, this] { return p.DevClose(y_buffer); }, GC_ERR_INVALID_HANDLE},
        {"DSClose of another camera's stream", [=, this] { return p.DSClose(y_stream); }, GC_ERR_SUCCESS},
        {"DevClose of another camera",
         [=, this] {
             const GC_ERROR e = p.DevClose(y);
             return e != GC_ERR_SUCCESS ? e : opens_again(0, color_camera);
         },
         GC_ERR_SUCCESS},
        {"a late DevClose of that camera", [=, this] { return p.DevClose(y); }, GC_ERR_INVALID_HANDLE},
        {"DevClose of what was never a handle", [=, this] { return p.DevClose(reinterpret_cast<DEV_HANDLE>(0x5)); },
         GC_ERR_INVALID_HANDLE},
        {"IFClose of another system",
         [=, this] {
             const GC_ERROR e = p.IFClose(interfaces[1]);
             if (e != GC_ERR_SUCCESS)
                 return e;
             return p.TLOpenInterface(systems[1], interface_id, &interfaces[1]);
         },
         GC_ERR_SUCCESS},
        {"the camera of the closed interface opens again", [=, this] { return opens_again(1, analog_camera); },
         GC_ERR_SUCCESS},
        {"TLClose of another system", [=, this] { return p.TLClose(systems[1]); }, GC_ERR_SUCCESS},
        {"a GCCloseLib that is not the last",
         [=, this] {
             const GC_ERROR e = p.GCCloseLib();
             return e != GC_ERR_SUCCESS ? e : p.GCInitLibShared();
         },
         GC_ERR_SUCCESS},
    };
    for (const Call& call : calls)
        returns_meanwhile(call);

    GC_ERROR x_again = GC_ERR_SUCCESS;
    Pending close_x_again([&] { x_again = p.DevClose(x); });
    // Let go only once it waits, so that one that does not wait is caught
    // however slow the machine.
    EXPECT_TRUE(eventually([&] { return close_x_again.done() || p.CloseWaitCount() == 1; }));
    EXPECT_FALSE(close_x_again.done()) << "a close that lost its race returned before the winner was done";
    ASSERT_EQ(s->gate_release(VDSIM_GATE_CALL), VDSIM_OK);
    close_x.join();
    close_x_again.join();
    EXPECT_EQ(x_closed, GC_ERR_SUCCESS);
    EXPECT_EQ(x_again, GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(opens_again(0, mono_camera), GC_ERR_SUCCESS);
}

// System 2's close of camera X is held in the SDK (its listener's removal, a
// step of X's grabber, after the close has stopped X). An open of X in
// system 1 waits for that step: it asks X's grabber whether X is still
// there. So does a close of system 1's interface or system, which waits for
// the opens in progress below it; both go on once X's close goes, and the
// open answers as on a closed interface. A second open of X meanwhile
// answers in use at once.
TEST_F(OneCamerasTrouble, AnOpenOfACameraWhoseCloseIsHeldWaitsForItAndTheClosesAboveTheOpenWaitForTheOpen)
{
    enum class Above { interface_, system };
    for (const Above above : {Above::interface_, Above::system}) {
        SCOPED_TRACE(above == Above::interface_ ? "IFClose" : "TLClose");
        const DEV_HANDLE x = open(1, mono_camera);
        ASSERT_EQ(s->gate_hold_call("Grabber::removeListener"), VDSIM_OK);
        GC_ERROR x_closed = GC_ERR_ERROR;
        Pending close_x([&] { x_closed = p.DevClose(x); });
        std::optional<Pending> opens[2];
        GC_ERROR opened[2] = {GC_ERR_SUCCESS, GC_ERR_SUCCESS};
        std::optional<Pending> closer;
        GC_ERROR closed = GC_ERR_ERROR;
        // Before the threads are joined, also when the test stops early.
        const GatesReleased released(s);
        ASSERT_EQ(s->gate_wait_held(VDSIM_GATE_CALL, hang_limit_ms), VDSIM_OK);

        // Two opens of X in system 1: the one that takes the id first waits
        // for X's close, the other answers in use, which shows that the
        // first is in progress.
        for (int i = 0; i < 2; ++i)
            opens[i].emplace([&, i] {
                DEV_HANDLE h = nullptr;
                opened[i] = p.IFOpenDevice(interfaces[0], mono_camera, DEVICE_ACCESS_EXCLUSIVE, &h);
            });
        ASSERT_TRUE(eventually([&] { return opens[0]->done() || opens[1]->done(); }));
        ASSERT_FALSE(opens[0]->done() && opens[1]->done()) << "an open of X returned while X's close was held";
        const int waiting = opens[0]->done() ? 1 : 0;
        EXPECT_EQ(opened[1 - waiting], GC_ERR_RESOURCE_IN_USE);

        closer.emplace([&] { closed = above == Above::interface_ ? p.IFClose(interfaces[0]) : p.TLClose(systems[0]); });
        EXPECT_TRUE(eventually([&] { return closer->done() || p.CloseWaitCount() == 1; }));
        EXPECT_FALSE(closer->done()) << "the close returned while an open below it was in progress";
        EXPECT_FALSE(opens[waiting]->done()) << "the open of X returned while X's close was held";

        ASSERT_EQ(s->gate_release(VDSIM_GATE_CALL), VDSIM_OK);
        close_x.join();
        opens[waiting]->join();
        closer->join();
        EXPECT_EQ(x_closed, GC_ERR_SUCCESS);
        EXPECT_EQ(opened[waiting], GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(closed, GC_ERR_SUCCESS);
        // X is free: it opens in system 2.
        DEV_HANDLE again = nullptr;
        ASSERT_EQ(p.IFOpenDevice(interfaces[1], mono_camera, DEVICE_ACCESS_EXCLUSIVE, &again), GC_ERR_SUCCESS)
            << p.last_error_text();
        ASSERT_EQ(p.DevClose(again), GC_ERR_SUCCESS);
        // System 1 as it was, for the next round and the fixture's end.
        if (above == Above::system) {
            ASSERT_EQ(p.TLOpen(&systems[0]), GC_ERR_SUCCESS);
        }
        ASSERT_EQ(p.TLOpenInterface(systems[0], interface_id, &interfaces[0]), GC_ERR_SUCCESS);
    }
}
