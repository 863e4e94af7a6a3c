/*
 * Builds a GenTL producer for tests whose contents the test controls. FakeSystem lists the
 * interfaces held in a shared BackendState. Each FakeInterface lists that state's devices under
 * its own id and creates FakeDevice objects, and each device carries a FakeRemoteDevicePort and a
 * FakeStream as plain members. The one BackendState, held by shared_ptr in the system, its
 * interfaces and their devices, carries the lists, optional errors that make enumeration or
 * creation fail, call counters, and a HoldPoint that can stop one thread inside a close, a
 * creation or a destructor while another thread runs. Helpers make records, some with texts of a
 * chosen length, and resolve handles through g_handleMap.
 */
#pragma once
// A test backend: a system, interfaces and devices over lists the test
// controls, with a remote-device port and a minimal data stream as members
// of the device, as the camera backend has them.
#include "DeviceImpl.hpp"
#include "HandleMap.hpp"
#include "InterfaceImpl.hpp"
#include "PortImpl.hpp"
#include "SystemImpl.hpp"
#include "long_texts.hpp"
#include "remote_port_info.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modules_test {

using namespace GenTL;
using namespace GenTL::Producer;
using vd_test::text_of_length;

// Holds the next call that reaches a named point of the fake backend
// ("close_interface", "close_device", "create_device", "~FakeInterface",
// "~FakeDevice") there
// until released: a race made to happen, not hoped for.
class HoldPoint {
public:
    // Clears held_ and released_ left from an earlier round, so a release from that round does not
    // let the new holder through at once.
    void arm(std::string point)
    {
        std::lock_guard lock(mutex_);
        armed_ = std::move(point);
        held_ = false;
        released_ = false;
    }
    // Returns at once unless this point is armed. On a match it disarms first, so only this one
    // call is held. It then reports held_ to wait_held and blocks, with the mutex given up by
    // wait, until release() sets released_.
    void reach(std::string_view point)
    {
        std::unique_lock lock(mutex_);
        if (armed_ != point)
            return;
        armed_.clear();
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    // Returns false on timeout, so a test can tell that the point was never reached instead of
    // hanging. held_ stays true after release, so a later wait_held before the next arm returns
    // true at once.
    bool wait_held(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return held_; });
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        // Also drops a point that was armed but not yet reached, so no later call stops there.
        armed_.clear();
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Name of the point where the next reach stops; it is cleared on a match and on release.
    std::string armed_;
    bool held_ = false;
    bool released_ = false;
};

// What the fake backend lists; tests change it between updates.
struct BackendState {
    // Guards the lists and the error fields; the counters are atomics and are read without it.
    std::mutex mutex;
    std::vector<InterfaceInfo> interfaces;
    // A missing id reads as an empty list, because enumerate_devices looks it up with operator[].
    std::map<std::string, std::vector<DeviceInfo>> devices; // by interface id
    // While this is set, every interface enumeration returns this error instead of the list.
    std::optional<Error> interface_enumeration_error;
    std::optional<Error> device_enumeration_error;
    // Checked in create_device after the hold point, so a creation held there still sees an error
    // set while it waited.
    std::optional<Error> device_creation_error;
    // Counts every call to enumerate_interfaces, failing ones too, since it goes up before the
    // error check.
    std::atomic<int> interface_enumerations{0};
    std::atomic<int> device_enumerations{0};
    // Counts only successful creations, because the error return comes before the increment.
    std::atomic<int> devices_created{0};
    std::atomic<int> devices_ended{0}; // the backend's part of a device's close
    HoldPoint hold;

    // Replaces a list under the mutex, so the change is ordered with respect to an enumeration
    // running on another thread.
    void set_devices(const std::string& iface, std::vector<DeviceInfo> list)
    {
        std::lock_guard lock(mutex);
        devices[iface] = std::move(list);
    }
    void set_interfaces(std::vector<InterfaceInfo> list)
    {
        std::lock_guard lock(mutex);
        interfaces = std::move(list);
    }
};

