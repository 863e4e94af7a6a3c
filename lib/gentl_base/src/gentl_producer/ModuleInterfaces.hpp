#pragma once
// The interfaces the exports call. A module object is its I<Module>, IPort
// and IEventSource at once, so one handle reaches all three by a cast.
// Operations take the export's arguments without the leading handle, except
// where the object outlives the handle it was resolved from: a data stream
// is opened again under a new handle after its close, so the operations
// that change it or hand out its buffers (and the event registration on
// it) take the handle the export resolved, and act only while that
// opening is still open.
#include "Error.hpp"
#include "HandleMap.hpp"
#include "ModuleRecords.hpp"
#include "gentl_base/GenTL.h"
#include "gentl_base/expected.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace GenTL::Producer {

class Buffer;

// The register accesses take the handle the export resolved (null from
// within the producer): a stream's port serves only the opening it names.
struct IPort {
    virtual ~IPort() = default;
    virtual Error read_port(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize) = 0;
    virtual Error write_port(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize) = 0;
    virtual Error get_port_url(char* sURL, size_t* piSize) = 0;
    virtual Error get_port_info(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual Error get_num_port_urls(uint32_t* piNumURLs) = 0;
    virtual Error get_port_url_info(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                    size_t* piSize) = 0;
    virtual Error read_port_stacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) = 0;
    virtual Error write_port_stacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) = 0;
    // Its module has closed: an access in progress finishes first, every
    // later one answers -1006.
    virtual void close_port() = 0;
};

struct IEventSource {
    virtual ~IEventSource() = default;
    // hEventSrc: the handle the source was resolved from.
    virtual Error register_event(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) = 0;
    virtual Error unregister_event(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID) = 0;
};

