/*
 * Maps the SDK's media subtypes to PFNC pixel-format codes in two ways, and names PFNC codes. The
 * format features use the map through format_table_pixel_format, which falls back to a subtype's
 * first 32 bits. The frame path classifies a subtype with subtype_index and derives its code and
 * row order from that class. pixel_format_name looks a code up by binary search in a table that a
 * compile-time check keeps strictly ascending.
 */
#include "PixelFormats.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace VDGenTL {

namespace st = VidorraLib::subtype;

// Built on the first call as a function-local static and shared by every later caller.
const std::map<VidorraLib::GUID, std::uint32_t>& subtype_pfnc_map()
{
    static const std::map<VidorraLib::GUID, std::uint32_t> map{
        {st::Y800, Pfnc::Mono8},
        {st::Y8, Pfnc::Mono8}, // as the frames of such a camera say
        {st::Y16, Pfnc::Mono16},
        {st::RGB24, Pfnc::BGR8},
        {st::RGB32, Pfnc::BGRa8},
        {st::YUY2, Pfnc::YCbCr422_8},
        {st::UYVY, Pfnc::YCbCr422_8_CbYCrY},
        {st::RGB6, Pfnc::BGRa16},
        {st::BY8, 0}, // Bayer data we cannot name: kept out of the format table
    };
    return map;
}

std::optional<std::uint32_t> format_table_pixel_format(const VidorraLib::GUID& subtype)
{
    const auto& map = subtype_pfnc_map();
    const auto it = map.find(subtype);
    // A subtype the map lacks answers its data1 field, so a FourCC subtype outside the table still
    // gets a code; only an entry of 0, here BY8, yields nullopt.
    if (it == map.end())
        return subtype.data1;
    if (it->second == 0)
        return std::nullopt;
    return it->second;
}

int subtype_index(const VidorraLib::GUID& s)
{
    if (s == st::RGB32)
        return 1;
    if (s == st::RGB24)
        return 2;
    if (s == st::RGB565)
        return 3;
    if (s == st::RGB555)
        return 4;
    if (s == st::RGB8)
        return 5;
    if (s == st::UYVY)
        return 6;
    if (s == st::Y800 || s == st::Y8)
        return 7;
    if (s == st::YGB1)
        return 8;
    if (s == st::YGB0)
        return 9;
    if (s == st::BY8)
        return 10;
    if (s == st::Y16)
        return 11;
    if (s == st::RGB6)
        return 12;
    return 0;
}

std::uint32_t subtype_to_pfnc(const VidorraLib::GUID& s)
{
    // YUY2 has no class in subtype_index and would fall to 0, so it is tested first; every class
    // without a case below, such as RGB565 or BY8, gives 0.
    if (s == st::YUY2)
        return Pfnc::YCbCr422_8;
    switch (subtype_index(s)) {
    case 1: return Pfnc::BGRa8;
    case 2: return Pfnc::BGR8;
    case 6: return Pfnc::YCbCr422_8_CbYCrY;
    case 7: return Pfnc::Mono8;
    case 11: return Pfnc::Mono16;
    case 12: return Pfnc::BGRa16;
    default: return 0;
    }
}

bool subtype_is_bottom_up(const VidorraLib::GUID& s)
{
    const int i = subtype_index(s);
    // Classes 1 to 5 are RGB32, RGB24, RGB565, RGB555 and RGB8; together with RGB6 (class 12)
    // these store the bottom row first, while UYVY or Y16 frames do not.
    return (i >= 1 && i <= 5) || i == 12;
}

namespace {

// PFNC names of the codes we know for certain, legacy GigE Vision names
// included where the code differs from the PFNC one. Sorted by code.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 36> pfnc_names{{
    {0x01080001, "Mono8"},         {0x01080002, "Mono8s"},
    {0x01080008, "BayerGR8"},      {0x01080009, "BayerRG8"},
    {0x0108000A, "BayerGB8"},      {0x0108000B, "BayerBG8"},
    {0x010A0046, "Mono10p"},       {0x010A00CA, "R10_Deprecated"},
    {0x010C0004, "Mono10Packed"},  {0x010C0006, "Mono12Packed"},
    {0x010C0047, "Mono12p"},       {0x01100003, "Mono10"},
    {0x01100005, "Mono12"},        {0x01100007, "Mono16"},
    {0x01100025, "Mono14"},        {0x0110002E, "BayerGR16"},
    {0x0110002F, "BayerRG16"},     {0x01100030, "BayerGB16"},
    {0x01100031, "BayerBG16"},     {0x020C001E, "YUV411_8_UYYVYY"},
    {0x0210001F, "YUV422_8_UYVY"}, {0x02100032, "YUV422_8"},
    {0x02100035, "RGB565p"},       {0x02100036, "BGR565p"},
    {0x0210003B, "YCbCr422_8"},    {0x02100043, "YCbCr422_8_CbYCrY"},
    {0x02180014, "RGB8"},          {0x02180015, "BGR8"},
    {0x02180020, "YUV8_UYV"},      {0x02200016, "RGBa8"},
    {0x02200017, "BGRa8"},         {0x0220001C, "RGB10V1Packed"},
    {0x02300033, "RGB16"},         {0x0230004B, "BGR16"},
    {0x02400051, "BGRa16"},        {0x02400064, "RGBa16"},
}};

// The check is strict, so it also rules out a repeated code; lower_bound in pixel_format_name
// depends on this order.
constexpr bool sorted_by_code()
{
    for (std::size_t i = 1; i < pfnc_names.size(); ++i)
        if (pfnc_names[i - 1].first >= pfnc_names[i].first)
            return false;
    return true;
}
static_assert(sorted_by_code());

} // namespace

std::string pixel_format_name(std::int32_t code)
{
    if (code == 0)
        return "InvalidPixelFormat";
    const auto key = static_cast<std::uint32_t>(code);
    // Binary search on the code. For example, 0x01100007 finds Mono16; a code that falls between
    // two entries lands on the larger entry, whose code differs, and so gives UnknownPixelFormat.
    // A negative code, once cast, is above every entry and matches none.
    const auto it = std::lower_bound(pfnc_names.begin(), pfnc_names.end(), key,
                                     [](const auto& e, std::uint32_t k) { return e.first < k; });
    if (it != pfnc_names.end() && it->first == key)
        return std::string(it->second);
    return "UnknownPixelFormat";
}

} // namespace VDGenTL
