#pragma once
// Test doubles of the module objects behind the handles. They keep the
// ownership and the handle-map discipline of the real modules (a parent
// owns its opened children, enters and removes their handles, closes them
// when it closes or dies; a child reaches its parent by a plain pointer and
// a weak reference), record every call and answer what the test scripted.
#include "Buffer.hpp"
#include "FakeWorld.hpp"
#include "ModuleInterfaces.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace FakeBackend {

using GenTL::Error;
namespace P = GenTL::Producer;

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

class FakeEvent final : public P::IEvent, private Census {
public:
    explicit FakeEvent(GenTL::EVENT_TYPE type) : Census("event"), type_(type) {}
    Error get_data(void* pBuffer, size_t* piSize, uint64_t iTimeout) override;
    Error get_data_info(const void* pInBuffer, size_t iInSize, GenTL::EVENT_DATA_INFO_CMD iInfoCmd,
                        GenTL::INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) override;
    Error get_info(GenTL::EVENT_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                   size_t* piSize) override;
    Error flush() override;
    Error kill() override;
    void close_by_parent() override;

private:
    GenTL::EVENT_TYPE type_;
    std::mutex mutex_;
    std::condition_variable wake_;
    int kills_ = 0;
    bool closed_ = false;
};

// The port part of every fake module and of the remote-device port.
class FakePort : public P::IPort {
public:
    Error read_port(uint64_t iAddress, void* pBuffer, size_t* piSize) override;
    Error write_port(uint64_t iAddress, const void* pBuffer, size_t* piSize) override;
    Error get_port_url(char* sURL, size_t* piSize) override;
    Error get_port_info(GenTL::PORT_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                        size_t* piSize) override;
    Error get_num_port_urls(uint32_t* piNumURLs) override;
    Error get_port_url_info(uint32_t iURLIndex, GenTL::URL_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType,
                            void* pBuffer, size_t* piSize) override;
    Error read_port_stacked(GenTL::PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;
    Error write_port_stacked(GenTL::PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;

protected:
    explicit FakePort(const P::IHandleTarget* self) : self_(self) {}

private:
    const P::IHandleTarget* self_;
};

// The event-source part of every fake module: one event per type.
class FakeEventSource : public P::IEventSource {
public:
    Error register_event(GenTL::EVENTSRC_HANDLE hEventSrc, GenTL::EVENT_TYPE iEventID,
                         GenTL::EVENT_HANDLE* phEvent) override;
    Error unregister_event(GenTL::EVENTSRC_HANDLE hEventSrc, GenTL::EVENT_TYPE iEventID) override;

protected:
    explicit FakeEventSource(const P::IHandleTarget* self) : self_(self) {}
    ~FakeEventSource() override;
    // Removes the event handles and ends every wait, as a closing module does.
    void close_events();

private:
    const P::IHandleTarget* self_;
    std::mutex eventsMutex_;
    std::map<GenTL::EVENT_TYPE, std::shared_ptr<FakeEvent>> events_;
};

// A module is its interface, a port and an event source at once.
class FakeModuleParts : public FakePort, public FakeEventSource {
protected:
    explicit FakeModuleParts(const P::IHandleTarget* self) : FakePort(self), FakeEventSource(self) {}
};

class FakeRemotePort final : public P::IHandleTarget, public FakePort, private Census {
public:
    FakeRemotePort() : FakePort(this), Census("remote_port") {}
    uint8_t handle_kind() const noexcept override { return P::HandleKind::remote_port; }
    P::IPort* handle_port() noexcept override { return this; }
};

class FakeDevice;

class FakeDataStream final : public P::IDataStream, public FakeModuleParts, private Census {
public:
    P::IPort* handle_port() noexcept override { return this; }
    P::IEventSource* handle_event_source() noexcept override { return this; }
    FakeDataStream(FakeDevice& device, std::weak_ptr<P::IDevice> weakDevice, std::string id);
    ~FakeDataStream() override;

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
    Error get_parent_dev(GenTL::DEV_HANDLE* phDevice) override;
    Error get_buffer_info_stacked(P::Buffer& buffer, GenTL::DS_BUFFER_INFO_STACKED* pInfoStacked,
                                  size_t iNumInfos) override;
    std::string id() const override { return id_; }
    void open(GenTL::DS_HANDLE) override {}
    void close() override;
    P::IDevice& parent_device() const override;
    std::shared_ptr<P::IDevice> lock_parent_device() const override;

private:
    FakeDevice& device_;
    std::weak_ptr<P::IDevice> weakDevice_;
    std::string id_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<P::Buffer>> buffers_;
};

class FakeInterface;

class FakeDevice final : public P::IDevice, public FakeModuleParts, private Census {
public:
    P::IPort* handle_port() noexcept override { return this; }
    P::IEventSource* handle_event_source() noexcept override { return this; }
    FakeDevice(FakeInterface& iface, std::weak_ptr<P::IInterface> weakInterface, std::string id);
    ~FakeDevice() override;

    Error get_port(GenTL::PORT_HANDLE* phRemoteDevice) override;
    Error get_num_data_streams(uint32_t* piNumDataStreams) override;
    Error get_data_stream_id(uint32_t iIndex, char* sDataStreamID, size_t* piSize) override;
    Error open_data_stream(const char* sDataStreamID, GenTL::DS_HANDLE* phDataStream) override;
    Error get_info(GenTL::DEVICE_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                   size_t* piSize) override;
    Error get_parent_if(GenTL::IF_HANDLE* phIface) override;
    std::string id() const override { return id_; }
    P::IInterface& parent_interface() const override;
    std::shared_ptr<P::IInterface> lock_parent_interface() const override;
    Error close_data_stream(P::IDataStream& stream, GenTL::DS_HANDLE hDataStream) override;

private:
    void close_all();

    FakeInterface& iface_;
    std::weak_ptr<P::IInterface> weakInterface_;
    std::string id_;
    std::mutex mutex_;
    std::shared_ptr<FakeRemotePort> remotePort_;
    std::map<std::string, std::shared_ptr<FakeDataStream>> streams_;
};

class FakeSystem;

class FakeInterface final : public P::IInterface, public FakeModuleParts, private Census {
public:
    P::IPort* handle_port() noexcept override { return this; }
    P::IEventSource* handle_event_source() noexcept override { return this; }
    FakeInterface(FakeSystem& system, std::weak_ptr<P::ISystem> weakSystem, std::string id);
    ~FakeInterface() override;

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
    std::string id() const override { return id_; }
    P::ISystem& parent_system() const override;
    std::shared_ptr<P::ISystem> lock_parent_system() const override;
    void close() override;
    Error close_device(P::IDevice& device) override;

private:
    FakeSystem& system_;
    std::weak_ptr<P::ISystem> weakSystem_;
    std::string id_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<FakeDevice>> devices_;
};

class FakeSystem final : public P::ISystem, public FakeModuleParts, private Census {
public:
    P::IPort* handle_port() noexcept override { return this; }
    P::IEventSource* handle_event_source() noexcept override { return this; }
    explicit FakeSystem(const P::TransportLayerInfo& info);
    ~FakeSystem() override;

    Error get_info(GenTL::TL_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    Error get_num_interfaces(uint32_t* piNumIfaces) override;
    Error get_interface_id(uint32_t iIndex, char* sID, size_t* piSize) override;
    Error get_interface_info(const char* sIfaceID, GenTL::INTERFACE_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType,
                             void* pBuffer, size_t* piSize) override;
    Error open_interface(const char* sIfaceID, GenTL::IF_HANDLE* phIface) override;
    Error update_interface_list(GenTL::bool8_t* pbChanged, uint64_t iTimeout) override;
    void close() override;
    Error close_interface(P::IInterface& iface) override;
    P::TransportLayerTexts get_transport_layer_info() const override;

private:
    const P::TransportLayerInfo& info_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<FakeInterface>> interfaces_;
};

class FakeFactory final : public P::ISystemFactory {
public:
    const P::TransportLayerInfo& get_transport_layer_info() override;
    nonstd::expected<std::shared_ptr<P::ISystem>, Error> create_system() override;
    void shutdown() override;
};

} // namespace FakeBackend
