// The XML form of every node kind, the root element, and schema validity.
#include "XmlWriter.hpp"

#include "schema_check.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace genicam_gen;

namespace {

// Builds the element for one node in a fresh document and prints it with format_raw, so no
// indentation or line breaks appear and the expected strings below can be compared whole.
std::string raw(const Node& node)
{
    pugi::xml_document doc;
    auto e = append_node(doc, node);
    xml_string_writer w;
    e.print(w, "", pugi::format_raw);
    return w.result;
}

// One row of the per-kind table: a label shown on failure, a factory that builds the node fresh
// for each run, and the exact raw text expected.
struct KindCase {
    const char* label;
    std::function<Node()> make;
    std::string expected;
};

// Starts from make_node's defaults for kind K, applies the test's edits and wraps the result in a
// Node.
template <class K>
Node with(std::string name, std::function<void(K&)> edit)
{
    K k = make_node<K>(std::move(name));
    edit(k);
    return Node{std::move(k)};
}

// Element order in the expected texts follows a fixed order per kind, not the order in which
// fields are set: in the full IntReg case the unset Endianess still appears, with its default,
// between Sign and Unit. Besides defaults such as Address 0x0, AccessMode RW and pPort Device on
// registers, unset fields produce no element.
const KindCase kind_cases[] = {
    {"IntReg from a Name alone: Address 0x0, Length 0, AccessMode, pPort Device, Endianess",
     [] { return Node{make_node<IntReg>("R")}; },
     "<IntReg Name=\"R\"><Address>0x0</Address><Length>0</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>"
     "<Endianess>LittleEndian</Endianess></IntReg>"},
    {"IntReg with every register field",
     [] {
         // Address is a list: the negative entry is written in decimal and the positive one as
         // 0x120000.
         return with<IntReg>("R", [](IntReg& r) {
             r.Streamable = YesNo::Yes;
             r.Address = {-16, 0x120000};
             r.Length.set_value(4);
             r.AccessMode = AccessMode::RO;
             r.pPort = link_elem{"P"};
             r.Cachable = CachingMode::NoCache;
             r.PollingTime = 100;
             r.pInvalidator = {link_elem{"Inv"}};
             r.Sign = Sign::Unsigned;
             r.Unit = "ms";
             r.Representation = IntRepresentation::HexNumber;
             r.pSelected = {link_elem{"S1"}};
         });
     },
     "<IntReg Name=\"R\"><Streamable>Yes</Streamable><Address>-16</Address><Address>0x120000</Address>"
     "<Length>4</Length><AccessMode>RO</AccessMode><pPort>P</pPort><Cachable>NoCache</Cachable>"
     "<PollingTime>100</PollingTime><pInvalidator>Inv</pInvalidator><Sign>Unsigned</Sign>"
     "<Endianess>LittleEndian</Endianess><Unit>ms</Unit><Representation>HexNumber</Representation>"
     "<pSelected>S1</pSelected></IntReg>"},
    {"Register with only a pAddress and a pLength: no Address element",
     [] {
         // A link in Length becomes a pLength element, and a pAddress removes the default Address
         // 0x0.
         return with<Register>("Blob", [](Register& r) {
             r.pAddress = {link_elem{"A"}};
             r.Length = link_elem{"L"};
         });
     },
     "<Register Name=\"Blob\"><pAddress>A</pAddress><pLength>L</pLength><AccessMode>RW</AccessMode>"
     "<pPort>Device</pPort></Register>"},
    {"StringReg with a pIndex carrying Offset and pOffset",
     [] {
         return with<StringReg>("S", [](StringReg& r) {
             r.Address = {0x10};
             // An Offset of 4 is written as 0x4 and -8 in decimal, like addresses; the pOffset
             // attribute appears only when it is set.
             r.pIndex = {IndexEntry{link_elem{"I"}, 4, link_elem{"O"}}, IndexEntry{link_elem{"J"}, -8, {}}};
             r.Length.set_value(64);
         });
     },
     "<StringReg Name=\"S\"><Address>0x10</Address><pIndex Offset=\"0x4\" pOffset=\"O\">I</pIndex>"
     "<pIndex Offset=\"-8\">J</pIndex><Length>64</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>"},
    {"MaskedIntReg with a single bit",
     [] {
         return with<MaskedIntReg>("M", [](MaskedIntReg& r) {
             r.Length.set_value(4);
             // A single integer in bits becomes one Bit element in hex (31 → 0x1F); a BitRange
             // becomes LSB and MSB.
             r.bits = std::uint64_t{31};
             r.Endianess = Endianess::BigEndian;
         });
     },
     "<MaskedIntReg Name=\"M\"><Address>0x0</Address><Length>4</Length><AccessMode>RW</AccessMode>"
     "<pPort>Device</pPort><Bit>0x1F</Bit><Endianess>BigEndian</Endianess></MaskedIntReg>"},
    {"MaskedIntReg with a bit range",
     [] {
         return with<MaskedIntReg>("M", [](MaskedIntReg& r) {
             r.Length.set_value(2);
             r.bits = BitRange{3, 7};
         });
     },
     "<MaskedIntReg Name=\"M\"><Address>0x0</Address><Length>2</Length><AccessMode>RW</AccessMode>"
     "<pPort>Device</pPort><LSB>0x3</LSB><MSB>0x7</MSB><Endianess>LittleEndian</Endianess></MaskedIntReg>"},
    {"FloatReg",
     [] {
         return with<FloatReg>("F", [](FloatReg& r) {
             r.Length.set_value(4);
             r.Representation = FloatRepresentation::Logarithmic;
             r.DisplayNotation = DisplayNotation::Fixed;
             r.DisplayPrecision = 3;
         });
     },
     "<FloatReg Name=\"F\"><Address>0x0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>"
     "<Endianess>LittleEndian</Endianess><Representation>Logarithmic</Representation>"
     "<DisplayNotation>Fixed</DisplayNotation><DisplayPrecision>3</DisplayPrecision></FloatReg>"},
    {"Integer: copies around the pValue, limits, ValidValueSet, Default in the Extension",
     [] {
         // The Default is written inside an Extension that comes first; the two copy lists land
         // before and after pValue; a linked Max becomes pMax; the ValidValueSet is joined with
         // semicolons.
         return with<Integer>("I", [](Integer& n) {
             n.pValueCopy = {link_elem{"A"}};
             n.Value = link_elem{"X"};
             n.pValueCopyAfter = {link_elem{"B"}};
             n.Min.set_value(-5);
             n.Max = link_elem{"M"};
             n.Inc.set_value(2);
             n.Unit = "px";
             n.Representation = IntRepresentation::Linear;
             n.ValidValueSet = {1, 2, -3};
             n.pSelected = {link_elem{"S"}};
             n.Default.set_value(7);
         });
     },
     "<Integer Name=\"I\"><Extension><Default>7</Default></Extension><pValueCopy>A</pValueCopy><pValue>X</pValue>"
     "<pValueCopy>B</pValueCopy><Min>-5</Min><pMax>M</pMax><Inc>2</Inc><Unit>px</Unit>"
     "<Representation>Linear</Representation><ValidValueSet>1;2;-3</ValidValueSet><pSelected>S</pSelected>"
     "</Integer>"},
    {"Integer without a Default or a value set",
     [] { return with<Integer>("J", [](Integer& n) { n.Value.set_value(-5); }); },
     "<Integer Name=\"J\"><Value>-5</Value></Integer>"},
    {"Float: %.17g for values, %f for the Default",
     [] {
         // Value and Max use 17 significant digits and infinity is written INF; the Default uses
         // %f, so 0.1 appears in two forms.
         return with<Float>("F", [](Float& n) {
             n.Value.set_value(0.1);
             n.Default.set_value(0.1);
             n.Max.set_value(std::numeric_limits<double>::infinity());
         });
     },
     "<Float Name=\"F\"><Extension><Default>0.100000</Default></Extension><Value>0.10000000000000001</Value>"
     "<Max>INF</Max></Float>"},
    {"Boolean: value 1, Default 0 after the node's own extension entries",
     [] {
         // Boolean values and defaults are written as 1 and 0, and the Default goes after the
         // node's own extension entry X.
         return with<Boolean>("B", [](Boolean& n) {
             n.Extension = {{"X", "y"}};
             n.Value.set_value(true);
             n.Default.set_value(false);
             n.OnValue = 1;
             n.OffValue = 0;
         });
     },
     "<Boolean Name=\"B\"><Extension><X>y</X><Default>0</Default></Extension><Value>1</Value><OnValue>1</OnValue>"
     "<OffValue>0</OffValue></Boolean>"},
    {"Boolean with a linked Default",
     [] {
         // A linked Default becomes pDefault inside the Extension.
         return with<Boolean>("B", [](Boolean& n) {
             n.Value = link_elem{"V"};
             n.Default = link_elem{"D"};
         });
     },
     "<Boolean Name=\"B\"><Extension><pDefault>D</pDefault></Extension><pValue>V</pValue></Boolean>"},
    {"String: text escaped by the printer",
     [] { return with<String>("S", [](String& n) { n.Value.set_value("a<b"); }); },
     "<String Name=\"S\"><Value>a&lt;b</Value></String>"},
    {"Command from a Name alone", [] { return Node{make_node<Command>("C")}; },
     "<Command Name=\"C\"><Value>0</Value><CommandValue>1</CommandValue></Command>"},
    {"Command linked to its register",
     [] {
         // Without edits a Command writes Value 0 and CommandValue 1; here the link replaces Value
         // with pValue, while CommandValue keeps its default.
         return with<Command>("C", [](Command& n) {
             n.Value = link_elem{"CReg"};
             n.PollingTime = 5;
         });
     },
     "<Command Name=\"C\"><pValue>CReg</pValue><CommandValue>1</CommandValue><PollingTime>5</PollingTime></Command>"},
    {"Enumeration with an entry",
     [] {
         // Entries are written before the enumeration's own fields, and NumericValue uses %f.
         return with<Enumeration>("E", [](Enumeration& n) {
             auto& e = n.add_entry("On", "On", 1);
             e.NumericValue = 0.5;
             e.Symbolic = "ON";
             e.IsSelfClearing = YesNo::No;
             n.Value = link_elem{"EReg"};
             n.pSelected = {link_elem{"S"}};
             n.PollingTime = 10;
         });
     },
     "<Enumeration Name=\"E\"><EnumEntry Name=\"On\"><DisplayName>On</DisplayName><Value>1</Value>"
     "<NumericValue>0.500000</NumericValue><Symbolic>ON</Symbolic><IsSelfClearing>No</IsSelfClearing></EnumEntry>"
     "<pValue>EReg</pValue><pSelected>S</pSelected><PollingTime>10</PollingTime></Enumeration>"},
    {"Category",
     [] {
         return with<Category>("Root", [](Category& n) {
             n.pInvalidator = {link_elem{"I"}};
             n.pFeature = {link_elem{"A"}, link_elem{"B"}};
         });
     },
     "<Category Name=\"Root\"><pInvalidator>I</pInvalidator><pFeature>A</pFeature><pFeature>B</pFeature></Category>"},
    {"Port: hexadecimal EventID and ChunkID padded to whole bytes",
     [] {
         // EventID 0x100 has three hex digits, so a leading 0 pads it to 0100; 6699 = 0x1A2B
         // already has an even count.
         return with<Port>("P", [](Port& n) {
             n.EventID = 0x100;
             n.ChunkID.set_value(6699);
             n.CacheChunkData = YesNo::Yes;
         });
     },
     "<Port Name=\"P\"><EventID>0100</EventID><ChunkID>1A2B</ChunkID><CacheChunkData>Yes</CacheChunkData></Port>"},
    {"IntConverter",
     [] {
         return with<IntConverter>("IC", [](IntConverter& n) {
             n.pVariable = {{"VAR", link_elem{"N"}}};
             n.Constant = {{"K", 3}};
             n.Expression = {{"EX", "VAR+1"}};
             n.FormulaTo = "TO";
             n.FormulaFrom = "FROM";
             n.pValue = link_elem{"N"};
             n.Slope = Slope::Increasing;
         });
     },
     "<IntConverter Name=\"IC\"><pVariable Name=\"VAR\">N</pVariable><Constant Name=\"K\">3</Constant>"
     "<Expression Name=\"EX\">VAR+1</Expression><FormulaTo>TO</FormulaTo><FormulaFrom>FROM</FormulaFrom>"
     "<pValue>N</pValue><Slope>Increasing</Slope></IntConverter>"},
    {"Converter: constants in %f",
     [] {
         // FormulaTo and FormulaFrom are written as empty elements even when never set; constants
         // use %f, so 1.5 becomes 1.500000.
         return with<Converter>("CV", [](Converter& n) {
             n.Constant = {{"K", 1.5}};
             n.pValue = link_elem{"F"};
             n.DisplayPrecision = 2;
             n.IsLinear = YesNo::Yes;
         });
     },
     "<Converter Name=\"CV\"><Constant Name=\"K\">1.500000</Constant><FormulaTo/><FormulaFrom/><pValue>F</pValue>"
     "<DisplayPrecision>2</DisplayPrecision><IsLinear>Yes</IsLinear></Converter>"},
    {"IntSwissKnife with an empty Formula", [] { return Node{make_node<IntSwissKnife>("SK")}; },
     "<IntSwissKnife Name=\"SK\"><Formula/></IntSwissKnife>"},
    {"SwissKnife",
     [] {
         return with<SwissKnife>("SW", [](SwissKnife& n) {
             n.pVariable = {{"X", link_elem{"F"}}};
             n.Constant = {{"Two", 2.0}};
             n.Formula = "X*Two";
             n.Representation = FloatRepresentation::PureNumber;
         });
     },
     "<SwissKnife Name=\"SW\"><pVariable Name=\"X\">F</pVariable><Constant Name=\"Two\">2.000000</Constant>"
     "<Formula>X*Two</Formula><Representation>PureNumber</Representation></SwissKnife>"},
    {"every common field, in order",
     [] {
         // NameSpace, MergePriority and ExposeStatic become attributes, and the other common
         // fields follow as elements in a fixed order; EventID 0x1A2B is written as 1A2B without a
         // prefix.
         return with<Category>("N", [](Category& n) {
             n.NameSpace = NameSpace::Standard;
             n.MergePriority = MergePriority::PlusOne;
             n.ExposeStatic = YesNo::No;
             n.Extension = {{"E1", "t"}};
             n.ToolTip = "tt";
             n.Description = "d";
             n.DisplayName = "dn";
             n.Visibility = Visibility::Guru;
             n.DocuURL = "http://x.y";
             n.IsDeprecated = YesNo::Yes;
             n.EventID = 0x1A2B;
             n.pIsImplemented = link_elem{"a"};
             n.pIsAvailable = link_elem{"b"};
             n.pIsLocked = link_elem{"c"};
             n.pBlockPolling = link_elem{"d"};
             n.ImposedAccessMode = AccessMode::RO;
             n.pError = {link_elem{"e1"}, link_elem{"e2"}};
             n.pAlias = link_elem{"f"};
             n.pCastAlias = link_elem{"g"};
         });
     },
     "<Category Name=\"N\" NameSpace=\"Standard\" MergePriority=\"+1\" ExposeStatic=\"No\"><Extension><E1>t</E1>"
     "</Extension><ToolTip>tt</ToolTip><Description>d</Description><DisplayName>dn</DisplayName>"
     "<Visibility>Guru</Visibility><DocuURL>http://x.y</DocuURL><IsDeprecated>Yes</IsDeprecated>"
     "<EventID>1A2B</EventID><pIsImplemented>a</pIsImplemented><pIsAvailable>b</pIsAvailable>"
     "<pIsLocked>c</pIsLocked><pBlockPolling>d</pBlockPolling><ImposedAccessMode>RO</ImposedAccessMode>"
     "<pError>e1</pError><pError>e2</pError><pAlias>f</pAlias><pCastAlias>g</pCastAlias></Category>"},
};

} // namespace

