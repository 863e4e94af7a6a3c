#pragma once
// A data stream with a test frame source in place of a camera, as a member
// of a camera device under the real system and interface modules: built,
// owned, opened and closed the way a backend does it. Its frames go through
// the stream's own hand-over (acquire_buffer_for_filling,
// queue_buffer_from_filling_to_output).
#include "Buffer.hpp"
#include "DataStreamImpl.hpp"
#include "DeviceImpl.hpp"
#include "HandleMap.hpp"
#include "InterfaceImpl.hpp"
#include "ModuleInterfaces.hpp"
#include "PortImpl.hpp"
#include "SystemImpl.hpp"
#include "gentl_base/lock_order.hpp"
#include "remote_port_info.hpp"
#include "threads.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace stream_test {

using namespace GenTL;
using namespace GenTL::Producer;

// One frame as the test camera delivers it.
struct Frame {
    uint64_t size = 1024; // bytes the camera delivers
    uint64_t frame_id = 0;
    uint64_t timestamp = 0;
    uint64_t width = 32;
    uint64_t height = 32;
    uint32_t pixel_format = 0x01080001; // Mono8
};

// The byte at `offset` of frame `frame_id`: every frame has its own pattern.
inline uint8_t frame_byte(uint64_t frame_id, uint64_t offset)
{
    return static_cast<uint8_t>((frame_id * 131U + offset * 7U) & 0xFFU);
}

// The backend's part of a stream, with a frame source the test drives.
class TestStream final : public DataStreamImpl {
public:
    TestStream(IDevice& device, const std::string& id) : DataStreamImpl(device, id) {}
    ~TestStream() override = default;

    uint64_t payload_size = 4096;
    std::optional<Error> start_error;
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> kills{0};
    std::atomic<int> flushes{0};
    std::atomic<int> handed_over{0}; // frames filled and handed back to the stream
    std::atomic<int> offered{0};     // frames the source tried to deliver
    // Operations (stop, flush) on their way to the frame guard or asleep on it.
    std::atomic<int> frame_guard_waiters{0};
    // Called in the middle of a frame, with the frame guard held (test gates).
    std::function<void(Buffer&)> while_filling;
    // When set, frames are copied from here (at least as large as every
    // frame) instead of being drawn byte by byte.
    const uint8_t* source = nullptr;

    // The frame path: as a camera backend runs it on its frame thread.
    // False when the input pool had no buffer for the frame.
    bool deliver(const Frame& frame)
    {
        ++offered;
        std::lock_guard guard(frame_mutex_);
        Buffer* buffer = acquire_buffer_for_filling();
        if (buffer == nullptr)
            return false;
        const uint64_t n = std::min(frame.size, buffer->size);
        auto* bytes = static_cast<uint8_t*>(buffer->base);
        if (source != nullptr)
            std::memcpy(bytes, source, n);
        else
            for (uint64_t i = 0; i < n; ++i)
                bytes[i] = frame_byte(frame.frame_id, i);
        if (while_filling)
            while_filling(*buffer);
        buffer->size_filled = n;
        buffer->frame_id = frame.frame_id;
        buffer->timestamp = frame.timestamp;
        buffer->contains_chunk_data = false;
        buffer->chunk_layout_id = 0;
        buffer->new_data = true;
        buffer->complete = n == frame.size;
        buffer->width = frame.width;
        buffer->height = frame.height;
        buffer->pixel_format = frame.pixel_format;
        buffer->x_padding = 0;
        buffer->pixel_format_namespace = PIXELFORMAT_NAMESPACE_GEV;
        buffer->data_size = frame.size;
        queue_buffer_from_filling_to_output(*buffer);
        ++handed_over; // still under the frame guard
        return true;
    }

