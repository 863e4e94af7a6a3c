// Finishing a description: the "local:" URL, the served text, the header and
// its GUIDs, links to absent nodes, schema validity, merging and file dumps.
#include "builder_fixture.hpp"
#include "schema_check.hpp"
#include "temp_dir.hpp"

#include "ReferenceXml.hpp"
#include "ValueTexts.hpp"
#include "XmlWriter.hpp"

#ifdef VD_HAVE_SFNC_REFERENCE
#include "sfnc/reference_documents.hpp"
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace GenTL;
using namespace GenTL::Producer::Util;
using namespace builder_test;
namespace gg = genicam_gen;

namespace {

constexpr std::uint64_t xml_address = 0xF0000000;

struct Url {
    std::string port;
    std::uint64_t hash = 0;
    std::uint64_t address = 0;
    std::uint64_t length = 0;
};

// Parses s as base-16 into a 64-bit value. The EXPECT fails, and prints s, unless every character
// was consumed, so text such as "3E8x" is reported rather than silently cut to 0x3E8.
std::uint64_t hex(const std::string& s)
{
    std::uint64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    EXPECT_EQ(r.ptr, s.data() + s.size()) << s;
    return v;
}

// True only for a non-empty run of digits and capitals A–F. parse_url therefore rejects lowercase
// hex, a "0x" prefix or an empty field.
bool upper_hex(std::string_view s)
{
    return !s.empty() && s.find_first_not_of("0123456789ABCDEF") == std::string_view::npos;
}

// "local:<port>_<HASH>.xml;<ADDRESS>;<LENGTH>?SchemaVersion=1.1.0"
std::optional<Url> parse_url(std::string_view url)
{
    // The URL must be framed by exactly this prefix and suffix, otherwise nullopt. For example,
    // "local:Device_ABC.xml;F0000000;3E8?SchemaVersion=1.1.0" is cut down to
    // "Device_ABC.xml;F0000000;3E8" on the next line.
    constexpr std::string_view prefix = "local:";
    constexpr std::string_view suffix = "?SchemaVersion=1.1.0";
    if (!url.starts_with(prefix) || !url.ends_with(suffix))
        return std::nullopt;
    url = url.substr(prefix.size(), url.size() - prefix.size() - suffix.size());
    const auto xml = url.find(".xml;");
    if (xml == std::string_view::npos)
        return std::nullopt;
    const std::string_view file = url.substr(0, xml);
    const std::string_view numbers = url.substr(xml + 5);
    // rfind keeps underscores inside the port name, so only the part after the last one is the
    // hash. "Device_ABC" gives port "Device" and hash "ABC".
    const auto underscore = file.rfind('_');
    const auto semicolon = numbers.find(';');
    if (underscore == std::string_view::npos || semicolon == std::string_view::npos)
        return std::nullopt;
    const std::string_view hash = file.substr(underscore + 1);
    const std::string_view address = numbers.substr(0, semicolon);
    const std::string_view length = numbers.substr(semicolon + 1);
    // All three numbers must be uppercase hex before they are converted.
    if (!upper_hex(hash) || !upper_hex(address) || !upper_hex(length))
        return std::nullopt;
    // Each field is converted with hex, so "3E8" becomes 1000 and "F0000000" becomes the address
    // passed to make_local_url.
    return Url{std::string(file.substr(0, underscore)), hex(std::string(hash)), hex(std::string(address)),
               hex(std::string(length))};
}

// Accepts only a GUID that gg::parse_guid takes, written in uppercase, with character 14 equal to
// '8' and character 19 one of 8, 9, A or B. These are the first digits of the third and fourth
// dash-separated groups.
bool is_content_guid(std::string_view g)
{
    if (!gg::parse_guid(g))
        return false;
    // Checks each non-dash character on its own by passing a one-character substring to upper_hex.
    for (std::size_t i = 0; i < g.size(); ++i)
        if (g[i] != '-' && !upper_hex(g.substr(i, 1)))
            return false;
    return g[14] == '8' && std::string_view("89AB").find(g[19]) != std::string_view::npos;
}

// Reads n bytes from the map at address. The buffer starts filled with 0x7F so that a byte the map
// leaves untouched cannot pass for the terminating zero. Only the status is checked, not the size
// written back.
std::string read_served(RegisterMap& map, std::uint64_t address, std::uint64_t n)
{
    std::string buffer(n, '\x7F');
    std::uint64_t size = n;
    EXPECT_TRUE(map.read(address, buffer.data(), &size).ok());
    return buffer;
}

// Parses the text with pugixml and returns the named attribute of the root RegisterDescription.
// The load result is ignored, so a missing root, a missing attribute or unparsable text all give
// "".
std::string attribute(const std::string& xml, const char* name)
{
    pugi::xml_document doc;
    doc.load_buffer(xml.data(), xml.size());
    return doc.child("RegisterDescription").attribute(name).as_string();
}

// Adds one feature of each kind these tests use (string, constant enumeration, command, integer,
// enumeration, boolean, float), then a second constant enumeration that is also put in the
// "DeviceControl" category.
void fill_typical_features(GenApiInterfaceBuilder& b)
{
    b.add_string_feature("DeviceVendorName", 64, [](char* buf, std::size_t n) {
        std::strncpy(buf, "Kestrovia", n);
        return Error{};
    });
    b.add_constant_enumeration("DeviceScanType", "Areascan");
    b.add_command_feature("DeviceReset", [] { return Error{}; });
    b.add_integer_feature("Width", [](std::uint32_t& v) {
        v = 640;
        return Error{};
    });
    b.add_enumeration_feature("PixelFormat", [](std::uint32_t& v) {
        v = 17301505;
        return Error{};
    });
    b.add_boolean_feature("ReverseX", [](bool& v) {
        v = false;
        return Error{};
    });
    b.add_float_feature("DeviceTemperature", [](double& v) {
        v = 40;
        return Error{};
    });
    b.add_constant_enumeration("DeviceType", "Transmitter");
    b.add_to_category(*b.document.find<gg::Enumeration>("DeviceType"), "DeviceControl");
}

} // namespace

