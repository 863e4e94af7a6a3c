#include "Device.hpp"

#include "Interface.hpp"

#include "platform.hpp"

namespace VDGenTL {

std::string make_stream_id(const std::string& device_id) { return device_id + "/Stream0"; }

std::shared_ptr<Device> make_device(std::shared_ptr<VidorraLib::Grabber> grabber, std::shared_ptr<FrameRelay> relay,
                                    std::shared_ptr<std::atomic<bool>> in_use, Interface& parent,
                                    const GenTL::Producer::DeviceInfo& info)
{
    return std::make_shared<Device>(std::move(grabber), std::move(relay), std::move(in_use), parent, info);
}

Device::Device(std::shared_ptr<VidorraLib::Grabber> grabber, std::shared_ptr<FrameRelay> relay,
               std::shared_ptr<std::atomic<bool>> in_use, Interface& parent, const GenTL::Producer::DeviceInfo& info)
    // Every device is opened exclusively, whatever the consumer asked for.
    : DeviceImpl(parent, info, GenTL::DEVICE_ACCESS_EXCLUSIVE),
      relay_(std::move(relay)),
      grabber_(std::move(grabber)),
      in_use_(std::move(in_use)),
      port_(grabber_.get(), info, info.id),
      stream_(*this, make_stream_id(info.id), *grabber_, *relay_)
{
    grabber_->setOverlayBitmapPathPosition(0);
    grabber_->addListener(this, listener_event_mask);
    in_use_->store(true);
}

Device::~Device()
{
    // Closed: the camera may be opened again while this object finishes.
    in_use_->store(false);
    // The SDK may still be delivering a notice to this object: wait until it
    // has let go. A removal that failed is asked for again.
    grabber_->removeListener(this, listener_event_mask);
    while (grabber_->isListenerRegistered(this, listener_event_mask)) {
        GenTL::Platform::yield_processor();
        grabber_->removeListener(this, listener_event_mask);
    }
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