TEST(Writer, EachKindIsWrittenAsExpected)
{
    for (const auto& c : kind_cases)
        EXPECT_EQ(raw(c.make()), c.expected) << c.label;
}

TEST(Writer, WritingLeavesTheNodeUnchanged)
{
    auto b = make_node<Boolean>("B");
    // Both Value and Default are set, so the writer has a Default to merge into an extension list.
    b.Default.set_value(true);
    b.Value.set_value(false);
    (void)raw(Node{b});
    EXPECT_TRUE(b.Extension.empty()) << "the Default goes into a copy of the extension list";
}

TEST(Writer, RewritesAnExistingElementInPlace)
{
    pugi::xml_document doc;
    auto e = doc.append_child("Stale");
    e.append_attribute("Junk") = "1";
    e.append_child("Old");
    // write_command reuses the given element: it renames it, drops the stale attribute and child,
    // and writes the command's contents.
    write_command(e, make_node<Command>("C"));
    xml_string_writer w;
    e.print(w, "", pugi::format_raw);
    EXPECT_EQ(w.result, "<Command Name=\"C\"><Value>0</Value><CommandValue>1</CommandValue></Command>");
}

TEST(Writer, Identifiers)
{
    // These cases pin that each byte not allowed in an identifier becomes an underscore and that z
    // is put in front when the result would not start with a letter: the two bytes give "__", then
    // "z__".
    EXPECT_EQ(make_identifier("\xC3\xA4"), "z__") << "each byte of a two-byte character";
    EXPECT_EQ(make_identifier("3D Settings"), "z3D_Settings");
    EXPECT_EQ(make_identifier("Model 1.2"), "Model_1_2");
    EXPECT_EQ(make_identifier(""), "");
    // Applying it to its own result changes nothing, so no second z is added.
    EXPECT_EQ(make_identifier(make_identifier("9 a.b")), make_identifier("9 a.b"));
    // Negative addresses are decimal and the others are hex with 0x: 1179648 = 0x120000, and 0
    // becomes 0x0.
    EXPECT_EQ(format_address(-16), "-16");
    EXPECT_EQ(format_address(1179648), "0x120000");
    EXPECT_EQ(format_address(0), "0x0");
    EXPECT_EQ(link_element_name("Value"), "pValue");
}

