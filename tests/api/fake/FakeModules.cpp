#include "FakeModules.hpp"

#include "HandleMap.hpp"
#include "InfoWriters.hpp"
#include "ModuleInfo.hpp"

#include <algorithm>
#include <chrono>

namespace FakeBackend {

using GenTL::GC_ERR_INVALID_ID;
using GenTL::GC_ERR_INVALID_INDEX;
using GenTL::GC_ERR_INVALID_PARAMETER;
using GenTL::GC_ERR_NOT_INITIALIZED;
using GenTL::GC_ERR_RESOURCE_IN_USE;
using P::g_handleMap;

namespace {

template <class... A>
std::optional<Error> enter(const char* op, const void* self, A... args)
{
    return world().enter(op, self, {raw(args)...});
}

// Records the call; a scripted error leaves the operation at once.
#define FAKE_ENTER(...)                                                                                                \
    if (auto scripted = enter(__VA_ARGS__))                                                                            \
    return std::move(*scripted)

const void* handle_of(const P::IHandleTarget* object) { return object->handle(); }

Error null_argument(const char* name) { return Error{GC_ERR_INVALID_PARAMETER, std::string(name) + " == nullptr"}; }

Error write_count(uint32_t* target, const char* name, uint32_t value)
{
    if (target == nullptr)
        return null_argument(name);
    *target = value;
    return {};
}

Error write_handle(void** target, const char* name, const void* value)
{
    if (target == nullptr)
        return null_argument(name);
    *target = const_cast<void*>(value);
    return {};
}

} // namespace

// ---- FakeEvent -------------------------------------------------------------

Error FakeEvent::get_data(void* pBuffer, size_t* piSize, uint64_t iTimeout)
{
    FAKE_ENTER("IEvent::get_data", handle_of(this), pBuffer, piSize, iTimeout);
    std::unique_lock lock(mutex_);
    const auto ended = [this] { return kills_ > 0 || closed_; };
    if (iTimeout == GENTL_INFINITE) {
        wake_.wait(lock, ended);
    } else {
        // Far beyond any test, and still no overflow in the clock's arithmetic.
        const uint64_t limit = std::min<uint64_t>(iTimeout, 1000ULL * 1000 * 1000);
        if (!wake_.wait_for(lock, std::chrono::milliseconds(limit), ended))
            return Error{GenTL::GC_ERR_TIMEOUT};
    }
    if (closed_)
        return Error{GenTL::GC_ERR_ABORT, "Event closed by parent."};
    --kills_;
    return Error{GenTL::GC_ERR_ABORT};
}

Error FakeEvent::get_data_info(const void* pInBuffer, size_t iInSize, GenTL::EVENT_DATA_INFO_CMD iInfoCmd,
                               GenTL::INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize)
{
    FAKE_ENTER("IEvent::get_data_info", handle_of(this), pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize);
    return {};
}

Error FakeEvent::get_info(GenTL::EVENT_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    FAKE_ENTER("IEvent::get_info", handle_of(this), iInfoCmd, piType, pBuffer, piSize);
    if (iInfoCmd == GenTL::EVENT_EVENT_TYPE)
        return P::write_info_int32(piType, pBuffer, piSize, type_);
    return {};
}

Error FakeEvent::flush()
{
    FAKE_ENTER("IEvent::flush", handle_of(this));
    return {};
}

Error FakeEvent::kill()
{
    FAKE_ENTER("IEvent::kill", handle_of(this));
    std::lock_guard lock(mutex_);
    ++kills_;
    wake_.notify_all();
    return {};
}

void FakeEvent::close_by_parent()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
    wake_.notify_all();
}

// ---- FakePort ----------------------------------------------------------------

Error FakePort::read_port(uint64_t iAddress, void* pBuffer, size_t* piSize)
{
    FAKE_ENTER("IPort::read_port", handle_of(self_), iAddress, pBuffer, piSize);
    return {};
}