    // A register read on the stream's own port waits here first
    // ("GCReadPort(stream)"), right after the export's handle checks.
    Error read_port(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize) override
    {
        pass_gate("GCReadPort(stream)");
        return DataStreamImpl::read_port(hPort, iAddress, pBuffer, piSize);
    }

protected:
    // Waits at the gate "PayloadSize": read through the port, inside the
    // port's access.
    nonstd::expected<uint64_t, Error> get_payload_size() override
    {
        pass_gate("PayloadSize");
        return payload_size;
    }
    Error start_device_acquisition() override
    {
        ++starts;
        return start_error.value_or(Error{});
    }
    FrameGuard stop_device_acquisition(bool kill) override
    {
        ++stops;
        if (kill)
            ++kills;
        return take_frame_guard();
    }
    FrameGuard flush_device() override
    {
        ++flushes;
        return take_frame_guard();
    }

public:
    // A gate at the start of one operation, right after the export's handle
    // checks (for DSClose: where it asks for the stream's device). Armed for
    // one export by its name, the next call of that export waits there until
    // the gate opens: the call races whatever the test does meanwhile.
    void arm_gate(std::string export_name)
    {
        std::lock_guard lock(gate_mutex_);
        gate_export_ = std::move(export_name);
        gate_ = Gate::armed;
    }
    // Until a call waits at the armed gate; false when none comes (a hang).
    bool wait_gate_held()
    {
        std::unique_lock lock(gate_mutex_);
        return gate_changed_.wait_for(lock, vd_test::hang_limit, [this] { return gate_ == Gate::held; });
    }
    void open_gate()
    {
        std::lock_guard lock(gate_mutex_);
        gate_ = Gate::open;
        gate_changed_.notify_all();
    }
    // A call waits at the gate now.
    bool gate_held() const
    {
        std::lock_guard lock(gate_mutex_);
        return gate_ == Gate::held;
    }

    std::shared_ptr<IDevice> lock_parent_device() const override
    {
        pass_gate("DSClose");
        return DataStreamImpl::lock_parent_device();
    }
    Error announce_buffer(DS_HANDLE hDataStream, void* pBuffer, uint64_t iSize, void* pPrivate,
                          BUFFER_HANDLE* phBuffer) override
    {
        pass_gate("DSAnnounceBuffer");
        return DataStreamImpl::announce_buffer(hDataStream, pBuffer, iSize, pPrivate, phBuffer);
    }
    Error alloc_and_announce_buffer(DS_HANDLE hDataStream, uint64_t iSize, void* pPrivate,
                                    BUFFER_HANDLE* phBuffer) override
    {
        pass_gate("DSAllocAndAnnounceBuffer");
        return DataStreamImpl::alloc_and_announce_buffer(hDataStream, iSize, pPrivate, phBuffer);
    }
    Error flush_queue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation) override
    {
        pass_gate("DSFlushQueue");
        return DataStreamImpl::flush_queue(hDataStream, iOperation);
    }
    Error start_acquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) override
    {
        pass_gate("DSStartAcquisition");
        return DataStreamImpl::start_acquisition(hDataStream, iStartFlags, iNumToAcquire);
    }
    Error stop_acquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags) override
    {
        pass_gate("DSStopAcquisition");
        return DataStreamImpl::stop_acquisition(hDataStream, iStopFlags);
    }
    Error get_buffer_id(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer) override
    {
        pass_gate("DSGetBufferID");
        return DataStreamImpl::get_buffer_id(hDataStream, iIndex, phBuffer);
    }
    Error revoke_buffer(DS_HANDLE hDataStream, Buffer& buffer, void** ppBuffer, void** ppPrivate) override
    {
        pass_gate("DSRevokeBuffer");
        return DataStreamImpl::revoke_buffer(hDataStream, buffer, ppBuffer, ppPrivate);
    }
    Error queue_buffer(DS_HANDLE hDataStream, Buffer& buffer) override
    {
        pass_gate("DSQueueBuffer");
        return DataStreamImpl::queue_buffer(hDataStream, buffer);
    }
    Error register_event(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) override
    {
        pass_gate("GCRegisterEvent");
        return DataStreamImpl::register_event(hEventSrc, iEventID, phEvent);
    }
    Error unregister_event(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID) override
    {
        pass_gate("GCUnregisterEvent");
        return DataStreamImpl::unregister_event(hEventSrc, iEventID);
    }

    // The operations as the consumer calls them through the stream's open
    // handle (none while the stream is closed: they answer -1006).
    Error announce_buffer(void* pBuffer, uint64_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer)
    {
        return announce_buffer(opening(), pBuffer, iSize, pPrivate, phBuffer);
    }
    Error alloc_and_announce_buffer(uint64_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer)
    {
        return alloc_and_announce_buffer(opening(), iSize, pPrivate, phBuffer);
    }
    Error flush_queue(ACQ_QUEUE_TYPE iOperation) { return flush_queue(opening(), iOperation); }
    Error start_acquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire)
    {
        return start_acquisition(opening(), iStartFlags, iNumToAcquire);
    }
    Error stop_acquisition(ACQ_STOP_FLAGS iStopFlags) { return stop_acquisition(opening(), iStopFlags); }
    Error get_buffer_id(uint32_t iIndex, BUFFER_HANDLE* phBuffer) { return get_buffer_id(opening(), iIndex, phBuffer); }
    Error revoke_buffer(Buffer& buffer, void** ppBuffer, void** ppPrivate)
    {
        return revoke_buffer(opening(), buffer, ppBuffer, ppPrivate);
    }
    Error queue_buffer(Buffer& buffer) { return queue_buffer(opening(), buffer); }
    Error register_event(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent)
    {
        return register_event(opening(), iEventID, phEvent);
    }
    Error unregister_event(EVENT_TYPE iEventID) { return unregister_event(opening(), iEventID); }

    // Threads asleep in the registered new-buffer event; 0 when none is registered.
    uint32_t event_waiters() const
    {
        const auto event = new_buffer_event();
        return event ? event->num_waiting() : 0;
    }

    // Where a held call waits; the camera's ports pass it too.
    void pass_gate(std::string_view export_name) const
    {
        std::unique_lock lock(gate_mutex_);
        if (gate_ != Gate::armed || gate_export_ != export_name)
            return;
        gate_ = Gate::held;
        gate_changed_.notify_all();
        gate_changed_.wait(lock, [this] { return gate_ == Gate::open; });
    }

