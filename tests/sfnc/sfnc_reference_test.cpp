// The embedded SFNC reference documents: table, bytes, schema validity, and the
// nodes that the module ports take from them by Name.

#include "ReferenceXml.hpp"
#include "schema_check.hpp"
#include "sfnc/reference_documents.hpp"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using GenTL::Producer::Sfnc::ReferenceDocument;
using GenTL::Producer::Sfnc::reference_document_count;
using GenTL::Producer::Sfnc::reference_xml_table;
namespace sfnc = GenTL::Producer::Sfnc;
namespace gg = genicam_gen;

// Checks the six embedded SFNC reference documents at three levels: the table itself (entry order,
// accessor identity, bytes identical to the source files), the XML as a whole (GenApi schema,
// header attributes, Root's sections), and the nodes inside (unique Names, resolving links,
// category tree, forbidden Names, enumeration values, literal formats). Each test parses fresh
// copies through `parse`, which uses the description builder's own reader, so look-ups such as
// `find` and `parent_category_name` behave here as they do when the producer builds its
// descriptions. `collect_nodes` flattens Group nesting into one node list, and `category_chain`
// climbs a category's parents up to Root.
constexpr std::size_t kRemote = sfnc::remote_device_index;
constexpr std::size_t kBuffer = sfnc::buffer_module_index;
constexpr std::size_t kStream = sfnc::data_stream_module_index;
constexpr std::size_t kDevice = sfnc::device_module_index;
constexpr std::size_t kInterface = sfnc::interface_module_index;
constexpr std::size_t kSystem = sfnc::system_module_index;

// Index i must hold the file of table entry i, in the order of the k* indices above. The array
// size is fixed to reference_document_count, so an extra name fails to compile, and a missing one
// leaves a null entry that EXPECT_STREQ reports as a mismatch.
const char* const kExpectedFiles[reference_document_count] = {
    "sfnc_device_2_6_0.xml",       "gentl_sfnc_buffer_1_2_0.xml",    "gentl_sfnc_data_stream_1_2_0.xml",
    "gentl_sfnc_device_1_2_0.xml", "gentl_sfnc_interface_1_2_0.xml", "gentl_sfnc_system_1_2_0.xml",
};

// Copies the table's file name into a std::string so SCOPED_TRACE messages can concatenate it.
// Callers pass indices below reference_document_count; the index is not checked.
std::string file_of(std::size_t index) { return reference_xml_table[index].file_name; }

// Parsed by the description builder's reader, with its look-ups.
std::unique_ptr<gg::ReferenceXml> parse(std::size_t index)
{
    const ReferenceDocument& doc = reference_xml_table[index];
    auto parsed = gg::load_reference_xml(doc.data, doc.size);
    // EXPECT rather than ASSERT, so the parsed object is returned even without a root. Callers
    // that go on to use the root assert on it themselves.
    EXPECT_TRUE(parsed->root) << file_of(index) << " has no top-level RegisterDescription";
    return parsed;
}

// Every node element (children of RegisterDescription and of Groups).
void collect_nodes(pugi::xml_node parent, std::vector<pugi::xml_node>& out)
{
    // Only direct children are visited here; deeper levels are reached only through the Group
    // recursion below.
    for (pugi::xml_node child : parent.children()) {
        // Skips text, comment and other non-element nodes, whose empty or missing names would
        // otherwise count as nodes.
        if (child.type() != pugi::node_element) {
            continue;
        }
        // A Group is descended into but not itself collected, so nested Groups flatten into one
        // list. Elements placed directly under RegisterDescription are collected as well.
        if (std::string_view{child.name()} == "Group") {
            collect_nodes(child, out);
        } else {
            out.push_back(child);
        }
    }
}

// The category chain as the builder climbs it, with the reader's look-ups;
// empty when it breaks off before "Root" (a missing category, a cycle).
std::vector<std::string> category_chain(const gg::ReferenceXml& doc, std::string_view name)
{
    std::vector<std::string> chain;
    std::set<std::string> seen;
    std::string current{name};
    // Each pass asks the reader for the current category's parent. For example,
    // "ImageFormatControl" with parent "Root" yields ["Root"]: Root is found and recorded, then
    // has no parent, so the loop ends at Root.
    for (;;) {
        const std::string parent{doc.parent_category_name(current)};
        if (parent.empty()) {
            // Only Root may end the climb. Any other parentless category gives an empty result,
            // and so does "Root" itself, whose chain holds nothing; callers must skip Root to tell
            // the two apart.
            return current == "Root" ? chain : std::vector<std::string>{};
        }
        // A parent that is not a Category, or one met a second time, ends the climb with an empty
        // result. For the cycle A→B→A, B and then A enter `seen`, and B's second appearance stops
        // the loop.
        if (!doc.find("Category", parent) || !seen.insert(parent).second) {
            return {};
        }
        chain.push_back(parent);
        current = parent;
    }
}

