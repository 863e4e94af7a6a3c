#pragma once
// The remote device's image-format features (PixelFormat, binning,
// decimation, Width, Height with their bounds, offsets, PayloadSize), the
// frame rate, and the analog video norm and input channel, mapped onto the
// capture SDK's video formats. One handler per remote-device port.
#include "VideoFormats.hpp"

#include "Error.hpp"
#include "Nodes.hpp"

#include "vidorra/vidorra.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace GenTL::Producer::Util {
struct GenApiInterfaceBuilder;
}
namespace VDGenTL::Util {
class VCDPropertyTree;
}

namespace VDGenTL::GenICam {

class StreamFormatHandler {
public:
    // The grabber is the device's (not owned) and outlives the handler.
    explicit StreamFormatHandler(SharedGrabber* grabber);
    StreamFormatHandler(const StreamFormatHandler&) = delete;
    StreamFormatHandler& operator=(const StreamFormatHandler&) = delete;

    // Adds every format, frame-rate and analog-video feature with its
    // registers. Takes the property elements it maps itself out of the
    // tree. locked names the node that locks the transport-layer parameters.
    // The running format and the format, norm and channel lists are read
    // first: when the SDK cannot give one, the result is that failure and
    // nothing is added. A lost camera (-10000) is described without them.
    // A failing property call throws its code (Util::SdkFailure).
    [[nodiscard]] GenTL::Error build_register_map(GenTL::Producer::Util::GenApiInterfaceBuilder& builder,
                                                  VDGenTL::Util::VCDPropertyTree& tree, genicam_gen::link_elem locked);

    // ---------------------------------------------------------- format table
    // Reads the current norm's descriptions into a table keyed by pixel
    // format and factors and fills the factor sets. When a description at
    // the running size equals the running format, current_desc and
    // pixel_format become its (the last such wins); else they stay.
    static FormatTable build_format_table(const SharedGrabber& grabber, FormatDescPtr& current_desc,
                                          std::uint32_t& pixel_format, FactorSets& factor_sets);
    // The description of that pixel format at the current description's factors.
    FormatDescPtr find_format(std::uint32_t pixel_format) const;
    // A description of that pixel format with every given factor equal and
    // the others as close as possible to the current description's (the
    // first in key order among equally close ones).
    FormatDescPtr find_closest_format(std::uint32_t pixel_format, std::optional<std::int32_t> binning_horizontal,
                                      std::optional<std::int32_t> binning_vertical,
                                      std::optional<std::int32_t> skipping_horizontal,
                                      std::optional<std::int32_t> skipping_vertical) const;

    // ---------------------------------------------------------- register callbacks
    // PixelFormat and the factors follow the camera's format (see
    // follow_running_format). A read answers a value only from SDK calls
    // that succeeded; when one fails the read answers its failure
    // (sdk_failure), never a value it did not get. The factors and size
    // bounds, which answer for a lost device too, come from the kept
    // description then.
    GenTL::Error get_pixel_format(std::uint32_t& value);
    GenTL::Error set_pixel_format(std::uint32_t value);
    GenTL::Error get_binning_horizontal(std::uint32_t& value);
    GenTL::Error get_binning_vertical(std::uint32_t& value);
    GenTL::Error get_decimation_horizontal(std::uint32_t& value);
    GenTL::Error get_decimation_vertical(std::uint32_t& value);
    GenTL::Error set_binning_horizontal(std::uint32_t value);
    GenTL::Error set_binning_vertical(std::uint32_t value);
    GenTL::Error set_decimation_horizontal(std::uint32_t value);
    GenTL::Error set_decimation_vertical(std::uint32_t value);
    GenTL::Error set_binning_or_decimation(std::optional<std::uint32_t> binning_horizontal,
                                           std::optional<std::uint32_t> binning_vertical,
                                           std::optional<std::uint32_t> skipping_horizontal,
                                           std::optional<std::uint32_t> skipping_vertical);
    // Size bounds: the grid of the sizes that the descriptions like the
    // running format offer (same subtype and factors). No device check: a
    // lost camera answers the grid of the kept description. Without a
    // description like the running format, -1001.
    GenTL::Error get_width_max(std::uint32_t& value) const;
    GenTL::Error get_width_min(std::uint32_t& value) const;
    GenTL::Error get_width_inc(std::uint32_t& value) const;
    GenTL::Error get_height_max(std::uint32_t& value) const;
    GenTL::Error get_height_min(std::uint32_t& value) const;
    GenTL::Error get_height_inc(std::uint32_t& value) const;
    GenTL::Error get_width(std::uint32_t& value) const;
    GenTL::Error get_height(std::uint32_t& value) const;
    GenTL::Error set_width(std::uint32_t value);
    GenTL::Error set_height(std::uint32_t value);
    // A value within the bounds becomes the nearest size the running
    // format's descriptions offer (the other axis follows when it must);
    // one outside them gives -1001 and changes nothing.
    GenTL::Error set_size(std::optional<std::uint32_t> width, std::optional<std::uint32_t> height);
    GenTL::Error get_payload_size(std::uint32_t& value) const;

