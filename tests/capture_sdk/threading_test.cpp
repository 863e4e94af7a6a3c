// Frames on the frame thread, notices on the notifier thread, the waits that
// stopping, removing and replacing promise, and ExitLibrary while notices
// keep coming. No test asserts a time:
// waits have generous limits and only guard against hanging.
#include "sdk_fixture.hpp"
#include "threads.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sdk_test {
namespace {

using namespace VidorraLib;

constexpr uint32_t kWaitMs = vd_test::hang_limit_ms;

// Waits for a condition that other threads make true.
class Signal {
public:
    // Runs `change` while holding the mutex and only then wakes the waiters. A waiter rechecks its
    // predicate under the same mutex, so it sees the whole change or none of it. With no `change`
    // given, the call only wakes the waiters.
    void notify(std::function<void()> change = {})
    {
        std::lock_guard lk(m_);
        if (change)
            change();
        cv_.notify_all();
    }
    // Returns false only if the predicate is still false after kWaitMs. `wait_for` with a
    // predicate tests it before blocking, so a condition that is already true returns at once, and
    // spurious wakeups just retest it.
    template <class P>
    bool wait(P pred)
    {
        std::unique_lock lk(m_);
        return cv_.wait_for(lk, std::chrono::milliseconds(kWaitMs), pred);
    }
    // Gives tests the lock that guards every field a callback changes through `notify`, so they
    // can read those fields without racing the callback thread.
    std::mutex& mutex() { return m_; }

private:
    std::mutex m_;
    std::condition_variable cv_;
};

// One delivered frame as the recorder saw it. `number` and `timestamp` come from the sample
// description, `stamp` is the first 8 bytes of the top image row, and `thread` is the thread that
// ran the callback.
struct Frame {
    uint64_t number;
    uint64_t timestamp;
    uint64_t stamp;
    std::vector<uint8_t> data;
    std::thread::id thread;
};

// A frame sink listener whose callbacks run on the SDK's threads. Every field a callback changes
// is changed inside `signal.notify`, so the test thread reads them under `signal.mutex()`, through
// `count`/`wait_frames`, or after `stopLive` has returned.
class Recorder : public FrameNotificationSinkListener {
public:
    // Off by default: only the 8-byte stamp is read from each buffer. When on, the whole buffer is
    // copied into `Frame::data`.
    bool keep_data = false;
    // Runs first in `frame_ready`, on the frame thread, before the frame is recorded. A hook that
    // stops or deletes the grabber therefore acts before this frame counts toward `wait_frames`.
    std::function<void(Grabber&, const FrameBuffer&)> hook;
    Signal signal;
    std::vector<Frame> frames;
    int connected = 0;
    int disconnected = 0;
    FrameTypeInfo type;

