#pragma once
// The stream test producer as a consumer sees it: loaded with dlopen, every
// export resolved by name, plus the StreamTest_* controls.
#include "gentl_consumer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace stream_test {

class StreamCti : public vd_test::Cti {
public:
    explicit StreamCti(const char* path) : vd_test::Cti(path)
    {
        Deliver = resolve<int (*)(void*, uint64_t, uint64_t, uint64_t, uint32_t)>("StreamTest_Deliver");
        FreeRun = resolve<int (*)(void*, int)>("StreamTest_FreeRun");
        CheckLists = resolve<int (*)(void*, char*, size_t)>("StreamTest_CheckLists");
        LostFrames = resolve<int64_t (*)(void*)>("StreamTest_LostFrames");
        Kills = resolve<int (*)(void*)>("StreamTest_Kills");
        HoldCall = resolve<int (*)(void*, const char*)>("StreamTest_HoldCall");
        WaitCallHeld = resolve<int (*)(void*)>("StreamTest_WaitCallHeld");
        ReleaseCall = resolve<int (*)(void*)>("StreamTest_ReleaseCall");
        EventWaiters = resolve<int (*)(void*)>("StreamTest_EventWaiters");
        DeliverTo = resolve<int (*)(const char*, uint64_t)>("StreamTest_DeliverTo");
        Released = resolve<int (*)(const char*)>("StreamTest_Released");
        ReleaseHeld = resolve<int (*)(const char*)>("StreamTest_ReleaseHeld");
        Held = resolve<int (*)(const char*)>("StreamTest_Held");
    }

    int (*Deliver)(void* handle, uint64_t size, uint64_t frame_id, uint64_t timestamp, uint32_t pixel_format) = nullptr;
    int (*FreeRun)(void* handle, int on) = nullptr;
    int (*CheckLists)(void* handle, char* problem, size_t size) = nullptr;
    int64_t (*LostFrames)(void* handle) = nullptr;
    int (*Kills)(void* handle) = nullptr;
    // A gate in the next call of the named export on the device's stream,
    // right after its handle checks.
    int (*HoldCall)(void* hDevice, const char* export_name) = nullptr;
    int (*WaitCallHeld)(void* hDevice) = nullptr;
    int (*ReleaseCall)(void* hDevice) = nullptr;
    // Threads asleep in the stream's new-buffer event.
    int (*EventWaiters)(void* handle) = nullptr;
    // By device id, for a device whose handles are closed: one frame to its
    // stream, and whether its close gave the camera back.
    int (*DeliverTo)(const char* device_id, uint64_t size) = nullptr;
    int (*Released)(const char* device_id) = nullptr;
    // Lets the held calls of every camera object of the id go on.
    int (*ReleaseHeld)(const char* device_id) = nullptr;
    // Whether a call of a camera object of the id waits at its gate now.
    int (*Held)(const char* device_id) = nullptr;

    // Empty when the stream's lists are sound, else the first problem.
    std::string list_problem(void* hDataStream)
    {
        char text[256] = {};
        return CheckLists(hDataStream, text, sizeof(text)) == 1 ? std::string{} : std::string(text);
    }
};

// The stream test producer, loaded once and kept loaded for the process.
inline StreamCti& loaded_stream_cti()
{
    static StreamCti* loaded = new StreamCti(STREAM_TEST_PRODUCER_PATH);
    return *loaded;
}

// Nothing a test opens outlives its closed transport layer.
class NoLeftoversTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        before_handles_ = loaded_stream_cti().HandleMapCount();
        before_objects_ = loaded_stream_cti().ObjectTrackerCount();
    }
    void TearDown() override
    {
        EXPECT_EQ(loaded_stream_cti().HandleMapCount(), before_handles_);
        EXPECT_EQ(loaded_stream_cti().ObjectTrackerCount(), before_objects_);
    }

private:
    size_t before_handles_ = 0;
    size_t before_objects_ = 0;
};

// The producer opened down to one camera's stream, closed in reverse.
struct OpenStream {
    StreamCti& cti;
    GenTL::TL_HANDLE tl = nullptr;
    GenTL::IF_HANDLE iface = nullptr;
    GenTL::DEV_HANDLE device = nullptr;
    GenTL::DS_HANDLE stream = nullptr;

    explicit OpenStream(StreamCti& c, const char* camera = "cam0") : cti(c)
    {
        EXPECT_EQ(cti.GCInitLib(), 0);
        EXPECT_EQ(cti.TLOpen(&tl), 0);
        GenTL::bool8_t changed = 0;
        EXPECT_EQ(cti.TLUpdateInterfaceList(tl, &changed, 0), 0);
        char id[64] = {};
        size_t size = sizeof(id);
        EXPECT_EQ(cti.TLGetInterfaceID(tl, 0, id, &size), 0);
        EXPECT_EQ(cti.TLOpenInterface(tl, id, &iface), 0);
        EXPECT_EQ(cti.IFUpdateDeviceList(iface, &changed, 0), 0);
        open_device(camera);
    }
    void open_device(const char* camera)
    {
        EXPECT_EQ(cti.IFOpenDevice(iface, camera, GenTL::DEVICE_ACCESS_EXCLUSIVE, &device), 0);
        char id[128] = {};
        size_t size = sizeof(id);
        EXPECT_EQ(cti.DevGetDataStreamID(device, 0, id, &size), 0);
        EXPECT_EQ(cti.DevOpenDataStream(device, id, &stream), 0);
    }
    ~OpenStream()
    {
        EXPECT_EQ(cti.TLClose(tl), 0);
        EXPECT_EQ(cti.GCCloseLib(), 0);
    }
};

} // namespace stream_test
