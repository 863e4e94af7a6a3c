#include "RemoteDevicePort.hpp"

#include "Backend.hpp"
#include "Identity.hpp"
#include "PropertyCallbacks.hpp"
#include "VCDPropertyTree.hpp"

#include "GenApiInterfaceBuilder.hpp"

#include <fmt/format.h>

#include <new>
#include <stdexcept>

namespace VDGenTL {

using GenTL::Error;

namespace {

// Carries a failed build through the framework's description build, which
// then starts the next build from an empty register map.
struct BuildFailed : std::runtime_error {
    explicit BuildFailed(const std::string& what) : std::runtime_error(what) {}
};

} // namespace

// The camera's port speaks for the camera: none of its texts are the transport layer's.
RemoteDevicePort::RemoteDevicePort(SharedGrabber* grabber, const GenTL::Producer::DeviceInfo& info,
                                   const std::string& name)
    : RemoteDevicePortImpl(
          name, GenTL::Producer::make_port_info(GenTL::Producer::PortModule::remote_device, remote_port_name(), {},
                                                {info.vendor, info.model, info.tl_type, "dev_version"})),
      grabber_(grabber),
      identity_(info),
      format_handler_(grabber)
{
}

RemoteDevicePort::~RemoteDevicePort() = default;

Error RemoteDevicePort::start_acquisition()
{
    return grabber_->step([](VidorraLib::Grabber& g) -> Error {
        if (g.isLive())
            return Error{GenTL::GC_ERR_RESOURCE_IN_USE, "Acquisition already started"};
        if (!g.isDevValid())
            return Error{GenICam::device_invalid_code};
        if (!g.startLive(false))
            return Error{GenTL::GC_ERR_IO,
                         fmt::format("Grabber::startLive(): {}", GenICam::sdk_reason(g.getLastError()))};
        return {};
    });
}

Error RemoteDevicePort::stop_acquisition()
{
    grabber_->call(&VidorraLib::Grabber::stopLive);
    return {};
}

nonstd::expected<std::vector<std::string>, Error> RemoteDevicePort::get_urls()
{
    build_failure_.reset();
    auto urls = VirtualPortImpl::get_urls();
    if (!urls && build_failure_)
        return nonstd::unexpected(*std::exchange(build_failure_, std::nullopt));
    return urls;
}

GenTL::Producer::RegisterDescriptionInfo RemoteDevicePort::get_register_description_info()
{
    // The driver's record as it is now names the description. A camera that
    // has gone keeps the identity read when it was found; a failed query of
    // a camera that is there fails the build, as any other query does.
    const auto device = GenICam::unless_lost(grabber_->step([](const VidorraLib::Grabber& g) {
        return GenICam::judge_answer(g, "Grabber::getDev", g.getDev(), &VidorraLib::VideoCaptureDeviceItem::isValid);
    }));
    if (!device)
        fail_build(device.error());
    if (!device->isValid())
        return {identity_.vendor, identity_.model, ""};
    const auto names = read_device_names(*device);
    if (!names && names.error() == VD_E_DEVICE_NOT_CONNECTED)
        return {identity_.vendor, identity_.model, ""};
    if (!names)
        fail_build(GenICam::hr_error(names.error()));
    return {names->vendor, names->model, ""};
}

void RemoteDevicePort::build_register_map(GenTL::Producer::Util::GenApiInterfaceBuilder& builder)
{
    try {
        build_features(builder);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const BuildFailed&) {
        throw;
    } catch (...) {
        // The property and format code throws the SDK's result code.
        fail_build(GenICam::error_from_current_exception());
    }
}

void RemoteDevicePort::fail_build(Error error)
{
    log_backend_warning(fmt::format("Building the description of {} failed: {}", port_id(), error.message));
    build_failure_ = error;
    throw BuildFailed(error.message);
}

Util::VCDPropertyTree RemoteDevicePort::read_property_tree()
{
    // A lost camera is described without its properties; a collection the
    // SDK could not give for a camera that is there fails the build.
    auto items = GenICam::unless_lost(grabber_->step([](const VidorraLib::Grabber& g) {
        return GenICam::judge_answer(g, "Grabber::getAvailableVCDProperties", g.getAvailableVCDProperties(),
                                     [](const auto& collection) { return bool(collection); });
    }));
    if (!items)
        fail_build(items.error());
    return Util::VCDPropertyTree(std::move(*items));
}

void RemoteDevicePort::build_features(GenTL::Producer::Util::GenApiInterfaceBuilder& builder)
{
    builder.add_command_feature("AcquisitionStart", [this] { return start_acquisition(); });
    builder.add_command_feature("AcquisitionStop", [this] { return stop_acquisition(); });
    builder.add_constant_enumeration("AcquisitionMode", "Continuous");
    // Its value lives in the consumer's node map: no register.
    const genicam_gen::link_elem locked{builder.add_integer("TLParamsLocked").Name};

    // One snapshot of the property set: every property becomes at most one feature.
    Util::VCDPropertyTree tree = read_property_tree();
    if (Error e = format_handler_.build_register_map(builder, tree, locked); !e.ok())
        fail_build(std::move(e));
    device_control_handler_.build_device_control_features(builder);
    GenICam::build_device_identity_features(builder, identity_);
    vcd_property_handler_.build_vcd_properties(builder, tree);
}

} // namespace VDGenTL
