#pragma once
// Camera media subtypes and their PFNC pixel formats: the table the format
// features use, the frame path's classification and mapping, and PFNC names.
#include "vidorra/vidorra.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace VDGenTL {

// PFNC codes of the formats our cameras deliver.
namespace Pfnc {
inline constexpr std::uint32_t Mono8 = 0x01080001;
inline constexpr std::uint32_t Mono16 = 0x01100007;
inline constexpr std::uint32_t BGR8 = 0x02180015;
inline constexpr std::uint32_t BGRa8 = 0x02200017;
inline constexpr std::uint32_t YCbCr422_8 = 0x0210003B;
inline constexpr std::uint32_t YCbCr422_8_CbYCrY = 0x02100043;
inline constexpr std::uint32_t BGRa16 = 0x02400051;
} // namespace Pfnc

// The media-subtype table of the format features: nine entries, keyed by
// the subtype's 16 bytes. An entry of 0 marks a subtype as unsupported.
const std::map<VidorraLib::GUID, std::uint32_t>& subtype_pfnc_map();

// Pixel format of a format description's subtype as the format table keys
// it: the table's value; for a subtype the table lacks, the subtype's first
// 32 bits (the FourCC for FourCC subtypes); nullopt for a subtype the table
// maps to 0 (such descriptions are left out).
std::optional<std::uint32_t> format_table_pixel_format(const VidorraLib::GUID& subtype);

// Class of a subtype for the frame path: 1 RGB32, 2 RGB24, 3 RGB565,
// 4 RGB555, 5 RGB8, 6 UYVY, 7 "Y800" or "Y8  ", 8 "YGB1", 9 "YGB0",
// 10 "BY8 ", 11 "Y16 ", 12 "RGB6", 0 anything else.
int subtype_index(const VidorraLib::GUID& subtype);

// PIXELFORMAT of a delivered frame; 0 for a subtype without a PFNC code.
std::uint32_t subtype_to_pfnc(const VidorraLib::GUID& subtype);

// True for the subtypes whose images are stored bottom row first (the
// DirectShow RGB subtypes and "RGB6").
bool subtype_is_bottom_up(const VidorraLib::GUID& subtype);

// The PFNC name of a code ("Mono8", "BGRa8", legacy names such as
// "Mono10Packed"); "InvalidPixelFormat" for 0, "UnknownPixelFormat" for a
// code we have no name for.
std::string pixel_format_name(std::int32_t code);

} // namespace VDGenTL
