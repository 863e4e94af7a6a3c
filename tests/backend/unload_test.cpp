// A consumer that opens the tree, runs a stream and then unloads the
// producer without closing it: the capture SDK stays loaded, its threads go
// on, and none of them may call into the unmapped producer again; the
// unload stops and closes the cameras and frees the tree, so that the next
// load finds them free and the process keeps nothing of the last one.
#include "backend_support.hpp"
#include "dynamic_library.hpp"
#include "vidorra/vidorra_api.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace backend_test {
namespace {

// A grabber of the test's own, straight on the SDK's table, that counts the
// device-list notices it hears: the notifier works its queue in order, so
// once this one has heard a notice, everything queued before it was
// delivered to whoever was registered.
class NoticeWitness {
public:
    NoticeWitness()
    {
        // The SDK stays loaded for the whole program, as it does for the simulator's controls.
        vd_test::DynamicLibrary sdk(VD_SDK_PATH);
        sdk.keep();
        api_ = reinterpret_cast<vidorra_get_api_fn>(sdk.symbol(VIDORRA_API_ENTRY))(VIDORRA_API_VERSION);
        grabber_ = api_->grabber_create(this);
        static const vd_listener_callbacks callbacks{nullptr, nullptr, nullptr, [](void* ctx, void*) {
                                                         auto* self = static_cast<NoticeWitness*>(ctx);
                                                         std::lock_guard lock(self->mutex_);
                                                         ++self->heard_;
                                                         self->wake_.notify_all();
                                                     }};
        api_->grabber_add_listener(grabber_, &callbacks, this, VD_EVENT_DEVICE_LIST_CHANGED);
    }
    ~NoticeWitness() { api_->grabber_destroy(grabber_); }
    NoticeWitness(const NoticeWitness&) = delete;
    NoticeWitness& operator=(const NoticeWitness&) = delete;

    int heard()
    {
        std::lock_guard lock(mutex_);
        return heard_;
    }
    bool wait_for(int count)
    {
        std::unique_lock lock(mutex_);
        return wake_.wait_for(lock, vd_test::hang_limit, [&] { return heard_ >= count; });
    }

private:
    const vidorra_api_table* api_ = nullptr;
    vd_grabber* grabber_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
    int heard_ = 0;
};

// Under Windows' loader lock a live camera cannot be stopped: that waits for
// its frame thread to end, and a thread ends through that lock
// (docs/windows.md). There the unload leaves such a camera live and open,
// and the tree that uses it in memory.
#ifdef _WIN32
constexpr bool unload_stops_live_cameras = false;
#else
constexpr bool unload_stops_live_cameras = true;
#endif

// Resident memory of the process, where the system tells it (Linux).
std::optional<uint64_t> resident_bytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return uint64_t(std::strtoull(line.c_str() + 6, nullptr, 10)) * 1024;
    return std::nullopt;
}