Error FakePort::write_port(uint64_t iAddress, const void* pBuffer, size_t* piSize)
{
    FAKE_ENTER("IPort::write_port", handle_of(self_), iAddress, pBuffer, piSize);
    return {};
}

Error FakePort::get_port_url(char* sURL, size_t* piSize)
{
    FAKE_ENTER("IPort::get_port_url", handle_of(self_), sURL, piSize);
    return P::write_info_string_value(sURL, piSize, "local:fake.xml;F0000000;10");
}

Error FakePort::get_port_info(GenTL::PORT_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                              size_t* piSize)
{
    FAKE_ENTER("IPort::get_port_info", handle_of(self_), iInfoCmd, piType, pBuffer, piSize);
    return {};
}

Error FakePort::get_num_port_urls(uint32_t* piNumURLs)
{
    FAKE_ENTER("IPort::get_num_port_urls", handle_of(self_), piNumURLs);
    return write_count(piNumURLs, "piNumURLs", 1);
}

Error FakePort::get_port_url_info(uint32_t iURLIndex, GenTL::URL_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType,
                                  void* pBuffer, size_t* piSize)
{
    FAKE_ENTER("IPort::get_port_url_info", handle_of(self_), iURLIndex, iInfoCmd, piType, pBuffer, piSize);
    return {};
}

Error FakePort::read_port_stacked(GenTL::PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries)
{
    FAKE_ENTER("IPort::read_port_stacked", handle_of(self_), pEntries, piNumEntries);
    return {};
}

Error FakePort::write_port_stacked(GenTL::PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries)
{
    FAKE_ENTER("IPort::write_port_stacked", handle_of(self_), pEntries, piNumEntries);
    return {};
}

// ---- FakeEventSource -------------------------------------------------------------

Error FakeEventSource::register_event(GenTL::EVENTSRC_HANDLE hEventSrc, GenTL::EVENT_TYPE iEventID,
                                      GenTL::EVENT_HANDLE* phEvent)
{
    FAKE_ENTER("IEventSource::register_event", hEventSrc, iEventID, phEvent);
    if (phEvent == nullptr)
        return null_argument("phEvent");
    std::lock_guard lock(eventsMutex_);
    if (events_.contains(iEventID))
        return Error{GC_ERR_RESOURCE_IN_USE};
    auto event = std::make_shared<FakeEvent>(iEventID);
    *phEvent = g_handleMap.add("Event", event);
    events_.emplace(iEventID, std::move(event));
    return {};
}

Error FakeEventSource::unregister_event(GenTL::EVENTSRC_HANDLE hEventSrc, GenTL::EVENT_TYPE iEventID)
{
    FAKE_ENTER("IEventSource::unregister_event", hEventSrc, iEventID);
    std::shared_ptr<FakeEvent> event;
    {
        std::lock_guard lock(eventsMutex_);
        const auto it = events_.find(iEventID);
        if (it == events_.end())
            return Error{GC_ERR_NOT_INITIALIZED, "Event was not registered previously"};
        event = std::move(it->second);
        events_.erase(it);
    }
    g_handleMap.remove(event->handle());
    event->close_by_parent();
    return {};
}

void FakeEventSource::close_events()
{
    std::map<GenTL::EVENT_TYPE, std::shared_ptr<FakeEvent>> events;
    {
        std::lock_guard lock(eventsMutex_);
        events.swap(events_);
    }
    for (auto& [type, event] : events) {
        g_handleMap.remove(event->handle());
        event->close_by_parent();
    }
}

FakeEventSource::~FakeEventSource() { close_events(); }

// ---- FakeDataStream ----------------------------------------------------------------

FakeDataStream::FakeDataStream(FakeDevice& device, std::weak_ptr<P::IDevice> weakDevice, std::string id)
    : FakeModuleParts(this), Census("stream"), device_(device), weakDevice_(std::move(weakDevice)), id_(std::move(id))
{
}

FakeDataStream::~FakeDataStream()
{
    for (const auto& buffer : buffers_)
        g_handleMap.remove(buffer->handle());
    close_events();
}

