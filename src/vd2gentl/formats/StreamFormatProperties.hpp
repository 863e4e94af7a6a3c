#pragma once
// Range reads of camera properties that the format features need while the
// description is built.
#include "vidorra/vidorra.hpp"

#include <cstdint>

namespace VDGenTL::GenICam {

// The range's minimum, maximum and step; a failing SDK call throws its
// result code (Util::SdkFailure, a long).
std::int32_t read_range_min(const VidorraLib::smart_com<VidorraLib::IVCDRangeProperty>& range);
std::int32_t read_range_max(const VidorraLib::smart_com<VidorraLib::IVCDRangeProperty>& range);
std::int32_t read_range_step(const VidorraLib::smart_com<VidorraLib::IVCDRangeProperty>& range);

} // namespace VDGenTL::GenICam
