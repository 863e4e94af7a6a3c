// Document look-ups, Category and Enumeration helpers, the header GUIDs, the
// pruning of links to absent nodes and the invalidation of selected registers.
#include "Nodes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace genicam_gen;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {
// Collects each link's Name in list order, so link lists can be matched with ElementsAre.
std::vector<std::string> names(const links& l)
{
    std::vector<std::string> out;
    for (const auto& e : l)
        out.push_back(e.Name);
    return out;
}
} // namespace

// Two Integers share the name X, and 100 Categories added afterwards make the document grow. The 3
// named nodes plus 100 give the size of 103, and find must return the first X.
TEST(Document, FindsTheFirstNodeOfTheKindAndKeepsReferencesStable)
{
    Document doc;
    auto& first = doc.emplace(make_node<Integer>("X"));
    doc.emplace(make_node<Boolean>("B"));
    auto& second = doc.emplace(make_node<Integer>("X"));
    for (int i = 0; i < 100; ++i) {
        std::string name = "C";
        name += std::to_string(i);
        doc.emplace(make_node<Category>(std::move(name)));
    }

    EXPECT_EQ(doc.size(), 103u);
    EXPECT_EQ(doc.find<Integer>("X"), &first);
    EXPECT_NE(&first, &second);
    EXPECT_EQ(doc.find<Boolean>("X"), nullptr) << "other kinds are skipped";
    EXPECT_EQ(doc.find<Integer>("x"), nullptr) << "names compare byte for byte";
    EXPECT_EQ(doc.find_any("B"), static_cast<NodeBase*>(doc.find<Boolean>("B")));
    EXPECT_TRUE(doc.contains("C99"));
    EXPECT_FALSE(doc.contains("C100"));
    // The reference was taken before the 100 extra insertions. Seeing the new ToolTip through find
    // shows it still points at the stored node.
    first.ToolTip = "still here";
    EXPECT_EQ(doc.find<Integer>("X")->ToolTip, "still here");
}

TEST(Document, KeepsInsertionOrder)
{
    Document doc;
    doc.emplace(make_node<Port>("P"));
    doc.emplace(make_node<Category>("C"));
    doc.emplace(make_node<IntReg>("R"));
    std::vector<std::string_view> order;
    std::vector<std::size_t> kinds;
    for (const auto& n : doc) {
        order.push_back(n.name());
        // index() is compared with kind_index, so each node reports the kind it was made as.
        // SwissKnife's index is expected to be 16.
        kinds.push_back(n.index());
    }
    EXPECT_THAT(order, ElementsAre("P", "C", "R"));
    EXPECT_THAT(kinds, ElementsAre(kind_index<Port>, kind_index<Category>, kind_index<IntReg>));
    EXPECT_STREQ(kind_name<Enumeration>(), "Enumeration");
    EXPECT_EQ(kind_index<SwissKnife>, 16u);
}

TEST(Defaults, CommandStartsWithValueZeroAndCommandValueOne)
{
    // The defaults: Command starts with literal values 0 and 1, Integer with Value and Min unset,
    // and IntReg with RW access and little endian.
    auto c = make_node<Command>("Go");
    EXPECT_TRUE(c.Value.is_value());
    EXPECT_EQ(c.Value.value, 0);
    EXPECT_TRUE(c.CommandValue.is_value());
    EXPECT_EQ(c.CommandValue.value, 1);
    auto i = make_node<Integer>("I");
    EXPECT_TRUE(i.Value.is_unset());
    EXPECT_TRUE(i.Min.is_unset());
    auto r = make_node<IntReg>("R");
    EXPECT_EQ(r.AccessMode, AccessMode::RW);
    EXPECT_EQ(r.Endianess, Endianess::LittleEndian);
    // Assigning a link_elem switches to the link state while the literal part stays 0.
    ValueOrLink<std::int64_t> link = link_elem{"Other"};
    EXPECT_TRUE(link.is_link());
    EXPECT_EQ(link.value, 0);
}

TEST(CategoryHelpers, AddAndInsert)
{
    // add_feature skips an exact duplicate, but "a" differs from "A". Traced: [A, a]; B after A
    // gives [A, B, a]; Z before A gives [Z, A, B, a]; inserting after a missing name puts End
    // last; x and y go in their given order before a.
    Category c;
    c.add_feature("A");
    c.add_feature("A");
    c.add_feature("a");
    EXPECT_THAT(names(c.pFeature), ElementsAre("A", "a"));
    c.insert_feature_after("A", "B");
    c.insert_feature_before("A", "Z");
    c.insert_feature_after("missing", "End");
    c.insert_features_before("a", {"x", "y"});
    EXPECT_THAT(names(c.pFeature), ElementsAre("Z", "A", "B", "x", "y", "a", "End"));
    EXPECT_TRUE(c.has_feature("End"));
    EXPECT_FALSE(c.has_feature("end"));
}