TEST(Writer, EmptyDocumentGivesDeclarationAndRoot)
{
    // The other root attributes come from make_test_description_header; only ModelName is changed,
    // and "2nd model" becomes the identifier z2nd_model.
    RegisterDescription h = make_test_description_header();
    h.ModelName = "2nd model";
    // With no nodes the root is closed as an empty element, and the text ends in a line feed.
    const std::string text = to_xml_string(Document{}, h);
    const std::string expected =
        "<?xml version=\"1.0\"?>\n"
        "<RegisterDescription ModelName=\"z2nd_model\" VendorName=\"TestVendor\" StandardNameSpace=\"None\" "
        "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" "
        "MinorVersion=\"0\" SubMinorVersion=\"0\" ProductGuid=\"0A3E0E66-BB08-4FA1-B58F-03215305DDFE\" "
        "VersionGuid=\"06C692DE-385C-4C1C-A997-C68F8CF841E7\" xmlns=\"http://www.genicam.org/GenApi/Version_1_1\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:schemaLocation=\"http://www.genicam.org/GenApi/Version_1_1 "
        "http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd\" />\n";
    EXPECT_EQ(text, expected);
}

TEST(Writer, RootAttributesAndIndentation)
{
    RegisterDescription h = make_test_description_header();
    // The quotes must come out escaped as &quot;, and the ToolTip attribute is placed before
    // StandardNameSpace.
    h.ToolTip = "A \"quoted\" tip";
    Guid zero{};
    h.VersionGuid = zero;
    Document doc;
    doc.emplace(make_node<Category>("Root")).add_feature("X");
    const std::string text = to_xml_string(doc, h);
    EXPECT_NE(text.find("ToolTip=\"A &quot;quoted&quot; tip\" StandardNameSpace=\"None\""), std::string::npos);
    EXPECT_NE(text.find("VersionGuid=\"\""), std::string::npos) << "an all-zero GUID is written empty";
    // Children are indented with one tab per level, with a line feed after each element.
    EXPECT_NE(text.find("\">\n\t<Category Name=\"Root\">\n\t\t<pFeature>X</pFeature>\n\t</Category>\n"
                        "</RegisterDescription>\n"),
              std::string::npos)
        << text;
}

