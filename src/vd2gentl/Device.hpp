#pragma once
// An opened camera: the device module over a grabber of the grabber cache,
// with its remote device port and its one data stream as members, and the
// SDK's device-lost notice turned into the device's lost state.
#include "DataStream.hpp"
#include "FrameRelay.hpp"
#include "GrabberCache.hpp"
#include "ListenerRelay.hpp"
#include "RemoteDevicePort.hpp"

#include "DeviceImpl.hpp"

#include "vidorra/vidorra.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace VDGenTL {

class Interface;

class Device final : public GenTL::Producer::DeviceImpl, public NoticeTarget {
public:
    // Every event of the grabber.
    static constexpr uint32_t listener_event_mask = VidorraLib::GrabberListener::eALL;

    // Use make_device: the device must be owned by a shared pointer, and it
    // has the camera only once its listener is registered. It shares the
    // cache entry's grabber and relays; once it has opened, it clears the
    // entry's in_use flag when it gives the camera back.
    Device(const GrabberCache::Entry& grabber, Interface& parent, const GenTL::Producer::DeviceInfo& info);
    // Gives the camera back as the close does, if no close did.
    ~Device() override;

    // SDK notice (notifier thread).
    void device_lost() override;

protected:
    std::shared_ptr<GenTL::Producer::IHandleTarget> create_remote_device_port() override;
    std::vector<std::string> get_data_stream_ids() override;
    nonstd::expected<std::shared_ptr<GenTL::Producer::IDataStream>, GenTL::Error>
    create_data_stream(const std::string& id) override;
    // Stops the frames and live mode, detaches from its listener relay
    // (after a notice in progress) and ends its registration, within bounds,
    // then frees the camera for the next open; the grabber stays open in the
    // cache.
    void end_device() override;

private:
    friend nonstd::expected<std::shared_ptr<Device>, GenTL::Error>
    make_device(const GrabberCache::Entry& grabber, Interface& parent, const GenTL::Producer::DeviceInfo& info);

    // Registers the listener, then makes sure the camera is still there: a
    // device the SDK would not tell of a lost camera must not open. On a
    // refusal nothing stays registered or recorded, and the device has
    // nothing to give back; a camera gone meanwhile, or a failed question
    // about it, gives the camera back as a close does.
    GenTL::Error add_listener();
    void release_camera();

    // Shared with the grabber cache; declared before the port and the stream,
    // which use them until they are gone, and the relays before the grabber.
    const std::shared_ptr<FrameRelay> relay_;
    const std::shared_ptr<StrandedRelays> stranded_;
    // What the SDK calls for this device; it stays with the grabber when the
    // SDK will not end its registration.
    const std::shared_ptr<ListenerRelay> listener_;
    const std::shared_ptr<SharedGrabber> grabber_;
    const std::shared_ptr<std::atomic<bool>> in_use_;
    RemoteDevicePort port_;
    DataStream stream_;
    // By the close, or else by the destructor; nothing to release until the
    // listener is registered.
    bool camera_released_ = true;
    // Whether the entry's in_use flag is this device's to clear: once it
    // has opened. Until then the open gives the claim back, after the
    // device is gone: cleared here too, it could end a claim that another
    // open made meanwhile.
    bool holds_claim_ = false;
};

// The SDK's refusal of the listener: -1001 "Grabber::addListener(): <text>";
// a camera gone before the listener was there: device_gone_error; a failed
// question whether it is: that failure.
nonstd::expected<std::shared_ptr<Device>, GenTL::Error>
make_device(const GrabberCache::Entry& grabber, Interface& parent, const GenTL::Producer::DeviceInfo& info);

// -1001 "Device no longer available": an open of a camera that is gone.
GenTL::Error device_gone_error();

// The one stream's id: the device id followed by "/Stream0".
std::string make_stream_id(const std::string& device_id);

} // namespace VDGenTL