// Fixed 64-bit FNV-1a hashes for three inputs. Several other tests compare URL hashes and dump
// file names against fnv1a_64.
TEST(Fnv1a64, TestVectors)
{
    EXPECT_EQ(fnv1a_64(""), 0xCBF29CE484222325ULL);
    EXPECT_EQ(fnv1a_64("a"), 0xAF63DC4C8601EC8CULL);
    EXPECT_EQ(fnv1a_64("foobar"), 0x85944171F73967E8ULL);
}

// Numbers are written in uppercase hex with no leading zeros: 1000 becomes "3E8" and 0xABC becomes
// "ABC". The second overload takes the text itself, so its length is 1 and its hash is
// fnv1a_64("a"), the same value as in the Fnv1a64 test.
TEST(LocalUrl, Format)
{
    EXPECT_EQ(make_local_url("Device", 0xF0000000, 1000, 0xABC),
              "local:Device_ABC.xml;F0000000;3E8?SchemaVersion=1.1.0");
    EXPECT_EQ(make_local_url("TLPort", 0xF0000000, "a"),
              "local:TLPort_AF63DC4C8601EC8C.xml;F0000000;1?SchemaVersion=1.1.0");
}

TEST(Description, UrlNamesTheServedTextAndItsZero)
{
    Fixture f;
    fill_typical_features(f.builder);
    // build_xml returns the URL; the text it describes is kept in f.map and read back with xml().
    const std::string url = f.builder.build_xml(xml_address);
    auto parsed = parse_url(url);
    ASSERT_TRUE(parsed) << url;
    EXPECT_EQ(parsed->port, "Device");
    EXPECT_EQ(parsed->address, xml_address);

    const std::string& text = f.map.xml();
    // The length in the URL counts the text only, not its terminator.
    EXPECT_EQ(parsed->length, text.size());
    EXPECT_EQ(parsed->hash, fnv1a_64(text));

    // Reading one byte past the advertised length shows whether the map serves a zero after the
    // text.
    const std::string served = read_served(f.map, xml_address, parsed->length + 1);
    EXPECT_EQ(served.substr(0, parsed->length), text);
    EXPECT_EQ(served.back(), '\0') << "the byte after the text is its terminating zero";
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>\n", 0), 0u);

    std::string changed = text;
    // Flipping the lowest bit of the middle character must change the hash, a quick check that the
    // hash covers the content.
    changed[changed.size() / 2] ^= 1;
    EXPECT_NE(fnv1a_64(changed), parsed->hash);
}

