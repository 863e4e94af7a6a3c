#pragma once
// The test producer's modules: the real SystemImpl, InterfaceImpl,
// DeviceImpl, DataStreamImpl and RemoteDevicePortImpl, each overriding the
// operations the exports reach so that every call is recorded and answers
// what the test scripted (FakeWorld.hpp) before anything else happens.
//
// Unscripted, an operation that opens, hands out, moves or drops something
// (modules, buffers, events, their handles) goes on into the real module:
// ownership, handles and closing follow the real rules. Operations that only
// answer (info, ids, counts, port accesses) or would drive a camera (start,
// stop) answer success and write nothing; the transport layer's info is the
// real one, which GCGetInfo answers too.
//
// Besides its real event types every module offers EVENT_CUSTOM_ID, a
// recording event over the real waiting, kill and close logic.
#include "DataStreamImpl.hpp"
#include "DeviceImpl.hpp"
#include "EventImpl.hpp"
#include "FakeWorld.hpp"
#include "InterfaceImpl.hpp"
#include "ModuleInterfaces.hpp"
#include "PortImpl.hpp"
#include "SystemImpl.hpp"
#include "gentl_base/lock_order.hpp"

#include <memory>
#include <string>
#include <vector>

namespace FakeBackend {

using GenTL::Error;
namespace P = GenTL::Producer;

// Records the call; the scripted error, if any.
template <class... A>
std::optional<Error> enter(const char* op, const void* target, A... args)
{
    return world().enter(op, target, {raw(args)...});
}

// Records the call; the scripted error, else success.
template <class... A>
Error answer(const char* op, const void* target, A... args)
{
    return enter(op, target, args...).value_or(Error{});
}

// Records the call; a scripted error leaves the operation at once.
#define FAKE_ENTER(...)                                                                                                \
    if (auto scripted = ::FakeBackend::enter(__VA_ARGS__))                                                             \
    return std::move(*scripted)

// Counts itself in the world's live objects while it exists.
class Census {
public:
    explicit Census(const char* kind) : kind_(kind) { world().object_born(kind_); }
    ~Census() { world().object_died(kind_); }
    Census(const Census&) = delete;
    Census& operator=(const Census&) = delete;

private:
    const char* kind_;
};

// A recording event; nothing ever fires it, so its queue stays empty.
class FakeEvent final : public P::EventImplBase2, private Census {
public:
    explicit FakeEvent(GenTL::EVENT_TYPE type);

    Error get_data(void* pBuffer, size_t* piSize, uint64_t iTimeout) override;
    Error get_data_info(const void* pInBuffer, size_t iInSize, GenTL::EVENT_DATA_INFO_CMD iInfoCmd,
                        GenTL::INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) override;
    Error get_info(GenTL::EVENT_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                   size_t* piSize) override;
    Error flush() override;
    Error kill() override;

protected:
    size_t queue_size() const override { return 0; }
    void clear_queue() override {}
    Error pop_data(void*, size_t*) override { return Error{GenTL::GC_ERR_NO_DATA}; }
    void drop_oldest() override {}
    Error query_data_info(const void*, size_t, GenTL::EVENT_DATA_INFO_CMD, GenTL::INFO_DATATYPE*, void*,
                          size_t*) override
    {
        return {};
    }

private:
    GenTL::Sync::Mutex mutex_{GenTL::Sync::LockRank::event_queue};
};

// The port part of a module or of the remote-device port.
template <class Base>
class RecordingPort : public Base {
public:
    using Base::Base;

    // The register accesses record the handle the export passed on.
    Error read_port(GenTL::PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize) override
    {
        return answer("IPort::read_port", hPort, iAddress, pBuffer, piSize);
    }
    Error write_port(GenTL::PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize) override
    {
        return answer("IPort::write_port", hPort, iAddress, pBuffer, piSize);
    }
    Error get_port_url(char* sURL, size_t* piSize) override
    {
        return answer("IPort::get_port_url", this->handle(), sURL, piSize);
    }
    Error get_port_info(GenTL::PORT_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                        size_t* piSize) override
    {
        return answer("IPort::get_port_info", this->handle(), iInfoCmd, piType, pBuffer, piSize);
    }
    Error get_num_port_urls(uint32_t* piNumURLs) override
    {
        return answer("IPort::get_num_port_urls", this->handle(), piNumURLs);
    }
    Error get_port_url_info(uint32_t iURLIndex, GenTL::URL_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType,
                            void* pBuffer, size_t* piSize) override
    {
        return answer("IPort::get_port_url_info", this->handle(), iURLIndex, iInfoCmd, piType, pBuffer, piSize);
    }
    Error read_port_stacked(GenTL::PORT_HANDLE hPort, GenTL::PORT_REGISTER_STACK_ENTRY* pEntries,
                            size_t* piNumEntries) override
    {
        return answer("IPort::read_port_stacked", hPort, pEntries, piNumEntries);
    }
    Error write_port_stacked(GenTL::PORT_HANDLE hPort, GenTL::PORT_REGISTER_STACK_ENTRY* pEntries,
                             size_t* piNumEntries) override
    {
        return answer("IPort::write_port_stacked", hPort, pEntries, piNumEntries);
    }
};

// A module: its port and its event source record, and it offers the recording event.
template <class Module>
class RecordingModule : public RecordingPort<Module> {
public:
    using RecordingPort<Module>::RecordingPort;

