#include "Device.hpp"

#include "Attachments.hpp"
#include "Interface.hpp"
#include "VideoFormats.hpp"

#include "CloseWork.hpp"

#include <utility>


namespace VDGenTL {

std::string make_stream_id(const std::string& device_id) { return device_id + "/Stream0"; }

GenTL::Error device_gone_error() { return GenTL::Error{GenTL::GC_ERR_ERROR, "Device no longer available"}; }

nonstd::expected<std::shared_ptr<Device>, GenTL::Error>
make_device(const GrabberCache::Entry& grabber, Interface& parent, const GenTL::Producer::DeviceInfo& info)
{
    auto device = std::make_shared<Device>(grabber, parent, info);
    if (GenTL::Error refused = device->add_listener(); !refused.ok())
        return nonstd::unexpected(std::move(refused));
    return device;
}

Device::Device(const GrabberCache::Entry& grabber, Interface& parent, const GenTL::Producer::DeviceInfo& info)
    // Every device is opened exclusively, whatever the consumer asked for.
    : DeviceImpl(parent, info, GenTL::DEVICE_ACCESS_EXCLUSIVE),
      relay_(grabber.relay),
      stranded_(grabber.stranded),
      listener_(std::make_shared<ListenerRelay>()),
      grabber_(grabber.grabber),
      in_use_(grabber.in_use),
      port_(grabber_.get(), info, info.id),
      stream_(*this, make_stream_id(info.id), *grabber_, *relay_)
{
    grabber_->call(&VidorraLib::Grabber::setOverlayBitmapPathPosition, 0);
    listener_->attach(*this);
}

GenTL::Error Device::add_listener()
{
    // Recorded before the SDK has the listener: a failure after that would
    // leave it registered over a relay that dies with the device, on a
    // grabber that lives on in the cache.
    attachments().add(*grabber_, listener_.get(), nullptr);
    bool registered = false;
    GenTL::Error answer;
    try {
        answer = grabber_->step([&](VidorraLib::Grabber& g) {
            GenTL::Error added = try_add_registration(g, *listener_, listener_event_mask);
            if (!added.ok())
                return added;
            registered = true;
            // The SDK told nobody of a camera lost before the listener was
            // there; one lost from now on is heard.
            return GenICam::device_state(g);
        });
    } catch (...) {
        // Registered, the destructor ends it as a close does.
        if (registered)
            camera_released_ = false;
        else
            attachments().remove(*grabber_, listener_.get());
        throw;
    }
    if (!registered) {
        attachments().remove(*grabber_, listener_.get());
        return answer;
    }
    camera_released_ = false;
    if (answer.ok()) {
        // Opened: the claim on the camera is the device's to give back.
        holds_claim_ = true;
        return {};
    }
    release_camera();
    if (answer.code == GenICam::device_invalid_code)
        return device_gone_error();
    return answer;
}

Device::~Device()
{
    try {
        release_camera();
    } catch (...) {
        // Every step ran; what failed has nowhere to go from a destructor.
    }
}

void Device::end_device() { release_camera(); }

void Device::release_camera()
{
    if (std::exchange(camera_released_, true))
        return;
    // Every step, whatever one of them throws: once marked released, the
    // camera must not stay in use.
    GenTL::Producer::CloseSteps steps;
    steps.run([&] { stream_.end_camera(); });
    // No frame of the camera reaches this object any more: the next device
    // may take the grabber over while this one waits for its listener.
    if (holds_claim_)
        in_use_->store(false);
    // No notice reaches this object from now on; a registration the SDK
    // keeps stays with the grabber, leading nowhere.
    steps.run([&] { listener_->detach(*this); });
    steps.run([&] {
        // Kept unless the SDK has let go for certain: a relay it may still
        // call must not die with this object (a failure after the tries,
        // such as their warning running out of memory, keeps it too).
        bool ended = false;
        try {
            ended = end_registration(*grabber_, *listener_, listener_event_mask, device_info().id);
        } catch (...) {
            stranded_->keep(listener_);
            throw;
        }
        if (ended)
            attachments().remove(*grabber_, listener_.get());
        else
            stranded_->keep(listener_);
    });
    steps.finish();
}

void Device::device_lost() { on_device_lost(); }

std::shared_ptr<GenTL::Producer::IHandleTarget> Device::create_remote_device_port()
{
    return share_member<GenTL::Producer::IHandleTarget>(port_);
}

std::vector<std::string> Device::get_data_stream_ids() { return {make_stream_id(device_info().id)}; }

nonstd::expected<std::shared_ptr<GenTL::Producer::IDataStream>, GenTL::Error>
Device::create_data_stream(const std::string& /*id*/)
{
    stream_.begin_opening();
    return share_member<GenTL::Producer::IDataStream>(stream_);
}

} // namespace VDGenTL
