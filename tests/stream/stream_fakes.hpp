#pragma once
// A data stream with a test frame source in place of a camera, and just
// enough of a parent device (with its interface and system) for the stream
// to be built, owned and closed the way a backend does it: the stream is a
// member of the device and shares the device's owner.
#include "Buffer.hpp"
#include "DataStreamImpl.hpp"
#include "HandleMap.hpp"
#include "InfoWriters.hpp"
#include "ModuleInterfaces.hpp"
#include "gentl_base/lock_order.hpp"
#include "threads.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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
    // Called in the middle of a frame, with the frame guard held (test gates).
    std::function<void(Buffer&)> while_filling;
    // When set, frames are copied from here (at least as large as every
    // frame) instead of being drawn byte by byte.
    const uint8_t* source = nullptr;

    // The frame path: as a camera backend runs it on its frame thread.
    // False when the input pool had no buffer for the frame.
    bool deliver(const Frame& frame)
    {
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

protected:
    uint64_t get_payload_size() override { return payload_size; }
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
        return FrameGuard(frame_mutex_);
    }
    FrameGuard flush_device() override
    {
        ++flushes;
        return FrameGuard(frame_mutex_);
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

private:
    enum class Gate { open, armed, held };

    void pass_gate(std::string_view export_name) const
    {
        std::unique_lock lock(gate_mutex_);
        if (gate_ != Gate::armed || gate_export_ != export_name)
            return;
        gate_ = Gate::held;
        gate_changed_.notify_all();
        gate_changed_.wait(lock, [this] { return gate_ == Gate::open; });
    }

    GenTL::Sync::Mutex frame_mutex_{GenTL::Sync::LockRank::frame};
    mutable std::mutex gate_mutex_;
    mutable std::condition_variable gate_changed_;
    mutable Gate gate_ = Gate::open;
    std::string gate_export_;
};

// ---------------------------------------------------------------- parents
class FakeSystem final : public ISystem {
public:
    explicit FakeSystem(std::string tl_type = "Mixed") : tl_type_(std::move(tl_type)) {}
    Error get_info(TL_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error get_num_interfaces(uint32_t*) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error get_interface_id(uint32_t, char*, size_t*) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error get_interface_info(const char*, INTERFACE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override
    {
        return GC_ERR_NOT_IMPLEMENTED;
    }
    Error open_interface(const char*, IF_HANDLE*) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error update_interface_list(bool8_t*, uint64_t) override { return GC_ERR_NOT_IMPLEMENTED; }
    void close() override {}
    Error close_interface(IInterface&) override { return GC_ERR_NOT_IMPLEMENTED; }
    TransportLayerTexts get_transport_layer_info() const override
    {
        return TransportLayerTexts{tl_type_, "1.5", "Kestrovia", "VD2GenTL", "Test Producer"};
    }

private:
    std::string tl_type_;
};

class FakeInterface final : public IInterface {
public:
    explicit FakeInterface(std::shared_ptr<FakeSystem> system) : system_(std::move(system)) {}
    Error get_info(INTERFACE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error get_num_devices(uint32_t*) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error get_device_id(uint32_t, char*, size_t*) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error update_device_list(bool8_t*, uint64_t) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error get_device_info(const char*, DEVICE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override
    {
        return GC_ERR_NOT_IMPLEMENTED;
    }
    Error open_device(const char*, DEVICE_ACCESS_FLAGS, DEV_HANDLE*) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error get_parent_tl(TL_HANDLE*) override { return GC_ERR_NOT_IMPLEMENTED; }
    std::string id() const override { return "itf0"; }
    ISystem& parent_system() const override { return *system_; }
    std::shared_ptr<ISystem> lock_parent_system() const override { return system_; }
    void close() override {}
    Error close_device(IDevice&) override { return GC_ERR_NOT_IMPLEMENTED; }

private:
    std::shared_ptr<FakeSystem> system_;
};

// The stream's device: owns the stream as a member, like the camera backend.
class FakeDevice final : public IDevice {
public:
    FakeDevice(std::shared_ptr<FakeInterface> iface, std::string id, std::string tl_type = "Custom")
        : iface_(std::move(iface)), id_(std::move(id)), tl_type_(std::move(tl_type)), stream(*this, id_ + "/Stream0")
    {
    }

    Error get_port(PORT_HANDLE*) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error get_num_data_streams(uint32_t*) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error get_data_stream_id(uint32_t, char*, size_t*) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error open_data_stream(const char*, DS_HANDLE*) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error get_info(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override
    {
        if (iInfoCmd == DEVICE_INFO_TLTYPE)
            return write_info_string(piType, pBuffer, piSize, tl_type_);
        return GC_ERR_NOT_IMPLEMENTED;
    }
    Error get_parent_if(IF_HANDLE*) override { return GC_ERR_NOT_IMPLEMENTED; }
    std::string id() const override { return id_; }
    IInterface& parent_interface() const override { return *iface_; }
    std::shared_ptr<IInterface> lock_parent_interface() const override { return iface_; }
    Error close_data_stream(IDataStream& s, DS_HANDLE hDataStream) override
    {
        g_handleMap.remove(hDataStream);
        s.close();
        return {};
    }

private:
    std::shared_ptr<FakeInterface> iface_;
    std::string id_;
    std::string tl_type_;

public:
    TestStream stream;
};

// A device with its stream, entered in the handle map as a backend's
// device does when the consumer opens the stream.
struct StreamWorld {
    std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
    std::shared_ptr<FakeInterface> iface = std::make_shared<FakeInterface>(system);
    std::shared_ptr<FakeDevice> device;
    void* stream_handle = nullptr;

    explicit StreamWorld(std::string device_id = "dev0")
        : device(std::make_shared<FakeDevice>(iface, std::move(device_id)))
    {
        reopen();
    }
    // Opens the stream (again, after a close) under a new handle.
    void reopen()
    {
        stream_handle = g_handleMap.add(stream().id(), shared_stream());
        stream().open(stream_handle);
    }
    ~StreamWorld()
    {
        if (device)
            g_handleMap.remove(stream_handle);
    }
    TestStream& stream() { return device->stream; }
    std::shared_ptr<IHandleTarget> shared_stream()
    {
        return std::shared_ptr<IHandleTarget>(device, static_cast<IHandleTarget*>(&device->stream));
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
inline std::string check_lists(const DataStreamImpl::ListSnapshot& s)
{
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