bool is_link_element(std::string_view element)
{
    // Matches names like "pFeature" or "pValue": a lowercase 'p' followed by an uppercase letter.
    // "pixel" and "Port" do not match, and the size check keeps element[1] in range.
    return element.size() > 1 && element[0] == 'p' && element[1] >= 'A' && element[1] <= 'Z';
}

std::string read_file(const std::filesystem::path& path)
{
    // Binary mode keeps CR bytes untranslated, which the line-ending check depends on. A missing
    // file yields an empty string, which the caller rejects.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---------------------------------------------------------------------------

TEST(SfncReferenceTable, HoldsTheDocumentsInTableOrder)
{
    // Compares names position by position, so a reordered table fails even when it holds the same
    // files.
    for (std::size_t i = 0; i < reference_document_count; ++i) {
        EXPECT_STREQ(reference_xml_table[i].file_name, kExpectedFiles[i]) << "entry " << i;
    }
    // Addresses are compared, so each accessor must return the table entry itself rather than a
    // copy.
    EXPECT_EQ(&sfnc::remote_device_reference(), &reference_xml_table[0]);
    EXPECT_EQ(&sfnc::buffer_module_reference(), &reference_xml_table[1]);
    EXPECT_EQ(&sfnc::data_stream_module_reference(), &reference_xml_table[2]);
    EXPECT_EQ(&sfnc::device_module_reference(), &reference_xml_table[3]);
    EXPECT_EQ(&sfnc::interface_module_reference(), &reference_xml_table[4]);
    EXPECT_EQ(&sfnc::system_module_reference(), &reference_xml_table[5]);
}

TEST(SfncReferenceTable, EmbeddedBytesEqualTheSourceFiles)
{
    for (std::size_t i = 0; i < reference_document_count; ++i) {
        SCOPED_TRACE(file_of(i));
        const ReferenceDocument& doc = reference_xml_table[i];
        // Joins the source directory with the table's file name, so both sides of the comparison
        // name the same file.
        const std::string source = read_file(std::filesystem::path{VD_SFNC_SOURCE_DIR} / doc.file_name);
        ASSERT_FALSE(source.empty());
        // For example, a 10-character file needs size 10; a size of 11 would count the terminator.
        ASSERT_EQ(doc.size, source.size()) << "the size must count the text and no terminating NUL";
        EXPECT_EQ(doc.text(), source);
        // Reads one byte past `size`, which requires the embedded array to carry a terminating NUL
        // after the text.
        EXPECT_EQ(doc.data[doc.size], '\0');
        // An inner NUL would cut the text short for any consumer that treats `data` as a C string.
        EXPECT_EQ(doc.text().find('\0'), std::string_view::npos);
        EXPECT_TRUE(doc.text().starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"));
        EXPECT_TRUE(doc.text().ends_with("</RegisterDescription>\n"));
        EXPECT_EQ(doc.text().find('\r'), std::string_view::npos) << "line ends must be plain line feeds";
    }
}

TEST(SfncReferenceDocuments, ValidateAgainstTheGenApiSchema)
{
    VD_REQUIRE_SCHEMA();
    for (std::size_t i = 0; i < reference_document_count; ++i) {
        SCOPED_TRACE(file_of(i));
        // Validate what is embedded, not the source file.
        const ReferenceDocument& doc = reference_xml_table[i];
        // Built from data and size, so the validator sees exactly the bytes the reader loads and
        // not a NUL-terminated guess.
        const auto r = schema_check::validate(std::string(doc.data, doc.size));
        EXPECT_TRUE(r.valid) << r.output;
    }
}

TEST(SfncReferenceDocuments, HeaderNamesTheStandardAndItsVersion)
{
    // Version parts are kept as strings because the attributes are compared as text.
    struct Case {
        std::size_t doc;
        const char* model;
        const char* version[3];
    };
    const Case cases[] = {
        {kRemote, "SFNC_Camera", {"2", "6", "0"}},
        {kBuffer, "GenTL_SFNC_Buffer", {"1", "2", "0"}},
        {kStream, "GenTL_SFNC_DataStream", {"1", "2", "0"}},
        {kDevice, "GenTL_SFNC_Device", {"1", "2", "0"}},
        {kInterface, "GenTL_SFNC_Interface", {"1", "2", "0"}},
        {kSystem, "GenTL_SFNC_System", {"1", "2", "0"}},
    };
    // Shared across all six documents: each ProductGuid and VersionGuid must differ from every
    // other GUID seen so far, including those of the same document.
    std::set<std::string> guids;
    for (const Case& c : cases) {
        SCOPED_TRACE(file_of(c.doc));
        auto parsed = parse(c.doc);
        const pugi::xml_node root = parsed->root;
        ASSERT_TRUE(root);
        EXPECT_STREQ(root.attribute("ModelName").as_string(), c.model);
        EXPECT_STREQ(root.attribute("MajorVersion").as_string(), c.version[0]);
        EXPECT_STREQ(root.attribute("MinorVersion").as_string(), c.version[1]);
        EXPECT_STREQ(root.attribute("SubMinorVersion").as_string(), c.version[2]);
        EXPECT_STREQ(root.attribute("xmlns").as_string(), "http://www.genicam.org/GenApi/Version_1_1");
        EXPECT_TRUE(guids.insert(root.attribute("ProductGuid").as_string()).second);
        EXPECT_TRUE(guids.insert(root.attribute("VersionGuid").as_string()).second);
        // Nodes sit in Groups, as in the standard documents.
        for (pugi::xml_node child : root.children()) {
            // Any direct child of the root that is not a Group fails, which is why collect_nodes
            // only needs to descend through Groups.
            EXPECT_STREQ(child.name(), "Group");
        }
    }
}

TEST(SfncReferenceDocuments, RootListsTheStandardSections)
{
    // Iterated in index order. Within each vector the order matters, since the listed pFeature
    // texts must equal it element for element.
    const std::map<std::size_t, std::vector<std::string>> expected = {
        {kRemote,
         {"DeviceControl",
          "ImageFormatControl",
          "AcquisitionControl",
          "AnalogControl",
          "LUTControl",
          "ColorTransformationControl",
          "DigitalIOControl",
          "CounterAndTimerControl",
          "EncoderControl",
          "LogicBlockControl",
          "SoftwareSignalControl",
          "ActionControl",
          "EventControl",
          "UserSetControl",
          "SequencerControl",
          "FileAccessControl",
          "SourceControl",
          "TransferControl",
          "Scan3dControl",
          "LightControl",
          "ChunkDataControl",
          "TestControl",
          "TransportLayerControl"}},
        {kBuffer, {"BufferInformation", "BufferDataInformation"}},
        {kStream, {"StreamInformation", "DeviceStreamChannelControl", "BufferHandlingControl", "EventControl"}},
        {kDevice, {"DeviceInformation", "DeviceControl", "StreamEnumeration", "EventControl"}},
        {kInterface, {"InterfaceInformation", "DeviceEnumeration", "ActionControl", "EventControl"}},
        {kSystem, {"SystemInformation", "InterfaceEnumeration", "EventControl"}},
    };
    for (const auto& [doc, sections] : expected) {
        SCOPED_TRACE(file_of(doc));
        auto parsed = parse(doc);
        const pugi::xml_node root_category = parsed->find("Category", "Root");
        ASSERT_TRUE(root_category);
        std::vector<std::string> listed;
        for (pugi::xml_node feature : root_category.children("pFeature")) {
            listed.emplace_back(feature.text().as_string());
        }
        EXPECT_EQ(listed, sections);
        // Root's empty parent is also the end condition that category_chain relies on.
        EXPECT_EQ(parsed->parent_category_name("Root"), "") << "Root must have no parent";
    }
}

TEST(SfncReferenceDocuments, NodeNamesAreUniqueAndEveryLinkResolves)
{
    for (std::size_t i = 0; i < reference_document_count; ++i) {
        SCOPED_TRACE(file_of(i));
        auto parsed = parse(i);
        std::vector<pugi::xml_node> nodes;
        collect_nodes(parsed->root, nodes);
        // An empty list would let every check below pass without looking at anything.
        ASSERT_FALSE(nodes.empty());

        std::set<std::string> names;
        for (pugi::xml_node node : nodes) {
            // A missing Name reads as the empty default, reported once here; the empty string then
            // also enters the set.
            const std::string name = node.attribute("Name").as_string("");
            EXPECT_FALSE(name.empty()) << "a " << node.name() << " without a Name";
            EXPECT_TRUE(names.insert(name).second) << "Name used twice: " << name;
        }

        // Every link element, at any depth (EnumEntry children included).
        std::vector<pugi::xml_node> pending{parsed->root};
        // Depth-first walk over an explicit stack. The order does not matter, since every element
        // is visited once and all its element children are pushed.
        while (!pending.empty()) {
            pugi::xml_node element = pending.back();
            pending.pop_back();
            for (pugi::xml_node child : element.children()) {
                if (child.type() != pugi::node_element) {
                    continue;
                }
                pending.push_back(child);
                // A link's text must equal a Name from collect_nodes. EnumEntries are not in that
                // list, so a link resolves only to a top-level node.
                if (is_link_element(child.name())) {
                    EXPECT_TRUE(names.contains(child.text().as_string("")))
                        << child.name() << " of " << element.attribute("Name").as_string() << " names '"
                        << child.text().as_string() << "', which the document does not hold";
                }
            }
        }

        // A feature listed twice would land wherever the first listing is.
        std::map<std::string, int> listings;
        // operator[] starts each feature at 0. Listings are counted only under Category nodes.
        for (pugi::xml_node node : nodes) {
            if (std::string_view{node.name()} == "Category") {
                for (pugi::xml_node feature : node.children("pFeature")) {
                    ++listings[feature.text().as_string()];
                }
            }
        }
        // For example, a feature listed by two categories reaches a count of 2 and fails.
        for (const auto& [feature, count] : listings) {
            EXPECT_EQ(count, 1) << feature << " is listed by more than one category";
        }

        // Every category hangs below Root.
        for (pugi::xml_node node : nodes) {
            const std::string name = node.attribute("Name").as_string("");
            // Root is skipped because its chain is empty by design, which would look like a broken
            // chain.
            if (std::string_view{node.name()} == "Category" && name != "Root") {
                EXPECT_FALSE(category_chain(*parsed, name).empty()) << "category " << name << " is not below Root";
            }
        }
    }
}

// What the modules take from these documents by Name, and that what they
// file into a category arrives with it, is checked on the descriptions the
// producer builds: tests/backend/reference_names_test.cpp.

TEST(SfncReferenceDocuments, HoldNoNameThatModulesMakeThemselves)
{
    // These nodes and registers are made by the modules; a reference node or a
    // category listing of the same Name would leak into the generated document.
    struct Case {
        // Index of the document that must not hold the Name.
        std::size_t doc;
        const char* name;
    };
    const Case cases[] = {
        {kRemote, "WidthMin"},
        {kRemote, "HeightMin"},
        {kRemote, "AcquisitionFrameRateMin"},
        {kRemote, "AcquisitionFrameRateMax"},
        {kRemote, "OffsetAutoCenter"},
        {kRemote, "AnalogVideo"},
        {kRemote, "VideoNorm"},
        {kRemote, "InputChannel"},
        {kRemote, "VCDProperties"},
        {kRemote, "ExposureTimeConverter"},
        {kRemote, "ExposureAutoUpperLimit"},
        {kRemote, "ExposureAutoUpperLimitAuto"},
        {kInterface, "EnumerationControl"},
        {kInterface, "EnumerationGigEVisionEnable"},
        {kInterface, "EnumerationUSB3VisionEnable"},
        {kInterface, "DeviceVersion"},
        {kInterface, "EventDeviceListChangedPort"},
        {kSystem, "EventInterfaceListChangedPort"},
    };
    // Each case parses its document again, so no state carries over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(file_of(c.doc) + ": " + c.name);
        auto parsed = parse(c.doc);
        std::vector<pugi::xml_node> nodes;
        collect_nodes(parsed->root, nodes);
        for (pugi::xml_node node : nodes) {
            // Compared against every collected node, whatever its element kind.
            EXPECT_STRNE(node.attribute("Name").as_string(), c.name);
        }
        // An empty answer means no category of the document names it as a child.
        EXPECT_EQ(parsed->parent_category_name(c.name), "");
    }
    // Registers of the modules are named "<feature>Register"; no reference
    // category may list such a name.
    for (std::size_t i = 0; i < reference_document_count; ++i) {
        // Covers every document, not only those listed in the cases.
        auto parsed = parse(i);
        std::vector<pugi::xml_node> nodes;
        collect_nodes(parsed->root, nodes);
        for (pugi::xml_node node : nodes) {
            // pFeature children of every collected node are checked, not only those of Categories.
            for (pugi::xml_node feature : node.children("pFeature")) {
                // For example, a listing of "WidthRegister" fails in any document.
                EXPECT_FALSE(std::string_view{feature.text().as_string()}.ends_with("Register"))
                    << file_of(i) << ": " << feature.text().as_string();
            }
        }
    }
}

TEST(SfncReferenceDocuments, EnumerationsCarryTheStandardValues)
{
    struct Case {
        std::size_t doc;
        const char* enumeration;
        const char* entry;
        long long value;
    };
    // Holds 14 access-status cases (7 entries in 2 documents), 30 transport cases (6 entries in 5
    // enumerations), and the fixed list.
    std::vector<Case> cases;
    const char* const access_status[] = {"Unknown", "ReadWrite",     "ReadOnly",    "NoAccess",
                                         "Busy",    "OpenReadWrite", "OpenReadOnly"};
    for (std::size_t doc : {kInterface, kDevice}) {
        // Each entry's value equals its position, so "Busy" at index 4 must carry Value 4.
        for (long long v = 0; v < 7; ++v) {
            cases.push_back({doc, "DeviceAccessStatus", access_status[v], v});
        }
    }
    const char* const transports[] = {"GigEVision", "CameraLink", "CameraLinkHS", "CoaXPress", "USB3Vision", "Custom"};
    const std::pair<std::size_t, const char*> transport_enums[] = {
        {kSystem, "TLType"},     {kInterface, "InterfaceType"}, {kDevice, "DeviceType"},
        {kStream, "StreamType"}, {kRemote, "DeviceTLType"},
    };
    for (const auto& [doc, name] : transport_enums) {
        // "Custom" at index 5 is the last shared entry. "Mixed" (6) exists only in two of the
        // enumerations, so it is listed separately below.
        for (long long v = 0; v < 6; ++v) {
            cases.push_back({doc, name, transports[v], v});
        }
    }
    const Case fixed[] = {
        {kSystem, "TLType", "Mixed", 6},
        {kStream, "StreamType", "Mixed", 6},
        {kStream, "StreamBufferHandlingMode", "OldestFirst", 0},
        {kDevice, "DeviceEndianessMechanism", "Legacy", 0},
        {kDevice, "DeviceEndianessMechanism", "Standard", 1},
        {kDevice, "DeviceChunkDataFormat", "GigEVision", 1},
        {kRemote, "DeviceType", "Transmitter", 0},
        {kRemote, "DeviceScanType", "Areascan", 0},
        {kRemote, "AcquisitionMode", "Continuous", 0},
        {kRemote, "TriggerMode", "Off", 0},
        {kRemote, "TriggerMode", "On", 1},
        {kRemote, "ExposureMode", "Timed", 1},
        {kRemote, "ExposureMode", "TriggerWidth", 2},
        {kRemote, "LineSelector", "Line0", 0},
        {kRemote, "LineSelector", "Line1", 1},
        {kRemote, "LineSource", "UserOutput0", 1},
        {kRemote, "LineSource", "ExposureActive", 13},
        // Pixel formats: the PFNC codes, the formats the camera backend maps first.
        {kRemote, "PixelFormat", "Mono8", 0x01080001},
        {kRemote, "PixelFormat", "Mono16", 0x01100007},
        {kRemote, "PixelFormat", "BGR8", 0x02180015},
        {kRemote, "PixelFormat", "BGRa8", 0x02200017},
        {kRemote, "PixelFormat", "YCbCr422_8", 0x0210003B},
        {kRemote, "PixelFormat", "YCbCr422_8_CbYCrY", 0x02100043},
        {kRemote, "PixelFormat", "BGRa16", 0x02400051},
        {kRemote, "PixelFormat", "Mono10", 0x01100003},
        {kRemote, "PixelFormat", "Mono12", 0x01100005},
        {kRemote, "PixelFormat", "Mono10Packed", 0x010C0004},
        {kRemote, "PixelFormat", "Mono12Packed", 0x010C0006},
        {kRemote, "PixelFormat", "RGB8", 0x02180014},
        {kRemote, "PixelFormat", "RGBa8", 0x02200016},
        {kRemote, "PixelFormat", "RGB10V1Packed", 0x0220001C},
        {kRemote, "PixelFormat", "YUV422_8", 0x02100032},
        {kRemote, "PixelFormat", "YUV422_8_UYVY", 0x0210001F},
        {kRemote, "PixelFormat", "BayerGR8", 0x01080008},
        {kRemote, "PixelFormat", "BayerRG8", 0x01080009},
        {kRemote, "PixelFormat", "BayerGB8", 0x0108000A},
        {kRemote, "PixelFormat", "BayerBG8", 0x0108000B},
        {kRemote, "PixelFormat", "BayerGR16", 0x0110002E},
        {kRemote, "PixelFormat", "BayerRG16", 0x0110002F},
        {kRemote, "PixelFormat", "BayerGB16", 0x01100030},
        {kRemote, "PixelFormat", "BayerBG16", 0x01100031},
        {kRemote, "PixelFormat", "RGB565p", 0x02100035},
        {kRemote, "PixelFormat", "BGR565p", 0x02100036},
    };
    // Appended after the generated cases, so trace output follows the order in which the cases
    // were built.
    cases.insert(cases.end(), std::begin(fixed), std::end(fixed));

    // Each document is parsed once and reused, since many cases look into the same document.
    std::map<std::size_t, std::unique_ptr<gg::ReferenceXml>> parsed;
    for (std::size_t i = 0; i < reference_document_count; ++i) {
        parsed[i] = parse(i);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(file_of(c.doc) + ": " + c.enumeration + "." + c.entry);
        // Every index was filled above, so operator[] never inserts an empty pointer here.
        const pugi::xml_node enumeration = parsed[c.doc]->find("Enumeration", c.enumeration);
        ASSERT_TRUE(enumeration);
        // Takes the first entry with that Name, as the reader does with duplicates.
        const pugi::xml_node entry = enumeration.find_child_by_attribute("EnumEntry", "Name", c.entry);
        ASSERT_TRUE(entry);
        // The reader takes an entry's Value with pugixml's as_llong.
        EXPECT_EQ(entry.child("Value").text().as_llong(-1), c.value);
    }
}

TEST(SfncReferenceDocuments, LiteralValuesReadBackAsWritten)
{
    // The reader converts a Boolean's Value with as_llong (so "true" would read
    // as false), an Integer's with an unsigned parse, and keeps the first of
    // two entries of one Name.
    for (std::size_t i = 0; i < reference_document_count; ++i) {
        SCOPED_TRACE(file_of(i));
        auto parsed = parse(i);
        std::vector<pugi::xml_node> nodes;
        collect_nodes(parsed->root, nodes);
        for (pugi::xml_node node : nodes) {
            const std::string_view kind = node.name();
            const std::string name = node.attribute("Name").as_string();
            const pugi::xml_node value = node.child("Value");
            // For example, "true" or "2" fails. A Boolean without a Value is not checked.
            if (kind == "Boolean" && value) {
                const std::string_view text = value.text().as_string();
                EXPECT_TRUE(text == "0" || text == "1") << name << ": " << text;
            }
            if (kind == "Integer" && value) {
                // Catches texts such as "-1" that an unsigned parse would not read back as
                // written. Empty text has '\0' at position 0 and passes.
                EXPECT_NE(value.text().as_string()[0], '-') << name;
            }
            // Each Enumeration must have at least one entry, all entry Names distinct, and each
            // entry a Value child.
            if (kind == "Enumeration") {
                std::set<std::string> entries;
                for (pugi::xml_node entry : node.children("EnumEntry")) {
                    EXPECT_TRUE(entries.insert(entry.attribute("Name").as_string()).second)
                        << name << " lists " << entry.attribute("Name").as_string() << " twice";
                    EXPECT_TRUE(entry.child("Value")) << name << "." << entry.attribute("Name").as_string();
                }
                EXPECT_FALSE(entries.empty()) << name;
            }
        }
    }
}

} // namespace