    // The smallest and largest listed rate of the running format; the
    // running rate when the SDK lists none (and no failure).
    GenTL::Error get_frame_rate_min(double& value) const;
    GenTL::Error get_frame_rate_max(double& value) const;
    // The running rate, clamped into the listed rates when the SDK lists them.
    GenTL::Error get_frame_rate(double& value) const;
    // A value within rounding distance of a listed rate sets that rate.
    GenTL::Error set_frame_rate(double value);
    GenTL::Error get_video_norm(std::uint32_t& value) const;
    GenTL::Error set_video_norm(std::uint32_t value);
    GenTL::Error get_input_channel(std::uint32_t& value) const;
    GenTL::Error set_input_channel(std::uint32_t value);

    // ---------------------------------------------------------- format changes
    // Switches the camera to the format with live mode stopped, then
    // restores the frame rate and live mode, in one step of the grabber. A
    // refused format leaves the camera in its previous format, still live
    // when it was.
    GenTL::Error apply_video_format(VidorraLib::VideoFormatItem format);
    // Starts live mode again when it was running before a change; inside a
    // step of the grabber.
    static GenTL::Error restart_live(VidorraLib::Grabber& grabber, bool was_live);

    // The current description at another size (invalid without one).
    VidorraLib::VideoFormatItem create_current_format(std::int32_t width, std::int32_t height) const;
    VidorraLib::VideoFormatItem create_current_format(VidorraLib::SIZE size) const;

    // State, in this order; read by the port and by tests.
    SharedGrabber* grabber;
    BackendList<VidorraLib::VideoNormItem> norm_list; // read by the build
    FormatTable format_table;                         // of the current norm
    FormatDescPtr current_desc;                       // the description the camera runs
    std::uint32_t pixel_format = 0;                   // key pixel format of current_desc; 0 until found

private:
    // The running format that current_desc and pixel_format (and the format
    // table) were last worked out for; invalid when none is.
    VidorraLib::VideoFormatItem followed_;

    // The device check of the reads and writes that need the device (check_device).
    GenTL::Error device_check() const;
    // The format the camera runs, read from the SDK every time: it can
    // change without any write of this handler's (the SDK, another input),
    // and the SDK's format notice comes late, on its own thread, if at all.
    nonstd::expected<VidorraLib::VideoFormatItem, GenTL::Error> running_format() const;
    // The same after the device check, both in one step of the grabber.
    nonstd::expected<VidorraLib::VideoFormatItem, GenTL::Error> device_format() const;
    // Reads the running format. When it is not the one followed last and
    // the kept description does not hold it either, the norm's descriptions
    // are read again into the format table, and current_desc and
    // pixel_format become those of the running format (none and 0 when no
    // description with a pixel format holds it). Without a list from the
    // SDK what was kept stays, and the list's failure is the result.
    nonstd::expected<VidorraLib::VideoFormatItem, GenTL::Error> follow_running_format();
    // The camera now runs `format` of `desc`: both become current, with the
    // description's pixel format (none when it has no code).
    void adopt(const FormatDescPtr& desc, const VidorraLib::VideoFormatItem& format);
    // Live mode back after a refused change, inside a step of the grabber;
    // a failure to resume is logged.
    static void restore_live(VidorraLib::Grabber& grabber, bool was_live);
    // Every description of the current norm with that pixel format and the
    // factors of `like`.
    std::vector<FormatDescPtr> formats_of(std::uint32_t pixel_format, const VidorraLib::VideoFormatDesc& like) const;
    // The descriptions like the running format, and their size grid.
    nonstd::expected<std::vector<FormatDescPtr>, GenTL::Error> current_kind() const;
    enum class SizeAxis { width, height };
    nonstd::expected<SizeGrid, GenTL::Error> size_grid(SizeAxis axis) const;
    GenTL::Error size_bound(SizeAxis axis, std::int32_t SizeGrid::*field, std::uint32_t& value) const;
    // The rates of the running format; -10000 without the device.
    nonstd::expected<BackendList<double>, GenTL::Error> frame_rates() const;
    GenTL::Error factor_of_current(std::uint32_t& value, std::int32_t (VidorraLib::VideoFormatDesc::*get)() const);
    // The smallest and largest rate of the camera's current format.
    struct RateBounds {
        double min;
        double max;
    };
    GenTL::Error frame_rate_bound(double RateBounds::*which, double& value) const;
    // The same of a list of rates the SDK gave.
    static std::optional<RateBounds> bounds_of(const BackendList<double>& rates);

