#pragma once
// The generic device module: a copy of the device info, the remote-device
// port and the data streams handed out as handles, the error, remote-device
// and module event slots, the device-lost state and the device port's
// features. The backend supplies the port, the stream ids and the streams.
#include "EventImpl.hpp"
#include "EventSourceImpl.hpp"
#include "ModuleChildren.hpp"
#include "ModuleInterfaces.hpp"
#include "ObjectTracker.hpp"
#include "PortImpl.hpp"
#include "gentl_base/lock_order.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace GenTL::Producer {

class DeviceImpl : public IDevice, public VirtualPortImpl, public EventSourceImpl, public Util::TrackedObject {
public:
    // A module's handle reaches its own port and event source.
    IPort* handle_port() noexcept override { return this; }
    IEventSource* handle_event_source() noexcept override { return this; }
    const CloseLine* close_line() const noexcept override { return &close_line_; }

    ~DeviceImpl() override;

    Error get_port(PORT_HANDLE* phRemoteDevice) override;
    Error get_num_data_streams(uint32_t* piNumDataStreams) override;
    Error get_data_stream_id(uint32_t iIndex, char* sDataStreamID, size_t* piSize) override;
    Error open_data_stream(const char* sDataStreamID, DS_HANDLE* phDataStream) override;
    Error get_info(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    Error get_parent_if(IF_HANDLE* phIface) override;
    std::string id() const override;
    std::shared_ptr<IInterface> lock_parent_interface() const override;
    Error close_data_stream(IDataStream& stream, DS_HANDLE hDataStream) override;
    // In this order (OpenedChildren::close_module): the device's handles
    // stop resolving (its own, its streams', its port's), its ports close
    // after an access in progress, its streams close (their ports, buffers
    // and new-buffer events go), its events close (waiters return -1012),
    // and then the backend ends the camera (end_device). A call that
    // resolved a handle before finds the device closed and answers -1006.
    bool close() override;

    // Called by the backend (on the SDK's listener thread) when the device
    // has gone: every device info query answers -10000 "Device lost" from
    // now on, and a registered error event receives that error.
    void on_device_lost();
    bool is_device_lost() const { return device_lost_.load(); }

    // Pushes the error into the registered error event, if any.
    void fire_error_event(const Error& error);
    void fire_remote_device_event(uint64_t event_id, const void* data, size_t length);
    void fire_module_event(uint64_t event_id, const void* data, size_t length);

    // DeviceType: 0 GigEVision, 1 CameraLink, 2 CameraLinkHS, 3 CoaXPress,
    // 4 USB3Vision, 5 Custom, from the TL type text.
    Error tl_type_to_device_type(uint32_t& value);

    const DeviceInfo& device_info() const { return device_info_; }

protected:
    // The parent must be owned by a shared pointer (for lock_parent_interface),
    // and linked to its system.
    DeviceImpl(IInterface& parent, const DeviceInfo& info, DEVICE_ACCESS_FLAGS access);

    // The remote-device port, seen through its handle part; called by
    // get_port whenever no live port is known.
    virtual std::shared_ptr<IHandleTarget> create_remote_device_port() = 0;
    virtual std::vector<std::string> get_data_stream_ids() = 0;
    // Called only for a listed id that is not open.
    virtual nonstd::expected<std::shared_ptr<IDataStream>, Error> create_data_stream(const std::string& id) = 0;
    virtual nonstd::expected<std::string, Error> get_user_defined_name();
    // The backend's part of the close, once, after everything the device
    // handed out has closed: it gives the camera back (no frame, notice or
    // live mode of the camera reaches this object from now on) so that the
    // camera can be opened again as soon as the close returns.
    virtual void end_device() {}

    // A pointer to a member of the derived device that shares the device's
    // owner (the device must be owned by a shared pointer).
    template <class T>
    std::shared_ptr<T> share_member(T& member)
    {
        return std::shared_ptr<T>(IHandleTarget::shared_from_this(), &member);
    }

    RegisterDescriptionInfo get_register_description_info() override;
    void build_register_map(Util::GenApiInterfaceBuilder& builder) override;

private:
    // Only ever locked: a call on the device may outlive its interface.
    const std::weak_ptr<IHandleTarget> parent_weak_;
    const CloseLine close_line_;
    const DeviceInfo device_info_;
    // Held through close(), so that a second close returns once the device is closed.
    Sync::Mutex close_mutex_{Sync::LockRank::device_close};
    // Guards remote_port_, data_streams_ and closed_.
    Sync::Mutex mutex_{Sync::LockRank::device_children};
    bool closed_ = false; // also written under close_mutex_
    std::weak_ptr<IHandleTarget> remote_port_;
    OpenedChildren<IDataStream, std::weak_ptr<IDataStream>> data_streams_{mutex_};
    event_ptr<ErrorEvent> error_event_;
    event_ptr<GenApiEvent> remote_device_event_;
    event_ptr<GenApiEvent> module_event_;
    std::atomic<bool> device_lost_{false};
    const DEVICE_ACCESS_FLAGS access_flags_;
};

} // namespace GenTL::Producer
