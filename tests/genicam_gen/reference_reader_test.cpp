// Reading reference documents: look-ups by Name, the per-kind readers and
// their treatment of odd texts, and writer -> reader round trips.
#include "ReferenceXml.hpp"
#include "ValueTexts.hpp"
#include "XmlWriter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

using namespace genicam_gen;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Wraps the body in a RegisterDescription root carrying ModelName and VendorName, the element the
// reader searches under.
std::unique_ptr<ReferenceXml> load(std::string_view body)
{
    const std::string text = "<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"M\" VendorName=\"V\">" +
                             std::string(body) + "</RegisterDescription>\n";
    return load_reference_xml(text.data(), text.size()); // the text is copied
}

// Collects link names in order, for matching with ElementsAre.
std::vector<std::string> names(const links& l)
{
    std::vector<std::string> out;
    for (const auto& e : l)
        out.push_back(e.Name);
    return out;
}

// Parses text into the caller's document, which must outlive the returned node because the node
// points into it. A parse failure is recorded as a test failure, and the first child, possibly
// empty, is still returned.
pugi::xml_node element(pugi::xml_document& doc, const char* text)
{
    EXPECT_TRUE(doc.load_string(text)) << text;
    return doc.first_child();
}

} // namespace

// The lookup reaches into nested Groups and past them. It needs both the kind and the exact Name
// to match, so a lowercase name, a prefix, or a Name held only by a Boolean finds nothing.
TEST(ReferenceLookup, FindsNodesInNestedGroupsAndAfterThem)
{
    auto ref = load(R"(
        <Group Comment="a"><Group Comment="b"><Integer Name="Deep"><Value>1</Value></Integer></Group></Group>
        <Group Comment="c"><Boolean Name="Other"><Value>1</Value></Boolean></Group>
        <Integer Name="After"><Value>2</Value></Integer>)");
    auto deep = ref->import_node<Integer>("Deep");
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->Value.value, 1);
    EXPECT_TRUE(ref->import_node<Integer>("After"));
    EXPECT_FALSE(ref->import_node<Integer>("Other")) << "a Name held only by another kind";
    EXPECT_FALSE(ref->import_node<Integer>("deep")) << "names are compared exactly";
    EXPECT_FALSE(ref->import_node<Integer>("Dee"));
    EXPECT_FALSE(ref->import_node<Integer>("Missing"));
}

// With some other root element, root is null, and every lookup gives nothing or an empty parent
// name. A null pointer with size 0 also loads to an empty reference.
TEST(ReferenceLookup, NothingWithoutARegisterDescription)
{
    const std::string text = "<Other><Integer Name=\"X\"><Value>1</Value></Integer></Other>";
    auto ref = load_reference_xml(text.data(), text.size());
    EXPECT_FALSE(ref->root);
    EXPECT_FALSE(ref->import_node<Integer>("X"));
    EXPECT_EQ(ref->parent_category_name("X"), "");

    auto empty = load_reference_xml(nullptr, 0);
    EXPECT_FALSE(empty->import_node<Integer>("X"));
}

// The text breaks off inside an attribute. The Integer that closed before the break is still
// found, with its value.
TEST(ReferenceLookup, BrokenTextKeepsWhatParsed)
{
    const std::string text = "<RegisterDescription><Integer Name=\"X\"><Value>3</Value></Integer><Integer Name=";
    auto ref = load_reference_xml(text.data(), text.size());
    auto x = ref->import_node<Integer>("X");
    ASSERT_TRUE(x);
    EXPECT_EQ(x->Value.value, 3);
}

// parent_category_name gives the Name of the first Category, in document order, whose pFeature
// lists the feature, so Later is never chosen for DeviceID. A top-level category gives "", and so
// does a feature listed only by a nameless Category.
TEST(ReferenceLookup, ParentCategory)
{
    auto ref = load(R"(
        <Group Comment="c">
          <Category Name="Root"><pFeature>DeviceControl</pFeature></Category>
          <Category Name="DeviceControl"><pFeature>DeviceID</pFeature><pFeature>DeviceVendorName</pFeature></Category>
          <Category Name="Later"><pFeature>DeviceID</pFeature></Category>
        </Group>
        <Category><pFeature>Orphan</pFeature></Category>)");
    EXPECT_EQ(ref->parent_category_name("DeviceID"), "DeviceControl") << "the first category that lists it";
    EXPECT_EQ(ref->parent_category_name("DeviceControl"), "Root");
    EXPECT_EQ(ref->parent_category_name("Root"), "");
    EXPECT_EQ(ref->parent_category_name("Orphan"), "") << "a category without a Name attribute";
    EXPECT_EQ(find_parent_category(ref->root, "DeviceVendorName").attribute("Name").as_string(),
              std::string("DeviceControl"));
}

