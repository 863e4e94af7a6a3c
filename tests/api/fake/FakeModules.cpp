/*
 * Fake transport-layer modules, one class for each level: a system that lists interfaces itf0 and
 * itf1, each interface listing devices dev0 and dev1, and each device holding two data streams and
 * a remote port as members. Operations that do real work first call FAKE_ENTER or enter under a
 * name such as "IDataStream::close", then delegate to the matching Impl base. Queries are handled
 * by answer alone, with no base implementation behind them. These names are the ones the tests
 * script, count and read with last_call. Each object also registers with Census under a kind name,
 * the same strings the tests pass to TestCtl_LiveObjects.
 */
#include "FakeModules.hpp"

#include "ModuleInfo.hpp"

namespace FakeBackend {

using GenTL::EVENT_CUSTOM_ID;

namespace {

// Fixed fields plus two that derive from the id. For "dev0" this gives the display name "Fake
// camera dev0" and the serial number "SN-dev0". Every device reports read-write access.
P::DeviceInfo device_info(const std::string& id)
{
    P::DeviceInfo info;
    info.id = id;
    info.vendor = "Fake vendor";
    info.model = "Fake camera";
    info.tl_type = "Custom";
    info.display_name = "Fake camera " + id;
    info.serial_number = "SN-" + id;
    info.version = "1.0";
    info.access_status = GenTL::DEVICE_ACCESS_STATUS_READWRITE;
    return info;
}

// For "itf1" the display name becomes "Fake interface itf1".
P::InterfaceInfo interface_info(const std::string& id)
{
    P::InterfaceInfo info;
    info.id = id;
    info.display_name = "Fake interface " + id;
    info.tl_type = "Custom";
    return info;
}

// Every device's remote port reports the same data: the remote_device module, with the port named
// "Device".
P::PortInfo remote_port_info()
{
    P::PortInfo port;
    port.vendor = "Fake vendor";
    port.model = "Fake camera";
    port.tl_type = "Custom";
    port.module = P::PortModule::remote_device;
    port.version = "1.0";
    port.port_name = "Device";
    return port;
}

} // namespace

// ---- FakeEvent ---------------------------------------------------------------------

FakeEvent::FakeEvent(GenTL::EVENT_TYPE type) : EventImplBase2(type, 16, sizeof(void*), mutex_), Census("event") {}

// The hook runs first, and the event base then does the real waiting and copying. A failure
// scripted under "IEvent::get_data" therefore cuts the call off before any data is delivered.
Error FakeEvent::get_data(void* pBuffer, size_t* piSize, uint64_t iTimeout)
{
    FAKE_ENTER("IEvent::get_data", handle(), pBuffer, piSize, iTimeout);
    return EventImplBase2::get_data(pBuffer, piSize, iTimeout);
}

Error FakeEvent::get_data_info(const void* pInBuffer, size_t iInSize, GenTL::EVENT_DATA_INFO_CMD iInfoCmd,
                               GenTL::INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize)
{
    // The answer comes from answer alone, keyed by the name and given the event handle and every
    // argument.
    return answer("IEvent::get_data_info", handle(), pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize);
}

Error FakeEvent::get_info(GenTL::EVENT_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return answer("IEvent::get_info", handle(), iInfoCmd, piType, pBuffer, piSize);
}

// The flush is recorded, and the base then empties the event's queue.
Error FakeEvent::flush()
{
    FAKE_ENTER("IEvent::flush", handle());
    return EventImplBase2::flush();
}

Error FakeEvent::kill()
{
    FAKE_ENTER("IEvent::kill", handle());
    return EventImplBase2::kill();
}

// ---- FakeRemotePort ----------------------------------------------------------------

FakeRemotePort::FakeRemotePort(const std::string& device_id)
    : RecordingPort(device_id, remote_port_info()), Census("remote_port")
{
}

// ---- FakeDataStream ----------------------------------------------------------------

FakeDataStream::FakeDataStream(P::IDevice& device, const std::string& id)
    : RecordingModule(device, id), Census("stream")
{
}

// The pattern for stream operations that change state: record under the name, with the stream
// handle as target, then let DataStreamImpl do the work. This is why announced buffers really
// exist for later revoke and queue calls.
Error FakeDataStream::announce_buffer(GenTL::DS_HANDLE hDataStream, void* pBuffer, uint64_t iSize, void* pPrivate,
                                      GenTL::BUFFER_HANDLE* phBuffer)
{
    FAKE_ENTER("IDataStream::announce_buffer", hDataStream, pBuffer, iSize, pPrivate, phBuffer);
    return DataStreamImpl::announce_buffer(hDataStream, pBuffer, iSize, pPrivate, phBuffer);
}

Error FakeDataStream::alloc_and_announce_buffer(GenTL::DS_HANDLE hDataStream, uint64_t iSize, void* pPrivate,
                                                GenTL::BUFFER_HANDLE* phBuffer)
{
    FAKE_ENTER("IDataStream::alloc_and_announce_buffer", hDataStream, iSize, pPrivate, phBuffer);
    return DataStreamImpl::alloc_and_announce_buffer(hDataStream, iSize, pPrivate, phBuffer);
}

Error FakeDataStream::flush_queue(GenTL::DS_HANDLE hDataStream, GenTL::ACQ_QUEUE_TYPE iOperation)
{
    FAKE_ENTER("IDataStream::flush_queue", hDataStream, iOperation);
    return DataStreamImpl::flush_queue(hDataStream, iOperation);
}

Error FakeDataStream::start_acquisition(GenTL::DS_HANDLE hDataStream, GenTL::ACQ_START_FLAGS iStartFlags,
                                        uint64_t iNumToAcquire)
{
    // Acquisition starts and stops go through answer only. The base's acquisition logic is never
    // reached from here.
    return answer("IDataStream::start_acquisition", hDataStream, iStartFlags, iNumToAcquire);
}

Error FakeDataStream::stop_acquisition(GenTL::DS_HANDLE hDataStream, GenTL::ACQ_STOP_FLAGS iStopFlags)
{
    return answer("IDataStream::stop_acquisition", hDataStream, iStopFlags);
}

Error FakeDataStream::get_info(GenTL::STREAM_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                               size_t* piSize)
{
    return answer("IDataStream::get_info", handle(), iInfoCmd, piType, pBuffer, piSize);
}

Error FakeDataStream::get_buffer_id(GenTL::DS_HANDLE hDataStream, uint32_t iIndex, GenTL::BUFFER_HANDLE* phBuffer)
{
    FAKE_ENTER("IDataStream::get_buffer_id", hDataStream, iIndex, phBuffer);
    return DataStreamImpl::get_buffer_id(hDataStream, iIndex, phBuffer);
}

// The buffer is recorded by its handle rather than as an object, so the recorded arguments can be
// compared with the handle values a test holds.
Error FakeDataStream::revoke_buffer(GenTL::DS_HANDLE hDataStream, P::Buffer& buffer, void** ppBuffer, void** ppPrivate)
{
    FAKE_ENTER("IDataStream::revoke_buffer", hDataStream, buffer.handle(), ppBuffer, ppPrivate);
    return DataStreamImpl::revoke_buffer(hDataStream, buffer, ppBuffer, ppPrivate);
}

Error FakeDataStream::queue_buffer(GenTL::DS_HANDLE hDataStream, P::Buffer& buffer)
{
    FAKE_ENTER("IDataStream::queue_buffer", hDataStream, buffer.handle());
    return DataStreamImpl::queue_buffer(hDataStream, buffer);
}

Error FakeDataStream::get_buffer_info(P::Buffer& buffer, GenTL::BUFFER_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType,
                                      void* pBuffer, size_t* piSize)
{
    return answer("IDataStream::get_buffer_info", handle(), buffer.handle(), iInfoCmd, piType, pBuffer, piSize);
}

Error FakeDataStream::get_buffer_chunk_data(P::Buffer& buffer, GenTL::SINGLE_CHUNK_DATA* pChunkData,
                                            size_t* piNumChunks)
{
    return answer("IDataStream::get_buffer_chunk_data", handle(), buffer.handle(), pChunkData, piNumChunks);
}

// Recorded and then delegated, so the parent handle returned comes from the base.
Error FakeDataStream::get_parent_dev(GenTL::DS_HANDLE hDataStream, GenTL::DEV_HANDLE* phDevice)
{
    FAKE_ENTER("IDataStream::get_parent_dev", hDataStream, phDevice);
    return DataStreamImpl::get_parent_dev(hDataStream, phDevice);
}

Error FakeDataStream::get_buffer_info_stacked(P::Buffer& buffer, GenTL::DS_BUFFER_INFO_STACKED* pInfoStacked,
                                              size_t iNumInfos)
{
    return answer("IDataStream::get_buffer_info_stacked", handle(), buffer.handle(), pInfoStacked, iNumInfos);
}

// The result of enter is discarded because close has no error to return. A scripted throw still
// escapes from here, which is what the half-way-close test relies on.
void FakeDataStream::close()
{
    (void)enter("IDataStream::close", handle());
    DataStreamImpl::close();
}

// The way to the parent records, so that a test can hold a close at the
// moment it asks for the parent.
std::shared_ptr<P::IDevice> FakeDataStream::lock_parent_device() const
{
    (void)enter("IDataStream::parent", handle());
    // enter comes before the base lock. A TESTCTL_BLOCK_ONCE script therefore holds the caller
    // before it has obtained the device, the moment
    // AStreamsCloseHoldsItsDeviceThroughTheDevicesClose needs.
    return DataStreamImpl::lock_parent_device();
}

// ---- FakeDevice --------------------------------------------------------------------

FakeDevice::FakeDevice(P::IInterface& iface, const P::DeviceInfo& info, GenTL::DEVICE_ACCESS_FLAGS access)
    : RecordingModule(iface, info, access),
      Census("device"),
      remote_port_(info.id),
      streams_{{*this, info.id + "/Stream0"}, {*this, info.id + "/Stream1"}}
{
}

// Recorded and then delegated, so the port handle comes from the base, which uses
// create_remote_device_port below.
Error FakeDevice::get_port(GenTL::PORT_HANDLE* phRemoteDevice)
{
    FAKE_ENTER("IDevice::get_port", handle(), phRemoteDevice);
    return DeviceImpl::get_port(phRemoteDevice);
}

Error FakeDevice::get_num_data_streams(uint32_t* piNumDataStreams)
{
    return answer("IDevice::get_num_data_streams", handle(), piNumDataStreams);
}

Error FakeDevice::get_data_stream_id(uint32_t iIndex, char* sDataStreamID, size_t* piSize)
{
    return answer("IDevice::get_data_stream_id", handle(), iIndex, sDataStreamID, piSize);
}

Error FakeDevice::open_data_stream(const char* sDataStreamID, GenTL::DS_HANDLE* phDataStream)
{
    FAKE_ENTER("IDevice::open_data_stream", handle(), sDataStreamID, phDataStream);
    return DeviceImpl::open_data_stream(sDataStreamID, phDataStream);
}

Error FakeDevice::get_info(GenTL::DEVICE_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return answer("IDevice::get_info", handle(), iInfoCmd, piType, pBuffer, piSize);
}

Error FakeDevice::get_parent_if(GenTL::IF_HANDLE* phIface)
{
    FAKE_ENTER("IDevice::get_parent_if", handle(), phIface);
    return DeviceImpl::get_parent_if(phIface);
}

// As with the stream, the lookup of the parent is recorded before the base takes the lock.
std::shared_ptr<P::IInterface> FakeDevice::lock_parent_interface() const
{
    (void)enter("IDevice::parent", handle());
    return DeviceImpl::lock_parent_interface();
}

Error FakeDevice::close_data_stream(P::IDataStream& stream, GenTL::DS_HANDLE hDataStream)
{
    FAKE_ENTER("IDevice::close_data_stream", handle(), hDataStream);
    return DeviceImpl::close_data_stream(stream, hDataStream);
}

// The remote port is a member of the device, not a separate allocation. The test comments say a
// pointer shared out to a member keeps the whole device alive.
std::shared_ptr<P::IHandleTarget> FakeDevice::create_remote_device_port()
{
    return share_member<P::IHandleTarget>(remote_port_);
}

// The ids are "<device id>/Stream0" and "<device id>/Stream1", for example "dev0/Stream1".
std::vector<std::string> FakeDevice::get_data_stream_ids() { return {streams_[0].id(), streams_[1].id()}; }

nonstd::expected<std::shared_ptr<P::IDataStream>, Error> FakeDevice::create_data_stream(const std::string& id)
{
    // Only Stream0's id is compared, so any other id selects Stream1.
    return share_member<P::IDataStream>(id == streams_[0].id() ? streams_[0] : streams_[1]);
}

// ---- FakeInterface -------------------------------------------------------------------

FakeInterface::FakeInterface(P::ISystem& system, P::InterfaceInfo info)
    : RecordingModule(system, std::move(info)), Census("interface")
{
}

Error FakeInterface::get_info(GenTL::INTERFACE_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                              size_t* piSize)
{
    return answer("IInterface::get_info", handle(), iInfoCmd, piType, pBuffer, piSize);
}

Error FakeInterface::get_num_devices(uint32_t* piNumDevices)
{
    return answer("IInterface::get_num_devices", handle(), piNumDevices);
}

Error FakeInterface::get_device_id(uint32_t iIndex, char* sIDeviceID, size_t* piSize)
{
    return answer("IInterface::get_device_id", handle(), iIndex, sIDeviceID, piSize);
}

Error FakeInterface::update_device_list(GenTL::bool8_t* pbChanged, uint64_t iTimeout)
{
    FAKE_ENTER("IInterface::update_device_list", handle(), pbChanged, iTimeout);
    return InterfaceImpl::update_device_list(pbChanged, iTimeout);
}

Error FakeInterface::get_device_info(const char* sDeviceID, GenTL::DEVICE_INFO_CMD iInfoCmd,
                                     GenTL::INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return answer("IInterface::get_device_info", handle(), sDeviceID, iInfoCmd, piType, pBuffer, piSize);
}

Error FakeInterface::open_device(const char* sDeviceID, GenTL::DEVICE_ACCESS_FLAGS iOpenFlags,
                                 GenTL::DEV_HANDLE* phDevice)
{
    FAKE_ENTER("IInterface::open_device", handle(), sDeviceID, iOpenFlags, phDevice);
    return InterfaceImpl::open_device(sDeviceID, iOpenFlags, phDevice);
}

Error FakeInterface::get_parent_tl(GenTL::TL_HANDLE* phSystem)
{
    FAKE_ENTER("IInterface::get_parent_tl", handle(), phSystem);
    return InterfaceImpl::get_parent_tl(phSystem);
}

std::shared_ptr<P::ISystem> FakeInterface::lock_parent_system() const
{
    (void)enter("IInterface::parent", handle());
    return InterfaceImpl::lock_parent_system();
}

// The record is made before the base close, whose bool result is passed back unchanged.
bool FakeInterface::close()
{
    (void)enter("IInterface::close", handle());
    return InterfaceImpl::close();
}

Error FakeInterface::close_device(P::IDevice& device)
{
    FAKE_ENTER("IInterface::close_device", handle(), device.handle());
    return InterfaceImpl::close_device(device);
}

// The timeout is ignored, and the same two devices are listed on every call.
nonstd::expected<std::vector<P::DeviceInfo>, Error> FakeInterface::enumerate_devices(uint64_t)
{
    return std::vector<P::DeviceInfo>{device_info("dev0"), device_info("dev1")};
}

nonstd::expected<std::shared_ptr<P::IDevice>, Error> FakeInterface::create_device(const P::DeviceInfo& info,
                                                                                  GenTL::DEVICE_ACCESS_FLAGS flags)
{
    // Each opening creates a new FakeDevice owned through shared_ptr. Its Census entry ends when
    // the last owner lets go.
    return std::make_shared<FakeDevice>(*this, info, flags);
}

// ---- FakeSystem ----------------------------------------------------------------------

FakeSystem::FakeSystem(const P::TransportLayerInfo& info) : RecordingModule(info), Census("system") {}

// Unlike the other get_info methods, this one delegates to SystemImpl. The transport-layer data
// from FakeFactory is therefore what callers actually read.
Error FakeSystem::get_info(GenTL::TL_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    FAKE_ENTER("ISystem::get_info", handle(), iInfoCmd, piType, pBuffer, piSize);
    return SystemImpl::get_info(iInfoCmd, piType, pBuffer, piSize);
}

Error FakeSystem::get_num_interfaces(uint32_t* piNumIfaces)
{
    return answer("ISystem::get_num_interfaces", handle(), piNumIfaces);
}

Error FakeSystem::get_interface_id(uint32_t iIndex, char* sID, size_t* piSize)
{
    return answer("ISystem::get_interface_id", handle(), iIndex, sID, piSize);
}

Error FakeSystem::get_interface_info(const char* sIfaceID, GenTL::INTERFACE_INFO_CMD iInfoCmd,
                                     GenTL::INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return answer("ISystem::get_interface_info", handle(), sIfaceID, iInfoCmd, piType, pBuffer, piSize);
}

Error FakeSystem::open_interface(const char* sIfaceID, GenTL::IF_HANDLE* phIface)
{
    FAKE_ENTER("ISystem::open_interface", handle(), sIfaceID, phIface);
    return SystemImpl::open_interface(sIfaceID, phIface);
}

Error FakeSystem::update_interface_list(GenTL::bool8_t* pbChanged, uint64_t iTimeout)
{
    FAKE_ENTER("ISystem::update_interface_list", handle(), pbChanged, iTimeout);
    return SystemImpl::update_interface_list(pbChanged, iTimeout);
}

bool FakeSystem::close()
{
    (void)enter("ISystem::close", handle());
    return SystemImpl::close();
}

Error FakeSystem::close_interface(P::IInterface& iface)
{
    FAKE_ENTER("ISystem::close_interface", handle(), iface.handle());
    return SystemImpl::close_interface(iface);
}

// The timeout is ignored, and the same two interfaces are listed on every call.
nonstd::expected<std::vector<P::InterfaceInfo>, Error> FakeSystem::enumerate_interfaces(uint64_t)
{
    return std::vector<P::InterfaceInfo>{interface_info("itf0"), interface_info("itf1")};
}

nonstd::expected<std::shared_ptr<P::IInterface>, Error> FakeSystem::create_interface(const P::InterfaceInfo& info)
{
    return std::make_shared<FakeInterface>(*this, info);
}

// ---- FakeFactory ---------------------------------------------------------------------

const P::TransportLayerInfo& FakeFactory::get_transport_layer_info()
{
    // Built once on first use with designated initialisers, then returned by reference for the
    // life of the program.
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
    // A result scripted under "ISystemFactory::create_system" turns into a failed creation, so no
    // system object is made.
    if (auto scripted = enter("ISystemFactory::create_system", nullptr))
        return nonstd::unexpected(std::move(*scripted));
    return std::make_shared<FakeSystem>(get_transport_layer_info());
}

// Shutdown only records the call. Any scripted result is discarded, since nothing can be returned.
void FakeFactory::shutdown() { (void)enter("ISystemFactory::shutdown", nullptr); }

} // namespace FakeBackend