Error FakeDataStream::announce_buffer(GenTL::DS_HANDLE hDataStream, void* pBuffer, uint64_t iSize, void* pPrivate,
                                      GenTL::BUFFER_HANDLE* phBuffer)
{
    FAKE_ENTER("IDataStream::announce_buffer", hDataStream, pBuffer, iSize, pPrivate, phBuffer);
    if (phBuffer == nullptr)
        return null_argument("phBuffer");
    auto buffer = std::make_shared<P::Buffer>(pBuffer, iSize, pPrivate, true);
    std::lock_guard lock(mutex_);
    *phBuffer = g_handleMap.add("buffer", buffer);
    buffers_.push_back(std::move(buffer));
    return {};
}

Error FakeDataStream::alloc_and_announce_buffer(GenTL::DS_HANDLE hDataStream, uint64_t iSize, void* pPrivate,
                                                GenTL::BUFFER_HANDLE* phBuffer)
{
    FAKE_ENTER("IDataStream::alloc_and_announce_buffer", hDataStream, iSize, pPrivate, phBuffer);
    if (phBuffer == nullptr)
        return null_argument("phBuffer");
    auto buffer = std::make_shared<P::Buffer>(nullptr, iSize, pPrivate, false);
    std::lock_guard lock(mutex_);
    *phBuffer = g_handleMap.add("buffer", buffer);
    buffers_.push_back(std::move(buffer));
    return {};
}

Error FakeDataStream::flush_queue(GenTL::DS_HANDLE hDataStream, GenTL::ACQ_QUEUE_TYPE iOperation)
{
    FAKE_ENTER("IDataStream::flush_queue", hDataStream, iOperation);
    return {};
}

Error FakeDataStream::start_acquisition(GenTL::DS_HANDLE hDataStream, GenTL::ACQ_START_FLAGS iStartFlags,
                                        uint64_t iNumToAcquire)
{
    FAKE_ENTER("IDataStream::start_acquisition", hDataStream, iStartFlags, iNumToAcquire);
    return {};
}

Error FakeDataStream::stop_acquisition(GenTL::DS_HANDLE hDataStream, GenTL::ACQ_STOP_FLAGS iStopFlags)
{
    FAKE_ENTER("IDataStream::stop_acquisition", hDataStream, iStopFlags);
    return {};
}

Error FakeDataStream::get_info(GenTL::STREAM_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                               size_t* piSize)
{
    FAKE_ENTER("IDataStream::get_info", handle_of(this), iInfoCmd, piType, pBuffer, piSize);
    return {};
}

Error FakeDataStream::get_buffer_id(GenTL::DS_HANDLE hDataStream, uint32_t iIndex, GenTL::BUFFER_HANDLE* phBuffer)
{
    FAKE_ENTER("IDataStream::get_buffer_id", hDataStream, iIndex, phBuffer);
    if (phBuffer == nullptr)
        return null_argument("phBuffer");
    std::lock_guard lock(mutex_);
    if (iIndex >= buffers_.size())
        return Error{GC_ERR_INVALID_INDEX};
    *phBuffer = buffers_[iIndex]->handle();
    return {};
}

Error FakeDataStream::revoke_buffer(GenTL::DS_HANDLE hDataStream, P::Buffer& buffer, void** ppBuffer, void** ppPrivate)
{
    FAKE_ENTER("IDataStream::revoke_buffer", hDataStream, buffer.handle(), ppBuffer, ppPrivate);
    std::shared_ptr<P::Buffer> revoked;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(buffers_.begin(), buffers_.end(),
                                     [&](const auto& candidate) { return candidate.get() == &buffer; });
        if (it == buffers_.end())
            return Error{GenTL::GC_ERR_INVALID_HANDLE, "Unknown hBuffer"};
        revoked = std::move(*it);
        buffers_.erase(it);
    }
    g_handleMap.remove(revoked->handle());
    if (ppBuffer != nullptr)
        *ppBuffer = revoked->base;
    if (ppPrivate != nullptr)
        *ppPrivate = revoked->user_pointer;
    return {};
}

