// Media subtypes to PFNC codes (the format table's and the frame path's
// mappings) and PFNC names.
#include "PixelFormats.hpp"

#include "sfnc/reference_documents.hpp"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <charconv>
#include <optional>
#include <string>

namespace {

using VidorraLib::GUID;
namespace st = VidorraLib::subtype;
using namespace VDGenTL;

constexpr GUID kOther = VidorraLib::make_guid("{12345678-9ABC-DEF0-1234-56789ABCDEF0}");

struct SubtypeCase {
    const char* name;
    GUID subtype;
    std::optional<uint32_t> table; // format table pixel format; nullopt: left out
    int index;
    uint32_t frame;
};

const SubtypeCase subtype_cases[] = {
    {"Y800", st::Y800, 0x01080001, 7, 0x01080001},
    // "Y8  " is Mono8 in both, so a camera's PixelFormat says what its frames say.
    {"Y8", st::Y8, 0x01080001, 7, 0x01080001},
    {"Y16", st::Y16, 0x01100007, 11, 0x01100007},
    {"RGB24", st::RGB24, 0x02180015, 2, 0x02180015},
    {"RGB32", st::RGB32, 0x02200017, 1, 0x02200017},
    {"YUY2", st::YUY2, 0x0210003B, 0, 0x0210003B},
    {"UYVY", st::UYVY, 0x02100043, 6, 0x02100043},
    {"RGB6", st::RGB6, 0x02400051, 12, 0x02400051},
    {"BY8", st::BY8, std::nullopt, 10, 0},
    {"RGB565", st::RGB565, st::RGB565.data1, 3, 0},
    {"RGB555", st::RGB555, st::RGB555.data1, 4, 0},
    {"RGB8", st::RGB8, st::RGB8.data1, 5, 0},
    {"YGB1", st::YGB1, st::YGB1.data1, 8, 0},
    {"YGB0", st::YGB0, st::YGB0.data1, 9, 0},
    {"other", kOther, 0x12345678, 0, 0},
};

TEST(PixelFormats, EachSubtypeMapsInBothPaths)
{
    for (const auto& c : subtype_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_table_pixel_format(c.subtype), c.table);
        EXPECT_EQ(subtype_index(c.subtype), c.index);
        EXPECT_EQ(subtype_to_pfnc(c.subtype), c.frame);
    }
}

TEST(PixelFormats, SubtypeTableHasItsNineEntries)
{
    const auto& map = subtype_pfnc_map();
    EXPECT_EQ(map.size(), 9u);
    EXPECT_EQ(map.at(st::BY8), 0u);
    // "Y8  " is Mono8 for the features as it is for the frames.
    EXPECT_EQ(map.at(st::Y8), subtype_to_pfnc(st::Y8));
    // A FourCC subtype's first 32 bits are its characters, little endian.
    EXPECT_EQ(st::Y800.data1, uint32_t('Y') | uint32_t('8') << 8 | uint32_t('0') << 16 | uint32_t('0') << 24);
}

TEST(PixelFormats, BottomUpSubtypesAreTheRgbOnes)
{
    for (const GUID& g : {st::RGB32, st::RGB24, st::RGB565, st::RGB555, st::RGB8, st::RGB6})
        EXPECT_TRUE(subtype_is_bottom_up(g));
    for (const GUID& g : {st::Y800, st::Y8, st::Y16, st::YUY2, st::UYVY, st::BY8, kOther})
        EXPECT_FALSE(subtype_is_bottom_up(g));
}

TEST(PixelFormats, NamesOfCodes)
{
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "InvalidPixelFormat"},
        {0x01080001, "Mono8"},
        {0x01100007, "Mono16"},
        {0x02180015, "BGR8"},
        {0x02200017, "BGRa8"},
        {0x0210003B, "YCbCr422_8"},
        {0x02100043, "YCbCr422_8_CbYCrY"},
        {0x02400051, "BGRa16"},
        {0x010C0004, "Mono10Packed"},
        {0x0220001C, "RGB10V1Packed"},
        {0x010A00CA, "R10_Deprecated"},
        {st::YGB0.data1, "UnknownPixelFormat"},
        {0xFFFFFFFF, "UnknownPixelFormat"},
        {0x01080003, "UnknownPixelFormat"},
    };
    for (const auto& [code, name] : cases)
        EXPECT_EQ(pixel_format_name(static_cast<int32_t>(code)), name) << std::hex << code;
}

// Every pixel format of the device reference description is named the way
// the reference names its entry.
TEST(PixelFormats, NamesAgreeWithTheDeviceReference)
{
    const auto& ref = GenTL::Producer::Sfnc::remote_device_reference();
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(ref.data, ref.size));
    const auto pf = doc.select_node("//Enumeration[@Name='PixelFormat']").node();
    ASSERT_TRUE(pf);
    int checked = 0;
    for (auto entry : pf.children("EnumEntry")) {
        std::string text = entry.child_value("Value");
        uint32_t code = 0;
        const bool hex = text.starts_with("0x");
        const char* first = text.data() + (hex ? 2 : 0);
        ASSERT_EQ(std::from_chars(first, text.data() + text.size(), code, hex ? 16 : 10).ec, std::errc{}) << text;
        EXPECT_EQ(pixel_format_name(static_cast<int32_t>(code)), entry.attribute("Name").as_string());
        ++checked;
    }
    EXPECT_GT(checked, 10);
}

} // namespace