TEST(EnumerationHelpers, AppendAndRetain)
{
    // append_entry takes its Value from the entry count before the call, so three entries give 3.
    // retain_entries keeps the named entries in their present order, not keep's order. A list
    // naming no entry empties the enumeration.
    Enumeration e;
    e.add_entry("One", "One", 1);
    e.add_entry("Two", "Two", 2);
    e.add_entry("Three", "Three", 3);
    EXPECT_EQ(e.append_entry("Four", "4").Value, 3) << "the count before the call";

    const std::string_view keep[] = {"Four", "Two"};
    e.retain_entries(keep);
    ASSERT_EQ(e.EnumEntry.size(), 2u);
    EXPECT_EQ(e.EnumEntry[0].Name, "Two") << "present order is kept";
    EXPECT_EQ(e.EnumEntry[1].Name, "Four");

    const std::string_view none[] = {"Nope"};
    e.retain_entries(none);
    EXPECT_THAT(e.EnumEntry, IsEmpty());
}

TEST(Header, GuidNeedsAtLeast36Characters)
{
    // set_guid takes the first 36 characters and ignores the rest. With 35 characters the
    // zero-initialised Guid is left unchanged, which guid_text shows as "".
    Guid g{};
    set_guid(g, "0A3E0E66-BB08-4FA1-B58F-03215305DDFE-and-more");
    EXPECT_EQ(guid_text(g), "0A3E0E66-BB08-4FA1-B58F-03215305DDFE");
    set_guid(g, "0A3E0E66-BB08-4FA1-B58F-03215305DDF");
    EXPECT_EQ(guid_text(g), "") << "35 characters leave the field zero";
    EXPECT_EQ(make_test_description_header().ModelName, "TestModel");
    EXPECT_EQ(make_minimal_description_header().VendorName, "V");
}

TEST(Pruning, DropsEveryLinkToAnAbsentNode)
{
    // Links to absent names go in every form: list links are filtered, optional single links are
    // cleared, and a required value link such as Integer.Value or Command.CommandValue falls back
    // to its literal part. Dropping the Integer's pValue also drops its pValueCopy, even though
    // the copy targets a present node. Enumeration entry links are pruned too.
    Document doc;
    auto& present = doc.emplace(make_node<IntReg>("Present"));
    present.pSelected = {link_elem{"Gone"}, link_elem{"Present"}, link_elem{"Gone"}};
    present.pInvalidator = {link_elem{"Gone"}};
    present.pIsAvailable = link_elem{"Gone"};
    present.pIsLocked = link_elem{"Present"};
    present.pError = {link_elem{"Gone"}, link_elem{"Present"}};
    present.pAlias = link_elem{"Gone"};
    present.pAddress = {link_elem{"Gone"}};

    auto& integer = doc.emplace(make_node<Integer>("I"));
    integer.pValueCopy = {link_elem{"Present"}};
    integer.Value = link_elem{"Gone"}; // required: keeps its literal part
    integer.Max = link_elem{"Gone"};   // optional: dropped
    integer.Min = link_elem{"Present"};

    auto& e = doc.emplace(make_node<Enumeration>("E"));
    auto& entry = e.add_entry("A", "A", 1);
    entry.pIsAvailable = link_elem{"Gone"};
    e.Value = link_elem{"Present"};

    auto& c = doc.emplace(make_node<Category>("C"));
    c.pFeature = {link_elem{"I"}, link_elem{"Gone"}, link_elem{"E"}};

    auto& cmd = doc.emplace(make_node<Command>("Cmd"));
    cmd.CommandValue = link_elem{"Gone"};

    // has_dangling_links is true before the prune and false after it. No node is removed, so 5
    // remain.
    EXPECT_TRUE(has_dangling_links(doc));
    prune_dangling_links(doc);
    EXPECT_FALSE(has_dangling_links(doc));

    EXPECT_THAT(names(present.pSelected), ElementsAre("Present"));
    EXPECT_THAT(present.pInvalidator, IsEmpty());
    EXPECT_TRUE(present.pIsAvailable.empty());
    EXPECT_EQ(present.pIsLocked.Name, "Present");
    EXPECT_THAT(names(present.pError), ElementsAre("Present"));
    EXPECT_TRUE(present.pAlias.empty());
    EXPECT_THAT(present.pAddress, IsEmpty());

    EXPECT_TRUE(integer.Value.is_value());
    EXPECT_EQ(integer.Value.value, 0);
    EXPECT_THAT(integer.pValueCopy, IsEmpty()) << "copies only go with a pValue";
    EXPECT_TRUE(integer.Max.is_unset());
    EXPECT_TRUE(integer.Min.is_link());

    EXPECT_TRUE(entry.pIsAvailable.empty());
    EXPECT_TRUE(e.Value.is_link());
    EXPECT_THAT(names(c.pFeature), ElementsAre("I", "E"));
    EXPECT_TRUE(cmd.CommandValue.is_value());
    EXPECT_EQ(doc.size(), 5u) << "no node is removed";
}

TEST(Pruning, CheckDoesNotChangeTheDocument)
{
    // has_dangling_links only reports, so the Gone link is still listed afterwards.
    Document doc;
    auto& c = doc.emplace(make_node<Category>("C"));
    c.pFeature = {link_elem{"Gone"}, link_elem{"C"}};
    EXPECT_TRUE(has_dangling_links(doc));
    EXPECT_THAT(names(c.pFeature), ElementsAre("Gone", "C"));
}