Error FakeDataStream::queue_buffer(GenTL::DS_HANDLE hDataStream, P::Buffer& buffer)
{
    FAKE_ENTER("IDataStream::queue_buffer", hDataStream, buffer.handle());
    return {};
}

Error FakeDataStream::get_buffer_info(P::Buffer& buffer, GenTL::BUFFER_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType,
                                      void* pBuffer, size_t* piSize)
{
    FAKE_ENTER("IDataStream::get_buffer_info", handle_of(this), buffer.handle(), iInfoCmd, piType, pBuffer, piSize);
    return {};
}

Error FakeDataStream::get_buffer_chunk_data(P::Buffer& buffer, GenTL::SINGLE_CHUNK_DATA* pChunkData,
                                            size_t* piNumChunks)
{
    FAKE_ENTER("IDataStream::get_buffer_chunk_data", handle_of(this), buffer.handle(), pChunkData, piNumChunks);
    return {};
}

Error FakeDataStream::get_parent_dev(GenTL::DEV_HANDLE* phDevice)
{
    FAKE_ENTER("IDataStream::get_parent_dev", handle_of(this), phDevice);
    return write_handle(phDevice, "phDevice", device_.handle());
}

Error FakeDataStream::get_buffer_info_stacked(P::Buffer& buffer, GenTL::DS_BUFFER_INFO_STACKED* pInfoStacked,
                                              size_t iNumInfos)
{
    FAKE_ENTER("IDataStream::get_buffer_info_stacked", handle_of(this), buffer.handle(), pInfoStacked, iNumInfos);
    return {};
}

void FakeDataStream::close()
{
    (void)enter("IDataStream::close", handle_of(this));
    std::vector<std::shared_ptr<P::Buffer>> buffers;
    {
        std::lock_guard lock(mutex_);
        buffers.swap(buffers_);
    }
    for (const auto& buffer : buffers)
        g_handleMap.remove(buffer->handle());
    close_events();
}

// Both ways to the parent record as one operation, so that a test can hold
// a close at the moment it asks for the parent, whichever way it asks.
P::IDevice& FakeDataStream::parent_device() const
{
    (void)enter("IDataStream::parent", handle_of(this));
    return device_;
}

std::shared_ptr<P::IDevice> FakeDataStream::lock_parent_device() const
{
    (void)enter("IDataStream::parent", handle_of(this));
    return weakDevice_.lock();
}

// ---- FakeDevice --------------------------------------------------------------------

FakeDevice::FakeDevice(FakeInterface& iface, std::weak_ptr<P::IInterface> weakInterface, std::string id)
    : FakeModuleParts(this),
      Census("device"),
      iface_(iface),
      weakInterface_(std::move(weakInterface)),
      id_(std::move(id))
{
}

FakeDevice::~FakeDevice() { close_all(); }

void FakeDevice::close_all()
{
    std::map<std::string, std::shared_ptr<FakeDataStream>> streams;
    std::shared_ptr<FakeRemotePort> port;
    {
        std::lock_guard lock(mutex_);
        streams.swap(streams_);
        port.swap(remotePort_);
    }
    for (auto& [id, stream] : streams) {
        g_handleMap.remove(stream->handle());
        stream->close();
    }
    if (port)
        g_handleMap.remove(port->handle());
    close_events();
}

Error FakeDevice::get_port(GenTL::PORT_HANDLE* phRemoteDevice)
{
    FAKE_ENTER("IDevice::get_port", handle_of(this), phRemoteDevice);
    if (phRemoteDevice == nullptr)
        return null_argument("phRemoteDevice");
    std::lock_guard lock(mutex_);
    if (!remotePort_) {
        remotePort_ = std::make_shared<FakeRemotePort>();
        g_handleMap.add(id_ + "_remotePortId", remotePort_);
    }
    *phRemoteDevice = remotePort_->handle();
    return {};
}