    Error register_event(GenTL::EVENTSRC_HANDLE hEventSrc, GenTL::EVENT_TYPE iEventID,
                         GenTL::EVENT_HANDLE* phEvent) override
    {
        FAKE_ENTER("IEventSource::register_event", hEventSrc, iEventID, phEvent);
        return Module::register_event(hEventSrc, iEventID, phEvent);
    }
    Error unregister_event(GenTL::EVENTSRC_HANDLE hEventSrc, GenTL::EVENT_TYPE iEventID) override
    {
        FAKE_ENTER("IEventSource::unregister_event", hEventSrc, iEventID);
        return Module::unregister_event(hEventSrc, iEventID);
    }

private:
    P::EventSourceImpl::event_ptr<FakeEvent> recording_event_{
        *this, GenTL::EVENT_CUSTOM_ID, [] { return std::make_shared<FakeEvent>(GenTL::EVENT_CUSTOM_ID); }};
};

class FakeRemotePort final : public RecordingPort<P::RemoteDevicePortImpl>, private Census {
public:
    explicit FakeRemotePort(const std::string& device_id);

protected:
    P::RegisterDescriptionInfo get_register_description_info() override { return {}; }
    void build_register_map(P::Util::GenApiInterfaceBuilder&) override {}
};

class FakeDataStream final : public RecordingModule<P::DataStreamImpl>, private Census {
public:
    FakeDataStream(P::IDevice& device, const std::string& id);

    Error announce_buffer(GenTL::DS_HANDLE hDataStream, void* pBuffer, uint64_t iSize, void* pPrivate,
                          GenTL::BUFFER_HANDLE* phBuffer) override;
    Error alloc_and_announce_buffer(GenTL::DS_HANDLE hDataStream, uint64_t iSize, void* pPrivate,
                                    GenTL::BUFFER_HANDLE* phBuffer) override;
    Error flush_queue(GenTL::DS_HANDLE hDataStream, GenTL::ACQ_QUEUE_TYPE iOperation) override;
    Error start_acquisition(GenTL::DS_HANDLE hDataStream, GenTL::ACQ_START_FLAGS iStartFlags,
                            uint64_t iNumToAcquire) override;
    Error stop_acquisition(GenTL::DS_HANDLE hDataStream, GenTL::ACQ_STOP_FLAGS iStopFlags) override;
    Error get_info(GenTL::STREAM_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                   size_t* piSize) override;
    Error get_buffer_id(GenTL::DS_HANDLE hDataStream, uint32_t iIndex, GenTL::BUFFER_HANDLE* phBuffer) override;
    Error revoke_buffer(GenTL::DS_HANDLE hDataStream, P::Buffer& buffer, void** ppBuffer, void** ppPrivate) override;
    Error queue_buffer(GenTL::DS_HANDLE hDataStream, P::Buffer& buffer) override;
    Error get_buffer_info(P::Buffer& buffer, GenTL::BUFFER_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType,
                          void* pBuffer, size_t* piSize) override;
    Error get_buffer_chunk_data(P::Buffer& buffer, GenTL::SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks) override;
    Error get_parent_dev(GenTL::DS_HANDLE hDataStream, GenTL::DEV_HANDLE* phDevice) override;
    Error get_buffer_info_stacked(P::Buffer& buffer, GenTL::DS_BUFFER_INFO_STACKED* pInfoStacked,
                                  size_t iNumInfos) override;
    void close() override;
    std::shared_ptr<P::IDevice> lock_parent_device() const override;

protected:
    nonstd::expected<uint64_t, Error> get_payload_size() override { return 0; }
    Error start_device_acquisition() override { return {}; }
    // No frame path: nothing to keep out.
    FrameGuard stop_device_acquisition(bool) override { return {}; }
    FrameGuard flush_device() override { return {}; }
};

// Its remote port and its two streams are members, as a camera backend has them.
class FakeDevice final : public RecordingModule<P::DeviceImpl>, private Census {
public:
    FakeDevice(P::IInterface& iface, const P::DeviceInfo& info, GenTL::DEVICE_ACCESS_FLAGS access);

