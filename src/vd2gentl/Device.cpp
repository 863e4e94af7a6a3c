#include "Device.hpp"

#include "Interface.hpp"


namespace VDGenTL {

std::string make_stream_id(const std::string& device_id) { return device_id + "/Stream0"; }

std::shared_ptr<Device> make_device(const GrabberCache::Entry& grabber, Interface& parent,
                                    const GenTL::Producer::DeviceInfo& info)
{
    return std::make_shared<Device>(grabber, parent, info);
}

Device::Device(const GrabberCache::Entry& grabber, Interface& parent, const GenTL::Producer::DeviceInfo& info)
    // Every device is opened exclusively, whatever the consumer asked for.
    : DeviceImpl(parent, info, GenTL::DEVICE_ACCESS_EXCLUSIVE),
      relay_(grabber.relay),
      listener_(grabber.listener),
      grabber_(grabber.grabber),
      in_use_(grabber.in_use),
      port_(grabber_.get(), info, info.id),
      stream_(*this, make_stream_id(info.id), *grabber_, *relay_)
{
    grabber_->setOverlayBitmapPathPosition(0);
    listener_->attach(*this);
    grabber_->addListener(listener_.get(), listener_event_mask);
    in_use_->store(true);
}

Device::~Device()
{
    // Closed: the camera may be opened again while this object finishes.
    in_use_->store(false);
    // No notice reaches this object once it is going. A device that dies
    // late finds its successor attached, whose registration it is too.
    if (listener_->detach(*this))
        end_registration(*grabber_, *listener_, listener_event_mask, device_info().id);
}

void Device::on_device_lost(VidorraLib::Grabber& /*caller*/) { DeviceImpl::on_device_lost(); }

std::shared_ptr<GenTL::Producer::IHandleTarget> Device::create_remote_device_port()
{
    return share_member<GenTL::Producer::IHandleTarget>(port_);
}

std::vector<std::string> Device::get_data_stream_ids() { return {make_stream_id(device_info().id)}; }

nonstd::expected<std::shared_ptr<GenTL::Producer::IDataStream>, GenTL::Error> Device::create_data_stream(
    const std::string& /*id*/)
{
    return share_member<GenTL::Producer::IDataStream>(stream_);
}

} // namespace VDGenTL
