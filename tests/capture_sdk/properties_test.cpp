// The COM-style camera property objects, read the way the property tree and
// the property callbacks of the camera backend read them.
#include "sdk_fixture.hpp"

#include <map>
#include <vector>

namespace sdk_test {
namespace {

using namespace VidorraLib;

// Ids of the property items, elements and interfaces that the tests look up. typed() and find_item
// receive them as text made by text::guid_text, while get_id results are compared with them as
// GUID values.
constexpr GUID kExposure = make_guid("{90D5702E-E43B-4366-AAEB-7A7A10B448B4}");
constexpr GUID kTrigger = make_guid("{90D57031-E43B-4366-AAEB-7A7A10B448B4}");
constexpr GUID kPartialScan = make_guid("{2CED6FD6-AB4D-4C74-904C-D682E53B9CC5}");
constexpr GUID kGpio = make_guid("{86D89D69-9880-4618-9BF6-DED5E8383449}");
constexpr GUID kValue = make_guid("{B57D3000-0AC6-4819-A609-272A33140ACA}");
constexpr GUID kAutoCenter = make_guid("{36EAA683-3321-44BE-9D73-E1FD4C3FDB87}");
constexpr GUID kOffsetX = make_guid("{5E59F654-7B47-4458-B4C6-5D4F0D175FC1}");
constexpr GUID kExposureMode = make_guid("{7685BF04-C9C9-4AE2-BA69-1278B77F97F6}");
constexpr GUID kSoftwareTrigger = make_guid("{FDB4003C-552C-4FAA-B87B-42E888D54147}");
constexpr GUID kTriggerDelay = make_guid("{C337CFB8-EA08-4E69-A655-586937B6AFEC}");
constexpr GUID kLine0 = make_guid("{7D006621-761D-4B88-9C5F-8B906857A500}");

// Puts the BSTR into a bstr_ptr before converting it, so from this point the wrapper owns the
// text. Callers must therefore be done with the raw pointer before they pass it here.
std::string text(BSTR b)
{
    bstr_ptr p(b);
    return utf8(p.str());
}

// Adds only the typed() lookup helper to the shared fixture, so every test here starts from the
// default scenario and gets the fixture's leak checks at the end.
class Properties : public SdkTest {
protected:
    // The typed interface of (item, element), found the way the backend
    // finds it: item by id text, element by id, interface by IID text,
    // then QueryInterface.
    template <class I>
    static smart_com<I> typed(const smart_com<IVCDPropertyItems>& items, const GUID& item_id, const GUID& element_id)
    {
        // Any step that fails returns an empty smart_com, which callers test with ASSERT_TRUE or
        // EXPECT_FALSE. The checks are not uniform: find_item and find_interface must return
        // exactly 0, while get_elements, find_element and QueryInterface only need a result that
        // is not negative.
        smart_com<IVCDPropertyItem> item;
        if (items->find_item(text::guid_text(item_id).c_str(), item) != 0)
            return {};
        smart_com<IVCDPropertyElements> elements;
        if (item->get_elements(elements) < 0)
            return {};
        smart_com<IVCDPropertyElement> element;
        if (elements->find_element(text::guid_text(element_id).c_str(), element) < 0)
            return {};
        smart_com<IVCDPropertyInterface> iface;
        if (element->find_interface(text::guid_text(I::IID).c_str(), iface) != 0)
            return {};
        smart_com<I> out;
        if (iface->QueryInterface(out) < 0)
            return {};
        return out;
    }
};

// The category map, its name list and each id list count from 1. The loops run i and j from 1 to
// n, and later checks show that index 0 and index n + 1 are both refused.
TEST_F(Properties, TheMonoCameraTreeReadsWithOneBasedIndexes)
{
    Grabber g;
    open(g, kMono);
    auto items = g.getAvailableVCDProperties();
    ASSERT_TRUE(items);
    smart_com<IVCDCategoryMap> cats;
    ASSERT_EQ(items->get_categories(cats), 0);
    smart_com<IVCDStringCollection> names;
    ASSERT_EQ(cats->get_names(names), 0);
    int32_t n = 0;
    ASSERT_EQ(names->get_count(&n), 0);
    std::vector<std::string> category_names;
    std::map<std::string, std::vector<GUID>> ids;
    for (int32_t i = 1; i <= n; ++i) {
        BSTR name = nullptr;
        ASSERT_EQ(names->get_item(i, &name), 0);
        smart_com<IVCDStringCollection> id_list;
        ASSERT_EQ(cats->get_item_ids(name, id_list), 0);
        // text() takes over name, so it is called only after get_item_ids has used the raw
        // pointer.
        const std::string cat = text(name);
        category_names.push_back(cat);
        int32_t m = 0;
        ASSERT_EQ(id_list->get_count(&m), 0);
        for (int32_t j = 1; j <= m; ++j) {
            bstr_ptr id;
            ASSERT_EQ(id_list->get_item(j, id.out()), 0);
            GUID guid;
            // Each id in a category must parse as a GUID. find_item must then accept that same
            // text, and get_id must give back the parsed value, which proves the round trip from
            // text to GUID and back.
            ASSERT_TRUE(text::parse_guid(std::u16string_view(id.get()), guid));
            ids[cat].push_back(guid);
            smart_com<IVCDPropertyItem> item;
            ASSERT_EQ(items->find_item(id.get(), item), 0);
            GUID back;
            ASSERT_EQ(item->get_id(&back), 0);
            EXPECT_EQ(back, guid);
        }
    }
    // The categories are expected in the order the SDK lists them, not sorted. "Special" holds
    // only the trigger item, and the exposure item comes first in "Exposure".
    EXPECT_EQ(category_names,
              (std::vector<std::string>{"Exposure", "Image", "Special", "Partial scan", "Digital I/O"}));
    EXPECT_EQ(ids["Special"], (std::vector<GUID>{kTrigger}));
    EXPECT_EQ(ids["Exposure"].front(), kExposure);

    // none starts as a non-null value, so the next check can show that a failed get_item writes
    // nullptr rather than leaving the old pointer in place.
    BSTR none = reinterpret_cast<BSTR>(1);
    EXPECT_LT(names->get_item(0, &none), 0);
    EXPECT_EQ(none, nullptr) << "a failed text query hands out nothing";
    EXPECT_LT(names->get_item(n + 1, &none), 0);
    smart_com<IVCDStringCollection> missing;
    EXPECT_LT(cats->get_item_ids(u"No such category", missing), 0);
    smart_com<IVCDPropertyItem> item;
    // A well-formed id that names no item and text that is not a GUID are both refused. After both
    // failures, item is still empty.
    EXPECT_LT(items->find_item(u"{00000000-0000-0000-0000-000000000001}", item), 0);
    EXPECT_LT(items->find_item(u"not a guid", item), 0);
    EXPECT_FALSE(item);

    // Elements and interfaces of the exposure item.
    ASSERT_EQ(items->find_item(text::guid_text(kExposure).c_str(), item), 0);
    BSTR name = nullptr;
    ASSERT_EQ(item->get_name(&name), 0);
    EXPECT_EQ(text(name), "Exposure");
    smart_com<IVCDPropertyElements> elements;
    ASSERT_EQ(item->get_elements(elements), 0);
    ASSERT_EQ(elements->get_count(&n), 0);
    // The exposure item has five elements. Element 1 is the value element, and it offers two
    // interfaces; the first of these is the absolute-value interface.
    EXPECT_EQ(n, 5);
    smart_com<IVCDPropertyElement> value;
    ASSERT_EQ(elements->get_item(1, value), 0);
    GUID id;
    ASSERT_EQ(value->get_id(&id), 0);
    EXPECT_EQ(id, kValue);
    int32_t count = 0;
    ASSERT_EQ(value->get_interface_count(&count), 0);
    ASSERT_EQ(count, 2);
    smart_com<IVCDPropertyInterface> first;
    ASSERT_EQ(value->get_interface(1, first), 0);
    ASSERT_EQ(first->get_interface_id(&id), 0);
    EXPECT_EQ(id, IVCDAbsoluteValueProperty::IID);
    // get_parent walks back up the tree, from interface to element to item, and ends at the
    // exposure item the lookup started from.
    smart_com<IVCDPropertyElement> parent;
    ASSERT_EQ(first->get_parent(parent), 0);
    smart_com<IVCDPropertyItem> parent_item;
    ASSERT_EQ(parent->get_parent(parent_item), 0);
    ASSERT_EQ(parent_item->get_id(&id), 0);
    EXPECT_EQ(id, kExposure);

    // Asking an absolute-value interface for the switch interface fails and leaves the pointer
    // empty. find_interface also reports VD_E_NOINTERFACE for an interface that the element does
    // not carry.
    smart_com<IVCDSwitchProperty> wrong;
    EXPECT_EQ(first->QueryInterface(wrong), VD_E_NOINTERFACE);
    EXPECT_FALSE(wrong);
    smart_com<IVCDPropertyInterface> absent;
    EXPECT_EQ(value->find_interface(text::guid_text(IVCDButtonProperty::IID).c_str(), absent), VD_E_NOINTERFACE);
}

TEST_F(Properties, ValueInterfacesReadAndWrite)
{
    Grabber g;
    open(g, kMono);
    auto items = g.getAvailableVCDProperties();

    auto exposure = typed<IVCDAbsoluteValueProperty>(items, kExposure, kValue);
    ASSERT_TRUE(exposure);
    double lo = 0, hi = 0, v = 0;
    ASSERT_EQ(exposure->get_min(&lo), 0);
    ASSERT_EQ(exposure->get_max(&hi), 0);
    EXPECT_LT(lo, hi);
    EXPECT_EQ(exposure->set_value(0.5), 0);
    ASSERT_EQ(exposure->get_value(&v), 0);
    EXPECT_EQ(v, 0.5);
    EXPECT_EQ(exposure->set_value(hi * 2), VD_E_INVALIDARG);
    BSTR unit = nullptr;
    ASSERT_EQ(exposure->get_unit(&unit), 0);
    EXPECT_EQ(text(unit), "s");

    auto delay = typed<IVCDAbsoluteValueProperty>(items, kTrigger, kTriggerDelay);
    ASSERT_EQ(delay->get_unit(&unit), 0);
    EXPECT_EQ(text(unit), "\xC2\xB5s") << "the micro sign";

    auto trigger = typed<IVCDSwitchProperty>(items, kTrigger, kValue);
    // on starts at 1, so the check that it reads back false shows that get_value actually wrote
    // the value.
    VARIANT_BOOL on = 1;
    ASSERT_EQ(trigger->get_value(&on), 0);
    EXPECT_EQ(on, VD_VARIANT_FALSE);
    ASSERT_EQ(trigger->set_value(VD_VARIANT_TRUE), 0);
    ASSERT_EQ(trigger->get_value(&on), 0);
    EXPECT_EQ(on, VD_VARIANT_TRUE);
    // A raw 1 is kept as it is: only VD_VARIANT_TRUE counts as on.
    ASSERT_EQ(ctl().set_property_value(kMono, "{90D57031-E43B-4366-AAEB-7A7A10B448B4}",
                                       "{B57D3000-0AC6-4819-A609-272A33140ACA}", VDSIM_IFACE_SWITCH, 1),
              VDSIM_OK);
    ASSERT_EQ(trigger->get_value(&on), 0);
    EXPECT_EQ(on, 1);

    // The string list counts its texts from 1, but its range value starts at the range minimum,
    // which is 0 here. The second text, "Trigger Width", therefore reads back as value 1, and
    // set_value(0) through the range interface selects "Timed". A text that is not in the list is
    // refused.
    auto mode = typed<IVCDStringListProperty>(items, kTrigger, kExposureMode);
    ASSERT_TRUE(mode);
    smart_com<IVCDStringCollection> strings;
    ASSERT_EQ(mode->get_strings(strings), 0);
    int32_t n = 0;
    ASSERT_EQ(strings->get_count(&n), 0);
    ASSERT_EQ(n, 2);
    BSTR second = nullptr;
    ASSERT_EQ(strings->get_item(2, &second), 0);
    EXPECT_EQ(text(second), "Trigger Width");
    ASSERT_EQ(mode->set_value_text(u"Trigger Width"), 0);
    int32_t index = -1;
    ASSERT_EQ(mode->get_value(&index), 0) << "a string list is also a range";
    EXPECT_EQ(index, 1);
    BSTR current = nullptr;
    ASSERT_EQ(mode->get_value_text(&current), 0);
    EXPECT_EQ(text(current), "Trigger Width");
    EXPECT_EQ(mode->set_value_text(u"Bulb"), VD_E_INVALIDARG);
    // The same string-list object is used here through its range interface.
    smart_com<IVCDRangeProperty> as_range = mode;
    ASSERT_EQ(as_range->set_value(0), 0);
    ASSERT_EQ(mode->get_value_text(&current), 0);
    EXPECT_EQ(text(current), "Timed");

    // The simulator counts each push. After two pushes, reading the button's value through the
    // control table gives 2.
    auto push = typed<IVCDButtonProperty>(items, kTrigger, kSoftwareTrigger);
    ASSERT_EQ(push->push(), 0);
    ASSERT_EQ(push->push(), 0);
    double pushes = 0;
    ASSERT_EQ(ctl().get_property_value(kMono, "{90D57031-E43B-4366-AAEB-7A7A10B448B4}",
                                       "{FDB4003C-552C-4FAA-B87B-42E888D54147}", VDSIM_IFACE_BUTTON, &pushes),
              VDSIM_OK);
    EXPECT_EQ(pushes, 2);

    // The GPIO line is available but read-only. Writing to it is refused with VD_E_ACCESSDENIED
    // rather than being checked against the range.
    auto line0 = typed<IVCDRangeProperty>(items, kGpio, kLine0);
    VARIANT_BOOL ro = 0;
    ASSERT_EQ(line0->get_read_only(&ro), 0);
    EXPECT_EQ(ro, VD_VARIANT_TRUE);
    EXPECT_EQ(line0->set_value(1), VD_E_ACCESSDENIED);
    VARIANT_BOOL available = 0;
    ASSERT_EQ(line0->get_available(&available), 0);
    EXPECT_EQ(available, VD_VARIANT_TRUE);
}

TEST_F(Properties, OffsetsFollowTheFormatAndAutoCenter)
{
    Grabber g;
    open(g, kMono);
    auto items = g.getAvailableVCDProperties();
    // The offset's maximum is the sensor width minus the format width. At the full 1280 width the
    // maximum is 0; at 640 it is 1280 − 640 = 640, so 642 is out of range.
    auto x = typed<IVCDRangeProperty>(items, kPartialScan, kOffsetX);
    auto center = typed<IVCDSwitchProperty>(items, kPartialScan, kAutoCenter);
    ASSERT_TRUE(x && center);
    int32_t max = -1;
    ASSERT_EQ(x->get_max(&max), 0);
    EXPECT_EQ(max, 0) << "no room at full width";
    auto descs = g.getAvailableVideoFormatDescs_();
    ASSERT_TRUE(g.setVideoFormat(descs[0]->createVideoFormat(640, 480)));
    ASSERT_EQ(x->get_max(&max), 0);
    EXPECT_EQ(max, 640);
    EXPECT_EQ(x->set_value(642), VD_E_INVALIDARG);
    ASSERT_EQ(x->set_value(100), 0);
    // Turning auto-centre on makes the offset read-only and replaces the 100 written before with
    // the centred value, (1280 − 640) / 2 = 320. Writes are then refused with VD_E_ACCESSDENIED.
    ASSERT_EQ(center->set_value(VD_VARIANT_TRUE), 0);
    VARIANT_BOOL ro = 0;
    ASSERT_EQ(x->get_read_only(&ro), 0);
    EXPECT_EQ(ro, VD_VARIANT_TRUE);
    int32_t v = 0;
    ASSERT_EQ(x->get_value(&v), 0);
    EXPECT_EQ(v, 320) << "centred";
    EXPECT_EQ(x->set_value(0), VD_E_ACCESSDENIED);
}

TEST_F(Properties, CallsFailOnceTheDeviceIsLostOrByInjection)
{
    Grabber g;
    open(g, kMono);
    auto items = g.getAvailableVCDProperties();
    auto exposure = typed<IVCDAbsoluteValueProperty>(items, kExposure, kValue);
    ASSERT_TRUE(exposure);

    // The injection fails the next call only, and get_min returns the code given as the last
    // argument, -1. The call after it works normally again.
    ASSERT_EQ(ctl().inject_failure("IVCDAbsoluteValueProperty::get_min", 0, 1, -1), VDSIM_OK);
    double v = 7;
    EXPECT_EQ(exposure->get_min(&v), -1);
    EXPECT_EQ(v, 7) << "a failed call leaves the value alone";
    EXPECT_EQ(exposure->get_min(&v), 0);
    // A single failed QueryInterface is enough for typed() to return an empty pointer, even though
    // every earlier step of the lookup succeeds.
    ASSERT_EQ(ctl().inject_failure("IVCDPropertyInterface::QueryInterface", 0, 1, 0), VDSIM_OK);
    EXPECT_FALSE((typed<IVCDAbsoluteValueProperty>(items, kExposure, kValue)));

    // Once the camera is lost, objects handed out earlier report VD_E_DEVICE_NOT_CONNECTED, and a
    // fresh request for the property tree returns nothing.
    ASSERT_EQ(ctl().lose_camera(kMono), VDSIM_OK);
    EXPECT_EQ(exposure->get_value(&v), VD_E_DEVICE_NOT_CONNECTED);
    int32_t n = 0;
    EXPECT_EQ(items->get_count(&n), VD_E_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(g.getAvailableVCDProperties());

    smart_com<IVCDRangeProperty> empty;
    EXPECT_EQ(empty->get_value(&n), VD_E_POINTER) << "an empty pointer does not crash";
}

TEST_F(Properties, CustomPropertySetsKeepTheSdkOrder)
{
    // The color camera's default properties are cleared first, so the tree holds only the four
    // entries below, registered in the order they are listed.
    ASSERT_EQ(ctl().clear_properties(kColor), VDSIM_OK);
    const char* texts[] = {"Low", "High"};
    struct Entry {
        const char* category;
        const char* item;
        const char* element;
        int32_t kind;
        uint32_t flags;
    } entries[] = {
        {"Image", "{00000001-0000-0000-0000-000000000000}", "{B57D3000-0AC6-4819-A609-272A33140ACA}", VDSIM_IFACE_RANGE,
         0},
        {"Exposure", "{00000100-0000-0000-0000-000000000000}", "{B57D3000-0AC6-4819-A609-272A33140ACA}",
         VDSIM_IFACE_STRING_LIST, 0},
        {"Color", "{00000002-0000-0000-0000-000000000000}", "{B57D3000-0AC6-4819-A609-272A33140ACA}",
         VDSIM_IFACE_SWITCH, 0},
        {"Image", "{00000001-0000-0000-0000-000000000000}", "{B57D3001-0AC6-4819-A609-272A33140ACA}",
         VDSIM_IFACE_SWITCH, VDSIM_PROP_LIST_AGAIN},
    };
    for (const auto& s : entries) {
        // p starts zero-initialised, so any field not set below is 0.
        vdsim_property_def p{};
        p.category = s.category;
        p.item_id = s.item;
        p.item_name = "Item";
        p.element_id = s.element;
        p.element_name = "Element";
        p.kind = s.kind;
        p.min = 1;
        // A string list is registered with max 0, yet it reads back as min 1 and max 2. The range
        // is built from the minimum, with one value per text: 1 + 2 − 1 = 2.
        p.max = s.kind == VDSIM_IFACE_STRING_LIST ? 0 : 10;
        p.value = 1;
        p.strings = texts;
        p.string_count = s.kind == VDSIM_IFACE_STRING_LIST ? 2 : 0;
        p.flags = s.flags;
        ASSERT_EQ(ctl().add_property(kColor, &p), VDSIM_OK);
    }
    // The grabber opens the camera only after the properties are added, so the tree it builds
    // includes them.
    Grabber g;
    open(g, kColor);
    auto items = g.getAvailableVCDProperties();
    smart_com<IVCDCategoryMap> cats;
    ASSERT_EQ(items->get_categories(cats), 0);
    smart_com<IVCDStringCollection> names;
    ASSERT_EQ(cats->get_names(names), 0);
    std::vector<std::string> got;
    int32_t n = 0;
    ASSERT_EQ(names->get_count(&n), 0);
    for (int32_t i = 1; i <= n; ++i) {
        BSTR b = nullptr;
        ASSERT_EQ(names->get_item(i, &b), 0);
        got.push_back(text(b));
    }
    // The categories come in first-registered order: "Image", then "Exposure", then "Color".
    EXPECT_EQ(got, (std::vector<std::string>{"Image", "Exposure", "Color"})) << "the SDK's order, not sorted";
    smart_com<IVCDStringCollection> image_ids;
    ASSERT_EQ(cats->get_item_ids(u"Image", image_ids), 0);
    ASSERT_EQ(image_ids->get_count(&n), 0);
    EXPECT_EQ(n, 2) << "an item listed again";
    ASSERT_EQ(items->get_count(&n), 0);
    EXPECT_EQ(n, 3);

    auto list = typed<IVCDStringListProperty>(items, make_guid("{00000100-0000-0000-0000-000000000000}"), kValue);
    ASSERT_TRUE(list);
    int32_t lo = 0, hi = 0;
    ASSERT_EQ(list->get_min(&lo), 0);
    ASSERT_EQ(list->get_max(&hi), 0);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 2) << "one value per text from the minimum";
}

} // namespace
} // namespace sdk_test
