// A consumer that opens the tree, runs a stream and then unloads the
// producer without closing it: the capture SDK stays loaded, its threads go
// on, and none of them may call into the unmapped producer again.
#include "backend_support.hpp"
#include "dynamic_library.hpp"
#include "vidorra/vidorra_api.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

// Objects of a tree that the consumer never closed stay where they are when
// the library goes: leak checking has nothing to say about them.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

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

struct LeaksAllowed {
    LeaksAllowed()
    {
        if (__lsan_disable != nullptr)
            __lsan_disable();
    }
    ~LeaksAllowed()
    {
        if (__lsan_enable != nullptr)
            __lsan_enable();
    }
};

TEST(Unload, WithoutCloseLeavesNoListenerOrSinkThatReachesTheProducer)
{
    Sim& s = sim();
    ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
    // Paced frames: a free-running camera without a sink keeps the
    // simulator too busy to take the test's calls.
    ASSERT_EQ(s->set_clock(VDSIM_CLOCK_PACED), VDSIM_OK);
    const LeaksAllowed leaks;
    {
        Cti p(VD_PRODUCER_PATH);
        ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
        TL_HANDLE hTL = nullptr;
        IF_HANDLE hIF = nullptr;
        ASSERT_EQ(p.TLOpen(&hTL), GC_ERR_SUCCESS);
        ASSERT_EQ(p.TLOpenInterface(hTL, interface_id, &hIF), GC_ERR_SUCCESS);
        // Two cameras: one streaming, one only opened.
        DEV_HANDLE streaming = nullptr, idle = nullptr;
        ASSERT_EQ(p.IFOpenDevice(hIF, mono_camera, DEVICE_ACCESS_EXCLUSIVE, &streaming), GC_ERR_SUCCESS);
        ASSERT_EQ(p.IFOpenDevice(hIF, color_camera, DEVICE_ACCESS_EXCLUSIVE, &idle), GC_ERR_SUCCESS);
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
        ASSERT_EQ(p.EventGetData(newBuffer, &record, &size, hang_limit_ms), GC_ERR_SUCCESS) << "frames flow";
        // The consumer goes without GCCloseLib.
    }
    ASSERT_FALSE(is_loaded(VD_PRODUCER_PATH)) << "the producer stays mapped after its last dlclose";

    const vdsim_counters before = s.counters();
    EXPECT_EQ(before.listeners_registered, 0u);
    EXPECT_GT(before.live_running, 0u) << "the camera runs on, with nobody to take its frames";
    // Notices and frames after the unload: a producer still registered
    // anywhere would be called at an unmapped address now.
    NoticeWitness witness;
    const int heard = witness.heard();
    ASSERT_EQ(s->lose_camera(color_camera), VDSIM_OK);
    ASSERT_EQ(s->fire_list_change(), VDSIM_OK);
    ASSERT_TRUE(witness.wait_for(heard + 1));
    const uint64_t produced = s->frames_produced(mono_camera);
    ASSERT_TRUE(eventually([&] { return s->frames_produced(mono_camera) > produced + 5; }));
    const vdsim_counters after = s.counters();
    EXPECT_EQ(after.frames_delivered, before.frames_delivered) << "no frame reached a sink";
    EXPECT_GT(after.frames_without_sink, before.frames_without_sink);
    EXPECT_EQ(after.device_lost_notices, before.device_lost_notices) << "nobody listens";
    EXPECT_EQ(after.list_change_notices, before.list_change_notices + 1) << "only the witness listens";
    ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK); // stops the camera the tree left running
}

} // namespace
} // namespace backend_test