// The record is a function-local static that lives for the whole program, so callers may keep the
// returned reference. Its fields give vendor "TestVendor", TL type "Mixed" and display name "Test
// Producer".
inline const TransportLayerInfo& mixed_tl()
{
    static const TransportLayerInfo info{"TestTL", "TestVendor", "TestModel", "0.1", "Mixed", "Test Producer"};
    return info;
}
inline const TransportLayerInfo& gev_tl()
{
    static const TransportLayerInfo info{"GevTL", "GevVendor", "GevModel", "2.0", "GEV", "GigE Producer"};
    return info;
}

// The display name comes from the id, so "if0" gets "Display if0".
inline InterfaceInfo make_interface(std::string id, std::string tl_type = "Custom")
{
    InterfaceInfo info;
    info.id = std::move(id);
    info.display_name = "Display " + info.id;
    info.tl_type = std::move(tl_type);
    return info;
}

// Every text comes from the id: "dev0" gets model "Model dev0", serial "SN-dev0", version
// "v1.dev0" and display name "Camera dev0". The TL version is 1.5, and user_defined_name is left
// unset.
inline DeviceInfo make_device(std::string id, std::string tl_type = "Custom")
{
    DeviceInfo info;
    info.id = std::move(id);
    info.vendor = "Kestrel";
    info.model = "Model " + info.id;
    info.tl_type = std::move(tl_type);
    info.tl_version_major = 1;
    info.tl_version_minor = 5;
    info.display_name = "Camera " + info.id;
    info.serial_number = "SN-" + info.id;
    info.version = "v1." + info.id;
    info.access_status = DEVICE_ACCESS_STATUS_READWRITE;
    return info;
}

// Records whose every text (ids included) is `length` bytes long: texts that
// fill a 256-byte register, overflow it, or any other.
inline TransportLayerInfo tl_with_texts_of_length(std::size_t length)
{
    // The length is in each prefix, so texts of different lengths differ already at their start.
    // The TL type and the other fields keep the values from mixed_tl.
    const std::string n = std::to_string(length);
    TransportLayerInfo info = mixed_tl();
    info.id = text_of_length("TL " + n + " ", length);
    info.vendor = text_of_length("Vendor " + n + " ", length);
    info.model = text_of_length("Model " + n + " ", length);
    info.version = text_of_length("Version " + n + " ", length);
    info.display_name = text_of_length("Producer " + n + " ", length);
    return info;
}
inline InterfaceInfo interface_with_texts_of_length(std::size_t length)
{
    const std::string n = std::to_string(length);
    // The id carries the length too, and the TL type stays "Custom".
    InterfaceInfo info = make_interface(text_of_length("Interface " + n + " ", length));
    info.display_name = text_of_length("Display " + n + " ", length);
    return info;
}
inline DeviceInfo device_with_texts_of_length(std::size_t length)
{
    const std::string n = std::to_string(length);
    // Unlike make_device, this sets user_defined_name, so the DeviceUserID register has a text to
    // show.
    DeviceInfo info = make_device(text_of_length("Device " + n + " ", length));
    info.vendor = text_of_length("Vendor " + n + " ", length);
    info.model = text_of_length("Model " + n + " ", length);
    info.display_name = text_of_length("Camera " + n + " ", length);
    info.serial_number = text_of_length("SN " + n + " ", length);
    info.version = text_of_length("Version " + n + " ", length);
    info.user_defined_name = text_of_length("User " + n + " ", length);
    return info;
}

class FakeRemoteDevicePort : public RemoteDevicePortImpl {
public:
    // The port id is the device id, and the port info comes from vd_test::remote_port_info of the
    // same record.
    FakeRemoteDevicePort(const DeviceInfo& info) : RemoteDevicePortImpl(info.id, vd_test::remote_port_info(info)) {}
    uint32_t width = 640;

protected:
    RegisterDescriptionInfo get_register_description_info() override { return {"Kestrel", "Cam", ""}; }
    void build_register_map(Util::GenApiInterfaceBuilder& builder) override
    {
        // Describes the single register of this port, named WidthRegister, over the width field.
        builder.add_uint_value_register("WidthRegister", width, {});
    }
};

class FakeDevice;

// Enough of a data stream to be opened, closed and handed out again.
class FakeStream : public IDataStream {
public:
    // Keeps a reference to its device, so the device must outlive the stream; as a member of
    // FakeDevice it does.
    FakeStream(IDevice& device, std::string id) : device_(device), id_(std::move(id)) {}
    // Removes its own handle from g_handleMap as it dies, so the map keeps no entry for a stream
    // that goes with its device.
    ~FakeStream() override { g_handleMap.remove(handle()); }