    void build_pixel_format(GenTL::Producer::Util::GenApiInterfaceBuilder& builder,
                            const genicam_gen::link_elem& locked);
    void build_factors(GenTL::Producer::Util::GenApiInterfaceBuilder& builder, const FactorSets& sets,
                       const genicam_gen::link_elem& locked);
    void build_size(GenTL::Producer::Util::GenApiInterfaceBuilder& builder, const genicam_gen::link_elem& locked);
    void build_frame_rate(GenTL::Producer::Util::GenApiInterfaceBuilder& builder, const genicam_gen::link_elem& locked);
    // These two work on camera properties: defined beside the property tree.
    static void remove_binning_property(VDGenTL::Util::VCDPropertyTree& tree);
    void build_offsets(GenTL::Producer::Util::GenApiInterfaceBuilder& builder, VDGenTL::Util::VCDPropertyTree& tree);
    void build_payload_size(GenTL::Producer::Util::GenApiInterfaceBuilder& builder);
    void build_video_norm(GenTL::Producer::Util::GenApiInterfaceBuilder& builder, const genicam_gen::link_elem& locked);
    void build_input_channel(GenTL::Producer::Util::GenApiInterfaceBuilder& builder,
                             const BackendList<VidorraLib::AnalogChannelItem>& list);
    void link_invalidators(GenTL::Producer::Util::GenApiInterfaceBuilder& builder);
};

// The norm's text.
std::string video_norm_text(const VidorraLib::VideoNormItem& norm);
// The listed rate within rounding distance of value, else value.
double snap_to_listed_rate(double value, const std::vector<double>& rates);
// An EnumEntry with only a Name and a Value.
genicam_gen::EnumEntry make_value_entry(std::string name, std::int64_t value);
// An EnumEntry with a Name, a DisplayName and a Value.
genicam_gen::EnumEntry make_enum_entry(std::string name, std::string display_name, std::int64_t value);
// The PFNC names of the table's pixel formats, in table order; empties the table.
std::vector<std::string> pixel_format_names(FormatTable& table);

// Property ids that the format features claim.
namespace FormatPropertyIds {
inline constexpr VidorraLib::GUID binning_item = VidorraLib::make_guid("{4F95A06D-9C15-407B-96AB-CF3FED047BA4}");
inline constexpr VidorraLib::GUID partial_scan_item = VidorraLib::make_guid("{2CED6FD6-AB4D-4C74-904C-D682E53B9CC5}");
inline constexpr VidorraLib::GUID auto_center_element = VidorraLib::make_guid("{36EAA683-3321-44BE-9D73-E1FD4C3FDB87}");
inline constexpr VidorraLib::GUID offset_x_element = VidorraLib::make_guid("{5E59F654-7B47-4458-B4C6-5D4F0D175FC1}");
inline constexpr VidorraLib::GUID offset_y_element = VidorraLib::make_guid("{87FB6C02-98A8-46B0-B18D-6442D9775CD3}");
} // namespace FormatPropertyIds

} // namespace VDGenTL::GenICam