namespace {

// One valid node of every kind, the common fields filled on some of them.
Document every_kind_document()
{
    // A port named Device is added because register kinds default their pPort to Device; every
    // link below names a node added somewhere in this function, before or after the link.
    Document doc;
    doc.emplace(make_node<Port>("Device"));
    auto& chunk_port = doc.emplace(make_node<Port>("ChunkPort"));
    chunk_port.ChunkID.set_value(0x123); // odd digit count: padded
    chunk_port.CacheChunkData = YesNo::No;

    auto& root = doc.emplace(make_node<Category>("Root"));
    root.NameSpace = NameSpace::Standard;
    root.ToolTip = "Everything";

    auto& ireg = doc.emplace(make_node<IntReg>("IReg"));
    ireg.Address = {0x120000};
    ireg.Length.set_value(4);
    ireg.Sign = Sign::Unsigned;
    ireg.Cachable = CachingMode::NoCache;
    ireg.pInvalidator = {link_elem{"Cmd"}};

    auto& freg = doc.emplace(make_node<FloatReg>("FReg"));
    // A negative address exercises the decimal form in a schema-checked document.
    freg.Address = {-16};
    freg.Length.set_value(4);
    freg.AccessMode = AccessMode::RO;
    freg.pPort = link_elem{"Device"};

    auto& sreg = doc.emplace(make_node<StringReg>("SReg"));
    sreg.Address = {0x120010};
    // This Offset of 64 is written in hex, as the per-kind table shows for 4.
    sreg.pIndex = {IndexEntry{link_elem{"Int"}, 64, {}}};
    sreg.Length.set_value(64);

    auto& mreg = doc.emplace(make_node<MaskedIntReg>("MReg"));
    mreg.Address = {0x120008};
    mreg.Length.set_value(4);
    mreg.bits = BitRange{0, 7};

    auto& reg = doc.emplace(make_node<Register>("Blob"));
    reg.pAddress = {link_elem{"Int"}};
    reg.Length.set_value(16);
    reg.PollingTime = 1000;

    auto& b = doc.emplace(make_node<Boolean>("Bool"));
    b.Value = link_elem{"IReg"};
    b.OnValue = 1;
    b.OffValue = 0;
    b.Default.set_value(true);

    auto& s = doc.emplace(make_node<String>("Str"));
    s.Value = link_elem{"SReg"};

    auto& c = doc.emplace(make_node<Command>("Cmd"));
    c.Value = link_elem{"IReg"};

    // Int fills most of the common fields, so the schema check sees them in a full node.
    auto& i = doc.emplace(make_node<Integer>("Int"));
    i.NameSpace = NameSpace::Custom;
    i.MergePriority = MergePriority::MinusOne;
    i.ExposeStatic = YesNo::Yes;
    i.Extension = {{"Note", "free text"}};
    i.ToolTip = "tip";
    i.Description = "description";
    i.DisplayName = "Integer";
    i.Visibility = Visibility::Expert;
    i.DocuURL = "http://example.invalid/doc";
    i.IsDeprecated = YesNo::No;
    i.EventID = 0x9001;
    i.pIsImplemented = link_elem{"Bool"};
    i.pIsAvailable = link_elem{"Bool"};
    i.pIsLocked = link_elem{"Bool"};
    i.pBlockPolling = link_elem{"Bool"};
    i.ImposedAccessMode = AccessMode::RW;
    i.pError = {link_elem{"Enum"}};
    i.pValueCopy = {link_elem{"MReg"}};
    i.Value = link_elem{"IReg"};
    i.Min.set_value(-10);
    i.Max = link_elem{"MReg"};
    i.Inc.set_value(2);
    i.Unit = "px";
    i.Representation = IntRepresentation::Linear;
    i.pSelected = {link_elem{"IReg"}};
    i.Default.set_value(4);

    auto& f = doc.emplace(make_node<Float>("Flt"));
    f.Value = link_elem{"FReg"};
    f.Min.set_value(-0.5);
    f.Max.set_value(std::numeric_limits<double>::infinity());
    f.Inc.set_value(0.1);
    f.Unit = "us";
    f.DisplayNotation = DisplayNotation::Scientific;
    f.DisplayPrecision = 4;
    f.Default.set_value(1.25);

    auto& e = doc.emplace(make_node<Enumeration>("Enum"));
    auto& on = e.add_entry("On", "On", 1);
    on.NumericValue = 1.0;
    on.Symbolic = "On";
    on.IsSelfClearing = YesNo::No;
    e.add_entry("Off", "Off", 0).pIsAvailable = link_elem{"Bool"};
    e.Value = link_elem{"IReg"};
    e.PollingTime = 50;
    e.Default.set_value(0);

    auto& ic = doc.emplace(make_node<IntConverter>("IConv"));
    ic.pVariable = {{"TO", link_elem{"Int"}}};
    ic.Constant = {{"K", -2}};
    ic.Expression = {{"E", "TO*K"}};
    ic.FormulaTo = "FROM/K";
    ic.FormulaFrom = "TO*K";
    ic.pValue = link_elem{"Int"};
    ic.Slope = Slope::Varying;

    auto& cv = doc.emplace(make_node<Converter>("Conv"));
    cv.pVariable = {{"TO", link_elem{"Flt"}}};
    cv.Constant = {{"K", 0.5}};
    cv.FormulaTo = "FROM/K";
    cv.FormulaFrom = "TO*K";
    cv.pValue = link_elem{"Flt"};
    cv.DisplayNotation = DisplayNotation::Automatic;
    cv.IsLinear = YesNo::Yes;

    auto& isk = doc.emplace(make_node<IntSwissKnife>("ISk"));
    isk.pVariable = {{"A", link_elem{"Int"}}};
    isk.Formula = "A+1";

    auto& sk = doc.emplace(make_node<SwissKnife>("Sk"));
    sk.pVariable = {{"A", link_elem{"Flt"}}};
    sk.Constant = {{"Half", 0.5}};
    sk.Formula = "A*Half";

    // Every node except Root itself becomes a pFeature of Root.
    for (const auto& n : doc)
        if (n.name() != "Root")
            root.add_feature(std::string(n.name()));
    return doc;
}

} // namespace