Error FakeDevice::get_num_data_streams(uint32_t* piNumDataStreams)
{
    FAKE_ENTER("IDevice::get_num_data_streams", handle_of(this), piNumDataStreams);
    return write_count(piNumDataStreams, "piNumDataStreams", 1);
}

Error FakeDevice::get_data_stream_id(uint32_t iIndex, char* sDataStreamID, size_t* piSize)
{
    FAKE_ENTER("IDevice::get_data_stream_id", handle_of(this), iIndex, sDataStreamID, piSize);
    return P::write_info_string_value(sDataStreamID, piSize, id_ + "/Stream0");
}

Error FakeDevice::open_data_stream(const char* sDataStreamID, GenTL::DS_HANDLE* phDataStream)
{
    FAKE_ENTER("IDevice::open_data_stream", handle_of(this), sDataStreamID, phDataStream);
    if (sDataStreamID == nullptr)
        return Error{GC_ERR_INVALID_ID, "sDataStreamID == nullptr"};
    if (phDataStream == nullptr)
        return null_argument("phDataStream");
    std::lock_guard lock(mutex_);
    if (streams_.contains(sDataStreamID))
        return Error{GC_ERR_RESOURCE_IN_USE};
    auto self = std::static_pointer_cast<P::IDevice>(shared_from_this());
    auto stream = std::make_shared<FakeDataStream>(*this, self, sDataStreamID);
    *phDataStream = g_handleMap.add(sDataStreamID, stream);
    streams_.emplace(sDataStreamID, std::move(stream));
    return {};
}

Error FakeDevice::get_info(GenTL::DEVICE_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    FAKE_ENTER("IDevice::get_info", handle_of(this), iInfoCmd, piType, pBuffer, piSize);
    return {};
}

Error FakeDevice::get_parent_if(GenTL::IF_HANDLE* phIface)
{
    FAKE_ENTER("IDevice::get_parent_if", handle_of(this), phIface);
    return write_handle(phIface, "phIface", iface_.handle());
}

P::IInterface& FakeDevice::parent_interface() const
{
    (void)enter("IDevice::parent", handle_of(this));
    return iface_;
}

std::shared_ptr<P::IInterface> FakeDevice::lock_parent_interface() const
{
    (void)enter("IDevice::parent", handle_of(this));
    return weakInterface_.lock();
}

Error FakeDevice::close_data_stream(P::IDataStream& stream, GenTL::DS_HANDLE hDataStream)
{
    FAKE_ENTER("IDevice::close_data_stream", handle_of(this), hDataStream);
    g_handleMap.remove(hDataStream);
    stream.close();
    std::shared_ptr<FakeDataStream> dropped;
    {
        std::lock_guard lock(mutex_);
        const auto it = streams_.find(stream.id());
        if (it != streams_.end()) {
            dropped = std::move(it->second);
            streams_.erase(it);
        }
    }
    return {};
}

// ---- FakeInterface -------------------------------------------------------------------

FakeInterface::FakeInterface(FakeSystem& system, std::weak_ptr<P::ISystem> weakSystem, std::string id)
    : FakeModuleParts(this),
      Census("interface"),
      system_(system),
      weakSystem_(std::move(weakSystem)),
      id_(std::move(id))
{
}

FakeInterface::~FakeInterface()
{
    // As the real module: the devices' handles go with their interface.
    std::map<std::string, std::shared_ptr<FakeDevice>> devices;
    devices.swap(devices_);
    for (auto& [id, device] : devices)
        g_handleMap.remove(device->handle());
    close_events();
}

Error FakeInterface::get_info(GenTL::INTERFACE_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                              size_t* piSize)
{
    FAKE_ENTER("IInterface::get_info", handle_of(this), iInfoCmd, piType, pBuffer, piSize);
    return {};
}

Error FakeInterface::get_num_devices(uint32_t* piNumDevices)
{
    FAKE_ENTER("IInterface::get_num_devices", handle_of(this), piNumDevices);
    return write_count(piNumDevices, "piNumDevices", 1);
}