// import_node declines a Float or Integer with a non-empty pIndex, and a Float with pValueCopy,
// returning nothing; an empty pIndex does not count. For Twice only the first element with that
// Name is read, and it is indexed, so the readable second one is never reached.
TEST(ReferenceLookup, DeclinedFloatAndInteger)
{
    auto ref = load(R"(
        <Float Name="IndexedF"><pIndex>Sel</pIndex><ValueIndexed Index="0">1.0</ValueIndexed><ValueDefault>0</ValueDefault></Float>
        <Float Name="CopyF"><pValueCopy>X</pValueCopy><pValue>Y</pValue></Float>
        <Float Name="EmptyIndexF"><pIndex></pIndex><Value>2.5</Value></Float>
        <Integer Name="IndexedI"><pIndex>Sel</pIndex><ValueDefault>0</ValueDefault></Integer>
        <Integer Name="Twice"><pIndex>Sel</pIndex><ValueDefault>0</ValueDefault></Integer>
        <Integer Name="Twice"><Value>5</Value></Integer>)");
    EXPECT_FALSE(ref->import_node<Float>("IndexedF"));
    EXPECT_FALSE(ref->import_node<Float>("CopyF"));
    auto f = ref->import_node<Float>("EmptyIndexF");
    ASSERT_TRUE(f) << "an empty pIndex does not decline";
    EXPECT_EQ(f->Value.value, 2.5);
    EXPECT_FALSE(ref->import_node<Integer>("IndexedI"));
    EXPECT_FALSE(ref->import_node<Integer>("Twice")) << "only the first element of a Name counts";
}

TEST(Readers, PValueCopyOnlyWhenAdjacentToThePValue)
{
    // A pValueCopy counts only when it sits right next to pValue: before it, it goes to
    // pValueCopy; after it, to pValueCopyAfter. A Unit in between, or a literal Value instead of
    // pValue, leaves pValueCopy empty.
    pugi::xml_document doc;
    auto around = read_integer(element(doc, "<Integer Name=\"I\"><pValueCopy>A</pValueCopy><pValue>V</pValue>"
                                            "<pValueCopy>B</pValueCopy><pValueCopy>C</pValueCopy></Integer>"));
    ASSERT_TRUE(around);
    EXPECT_TRUE(around->Value.is_link());
    EXPECT_EQ(around->Value.link.Name, "V");
    EXPECT_THAT(names(around->pValueCopy), ElementsAre("A"));
    EXPECT_THAT(names(around->pValueCopyAfter), ElementsAre("B", "C"));

    pugi::xml_document doc2;
    auto apart = read_integer(element(doc2, "<Integer Name=\"I\"><pValueCopy>A</pValueCopy><Unit>u</Unit>"
                                            "<pValue>V</pValue></Integer>"));
    ASSERT_TRUE(apart);
    EXPECT_THAT(apart->pValueCopy, IsEmpty());

    pugi::xml_document doc3;
    auto literal = read_integer(element(doc3, "<Integer Name=\"I\"><pValueCopy>A</pValueCopy><Value>0x10</Value>"
                                              "</Integer>"));
    ASSERT_TRUE(literal);
    EXPECT_EQ(literal->Value.value, 16);
    EXPECT_THAT(literal->pValueCopy, IsEmpty()) << "copies go with a pValue only";
}

