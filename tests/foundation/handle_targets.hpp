/*
 * Supplies one stub handle target of each kind so the handle-map tests can enter and look up
 * objects without real devices. `StubModule` joins a module interface with `StubPort` and
 * `StubEventSource`. Its `handle_port` and `handle_event_source` overrides return `this`, so a
 * port or event-source look-up on a module's handle lands on a different base of the same object.
 * Every GenTL operation returns `not_done()`. The lifecycle hooks do nothing, and the `bool
 * close()` overrides report `true`. Parent look-ups return empty pointers, and the `id` values are
 * fixed strings.
 */
#pragma once
// Handle targets of every kind, shaped like the module framework's objects:
// a module is its interface, a port and an event source at once; the
// remote-device port is a port and a handle target; buffers and events are
// handle targets only. Their operations answer -1003; the handle map only
// needs their kinds and parts.
#include "Buffer.hpp"
#include "HandleMap.hpp"
#include "ModuleInterfaces.hpp"

#include <memory>
#include <string>

namespace FoundationTest {

namespace P = GenTL::Producer;
using GenTL::Error;

// Only the code is set, so the message is empty; passed to `store_last_error`, such an error would
// be recorded with the code's own text.
inline Error not_done() { return Error{GenTL::GC_ERR_NOT_IMPLEMENTED}; }

// Holds the port operations shared by every module stub and by the remote port. `close_port` is a
// no-op, so closing one of them neither fails nor changes anything.
struct StubPort : P::IPort {
    Error read_port(GenTL::PORT_HANDLE, uint64_t, void*, size_t*) override { return not_done(); }
    Error write_port(GenTL::PORT_HANDLE, uint64_t, const void*, size_t*) override { return not_done(); }
    Error get_port_url(char*, size_t*) override { return not_done(); }
    Error get_port_info(GenTL::PORT_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override { return not_done(); }
    Error get_num_port_urls(uint32_t*) override { return not_done(); }
    Error get_port_url_info(uint32_t, GenTL::URL_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override
    {
        return not_done();
    }
    Error read_port_stacked(GenTL::PORT_HANDLE, GenTL::PORT_REGISTER_STACK_ENTRY*, size_t*) override
    {
        return not_done();
    }
    Error write_port_stacked(GenTL::PORT_HANDLE, GenTL::PORT_REGISTER_STACK_ENTRY*, size_t*) override
    {
        return not_done();
    }
    void close_port() override {}
};

// Gives each module an event-source part; registering and unregistering both answer `not_done()`,
// so no event is ever created.
struct StubEventSource : P::IEventSource {
    Error register_event(GenTL::EVENTSRC_HANDLE, GenTL::EVENT_TYPE, GenTL::EVENT_HANDLE*) override
    {
        return not_done();
    }
    Error unregister_event(GenTL::EVENTSRC_HANDLE, GenTL::EVENT_TYPE) override { return not_done(); }
};

// The port and event-source parts of a module, reached through its handle.
template <class Module>
struct StubModule : Module, StubPort, StubEventSource {
    // Returning `this` converts to the `StubPort` base's `IPort` address. Because of the multiple
    // bases, that address can differ from the object's `IHandleTarget` address, which is why the
    // handle-map test compares through matching static casts.
    P::IPort* handle_port() noexcept override { return this; }
    // Gives an event-source look-up the `StubEventSource` base of the same object that owns the
    // handle.
    P::IEventSource* handle_event_source() noexcept override { return this; }
};

struct StubSystem : StubModule<P::ISystem> {
    Error get_info(GenTL::TL_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override { return not_done(); }
    Error get_num_interfaces(uint32_t*) override { return not_done(); }
    Error get_interface_id(uint32_t, char*, size_t*) override { return not_done(); }
    Error get_interface_info(const char*, GenTL::INTERFACE_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override
    {
        return not_done();
    }
    Error open_interface(const char*, GenTL::IF_HANDLE*) override { return not_done(); }
    Error update_interface_list(GenTL::bool8_t*, uint64_t) override { return not_done(); }
    // Reports that closing succeeded even though nothing is released. `get_transport_layer_info`
    // below answers default-constructed texts.
    bool close() override { return true; }
    Error close_interface(P::IInterface&) override { return not_done(); }
    P::TransportLayerTexts get_transport_layer_info() const override { return {}; }
};

// Reports `"itf"` as its id and has no parent system, since `lock_parent_system` returns an empty
// pointer.
struct StubInterface : StubModule<P::IInterface> {
    Error get_info(GenTL::INTERFACE_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override { return not_done(); }
    Error get_num_devices(uint32_t*) override { return not_done(); }
    Error get_device_id(uint32_t, char*, size_t*) override { return not_done(); }
    Error update_device_list(GenTL::bool8_t*, uint64_t) override { return not_done(); }
    Error get_device_info(const char*, GenTL::DEVICE_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override
    {
        return not_done();
    }
    Error open_device(const char*, GenTL::DEVICE_ACCESS_FLAGS, GenTL::DEV_HANDLE*) override { return not_done(); }
    Error get_parent_tl(GenTL::TL_HANDLE*) override { return not_done(); }
    std::string id() const override { return "itf"; }
    std::shared_ptr<P::ISystem> lock_parent_system() const override { return {}; }
    bool close() override { return true; }
    Error close_device(P::IDevice&) override { return not_done(); }
};

// Reports `"dev"` as its id and has no parent interface. Its `get_port` answers `not_done()`, so
// no remote port is reachable from it.
struct StubDevice : StubModule<P::IDevice> {
    Error get_port(GenTL::PORT_HANDLE*) override { return not_done(); }
    Error get_num_data_streams(uint32_t*) override { return not_done(); }
    Error get_data_stream_id(uint32_t, char*, size_t*) override { return not_done(); }
    Error open_data_stream(const char*, GenTL::DS_HANDLE*) override { return not_done(); }
    Error get_info(GenTL::DEVICE_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override { return not_done(); }
    Error get_parent_if(GenTL::IF_HANDLE*) override { return not_done(); }
    std::string id() const override { return "dev"; }
    std::shared_ptr<P::IInterface> lock_parent_interface() const override { return {}; }
    bool close() override { return true; }
    Error close_data_stream(P::IDataStream&, GenTL::DS_HANDLE) override { return not_done(); }
};

// Reports `"dev/Stream0"` as its id. `open` and `close` are no-ops, so a stream can be opened and
// closed any number of times without any effect.
struct StubDataStream : StubModule<P::IDataStream> {
    Error announce_buffer(GenTL::DS_HANDLE, void*, uint64_t, void*, GenTL::BUFFER_HANDLE*) override
    {
        return not_done();
    }
    Error alloc_and_announce_buffer(GenTL::DS_HANDLE, uint64_t, void*, GenTL::BUFFER_HANDLE*) override
    {
        return not_done();
    }
    Error flush_queue(GenTL::DS_HANDLE, GenTL::ACQ_QUEUE_TYPE) override { return not_done(); }
    Error start_acquisition(GenTL::DS_HANDLE, GenTL::ACQ_START_FLAGS, uint64_t) override { return not_done(); }
    Error stop_acquisition(GenTL::DS_HANDLE, GenTL::ACQ_STOP_FLAGS) override { return not_done(); }
    Error get_info(GenTL::STREAM_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override { return not_done(); }
    Error get_buffer_id(GenTL::DS_HANDLE, uint32_t, GenTL::BUFFER_HANDLE*) override { return not_done(); }
    Error revoke_buffer(GenTL::DS_HANDLE, P::Buffer&, void**, void**) override { return not_done(); }
    Error queue_buffer(GenTL::DS_HANDLE, P::Buffer&) override { return not_done(); }
    Error get_buffer_info(P::Buffer&, GenTL::BUFFER_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override
    {
        return not_done();
    }
    Error get_buffer_chunk_data(P::Buffer&, GenTL::SINGLE_CHUNK_DATA*, size_t*) override { return not_done(); }
    Error get_parent_dev(GenTL::DS_HANDLE, GenTL::DEV_HANDLE*) override { return not_done(); }
    Error get_buffer_info_stacked(P::Buffer&, GenTL::DS_BUFFER_INFO_STACKED*, size_t) override { return not_done(); }
    std::string id() const override { return "dev/Stream0"; }
    void open(GenTL::DS_HANDLE) override {}
    void close() override {}
    std::shared_ptr<P::IDevice> lock_parent_device() const override { return {}; }
};

// The port's IHandleTarget part is its last base, as with the real one.
struct StubRemotePort : StubPort, P::IHandleTarget {
    // Declares the remote-port kind; in the handle-map test's kind table, that kind resolves only
    // as `IPort`.
    uint8_t handle_kind() const noexcept override { return P::HandleKind::remote_port; }
    // No event-source override is given here, and that is consistent with the table, where a
    // remote-port handle fails the `IEventSource` look-up.
    P::IPort* handle_port() noexcept override { return this; }
};

// Has no port or event-source part, so its handle resolves only as `IEvent`. `close_by_parent`
// does nothing.
struct StubEvent : P::IEvent {
    Error get_data(void*, size_t*, uint64_t) override { return not_done(); }
    Error get_data_info(const void*, size_t, GenTL::EVENT_DATA_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override
    {
        return not_done();
    }
    Error get_info(GenTL::EVENT_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override { return not_done(); }
    Error flush() override { return not_done(); }
    Error kill() override { return not_done(); }
    void close_by_parent() override {}
};

// A buffer over no memory; `payload` tells two of them apart.
struct StubBuffer : P::Buffer {
    // No memory backs the buffer: the base is given a null address and a size of 0.
    StubBuffer() : P::Buffer(nullptr, 0, nullptr, true) {}
    // The tests set this after entering a buffer and read it back through a look-up, to prove
    // which object a handle reached. For example, after buffer 1 is removed, the new handle must
    // lead to the buffer holding 2.
    long payload = 0;
};

} // namespace FoundationTest