TEST(Description, ServedTextCannotBeWritten)
{
    Fixture f;
    const std::string url = f.builder.build_xml(xml_address);
    const std::string before = f.map.xml();
    const char junk[] = "<junk/>";
    std::uint64_t size = sizeof junk - 1;
    // Both a write at the start of the text and a one-byte write inside it are refused with
    // GC_ERR_ACCESS_DENIED.
    EXPECT_EQ(f.map.write(xml_address, junk, &size).code, GC_ERR_ACCESS_DENIED);
    size = 1;
    EXPECT_EQ(f.map.write(xml_address + 10, junk, &size).code, GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(f.map.xml(), before);
    // The text is unchanged, so the hash in the URL still matches it.
    EXPECT_EQ(parse_url(url)->hash, fnv1a_64(f.map.xml()));
}

TEST(Description, HeaderFromTheModuleInfo)
{
    RegisterMap map;
    // The module info given is vendor, model and an empty tooltip.
    GenApiInterfaceBuilder b(map, reference_xml.data(), reference_xml.size(), "Device",
                             {"Vendor Inc.", "3D cam v1.2", ""});
    b.build_xml(xml_address);
    const std::string& xml = map.xml();
    // Spaces and dots in the model become underscores, and a leading 'z' is added before the
    // starting digit: "3D cam v1.2" becomes "z3D_cam_v1_2".
    EXPECT_EQ(attribute(xml, "ModelName"), "z3D_cam_v1_2");
    EXPECT_EQ(attribute(xml, "VendorName"), "Vendor_Inc_");
    EXPECT_EQ(attribute(xml, "ToolTip"), "3D cam v1.2") << "an empty tooltip falls back to the model name";
    EXPECT_EQ(attribute(xml, "MajorVersion"), "1");
    EXPECT_EQ(attribute(xml, "ProductGuid"), "C8DD6F1C-A5F0-420C-A3FC-E95F877B734E");

    // make_description_header leaves the VersionGuid empty, and the tooltip is taken as given when
    // it is not empty.
    const auto header = make_description_header({"V", "M", "tip"});
    EXPECT_EQ(header.ToolTip, "tip");
    EXPECT_EQ(gg::guid_text(header.VersionGuid), "") << "left for build_xml to derive";
}

TEST(Description, VersionGuidFollowsTheContent)
{
    // Each call builds a fresh Fixture on the reference XML and port, fills it, builds and returns
    // the served text.
    auto build = [](auto&& fill, std::string port = "Device") {
        Fixture f(reference_xml, port);
        fill(f.builder);
        f.builder.build_xml(xml_address);
        return f.map.xml();
    };
    const std::string a1 = build([](auto& b) { fill_typical_features(b); });
    const std::string a2 = build([](auto& b) { fill_typical_features(b); });
    const std::string other = build([](auto& b) { b.add_constant_integer("Width", 1); });
    // Same features as a1 but under another port name, which must still change the GUID.
    const std::string other_port = build([](auto& b) { fill_typical_features(b); }, "StreamPort");

    const std::string g1 = attribute(a1, "VersionGuid");
    EXPECT_TRUE(is_content_guid(g1)) << g1;
    // The whole text is compared, not only the GUID, so building must be fully repeatable.
    EXPECT_EQ(a1, a2) << "the same content gives the same text and GUID";
    EXPECT_NE(attribute(other, "VersionGuid"), g1);
    EXPECT_NE(attribute(other_port, "VersionGuid"), g1);
    EXPECT_NE(g1, "E8B31BCB-7E97-42C8-90A6-40746A49B549");
    // ProductGuid does not depend on the content, only VersionGuid does.
    EXPECT_EQ(attribute(other, "ProductGuid"), attribute(a1, "ProductGuid"));

    // The GUID is the content hash of the text with the field blank.
    std::string blanked = a1;
    // find locates the first occurrence of g1, which is taken to be the VersionGuid attribute. The
    // all-zero form is the blank field that content_guid hashes.
    blanked.replace(blanked.find(g1), g1.size(), "00000000-0000-0000-0000-000000000000");
    const auto expected = content_guid(blanked);
    EXPECT_EQ(g1, std::string(expected.data(), expected.size()));
}

TEST(Description, LinksToAbsentNodesAreDropped)
{
    Fixture f;
    fill_typical_features(f.builder);
    f.builder.build_xml(xml_address);
    const std::string& xml = f.map.xml();
    EXPECT_THAT(dangling_links(xml), ::testing::IsEmpty());
    EXPECT_EQ(xml.find("DeviceVendorNameAvailable"), std::string::npos);
    EXPECT_EQ(xml.find("AbsentInvalidator"), std::string::npos);
    EXPECT_NE(xml.find("<pInvalidator>DeviceReset</pInvalidator>"), std::string::npos) << "present ones stay";
    EXPECT_EQ(xml.find("DeviceSerialNumber"), std::string::npos) << "the category lists only what exists";
}

TEST(Description, IsValidAgainstTheSchema)
{
    // The remaining nodes cover register, MAC, IPv4, uint64, constant and port node kinds that
    // fill_typical_features does not add.
    VD_REQUIRE_SCHEMA();
    Fixture f;
    fill_typical_features(f.builder);
    std::uint32_t sel = 0;
    bool flag = false;
    std::string name;
    f.builder.add_uint_value_register("SelectorRegister", sel, {});
    f.builder.add_bool_value_register("FlagRegister", flag, {});
    f.builder.add_string_value_register("NameRegister", 32, name, {});
    f.builder.add_mac_address_feature("Mac", {});
    f.builder.add_ipv4_feature("Ip", {});
    f.builder.add_uint64_feature("Big", {});
    f.builder.add_constant_integer("Fixed", 3);
    f.builder.add_port_node("EventPort").EventID = 0x3001;
    // The value registers are bound to the locals sel, flag and name; nothing reads them after
    // build_xml.
    f.builder.build_xml(xml_address);
    auto r = schema_check::validate(f.map.xml());
    // Prints the validator output and the whole text, so a failure shows the offending node.
    EXPECT_TRUE(r.valid) << r.output << "\n" << f.map.xml();
}

#ifdef VD_HAVE_SFNC_REFERENCE
// Every standard node of every module's reference, taken into one
// description: imports with their links and categories must stay valid.
TEST(Description, EveryReferenceNodeImportedGivesAValidDescription)
{
    VD_REQUIRE_SCHEMA();
    using namespace GenTL::Producer::Sfnc;
    // Runs once for each of the five module references; every one gets its own map and builder.
    for (std::size_t index : {remote_device_index, data_stream_module_index, device_module_index,
                              interface_module_index, system_module_index}) {
        const auto& ref = reference_xml_table[index];
        RegisterMap map;
        GenApiInterfaceBuilder b(map, ref.data, ref.size, "Device", {"V", "M", ""});
        std::vector<std::pair<std::string, std::string>> nodes; // kind, name
        // A self-recursive generic lambda. It descends into Group elements without recording them,
        // records every other element as (kind, Name) and skips comments and text.
        auto collect = [&](auto&& self, pugi::xml_node parent) -> void {
            for (auto c : parent.children()) {
                if (std::string_view{c.name()} == "Group")
                    self(self, c);
                else if (c.type() == pugi::node_element)
                    nodes.emplace_back(c.name(), c.attribute("Name").as_string());
            }
        };
        collect(collect, b.reference->root);
        ASSERT_FALSE(nodes.empty()) << ref.file_name;
        for (const auto& [kind, name] : nodes) {
            // Nodes the builder already has are skipped, so none is added twice.
            if (b.document.find_any(name))
                continue; // the port, or a category already pulled in
            // Only the listed kinds get a feature, each with empty callbacks; any other kind is
            // left out, and the dangling-link check then shows whether links to it were dropped.
            if (kind == "Integer")
                b.add_integer_feature(name, {});
            else if (kind == "Enumeration")
                b.add_enumeration_feature(name, {});
            else if (kind == "Boolean")
                b.add_boolean_feature(name, {});
            else if (kind == "Command")
                b.add_command_feature(name, {});
            else if (kind == "String")
                b.add_string_feature(name, 64, {});
            else if (kind == "Float")
                b.add_float_feature(name, {});
            else if (kind == "Port")
                b.add_port(name);
        }
        b.build_xml(xml_address);
        EXPECT_THAT(dangling_links(map.xml()), ::testing::IsEmpty()) << ref.file_name;
        auto r = schema_check::validate(map.xml());
        EXPECT_TRUE(r.valid) << ref.file_name << "\n" << r.output;
    }
}
#endif

TEST(Merge, PriorityCategoriesAndAppends)
{
    // In generated, B carries MergePriority +1 and A and C carry none.
    const std::string generated = R"(<?xml version="1.0"?>
<RegisterDescription ModelName="M"><Category Name="Root"><pFeature>A</pFeature></Category>
<Integer Name="A"><Value>1</Value></Integer><Integer Name="B" MergePriority="+1"><Value>2</Value></Integer>
<Integer Name="C"><Value>3</Value></Integer></RegisterDescription>)";
    // In extra, A is +1, B is +1 and C is −1. The Group wrapper and the new Extra category and D
    // node must be flattened into the root.
    const std::string extra = R"(<RegisterDescription><Group Comment="g">
<Category Name="Root"><pFeature>A</pFeature><pFeature>D</pFeature><pFeature>D</pFeature></Category>
<Integer Name="A" MergePriority="+1"><Value>10</Value></Integer>
<Integer Name="B" MergePriority="+1"><Value>20</Value></Integer>
<Integer Name="C" MergePriority="-1"><Value>30</Value></Integer></Group>
<Category Name="Extra"><pFeature>D</pFeature></Category><Integer Name="D"><Value>4</Value></Integer>
</RegisterDescription>)";
    // Merging is worked out as follows. A is replaced by extra's +1 (10). B stays at 2 because
    // both sides are +1 and the generated node wins the tie. C stays at 3 because −1 loses. Nodes
    // new to generated (Extra, D) are appended after the existing ones in their own order.
    const std::string merged = merge_xml(generated, extra);
    ASSERT_FALSE(merged.empty());
    EXPECT_EQ(merged.rfind("<RegisterDescription", 0), 0u) << "the declaration is not kept";
    pugi::xml_document doc;
    // merged is kept alive while doc parses it in place.
    ASSERT_TRUE(doc.load_string(merged.c_str()));
    auto root = doc.child("RegisterDescription");
    std::vector<std::string> order;
    for (auto c : root.children())
        order.push_back(std::string(c.name()) + ":" + c.attribute("Name").as_string() + "=" +
                        c.child("Value").text().as_string());
    EXPECT_THAT(order, ::testing::ElementsAre("Category:Root=", "Integer:A=10", "Integer:B=2", "Integer:C=3",
                                              "Category:Extra=", "Integer:D=4"));
    std::vector<std::string> features;
    for (auto p : root.child("Category").children("pFeature"))
        features.emplace_back(p.text().as_string());
    // Root keeps A once but gains D twice, because each pFeature from extra is checked only
    // against generated's original list.
    EXPECT_THAT(features, ::testing::ElementsAre("A", "D", "D")) << "checked against the list as it was";
}