private:
    enum class Gate { open, armed, held };

    FrameGuard take_frame_guard()
    {
        ++frame_guard_waiters;
        FrameGuard guard(frame_mutex_);
        --frame_guard_waiters;
        return guard;
    }

    GenTL::Sync::Mutex frame_mutex_{GenTL::Sync::LockRank::frame};
    mutable std::mutex gate_mutex_;
    mutable std::condition_variable gate_changed_;
    mutable Gate gate_ = Gate::open;
    std::string gate_export_;
};

// ---------------------------------------------------------------- parents
// The real system, interface and device modules over a list of cameras.

inline const TransportLayerInfo& stream_test_layer()
{
    static const TransportLayerInfo info{"StreamTL", "Kestrovia", "VD2GenTL", "1.5", "Mixed", "Stream Test Producer"};
    return info;
}

class CameraPort final : public RemoteDevicePortImpl {
public:
    explicit CameraPort(const DeviceInfo& info) : RemoteDevicePortImpl(info.id, vd_test::remote_port_info(info)) {}

    // A register read waits here first ("GCReadPort(remote)"), right after
    // the export's handle checks.
    std::function<void(std::string_view)> gate;
    Error read_port(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize) override
    {
        if (gate)
            gate("GCReadPort(remote)");
        return RemoteDevicePortImpl::read_port(hPort, iAddress, pBuffer, piSize);
    }

protected:
    RegisterDescriptionInfo get_register_description_info() override { return {"Kestrovia", "TestCam", ""}; }
    void build_register_map(Util::GenApiInterfaceBuilder& builder) override
    {
        builder.add_uint_value_register("WidthRegister", width_, {});
    }

private:
    uint32_t width_ = 640;
};

// A camera: its remote port and its one stream are members, as in the
// camera backend; a frame thread runs while the test asks for it.
class Camera final : public DeviceImpl {
public:
    Camera(IInterface& parent, const DeviceInfo& info)
        : DeviceImpl(parent, info, DEVICE_ACCESS_EXCLUSIVE), port(info), stream(*this, info.id + "/Stream0")
    {
        port.gate = [this](std::string_view name) { stream.pass_gate(name); };
    }
    // Frames end before the stream goes. A frame thread left running by a
    // closed device goes on offering frames until then: the closed stream
    // must take none of them.
    ~Camera() override { free_run(false); }

    // The device's own port: a register read waits at the stream's gate
    // first ("GCReadPort(device)").
    Error read_port(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize) override
    {
        stream.pass_gate("GCReadPort(device)");
        return DeviceImpl::read_port(hPort, iAddress, pBuffer, piSize);
    }
    // Whether the device's close has given the camera back.
    bool released() const { return released_.load(); }

