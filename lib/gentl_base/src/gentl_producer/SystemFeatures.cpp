// The system port's features: transport-layer information, the interface
// list behind a selector, and the interface-list-changed event.
#include "SystemImpl.hpp"

#include "InfoWriters.hpp"

namespace GenTL::Producer {

namespace gg = genicam_gen;

namespace {

// The texts are fixed for the system's life: each register holds its text
// whole, and is never shorter than least_length.
void addInfoString(SystemImpl& system, Util::GenApiInterfaceBuilder& builder, std::string name, TL_INFO_CMD command,
                   uint64_t least_length)
{
    const auto query = [sys = &system, command](char* buffer, size_t* size) {
        INFO_DATATYPE type = 0;
        return sys->SystemImpl::get_info(command, &type, buffer, size);
    };
    builder.add_string_feature(std::move(name), Util::queried_text_register_length(query, least_length),
                               [query](char* buffer, size_t size) { return query(buffer, &size); });
}

void addInfoUInt32(SystemImpl& system, Util::GenApiInterfaceBuilder& builder, std::string name, TL_INFO_CMD command)
{
    builder.add_integer_feature(std::move(name), [sys = &system, command](uint32_t& value) {
        INFO_DATATYPE type = 0;
        size_t size = sizeof(value);
        return sys->SystemImpl::get_info(command, &type, &value, &size);
    });
}

std::string tl_type_entry(const std::string& tl_type)
{
    if (tl_type == "GEV")
        return "GigEVision";
    if (tl_type == "U3V")
        return "USB3Vision";
    return tl_type;
}

Error unexpected_selector() { return Error{GC_ERR_INVALID_INDEX, "Unexpected interface selector"}; }

} // namespace

template <class T>
std::function<Error(T&)> SystemImpl::build_query_if_info_value(std::function<T(const InterfaceInfo&)> field)
{
    return [this, field = std::move(field)](T& value) -> Error {
        std::lock_guard lock(list_mutex_);
        if (interface_selector_ >= interfaces_.size())
            return unexpected_selector();
        value = field(interfaces_[interface_selector_]);
        return {};
    };
}

void SystemImpl::build_register_map(Util::GenApiInterfaceBuilder& builder)
{
    addInfoString(*this, builder, "TLID", TL_INFO_ID, 4128);
    addInfoString(*this, builder, "TLVendorName", TL_INFO_VENDOR, 256);
    addInfoString(*this, builder, "TLModelName", TL_INFO_MODEL, 256);
    addInfoString(*this, builder, "TLVersion", TL_INFO_VERSION, 256);
    addInfoString(*this, builder, "TLFileName", TL_INFO_NAME, 256);
    addInfoString(*this, builder, "TLDisplayName", TL_INFO_DISPLAYNAME, 256);
    addInfoString(*this, builder, "TLPath", TL_INFO_PATHNAME, 4096);
    builder.add_constant_enumeration("TLType", tl_type_entry(tl_info_->tl_type));
    addInfoUInt32(*this, builder, "GenTLVersionMajor", TL_INFO_GENTL_VER_MAJOR);
    addInfoUInt32(*this, builder, "GenTLVersionMinor", TL_INFO_GENTL_VER_MINOR);
    builder.add_constant_integer("GenTLSFNCVersionMajor", 1);
    builder.add_constant_integer("GenTLSFNCVersionMinor", 2);

    builder.add_command_feature("InterfaceUpdateList", [this] { return update_interface_list(nullptr, 1000); });
    // The list may gain an interface with longer texts after this
    // description is built: their registers take their length from the
    // selected interface.
    builder.add_open_length_string_feature("InterfaceID", Util::text_register_length(0), [this](std::string& value) {
        return read_info_text(
            [this](char* buffer, size_t* size) { return get_interface_id(interface_selector_, buffer, size); }, value);
    });
    builder.add_open_length_string_feature("InterfaceDisplayName", Util::text_register_length(0),
                                           [this](std::string& value) -> Error {
                                               std::lock_guard lock(list_mutex_);
                                               if (interface_selector_ >= interfaces_.size())
                                                   return unexpected_selector();
                                               value = interfaces_[interface_selector_].display_name;
                                               return {};
                                           });

    gg::Integer& selector = builder.add_integer("InterfaceSelector");
    selector.Value = gg::link_elem{"InterfaceSelectorRegister"};
    selector.Min.set_value(0);
    selector.Max.reset();
    selector.Max.set_link("InterfaceSelectorMaxRegister");
    selector.EventID = interface_list_changed_event_id;
    builder.add_uint_value_register("InterfaceSelectorRegister", interface_selector_, {});
    builder.add_uint_register_ro("InterfaceSelectorMaxRegister", [this](uint32_t& value) -> Error {
        std::lock_guard lock(list_mutex_);
        value = interfaces_.empty() ? 0 : static_cast<uint32_t>(interfaces_.size() - 1);
        return {};
    });

    if (tl_info_->tl_type == "GEV") {
        builder.add_mac_address_feature(
            "GevInterfaceMACAddress",
            build_query_if_info_value<int64_t>([](const InterfaceInfo& i) { return i.mac_address; }));
        builder.add_ipv4_feature(
            "GevInterfaceDefaultIPAddress",
            build_query_if_info_value<uint32_t>([](const InterfaceInfo& i) { return i.ip_address; }));
        builder.add_ipv4_feature(
            "GevInterfaceDefaultSubnetMask",
            build_query_if_info_value<uint32_t>([](const InterfaceInfo& i) { return i.subnet_mask; }));
        builder.add_ipv4_feature("GevInterfaceDefaultGateway",
                                 build_query_if_info_value<uint32_t>([](const InterfaceInfo& i) { return i.gateway; }));
    }

    builder.add_event_feature("InterfaceListChanged", interface_list_changed_event_id);
    // TLUpdateInterfaceList changes the list without a write to this port.
    builder.make_registers_uncached();
}

} // namespace GenTL::Producer