    // Counts the call in `connected` and keeps the frame type it was given; tests expect exactly
    // one such call per run.
    void on_sink_callback1(Grabber&, const FrameTypeInfo& t) override
    {
        signal.notify([&] {
            ++connected;
            type = t;
        });
    }
    void on_sink_callback2(Grabber&) override
    {
        signal.notify([&] { ++disconnected; });
    }
    void frame_ready(Grabber& g, const FrameBuffer& f) override
    {
        if (hook)
            hook(g, f);
        Frame fr{f.getSampleDesc().frame_number, f.getSampleDesc().timestamp, 0, {}, std::this_thread::get_id()};
        const auto& t = f.getFrameType();
        const vd_guid sub = t.subtype.to_c();
        // Bytes per row: width times bits per pixel, divided by 8. For the 1280x960 mono frames,
        // whose buffer is 1280*960 bytes, this is 1280*8/8 = 1280.
        const uint64_t line = uint64_t(t.width) * getBitsPerPixel(t.subtype) / 8;
        // Bottom-up formats store the top image row last, so its offset is (height-1)*line.
        // Top-down formats start at offset 0, so for 1280x960 mono the stamp is read from byte 0.
        const uint64_t top = vd_is_bottom_up(&sub) ? (uint64_t(t.height) - 1) * line : 0;
        // The simulator writes the frame number into these 8 bytes. The pattern test checks this:
        // frame 1 reads back as 1.
        std::memcpy(&fr.stamp, f.getPtr() + top, 8);
        if (keep_data)
            fr.data.assign(f.getPtr(), f.getPtr() + f.getBufferSize());
        // The lambda runs inside `notify` before `frame_ready` returns, so moving the local `fr`
        // by reference is done while it still exists. The push happens under the lock.
        signal.notify([&] { frames.push_back(std::move(fr)); });
    }
    // Locks because the frame thread may still be appending while the test reads.
    size_t count()
    {
        std::lock_guard lk(signal.mutex());
        return frames.size();
    }
    // Uses `>=` so frames beyond `n` do not fail the wait. Returns false only when fewer than `n`
    // have arrived within kWaitMs.
    bool wait_frames(size_t n)
    {
        return signal.wait([&] { return frames.size() >= n; });
    }
};

// Runs f on a thread of its own. An SDK that never lets go of its lock
// leaves every later call stuck, the test's clean-up too: the program ends
// with a failure instead of hanging.
void returns_or_ends_program(const char* what, const std::function<void()>& f)
{
    Signal done;
    // Guarded by `done`'s mutex: written inside `notify` and read by the wait predicate.
    bool finished = false;
    std::thread t([&] {
        f();
        done.notify([&] { finished = true; });
    });
    // On a timeout `t` is still running and joinable. Returning would destroy a joinable
    // `std::thread` and terminate, and joining would hang.
    if (!done.wait([&] { return finished; })) {
        std::fprintf(stderr, "%s did not return within %u ms: the simulator holds its lock for ever\n", what,
                     unsigned(kWaitMs));
        std::fflush(stderr);
        // `_Exit` ends the process without unwinding or running destructors, so neither the stuck
        // thread nor the test's clean-up is waited for.
        std::_Exit(EXIT_FAILURE);
    }
    // Reached only after `f` has finished, so the join does not block for long.
    t.join();
}

class Threads : public SdkTest {
protected:
    // Every test starts on the manual clock, under which frames come from `step_frames`. Tests
    // that want a running clock switch it themselves.
    void SetUp() override
    {
        SdkTest::SetUp();
        ASSERT_EQ(ctl().set_clock(VDSIM_CLOCK_MANUAL), VDSIM_OK);
    }
    // Opens the device, then sets the sink, then starts live; the sink is set before `startLive`.
    // The sink is kept in the caller's `smart_ptr` for the run. An ASSERT failing here returns
    // only from this helper, not from the calling test.
    static void start(Grabber& g, const char* camera, Recorder& rec, smart_ptr<FrameNotificationSink>& sink)
    {
        open(g, camera);
        sink = FrameNotificationSink::create(rec);
        ASSERT_TRUE(g.setSinkType(sink));
        ASSERT_TRUE(g.startLive(false)) << last_error(g);
    }
};

TEST_F(Threads, SteppedFramesArriveNumberedOnTheFrameThread)
{
    Recorder rec;
    Grabber g;
    smart_ptr<FrameNotificationSink> sink;
    start(g, kMono, rec, sink);
    ASSERT_TRUE(g.setFPS(7.5));
    // Asks the simulator to deliver five frames, waiting up to kWaitMs.
    ASSERT_EQ(ctl().step_frames(kMono, 5, kWaitMs), VDSIM_OK);
    ASSERT_TRUE(rec.wait_frames(5));
    ASSERT_TRUE(g.stopLive());
    EXPECT_FALSE(g.isLive());
    // Read without the lock, since `stopLive` has returned and the test expects no callback after
    // it.
    ASSERT_EQ(rec.frames.size(), 5u);
    EXPECT_EQ(rec.connected, 1);
    EXPECT_EQ(rec.disconnected, 1) << "stopLive returns after the last callback";
    EXPECT_EQ(rec.type.width, 1280);
    EXPECT_EQ(rec.type.buffer_size, 1280u * 960u);
    const double fps = g.getFPS();
    // The period is derived from the rate read back from the grabber, truncated to whole
    // nanoseconds. At 7.5 fps, 1e9/7.5 = 133333333.3, so consecutive timestamps must differ by
    // exactly 133333333.
    const auto period = uint64_t(1e9 / fps);
    for (size_t i = 0; i < rec.frames.size(); ++i) {
        EXPECT_EQ(rec.frames[i].number, i);
        EXPECT_EQ(rec.frames[i].stamp, i) << "the frame number is in the first bytes";
        // All five frames come from one thread, and it is not the test's thread.
        EXPECT_NE(rec.frames[i].thread, std::this_thread::get_id());
        EXPECT_EQ(rec.frames[i].thread, rec.frames[0].thread);
        if (i > 0) {
            EXPECT_EQ(rec.frames[i].timestamp - rec.frames[i - 1].timestamp, period) << "one frame period apart";
        }
    }
    const auto c = counters();
    EXPECT_EQ(c.frames_delivered, 5u);
    EXPECT_EQ(c.live_starts, 1u);
    EXPECT_EQ(c.live_stops, 1u);
    EXPECT_EQ(c.live_running, 0u);
}

TEST_F(Threads, TinyFrameRatesKeepTheFrameClockInRange)
{
    // Frame periods of days, of more than a 64-bit nanosecond clock holds,
    // and of no finite length: stepped frames still come in order, and their
    // times never go back.
    for (const double fps : {1e-6, 1e-12, 1e-300, 5e-324}) {
        // Worked numbers for the listed rates: 1e-6 fps gives 1e15 ns, about 11.6 days. 1e-12
        // gives 1e21 ns, past the uint64_t maximum of about 1.8e19. For 1e-300 and 5e-324 (the
        // smallest subnormal double), 1e9/fps exceeds the largest double and becomes infinity.
        SCOPED_TRACE(fps);
        Recorder rec;
        Grabber g;
        smart_ptr<FrameNotificationSink> sink;
        start(g, kMono, rec, sink);
        // The rate is forced through the simulator control, not `setFPS`.
        ASSERT_EQ(ctl().force_fps(kMono, fps), VDSIM_OK);
        ASSERT_EQ(ctl().step_frames(kMono, 12, kWaitMs), VDSIM_OK);
        ASSERT_TRUE(rec.wait_frames(12));
        ASSERT_TRUE(g.stopLive());
        // Held until the end of the loop body. It is declared after `g`, so it is released before
        // the grabber is destroyed.
        std::lock_guard lk(rec.signal.mutex());
        // Starts at 1 because each frame is compared with the one before it; frame 0's number is
        // not checked here.
        for (size_t i = 1; i < rec.frames.size(); ++i) {
            EXPECT_EQ(rec.frames[i].number, i);
            EXPECT_GE(rec.frames[i].timestamp, rec.frames[i - 1].timestamp) << "frame " << i;
        }
    }
}

TEST_F(Threads, TimestampsFollowTheFrameRate)
{
    const double rates[] = {7.5, 15, 30};
    for (double fps : rates) {
        SCOPED_TRACE(fps);
        Recorder rec;
        Grabber g;
        smart_ptr<FrameNotificationSink> sink;
        open(g, kColor);
        // The rate is set before the sink and before live mode starts.
        ASSERT_TRUE(g.setFPS(fps));
        sink = FrameNotificationSink::create(rec);
        ASSERT_TRUE(g.setSinkType(sink));
        ASSERT_TRUE(g.startLive(false));
        ASSERT_EQ(ctl().step_frames(kColor, 3, kWaitMs), VDSIM_OK);
        ASSERT_TRUE(rec.wait_frames(3));
        ASSERT_TRUE(g.stopLive());
        // Two periods between frames 0 and 2, using the requested rate. At 30 fps this is
        // 2*33333333 = 66666666 ns.
        EXPECT_EQ(rec.frames[2].timestamp - rec.frames[0].timestamp, 2 * uint64_t(1e9 / fps));
    }
}

TEST_F(Threads, PatternsAreTopDownOrBottomUpByFormat)
{
    struct Case {
        const char* camera;
        int desc;
        int32_t w, h;
        bool bottom_up;
    } cases[] = {{kColor, 0, 320, 240, true}, {kMono, 0, 64, 16, false}, {kColor, 3, 64, 8, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.camera);
        Recorder rec;
        Grabber g;
        rec.keep_data = true;
        open(g, c.camera);
        auto descs = g.getAvailableVideoFormatDescs_();
        ASSERT_TRUE(g.setVideoFormat(descs[c.desc]->createVideoFormat(c.w, c.h))) << last_error(g);
        auto sink = FrameNotificationSink::create(rec);
        ASSERT_TRUE(g.setSinkType(sink));
        ASSERT_TRUE(g.startLive(false));
        ASSERT_EQ(ctl().step_frames(c.camera, 2, kWaitMs), VDSIM_OK);
        ASSERT_TRUE(rec.wait_frames(2));
        ASSERT_TRUE(g.stopLive());
        const auto t = g.getVideoFormat().getFrameType();
        const uint64_t line = uint64_t(t.width) * getBitsPerPixel(t.subtype) / 8;
        const auto& data = rec.frames[1].data;
        ASSERT_EQ(data.size(), t.buffer_size);
        for (int32_t y = 0; y < t.height; ++y) {
            // Image row `y` counts from the top. In a bottom-up buffer it sits at memory row
            // height-1-y. For the 320x240 case, image row 0 is memory row 239.
            const uint64_t row = c.bottom_up ? uint64_t(t.height - 1 - y) : uint64_t(y);
            // Byte `o` of image row `y` holds o+3y, wrapped to 8 bits. The first 8 bytes of the
            // top row are skipped because they hold the stamp. For example, mono 64x16 row 2 byte
            // 5 sits at offset 2*64+5 = 133 and holds 11.
            for (uint64_t o = (y == 0 ? 8 : 0); o < line; ++o)
                ASSERT_EQ(data[row * line + o], uint8_t(o + 3 * uint64_t(y))) << "row " << y << " byte " << o;
        }
        uint64_t stamp = 0;
        std::memcpy(&stamp, data.data() + (c.bottom_up ? (t.height - 1) * line : 0), 8);
        // Frames are numbered from 0, so the second frame, the one kept here, carries stamp 1.
        EXPECT_EQ(stamp, 1u);
    }
}

TEST_F(Threads, PacedAndFreeRunsDeliverWithoutSteps)
{
    // Neither clock needs `step_frames`: frames arrive on their own once live mode starts.
    for (int32_t clock : {VDSIM_CLOCK_PACED, VDSIM_CLOCK_FREE}) {
        SCOPED_TRACE(clock);
        ASSERT_EQ(ctl().set_clock(clock), VDSIM_OK);
        Recorder rec;
        Grabber g;
        smart_ptr<FrameNotificationSink> sink;
        open(g, kMono);
        auto descs = g.getAvailableVideoFormatDescs_();
        ASSERT_TRUE(g.setVideoFormat(descs[0]->createVideoFormat(64, 48)));
        ASSERT_TRUE(g.setFPS(240));
        sink = FrameNotificationSink::create(rec);
        ASSERT_TRUE(g.setSinkType(sink));
        ASSERT_TRUE(g.startLive(false));
        // The free clock is asked for 500 frames, the paced clock for only 5.
        const size_t want = clock == VDSIM_CLOCK_FREE ? 500 : 5;
        ASSERT_TRUE(rec.wait_frames(want));
        ASSERT_TRUE(g.stopLive());
        // Counted after `stopLive`. The unlocked reads below rely on no frame arriving after that
        // call.
        const size_t n = rec.count();
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(rec.frames[i].number, i) << "no frame skipped";
        // Equal counts mean every frame the simulator produced was delivered, and none was
        // produced after `stopLive`.
        EXPECT_EQ(ctl().frames_produced(kMono), n) << "nothing arrives after stopLive";
        // Resets the simulator and initialises the library again, so the next clock, and the
        // fixture's clean-up, begin from the default scenario.
        ctl().reset(VDSIM_SCENARIO_DEFAULT);
        ASSERT_TRUE(InitLibrary(0));
    }
}

TEST_F(Threads, FreeRunWaitsForQueuedBuffersOnceTheyAreCounted)
{
    // Three buffers are queued before live mode starts. With the free clock, the test expects one
    // frame per queued buffer.
    ASSERT_EQ(ctl().queue_buffers(kMono, 3), VDSIM_OK);
    ASSERT_EQ(ctl().set_reference_copies(kMono, 2), VDSIM_OK);
    ASSERT_EQ(ctl().set_clock(VDSIM_CLOCK_FREE), VDSIM_OK);
    Recorder rec;
    Grabber g;
    smart_ptr<FrameNotificationSink> sink;
    start(g, kMono, rec, sink);
    ASSERT_TRUE(rec.wait_frames(3));
    // Two more buffers let the waiting run produce frames 3 and 4.
    ASSERT_EQ(ctl().queue_buffers(kMono, 2), VDSIM_OK);
    ASSERT_TRUE(rec.wait_frames(5));
    ASSERT_TRUE(g.stopLive());
    // Exactly 5, not more: the free clock still delivers only as many frames as buffers were
    // queued.
    EXPECT_EQ(rec.count(), 5u) << "one frame per queued buffer, however fast the clock";
    EXPECT_EQ(ctl().queue_buffers("no such camera", 1), VDSIM_E_NOT_FOUND);

    // Each frame's callback time, in frame order.
    std::vector<vdsim_frame_timing> timings(8);
    // Room for 8, but it returns the 5 entries that exist. The return value is the count written.
    ASSERT_EQ(ctl().frame_timings(kMono, timings.data(), 8), 5u);
    for (uint64_t i = 0; i < 5; ++i) {
        EXPECT_EQ(timings[i].frame_number, i);
        EXPECT_LE(timings[i].callback_start_ns, timings[i].callback_end_ns);
        EXPECT_GT(timings[i].reference_copy_ns, 0) << "a memcpy of the frame after each callback";
        if (i > 0) {
            // Callbacks do not overlap: each one ends before the next one starts.
            EXPECT_LE(timings[i - 1].callback_end_ns, timings[i].callback_start_ns);
        }
    }
    // With room for only 2, the two newest entries are returned, frames 3 and 4, so the first
    // entry is frame 3.
    ASSERT_EQ(ctl().frame_timings(kMono, timings.data(), 2), 2u) << "the newest";
    EXPECT_EQ(timings[0].frame_number, 3u);
    EXPECT_EQ(ctl().frame_timings(kColor, timings.data(), 8), 0u) << "never live";
}

TEST_F(Threads, FreeRunWithoutASinkWaitsForOneAndLetsOtherCallsIn)
{
    ASSERT_EQ(ctl().set_clock(VDSIM_CLOCK_FREE), VDSIM_OK);
    Grabber g;
    open(g, kMono);
    // Live mode starts with no sink at all.
    ASSERT_TRUE(g.startLive(false)) << last_error(g);
    // A stepped frame returns only once the frame loop has had the lock and
    // given it back; the calls after it need the lock too.
    returns_or_ends_program("A call beside a live grabber without a sink", [&] {
        EXPECT_EQ(ctl().step_frames(kMono, 1, kWaitMs), VDSIM_OK);
        EXPECT_TRUE(g.isLive());
        // Only the stepped frame counts as produced; the free clock produced nothing while there
        // was no sink.
        EXPECT_EQ(ctl().frames_produced(kMono), 1u) << "no free-running frame without a sink";
        EXPECT_EQ(counters().frames_without_sink, 1u);
    });
    // A sink set on the waiting run gets the free-running frames.
    Recorder rec;
    // The sink is set while live and passed as a temporary; frames then start flowing to `rec`.
    returns_or_ends_program("setSinkType on a live grabber",
                            [&] { EXPECT_TRUE(g.setSinkType(FrameNotificationSink::create(rec))); });
    ASSERT_TRUE(rec.wait_frames(3));
    // Without it again, the run waits once more and stopLive gets through.
    returns_or_ends_program("setSinkType and stopLive", [&] {
        // An empty `smart_ptr` removes the sink.
        EXPECT_TRUE(g.setSinkType({}));
        EXPECT_TRUE(g.stopLive());
    });
    EXPECT_FALSE(g.isLive());
}

TEST_F(Threads, StopLiveFromInsideTheFrameCallback)
{
    Recorder rec;
    Grabber g;
    // Atomic because the frame thread writes it and the test thread reads it.
    std::atomic<bool> stop_result{false};
    rec.hook = [&](Grabber& caller, const FrameBuffer& f) {
        // Frame 1 is the second frame. The hook runs before `frame_ready` records the frame, so
        // `stopLive` has returned before the frame counts toward `wait_frames(2)`.
        if (f.getSampleDesc().frame_number == 1)
            stop_result = caller.stopLive();
    };
    smart_ptr<FrameNotificationSink> sink;
    start(g, kMono, rec, sink);
    ASSERT_EQ(ctl().step_frames(kMono, 2, kWaitMs), VDSIM_OK);
    ASSERT_TRUE(rec.wait_frames(2));
    EXPECT_TRUE(stop_result.load());
    EXPECT_FALSE(g.isLive());
    // A timeout of 0 asks for no wait. A camera that is no longer live rejects the step with
    // `VDSIM_E_STATE`.
    EXPECT_EQ(ctl().step_frames(kMono, 1, 0), VDSIM_E_STATE);
    // Live again on the same grabber, then gone with it.
    ASSERT_TRUE(g.startLive(false)) << last_error(g);
    ASSERT_EQ(ctl().step_frames(kMono, 1, kWaitMs), VDSIM_OK);
    ASSERT_TRUE(rec.wait_frames(3));
}

TEST_F(Threads, DestroyingTheGrabberInsideItsFrameCallback)
{
    Recorder rec;
    auto* g = new Grabber();
    // The exchange hands the grabber to only the first callback, so it is deleted once. The value
    // is atomic because the frame thread takes it.
    std::atomic<Grabber*> victim{g};
    rec.hook = [&](Grabber& caller, const FrameBuffer&) {
        if (Grabber* v = victim.exchange(nullptr)) {
            EXPECT_EQ(&caller, v);
            delete v;
        }
    };
    open(*g, kMono);
    ASSERT_TRUE(g->setSinkType(FrameNotificationSink::create(rec)));
    ASSERT_TRUE(g->startLive(false));
    // No wait is asked for; `wait_frames` below waits for the delivery.
    ASSERT_EQ(ctl().step_frames(kMono, 1, 0), VDSIM_OK);
    ASSERT_TRUE(rec.wait_frames(1));
    // Deleting the grabber inside its own callback leaves no grabber alive.
    EXPECT_EQ(counters().grabbers_alive, 0u);
    // The camera is free again.
    Grabber h;
    // Opening the camera again checks that the deleted grabber released it.
    open(h, kMono);
}

TEST_F(Threads, SinksThatRejectTheFormatStopLiveStart)
{
    Recorder rec;
    Grabber g;
    open(g, kMono);
    // This sink lists only RGB24, so `startLive` on the mono camera fails with a "sink rejects
    // format" error.
    ASSERT_TRUE(g.setSinkType(FrameNotificationSink::create(rec, {FrameTypeInfo::make(subtype::RGB24, 0, 0)})));
    EXPECT_FALSE(g.startLive(false));
    EXPECT_EQ(g.getLastError().getCode(), VD_ERR_SINK_REJECTS_FORMAT);
    ASSERT_TRUE(g.setSinkType(FrameNotificationSink::create(rec, {FrameTypeInfo::make(subtype::Y800, 0, 0)})));
    EXPECT_TRUE(g.startLive(false));
    // Both sink assignments are counted, the rejected one included.
    EXPECT_EQ(counters().sinks_set, 2u);
}

// ---- Listeners -------------------------------------------------------------------------

class Listener : public GrabberListener {
public:
    Signal signal;
    int lost = 0;
    int list_changes = 0;
    std::vector<std::string> norms;
    std::vector<std::string> formats;
    std::thread::id thread;
    // Runs at the start of `on_grabber_event` only, on the notifier thread, before `list_changes`
    // is raised. Tests use it to remove the listener or end the library from inside a notice.
    std::function<void()> hook;