    void free_run(bool on)
    {
        std::lock_guard lock(run_mutex_);
        if (on && !frame_thread_.joinable()) {
            running_ = true;
            frame_thread_ = std::thread([this] {
                Frame f;
                while (running_.load()) {
                    ++f.frame_id;
                    f.size = 1 + (f.frame_id * 37) % 6000;
                    f.timestamp = f.frame_id * 1000;
                    stream.deliver(f);
                }
            });
        } else if (!on && frame_thread_.joinable()) {
            running_ = false;
            frame_thread_.join();
        }
    }

    CameraPort port;
    TestStream stream;

protected:
    std::shared_ptr<IHandleTarget> create_remote_device_port() override { return share_member<IHandleTarget>(port); }
    void end_device() override { released_ = true; }
    std::vector<std::string> get_data_stream_ids() override { return {stream.id()}; }
    nonstd::expected<std::shared_ptr<IDataStream>, Error> create_data_stream(const std::string&) override
    {
        return share_member<IDataStream>(stream);
    }

private:
    std::mutex run_mutex_;
    std::atomic<bool> running_{false};
    std::thread frame_thread_;
    std::atomic<bool> released_{false};
};

// The camera objects opened under each id, kept weakly: a closed device
// that a call still holds stays reachable here until it dies.
struct OpenedCameras {
    std::mutex mutex;
    std::map<std::string, std::vector<std::weak_ptr<Camera>>> by_id;

    void remember(const std::shared_ptr<Camera>& camera)
    {
        std::lock_guard lock(mutex);
        auto& opened = by_id[camera->id()];
        std::erase_if(opened, [](const std::weak_ptr<Camera>& c) { return c.expired(); });
        opened.push_back(camera);
    }
    // Those alive, oldest first.
    std::vector<std::shared_ptr<Camera>> alive(const std::string& id)
    {
        std::vector<std::shared_ptr<Camera>> out;
        std::lock_guard lock(mutex);
        for (const auto& weak : by_id[id])
            if (auto camera = weak.lock())
                out.push_back(std::move(camera));
        return out;
    }
    std::shared_ptr<Camera> newest(const std::string& id)
    {
        auto cameras = alive(id);
        return cameras.empty() ? nullptr : cameras.back();
    }
};
inline OpenedCameras& opened_cameras()
{
    static OpenedCameras cameras;
    return cameras;
}

inline DeviceInfo camera_info(const std::string& id)
{
    DeviceInfo info;
    info.id = id;
    info.vendor = "Kestrovia";
    info.model = "TestCam";
    info.tl_type = "Custom";
    info.display_name = "Test camera " + id;
    info.serial_number = "SN-" + id;
    info.version = "1.0";
    info.access_status = DEVICE_ACCESS_STATUS_READWRITE;
    return info;
}

class CameraInterface final : public InterfaceImpl {
public:
    CameraInterface(ISystem& parent, InterfaceInfo info, std::vector<std::string> cameras)
        : InterfaceImpl(parent, std::move(info)), cameras_(std::move(cameras))
    {
    }

protected:
    nonstd::expected<std::vector<DeviceInfo>, Error> enumerate_devices(uint64_t) override
    {
        std::vector<DeviceInfo> list;
        for (const std::string& id : cameras_)
            list.push_back(camera_info(id));
        return list;
    }
    nonstd::expected<std::shared_ptr<IDevice>, Error> create_device(const DeviceInfo& info,
                                                                    DEVICE_ACCESS_FLAGS) override
    {
        auto camera = std::make_shared<Camera>(*this, info);
        opened_cameras().remember(camera);
        return camera;
    }

private:
    const std::vector<std::string> cameras_;
};

// One interface "itf0" with the cameras of these ids.
class CameraSystem final : public SystemImpl {
public:
    explicit CameraSystem(std::vector<std::string> cameras)
        : SystemImpl(stream_test_layer()), cameras_(std::move(cameras))
    {
    }

protected:
    nonstd::expected<std::vector<InterfaceInfo>, Error> enumerate_interfaces(uint64_t) override
    {
        InterfaceInfo info;
        info.id = "itf0";
        info.display_name = "Test Interface";
        info.tl_type = "Custom";
        return std::vector<InterfaceInfo>{info};
    }
    nonstd::expected<std::shared_ptr<IInterface>, Error> create_interface(const InterfaceInfo& info) override
    {
        return std::make_shared<CameraInterface>(*this, info, cameras_);
    }

private:
    const std::vector<std::string> cameras_;
};

