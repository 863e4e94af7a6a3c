/*
 * Lists the capture devices a grabber sees and reads each one's identity, turning the SDK's UTF-16
 * texts into UTF-8. get_device_list asks the SDK inside the grabber's step and copies the items
 * into a shared vector. Vendor, model, version and interface type come from a device-info property
 * that each reader queries again on its own, with a fixed fallback when the query fails; the
 * serial comes from the item directly.
 */
#include "Identity.hpp"

#include "VideoFormats.hpp"

#include "platform.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace VDGenTL {

std::string to_utf8(std::u16string_view text)
{
    // An empty text gives an empty string without calling the platform conversion.
    if (text.empty())
        return {};
    return GenTL::Platform::utf16_to_utf8(text);
}

std::string to_utf8(const VidorraLib::dstringw& text) { return to_utf8(std::u16string_view(text.c_str())); }

nonstd::expected<device_info_list, GenTL::Error> get_device_list(const SharedGrabber& grabber)
{
    VidorraLib::dvector<VidorraLib::VideoCaptureDeviceItem> items;
    const VidorraLib::Error error = grabber.step([&](const VidorraLib::Grabber& g) {
        items = g.getAvailableVideoCaptureDevices_();
        // An empty list is an error only when the SDK reports one; otherwise the caller gets an
        // empty list.
        return items.empty() ? g.getLastError() : VidorraLib::Error{};
    });
    if (error.isError())
        return nonstd::unexpected(GenICam::sdk_call_error("Grabber::getAvailableVideoCaptureDevices", error));
    device_info_list list = VidorraLib::make_smart<std::vector<VidorraLib::VideoCaptureDeviceItem>>();
    list->reserve(items.size());
    for (const auto& item : items)
        list->push_back(item);
    return list;
}

bool query_device_info(const VidorraLib::VideoCaptureDeviceItem& item, VidorraLib::KsDeviceInfo& info)
{
    // Zeroed first, so that a query that fails leaves no stale bytes behind for a caller to read.
    std::memset(&info, 0, sizeof info);
    const VidorraLib::VideoCaptureDeviceItem copy = item;
    uint32_t returned = 0;
    const VidorraLib::HRESULT hr = copy.execKsPropGet(VidorraLib::ks_device_info_set, VidorraLib::ks_device_info_id,
                                                      &info, sizeof info, &info, sizeof info, &returned);
    return VidorraLib::succeeded(hr);
}

nonstd::expected<DeviceNames, VidorraLib::HRESULT> read_device_names(const VidorraLib::VideoCaptureDeviceItem& item)
{
    VidorraLib::KsDeviceInfo info;
    std::memset(&info, 0, sizeof info);
    uint32_t returned = 0;
    const VidorraLib::HRESULT hr = item.execKsPropGet(VidorraLib::ks_device_info_set, VidorraLib::ks_device_info_id,
                                                      &info, sizeof info, &info, sizeof info, &returned);
    // A device without the property is still named: "Unknown" as vendor and its base name as
    // model. Any other failure passes the HRESULT back.
    if (hr == VD_E_NOTIMPL)
        return DeviceNames{"Unknown", to_utf8(item.getBaseName_())};
    if (VidorraLib::failed(hr))
        return nonstd::unexpected(hr);
    return DeviceNames{identity_text(info.vendor, std::size(info.vendor)),
                       identity_text(info.model, std::size(info.model))};
}

std::string identity_text(const char16_t* field, std::size_t capacity)
{
    // The text ends at the first NUL, or at the field's capacity when there is none, so a full
    // field is never read past its end.
    const char16_t* end = std::find(field, field + capacity, u'\0');
    return to_utf8(std::u16string_view(field, static_cast<std::size_t>(end - field)));
}

std::string get_device_vendor(const VidorraLib::VideoCaptureDeviceItem& item)
{
    VidorraLib::KsDeviceInfo info;
    if (!query_device_info(item, info))
        return "Unknown";
    return identity_text(info.vendor, std::size(info.vendor));
}

std::string get_device_model(const VidorraLib::VideoCaptureDeviceItem& item)
{
    VidorraLib::KsDeviceInfo info;
    if (!query_device_info(item, info))
        return to_utf8(item.getBaseName_());
    return identity_text(info.model, std::size(info.model));
}

std::string format_serial_number(std::int64_t serial)
{
    // Non-negative values print as at least 8 hex digits (255 gives "000000FF"). Negatives that
    // fit 32 bits print as their 32-bit pattern (-1 gives "FFFFFFFF"). Smaller values print as
    // their 64-bit pattern of 16 digits.
    if (serial >= 0)
        return fmt::format("{:08X}", serial);
    if (serial >= std::numeric_limits<std::int32_t>::min())
        return fmt::format("{:08X}", static_cast<std::uint32_t>(serial));
    return fmt::format("{:08X}", static_cast<std::uint64_t>(serial));
}

bool get_device_serial(const VidorraLib::VideoCaptureDeviceItem& item, std::string& serial)
{
    std::int64_t value = 0;
    if (!item.getSerialNumber(value))
        return false;
    serial = format_serial_number(value);
    return true;
}

bool get_device_version(const VidorraLib::VideoCaptureDeviceItem& item, std::string& version)
{
    VidorraLib::KsDeviceInfo info;
    // A version of 0 counts as no version, so nothing is written to the output.
    if (!query_device_info(item, info) || info.version == 0)
        return false;
    version = fmt::format("{}", info.version);
    return true;
}

bool is_gige_device(const VidorraLib::VideoCaptureDeviceItem& item)
{
    VidorraLib::KsDeviceInfo info;
    // A failed query makes the device neither GigE nor USB3.
    return query_device_info(item, info) && info.interface_type == VidorraLib::interface_type_gige_vision;
}

bool is_usb3_device(const VidorraLib::VideoCaptureDeviceItem& item)
{
    VidorraLib::KsDeviceInfo info;
    return query_device_info(item, info) && info.interface_type == VidorraLib::interface_type_usb3_vision;
}

} // namespace VDGenTL
