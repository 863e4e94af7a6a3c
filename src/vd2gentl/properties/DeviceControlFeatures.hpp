#pragma once
// The remote device's fixed DeviceControl features (device type, scan type,
// SFNC version, transport-layer type, the device's identity), and the handler that the remote
// device port keeps for them, with its operations over the camera's digital
// lines and exposure mode.
#include "Error.hpp"
#include "GenApiInterfaceBuilder.hpp"
#include "ModuleRecords.hpp"
#include "VCDPropertyTree.hpp"

#include <cstdint>

namespace VDGenTL::GenICam {

// DeviceType "Transmitter", DeviceScanType "Areascan", DeviceSFNCVersion
// 2.5.0 (Visibility Guru), DeviceTLType "Custom": constants from the
// reference description, read-only, without registers. Cannot fail.
void build_device_control_features(GenTL::Producer::Util::GenApiInterfaceBuilder& builder);
// DeviceVendorName, DeviceModelName and, for a camera that has one,
// DeviceSerialNumber: read-only texts of the device's identity, under
// DeviceControl.
void build_device_identity_features(GenTL::Producer::Util::GenApiInterfaceBuilder& builder,
                                    const GenTL::Producer::DeviceInfo& identity);

class DeviceControlHandler {
public:
    // LineSource values of the reference description.
    static constexpr std::uint32_t line_source_user_output0 = 1;
    static constexpr std::uint32_t line_source_exposure_active = 13;
    // ExposureMode values of the reference description.
    static constexpr std::uint32_t exposure_mode_timed = 1;
    static constexpr std::uint32_t exposure_mode_trigger_width = 2;

    void build_device_control_features(GenTL::Producer::Util::GenApiInterfaceBuilder& builder) const
    {
        GenICam::build_device_control_features(builder);
    }

    // Claims the digital line and strobe interfaces from the tree (they leave
    // it), replacing the ones held.
    void setup(Util::VCDPropertyTree& tree);

    // 0 selects line 0, 1 line 1.
    std::int32_t line_selector() const { return line_selector_; }
    void set_line_selector(std::int32_t selector) { line_selector_ = selector; }

    // The operations below have the shape of feature callbacks but throw a
    // failing SDK result code (Util::SdkFailure): wrap them with
    // wrap_catch_hr before handing them to a register.
    // 13 (ExposureActive) while the strobe switch is on, else 1 (UserOutput0).
    GenTL::Error get_line_source(std::uint32_t& value) const;
    // 1: strobe off, then push line 1 write; 13: strobe on; else -1009.
    GenTL::Error set_line_source(std::uint32_t value);
    // Selector 0: push line 0 read, then line 0 value == 1; selector 1: false
    // while the strobe is on, else line 1 value != 0; else -1017.
    GenTL::Error get_line_status(bool& value) const;
    GenTL::Error get_output_value(bool& value) const;
    // Sets line 1 to 0 or 1 and, unless the strobe is on, pushes line 1 write.
    GenTL::Error set_output_value(bool value);
    // "Trigger Width" gives 2, any other value text 1.
    GenTL::Error get_exposure_mode(std::uint32_t& value) const;
    // 1 "Timed", 2 "Trigger Width", else -1019.
    GenTL::Error set_exposure_mode(std::uint32_t value);

    // Nothing in the build fills the exposure-mode interface; its holder may.
    void set_exposure_mode_interface(VidorraLib::smart_com<VidorraLib::IVCDStringListProperty> iface)
    {
        exposure_mode_ = std::move(iface);
    }

private:
    bool strobe_on() const;

    std::int32_t line_selector_ = 0;
    VidorraLib::smart_com<VidorraLib::IVCDRangeProperty> line0_value_;
    VidorraLib::smart_com<VidorraLib::IVCDButtonProperty> line0_read_;
    VidorraLib::smart_com<VidorraLib::IVCDRangeProperty> line1_value_;
    VidorraLib::smart_com<VidorraLib::IVCDButtonProperty> line1_write_;
    VidorraLib::smart_com<VidorraLib::IVCDSwitchProperty> line_source_;
    VidorraLib::smart_com<VidorraLib::IVCDStringListProperty> exposure_mode_;
};

// Probes over the tree: each looks up the interfaces of well-known
// properties with the typed look-ups and releases them at once; the find_
// look-ups take the elements they find out of the tree.
void probe_exposure_properties(Util::VCDPropertyTree& tree);
void probe_trigger_properties(Util::VCDPropertyTree& tree);
void probe_reverse_properties(Util::VCDPropertyTree& tree);
void probe_gain_properties(Util::VCDPropertyTree& tree);
void probe_brightness_properties(Util::VCDPropertyTree& tree);
// These two take nothing out of the tree.
void probe_gamma_properties(Util::VCDPropertyTree& tree);
void probe_white_balance_properties(Util::VCDPropertyTree& tree);

} // namespace VDGenTL::GenICam