TEST(Readers, HexAndListTexts)
{
    // EventID and ChunkID are read as hexadecimal even without 0x, so 1A2B becomes 0x1A2B. Value
    // is read signed, ValidValueSet splits on ';', and Min accepts a 0x prefix.
    pugi::xml_document doc;
    auto i = read_integer(element(doc, "<Integer Name=\"I\"><EventID>1A2B</EventID><Value>-3</Value>"
                                       "<ValidValueSet>1;2;3</ValidValueSet><Min>0x10</Min></Integer>"));
    ASSERT_TRUE(i);
    EXPECT_EQ(i->EventID, 0x1A2Bu);
    EXPECT_EQ(i->Value.value, -3) << "a negative literal is read signed, as it is written";
    EXPECT_THAT(i->ValidValueSet, ElementsAre(1, 2, 3));
    EXPECT_EQ(i->Min.value, 16);

    pugi::xml_document doc2;
    auto p = read_port(element(doc2, "<Port Name=\"P\"><ChunkID>1A2B</ChunkID></Port>"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->ChunkID.value, 0x1A2Bu) << "ChunkID is read as the hexadecimal it is written in";
}

TEST(Readers, MalformedAddressesAndAccessModes)
{
    // An Address that does not parse is dropped, and the valid one is kept. A bad Offset attribute
    // leaves Offset unset while pOffset is still read. The AccessMode text ReadOnly is not
    // recognised and leaves the default RW.
    pugi::xml_document doc;
    auto r = read_int_reg(element(doc, "<IntReg Name=\"R\"><Address>0x1000</Address><Address>zz</Address>"
                                       "<pIndex Offset=\"bad\" pOffset=\"Off\">Idx</pIndex><Length>4</Length>"
                                       "<AccessMode>ReadOnly</AccessMode><Endianess>little</Endianess>"
                                       "<pPort>Device</pPort></IntReg>"));
    ASSERT_TRUE(r);
    EXPECT_THAT(r->Address, ElementsAre(0x1000));
    ASSERT_EQ(r->pIndex.size(), 1u);
    EXPECT_FALSE(r->pIndex[0].Offset) << "a malformed Offset is unset";
    EXPECT_EQ(r->pIndex[0].pOffset.Name, "Off");
    EXPECT_EQ(r->AccessMode, AccessMode::RW) << "an unknown text keeps the default";
    EXPECT_EQ(r->Endianess, Endianess::LittleEndian);

    pugi::xml_document doc2;
    // A negative Length is still stored as a literal value, but it reads as 0.
    auto s = read_string_reg(element(doc2, "<StringReg Name=\"S\"><Length>-1</Length></StringReg>"));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->Length.is_value());
    EXPECT_EQ(s->Length.value, 0u) << "a negative length reads as 0";
}

TEST(Readers, BooleanValueAcceptsSchemaTextsAndNumbers)
{
    // true, false and numbers are accepted. Any nonzero number, such as 2, reads true, and spaces
    // around the text are ignored.
    struct Case {
        const char* text;
        bool expected;
    };
    for (const Case c : {Case{"true", true}, Case{"false", false}, Case{"1", true}, Case{"0", false},
                         Case{" true ", true}, Case{"2", true}}) {
        pugi::xml_document doc;
        const std::string xml = std::string("<Boolean Name=\"B\"><Value>") + c.text + "</Value></Boolean>";
        auto b = read_boolean(element(doc, xml.c_str()));
        ASSERT_TRUE(b);
        EXPECT_EQ(b->Value.value, c.expected) << "'" << c.text << "'";
    }
}

TEST(Readers, ExtensionEntriesAreChildElementsOnly)
{
    // Each child element of an Extension becomes a name and text pair, in order. Loose text and
    // comments add nothing, and neither does the empty Ignored element in the second Extension. A
    // Default inside an Extension stays an entry and does not set the node's Default.
    pugi::xml_document doc;
    auto b = read_boolean(element(doc, "<Boolean Name=\"B\"><Extension>loose text<Default>1</Default>more"
                                       "<!-- c --><Note>n</Note></Extension><Extension><Ignored/></Extension>"
                                       "<Value>1</Value></Boolean>"));
    ASSERT_TRUE(b);
    ASSERT_EQ(b->Extension.size(), 2u);
    EXPECT_EQ(b->Extension[0], (ExtensionEntry{"Default", "1"}));
    EXPECT_EQ(b->Extension[1], (ExtensionEntry{"Note", "n"}));
    EXPECT_TRUE(b->Default.is_unset()) << "a Default read back stays an extension entry";
}

