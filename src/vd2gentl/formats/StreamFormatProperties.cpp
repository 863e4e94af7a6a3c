// The parts of the format features that come from the camera's property set:
// the offsets of a partial scan and the binning property that the factor
// features replace.
#include "StreamFormatHandler.hpp"

#include "PropertyCallbacks.hpp"
#include "StreamFormatProperties.hpp"
#include "VCDPropertyTree.hpp"

#include "GenApiInterfaceBuilder.hpp"

#include <algorithm>
#include <limits>

namespace VDGenTL::GenICam {

namespace VL = VidorraLib;
namespace gg = genicam_gen;
using GenTL::Producer::Util::GenApiInterfaceBuilder;

// These three readers share one shape. The out-value starts at 0 only to give the SDK a target,
// and a failing result throws through throw_if_failed, so a caller never gets that 0 back.
std::int32_t read_range_min(const VL::smart_com<VL::IVCDRangeProperty>& range)
{
    std::int32_t v = 0;
    Util::throw_if_failed(range->get_min(&v));
    return v;
}

std::int32_t read_range_max(const VL::smart_com<VL::IVCDRangeProperty>& range)
{
    std::int32_t v = 0;
    Util::throw_if_failed(range->get_max(&v));
    return v;
}

std::int32_t read_range_step(const VL::smart_com<VL::IVCDRangeProperty>& range)
{
    std::int32_t v = 0;
    Util::throw_if_failed(range->get_step(&v));
    return v;
}

void StreamFormatHandler::remove_binning_property(Util::VCDPropertyTree& tree)
{
    // The binning item is taken out of the tree here so that only the binning and decimation
    // features describe it; the other items stay.
    tree.remove_item(FormatPropertyIds::binning_item);
}

void StreamFormatHandler::build_offsets(GenApiInterfaceBuilder& builder, Util::VCDPropertyTree& tree)
{
    namespace ids = FormatPropertyIds;
    // OffsetAutoCenter exists only when the partial-scan item has an auto-center switch, and its
    // register reads and writes that switch.
    if (auto sw = Util::find_switch_interface(tree, ids::partial_scan_item, ids::auto_center_element)) {
        builder.add_bool_register("OffsetAutoCenterRegister", build_get_switch(sw), build_set_switch(sw));
        gg::Boolean node;
        node.Name = "OffsetAutoCenter";
        node.Value.set_link("OffsetAutoCenterRegister");
        node.Streamable = gg::YesNo::Yes;
        node.DisplayName = "Offset Auto Center";
        builder.add_to_category(builder.add_boolean_node(std::move(node)), "ImageFormatControl");
    }

    // A missing range element skips that offset feature entirely, so either offset can exist
    // without the other.
    const auto offset = [&](const VL::GUID& element, const std::string& feature) {
        auto range = Util::find_range_interface(tree, ids::partial_scan_item, element);
        if (!range)
            return;
        const std::string reg_name = feature + "Register";
        const std::string locked_name = feature + "IsLockedRegister";
        builder.add_uint_register(reg_name, build_get_range(range), build_set_range(range));
        builder.add_bool_register_ro(locked_name, build_get_islocked(range));
        // The bounds follow the image size: registers read on every access.
        const auto bound = [&](const char* which, std::int32_t (*read)(const VL::smart_com<VL::IVCDRangeProperty>&),
                               std::int32_t least) {
            const std::string name = feature + which;
            builder.add_uint_register_ro(
                name, wrap_catch_hr<std::uint32_t&>([range, read, least](std::uint32_t& v) -> GenTL::Error {
                    // For Min and Max, `least` is the smallest int32, so the read value passes
                    // through unchanged. For Inc, a step of 0 or below becomes 1, and a step of 4
                    // stays 4.
                    v = static_cast<std::uint32_t>(std::max(read(range), least));
                    return {};
                }));
            return name;
        };
        constexpr std::int32_t any = std::numeric_limits<std::int32_t>::min();
        const std::string min = bound("Min", &read_range_min, any);
        const std::string max = bound("Max", &read_range_max, any);
        // GenApi allows only a positive Inc.
        const std::string inc = bound("Inc", &read_range_step, 1);
        gg::Integer& node = builder.add_integer(feature);
        node.Value.set_link(reg_name);
        node.Min.set_link(min);
        node.Max.set_link(max);
        node.Inc.set_link(inc);
        node.Streamable = gg::YesNo::Yes;
        // The lock is read from the IsLocked register on each access, so GenApi treats the offset
        // as locked whenever the range property reports it.
        node.pIsLocked.Name = locked_name;
    };
    // X is built before Y; each checks its own element independently.
    offset(ids::offset_x_element, "OffsetX");
    offset(ids::offset_y_element, "OffsetY");
}

} // namespace VDGenTL::GenICam