Error FakeInterface::get_device_id(uint32_t iIndex, char* sIDeviceID, size_t* piSize)
{
    FAKE_ENTER("IInterface::get_device_id", handle_of(this), iIndex, sIDeviceID, piSize);
    return P::write_info_string_value(sIDeviceID, piSize, "dev0");
}

Error FakeInterface::update_device_list(GenTL::bool8_t* pbChanged, uint64_t iTimeout)
{
    FAKE_ENTER("IInterface::update_device_list", handle_of(this), pbChanged, iTimeout);
    return {};
}

Error FakeInterface::get_device_info(const char* sDeviceID, GenTL::DEVICE_INFO_CMD iInfoCmd,
                                     GenTL::INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    FAKE_ENTER("IInterface::get_device_info", handle_of(this), sDeviceID, iInfoCmd, piType, pBuffer, piSize);
    return {};
}

Error FakeInterface::open_device(const char* sDeviceID, GenTL::DEVICE_ACCESS_FLAGS iOpenFlags,
                                 GenTL::DEV_HANDLE* phDevice)
{
    FAKE_ENTER("IInterface::open_device", handle_of(this), sDeviceID, iOpenFlags, phDevice);
    if (sDeviceID == nullptr)
        return Error{GC_ERR_INVALID_ID, "sDeviceID == nullptr"};
    if (phDevice == nullptr)
        return null_argument("phDevice");
    std::lock_guard lock(mutex_);
    if (devices_.contains(sDeviceID))
        return Error{GC_ERR_RESOURCE_IN_USE};
    auto self = std::static_pointer_cast<P::IInterface>(shared_from_this());
    auto device = std::make_shared<FakeDevice>(*this, self, sDeviceID);
    *phDevice = g_handleMap.add(sDeviceID, device);
    devices_.emplace(sDeviceID, std::move(device));
    return {};
}

Error FakeInterface::get_parent_tl(GenTL::TL_HANDLE* phSystem)
{
    FAKE_ENTER("IInterface::get_parent_tl", handle_of(this), phSystem);
    return write_handle(phSystem, "phSystem", system_.handle());
}

P::ISystem& FakeInterface::parent_system() const
{
    (void)enter("IInterface::parent", handle_of(this));
    return system_;
}

std::shared_ptr<P::ISystem> FakeInterface::lock_parent_system() const
{
    (void)enter("IInterface::parent", handle_of(this));
    return weakSystem_.lock();
}

void FakeInterface::close()
{
    (void)enter("IInterface::close", handle_of(this));
    std::map<std::string, std::shared_ptr<FakeDevice>> devices;
    {
        std::lock_guard lock(mutex_);
        devices.swap(devices_);
    }
    for (auto& [id, device] : devices)
        g_handleMap.remove(device->handle());
}

Error FakeInterface::close_device(P::IDevice& device)
{
    FAKE_ENTER("IInterface::close_device", handle_of(this), device.handle());
    g_handleMap.remove(device.handle());
    std::shared_ptr<FakeDevice> dropped;
    {
        std::lock_guard lock(mutex_);
        const auto it = devices_.find(device.id());
        if (it != devices_.end()) {
            dropped = std::move(it->second);
            devices_.erase(it);
        }
    }
    return {};
}

// ---- FakeSystem ----------------------------------------------------------------------

FakeSystem::FakeSystem(const P::TransportLayerInfo& info) : FakeModuleParts(this), Census("system"), info_(info) {}

FakeSystem::~FakeSystem()
{
    std::map<std::string, std::shared_ptr<FakeInterface>> interfaces;
    interfaces.swap(interfaces_);
    for (auto& [id, iface] : interfaces)
        g_handleMap.remove(iface->handle());
    close_events();
}

Error FakeSystem::get_info(GenTL::TL_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    FAKE_ENTER("ISystem::get_info", handle_of(this), iInfoCmd, piType, pBuffer, piSize);
    return P::query_tl_info(info_, iInfoCmd, piType, pBuffer, piSize);
}