TEST(Readers, EnumEntriesAndMaskedBits)
{
    // An EnumEntry without a Name attribute reads with an empty name. One without Value reads 0,
    // and one without NumericValue leaves it unset. A MaskedIntReg with only LSB stores that bit
    // number in the uint64_t alternative of bits rather than a range.
    pugi::xml_document doc;
    auto e = read_enumeration(element(doc, "<Enumeration Name=\"E\"><EnumEntry><Value>3</Value>"
                                           "<NumericValue>2.5</NumericValue></EnumEntry>"
                                           "<EnumEntry Name=\"B\"/><pValue>R</pValue></Enumeration>"));
    ASSERT_TRUE(e);
    ASSERT_EQ(e->EnumEntry.size(), 2u);
    EXPECT_EQ(e->EnumEntry[0].Name, "");
    EXPECT_EQ(e->EnumEntry[0].Value, 3);
    EXPECT_EQ(e->EnumEntry[0].NumericValue, 2.5);
    EXPECT_EQ(e->EnumEntry[1].Value, 0);
    EXPECT_FALSE(e->EnumEntry[1].NumericValue);

    pugi::xml_document doc2;
    auto m = read_masked_int_reg(element(doc2, "<MaskedIntReg Name=\"M\"><LSB>3</LSB></MaskedIntReg>"));
    ASSERT_TRUE(m);
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(m->bits));
    EXPECT_EQ(std::get<std::uint64_t>(m->bits), 3u);
}

TEST(Readers, NodeKindsByElementName)
{
    // Element names map to the same indices as kind_index, from Port at 0 to SwissKnife at 16.
    // Group, EnumEntry and wrongly cased names are not node kinds.
    EXPECT_EQ(node_kind_from_name("Port"), 0);
    EXPECT_EQ(node_kind_from_name("SwissKnife"), 16);
    EXPECT_FALSE(node_kind_from_name("Group"));
    EXPECT_FALSE(node_kind_from_name("EnumEntry"));
    EXPECT_FALSE(node_kind_from_name("integer"));
}