struct IEvent : IHandleTarget {
    uint8_t handle_kind() const noexcept final { return HandleKind::event; }
    virtual Error get_data(void* pBuffer, size_t* piSize, uint64_t iTimeout) = 0;
    virtual Error get_data_info(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                                INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) = 0;
    virtual Error get_info(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual Error flush() = 0;
    virtual Error kill() = 0;
    // Marks the event closed and wakes every waiter.
    virtual void close_by_parent() = 0;
};

struct IInterface;

// Views of the transport-layer record, valid while the system lives.
struct TransportLayerTexts {
    std::string_view tl_type;
    std::string_view version;
    std::string_view vendor;
    std::string_view model;
    std::string_view display_name;
};

struct ISystem : IHandleTarget {
    uint8_t handle_kind() const noexcept final { return HandleKind::system; }
    virtual Error get_info(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual Error get_num_interfaces(uint32_t* piNumIfaces) = 0;
    virtual Error get_interface_id(uint32_t iIndex, char* sID, size_t* piSize) = 0;
    virtual Error get_interface_info(const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                     void* pBuffer, size_t* piSize) = 0;
    virtual Error open_interface(const char* sIfaceID, IF_HANDLE* phIface) = 0;
    virtual Error update_interface_list(bool8_t* pbChanged, uint64_t iTimeout) = 0;
    // Closes the system and everything it has opened: its handle and theirs
    // stop resolving, and a call that still holds one of them finds it
    // closed. Returns once the system is closed, also when another thread
    // closed it; false then.
    virtual bool close() = 0;
    virtual Error close_interface(IInterface& iface) = 0;
    virtual TransportLayerTexts get_transport_layer_info() const = 0;
};

struct IDevice;

struct IInterface : IHandleTarget {
    uint8_t handle_kind() const noexcept final { return HandleKind::interface_; }
    virtual Error get_info(INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual Error get_num_devices(uint32_t* piNumDevices) = 0;
    virtual Error get_device_id(uint32_t iIndex, char* sIDeviceID, size_t* piSize) = 0;
    virtual Error update_device_list(bool8_t* pbChanged, uint64_t iTimeout) = 0;
    virtual Error get_device_info(const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                  size_t* piSize) = 0;
    virtual Error open_device(const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE* phDevice) = 0;
    virtual Error get_parent_tl(TL_HANDLE* phSystem) = 0;
    virtual std::string id() const = 0;
    // The parent, kept alive for the caller; empty once it has died. Every
    // way to the parent goes through this, as another thread may be closing
    // the parent at the same time.
    virtual std::shared_ptr<ISystem> lock_parent_system() const = 0;
    // Closes the interface and everything it has opened, as ISystem::close.
    virtual bool close() = 0;
    virtual Error close_device(IDevice& device) = 0;
};

struct IDataStream;

struct IDevice : IHandleTarget {
    uint8_t handle_kind() const noexcept final { return HandleKind::device; }
    virtual Error get_port(PORT_HANDLE* phRemoteDevice) = 0;
    virtual Error get_num_data_streams(uint32_t* piNumDataStreams) = 0;
    virtual Error get_data_stream_id(uint32_t iIndex, char* sDataStreamID, size_t* piSize) = 0;
    virtual Error open_data_stream(const char* sDataStreamID, DS_HANDLE* phDataStream) = 0;
    virtual Error get_info(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual Error get_parent_if(IF_HANDLE* phIface) = 0;
    virtual std::string id() const = 0;
    // As IInterface::lock_parent_system.
    virtual std::shared_ptr<IInterface> lock_parent_interface() const = 0;
    // Closes the device and everything it has handed out (its streams with
    // their buffers and events, its ports and events) and gives its camera
    // back, as ISystem::close.
    virtual bool close() = 0;
    // Closes the stream opened under hDataStream, the handle it was resolved from.
    virtual Error close_data_stream(IDataStream& stream, DS_HANDLE hDataStream) = 0;
};

struct IDataStream : IHandleTarget {
    uint8_t handle_kind() const noexcept final { return HandleKind::data_stream; }
    // hDataStream: the handle the export resolved; the operation acts only
    // while the opening it names is open (else -1006).
    virtual Error announce_buffer(DS_HANDLE hDataStream, void* pBuffer, uint64_t iSize, void* pPrivate,
                                  BUFFER_HANDLE* phBuffer) = 0;
    virtual Error alloc_and_announce_buffer(DS_HANDLE hDataStream, uint64_t iSize, void* pPrivate,
                                            BUFFER_HANDLE* phBuffer) = 0;
    virtual Error flush_queue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation) = 0;
    virtual Error start_acquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) = 0;
    virtual Error stop_acquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags) = 0;
    virtual Error get_info(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual Error get_buffer_id(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer) = 0;
    virtual Error revoke_buffer(DS_HANDLE hDataStream, Buffer& buffer, void** ppBuffer, void** ppPrivate) = 0;
    virtual Error queue_buffer(DS_HANDLE hDataStream, Buffer& buffer) = 0;
    virtual Error get_buffer_info(Buffer& buffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                  size_t* piSize) = 0;
    virtual Error get_buffer_chunk_data(Buffer& buffer, SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks) = 0;
    virtual Error get_parent_dev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice) = 0;
    virtual Error get_buffer_info_stacked(Buffer& buffer, DS_BUFFER_INFO_STACKED* pInfoStacked, size_t iNumInfos) = 0;
    virtual std::string id() const = 0;
    // The device has handed the stream out under hDataStream: that opening
    // is open until close.
    virtual void open(DS_HANDLE hDataStream) = 0;
    // Ends the opening: stops the stream, releases its buffers and closes
    // its events.
    virtual void close() = 0;
    // As IInterface::lock_parent_system.
    virtual std::shared_ptr<IDevice> lock_parent_device() const = 0;
};

struct ISystemFactory {
    virtual ~ISystemFactory() = default;
    virtual const TransportLayerInfo& get_transport_layer_info() = 0;
    virtual nonstd::expected<std::shared_ptr<ISystem>, Error> create_system() = 0;
    virtual void shutdown() = 0;
};

// The backend's two calls into the library core (which defines them with
// the exports), declared here so that a backend needs no header of the
// export layer.

// Called once while the library loads, by the backend's static
// initialiser: creates the logger `loggerName` and registers the factory
// with it in both logger slots. Never throws.
void register_system_factory(ISystemFactory& factory, const char* loggerName);

// The library unloads while still initialised (a consumer that never
// called the last GCCloseLib): ends the library state and frees every
// opened system with everything below it, as the last GCCloseLib does, but
// without the factory's shutdown: the backend ends its own part. Runs from
// the backend's unload guard, before any global of the library is gone.
void release_library_at_unload();

} // namespace GenTL::Producer