Error FakeSystem::get_num_interfaces(uint32_t* piNumIfaces)
{
    FAKE_ENTER("ISystem::get_num_interfaces", handle_of(this), piNumIfaces);
    return write_count(piNumIfaces, "piNumIfaces", 1);
}

Error FakeSystem::get_interface_id(uint32_t iIndex, char* sID, size_t* piSize)
{
    FAKE_ENTER("ISystem::get_interface_id", handle_of(this), iIndex, sID, piSize);
    return P::write_info_string_value(sID, piSize, "itf0");
}

Error FakeSystem::get_interface_info(const char* sIfaceID, GenTL::INTERFACE_INFO_CMD iInfoCmd,
                                     GenTL::INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    FAKE_ENTER("ISystem::get_interface_info", handle_of(this), sIfaceID, iInfoCmd, piType, pBuffer, piSize);
    return {};
}

Error FakeSystem::open_interface(const char* sIfaceID, GenTL::IF_HANDLE* phIface)
{
    FAKE_ENTER("ISystem::open_interface", handle_of(this), sIfaceID, phIface);
    if (sIfaceID == nullptr)
        return Error{GC_ERR_INVALID_ID, "sIfaceID == nullptr"};
    if (phIface == nullptr)
        return null_argument("phIface");
    std::lock_guard lock(mutex_);
    if (interfaces_.contains(sIfaceID))
        return Error{GC_ERR_RESOURCE_IN_USE};
    auto self = std::static_pointer_cast<P::ISystem>(shared_from_this());
    auto iface = std::make_shared<FakeInterface>(*this, self, sIfaceID);
    *phIface = g_handleMap.add(sIfaceID, iface);
    interfaces_.emplace(sIfaceID, std::move(iface));
    return {};
}

Error FakeSystem::update_interface_list(GenTL::bool8_t* pbChanged, uint64_t iTimeout)
{
    FAKE_ENTER("ISystem::update_interface_list", handle_of(this), pbChanged, iTimeout);
    return {};
}

void FakeSystem::close()
{
    (void)enter("ISystem::close", handle_of(this));
    std::map<std::string, std::shared_ptr<FakeInterface>> interfaces;
    {
        std::lock_guard lock(mutex_);
        interfaces.swap(interfaces_);
    }
    for (auto& [id, iface] : interfaces) {
        g_handleMap.remove(iface->handle());
        iface->close();
    }
}

Error FakeSystem::close_interface(P::IInterface& iface)
{
    FAKE_ENTER("ISystem::close_interface", handle_of(this), iface.handle());
    g_handleMap.remove(iface.handle());
    std::shared_ptr<FakeInterface> dropped;
    {
        std::lock_guard lock(mutex_);
        const auto it = interfaces_.find(iface.id());
        if (it != interfaces_.end() && it->second.get() == &iface) {
            dropped = std::move(it->second);
            interfaces_.erase(it);
        }
    }
    return {};
}

P::TransportLayerTexts FakeSystem::get_transport_layer_info() const
{
    return {info_.tl_type, info_.version, info_.vendor, info_.model, info_.display_name};
}

// ---- FakeFactory ---------------------------------------------------------------------

const P::TransportLayerInfo& FakeFactory::get_transport_layer_info()
{
    static const P::TransportLayerInfo info{
        .id = "FakeTL",
        .vendor = "Fake vendor",
        .model = "Fake model",
        .version = "9.8",
        .tl_type = "Custom",
        .display_name = "Fake producer for the API tests",
    };
    return info;
}

nonstd::expected<std::shared_ptr<P::ISystem>, Error> FakeFactory::create_system()
{
    if (auto scripted = enter("ISystemFactory::create_system", nullptr))
        return nonstd::unexpected(std::move(*scripted));
    return std::make_shared<FakeSystem>(get_transport_layer_info());
}

void FakeFactory::shutdown() { (void)enter("ISystemFactory::shutdown", nullptr); }

} // namespace FakeBackend