namespace {

// Nodes with every field the reader fills set to a non-default value.
std::vector<Node> round_trip_nodes()
{
    // Builds one node of each kind with the reader-filled fields set away from their defaults, so
    // a field the reader drops or misreads changes the rewritten XML.
    std::vector<Node> out;
    // base sets every NodeBase field shown. reg sets the register fields, including a negative
    // Address and an index entry with both an Offset and a pOffset.
    auto base = [](NodeBase& n) {
        n.NameSpace = NameSpace::Standard;
        n.MergePriority = MergePriority::MinusOne;
        n.ExposeStatic = YesNo::No;
        n.Extension = {{"X", "y"}};
        n.ToolTip = "t";
        n.Description = "d";
        n.DisplayName = "n";
        n.Visibility = Visibility::Invisible;
        n.DocuURL = "http://a.b";
        n.IsDeprecated = YesNo::Yes;
        n.EventID = 0xABCD;
        n.pIsImplemented = link_elem{"a"};
        n.pIsAvailable = link_elem{"b"};
        n.pIsLocked = link_elem{"c"};
        n.pBlockPolling = link_elem{"d"};
        n.ImposedAccessMode = AccessMode::WO;
        n.pError = {link_elem{"e"}};
        n.pAlias = link_elem{"f"};
        n.pCastAlias = link_elem{"g"};
    };
    auto reg = [](RegisterBase& r) {
        r.Streamable = YesNo::Yes;
        r.Address = {0x1234, -8};
        r.pAddress = {link_elem{"pa"}};
        r.pIndex = {IndexEntry{link_elem{"ix"}, 16, link_elem{"po"}}};
        r.Length.set_value(8);
        r.AccessMode = AccessMode::WO;
        r.pPort = link_elem{"Port1"};
        r.Cachable = CachingMode::WriteAround;
        r.PollingTime = 77;
        r.pInvalidator = {link_elem{"inv"}};
    };
    {
        auto n = make_node<IntReg>("IR");
        base(n);
        reg(n);
        n.Sign = Sign::Signed;
        n.Endianess = Endianess::BigEndian;
        n.Unit = "u";
        n.Representation = IntRepresentation::MACAddress;
        n.pSelected = {link_elem{"s"}};
        out.emplace_back(n);
    }
    {
        auto n = make_node<FloatReg>("FR");
        base(n);
        reg(n);
        n.Endianess = Endianess::BigEndian;
        n.Representation = FloatRepresentation::PureNumber;
        n.DisplayNotation = DisplayNotation::Scientific;
        n.DisplayPrecision = -2;
        out.emplace_back(n);
    }
    {
        auto n = make_node<MaskedIntReg>("MR");
        base(n);
        reg(n);
        n.bits = BitRange{4, 9};
        n.Representation = IntRepresentation::Boolean;
        out.emplace_back(n);
    }
    {
        // Register gets only the register fields, plus a Length link instead of a literal.
        auto n = make_node<Register>("RG");
        reg(n);
        n.Length = link_elem{"len"};
        out.emplace_back(n);
    }
    {
        auto n = make_node<Port>("P");
        base(n);
        n.pInvalidator = {link_elem{"i"}};
        n.ChunkID.set_value(0xFACE);
        n.CacheChunkData = YesNo::Yes;
        out.emplace_back(n);
    }
    {
        auto n = make_node<Boolean>("B");
        base(n);
        n.pInvalidator = {link_elem{"i"}};
        n.Streamable = YesNo::No;
        n.Value.set_value(true);
        n.OnValue = 5;
        n.OffValue = -5;
        n.pSelected = {link_elem{"s"}};
        out.emplace_back(n);
    }
    {
        auto n = make_node<String>("S");
        base(n);
        n.Value.set_value("text & more");
        out.emplace_back(n);
    }
    {
        auto n = make_node<Command>("C");
        base(n);
        n.Value = link_elem{"r"};
        n.CommandValue.set_value(-7);
        n.PollingTime = 3;
        out.emplace_back(n);
    }
    {
        auto n = make_node<Integer>("I");
        base(n);
        n.pValueCopy = {link_elem{"c1"}};
        n.Value = link_elem{"v"};
        n.pValueCopyAfter = {link_elem{"c2"}};
        n.Min.set_value(-100);
        n.Max = link_elem{"mx"};
        n.Inc.set_value(4);
        n.Unit = "px";
        n.Representation = IntRepresentation::IPV4Address;
        n.ValidValueSet = {1, 5, 9};
        n.pSelected = {link_elem{"s"}};
        out.emplace_back(n);
    }
    {
        auto n = make_node<Float>("F");
        base(n);
        n.Value.set_value(0.1);
        // A tiny negative and the largest finite double check that the writer keeps enough
        // precision for the reader to get them back exactly.
        n.Min.set_value(-1e-300);
        n.Max.set_value(1.7976931348623157e308);
        n.Inc = link_elem{"inc"};
        n.Representation = FloatRepresentation::Logarithmic;
        n.DisplayNotation = DisplayNotation::Fixed;
        n.DisplayPrecision = 9;
        out.emplace_back(n);
    }
    {
        auto n = make_node<Enumeration>("E");
        base(n);
        auto& entry = n.add_entry("A", "Alpha", -2);
        base(entry);
        entry.pInvalidator = {link_elem{"ei"}};
        entry.NumericValue = 2.5;
        entry.Symbolic = "AA";
        entry.IsSelfClearing = YesNo::Yes;
        n.Value.set_value(-2);
        n.PollingTime = 8;
        out.emplace_back(n);
    }
    {
        auto n = make_node<Category>("Cat");
        base(n);
        n.pFeature = {link_elem{"x"}, link_elem{"y"}};
        out.emplace_back(n);
    }
    {
        auto n = make_node<IntConverter>("IC");
        base(n);
        n.pVariable = {{"V", link_elem{"n"}}};
        n.Constant = {{"K", -3}};
        n.Expression = {{"E", "V+K"}};
        n.FormulaTo = "a";
        n.FormulaFrom = "b";
        n.pValue = link_elem{"n"};
        n.Slope = Slope::Decreasing;
        out.emplace_back(n);
    }
    {
        auto n = make_node<Converter>("CV");
        base(n);
        n.Constant = {{"K", 0.25}};
        n.FormulaTo = "a";
        n.FormulaFrom = "b";
        n.pValue = link_elem{"n"};
        n.DisplayNotation = DisplayNotation::Fixed;
        n.DisplayPrecision = 3;
        n.Slope = Slope::Automatic;
        n.IsLinear = YesNo::No;
        out.emplace_back(n);
    }
    {
        // IntSwissKnife and SwissKnife get only a few fields of their own and no base fields.
        auto n = make_node<IntSwissKnife>("ISK");
        n.Formula = "1+2";
        n.Representation = IntRepresentation::PureNumber;
        out.emplace_back(n);
    }
    {
        auto n = make_node<SwissKnife>("SK");
        n.Constant = {{"H", 0.5}};
        n.Formula = "H";
        n.DisplayPrecision = 1;
        out.emplace_back(n);
    }
    return out;
}

} // namespace