TEST(Merge, FailuresGiveAnEmptyText)
{
    const std::string generated = "<RegisterDescription/>";
    // The three calls give: a different root element, an unclosed root in extra, and unparsable
    // generated text; each gives "".
    EXPECT_EQ(merge_xml(generated, "<Other/>"), "");
    EXPECT_EQ(merge_xml(generated, "<RegisterDescription>"), "");
    EXPECT_EQ(merge_xml("<broken", "<RegisterDescription/>"), "");

    Fixture f;
    // With extra XML that cannot be merged, build_xml still returns a URL, for an empty served
    // text of length 0.
    f.builder.extra_xml = "<NotADescription/>";
    const std::string url = f.builder.build_xml(xml_address);
    EXPECT_EQ(url, "local:Device_CBF29CE484222325.xml;F0000000;0?SchemaVersion=1.1.0");
}

TEST(Files, WriteFailureNamesThePathAndTheError)
{
    // Inside a folder of the test's own, which has none.
    const vd_test::TempDir dir(u8"vd_write");
    // TempDir makes an empty folder, so the subfolder named here cannot exist and opening the file
    // fails.
    const auto missing = dir.path() / "no_such_folder" / "out.xml";
    Error e = write_bytes_to_file(missing, "x", 1);
    EXPECT_EQ(e.code, GC_ERR_ERROR);
    // The message holds the path and the error's category and code as "category:code".
    EXPECT_EQ(e.message, "Failed to open file '" + missing.string() + "'. Err: generic:2.");
}

TEST(Files, DumpWritesTheCurrentDescription)
{
    namespace fs = std::filesystem;
    const vd_test::TempDir temp(u8"vd_dump");
    const fs::path& dir = temp.path();
    Fixture f;
    // No build_xml call: the dump writes whatever description the builder holds at that moment.
    f.builder.add_constant_integer("Width", 8);
    // The argument is a prefix; the file is named prefix-port-hash.xml.
    f.builder.dump_xml_file((dir / "dump").string());
    std::vector<fs::path> files(fs::directory_iterator(dir), fs::directory_iterator{});
    ASSERT_EQ(files.size(), 1u);
    const std::string file = files[0].filename().string();
    EXPECT_EQ(file.rfind("dump-Device-", 0), 0u) << file;
    std::ifstream in(files[0]);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The hash in the name is fnv1a_64 of the file's content in decimal, since std::to_string is
    // used.
    EXPECT_EQ(file, "dump-Device-" + std::to_string(fnv1a_64(content)) + ".xml");
    EXPECT_NE(content.find("<Integer Name=\"Width\""), std::string::npos);
}
