#include "DeviceControlFeatures.hpp"

#include "platform.hpp"
#include "VCDPropertyIds.hpp"

#include <string>
#include <string_view>

namespace VDGenTL::GenICam {

namespace vl = VidorraLib;
namespace ids = Util::PropertyIds;
using GenTL::Producer::Util::GenApiInterfaceBuilder;
using Util::throw_if_failed;

void build_device_control_features(GenApiInterfaceBuilder& builder)
{
    // Each value is a fixed constant with no register behind it, so nothing here reads the camera
    // and the features never change after the build.
    builder.add_constant_enumeration("DeviceType", "Transmitter");
    builder.add_constant_enumeration("DeviceScanType", "Areascan");
    builder.add_constant_integer("DeviceSFNCVersionMajor", 2).Visibility = genicam_gen::Visibility::Guru;
    builder.add_constant_integer("DeviceSFNCVersionMinor", 5).Visibility = genicam_gen::Visibility::Guru;
    builder.add_constant_integer("DeviceSFNCVersionSubMinor", 0).Visibility = genicam_gen::Visibility::Guru;
    builder.add_constant_enumeration("DeviceTLType", "Custom");
}

void build_device_identity_features(GenApiInterfaceBuilder& builder, const GenTL::Producer::DeviceInfo& identity)
{
    builder.add_constant_string("DeviceVendorName", identity.vendor);
    builder.add_constant_string("DeviceModelName", identity.model);
    // A camera that reports an empty serial number gets no DeviceSerialNumber feature at all,
    // rather than one with an empty text.
    if (!identity.serial_number.empty())
        builder.add_constant_string("DeviceSerialNumber", identity.serial_number);
}

// ---------------------------------------------------------------- handler
void DeviceControlHandler::setup(Util::VCDPropertyTree& tree)
{
    // Each handle is replaced by whatever the look-up returns; line_source_ may end up null, which
    // strobe_on reads as strobe off.
    line0_value_ = Util::find_range_interface(tree, ids::gpio_item, ids::line0_value_element);
    line0_read_ = Util::find_button_interface(tree, ids::gpio_item, ids::line0_read_element);
    line1_value_ = Util::find_range_interface(tree, ids::gpio_item, ids::line1_value_element);
    line1_write_ = Util::find_button_interface(tree, ids::gpio_item, ids::line1_write_element);
    line_source_ = Util::find_switch_interface(tree, ids::strobe_item, ids::value_element);
}

// A missing strobe interface counts as off, so such a camera reports LineSource as UserOutput0 and
// always pushes its output writes.
bool DeviceControlHandler::strobe_on() const
{
    if (!line_source_)
        return false;
    vl::VARIANT_BOOL v = vl::VD_VARIANT_FALSE;
    throw_if_failed(line_source_->get_value(&v));
    return v == vl::VD_VARIANT_TRUE;
}

GenTL::Error DeviceControlHandler::get_line_source(std::uint32_t& value) const
{
    value = strobe_on() ? line_source_exposure_active : line_source_user_output0;
    return {};
}

GenTL::Error DeviceControlHandler::set_line_source(std::uint32_t value)
{
    switch (value) {
    case line_source_user_output0:
        if (line_source_)
            throw_if_failed(line_source_->set_value(vl::VD_VARIANT_FALSE));
        throw_if_failed(line1_write_->push());
        return {};
    case line_source_exposure_active: throw_if_failed(line_source_->set_value(vl::VD_VARIANT_TRUE)); return {};
    default: return {GenTL::GC_ERR_INVALID_PARAMETER, "Unexpected value for LineSource"};
    }
}

GenTL::Error DeviceControlHandler::get_line_status(bool& value) const
{
    std::int32_t v = 0;
    switch (line_selector_) {
    case 0:
        throw_if_failed(line0_read_->push());
        throw_if_failed(line0_value_->get_value(&v));
        value = v == 1;
        return {};
    case 1:
        if (strobe_on()) {
            value = false;
            return {};
        }
        throw_if_failed(line1_value_->get_value(&v));
        value = v != 0;
        return {};
    default: return {GenTL::GC_ERR_INVALID_INDEX, "Invalid LineSelector value"};
    }
}

GenTL::Error DeviceControlHandler::get_output_value(bool& value) const
{
    std::int32_t v = 0;
    throw_if_failed(line1_value_->get_value(&v));
    value = v != 0;
    return {};
}

GenTL::Error DeviceControlHandler::set_output_value(bool value)
{
    throw_if_failed(line1_value_->set_value(value ? 1 : 0));
    // With the strobe on, the value is stored but not pushed; a later switch of LineSource to
    // UserOutput0 pushes it.
    if (!strobe_on())
        throw_if_failed(line1_write_->push());
    return {};
}

GenTL::Error DeviceControlHandler::get_exposure_mode(std::uint32_t& value) const
{
    vl::bstr_ptr text;
    throw_if_failed(exposure_mode_->get_value_text(text.out()));
    // The comparison is on the exact UTF-16 text, so any other text, including one that differs
    // only in letter case, maps to Timed.
    value = text.str() == u"Trigger Width" ? exposure_mode_trigger_width : exposure_mode_timed;
    return {};
}

GenTL::Error DeviceControlHandler::set_exposure_mode(std::uint32_t value)
{
    std::string_view text;
    switch (value) {
    case exposure_mode_timed: text = "Timed"; break;
    case exposure_mode_trigger_width: text = "Trigger Width"; break;
    default: return {GenTL::GC_ERR_INVALID_VALUE, "Unexpected exposure mode"};
    }
    // The SDK takes UTF-16 text, so the chosen UTF-8 name is converted before it is written.
    const std::u16string wide = GenTL::Platform::utf8_to_utf16(text);
    throw_if_failed(exposure_mode_->set_value_text(wide.c_str()));
    return {};
}

// ---------------------------------------------------------------- probes
void probe_exposure_properties(Util::VCDPropertyTree& tree)
{
    // The returned interfaces are discarded; the calls only take these elements out of the tree.
    Util::find_absolute_value_interface(tree, ids::exposure_item, ids::value_element);
    Util::find_switch_interface(tree, ids::exposure_item, ids::auto_element);
    Util::find_range_interface(tree, ids::exposure_item, ids::auto_reference_element);
    Util::find_absolute_value_interface(tree, ids::exposure_item, ids::auto_max_element);
    Util::find_switch_interface(tree, ids::exposure_item, ids::auto_max_auto_element);
    Util::find_switch_interface(tree, ids::exposure_auto_item, ids::value_element);
}

void probe_trigger_properties(Util::VCDPropertyTree& tree)
{
    // Without a trigger switch, none of the trigger's other elements are taken from the tree.
    if (!Util::find_switch_interface(tree, ids::trigger_item, ids::value_element))
        return;
    Util::find_string_list_interface(tree, ids::trigger_item, ids::trigger_polarity_element);
    Util::find_string_list_interface(tree, ids::trigger_item, ids::trigger_exposure_mode_element);
    Util::find_string_list_interface(tree, ids::trigger_item, ids::trigger_source_element);
    Util::find_button_interface(tree, ids::trigger_item, ids::software_trigger_element);
    Util::find_absolute_value_interface(tree, ids::trigger_item, ids::trigger_delay_element);
}

void probe_reverse_properties(Util::VCDPropertyTree& tree)
{
    // "ReverseX" and "ReverseY"
    Util::find_switch_interface(tree, ids::reverse_x_item, ids::value_element);
    Util::find_switch_interface(tree, ids::reverse_y_item, ids::value_element);
}

void probe_gain_properties(Util::VCDPropertyTree& tree)
{
    // The gain auto switch is taken only when the gain value interface is found.
    if (Util::find_absolute_value_interface(tree, ids::gain_item, ids::value_element))
        Util::find_switch_interface(tree, ids::gain_item, ids::auto_element);
}

void probe_brightness_properties(Util::VCDPropertyTree& tree)
{
    Util::find_absolute_value_interface(tree, ids::brightness_item, ids::value_element);
}

void probe_gamma_properties(Util::VCDPropertyTree& tree)
{
    if (auto range = Util::peek_range_interface(tree, ids::gamma_item, ids::value_element)) {
        std::int32_t min = 0;
        range->get_min(&min);
    }
}

void probe_white_balance_properties(Util::VCDPropertyTree& tree)
{
    // Each colour element is peeked both as an absolute value and as a range, so the tree keeps
    // all three.
    for (const auto& element :
         {ids::white_balance_red_element, ids::white_balance_green_element, ids::white_balance_blue_element}) {
        Util::peek_absolute_value_interface(tree, ids::white_balance_item, element);
        Util::peek_range_interface(tree, ids::white_balance_item, element);
    }
}

} // namespace VDGenTL::GenICam