TEST(RoundTrip, WriterThenReaderGivesTheSameXml)
{
    // Each node is written, read back with read_any_node, and written again; both elements are
    // printed raw and compared as text. The test therefore compares XML rather than node structs,
    // and the kind index must also survive.
    for (const auto& node : round_trip_nodes()) {
        pugi::xml_document doc;
        auto e = append_node(doc, node);
        auto back = read_any_node(e);
        ASSERT_TRUE(back) << node.name();
        EXPECT_EQ(back->index(), node.index());
        pugi::xml_document again;
        auto e2 = append_node(again, *back);
        xml_string_writer w1;
        xml_string_writer w2;
        e.print(w1, "", pugi::format_raw);
        e2.print(w2, "", pugi::format_raw);
        EXPECT_EQ(w2.result, w1.result) << node.name();
    }
}

TEST(RoundTrip, AnyNodeLookUpAndRewrite)
{
    pugi::xml_document doc;
    // Command sits inside a Group, yet element_kind_by_name still finds it and gives its kind
    // index. A missing Name gives nothing.
    ASSERT_TRUE(doc.load_string("<RegisterDescription><Group Comment=\"g\"><Command Name=\"C\"><pValue>R</pValue>"
                                "<CommandValue>1</CommandValue></Command></Group></RegisterDescription>"));
    EXPECT_EQ(element_kind_by_name(doc, "C"), static_cast<int>(kind_index<Command>));
    EXPECT_FALSE(element_kind_by_name(doc, "Nope"));
    auto c = find_and_read_any(doc, "C");
    ASSERT_TRUE(c);
    ASSERT_NE(c->get_if<Command>(), nullptr);
    EXPECT_EQ(c->get_if<Command>()->Value.link.Name, "R");

    // write_any_node rewrites the found element from an Integer node, so the element's name
    // changes from Command to Integer.
    auto e = find_element_by_name(doc, "C");
    write_any_node(e, Node{make_node<Integer>("C")});
    EXPECT_STREQ(e.name(), "Integer");
}

TEST(ReferenceIndex, AgreesWithTheWalk)
{
    // Duplicates in and out of Groups, in varying order: the index must pick
    // what a walk from the root in document order picks.
    std::mt19937 rng(12345);
    const char* kinds[] = {"Integer", "Boolean", "Category"};
    std::string body;
    int depth = 0;
    // The fixed seed keeps the generated document the same on every run. Each of 400 steps opens a
    // Group, closes one when depth is above zero, or otherwise adds an Integer, Boolean or
    // Category named N0 to N19. The Tag attribute, holding the step number, makes duplicates
    // distinct, so the handle comparison shows which one was picked.
    for (int i = 0; i < 400; ++i) {
        const int action = static_cast<int>(rng() % 6);
        if (action == 0) {
            body += "<Group Comment=\"g\">";
            ++depth;
        } else if (action == 1 && depth > 0) {
            body += "</Group>";
            --depth;
        } else {
            const char* kind = kinds[rng() % 3];
            const std::string name = "N" + std::to_string(rng() % 20);
            body += std::string("<") + kind + " Name=\"" + name + "\" Tag=\"" + std::to_string(i) + "\">";
            if (std::string_view{kind} == "Category")
                body += "<pFeature>N" + std::to_string(rng() % 20) + "</pFeature>";
            else
                body += "<Value>1</Value>";
            body += std::string("</") + kind + ">";
        }
    }
    // Closes any Groups still open, so the body is well formed.
    while (depth-- > 0)
        body += "</Group>";
    auto ref = load(body);
    for (const char* kind : kinds)
        for (int n = 0; n < 20; ++n) {
            const std::string name = "N" + std::to_string(n);
            // ref->find, answered from the index, must return the same element handle as
            // find_element's walk from the root, for every kind and name.
            EXPECT_EQ(ref->find(kind, name), find_element(ref->root, kind, name)) << kind << " " << name;
        }
    for (int n = 0; n < 20; ++n) {
        const std::string name = "N" + std::to_string(n);
        // as_string("") turns a missing parent, whose attribute is empty, into "", matching what
        // parent_category_name returns.
        EXPECT_EQ(ref->parent_category_name(name),
                  std::string_view(find_parent_category(ref->root, name).attribute("Name").as_string("")));
    }
}