TEST(Writer, DocumentWithEveryKindIsValidAgainstTheSchema)
{
    // Skips the test when the schema or xmllint is missing; on failure, xmllint's messages and the
    // full text are printed.
    VD_REQUIRE_SCHEMA();
    const std::string text = to_xml_string(every_kind_document(), make_test_description_header());
    auto r = schema_check::validate(text);
    EXPECT_TRUE(r.valid) << r.output << "\n" << text;
}

TEST(Writer, TheTextIsWhatPugixmlPrintsOfTheDocumentTree)
{
    // to_xml_string writes the text straight away; it must be, byte for
    // byte, the print of the tree that fill_xml_document builds.
    const auto printed = [](const Document& doc, const RegisterDescription& h) {
        pugi::xml_document tree;
        fill_xml_document(doc, h, tree);
        return serialize_to_string(tree);
    };
    RegisterDescription h = make_test_description_header();
    // The empty document checks the declaration and the self-closed root on both paths.
    EXPECT_EQ(to_xml_string(Document{}, h), printed(Document{}, h));

    // Mixes XML special characters, tab, line feed, carriage return, bytes that are not UTF-8, a
    // control byte and a two-byte character, so escaping and replacement must agree between both
    // paths.
    const std::string odd = "a&b<c>d\"e'f\tg\nh\ri \xFF\x01 \xC3\xA4";
    h.ToolTip = odd;
    Document doc = every_kind_document();
    auto& i = doc.emplace(make_node<Integer>(odd));
    i.ToolTip = odd;
    i.Extension = {{"Empty", ""}, {"Odd", odd}};
    i.Value.set_value(1);
    auto& s = doc.emplace(make_node<StringReg>("Odd"));
    // Empty and odd link names, with and without Offset and pOffset, cover the pIndex attribute
    // combinations.
    s.pIndex = {IndexEntry{link_elem{""}, -8, link_elem{odd}}, IndexEntry{link_elem{odd}, {}, {}}};
    auto& k = doc.emplace(make_node<IntSwissKnife>("EmptyFormula"));
    k.pVariable = {{odd, link_elem{""}}};
    // Empty strings produce empty elements, which both paths must write the same way.
    k.Expression = {{"E", ""}};
    auto& e = doc.emplace(make_node<Enumeration>("Odd2"));
    e.add_entry(odd, odd, 3).Symbolic = odd;
    e.Value.set_value(3);
    doc.emplace(make_node<String>("Text")).Value.set_value(odd);
    doc.emplace(make_node<Category>("Empty"));
    EXPECT_EQ(to_xml_string(doc, h), printed(doc, h));
}

