#pragma once
// Who a capture device is: its entry in the SDK's device list and the
// identity record that the SDK fetches from the device's driver (vendor,
// model, transport type, version). Also the conversion of SDK texts.
#include "SharedGrabber.hpp"

#include "Error.hpp"
#include "gentl_base/expected.hpp"
#include "vidorra/vidorra.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace VDGenTL {

// UTF-8 of an SDK text, by the platform layer's one conversion: each unit
// of an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::u16string_view text);
std::string to_utf8(const VidorraLib::dstringw& text);

// The SDK's devices in its order, read in one step of the grabber; -1001
// "Grabber::getAvailableVideoCaptureDevices(): <SDK text>" when the SDK gave
// an empty list together with an error (an empty list without an error is
// a real one).
using device_info_list = VidorraLib::smart_ptr<std::vector<VidorraLib::VideoCaptureDeviceItem>>;
nonstd::expected<device_info_list, GenTL::Error> get_device_list(const SharedGrabber& grabber);

// A freshly zeroed identity record filled by the driver; false when the
// driver does not answer.
bool query_device_info(const VidorraLib::VideoCaptureDeviceItem& item, VidorraLib::KsDeviceInfo& info);

// The vendor and model of the driver's identity record, as they are now.
struct DeviceNames {
    std::string vendor;
    std::string model;
};
// A driver that has no identity record (VD_E_NOTIMPL) gives "Unknown" and
// the device's base name, as get_device_vendor and get_device_model do; any
// other failure of the query is its result code.
nonstd::expected<DeviceNames, VidorraLib::HRESULT> read_device_names(const VidorraLib::VideoCaptureDeviceItem& item);

// A text field of the identity record: up to its first NUL, and never past
// the end of the field (a text that fills its field has no NUL).
std::string identity_text(const char16_t* field, std::size_t capacity);

// "Unknown" when the driver does not answer.
std::string get_device_vendor(const VidorraLib::VideoCaptureDeviceItem& item);
// The device's base name when the driver does not answer.
std::string get_device_model(const VidorraLib::VideoCaptureDeviceItem& item);
// False when the device has no readable serial number.
bool get_device_serial(const VidorraLib::VideoCaptureDeviceItem& item, std::string& serial);
// At least eight upper-case hexadecimal digits. A 32-bit serial that the
// SDK sign-extended (top bit set) is printed as its unsigned 32-bit value,
// any other negative value as its unsigned 64-bit value.
std::string format_serial_number(std::int64_t serial);
// False when the driver does not answer or reports version 0.
bool get_device_version(const VidorraLib::VideoCaptureDeviceItem& item, std::string& version);
bool is_gige_device(const VidorraLib::VideoCaptureDeviceItem& item);
bool is_usb3_device(const VidorraLib::VideoCaptureDeviceItem& item);

} // namespace VDGenTL