// A camera with its stream open, each opened the way the exports open them.
struct StreamWorld {
    std::shared_ptr<CameraSystem> system;
    std::shared_ptr<IInterface> iface;
    std::shared_ptr<Camera> device;
    void* device_handle = nullptr;
    void* stream_handle = nullptr;

    explicit StreamWorld(const std::string& device_id = "dev0")
        : system(std::make_shared<CameraSystem>(std::vector<std::string>{device_id}))
    {
        void* handle = nullptr;
        succeed(system->update_interface_list(nullptr, 0));
        succeed(system->open_interface("itf0", &handle));
        g_handleMap.lookup(handle, iface);
        succeed(iface->open_device(device_id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &device_handle));
        std::shared_ptr<IDevice> opened;
        g_handleMap.lookup(device_handle, opened);
        device = std::static_pointer_cast<Camera>(opened);
        reopen();
    }
    // Opens the stream (again, after a close) under a new handle.
    void reopen() { succeed(device->open_data_stream(stream().id().c_str(), &stream_handle)); }
    // Closes the stream's opening through its device.
    void close() { succeed(device->close_data_stream(stream(), stream_handle)); }
    TestStream& stream() { return device->stream; }

private:
    static void succeed(const Error& e)
    {
        if (!e.ok())
            throw std::runtime_error("StreamWorld: " + e.message_or_default());
    }
};

// The live buffer behind a handle, as the exports resolve it; null when none.
inline std::shared_ptr<Buffer> resolve_buffer(const void* handle)
{
    std::shared_ptr<Buffer> buffer;
    g_handleMap.lookup(handle, buffer);
    return buffer;
}

// The buffer behind a handle that resolves; its stream keeps it alive.
inline Buffer& buffer_at(const void* handle)
{
    const std::shared_ptr<Buffer> buffer = resolve_buffer(handle);
    if (!buffer)
        throw std::invalid_argument("not a buffer handle");
    return *buffer;
}

// ---------------------------------------------------------------- list invariant
// Every announced buffer stands in exactly one place: with the consumer
// (state 0, in no list), in the input pool (state 1, there once), being
// filled (state 2, in no list, at most one at a time for one frame source)
// or in the output queue (state 3, there once); the lists hold nothing else.
// The input pool has room for every announced buffer: queueing never
// allocates.
inline std::string check_lists(const DataStreamImpl::ListSnapshot& s)
{
    if (s.input_pool_room < s.announced.size())
        return "the input pool has room for " + std::to_string(s.input_pool_room) + " of " +
               std::to_string(s.announced.size()) + " announced buffers";
    auto count = [](const std::vector<const Buffer*>& list, const Buffer* b) {
        return std::count(list.begin(), list.end(), b);
    };
    auto announced = [&](const Buffer* b) {
        return std::find(s.announced.begin(), s.announced.end(), b) != s.announced.end();
    };
    for (const Buffer* b : s.input_pool)
        if (!announced(b))
            return "input pool holds a buffer that is not announced";
    for (const Buffer* b : s.output_queue)
        if (!announced(b))
            return "output queue holds a buffer that is not announced";
    int filling = 0;
    for (size_t i = 0; i < s.announced.size(); ++i) {
        const Buffer* b = s.announced[i];
        const auto in_pool = count(s.input_pool, b);
        const auto in_queue = count(s.output_queue, b);
        const int32_t state = s.states[i];
        const bool ok = (state == BufferState::announced && in_pool == 0 && in_queue == 0) ||
                        (state == BufferState::in_input_pool && in_pool == 1 && in_queue == 0) ||
                        (state == BufferState::filling && in_pool == 0 && in_queue == 0) ||
                        (state == BufferState::in_output_queue && in_pool == 0 && in_queue == 1);
        if (!ok)
            return "buffer " + std::to_string(i) + " in state " + std::to_string(state) + " is " +
                   std::to_string(in_pool) + "x in the input pool and " + std::to_string(in_queue) +
                   "x in the output queue";
        if (state == BufferState::filling)
            ++filling;
    }
    if (filling > 1)
        return std::to_string(filling) + " buffers are being filled at once";
    return {};
}

} // namespace stream_test
