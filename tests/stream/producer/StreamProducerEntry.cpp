// A producer library over a test backend whose devices own a TestStream:
// the real library core, exports and module framework, with a test frame
// source in place of the camera. StreamTest_* functions let consumer-side
// tests deliver frames, run a free-running frame thread and check the
// stream's lists.
#include "../stream_fakes.hpp"
#include "LibraryCore.hpp"

#include <cstring>
#include <thread>

namespace {

using namespace stream_test;

class Factory final : public ISystemFactory {
public:
    const TransportLayerInfo& get_transport_layer_info() override { return stream_test_layer(); }
    nonstd::expected<std::shared_ptr<ISystem>, Error> create_system() override
    {
        return std::make_shared<CameraSystem>(std::vector<std::string>{"cam0", "cam1"});
    }
    void shutdown() override {}
};

Factory g_factory;

struct Registration {
    Registration() { register_system_factory(g_factory, "vd2gentl"); }
};
const Registration g_registration;

// The camera behind a stream or device handle; null when it names neither.
std::shared_ptr<Camera> camera_of(void* handle)
{
    std::shared_ptr<IDataStream> stream;
    if (g_handleMap.lookup(handle, stream))
        return std::dynamic_pointer_cast<Camera>(stream->lock_parent_device());
    std::shared_ptr<IDevice> device;
    if (g_handleMap.lookup(handle, device))
        return std::dynamic_pointer_cast<Camera>(device);
    return nullptr;
}

} // namespace

#define STREAMTEST_EXPORT extern "C" GENTL_API_EXPORT

// One frame (stream or device handle) into the stream's newest queued buffer: 1 delivered (or lost
// for want of an event), 0 no buffer (an underrun), -1 unknown stream.
STREAMTEST_EXPORT int StreamTest_Deliver(void* handle, uint64_t size, uint64_t frame_id, uint64_t timestamp,
                                         uint32_t pixel_format)
{
    auto camera = camera_of(handle);
    if (!camera)
        return -1;
    Frame f;
    f.size = size;
    f.frame_id = frame_id;
    f.timestamp = timestamp;
    f.width = 64;
    f.height = 16;
    f.pixel_format = pixel_format;
    return camera->stream.deliver(f) ? 1 : 0;
}

// Starts (on != 0) or ends a frame thread that delivers at full speed.
STREAMTEST_EXPORT int StreamTest_FreeRun(void* handle, int on)
{
    auto camera = camera_of(handle);
    if (!camera)
        return -1;
    camera->free_run(on != 0);
    return 1;
}

// Checks that every buffer of the stream stands in exactly one place;
// writes the first problem found (empty: none) and returns 1 when sound.
STREAMTEST_EXPORT int StreamTest_CheckLists(void* handle, char* problem, size_t size)
{
    auto camera = camera_of(handle);
    if (!camera)
        return -1;
    const std::string found = check_lists(camera->stream.snapshot_lists());
    if (problem != nullptr && size > 0) {
        const size_t n = std::min(size - 1, found.size());
        std::memcpy(problem, found.data(), n);
        problem[n] = '\0';
    }
    return found.empty() ? 1 : 0;
}

// Frames lost since the last start: underruns and frames no event took.
STREAMTEST_EXPORT int64_t StreamTest_LostFrames(void* handle)
{
    auto camera = camera_of(handle);
    return camera ? static_cast<int64_t>(camera->stream.num_lost()) : -1;
}

// How often the stream's stop hook ran with the kill flag (stream or device handle).
STREAMTEST_EXPORT int StreamTest_Kills(void* handle)
{
    auto camera = camera_of(handle);
    return camera ? camera->stream.kills.load() : -1;
}

// Holds the next call of the named export on the camera's stream (device
// handle; "DSClose", "DSAnnounceBuffer", "GCRegisterEvent", ...) right after
// its handle checks, until StreamTest_ReleaseCall. StreamTest_WaitCallHeld:
// 1 once a call waits there (waiting as long as only a hang takes), 0 when none came.
// Each: -1 unknown device.
STREAMTEST_EXPORT int StreamTest_HoldCall(void* hDevice, const char* export_name)
{
    auto camera = camera_of(hDevice);
    if (!camera || export_name == nullptr)
        return -1;
    camera->stream.arm_gate(export_name);
    return 1;
}
STREAMTEST_EXPORT int StreamTest_WaitCallHeld(void* hDevice)
{
    auto camera = camera_of(hDevice);
    if (!camera)
        return -1;
    return camera->stream.wait_gate_held() ? 1 : 0;
}
STREAMTEST_EXPORT int StreamTest_ReleaseCall(void* hDevice)
{
    auto camera = camera_of(hDevice);
    if (!camera)
        return -1;
    camera->stream.open_gate();
    return 1;
}

// Threads asleep in the stream's registered new-buffer event (stream or
// device handle): 0 when none is registered, -1 unknown stream.
STREAMTEST_EXPORT int StreamTest_EventWaiters(void* handle)
{
    auto camera = camera_of(handle);
    return camera ? static_cast<int>(camera->stream.event_waiters()) : -1;
}

// One frame offered to the newest camera object opened under the id, closed
// or not (a call may still hold a closed one): 1 delivered, 0 no buffer took
// it, -1 no such camera alive.
STREAMTEST_EXPORT int StreamTest_DeliverTo(const char* device_id, uint64_t size)
{
    auto camera = device_id != nullptr ? opened_cameras().newest(device_id) : nullptr;
    if (!camera)
        return -1;
    Frame f;
    f.size = size;
    f.frame_id = 7;
    return camera->stream.deliver(f) ? 1 : 0;
}

// Whether the newest camera object opened under the id has been given back
// by its device's close: 1 yes, 0 no, -1 no such camera alive.
STREAMTEST_EXPORT int StreamTest_Released(const char* device_id)
{
    auto camera = device_id != nullptr ? opened_cameras().newest(device_id) : nullptr;
    if (!camera)
        return -1;
    return camera->released() ? 1 : 0;
}

// Lets every held call on any camera object opened under the id go on,
// closed ones included: the number of such objects alive.
STREAMTEST_EXPORT int StreamTest_ReleaseHeld(const char* device_id)
{
    if (device_id == nullptr)
        return -1;
    const auto cameras = opened_cameras().alive(device_id);
    for (const auto& camera : cameras)
        camera->stream.open_gate();
    return static_cast<int>(cameras.size());
}

// Whether a call waits at the gate of the newest camera object opened under
// the id, closed or not: 1 yes, 0 no, -1 no such camera alive.
STREAMTEST_EXPORT int StreamTest_Held(const char* device_id)
{
    auto camera = device_id != nullptr ? opened_cameras().newest(device_id) : nullptr;
    if (!camera)
        return -1;
    return camera->stream.gate_held() ? 1 : 0;
}
