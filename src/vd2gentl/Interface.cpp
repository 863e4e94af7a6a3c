#include "Interface.hpp"

#include "Attachments.hpp"
#include "Backend.hpp"
#include "Device.hpp"
#include "GrabberCache.hpp"
#include "Identity.hpp"
#include "VideoFormats.hpp"

#include "GenApiInterfaceBuilder.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

namespace VDGenTL {

namespace gg = genicam_gen;
using GenTL::Error;
using GenTL::Producer::DeviceInfo;

DeviceInfo make_device_info(const VidorraLib::VideoCaptureDeviceItem& item)
{
    DeviceInfo info;
    // The SDK is asked in this order: serial number, version, unique name,
    // model, vendor, base name.
    if (!get_device_serial(item, info.serial_number))
        info.serial_number.clear();
    if (!get_device_version(item, info.version))
        info.version.clear();
    info.id = to_utf8(item.getUniqueName_());
    info.model = get_device_model(item);
    info.vendor = get_device_vendor(item);
    info.display_name = to_utf8(item.getBaseName_());
    info.tl_type = "Custom";
    info.tl_version_major = 1;
    info.tl_version_minor = 0;
    info.access_status = GenTL::DEVICE_ACCESS_STATUS_READWRITE;
    return info;
}

namespace {

// The list update's answer for a device the SDK cannot name.
Error unnamed_device_error()
{
    return Error{GenTL::GC_ERR_ERROR, "VideoCaptureDeviceItem::getUniqueName_: the SDK gave no name"};
}

Error library_closing_error() { return Error{GenTL::GC_ERR_NOT_INITIALIZED, "The producer is being closed"}; }

Error device_in_use_error() { return Error{GenTL::GC_ERR_RESOURCE_IN_USE, "Device already opened"}; }

// A device over a grabber that this open has claimed. When none opens, the
// claim goes back here, once the device that failed is gone (it has ended
// its listener's registration by then).
nonstd::expected<std::shared_ptr<GenTL::Producer::IDevice>, Error>
make_claimed_device(const GrabberCache::Entry& entry, Interface& parent, const DeviceInfo& info)
{
    try {
        auto device = make_device(entry, parent, info);
        if (!device) {
            entry.in_use->store(false);
            return nonstd::unexpected(std::move(device.error()));
        }
        return *std::move(device);
    } catch (...) {
        entry.in_use->store(false);
        throw;
    }
}

// Opens the camera on a new grabber under the id this open reserved, and
// makes its device.
nonstd::expected<std::shared_ptr<GenTL::Producer::IDevice>, Error>
open_on_new_grabber(Interface& parent, const DeviceInfo& info, const GrabberCache::Reservation& reservation)
{
    GrabberCache::Entry fresh = GrabberCache::fresh();
    // A list the SDK cannot give says so: the camera may well be there.
    const auto list = get_device_list(*fresh.grabber);
    if (!list)
        return nonstd::unexpected(list.error());
    const VidorraLib::VideoCaptureDeviceItem* found = nullptr;
    bool unnamed = false;
    for (const auto& item : **list) {
        const std::string name = to_utf8(item.getUniqueName_());
        unnamed = unnamed || name.empty();
        if (name == info.id) {
            found = &item;
            break;
        }
    }
    if (found == nullptr)
        return nonstd::unexpected(unnamed ? unnamed_device_error() : device_gone_error());
    const auto refused = fresh.grabber->step([found](VidorraLib::Grabber& g) -> std::optional<VidorraLib::Error> {
        if (g.openDev(*found))
            return std::nullopt;
        return g.getLastError();
    });
    // The one SDK-call text without "()": consumers have long matched it.
    if (refused)
        return nonstd::unexpected(
            Error{GenTL::GC_ERR_ERROR, fmt::format("Grabber::openDev: {}", GenICam::sdk_reason(*refused))});
    if (!grabber_cache().store(reservation, fresh))
        return nonstd::unexpected(library_closing_error());
    return make_claimed_device(fresh, parent, info);
}

} // namespace

Interface::Interface(GenTL::Producer::ISystem& parent, GenTL::Producer::InterfaceInfo info)
    : InterfaceImpl(parent, std::move(info))
{
    listener_.attach(*this);
    // Recorded before the SDK may have it, for the unload.
    attachments().add(notification_grabber_, &listener_, nullptr);
    try {
        // The device list works without the SDK's notices: a refusal leaves
        // the interface open, and the next module event or list update asks
        // again.
        if (Error refused = listen_for_device_list_changes(); !refused.ok())
            log_backend_warning(fmt::format("{} hears no device-list changes for now: {}", id(), refused.message));
    } catch (...) {
        // Whatever the SDK has ends with the grabber, which goes now.
        attachments().remove(notification_grabber_);
        throw;
    }
}

Interface::~Interface()
{
    // The last owner: nobody else is in here.
    end_listener_locked();
    // A registration the SDK kept ends with the grabber, right after this.
    attachments().remove(notification_grabber_);
}

void Interface::end_interface()
{
    std::lock_guard lock(listener_mutex_);
    end_listener_locked();
}

Error Interface::listen_for_device_list_changes()
{
    std::lock_guard lock(listener_mutex_);
    if (listener_registered_ || listener_ended_)
        return {};
    Error refused = notification_grabber_.step(
        [this](VidorraLib::Grabber& g) { return try_add_registration(g, listener_, device_list_event_mask); });
    listener_registered_ = refused.ok();
    return refused;
}

void Interface::end_listener_locked()
{
    if (std::exchange(listener_ended_, true))
        return;
    // No notice reaches this object from now on, whether or not the SDK
    // ends the registration.
    listener_.detach(*this);
    if (!listener_registered_ || end_registration(notification_grabber_, listener_, device_list_event_mask, id()))
        attachments().remove(notification_grabber_, &listener_);
}

void Interface::device_list_changed() { fire_device_list_changed(); }

nonstd::expected<std::vector<DeviceInfo>, Error> Interface::enumerate_devices(uint64_t /*timeout*/)
{
    const SharedGrabber grabber;
    const auto read = get_device_list(grabber);
    if (!read)
        return nonstd::unexpected(read.error());
    const device_info_list& list = *read;
    const bool gige = gige_vision_enabled_.load();
    const bool usb3 = usb3_vision_enabled_.load();
    std::vector<DeviceInfo> devices;
    devices.reserve(list->size());
    for (const auto& item : *list) {
        if (!gige && is_gige_device(item))
            continue;
        if (!usb3 && is_usb3_device(item))
            continue;
        DeviceInfo info = make_device_info(item);
        // A device the SDK cannot name has no id to be listed under.
        if (info.id.empty())
            return nonstd::unexpected(unnamed_device_error());
        devices.push_back(std::move(info));
    }
    return devices;
}

nonstd::expected<std::shared_ptr<GenTL::Producer::IDevice>, Error>
Interface::create_device(const DeviceInfo& info, GenTL::DEVICE_ACCESS_FLAGS /*flags*/)
{
    // Every camera's open takes the cache's lock, so no grabber is called
    // under it: a grabber's calls wait for that camera's stop, format change
    // or close, which is no other camera's business. Asking whether the
    // camera is still there waits for a close of it still at work on the
    // grabber.
    using Outcome = GrabberCache::Claim::Outcome;
    GrabberCache::Claim claim =
        grabber_cache().claim(info.id, [](const GrabberCache::Entry& entry) -> nonstd::expected<bool, Error> {
            Error state = entry.grabber->step(GenICam::device_state);
            if (state.ok() || state.code == GenICam::device_invalid_code)
                return state.ok();
            return nonstd::unexpected(std::move(state));
        });
    switch (claim.outcome) {
    case Outcome::claimed: return make_claimed_device(claim.entry, *this, info);
    case Outcome::reserved: return open_on_new_grabber(*this, info, *claim.reservation);
    case Outcome::unanswered: return nonstd::unexpected(std::move(claim.error));
    case Outcome::closing: return nonstd::unexpected(library_closing_error());
    case Outcome::in_use: return nonstd::unexpected(device_in_use_error());
    case Outcome::ask:     // claim() asks and goes on
    case Outcome::changed: // claim() asks the new grabber
        break;
    }
    // Not reached: whatever it is, this open has claimed nothing.
    return nonstd::unexpected(device_in_use_error());
}

void Interface::build_register_map(GenTL::Producer::Util::GenApiInterfaceBuilder& builder)
{
    InterfaceImpl::build_register_map(builder);

    gg::Boolean gige;
    gige.Name = "EnumerationGigEVisionEnable";
    gige.Value = gg::ValueOrLink<bool>::literal(false);
    gg::Boolean& gige_node = builder.add_boolean_node(std::move(gige));
    gg::Boolean usb3;
    usb3.Name = "EnumerationUSB3VisionEnable";
    usb3.Value = gg::ValueOrLink<bool>::literal(false);
    gg::Boolean& usb3_node = builder.add_boolean_node(std::move(usb3));

    // One-byte switches; a write stores the switch and then tells the
    // consumer that the device list may look different now.
    const auto add_switch = [&](gg::Boolean& feature, std::atomic<bool>& flag) {
        gg::IntReg& reg = builder.add_bool_register(
            feature.Name + "Register",
            [&flag](bool& value) {
                value = flag.load();
                return Error{};
            },
            [this, &flag](bool value) {
                flag.store(value);
                fire_device_list_changed();
                return Error{};
            });
        reg.Cachable = gg::CachingMode::NoCache;
        feature.Value = gg::link_elem{reg.Name};
    };
    add_switch(gige_node, gige_vision_enabled_);
    add_switch(usb3_node, usb3_vision_enabled_);

    gg::Category category;
    category.Name = "EnumerationControl";
    gg::Category& control = builder.add_category_node(std::move(category));
    control.add_feature(gige_node.Name);
    control.add_feature(usb3_node.Name);
    builder.add_to_category(control, "Root");
}

} // namespace VDGenTL