    Error get_port(GenTL::PORT_HANDLE* phRemoteDevice) override;
    Error get_num_data_streams(uint32_t* piNumDataStreams) override;
    Error get_data_stream_id(uint32_t iIndex, char* sDataStreamID, size_t* piSize) override;
    Error open_data_stream(const char* sDataStreamID, GenTL::DS_HANDLE* phDataStream) override;
    Error get_info(GenTL::DEVICE_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                   size_t* piSize) override;
    Error get_parent_if(GenTL::IF_HANDLE* phIface) override;
    std::shared_ptr<P::IInterface> lock_parent_interface() const override;
    Error close_data_stream(P::IDataStream& stream, GenTL::DS_HANDLE hDataStream) override;

protected:
    std::shared_ptr<P::IHandleTarget> create_remote_device_port() override;
    std::vector<std::string> get_data_stream_ids() override;
    nonstd::expected<std::shared_ptr<P::IDataStream>, Error> create_data_stream(const std::string& id) override;

private:
    FakeRemotePort remote_port_;
    FakeDataStream streams_[2];
};

class FakeInterface final : public RecordingModule<P::InterfaceImpl>, private Census {
public:
    FakeInterface(P::ISystem& system, P::InterfaceInfo info);

    Error get_info(GenTL::INTERFACE_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                   size_t* piSize) override;
    Error get_num_devices(uint32_t* piNumDevices) override;
    Error get_device_id(uint32_t iIndex, char* sIDeviceID, size_t* piSize) override;
    Error update_device_list(GenTL::bool8_t* pbChanged, uint64_t iTimeout) override;
    Error get_device_info(const char* sDeviceID, GenTL::DEVICE_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType,
                          void* pBuffer, size_t* piSize) override;
    Error open_device(const char* sDeviceID, GenTL::DEVICE_ACCESS_FLAGS iOpenFlags,
                      GenTL::DEV_HANDLE* phDevice) override;
    Error get_parent_tl(GenTL::TL_HANDLE* phSystem) override;
    std::shared_ptr<P::ISystem> lock_parent_system() const override;
    bool close() override;
    Error close_device(P::IDevice& device) override;

protected:
    // dev0 and dev1.
    nonstd::expected<std::vector<P::DeviceInfo>, Error> enumerate_devices(uint64_t timeout) override;
    nonstd::expected<std::shared_ptr<P::IDevice>, Error> create_device(const P::DeviceInfo& info,
                                                                       GenTL::DEVICE_ACCESS_FLAGS flags) override;
};

class FakeSystem final : public RecordingModule<P::SystemImpl>, private Census {
public:
    explicit FakeSystem(const P::TransportLayerInfo& info);

    Error get_info(GenTL::TL_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    Error get_num_interfaces(uint32_t* piNumIfaces) override;
    Error get_interface_id(uint32_t iIndex, char* sID, size_t* piSize) override;
    Error get_interface_info(const char* sIfaceID, GenTL::INTERFACE_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType,
                             void* pBuffer, size_t* piSize) override;
    Error open_interface(const char* sIfaceID, GenTL::IF_HANDLE* phIface) override;
    Error update_interface_list(GenTL::bool8_t* pbChanged, uint64_t iTimeout) override;
    bool close() override;
    Error close_interface(P::IInterface& iface) override;

protected:
    // itf0 and itf1.
    nonstd::expected<std::vector<P::InterfaceInfo>, Error> enumerate_interfaces(uint64_t timeout) override;
    nonstd::expected<std::shared_ptr<P::IInterface>, Error> create_interface(const P::InterfaceInfo& info) override;
};

class FakeFactory final : public P::ISystemFactory {
public:
    const P::TransportLayerInfo& get_transport_layer_info() override;
    nonstd::expected<std::shared_ptr<P::ISystem>, Error> create_system() override;
    void shutdown() override;
};

} // namespace FakeBackend
