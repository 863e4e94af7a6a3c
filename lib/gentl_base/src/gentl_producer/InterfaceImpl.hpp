#pragma once
// The generic interface module: the device list, the devices opened through
// it, its port with the interface features and its module event
// "device list changed". The backend enumerates and creates devices.
#include "EventImpl.hpp"
#include "EventSourceImpl.hpp"
#include "ModuleChildren.hpp"
#include "ModuleInterfaces.hpp"
#include "ObjectTracker.hpp"
#include "PortImpl.hpp"
#include "gentl_base/lock_order.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace GenTL::Producer {

class InterfaceImpl : public IInterface, public VirtualPortImpl, public EventSourceImpl, public Util::TrackedObject {
public:
    // A module's handle reaches its own port and event source.
    IPort* handle_port() noexcept override { return this; }
    IEventSource* handle_event_source() noexcept override { return this; }
    const CloseLine* close_line() const noexcept override { return &close_line_; }

    // Event id (and data) of the module event "device list changed".
    static constexpr uint64_t device_list_changed_event_id = 0x3001;

    ~InterfaceImpl() override;

    Error get_info(INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    Error get_num_devices(uint32_t* piNumDevices) override;
    Error get_device_id(uint32_t iIndex, char* sIDeviceID, size_t* piSize) override;
    Error update_device_list(bool8_t* pbChanged, uint64_t iTimeout) override;
    Error get_device_info(const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                          size_t* piSize) override;
    Error open_device(const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE* phDevice) override;
    Error get_parent_tl(TL_HANDLE* phSystem) override;
    std::string id() const override;
    std::shared_ptr<ISystem> lock_parent_system() const override;
    // The interface's handle stops resolving with those of its devices,
    // its port closes, every device it opened closes (DeviceImpl::close),
    // then its events close and the backend ends what it registered
    // (end_interface).
    bool close() override;
    // Closes the device, then forgets it: its id opens again. -1006 when the
    // device had closed already.
    Error close_device(IDevice& device) override;

    // A module event registers only once the backend hears the changes it
    // reports (listen_for_device_list_changes).
    Error register_event(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) override;

    // Fires the module event with id 0x3001 and the data bytes 0x01 0x30.
    // Safe from any thread (the SDK's listener thread included).
    void fire_device_list_changed();
    void fire_module_event(uint64_t event_id, const void* data, size_t length);

    const InterfaceInfo& interface_info() const { return interface_info_; }
    // A copy of the selected device's entry; none when the selector is past the list.
    std::optional<DeviceInfo> selected_device_info() const;

protected:
    // The parent must be owned by a shared pointer (for lock_parent_system).
    InterfaceImpl(ISystem& parent, InterfaceInfo info);

    virtual nonstd::expected<std::vector<DeviceInfo>, Error> enumerate_devices(uint64_t timeout) = 0;
    // Called with no lock of this interface held (the open has taken the id
    // meanwhile): it may wait for this camera, and the interface's other
    // devices, its lists and its closes go on meanwhile. A close of the
    // interface waits for it and then closes what it made.
    virtual nonstd::expected<std::shared_ptr<IDevice>, Error> create_device(const DeviceInfo& info,
                                                                            DEVICE_ACCESS_FLAGS flags) = 0;

    // Makes sure that the backend hears the changes of the device set that
    // the module event reports; asked before a module event registers (an
    // error stops the registration) and before each device-list update
    // (which goes on without them). Called with none of the interface's
    // lists locked (its port's lock is held when the DeviceUpdateList
    // command updates the list); after the close it has nothing to do.
    virtual Error listen_for_device_list_changes() { return {}; }

    RegisterDescriptionInfo get_register_description_info() override;
    void build_register_map(Util::GenApiInterfaceBuilder& builder) override;
    // The backend's part of the close, once, after the devices, the port and
    // the events have closed: no notice of the SDK reaches the interface
    // from now on.
    virtual void end_interface() {}

private:
    const InterfaceInfo interface_info_;
    // Only ever locked: a call on the interface may outlive its system.
    const std::weak_ptr<IHandleTarget> parent_weak_;
    const CloseLine close_line_;
    // Held through close(), so that a second close returns once the interface is closed.
    Sync::Mutex close_mutex_{Sync::LockRank::interface_close};
    // Guards devices_, opened_devices_ and closed_.
    mutable Sync::Mutex mutex_{Sync::LockRank::device_list};
    bool closed_ = false; // also written under close_mutex_
    std::vector<DeviceInfo> devices_;
    OpenedChildren<IDevice> opened_devices_{mutex_};
    event_ptr<GenApiEvent> module_event_;
    // Read and written under the port's lock.
    uint32_t device_selector_ = 0;
    uint32_t gateway_selector_ = 0;
    uint32_t subnet_selector_ = 0;
};

} // namespace GenTL::Producer
