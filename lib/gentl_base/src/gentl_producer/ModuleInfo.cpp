/*
 * Answers the GenTL info commands for the transport layer, its interfaces and devices from the
 * backend's records, each case handing one value to a typed writer that fills the caller's type,
 * buffer and size. It also derives the producer's own module path, file name and transport-layer
 * id from the platform layer. The module path is asked anew on every call.
 */
#include "ModuleInfo.hpp"

#include "InfoWriters.hpp"
#include "platform.hpp"


namespace GenTL::Producer {

Error query_tl_info(const TransportLayerInfo& info, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                    size_t* piSize)
{
    switch (iInfoCmd) {
    // The id is not the record's id alone: make_tl_id appends '@' and the module path, so id "X"
    // loaded from "/opt/p.cti" answers "X@/opt/p.cti".
    case TL_INFO_ID: return write_info_string(piType, pBuffer, piSize, make_tl_id(info));
    case TL_INFO_VENDOR: return write_info_string(piType, pBuffer, piSize, info.vendor);
    case TL_INFO_MODEL: return write_info_string(piType, pBuffer, piSize, info.model);
    case TL_INFO_VERSION: return write_info_string(piType, pBuffer, piSize, info.version);
    case TL_INFO_TLTYPE: return write_info_string(piType, pBuffer, piSize, info.tl_type);
    case TL_INFO_NAME: return write_info_string(piType, pBuffer, piSize, module_file_name());
    case TL_INFO_PATHNAME: return write_info_string(piType, pBuffer, piSize, module_path());
    case TL_INFO_DISPLAYNAME: return write_info_string(piType, pBuffer, piSize, info.display_name);
    case TL_INFO_CHAR_ENCODING: return write_info_int32(piType, pBuffer, piSize, TL_CHAR_ENCODING_UTF8);
    // The GenTL version is fixed at 1.5 here, whatever the record holds.
    case TL_INFO_GENTL_VER_MAJOR: return write_info_uint32(piType, pBuffer, piSize, 1);
    case TL_INFO_GENTL_VER_MINOR: return write_info_uint32(piType, pBuffer, piSize, 5);
    // Any command without a case gives NOT_IMPLEMENTED with no message and writes nothing.
    default: return Error{GC_ERR_NOT_IMPLEMENTED};
    }
}

Error query_interface_info(const InterfaceInfo& info, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                           size_t* piSize)
{
    switch (iInfoCmd) {
    case INTERFACE_INFO_ID: return write_info_string(piType, pBuffer, piSize, info.id);
    case INTERFACE_INFO_DISPLAYNAME: return write_info_string(piType, pBuffer, piSize, info.display_name);
    case INTERFACE_INFO_TLTYPE: return write_info_string(piType, pBuffer, piSize, info.tl_type);
    default: return Error{GC_ERR_NOT_IMPLEMENTED};
    }
}

Error query_device_info(const DeviceInfo& info, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                        size_t* piSize)
{
    switch (iInfoCmd) {
    case DEVICE_INFO_ID: return write_info_string(piType, pBuffer, piSize, info.id);
    case DEVICE_INFO_VENDOR: return write_info_string(piType, pBuffer, piSize, info.vendor);
    case DEVICE_INFO_MODEL: return write_info_string(piType, pBuffer, piSize, info.model);
    case DEVICE_INFO_TLTYPE: return write_info_string(piType, pBuffer, piSize, info.tl_type);
    case DEVICE_INFO_DISPLAYNAME: return write_info_string(piType, pBuffer, piSize, info.display_name);
    case DEVICE_INFO_ACCESS_STATUS: return write_info_int32(piType, pBuffer, piSize, info.access_status);
    case DEVICE_INFO_USER_DEFINED_NAME:
        // Only an absent optional is not available: a present but empty name is still written as
        // an empty string.
        if (!info.user_defined_name)
            return Error{GC_ERR_NOT_AVAILABLE, "Device without user-defined name"};
        return write_info_string(piType, pBuffer, piSize, *info.user_defined_name);
    case DEVICE_INFO_SERIAL_NUMBER:
        // Here emptiness stands for absence, so an empty serial number can never be reported as a
        // value.
        if (info.serial_number.empty())
            return Error{GC_ERR_NOT_AVAILABLE, "Device without serial number"};
        return write_info_string(piType, pBuffer, piSize, info.serial_number);
    case DEVICE_INFO_VERSION:
        if (info.version.empty())
            return Error{GC_ERR_NOT_AVAILABLE, "Device without version"};
        return write_info_string(piType, pBuffer, piSize, info.version);
    case DEVICE_INFO_TIMESTAMP_FREQUENCY:
        // Timestamps count nanoseconds.
        return write_info_uint64(piType, pBuffer, piSize, 1000000000ULL);
    default: return Error{GC_ERR_NOT_IMPLEMENTED};
    }
}

std::string module_path() { return Platform::file_system_narrow(Platform::own_module_path()); }

std::string module_file_name()
{
    // The last element is found before the narrowing: a code page's second
    // byte may look like a separator.
    return Platform::file_system_narrow(Platform::path_file_name(Platform::own_module_path()));
}

std::string make_tl_id(const TransportLayerInfo& info)
{
    std::string id = info.id;
    id += '@';
    id += module_path();
    return id;
}

std::string to_narrow(std::u16string_view text)
{
    // Empty input returns before the strict conversion is called.
    if (text.empty())
        return {};
    const std::string utf8 = Platform::utf16_to_utf8_strict(text);
    // The strict conversion yields empty text for an unpaired surrogate, so u"\xD800" gives ""
    // without narrowing; any other result is put into the file-system encoding.
    return utf8.empty() ? std::string() : Platform::file_system_narrow(utf8);
}

} // namespace GenTL::Producer