    void on_device_lost(Grabber&) override
    {
        signal.notify([&] {
            ++lost;
            thread = std::this_thread::get_id();
        });
    }
    void on_format_changed(Grabber&, smart_ptr<VideoFormatDesc> d) override
    {
        signal.notify([&] { formats.push_back(utf8(d->toString_())); });
    }
    void on_norm_changed(Grabber&, smart_ptr<VideoNormItem> n) override
    {
        signal.notify([&] { norms.push_back(n->toString_().str()); });
    }
    void on_grabber_event(Grabber&) override
    {
        if (hook)
            hook();
        signal.notify([&] {
            ++list_changes;
            thread = std::this_thread::get_id();
        });
    }
};

TEST_F(Threads, DeviceLostAndListChangeArriveOnTheNotifierThread)
{
    // The three listeners have three masks on three grabbers. `on_device` hears everything on the
    // opened device, `on_list` hears only list changes, and `on_lost_only` hears only losses, on a
    // grabber with no device.
    Listener on_device, on_list, on_lost_only;
    Recorder rec;
    Grabber device, watcher, deaf;
    open(device, kMono);
    ASSERT_TRUE(device.addListener(&on_device, GrabberListener::eALL));
    ASSERT_TRUE(watcher.addListener(&on_list, GrabberListener::eDEVICE_LIST_CHANGED));
    ASSERT_TRUE(deaf.addListener(&on_lost_only, GrabberListener::eDEVICE_LOST));
    ASSERT_TRUE(device.setSinkType(FrameNotificationSink::create(rec)));
    ASSERT_TRUE(device.startLive(false));

    // Removing the camera raises a loss on the grabber that had it, plus a list change that every
    // list-change listener hears.
    ASSERT_EQ(ctl().remove_camera(kMono), VDSIM_OK);
    ASSERT_TRUE(on_device.signal.wait([&] { return on_device.lost == 1 && on_device.list_changes == 1; }));
    ASSERT_TRUE(on_list.signal.wait([&] { return on_list.list_changes == 1; }));
    EXPECT_NE(on_device.thread, std::this_thread::get_id());
    EXPECT_FALSE(device.isDevValid());
    EXPECT_FALSE(device.isLive()) << "a lost device ends live mode";
    // `stopLive` still returns true after the loss has ended live mode.
    EXPECT_TRUE(device.stopLive());

    ASSERT_EQ(ctl().fire_list_change(), VDSIM_OK);
    ASSERT_TRUE(on_list.signal.wait([&] { return on_list.list_changes == 2; }));
    EXPECT_EQ(on_list.lost, 0);
    // `deaf` opened no device, so it has nothing to lose, and its mask keeps list changes out.
    EXPECT_EQ(on_lost_only.lost + on_lost_only.list_changes, 0) << "masks select the events";
    ASSERT_TRUE(watcher.removeListener(&on_list));
    ASSERT_TRUE(deaf.removeListener(&on_lost_only));
    ASSERT_TRUE(device.removeListener(&on_device));
    EXPECT_GE(counters().device_lost_notices, 1u);
}

TEST_F(Threads, NormAndFormatChangesAreNoticed)
{
    Listener l;
    Grabber g;
    open(g, kAnalog);
    ASSERT_TRUE(g.addListener(&l, GrabberListener::eFORMAT_CHANGED | GrabberListener::eNORM_CHANGED));
    auto norms = g.getAvailableVideoNorms_();
    // Choosing the third norm of the analog camera raises both a norm change and a format change.
    ASSERT_TRUE(g.setVideoNorm(norms[2]));
    ASSERT_TRUE(l.signal.wait([&] { return l.norms.size() == 1 && l.formats.size() == 1; }));
    EXPECT_EQ(l.norms[0], "625 lines");
    EXPECT_EQ(l.formats[0], "Y800 (768x576)");
    ASSERT_TRUE(g.removeListener(&l));
}

TEST_F(Threads, ListenerMasksAddAndRemove)
{
    Listener l;
    Grabber g;
    ASSERT_TRUE(g.addListener(&l, GrabberListener::eDEVICE_LOST));
    // The second add extends the registration with another mask rather than making a second one.
    ASSERT_TRUE(g.addListener(&l, GrabberListener::eDEVICE_LIST_CHANGED));
    EXPECT_TRUE(g.isListenerRegistered(&l, GrabberListener::eDEVICE_LIST_CHANGED));
    ASSERT_TRUE(g.removeListener(&l, GrabberListener::eDEVICE_LOST));
    EXPECT_FALSE(g.isListenerRegistered(&l, GrabberListener::eDEVICE_LOST));
    // `eALL` here is true while any one of its events is still registered.
    EXPECT_TRUE(g.isListenerRegistered(&l, GrabberListener::eALL));
    ASSERT_TRUE(g.removeListener(&l, GrabberListener::eALL));
    EXPECT_FALSE(g.isListenerRegistered(&l, GrabberListener::eALL));
    // After the `eALL` removal nothing is left, so removing again fails.
    EXPECT_FALSE(g.removeListener(&l));
    const auto c = counters();
    EXPECT_EQ(c.listener_adds, 2u);
    EXPECT_EQ(c.listener_removes, 1u);
    EXPECT_EQ(c.listeners_registered, 0u);
}

// ---- Calls that wait for a held callback -------------------------------------------------

// What one case works on.
struct HeldCallbackWorld {
    Recorder frames; // the sink's
    Recorder second; // a replacement sink's
    Listener listener;
    Grabber g;
    smart_ptr<FrameNotificationSink> sink;
};

// One callback is held at the simulator's gate while a call runs: the call
// returns only once that callback has ended, released by the test or, where
// the call lets held callbacks go itself, by the call.
struct HeldCallbackCase {
    // Used as the test name and the printed parameter.
    const char* name;
    // The kind of callback the simulator holds: frame or listener.
    int32_t gate;
    void (*prepare)(HeldCallbackWorld&);
    void (*fire)(HeldCallbackWorld&); // sets off the callback the gate holds
    // The call waits for the test to open the gate (false: it opens the gate itself).
    bool waits_for_gate;
    void (*call)(HeldCallbackWorld&);
    // Counts callbacks of the held kind that have finished. Each case expects exactly 1 when the
    // call returns.
    size_t (*callbacks_seen)(HeldCallbackWorld&);
    void (*after)(HeldCallbackWorld&); // what holds once the call has returned
};

// Prints a case by its name when gtest prints the parameter.
void PrintTo(const HeldCallbackCase& c, std::ostream* os) { *os << c.name; }

class HeldCallback : public Threads, public ::testing::WithParamInterface<HeldCallbackCase> {
public:
    static void live_mono(HeldCallbackWorld& w) { start(w.g, kMono, w.frames, w.sink); }
    // Asks for no wait, since the frame's callback is to be held at the gate.
    static void one_frame(HeldCallbackWorld&) { ASSERT_EQ(ctl().step_frames(kMono, 1, 0), VDSIM_OK); }
    static size_t frames_seen(HeldCallbackWorld& w) { return w.frames.count(); }
};

const HeldCallbackCase kHeldCallbackCases[] = {
    {"StopLive", VDSIM_GATE_FRAME, HeldCallback::live_mono, HeldCallback::one_frame, true,
     [](HeldCallbackWorld& w) { w.g.stopLive(); }, HeldCallback::frames_seen,
     [](HeldCallbackWorld& w) { EXPECT_FALSE(w.g.isLive()); }},
    {"ReplacingTheSink", VDSIM_GATE_FRAME, HeldCallback::live_mono, HeldCallback::one_frame, true,
     [](HeldCallbackWorld& w) { w.g.setSinkType(FrameNotificationSink::create(w.second)); }, HeldCallback::frames_seen,
     [](HeldCallbackWorld& w) {
         ASSERT_EQ(ctl().step_frames(kMono, 2, kWaitMs), VDSIM_OK);
         ASSERT_TRUE(w.second.wait_frames(2));
         EXPECT_EQ(w.frames.count(), 1u);
         EXPECT_EQ(w.second.connected, 1) << "a sink set while live is connected before its first frame";
         ASSERT_TRUE(w.g.stopLive());
     }},
    {"RemoveListener", VDSIM_GATE_LISTENER,
     [](HeldCallbackWorld& w) { ASSERT_TRUE(w.g.addListener(&w.listener, GrabberListener::eDEVICE_LIST_CHANGED)); },
     [](HeldCallbackWorld&) { ASSERT_EQ(ctl().fire_list_change(), VDSIM_OK); }, true,
     // The registration ends as the call begins; the call itself waits.
     [](HeldCallbackWorld& w) { w.g.removeListener(&w.listener); },
     [](HeldCallbackWorld& w) {
         std::lock_guard lk(w.listener.signal.mutex());
         return static_cast<size_t>(w.listener.list_changes);
     },
     [](HeldCallbackWorld&) {}},
    {"ExitLibrary", VDSIM_GATE_FRAME, HeldCallback::live_mono, HeldCallback::one_frame, false,
     [](HeldCallbackWorld&) { ExitLibrary(); }, HeldCallback::frames_seen,
     [](HeldCallbackWorld& w) {
         EXPECT_FALSE(w.g.isLive());
         // The library is initialised again for the tests that follow.
         ASSERT_TRUE(InitLibrary(0));
     }},
};

TEST_P(HeldCallback, TheCallReturnsOnlyAfterTheCallback)
{
    const HeldCallbackCase& c = GetParam();
    HeldCallbackWorld w;
    // `ASSERT_NO_FATAL_FAILURE` ends the test here if an ASSERT failed inside the helper, since
    // that ASSERT returned only from the helper.
    ASSERT_NO_FATAL_FAILURE(c.prepare(w));
    // The gate is closed before the callback is set off, so the callback stops at it.
    ASSERT_EQ(ctl().gate_hold(c.gate), VDSIM_OK);
    ASSERT_NO_FATAL_FAILURE(c.fire(w));
    // The call starts only once the callback is actually held. Otherwise the call could finish
    // before any callback began, and the test would prove nothing.
    ASSERT_EQ(ctl().gate_wait_held(c.gate, kWaitMs), VDSIM_OK);

    size_t seen_at_return = 0;
    if (!c.waits_for_gate) {
        // Runs on the test thread, since this call opens the gate itself and does not need the
        // test to release it.
        c.call(w);
        seen_at_return = c.callbacks_seen(w);
    } else {
        std::atomic<bool> returned{false};
        // The call blocks until the gate is released, and only this thread releases it, so the
        // call needs a thread of its own.
        std::thread caller([&] {
            c.call(w);
            seen_at_return = c.callbacks_seen(w);
            returned = true;
        });
        // The gate opens once the call is counted waiting for the callback;
        // a call that returns without waiting ends the wait too.
        EXPECT_TRUE(vd_test::eventually([&] { return ctl().waiting(VDSIM_WAIT_CALLBACK) > 0 || returned.load(); }));
        EXPECT_FALSE(returned.load()) << "returned while the callback was held";
        // Lets the held callback finish, which in turn lets the call return.
        EXPECT_EQ(ctl().gate_release(c.gate), VDSIM_OK);
        // After the join, `seen_at_return` can be read without further locking.
        caller.join();
    }
    EXPECT_EQ(seen_at_return, 1u) << "the held callback ended before the call returned";
    c.after(w);
}

// Each instance is named after its case's `name`.
INSTANTIATE_TEST_SUITE_P(Calls, HeldCallback, ::testing::ValuesIn(kHeldCallbackCases),
                         [](const ::testing::TestParamInfo<HeldCallbackCase>& tested) { return tested.param.name; });

TEST_F(Threads, ListenersMayRemoveThemselvesInTheirCallback)
{
    Listener l;
    Grabber g;
    std::atomic<bool> result{false};
    // Removes the listener from inside its own notice, on the notifier thread. `result` is atomic
    // because that thread writes it.
    l.hook = [&] { result = g.removeListener(&l); };
    ASSERT_TRUE(g.addListener(&l, GrabberListener::eALL));
    ASSERT_EQ(ctl().fire_list_change(), VDSIM_OK);
    // `list_changes` is raised after the hook returns, so seeing 1 means the removal call
    // returned.
    ASSERT_TRUE(l.signal.wait([&] { return l.list_changes == 1; }));
    EXPECT_TRUE(result.load());
    EXPECT_FALSE(g.isListenerRegistered(&l));
}

TEST_F(Threads, GrabbersComeAndGoWhileNoticesFly)
{
    std::atomic<bool> stop{false};
    std::thread firer([&] {
        // Fires list changes without pause until `stop`, so every registration and destruction
        // overlaps notices in flight.
        while (!stop)
            ctl().fire_list_change();
    });
    for (int round = 0; round < 50; ++round) {
        std::vector<std::unique_ptr<Grabber>> grabbers;
        std::vector<std::unique_ptr<Listener>> listeners;
        // Four grabbers per round, each with its own listener registered for all events.
        for (int i = 0; i < 4; ++i) {
            grabbers.push_back(std::make_unique<Grabber>());
            listeners.push_back(std::make_unique<Listener>());
            grabbers.back()->addListener(listeners.back().get(), GrabberListener::eALL);
        }
        // Grabbers go first: their destruction ends the registrations.
        grabbers.clear();
    }
    stop = true;
    firer.join();
    // Every registration ended with its grabber.
    EXPECT_EQ(counters().listeners_registered, 0u);
}

// ---- The notifier and the library's end ----------------------------------------------------

// Device-list changes and a camera unplugged and plugged back in.
void notice_storm()
{
    // Return codes are not checked: the color camera may already be removed when the storm runs
    // again.
    ctl().fire_list_change();
    ctl().remove_camera(kColor);
    ctl().replug_camera(kColor);
}

TEST_F(Threads, ExitLibraryEndsTheNotifierWhileNoticesKeepComing)
{
    // Each cycle ExitLibrary stops a notifier that has notices to deliver
    // (one heard in that cycle), while the storm queues more. A third
    // thread initialises the library again at any time, also while an
    // ExitLibrary waits for the notifier to end.
    Listener l;
    Grabber watcher, device;
    ASSERT_TRUE(watcher.addListener(&l, GrabberListener::eDEVICE_LIST_CHANGED));
    ASSERT_TRUE(device.addListener(&l, GrabberListener::eDEVICE_LOST));
    vd_test::HangWatch watch;
    vd_test::Loop storm(notice_storm);
    // Held in an optional so it can be destroyed before the final `ExitLibrary`.
    std::optional<vd_test::Loop> initer(std::in_place, [] { InitLibrary(0); });
    for (int cycle = 0; cycle < 100; ++cycle) {
        ASSERT_TRUE(InitLibrary(0));
        // The storm may have removed the color camera, so the lookup can fail. Then the device is
        // simply not opened this cycle.
        if (auto d = find_device(device, kColor))
            device.openDev(*d); // the storm may take it away first
        // The count is taken under the lock, so the wait below needs a notice heard after this
        // point.
        const int heard = [&] {
            std::lock_guard lk(l.signal.mutex());
            return l.list_changes;
        }();
        // Waiting for a new notice means this cycle's notifier is running and delivering when
        // `ExitLibrary` stops it.
        ASSERT_TRUE(l.signal.wait([&] { return l.list_changes > heard; })) << "cycle " << cycle;
        // Marks the span of the call with a text that names the cycle.
        watch.enter("ExitLibrary at cycle " + std::to_string(cycle) + " while notices were queued");
        ExitLibrary();
        watch.leave();
    }
    // Destroys the initialising `Loop` before the last `ExitLibrary`.
    initer.reset();
    watch.enter("ExitLibrary after the cycles");
    ExitLibrary();
    watch.leave();
}

TEST_F(Threads, ExitLibraryWaitsForANoticeThatEndedTheLibraryFromInside)
{
    // ExitLibrary inside a notice cannot wait for its own thread. One on
    // another thread meanwhile returns only once that notice has returned,
    // and the library starts again with a notifier of its own.
    Listener l;
    Grabber g;
    Signal inside;
    bool exited = false;
    bool released = false;
    std::atomic<int> calls{0};
    l.hook = [&] {
        // Only the first notice runs the rest of the hook; later notices return at once.
        if (calls++ != 0)
            return;
        // `ExitLibrary` is called on the notifier thread, inside a notice.
        ExitLibrary();
        inside.notify([&] { exited = true; });
        // Keeps the notice, and so the notifier, busy until the test sets `released`.
        inside.wait([&] { return released; });
    };
    ASSERT_TRUE(g.addListener(&l, GrabberListener::eDEVICE_LIST_CHANGED));
    ASSERT_EQ(ctl().fire_list_change(), VDSIM_OK);
    ASSERT_TRUE(inside.wait([&] { return exited; }));

    std::atomic<bool> returned{false};
    int heard_at_return = 0;
    std::thread outer([&] {
        ExitLibrary();
        {
            std::lock_guard lk(l.signal.mutex());
            // Read under the lock because the notifier thread raises it after the hook returns.
            heard_at_return = l.list_changes;
        }
        returned = true;
    });
    // The notice goes on once the outer call is counted waiting for its
    // notifier; a call that returns without waiting ends the wait too.
    EXPECT_TRUE(vd_test::eventually([&] { return ctl().waiting(VDSIM_WAIT_NOTIFIER) > 0 || returned.load(); }));
    EXPECT_FALSE(returned.load()) << "returned while the notice was in progress";
    // Lets the hook return. `on_grabber_event` then raises `list_changes` to 1, and only then may
    // the outer call return.
    inside.notify([&] { released = true; });
    outer.join();
    // 1 means the notice had finished its count before the outer `ExitLibrary` returned.
    EXPECT_EQ(heard_at_return, 1) << "returned before the notice did";
    EXPECT_EQ(ctl().waiting(VDSIM_WAIT_NOTIFIER), 0u);

    // With a new notifier, the second list change takes the count to 2. The hook now returns early
    // because `calls` is already 1.
    ASSERT_TRUE(InitLibrary(0));
    ASSERT_EQ(ctl().fire_list_change(), VDSIM_OK);
    ASSERT_TRUE(l.signal.wait([&] { return l.list_changes == 2; }));
}

TEST_F(Threads, NoticesAfterExitLibraryReachNobody)
{
    // The notifier works its queue in order: once the witness has heard its
    // camera lost, every notice queued before that has been delivered.
    Listener early, witness;
    Grabber g, h;
    ASSERT_TRUE(g.addListener(&early, GrabberListener::eALL));
    // These events happen while the library is ended; the test expects none of them to reach
    // `early`.
    ExitLibrary();
    ASSERT_EQ(ctl().fire_list_change(), VDSIM_OK);
    ASSERT_EQ(ctl().remove_camera(kColor), VDSIM_OK);
    ASSERT_EQ(ctl().replug_camera(kColor), VDSIM_OK);
    // A second mono camera is added.
    ASSERT_EQ(ctl().add_camera(VDSIM_CAMERA_MONO, "VXM-1280 #1002", nullptr), VDSIM_OK);
    ASSERT_TRUE(InitLibrary(0));
    open(h, kMono);
    // `h` is on the mono camera, so losing that camera is what `witness` waits for.
    ASSERT_TRUE(h.addListener(&witness, GrabberListener::eDEVICE_LOST));
    ASSERT_EQ(ctl().fire_list_change(), VDSIM_OK);
    ASSERT_EQ(ctl().lose_camera(kMono), VDSIM_OK);
    ASSERT_TRUE(witness.signal.wait([&] { return witness.lost == 1; }));
    std::lock_guard lk(early.signal.mutex());
    // `early` was registered before `ExitLibrary` and still hears the change fired after
    // `InitLibrary`, but none fired before it.
    EXPECT_EQ(early.list_changes, 1) << "only the change after InitLibrary";
    EXPECT_EQ(counters().list_change_notices, 1u);
}

TEST_F(Threads, SoftwareTriggerProducesOneFramePerPush)
{
    ASSERT_EQ(ctl().set_clock(VDSIM_CLOCK_PACED), VDSIM_OK);
    Recorder rec;
    Grabber g;
    open(g, kMono);
    auto items = g.getAvailableVCDProperties();
    smart_com<IVCDPropertyItem> trigger;
    // The trigger property is looked up by its identifier, as the `find_item` calls expect. A
    // result of 0 means success.
    ASSERT_EQ(items->find_item(u"{90D57031-E43B-4366-AAEB-7A7A10B448B4}", trigger), 0);
    smart_com<IVCDPropertyElements> elements;
    ASSERT_EQ(trigger->get_elements(elements), 0);
    // Uses EXPECT, not ASSERT, because the lambda returns a value.
    auto element = [&](const char16_t* id) {
        smart_com<IVCDPropertyElement> e;
        EXPECT_EQ(elements->find_element(id, e), 0);
        return e;
    };
    smart_com<IVCDPropertyInterface> base;
    ASSERT_EQ(element(u"{B57D3000-0AC6-4819-A609-272A33140ACA}")
                  ->find_interface(text::guid_text(IVCDSwitchProperty::IID).c_str(), base),
              0);
    smart_com<IVCDSwitchProperty> mode;
    ASSERT_EQ(base->QueryInterface(mode), 0);
    ASSERT_EQ(element(u"{FDB4003C-552C-4FAA-B87B-42E888D54147}")
                  ->find_interface(text::guid_text(IVCDButtonProperty::IID).c_str(), base),
              0);
    smart_com<IVCDButtonProperty> push;
    ASSERT_EQ(base->QueryInterface(push), 0);

    // Switches trigger mode on before live mode starts, so the paced clock waits for pushes.
    ASSERT_EQ(mode->set_value(VD_VARIANT_TRUE), 0);
    ASSERT_TRUE(g.setSinkType(FrameNotificationSink::create(rec)));
    ASSERT_TRUE(g.startLive(false));
    for (size_t i = 1; i <= 3; ++i) {
        // Each push yields exactly one frame before the next push.
        ASSERT_EQ(push->push(), 0);
        ASSERT_TRUE(rec.wait_frames(i));
    }
    EXPECT_EQ(rec.count(), 3u) << "no frame without a trigger";
    // Trigger mode off while the run waits for a trigger: the clock takes over.
    ASSERT_EQ(mode->set_value(VD_VARIANT_FALSE), 0);
    ASSERT_TRUE(rec.wait_frames(5));
    ASSERT_TRUE(g.stopLive());
}

TEST_F(Threads, ExitLibraryEndsLiveRunsAndDevices)
{
    Recorder ra, rb;
    Grabber a, b;
    smart_ptr<FrameNotificationSink> sa, sb;
    start(a, kMono, ra, sa);
    start(b, kColor, rb, sb);
    // The free clock is set after both runs started, so frames begin flowing on both.
    ASSERT_EQ(ctl().set_clock(VDSIM_CLOCK_FREE), VDSIM_OK);
    ASSERT_TRUE(ra.wait_frames(3));
    // Ends both live runs and both devices.
    ExitLibrary();
    const auto c = counters();
    EXPECT_EQ(c.live_running, 0u);
    EXPECT_EQ(c.initialized, 0u);
    EXPECT_FALSE(a.isDevValid());
    EXPECT_FALSE(b.isLive());
    const size_t after = ra.count();
    // No frame was produced beyond those received, so none arrived after `ExitLibrary` returned.
    EXPECT_EQ(ctl().frames_produced(kMono), after) << "no frame after ExitLibrary returned";
    ASSERT_TRUE(InitLibrary(0));
}

TEST_F(Threads, ResetEndsEverythingSilently)
{
    Recorder rec;
    Listener l;
    Grabber g;
    smart_ptr<FrameNotificationSink> sink;
    start(g, kMono, rec, sink);
    ASSERT_TRUE(g.addListener(&l));
    // The reset leaves no cameras. It also ends the library, which is why `InitLibrary` follows.
    ASSERT_EQ(ctl().reset(VDSIM_SCENARIO_EMPTY), VDSIM_OK);
    EXPECT_FALSE(g.isDevValid());
    EXPECT_FALSE(g.isLive());
    ASSERT_TRUE(InitLibrary(0));
    EXPECT_TRUE(g.getAvailableVideoCaptureDevices_().empty());
    // The notifier works its queue in order: once a list change fired after
    // the reset is heard, a loss the reset reported would have been too.
    ASSERT_EQ(ctl().fire_list_change(), VDSIM_OK);
    ASSERT_TRUE(l.signal.wait([&] { return l.list_changes == 1; }));
    std::lock_guard lk(l.signal.mutex());
    EXPECT_EQ(l.lost, 0) << "a reset is not a device loss";
}

} // namespace
} // namespace sdk_test
