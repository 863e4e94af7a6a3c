// The interface port's features: interface information, the device list
// behind a selector, the GigE Vision subnet and gateway lists, and the
// device-list-changed event.
#include "InterfaceImpl.hpp"

#include "InfoWriters.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace GenTL::Producer {

namespace gg = genicam_gen;
using Util::GenApiInterfaceBuilder;

namespace {

// The error for a device selector at or beyond the current device count.
Error device_selector_out_of_range() { return Error{GC_ERR_INVALID_INDEX, "DeviceSelector >= iNumDevices"}; }

Error item_out_of_range(const std::string& name, uint32_t selector, size_t count)
{
    // Example: ("GevInterfaceGateway", 3, 2) gives "GevInterfaceGateway (3) >= num items (2)".
    return Error{GC_ERR_INVALID_INDEX, fmt::format("{} ({}) >= num items ({})", name, selector, count)};
}

// A selector over a list of `count()` entries: its value register over the
// variable, a max and an availability register, and the Integer. Returns
// the availability register.
gg::IntReg& add_selector(GenApiInterfaceBuilder& builder, const std::string& name, std::function<size_t()> count,
                         uint32_t& selector, const gg::link_elem& invalidator, std::optional<uint64_t> event_id)
{
    gg::IntReg& max = builder.add_uint_register_ro(name + "MaxRegister", [count](uint32_t& value) -> Error {
        const size_t n = count();
        // The max is the last valid index. Three entries give 2; an empty list gives 0, and the
        // availability register then reads false.
        value = n == 0 ? 0 : static_cast<uint32_t>(n - 1);
        return {};
    });
    gg::IntReg& available = builder.add_bool_register_ro(name + "AvailableRegister", [count](bool& value) -> Error {
        value = count() > 0;
        return {};
    });
    // The value register reads and writes the caller's `selector` variable, so that variable must
    // outlive the built description.
    gg::IntReg& value = builder.add_uint_value_register(name + "Register", selector, {});
    // With an invalidator, such as the device-list update command, every register of the selector
    // is re-read after it fires; the fixed lists pass none.
    if (!invalidator.empty()) {
        max.pInvalidator = {invalidator};
        available.pInvalidator = {invalidator};
        value.pInvalidator = {invalidator};
    }
    // Only the max and availability registers carry the event id. The value register keeps its
    // selection across a list change.
    if (event_id) {
        max.EventID = event_id;
        available.EventID = event_id;
    }
    gg::Integer& node = builder.add_integer(name);
    node.Value = gg::link_elem{value.Name};
    node.Min.set_value(0);
    // Max is linked, not fixed, so the range follows `count()` on each read.
    node.Max.set_link(max.Name);
    node.pIsAvailable = gg::link_elem{available.Name};
    if (event_id)
        node.EventID = event_id;
    return available;
}

// Getter of one field of the selected entry of a list that never changes.
template <class R, class T>
Util::Getter<R> build_item_query(const std::vector<T>& list, uint32_t& selector, const std::string& name,
                                 std::function<R(const T&)> field)
{
    // The list and the selector are captured by reference and must outlive the getter. Each read
    // checks the selector against the list size, so an out-of-range selector gives
    // GC_ERR_INVALID_INDEX instead of an out-of-bounds read.
    return [&list, &selector, name, field = std::move(field)](R& value) -> Error {
        if (selector >= list.size())
            return item_out_of_range(name, selector, list.size());
        value = field(list[selector]);
        return {};
    };
}

// The interface's own texts are fixed for its life: each register holds
// its text whole.
void addInfoString(InterfaceImpl& iface, GenApiInterfaceBuilder& builder, std::string name, INTERFACE_INFO_CMD command)
{
    // The register length is set once, at build time, from the text queried then. This relies on
    // the interface's texts never changing.
    const uint64_t length = Util::queried_text_register_length([&iface, command](char* buffer, size_t* size) {
        INFO_DATATYPE type = 0;
        // This qualified call reaches InterfaceImpl's own get_info, not an override.
        return iface.InterfaceImpl::get_info(command, &type, buffer, size);
    });
    builder.add_string_feature(std::move(name), length, [i = &iface, command](char* buffer, size_t size) {
        INFO_DATATYPE type = 0;
        // get_info writes the needed size back through its size pointer, so a local copy takes it,
        // and the builder's `size` stays unchanged.
        size_t local = size;
        return static_cast<IInterface*>(i)->get_info(command, &type, buffer, &local);
    });
}

std::string interface_type_entry(const std::string& tl_type)
{
    // The two transport-layer type codes shown here map to enumeration entry names; any other code
    // is used as it stands.
    if (tl_type == "GEV")
        return "GigEVision";
    if (tl_type == "U3V")
        return "USB3Vision";
    return tl_type;
}

// A text of the selected device as its device info answers it, whole.
Util::StringGetter selected_device_text(InterfaceImpl& iface, DEVICE_INFO_CMD command)
{
    return [i = &iface, command](std::string& value) -> Error {
        // The selected device is looked up on each read, so the text follows both the selector and
        // the current list.
        const auto selected = i->selected_device_info();
        if (!selected)
            return device_selector_out_of_range();
        // read_info_text fetches the text whole, retrying if it grew, because the register length
        // was set from an empty text.
        return read_info_text(
            [&](char* buffer, size_t* size) {
                INFO_DATATYPE type = 0;
                return i->get_device_info(selected->id.c_str(), command, &type, buffer, size);
            },
            value);
    };
}

// An availability register for a text the selected device may lack: it
// then reads as not available, as on the device's own port, instead of
// failing its read.
gg::link_elem add_selected_text_availability(GenApiInterfaceBuilder& builder, InterfaceImpl& iface,
                                             const std::string& name, std::string DeviceInfo::*field)
{
    const gg::IntReg& reg =
        builder.add_bool_register_ro(name + "_AvailableRegister", [i = &iface, field](bool& value) -> Error {
            const auto selected = i->selected_device_info();
            // A member pointer picks the text; an empty value reads as not available. With no
            // device selected, the availability also reads false.
            value = selected && !((*selected).*field).empty();
            return {};
        });
    return gg::link_elem{reg.Name};
}

} // namespace

