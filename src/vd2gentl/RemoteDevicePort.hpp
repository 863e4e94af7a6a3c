#pragma once
// The camera's remote device port: its description (acquisition commands,
// image format, frame rate, analog video, device control constants and one
// feature per remaining camera property) and the registers behind it.
#include "DeviceControlFeatures.hpp"
#include "SharedGrabber.hpp"
#include "StreamFormatHandler.hpp"
#include "VCDPropertyFeatures.hpp"

#include "PortImpl.hpp"

#include "vidorra/vidorra.hpp"

#include <optional>
#include <string>

namespace VDGenTL {

class RemoteDevicePort final : public GenTL::Producer::RemoteDevicePortImpl {
public:
    // name: the device id. The grabber outlives the port.
    RemoteDevicePort(SharedGrabber* grabber, const GenTL::Producer::DeviceInfo& info, const std::string& name);
    ~RemoteDevicePort() override;

    // AcquisitionStart: -1004 while live, -10000 without a valid device,
    // -1010 with the SDK's text when live mode does not start.
    GenTL::Error start_acquisition();
    // AcquisitionStop: never fails.
    GenTL::Error stop_acquisition();

protected:
    // An SDK call that fails during the build fails the build: the port
    // access that started it answers the failure's GenTL error (-1010 and
    // the SDK's result code for a property call, -1001 naming the call for
    // a grabber call), and the next access builds again. No description
    // left incomplete by a failure is handed out. A lost camera is
    // described without what it can no longer tell.
    nonstd::expected<std::vector<std::string>, GenTL::Error> get_urls() override;
    GenTL::Producer::RegisterDescriptionInfo get_register_description_info() override;
    void build_register_map(GenTL::Producer::Util::GenApiInterfaceBuilder& builder) override;

private:
    void build_features(GenTL::Producer::Util::GenApiInterfaceBuilder& builder);
    // The camera's property set; fails the build when the SDK cannot give it.
    Util::VCDPropertyTree read_property_tree();
    // Keeps the error for get_urls and leaves the build.
    [[noreturn]] void fail_build(GenTL::Error error);

    SharedGrabber* const grabber_; // held by the device, which destroys the port first
    const GenTL::Producer::DeviceInfo identity_;
    GenICam::StreamFormatHandler format_handler_;
    GenICam::DeviceControlHandler device_control_handler_;
    GenICam::VCDPropertyHandler vcd_property_handler_;
    // Set by a failed build; read under the port's lock.
    std::optional<GenTL::Error> build_failure_;
};

} // namespace VDGenTL
