// The property tree: reading the SDK's property set, its orders, taking
// interfaces out of it and removing items.
#include "property_fixture.hpp"

namespace props_test {
namespace {

using VDGenTL::Util::VCDPropertyTree;
namespace vu = VDGenTL::Util;

std::vector<std::string> category_names(const VCDPropertyTree& t)
{
    std::vector<std::string> out;
    for (const auto& c : t.categories())
        out.push_back(c.name);
    return out;
}

std::vector<std::string> item_names(const VCDPropertyTree::Category& c)
{
    std::vector<std::string> out;
    for (const auto& [id, item] : c.items)
        out.push_back(item.name);
    return out;
}

class TreeTest : public PropertyTest {};

TEST_F(TreeTest, ReadsTheMonoCameraInNameOrderWithEveryElementAndInterface)
{
    const auto t = tree();
    EXPECT_EQ(category_names(t),
              (std::vector<std::string>{"Digital I/O", "Exposure", "Image", "Partial scan", "Special"}));
    const auto& exposure = t.categories()[1];
    ASSERT_EQ(exposure.items.count(guid(kExposureItem)), 1u);
    const auto& item = exposure.items.at(guid(kExposureItem));
    EXPECT_EQ(item.name, "Exposure");
    EXPECT_EQ(item.elements.size(), 5u);
    const auto& value = item.elements.at(guid(kValueElement));
    EXPECT_EQ(value.name, "Value");
    EXPECT_TRUE(value.element);
    EXPECT_EQ(value.interfaces.size(), 2u); // absolute value and range
    EXPECT_TRUE(value.interfaces.count(VidorraLib::IVCDAbsoluteValueProperty::IID));
    EXPECT_TRUE(value.interfaces.count(VidorraLib::IVCDRangeProperty::IID));
}

TEST_F(TreeTest, CategoriesSortByBytesAndIdsByTheirMemoryBytes)
{
    use_properties({
        {.category = "Image", .item_id = kItemA, .item_name = "I"},
        {.category = "Exposure", .item_id = kItemB, .item_name = "E"},
        {.category = "Color", .item_id = "{00000001-0000-0000-0000-000000000001}", .item_name = "Data1 = 1"},
        {.category = "Color", .item_id = "{00000100-0000-0000-0000-000000000001}", .item_name = "Data1 = 0x100"},
        {.category = "color", .item_id = kItemC, .item_name = "lower"},
    });
    const auto t = tree();
    EXPECT_EQ(category_names(t), (std::vector<std::string>{"Color", "Exposure", "Image", "color"}));
    // 0x100 lies in memory as 00 01 00 00, before 01 00 00 00.
    EXPECT_EQ(item_names(t.categories()[0]), (std::vector<std::string>{"Data1 = 0x100", "Data1 = 1"}));
}

TEST_F(TreeTest, AnItemListedTwiceInACategoryGivesOneRecordAndOneInTwoCategoriesARecordEach)
{
    use_properties({
        {.category = "A", .item_id = kItemA, .item_name = "Twice"},
        {.category = "A", .item_id = kItemA, .element_id = kElem2, .flags = VDSIM_PROP_LIST_AGAIN},
        {.category = "B", .item_id = kItemA},
    });
    const auto t = tree();
    ASSERT_EQ(t.categories().size(), 2u);
    EXPECT_EQ(t.categories()[0].items.size(), 1u);
    EXPECT_EQ(t.categories()[0].items.at(guid(kItemA)).elements.size(), 2u);
    EXPECT_EQ(t.categories()[1].items.at(guid(kItemA)).name, "Twice");
}

TEST_F(TreeTest, NoCategoriesOrNoCollectionGiveAnEmptyTree)
{
    use_properties({});
    EXPECT_TRUE(tree().empty());
    EXPECT_TRUE(VCDPropertyTree(VidorraLib::smart_com<VidorraLib::IVCDPropertyItems>()).empty());
}

// Only an id that the SDK says it does not know is left out; a look-up that
// fails in any other way fails the tree (below).
TEST_F(TreeTest, AnIdTheSdkDoesNotKnowIsLeftOut)
{
    use_properties({
        {.category = "C", .item_id = kItemA, .item_name = "a"},
        {.category = "C", .item_id = kItemB, .item_name = "b"},
    });
    ASSERT_EQ(ctl().inject_failure("IVCDPropertyItems::find_item", 0, 1, static_cast<int32_t>(VD_E_NOT_FOUND)),
              VDSIM_OK);
    const auto t = tree();
    ASSERT_EQ(t.categories().size(), 1u);
    EXPECT_EQ(item_names(t.categories()[0]), (std::vector<std::string>{"b"}));
}

// Any failing call of the walk, the first one or a later one (a tree cut
// short would miss every property after it), leaves the constructor with the
// SDK's code, which the caller can catch; nothing is leaked.
TEST_F(TreeTest, RaisedFailuresLeaveTheConstructorWithTheSdkCode)
{
    struct Case {
        const char* call;
        uint32_t skip; // calls that pass first
    };
    const Case cases[] = {
        {"IVCDPropertyItems::get_categories", 0},
        {"IVCDCategoryMap::get_names", 0},
        {"IVCDCategoryMap::get_item_ids", 2},
        {"IVCDStringCollection::get_count", 2},
        {"IVCDStringCollection::get_item", 2},
        {"IVCDPropertyItems::find_item", 2},
        {"IVCDPropertyItem::get_name", 2},
        {"IVCDPropertyItem::get_elements", 2},
        {"IVCDPropertyElements::get_count", 2},
        {"IVCDPropertyElements::get_item", 2},
        {"IVCDPropertyElement::get_id", 2},
        {"IVCDPropertyElement::get_name", 2},
        {"IVCDPropertyElement::get_interface_count", 2},
        {"IVCDPropertyElement::get_interface", 2},
        {"IVCDPropertyInterface::get_interface_id", 2},
    };
    for (const auto& [call, skip] : cases) {
        ASSERT_EQ(ctl().inject_failure(call, skip, 1, static_cast<int32_t>(VD_E_ACCESSDENIED)), VDSIM_OK);
        try {
            tree();
            ADD_FAILURE() << call << " did not raise";
        } catch (vu::SdkFailure hr) {
            EXPECT_EQ(hr, static_cast<long>(VD_E_ACCESSDENIED)) << call;
        }
        ctl().clear_failures();
        const auto c = sdk_test::counters();
        EXPECT_EQ(c.com_objects_alive, 0u) << call;
        EXPECT_EQ(c.bstr_outstanding, 0u) << call;
    }
}

TEST_F(TreeTest, FindInterfaceTakesTheElementOutAndEmptiedRecordsGo)
{
    use_properties({
        {.category = "Lonely", .item_id = kItemA, .kind = VDSIM_IFACE_SWITCH},
        {.category = "Pair", .item_id = kItemB, .element_id = kElem1},
        {.category = "Pair", .item_id = kItemB, .element_id = kElem2},
        {.category = "Z", .item_id = kItemC},
    });
    auto t = tree();
    const auto sw = VidorraLib::IVCDSwitchProperty::IID;
    const auto range = VidorraLib::IVCDRangeProperty::IID;

    // Absent interface: null, nothing changes.
    EXPECT_FALSE(t.find_interface(guid(kItemA), guid(kElem1), range));
    EXPECT_EQ(category_names(t), (std::vector<std::string>{"Lonely", "Pair", "Z"}));

    // The only element of the only item: the whole category goes, once.
    EXPECT_TRUE(t.find_interface(guid(kItemA), guid(kElem1), sw));
    EXPECT_EQ(category_names(t), (std::vector<std::string>{"Pair", "Z"}));
    EXPECT_FALSE(t.find_interface(guid(kItemA), guid(kElem1), sw));

    // One of two elements: the item stays with the other.
    EXPECT_TRUE(t.find_interface(guid(kItemB), guid(kElem1), range));
    ASSERT_EQ(t.categories()[0].items.at(guid(kItemB)).elements.size(), 1u);
    EXPECT_TRUE(t.categories()[0].items.at(guid(kItemB)).elements.count(guid(kElem2)));

    // peek never changes the tree.
    EXPECT_TRUE(t.peek_interface(guid(kItemC), guid(kElem1), range));
    EXPECT_TRUE(t.peek_interface(guid(kItemC), guid(kElem1), range));
    EXPECT_EQ(category_names(t), (std::vector<std::string>{"Pair", "Z"}));
}

// An item listed under two categories has a record in each; a claimed
// element must leave both, or the generic mapping would describe it again.
TEST_F(TreeTest, AClaimedElementLeavesEveryCategoryListingItsItem)
{
    use_properties({
        {.category = "A", .item_id = kItemA, .kind = VDSIM_IFACE_SWITCH},
        {.category = "B", .item_id = kItemA, .kind = VDSIM_IFACE_SWITCH},
        {.category = "C", .item_id = kItemB},
    });
    auto t = tree();
    EXPECT_TRUE(vu::find_switch_interface(t, guid(kItemA), guid(kElem1)));
    EXPECT_EQ(category_names(t), (std::vector<std::string>{"C"}));
}

TEST_F(TreeTest, RemoveItemEmptiesEveryCategoryHoldingIt)
{
    use_properties({
        {.category = "A", .item_id = kItemA},
        {.category = "B", .item_id = kItemB},
        {.category = "C", .item_id = kItemB},
        {.category = "D", .item_id = kItemA},
        {.category = "E", .item_id = kItemC},
    });
    auto t = tree();
    t.remove_item(guid("{12345678-0000-0000-0000-000000000000}"));
    EXPECT_EQ(category_names(t), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    t.remove_item(guid(kItemB)); // two adjacent categories
    EXPECT_EQ(category_names(t), (std::vector<std::string>{"A", "D", "E"}));
    t.remove_item(guid(kItemC)); // the last category
    EXPECT_EQ(category_names(t), (std::vector<std::string>{"A", "D"}));
}

TEST_F(TreeTest, TypedLookUpsGiveTheTypedInterfaceOrNothing)
{
    use_properties({
        {.item_id = kItemA,
         .element_id = kElem1,
         .kind = VDSIM_IFACE_STRING_LIST,
         .min = 0,
         .max = -1,
         .strings = {"a", "b"}},
        {.item_id = kItemA, .element_id = kElem2, .kind = VDSIM_IFACE_ABSOLUTE, .dvalue = 2.5},
        {.item_id = kItemB, .kind = VDSIM_IFACE_BUTTON},
        {.item_id = kItemC, .kind = VDSIM_IFACE_SWITCH},
    });
    auto t = tree();
    // An element that lacks the interface stays in the tree.
    EXPECT_FALSE(vu::find_switch_interface(t, guid(kItemA), guid(kElem1)));
    EXPECT_FALSE(vu::find_range_interface(t, guid(kItemA), guid(kElem1)));
    EXPECT_TRUE(vu::peek_absolute_value_interface(t, guid(kItemA), guid(kElem2)));
    EXPECT_FALSE(vu::peek_range_interface(t, guid(kItemA), guid(kElem1)));

    auto list = vu::find_string_list_interface(t, guid(kItemA), guid(kElem1));
    ASSERT_TRUE(list);
    int32_t max = 0;
    EXPECT_EQ(list->get_max(&max), 0);
    EXPECT_EQ(max, 1);
    auto abs = vu::find_absolute_value_interface(t, guid(kItemA), guid(kElem2));
    ASSERT_TRUE(abs);
    double v = 0;
    EXPECT_EQ(abs->get_value(&v), 0);
    EXPECT_EQ(v, 2.5);
    EXPECT_TRUE(vu::find_button_interface(t, guid(kItemB), guid(kElem1)));

    // The element has left as soon as its SDK object offered the interface,
    // even when the typed query then answers that it has none.
    ASSERT_EQ(
        ctl().inject_failure("IVCDPropertyInterface::QueryInterface", 0, 1, static_cast<int32_t>(VD_E_NOINTERFACE)),
        VDSIM_OK);
    EXPECT_FALSE(vu::find_switch_interface(t, guid(kItemC), guid(kElem1)));
    EXPECT_TRUE(t.empty());
}

// A look-up that fails is no missing interface: it throws the SDK's code.
TEST_F(TreeTest, AFailedLookUpThrowsTheSdkCode)
{
    use_properties({{.item_id = kItemA, .kind = VDSIM_IFACE_SWITCH}});
    for (const char* call : {"IVCDPropertyElement::find_interface", "IVCDPropertyInterface::QueryInterface"}) {
        auto t = tree();
        ASSERT_EQ(ctl().inject_failure(call, 0, 1, static_cast<int32_t>(VD_E_ACCESSDENIED)), VDSIM_OK);
        try {
            vu::find_switch_interface(t, guid(kItemA), guid(kElem1));
            ADD_FAILURE() << call << " did not raise";
        } catch (vu::SdkFailure hr) {
            EXPECT_EQ(hr, static_cast<long>(VD_E_ACCESSDENIED)) << call;
        }
        ctl().clear_failures();
    }
}

} // namespace
} // namespace props_test
