#pragma once
// The one interface module: the SDK's capture devices as GenTL devices,
// GigE Vision and USB3 Vision cameras only when their enumeration switch is
// on, the device-list-changed event when the SDK reports a change, and
// device open through the grabber cache.
#include "ListenerRelay.hpp"
#include "LockRanks.hpp"
#include "SharedGrabber.hpp"

#include "InterfaceImpl.hpp"

#include "vidorra/vidorra.hpp"

#include <atomic>

namespace VDGenTL {

class Interface final : public GenTL::Producer::InterfaceImpl, public NoticeTarget {
public:
    // Event mask of the SDK's device-list notices.
    static constexpr uint32_t device_list_event_mask = VidorraLib::GrabberListener::eDEVICE_LIST_CHANGED;

    Interface(GenTL::Producer::ISystem& parent, GenTL::Producer::InterfaceInfo info);
    // Ends the listener as the close does, if no close did.
    ~Interface() override;

    // SDK notice (notifier thread): the device set may have changed.
    void device_list_changed() override;

protected:
    nonstd::expected<std::vector<GenTL::Producer::DeviceInfo>, GenTL::Error>
    enumerate_devices(uint64_t timeout) override;
    nonstd::expected<std::shared_ptr<GenTL::Producer::IDevice>, GenTL::Error>
    create_device(const GenTL::Producer::DeviceInfo& info, GenTL::DEVICE_ACCESS_FLAGS flags) override;
    void build_register_map(GenTL::Producer::Util::GenApiInterfaceBuilder& builder) override;
    // Detaches from its listener (after a notice in progress) and ends the
    // listener's registration, within bounds.
    void end_interface() override;
    // Registers the listener unless it is registered or the interface has
    // ended it: the SDK's refusal otherwise.
    GenTL::Error listen_for_device_list_changes() override;

private:
    // The caller holds listener_mutex_, or is the last owner.
    void end_listener_locked();

    // What the SDK calls; declared before the grabber, which ends a
    // registration the SDK kept when it goes.
    ListenerRelay listener_;
    // Never opened: it only carries the listener registration.
    SharedGrabber notification_grabber_;
    // Written through the port, read by every device-list update (another
    // thread may do either).
    std::atomic<bool> gige_vision_enabled_{false};
    std::atomic<bool> usb3_vision_enabled_{false};
    // A registration, its later tries and its end are one at a time: the
    // module event, a list update and the close may run on different threads.
    GenTL::Sync::Mutex listener_mutex_{LockRanks::interface_listener};
    bool listener_registered_ = false;
    bool listener_ended_ = false; // by the close, or else by the destructor
};

// The DeviceInfo of one SDK device item.
GenTL::Producer::DeviceInfo make_device_info(const VidorraLib::VideoCaptureDeviceItem& item);

} // namespace VDGenTL
