// The device port's features: read-only views of the device info, the
// stream selector with the id of stream 0, and the GigE Vision constants.
#include "DeviceImpl.hpp"

namespace GenTL::Producer {

namespace gg = genicam_gen;

namespace {

// Returns a getter that reads one text of the device info into the caller's buffer. The qualified
// call runs DeviceImpl's own get_info even where a derived device overrides it, and the reported
// type is dropped. The lambda keeps a raw pointer, so it must not run after the device is gone.
Util::StringBufferGetter build_string_query(DeviceImpl& device, DEVICE_INFO_CMD command)
{
    return [d = &device, command](char* buffer, size_t length) {
        INFO_DATATYPE type = 0;
        size_t size = length;
        return d->DeviceImpl::get_info(command, &type, buffer, &size);
    };
}

template <class T>
Util::Getter<T> build_query(DeviceImpl& device, DEVICE_INFO_CMD command)
{
    // The query gets sizeof(T) as the buffer size, so a command whose value is wider than T fails
    // instead of writing past `value`.
    return [d = &device, command](T& value) {
        INFO_DATATYPE type = 0;
        size_t size = sizeof(T);
        return d->DeviceImpl::get_info(command, &type, &value, &size);
    };
}

Util::Getter<uint32_t> build_query_device_tltype(DeviceImpl& device)
{
    // DeviceType's value comes from tl_type_to_device_type: "GEV" gives 0 and "U3V" gives 4, and
    // any text not listed gives 5.
    return [d = &device](uint32_t& value) { return d->tl_type_to_device_type(value); };
}

// A text of the device info, which is fixed for the device's life: its
// register holds it whole.
void add_info_string(Util::GenApiInterfaceBuilder& builder, DeviceImpl& device, const std::string& name,
                     DEVICE_INFO_CMD command, const std::string& text)
{
    // The register length comes from the text's size here, at build time, which is enough because
    // the text never changes.
    builder.add_string_feature(name, Util::text_register_length(text.size()), build_string_query(device, command));
}

// Such a text the device may lack (-1014 from the info query): the feature
// reads as not available then, as the query does, instead of failing.
void add_optional_string(Util::GenApiInterfaceBuilder& builder, DeviceImpl& device, const std::string& name,
                         DEVICE_INFO_CMD command, const std::string& text)
{
    const std::string available = name + "_AvailableRegister";
    // `present` is fixed once, from whether the text is empty at build time, so availability never
    // changes afterwards.
    builder.add_bool_register_ro(available, [present = !text.empty()](bool& value) {
        value = present;
        return Error{};
    });
    // Linking pIsAvailable lets a GenApi client see the feature as unavailable, instead of a read
    // failing on the info query's -1014.
    builder.add_string_feature(name, Util::text_register_length(text.size()), build_string_query(device, command))
        .pIsAvailable = gg::link_elem{available};
}

} // namespace

void DeviceImpl::build_register_map(Util::GenApiInterfaceBuilder& builder)
{
    const DeviceInfo& info = device_info_;
    add_info_string(builder, *this, "DeviceID", DEVICE_INFO_ID, info.id);
    add_optional_string(builder, *this, "DeviceSerialNumber", DEVICE_INFO_SERIAL_NUMBER, info.serial_number);
    add_info_string(builder, *this, "DeviceVendorName", DEVICE_INFO_VENDOR, info.vendor);
    add_info_string(builder, *this, "DeviceModelName", DEVICE_INFO_MODEL, info.model);
    add_optional_string(builder, *this, "DeviceVersion", DEVICE_INFO_VERSION, info.version);
    builder.add_enumeration_feature("DeviceType", build_query_device_tltype(*this));
    add_info_string(builder, *this, "DeviceDisplayName", DEVICE_INFO_DISPLAYNAME, info.display_name);
    builder.add_uint64_feature("DeviceTimestampFrequency",
                               build_query<uint64_t>(*this, DEVICE_INFO_TIMESTAMP_FREQUENCY));
    builder.add_enumeration_feature("DeviceAccessStatus", build_query<uint32_t>(*this, DEVICE_INFO_ACCESS_STATUS));
    // Both optional texts become constant features only when the device info has them; otherwise
    // no node is made.
    if (device_info_.family_name)
        builder.add_constant_string("DeviceFamilyName", *device_info_.family_name);
    if (device_info_.manufacturer_info)
        builder.add_constant_string("DeviceManufacturerInfo", *device_info_.manufacturer_info);
    builder.add_constant_enumeration("DeviceEndianessMechanism", "Standard");

    gg::Integer* stream_selector = nullptr;
    // A StreamSelector from the reference description is kept with its own attributes, and its
    // category chain is added. Otherwise a bare node is made, outside any category.
    if (auto imported = builder.reference->import_node<gg::Integer>("StreamSelector")) {
        stream_selector = &builder.document.emplace(std::move(*imported));
        builder.ensure_category_chain(stream_selector->Name);
    } else {
        stream_selector = &builder.document.emplace(gg::make_node<gg::Integer>("StreamSelector"));
    }
    // The range is pinned to 0..0 because StreamID below always reads the id of stream 0.
    stream_selector->Min.set_value(0);
    stream_selector->Max.set_value(0);

    // The register length is queried through the same call. The wrapper hands the feature's
    // by-value size to get_data_stream_id by address.
    const auto stream_id = [this](char* buffer, size_t* size) {
        return DeviceImpl::get_data_stream_id(0, buffer, size);
    };
    builder.add_string_feature("StreamID", Util::queried_text_register_length(stream_id),
                               [stream_id](char* buffer, size_t size) { return stream_id(buffer, &size); });

    // The GigE Vision features exist only for a device whose transport type is exactly "GEV".
    if (device_info_.tl_type != "GEV")
        return;
    builder.add_constant_integer("GevDeviceMACAddress", static_cast<uint64_t>(device_info_.mac_address))
        .Representation = gg::IntRepresentation::MACAddress;
    builder.add_constant_integer("GevDeviceIPAddress", device_info_.ip_address).Representation =
        gg::IntRepresentation::IPV4Address;
    builder.add_constant_integer("GevDeviceSubnetMask", device_info_.subnet_mask).Representation =
        gg::IntRepresentation::IPV4Address;
    builder.add_constant_integer("GevDeviceGateway", device_info_.gateway).Representation =
        gg::IntRepresentation::IPV4Address;
    builder.add_constant_enumeration("DeviceChunkDataFormat", "GigEVision");
}

} // namespace GenTL::Producer