TEST(Writer, SchemaCheckCatchesABrokenDocument)
{
    VD_REQUIRE_SCHEMA();
    Document doc = every_kind_document();
    doc.emplace(make_node<Integer>("NoValue")); // an Integer needs a Value or pValue
    // Without this negative case, a validator that always reported success would let every schema
    // test pass.
    auto r = schema_check::validate(to_xml_string(doc, make_test_description_header()));
    EXPECT_FALSE(r.valid) << "the check itself must be able to fail";
}

TEST(Writer, TextsXmlCannotCarryBecomeReplacementCharacters)
{
    // U+FFFD, the replacement character, encoded in UTF-8.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* label;
        std::string text;
        std::string expected;
    };
    // Each byte that cannot start or continue a valid character is replaced on its own, so a cut
    // sequence or a three-byte overlong form gives as many U+FFFD as it has bytes. Tab, line feed
    // and carriage return are kept, and other control bytes, NUL included, are replaced. The
    // control case is built with an explicit length and an appended '\0' so that the NUL stays in
    // the string.
    const Case cases[] = {
        {"plain text, tab, line feed, carriage return", "a\tb\nc\r", "a\tb\nc\r"},
        {"two-, three- and four-byte characters", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"control characters",
         std::string("a\x01"
                     "b\x1F",
                     4) +
             std::string(1, '\0'),
         "a" + fffd + "b" + fffd + fffd},
        {"a lone continuation byte and a cut sequence", "\x80x\xE2\x82", fffd + "x" + fffd + fffd},
        {"bytes of no UTF-8", "\xFF\xFE\xC0\xAF", fffd + fffd + fffd + fffd},
        {"overlong form of a slash", "\xE0\x80\xAF", fffd + fffd + fffd},
        {"surrogate U+D800", "\xED\xA0\x80", fffd + fffd + fffd},
        {"U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", fffd + fffd + fffd + fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"U+FFFD itself and U+10FFFF", fffd + "\xF4\x8F\xBF\xBF", fffd + "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xml_safe_text(c.text), c.expected) << c.label;
}

// Camera texts end up in tool tips, display names and the root's ToolTip; a
// character that XML cannot carry must not make the description unreadable.
TEST(Writer, OddTextsStillGiveAValidDescription)
{
    VD_REQUIRE_SCHEMA();
    // Holds a control byte, a byte that never occurs in UTF-8, a lead byte cut off by a space, and
    // an escape byte.
    const std::string odd = "Cam\x01"
                            "era \xFF\xC3 \x1B[0m";
    RegisterDescription h = make_test_description_header();
    // Empty model and vendor names must still come out as valid identifiers, and the root writes z
    // for each.
    h.ModelName = "";
    h.VendorName = "";
    h.ToolTip = odd;
    Document doc = every_kind_document();
    auto& e = doc.emplace(make_node<Enumeration>("Norm"));
    e.Value.set_value(1);
    e.ToolTip = odd;
    auto& entry = e.add_entry("PAL", odd, 1);
    entry.Symbolic = "PAL";
    doc.emplace(make_node<String>("Text")).Value.set_value(odd);
    const std::string text = to_xml_string(doc, h);

    pugi::xml_document parsed;
    // Parsing the text back shows that it is well-formed XML before the schema check runs.
    ASSERT_TRUE(parsed.load_string(text.c_str()));
    auto root = parsed.child("RegisterDescription");
    EXPECT_STREQ(root.attribute("ModelName").as_string(), "z") << "an empty name is no name";
    EXPECT_STREQ(root.attribute("VendorName").as_string(), "z");
    EXPECT_EQ(std::string(root.attribute("ToolTip").as_string()), xml_safe_text(odd));
    // Each of the four bad bytes (\x01, \xFF, the cut \xC3 and \x1B) turns into one U+FFFD, and
    // the rest is kept.
    EXPECT_EQ(std::string(root.find_child_by_attribute("Enumeration", "Name", "Norm")
                              .child("EnumEntry")
                              .child("DisplayName")
                              .text()
                              .as_string()),
              "Cam\xEF\xBF\xBD"
              "era \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD[0m");
    auto r = schema_check::validate(text);
    EXPECT_TRUE(r.valid) << r.output << "\n" << text;
}

TEST(Writer, UpdateRewritesFoundElementsAndAppendsTheRest)
{
    pugi::xml_document xml;
    // A is nested inside a Group and B lies directly under the root; the update must find A where
    // it is.
    ASSERT_TRUE(xml.load_string("<RegisterDescription><Group Comment=\"g\"><Integer Name=\"A\"><Value>1</Value>"
                                "</Integer></Group><Integer Name=\"B\"><Value>2</Value></Integer>"
                                "</RegisterDescription>"));
    Document doc;
    doc.emplace(make_node<Integer>("A")).Value.set_value(10);
    doc.emplace(make_node<Command>("C"));
    // A is rewritten inside the Group with Value 10; B, which the document does not hold, is left
    // alone; and C, not found, is appended at the end of the root.
    update_xml_document(doc, xml);
    xml_string_writer w;
    xml.print(w, "", pugi::format_raw);
    EXPECT_EQ(w.result, "<RegisterDescription><Group Comment=\"g\"><Integer Name=\"A\"><Value>10</Value></Integer>"
                        "</Group><Integer Name=\"B\"><Value>2</Value></Integer><Command Name=\"C\"><Value>0</Value>"
                        "<CommandValue>1</CommandValue></Command></RegisterDescription>");
}