    // Counts calls to close(); open() does nothing.
    std::atomic<int> closes{0};

    // Every buffer and acquisition call returns GC_ERR_NOT_IMPLEMENTED. Only the parent lookup,
    // id, open and close do any work.
    Error announce_buffer(DS_HANDLE, void*, uint64_t, void*, BUFFER_HANDLE*) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error alloc_and_announce_buffer(DS_HANDLE, uint64_t, void*, BUFFER_HANDLE*) override
    {
        return GC_ERR_NOT_IMPLEMENTED;
    }
    Error flush_queue(DS_HANDLE, ACQ_QUEUE_TYPE) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error start_acquisition(DS_HANDLE, ACQ_START_FLAGS, uint64_t) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error stop_acquisition(DS_HANDLE, ACQ_STOP_FLAGS) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error get_info(STREAM_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error get_buffer_id(DS_HANDLE, uint32_t, BUFFER_HANDLE*) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error revoke_buffer(DS_HANDLE, Buffer&, void**, void**) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error queue_buffer(DS_HANDLE, Buffer&) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error get_buffer_info(Buffer&, BUFFER_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override
    {
        return GC_ERR_NOT_IMPLEMENTED;
    }
    Error get_buffer_chunk_data(Buffer&, SINGLE_CHUNK_DATA*, size_t*) override { return GC_ERR_NOT_IMPLEMENTED; }
    // Writes the owning device's handle and returns a default-constructed Error.
    Error get_parent_dev(DS_HANDLE, DEV_HANDLE* phDevice) override
    {
        *phDevice = device_.handle();
        return {};
    }
    Error get_buffer_info_stacked(Buffer&, DS_BUFFER_INFO_STACKED*, size_t) override { return GC_ERR_NOT_IMPLEMENTED; }
    std::string id() const override { return id_; }
    void open(DS_HANDLE) override {}
    void close() override { ++closes; }
    std::shared_ptr<IDevice> lock_parent_device() const override
    {
        // shared_from_this needs the device to be owned by a shared_ptr, which the make_shared in
        // FakeInterface::create_device provides.
        return std::static_pointer_cast<IDevice>(device_.shared_from_this());
    }

private:
    IDevice& device_;
    std::string id_;
};

class FakeDevice : public DeviceImpl {
public:
    FakeDevice(IInterface& parent, const DeviceInfo& info, DEVICE_ACCESS_FLAGS access)
        : DeviceImpl(parent, info, access), remote_port(info), stream(*this, info.id + "/Stream0")
    {
    }
    ~FakeDevice() override
    {
        // state is null for a device not made by FakeInterface::create_device, and such a device
        // skips the hold point.
        if (state)
            state->hold.reach("~FakeDevice");
    }
    // Members go first, each removing its own handle.
    FakeRemoteDevicePort remote_port;
    FakeStream stream;

    using DeviceImpl::on_device_lost;
    // This is set only after construction, so the constructor cannot use it.
    std::shared_ptr<BackendState> state; // set by the interface that made it

protected:
    std::shared_ptr<IHandleTarget> create_remote_device_port() override
    {
        // Returns the remote_port member through share_member, rather than a newly built port.
        return share_member<IHandleTarget>(remote_port);
    }
    // Lists exactly one stream id, the one of the stream member.
    std::vector<std::string> get_data_stream_ids() override { return {stream.id()}; }
    nonstd::expected<std::shared_ptr<IDataStream>, Error> create_data_stream(const std::string&) override
    {
        // The id argument is ignored: any id yields the one member stream.
        return share_member<IDataStream>(stream);
    }
    void end_device() override
    {
        // Counts the backend's part of a close only when the device was given a state.
        if (state)
            ++state->devices_ended;
    }
};

class FakeInterface : public InterfaceImpl {
public:
    // The same state is shared with the system and with every device this interface creates.
    FakeInterface(ISystem& parent, InterfaceInfo info, std::shared_ptr<BackendState> state)
        : InterfaceImpl(parent, std::move(info)), state_(std::move(state))
    {
    }
    // Stops at the "~FakeInterface" point when it is armed, so a test can hold an interface's
    // destruction while other threads go on.
    ~FakeInterface() override { state_->hold.reach("~FakeInterface"); }
    Error close_device(IDevice& device) override
    {
        // Holds before the base close runs, so a test can act while the close is still pending.
        state_->hold.reach("close_device");
        return InterfaceImpl::close_device(device);
    }
    // Counts register-map builds, that is, builds of the interface's description.
    std::atomic<int> builds{0};
    // Every device created gets this access, whatever the caller asked for, because create_device
    // ignores its flags argument.
    DEVICE_ACCESS_FLAGS device_access = DEVICE_ACCESS_EXCLUSIVE;

protected:
    nonstd::expected<std::vector<DeviceInfo>, Error> enumerate_devices(uint64_t) override
    {
        // The counter goes up before the lock is taken, so failing enumerations are counted too.
        // The list returned is a copy of the one stored for this interface's id.
        ++state_->device_enumerations;
        std::lock_guard lock(state_->mutex);
        if (state_->device_enumeration_error)
            return nonstd::unexpected(*state_->device_enumeration_error);
        return state_->devices[interface_info().id];
    }
    nonstd::expected<std::shared_ptr<IDevice>, Error> create_device(const DeviceInfo& info,
                                                                    DEVICE_ACCESS_FLAGS) override
    {
        // Holds before the lock and before the error check, so a held creation keeps no lock, and
        // other threads can change the state meanwhile.
        state_->hold.reach("create_device");
        {
            // The inner scope drops the lock before the device is counted and built.
            std::lock_guard lock(state_->mutex);
            if (state_->device_creation_error)
                return nonstd::unexpected(*state_->device_creation_error);
        }
        ++state_->devices_created;
        auto device = std::make_shared<FakeDevice>(*this, info, device_access);
        // state is set after make_shared, so the FakeDevice constructor runs without it. Its
        // destructor and end_device use it.
        device->state = state_;
        return device;
    }
    void build_register_map(Util::GenApiInterfaceBuilder& builder) override
    {
        // Counts the build, then builds the base map unchanged.
        ++builds;
        InterfaceImpl::build_register_map(builder);
    }

private:
    std::shared_ptr<BackendState> state_;
};

class FakeSystem : public SystemImpl {
public:
    FakeSystem(const TransportLayerInfo& info, std::shared_ptr<BackendState> state)
        : SystemImpl(info), state_(std::move(state))
    {
    }
    Error close_interface(IInterface& iface) override
    {
        // Holds before the base close runs, so a test can act while the interface's close is
        // pending.
        state_->hold.reach("close_interface");
        return SystemImpl::close_interface(iface);
    }

protected:
    nonstd::expected<std::vector<InterfaceInfo>, Error> enumerate_interfaces(uint64_t) override
    {
        // Counted before the lock, failing calls included. An error that is set replaces the list.
        ++state_->interface_enumerations;
        std::lock_guard lock(state_->mutex);
        if (state_->interface_enumeration_error)
            return nonstd::unexpected(*state_->interface_enumeration_error);
        return state_->interfaces;
    }
    nonstd::expected<std::shared_ptr<IInterface>, Error> create_interface(const InterfaceInfo& info) override
    {
        // Every interface this system creates shares the system's state.
        return std::make_shared<FakeInterface>(*this, info, state_);
    }

private:
    std::shared_ptr<BackendState> state_;
};

// A system with one interface "if0" of three devices, listed.
inline std::shared_ptr<BackendState> default_state()
{
    // Lists two interfaces, if0 and if1. Only if0 has devices (dev0, dev1, dev2), so if1 lists
    // none.
    auto state = std::make_shared<BackendState>();
    state->interfaces = {make_interface("if0"), make_interface("if1")};
    state->devices["if0"] = {make_device("dev0"), make_device("dev1"), make_device("dev2")};
    return state;
}

template <class T>
std::shared_ptr<T> resolve_handle(const void* handle)
{
    // Starts empty and returns whatever g_handleMap.lookup leaves in it for the handle.
    std::shared_ptr<T> out;
    g_handleMap.lookup(handle, out);
    return out;
}

} // namespace modules_test
