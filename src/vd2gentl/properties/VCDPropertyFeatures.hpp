#pragma once
// One GenICam feature for every camera property element still in the tree:
// a category per property category under "VCDProperties", a feature node per
// element backed by a value register and an IsLocked register, and the
// standard names (ExposureTime, ExposureAutoUpperLimit, TriggerMode,
// TriggerSoftware, ExposureAutoUpperLimitAuto) beside the generic nodes of
// the exposure and trigger items.
#include "GenApiInterfaceBuilder.hpp"
#include "VCDPropertyTree.hpp"

#include <string>

namespace VDGenTL::GenICam {

// Adds the features of every element of the tree (the tree is not changed).
// Names made from camera texts are valid GenApi names and never repeat a
// node of the document: a repeat gets "_2", "_3", ... appended; an item listed
// under two categories is described once and listed in both. An SDK failure
// throws its result code (Util::SdkFailure) and leaves what was added so far.
void build_vcd_properties(GenTL::Producer::Util::GenApiInterfaceBuilder& builder, const Util::VCDPropertyTree& tree);

// The braced upper-case registry text of a GUID (38 characters).
std::u16string guid_to_string(const VidorraLib::GUID& id);

// The remote device port's holder of the generic property features.
class VCDPropertyHandler {
public:
    void build_vcd_properties(GenTL::Producer::Util::GenApiInterfaceBuilder& builder,
                              const Util::VCDPropertyTree& tree) const
    {
        GenICam::build_vcd_properties(builder, tree);
    }
};

} // namespace VDGenTL::GenICam