// A consumer that opens two cameras, streams from one of them into 13 MB of
// buffers until a frame has arrived, and then drops the library without
// closing anything (with stop: after it stopped the acquisition).
void stream_and_go(Cti& p, bool stop)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE hTL = nullptr;
    IF_HANDLE hIF = nullptr;
    ASSERT_EQ(p.TLOpen(&hTL), GC_ERR_SUCCESS) << p.last_error_text();
    ASSERT_EQ(p.TLOpenInterface(hTL, interface_id, &hIF), GC_ERR_SUCCESS) << p.last_error_text();
    DEV_HANDLE streaming = nullptr, idle = nullptr;
    ASSERT_EQ(p.IFOpenDevice(hIF, mono_camera, DEVICE_ACCESS_EXCLUSIVE, &streaming), GC_ERR_SUCCESS)
        << p.last_error_text();
    ASSERT_EQ(p.IFOpenDevice(hIF, color_camera, DEVICE_ACCESS_EXCLUSIVE, &idle), GC_ERR_SUCCESS) << p.last_error_text();
    char id[512] = {};
    size_t size = sizeof(id);
    ASSERT_EQ(p.DevGetDataStreamID(streaming, 0, id, &size), GC_ERR_SUCCESS);
    DS_HANDLE ds = nullptr;
    ASSERT_EQ(p.DevOpenDataStream(streaming, id, &ds), GC_ERR_SUCCESS);
    for (int i = 0; i < 5; ++i) {
        BUFFER_HANDLE b = nullptr;
        ASSERT_EQ(p.DSAllocAndAnnounceBuffer(ds, 1280 * 1024 * 2, nullptr, &b), GC_ERR_SUCCESS);
        ASSERT_EQ(p.DSQueueBuffer(ds, b), GC_ERR_SUCCESS);
    }
    EVENT_HANDLE newBuffer = nullptr, error = nullptr;
    ASSERT_EQ(p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &newBuffer), GC_ERR_SUCCESS);
    ASSERT_EQ(p.GCRegisterEvent(streaming, EVENT_ERROR, &error), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    PORT_HANDLE port = nullptr;
    ASSERT_EQ(p.DevGetPort(streaming, &port), GC_ERR_SUCCESS);
    const Description description(port_xml(p, port));
    ASSERT_EQ(execute_command(p, port, description, "AcquisitionStart"), GC_ERR_SUCCESS);
    S_EVENT_NEW_BUFFER record{};
    size = sizeof(record);
    ASSERT_EQ(p.EventGetData(newBuffer, &record, &size, vd_test::hang_limit_ms), GC_ERR_SUCCESS) << "frames flow";
    if (stop) {
        ASSERT_EQ(execute_command(p, port, description, "AcquisitionStop"), GC_ERR_SUCCESS);
        ASSERT_EQ(p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    }
    // The consumer goes without GCCloseLib.
}

TEST(Unload, WithoutCloseLeavesNoListenerOrSinkThatReachesTheProducer)
{
    Sim& s = sim();
    ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
    ASSERT_EQ(s->set_clock(VDSIM_CLOCK_PACED), VDSIM_OK);
    {
        Cti p(VD_PRODUCER_PATH);
        stream_and_go(p, false);
        if (HasFatalFailure())
            return;
    }
    ASSERT_FALSE(is_loaded(VD_PRODUCER_PATH)) << "the producer stays mapped after its last dlclose";

    const vdsim_counters before = s.counters();
    EXPECT_EQ(before.listeners_registered, 0u);
    if (unload_stops_live_cameras) {
        EXPECT_EQ(before.live_running, 0u) << "the unload stopped the camera";
        EXPECT_EQ(before.grabbers_alive, 0u) << "and closed every grabber";
    } else {
        EXPECT_GT(before.live_running, 0u) << "the camera runs on, with nobody to take its frames";
    }
    // Notices and frames after the unload: a producer still registered
    // anywhere would be called at an unmapped address now.
    NoticeWitness witness;
    const int heard = witness.heard();
    ASSERT_EQ(s->lose_camera(color_camera), VDSIM_OK);
    ASSERT_EQ(s->fire_list_change(), VDSIM_OK);
    ASSERT_TRUE(witness.wait_for(heard + 1));
    if (!unload_stops_live_cameras) {
        const uint64_t produced = s->frames_produced(mono_camera);
        ASSERT_TRUE(eventually([&] { return s->frames_produced(mono_camera) > produced + 5; }));
    }
    const vdsim_counters after = s.counters();
    EXPECT_EQ(after.frames_delivered, before.frames_delivered) << "no frame reached a sink";
    EXPECT_EQ(after.device_lost_notices, before.device_lost_notices) << "nobody listens";
    EXPECT_EQ(after.list_change_notices, before.list_change_notices + 1) << "only the witness listens";
    ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK); // stops a camera the tree left running
}

// A consumer that rescans its producers: every load streams again from the
// camera the last one left streaming. The unload gives back every camera
// and SDK object and frees the tree, whether the camera was still live or
// not, and the process's memory stays flat over a hundred loads.
TEST(Unload, WithoutCloseGivesTheCamerasBackAndFreesTheTreeInEveryLoad)
{
    // Leaked trees would hold 13 MB of buffers each, about 1.2 GB over the
    // measured loads; freed memory that the allocator keeps or quarantines
    // stays far below this.
    constexpr uint64_t growth_limit = 600ull << 20;
    struct Case {
        const char* name;
        bool stop;
        int cycles;
    };
    // Where a live camera cannot be stopped, the stopped one takes the hundred loads.
    const Case cases[] = {{"streaming", false, unload_stops_live_cameras ? 100 : 0},
                          {"acquisition stopped", true, unload_stops_live_cameras ? 10 : 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sim& s = sim();
        ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
        // Free-running frames: the unload meets frame callbacks in progress.
        ASSERT_EQ(s->set_clock(VDSIM_CLOCK_FREE), VDSIM_OK);
        // What an earlier test's tree may hold (on Windows, where it can stay).
        const vdsim_counters start = s.counters();
        std::optional<uint64_t> baseline;
        for (int cycle = 0; cycle < c.cycles; ++cycle) {
            SCOPED_TRACE(cycle);
            {
                Cti p(VD_PRODUCER_PATH);
                stream_and_go(p, c.stop);
                if (HasFatalFailure())
                    return;
            }
            ASSERT_FALSE(is_loaded(VD_PRODUCER_PATH));
            const vdsim_counters after = s.counters();
            ASSERT_EQ(after.live_running, 0u);
            ASSERT_EQ(after.opens, after.closes) << "every camera opened was closed";
            ASSERT_EQ(after.grabbers_alive, start.grabbers_alive);
            ASSERT_EQ(after.listeners_registered, start.listeners_registered);
            ASSERT_EQ(after.device_items_alive, start.device_items_alive);
            ASSERT_EQ(after.com_objects_alive, start.com_objects_alive)
                << "the remote devices' property objects were released";
            ASSERT_EQ(after.bstr_outstanding, start.bstr_outstanding);
            ASSERT_EQ(after.task_mem_outstanding, start.task_mem_outstanding);
            // Allocators settle over the first loads.
            if (cycle == 9)
                baseline = resident_bytes();
        }
        if (const std::optional<uint64_t> end = resident_bytes(); baseline && end) {
            EXPECT_LT(*end, *baseline + growth_limit)
                << "resident memory grew from " << *baseline << " to " << *end << " bytes";
        }
    }
    ASSERT_EQ(sim()->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
}

} // namespace
} // namespace backend_test
