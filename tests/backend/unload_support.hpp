#pragma once
// What the unload tests share: a consumer that streams and then drops the
// producer without closing it, and a witness of the SDK's notices.
#include "backend_support.hpp"
#include "dynamic_library.hpp"
#include "vidorra/vidorra_api.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

namespace backend_test {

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
inline constexpr bool unload_stops_live_cameras = false;
#else
inline constexpr bool unload_stops_live_cameras = true;
#endif

// A consumer that opens two cameras, streams from one of them into 13 MB of
// buffers until a frame has arrived, and then drops the library without
// closing anything (with stop: after it stopped the acquisition).
inline void stream_and_go(Cti& p, bool stop)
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

// The simulator back to its default cameras at their paced clock, then a
// consumer loads the producer (the file at `producer`, beside the SDK) and
// goes as stream_and_go(p, false) does; `before_unload` runs while the
// producer is still loaded.
template <class F>
void stream_and_unload(Sim& s, const std::string& producer, F&& before_unload)
{
    ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
    ASSERT_EQ(s->set_clock(VDSIM_CLOCK_PACED), VDSIM_OK);
    Cti p(producer);
    stream_and_go(p, false);
    if (::testing::Test::HasFatalFailure())
        return;
    before_unload();
}

} // namespace backend_test