TEST(Pruning, KeepsDuplicatesAndCrossKindLinks)
{
    // A link counts as present when any node of any kind has that name, including duplicates and a
    // node linking to itself. A category whose only feature is pruned still exists, with an empty
    // list.
    Document doc;
    doc.emplace(make_node<Integer>("Same"));
    doc.emplace(make_node<Integer>("Same"));
    auto& reg = doc.emplace(make_node<IntReg>("R"));
    reg.pSelected = {link_elem{"Same"}, link_elem{"R"}};
    auto& c = doc.emplace(make_node<Category>("Empty"));
    c.pFeature = {link_elem{"Nope"}};
    EXPECT_TRUE(has_dangling_links(doc));
    prune_dangling_links(doc);
    EXPECT_THAT(names(reg.pSelected), ElementsAre("Same", "R")) << "any kind counts as present";
    EXPECT_THAT(c.pFeature, IsEmpty()) << "an emptied category stays";
    EXPECT_NE(doc.find<Category>("Empty"), nullptr);
}

// A register cache must not keep a selected feature's value after its
// selector moved: the register behind each selected feature lists the
// selector's register and whatever invalidates that.
TEST(SelectorInvalidation, SelectedRegistersListTheSelectorsRegister)
{
    // Sel's value comes from SelReg, whose invalidator is UpdateReg. Id reaches IdReg directly,
    // Mapped goes through Conv to MappedReg, and Name reaches NameReg and, through its Length
    // link, NameLengthReg. Constant has no register and Absent has no node, so neither adds
    // anything. Each register reached gets SelReg and UpdateReg appended after what it held,
    // without repeats.
    Document doc;
    auto& selector = doc.emplace(make_node<Integer>("Sel"));
    selector.Value.set_link("SelReg");
    selector.pSelected = {link_elem{"Id"}, link_elem{"Mapped"}, link_elem{"Constant"}, link_elem{"Absent"},
                          link_elem{"Name"}};
    auto& sel_reg = doc.emplace(make_node<IntReg>("SelReg"));
    sel_reg.pInvalidator = {link_elem{"UpdateReg"}};
    doc.emplace(make_node<IntReg>("UpdateReg"));
    // A String straight over its register; an Integer through a converter.
    doc.emplace(make_node<String>("Id")).Value.set_link("IdReg");
    auto& id_reg = doc.emplace(make_node<StringReg>("IdReg"));
    id_reg.pInvalidator = {link_elem{"UpdateReg"}};
    // A String whose register takes its length from another register.
    doc.emplace(make_node<String>("Name")).Value.set_link("NameReg");
    auto& name_reg = doc.emplace(make_node<StringReg>("NameReg"));
    name_reg.Length.set_link("NameLengthReg");
    auto& name_length_reg = doc.emplace(make_node<IntReg>("NameLengthReg"));
    doc.emplace(make_node<Integer>("Mapped")).Value.set_link("Conv");
    doc.emplace(make_node<IntConverter>("Conv")).pValue = link_elem{"MappedReg"};
    auto& mapped_reg = doc.emplace(make_node<IntReg>("MappedReg"));
    doc.emplace(make_node<Integer>("Constant")).Value.set_value(3);

    invalidate_selected_registers(doc);
    // IdReg already held UpdateReg, so only SelReg is appended. MappedReg, empty before, gets
    // SelReg and then UpdateReg.
    EXPECT_THAT(names(id_reg.pInvalidator), ElementsAre("UpdateReg", "SelReg")) << "each once";
    EXPECT_THAT(names(mapped_reg.pInvalidator), ElementsAre("SelReg", "UpdateReg"));
    EXPECT_THAT(names(sel_reg.pInvalidator), ElementsAre("UpdateReg")) << "the selector's own register is left";
    EXPECT_THAT(names(name_reg.pInvalidator), ElementsAre("SelReg", "UpdateReg"));
    EXPECT_THAT(names(name_length_reg.pInvalidator), ElementsAre("SelReg", "UpdateReg")) << "its length as well";
}

// Nodes and enumeration entries share one name space.
TEST(Names, EntriesCountAndARepeatGetsTheFirstFreeSuffix)
{
    // names_in gathers node names and entry names into one set. unused_name returns the name
    // itself when free, else appends _2, _3 and so on up to the first free one. On gives On_2, and
    // Width gives Width_3 because the entry Width_2 is taken.
    Document doc;
    doc.emplace(make_node<Integer>("Width"));
    auto& e = doc.emplace(make_node<Enumeration>("Mode"));
    e.add_entry("On", "On", 1);
    e.add_entry("Width_2", "", 2);
    const auto names = names_in(doc);
    EXPECT_EQ(names, (std::unordered_set<std::string>{"Width", "Mode", "On", "Width_2"}));
    EXPECT_EQ(unused_name("Height", names), "Height");
    EXPECT_EQ(unused_name("On", names), "On_2");
    EXPECT_EQ(unused_name("Width", names), "Width_3");
}
