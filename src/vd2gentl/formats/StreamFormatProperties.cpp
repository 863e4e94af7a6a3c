// The parts of the format features that come from the camera's property set:
// the offsets of a partial scan and the binning property that the factor
// features replace.
#include "StreamFormatHandler.hpp"

#include "PropertyCallbacks.hpp"
#include "StreamFormatProperties.hpp"
#include "VCDPropertyTree.hpp"

#include "GenApiInterfaceBuilder.hpp"

namespace VDGenTL::GenICam {

namespace VL = VidorraLib;
namespace gg = genicam_gen;
using GenTL::Producer::Util::GenApiInterfaceBuilder;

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
    tree.remove_item(FormatPropertyIds::binning_item);
}

void StreamFormatHandler::build_offsets(GenApiInterfaceBuilder& builder, Util::VCDPropertyTree& tree)
{
    namespace ids = FormatPropertyIds;
    const char* auto_center_register = nullptr;
    if (auto sw = Util::find_switch_interface(tree, ids::partial_scan_item, ids::auto_center_element)) {
        builder.add_bool_register("OffsetAutoCenterRegister", build_get_switch(sw), build_set_switch(sw));
        gg::Boolean node;
        node.Name = "OffsetAutoCenter";
        node.Value.set_link("OffsetAutoCenterRegister");
        node.Streamable = gg::YesNo::Yes;
        node.DisplayName = "Offset Auto Center";
        builder.add_to_category(builder.add_boolean_node(std::move(node)), "ImageFormatControl");
        auto_center_register = "OffsetAutoCenterRegister";
    }

    const auto offset = [&](const VL::GUID& element, const std::string& feature) {
        auto range = Util::find_range_interface(tree, ids::partial_scan_item, element);
        if (!range)
            return;
        const std::string reg_name = feature + "Register";
        const std::string locked_name = feature + "IsLockedRegister";
        gg::IntReg& reg = builder.add_uint_register(reg_name, build_get_range(range), build_set_range(range));
        for (const char* n : {"WidthRegister", "HeightRegister", "BinningHorizontalRegister", "BinningVerticalRegister",
                              "DecimationHorizontalRegister", "DecimationVerticalRegister"})
            reg.pInvalidator.push_back(gg::link_elem{n});
        gg::IntReg& locked = builder.add_bool_register_ro(locked_name, build_get_islocked(range));
        if (auto_center_register != nullptr) {
            reg.pInvalidator.push_back(gg::link_elem{auto_center_register});
            locked.pInvalidator.push_back(gg::link_elem{auto_center_register});
        }
        // Bounds are read once: the description keeps them for the port's life.
        const std::int32_t min = read_range_min(range);
        const std::int32_t max = read_range_max(range);
        const std::int32_t step = read_range_step(range);
        gg::Integer& node = builder.add_integer(feature);
        node.Value.set_link(reg_name);
        node.Min = gg::ValueOrLink<std::int64_t>::literal(min);
        node.Max = gg::ValueOrLink<std::int64_t>::literal(max);
        // GenApi allows only a positive Inc.
        if (step >= 1)
            node.Inc = gg::ValueOrLink<std::int64_t>::literal(step);
        node.Streamable = gg::YesNo::Yes;
        node.pIsLocked.Name = locked_name;
    };
    offset(ids::offset_x_element, "OffsetX");
    offset(ids::offset_y_element, "OffsetY");
}

} // namespace VDGenTL::GenICam