void InterfaceImpl::build_register_map(GenApiInterfaceBuilder& builder)
{
    addInfoString(*this, builder, "InterfaceID", INTERFACE_INFO_ID);
    addInfoString(*this, builder, "InterfaceDisplayName", INTERFACE_INFO_DISPLAYNAME);
    builder.add_constant_enumeration("InterfaceType", interface_type_entry(interface_info_.tl_type));
    builder.add_constant_integer("InterfaceTLVersionMajor", 1);
    builder.add_constant_integer("InterfaceTLVersionMinor", 5);
    // A write to this command runs a device-list update; the command's register also invalidates
    // the device selector below.
    const gg::IntReg& update =
        builder.add_command_feature("DeviceUpdateList", [this] { return update_device_list(nullptr, 1000); });

    builder.add_event_feature("DeviceListChanged", device_list_changed_event_id);

    // The count is read under mutex_, as the list may change during an update.
    const auto device_count = [this] {
        std::lock_guard lock(mutex_);
        return devices_.size();
    };
    // Every device feature gated on `available` reads as unavailable while the device list is
    // empty.
    const gg::link_elem available{add_selector(builder, "DeviceSelector", device_count, device_selector_,
                                               gg::link_elem{update.Name}, device_list_changed_event_id)
                                      .Name};

    // Getter of a field of the selected device.
    const auto device_item = [this]<class R>(std::function<R(const DeviceInfo&)> field) {
        // The selector is checked again under mutex_ on each read, because an update can shrink
        // the list below the current selector.
        return Util::Getter<R>([this, field = std::move(field)](R& value) -> Error {
            std::lock_guard lock(mutex_);
            if (device_selector_ >= devices_.size())
                return device_selector_out_of_range();
            value = field(devices_[device_selector_]);
            return {};
        });
    };

    // The list may gain a device with longer texts after this description
    // is built: the registers of the selected device's texts take their
    // length from the selected device.
    const uint64_t least = Util::text_register_length(0);
    builder.add_open_length_string_feature("DeviceID", least, selected_device_text(*this, DEVICE_INFO_ID))
        .pIsAvailable = available;
    builder.add_open_length_string_feature("DeviceVendorName", least, selected_device_text(*this, DEVICE_INFO_VENDOR))
        .pIsAvailable = available;
    builder.add_open_length_string_feature("DeviceModelName", least, selected_device_text(*this, DEVICE_INFO_MODEL))
        .pIsAvailable = available;
    // The serial number has its own availability, so a device without one shows the feature as
    // unavailable instead of failing its read.
    const gg::link_elem serial_available =
        add_selected_text_availability(builder, *this, "DeviceSerialNumber", &DeviceInfo::serial_number);
    builder
        .add_open_length_string_feature("DeviceSerialNumber", least,
                                        selected_device_text(*this, DEVICE_INFO_SERIAL_NUMBER))
        .pIsAvailable = serial_available;

    // Not a node of the reference: made here in full.
    const gg::link_elem version_available =
        add_selected_text_availability(builder, *this, "DeviceVersion", &DeviceInfo::version);
    builder.add_open_length_string_register("DeviceVersion_Register", "DeviceVersionLengthRegister", least,
                                            [this](std::string& value) -> Error {
                                                const auto selected = selected_device_info();
                                                // Without a selected device, the read fails with
                                                // GC_ERR_INVALID_INDEX, while the availability
                                                // register reads false.
                                                if (!selected)
                                                    return Error{GC_ERR_INVALID_INDEX};
                                                value = selected->version;
                                                return {};
                                            });
    gg::String version = gg::make_node<gg::String>("DeviceVersion");
    version.ToolTip = "Version of the remote Device.";
    version.Description = "Version of the remote Device.";
    version.DisplayName = "Device Version";
    version.Visibility = gg::Visibility::Expert;
    version.ImposedAccessMode = gg::AccessMode::RO;
    version.pIsAvailable = version_available;
    version.Value = gg::link_elem{"DeviceVersion_Register"};
    const gg::String& version_node = builder.document.emplace(std::move(version));
    builder.add_to_category(version_node, "DeviceEnumeration");
    // The node is linked into the selector's pSelected only when no such link is there yet, so the
    // link never appears twice.
    if (gg::Integer* selector = builder.document.find<gg::Integer>("DeviceSelector")) {
        const gg::link_elem link{"DeviceVersion"};
        if (std::find(selector->pSelected.begin(), selector->pSelected.end(), link) == selector->pSelected.end())
            selector->pSelected.push_back(link);
    }

    gg::String& user_id = builder.add_string("DeviceUserID");
    builder.add_open_length_string_register("DeviceUserIDRegister", "DeviceUserIDLengthRegister", least,
                                            selected_device_text(*this, DEVICE_INFO_USER_DEFINED_NAME));
    builder.add_bool_register_ro("DeviceUserID_AvailableRegister", [this](bool& value) -> Error {
        const auto selected = selected_device_info();
        // Unlike the serial number, the user name counts as available whenever it is set, even
        // when it is empty.
        value = selected && selected->user_defined_name.has_value();
        return {};
    });
    user_id.Value = gg::link_elem{"DeviceUserIDRegister"};
    user_id.pIsAvailable = gg::link_elem{"DeviceUserID_AvailableRegister"};

    builder
        .add_enumeration_feature("DeviceAccessStatus",
                                 [this](uint32_t& value) -> Error {
                                     // The lock covers only the selector check and the copy of the
                                     // id; the device-info query runs after it is released.
                                     std::string id;
                                     {
                                         std::lock_guard lock(mutex_);
                                         if (device_selector_ >= devices_.size())
                                             return device_selector_out_of_range();
                                         id = devices_[device_selector_].id;
                                     }
                                     INFO_DATATYPE type = 0;
                                     // The access status is written straight into the 4-byte
                                     // `value`, with the size set to match.
                                     size_t size = sizeof(value);
                                     return get_device_info(id.c_str(), DEVICE_INFO_ACCESS_STATUS, &type, &value,
                                                            &size);
                                 })
        .pIsAvailable = available;
    builder
        .add_integer_feature("DeviceTLVersionMajor", device_item(std::function<uint32_t(const DeviceInfo&)>(
                                                         [](const DeviceInfo& d) { return d.tl_version_major; })))
        .pIsAvailable = available;
    builder
        .add_integer_feature("DeviceTLVersionMinor", device_item(std::function<uint32_t(const DeviceInfo&)>(
                                                         [](const DeviceInfo& d) { return d.tl_version_minor; })))
        .pIsAvailable = available;

    // IFUpdateDeviceList and device opens change the list and its entries
    // without a write to this port: no register of it is cached.
    if (interface_info_.tl_type != "GEV") {
        builder.make_registers_uncached();
        return;
    }

    builder.add_constant_integer("GevInterfaceMACAddress", static_cast<uint64_t>(interface_info_.mac_address))
        .Representation = gg::IntRepresentation::MACAddress;

    // The subnet and gateway lists are the interface's own members. They are captured by
    // reference, and no selector invalidation is set for them.
    const std::vector<GEVSubnet>& subnets = interface_info_.subnets;
    const gg::link_elem subnet_available{add_selector(
                                             builder, "GevInterfaceSubnetSelector",
                                             [&subnets] { return subnets.size(); }, subnet_selector_, {}, std::nullopt)
                                             .Name};
    builder
        .add_ipv4_feature("GevInterfaceSubnetIPAddress", build_item_query<uint32_t, GEVSubnet>(
                                                             subnets, subnet_selector_, "GevInterfaceSubnetIPAddress",
                                                             [](const GEVSubnet& s) { return s.ip_address; }))
        .pIsAvailable = subnet_available;
    builder
        .add_ipv4_feature("GevInterfaceSubnetMask",
                          build_item_query<uint32_t, GEVSubnet>(subnets, subnet_selector_, "GevInterfaceSubnetMask",
                                                                [](const GEVSubnet& s) { return s.subnet_mask; }))
        .pIsAvailable = subnet_available;

    const std::vector<uint32_t>& gateways = interface_info_.gateways;
    // The gateway list has its own selector and selection variable, separate from the subnet
    // selector.
    const gg::link_elem gateway_available{add_selector(
                                              builder, "GevInterfaceGatewaySelector",
                                              [&gateways] { return gateways.size(); }, gateway_selector_, {},
                                              std::nullopt)
                                              .Name};
    builder
        .add_ipv4_feature("GevInterfaceGateway",
                          build_item_query<uint32_t, uint32_t>(gateways, gateway_selector_, "GevInterfaceGateway",
                                                               [](const uint32_t& g) { return g; }))
        .pIsAvailable = gateway_available;

    // Device addresses use device_item, which locks the list for each read, unlike the fixed
    // subnet and gateway getters.
    builder
        .add_ipv4_feature("GevDeviceIPAddress", device_item(std::function<uint32_t(const DeviceInfo&)>(
                                                    [](const DeviceInfo& d) { return d.ip_address; })))
        .pIsAvailable = available;
    builder
        .add_ipv4_feature("GevDeviceSubnetMask", device_item(std::function<uint32_t(const DeviceInfo&)>(
                                                     [](const DeviceInfo& d) { return d.subnet_mask; })))
        .pIsAvailable = available;
    builder
        .add_ipv4_feature("GevDeviceGateway", device_item(std::function<uint32_t(const DeviceInfo&)>(
                                                  [](const DeviceInfo& d) { return d.gateway; })))
        .pIsAvailable = available;
    builder
        .add_mac_address_feature("GevDeviceMACAddress", device_item(std::function<int64_t(const DeviceInfo&)>(
                                                            [](const DeviceInfo& d) { return d.mac_address; })))
        .pIsAvailable = available;
    // This call is reached only for GigE Vision; other types already made their registers uncached
    // above.
    builder.make_registers_uncached();
}

} // namespace GenTL::Producer
