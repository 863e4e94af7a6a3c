// The generic mapping of camera properties to features: the description it
// writes (names, kinds, categories, invalidators, the standard names) and
// the registers that reach the SDK.
#include "builder_fixture.hpp"
#include "property_fixture.hpp"
#include "schema_check.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace props_test {
namespace {

namespace gc = VDGenTL::GenICam;
namespace vu = VDGenTL::Util;

// Entry Names in declaration order.
std::vector<std::string> entry_names(const gg::Enumeration& e)
{
    std::vector<std::string> out;
    for (const auto& x : e.EnumEntry)
        out.push_back(x.Name);
    return out;
}

// Every Name of the text (nodes and enumeration entries) that occurs twice.
std::vector<std::string> repeated_names(const std::string& xml)
{
    // An unparsable text gives a marker name, so the expected empty list fails visibly.
    pugi::xml_document d;
    if (!d.load_buffer(xml.data(), xml.size()))
        return {"<unparsable>"};
    std::map<std::string, int> seen;
    // Nodes and enumeration entries are counted together, since both carry a Name attribute. The
    // std::map returns the repeated names sorted.
    for (auto n : d.select_nodes("//*[@Name]"))
        ++seen[n.node().attribute("Name").as_string()];
    std::vector<std::string> out;
    for (const auto& [name, count] : seen)
        if (count > 1)
            out.push_back(name);
    return out;
}

// Writes the description for a property test and checks the rules a GenApi engine enforces.
class FeatureTest : public PropertyTest {
protected:
    // Writes the description and checks what a GenApi engine would reject.
    std::string finish()
    {
        // Writing the XML is what fills port->map; the address 0xF0000000 is passed to build_xml.
        const std::string url = port->builder.build_xml(0xF0000000);
        EXPECT_FALSE(url.empty());
        const std::string xml = port->map.xml();
        EXPECT_EQ(repeated_names(xml), std::vector<std::string>{});
        // Every link in the text has to name a node that exists.
        EXPECT_EQ(builder_test::dangling_links(xml), std::vector<std::string>{});
        return xml;
    }
};

TEST_F(FeatureTest, TheMonoCameraDescriptionIsValidGenApi)
{
    build();
    const std::string xml = finish();
    schema_check::expect_valid(xml);
}

TEST_F(FeatureTest, CategoriesHangUnderVCDPropertiesInTreeOrder)
{
    // Category texts become identifiers with a "Category" suffix. Characters outside an identifier
    // become '_', and a leading digit gets a 'z' prefix: "3D Settings" becomes
    // "z3D_SettingsCategory" and "Digital I/O" becomes "Digital_I_OCategory".
    use_properties({
        {.category = "3D Settings", .item_id = kItemA},
        {.category = "Digital I/O", .item_id = kItemB},
    });
    build();
    EXPECT_TRUE(node<gg::Category>("Root").has_feature("VCDProperties"));
    EXPECT_EQ(link_names(node<gg::Category>("VCDProperties").pFeature),
              (std::vector<std::string>{"z3D_SettingsCategory", "Digital_I_OCategory"}));
    EXPECT_EQ(node<gg::Category>("z3D_SettingsCategory").DisplayName, "3D Settings");
    // Item B's default names repeat item A's "Item_Elem", so its feature is numbered _2.
    EXPECT_EQ(link_names(node<gg::Category>("Digital_I_OCategory").pFeature), std::vector<std::string>{"Item_Elem_2"});
}

TEST_F(FeatureTest, AnEmptyTreeStillGivesTheVCDPropertiesCategory)
{
    // No properties at all still gives an empty VCDProperties under Root.
    use_properties({});
    build();
    finish();
    EXPECT_TRUE(node<gg::Category>("Root").has_feature("VCDProperties"));
    EXPECT_TRUE(node<gg::Category>("VCDProperties").pFeature.empty());
}

TEST_F(FeatureTest, NamesComeFromItemAndElementNames)
{
    // The element named "Value" gives only the item name, and another element appends its own name
    // ("Auto-Mode" becomes "_Auto_Mode"). The auto-max element gets the fixed suffix
    // "AutoMaxValueAuto" whatever its own name, and its display name runs on with no space.
    use_properties({
        {.item_id = kItemA, .item_name = "White Balance", .element_id = kValueElement, .element_name = "Value"},
        {.item_id = kItemA, .item_name = "White Balance", .element_id = kElem1, .element_name = "Auto-Mode"},
        {.item_id = kItemA, .element_id = kAutoMaxAutoElement, .element_name = "Whatever", .kind = VDSIM_IFACE_SWITCH},
    });
    build();
    EXPECT_EQ(link_names(node<gg::Category>("CatCategory").pFeature),
              (std::vector<std::string>{"White_Balance", "White_Balance_Auto_Mode", "White_Balance_AutoMaxValueAuto"}));
    EXPECT_EQ(node<gg::Integer>("White_Balance").DisplayName, "White Balance");
    EXPECT_EQ(node<gg::Integer>("White_Balance_Auto_Mode").DisplayName, "White Balance Auto-Mode");
    EXPECT_EQ(node<gg::Boolean>("White_Balance_AutoMaxValueAuto").DisplayName, "White BalanceAuto Max Value Auto");
}

// Names made from camera texts must not repeat: a GenApi engine rejects a
// description with two nodes (or entries) of the same Name.
TEST_F(FeatureTest, RepeatedNamesGetANumberAndAnItemInTwoCategoriesIsDescribedOnce)
{
    // "Flip H" and "Flip-H" both give Flip_H, so the second becomes Flip_H_2 and its register
    // follows as Flip_H_2Register. The string list named AcquisitionStart meets the command added
    // first and becomes AcquisitionStart_2, and its entries "x y", "x-y" and "x y" all give x_y
    // and are numbered _2 and _3.
    use_properties({
        {.category = "A", .item_id = kItemA, .item_name = "Flip H", .element_id = kValueElement},
        {.category = "A", .item_id = kItemB, .item_name = "Flip-H", .element_id = kValueElement},
        {.category = "A",
         .item_id = kItemC,
         .item_name = "AcquisitionStart",
         .element_id = kValueElement,
         .kind = VDSIM_IFACE_STRING_LIST,
         .min = 0,
         .max = -1,
         .strings = {"x y", "x-y", "x y"}},
        {.category = "A B", .item_id = "{0000000D-0000-0000-0000-0000000000AA}", .item_name = "Shared"},
        {.category = "A_B", .item_id = "{0000000D-0000-0000-0000-0000000000AA}"},
    });
    port = std::make_unique<Port>();
    // Registered before the camera features, so the command keeps the plain name.
    port->builder.add_command_feature("AcquisitionStart", [] { return GenTL::Error{}; });
    // Called directly instead of through build(), so the camera features share a builder with the
    // command added above.
    gc::build_vcd_properties(port->builder, tree());
    finish();
    EXPECT_TRUE(doc().find<gg::Integer>("Flip_H"));
    EXPECT_TRUE(doc().find<gg::Integer>("Flip_H_2"));
    EXPECT_TRUE(doc().find<gg::IntReg>("Flip_H_2Register"));
    const auto& e = node<gg::Enumeration>("AcquisitionStart_2");
    EXPECT_EQ(e.Value.link.Name, "AcquisitionStart_2Register");
    EXPECT_EQ(entry_names(e), (std::vector<std::string>{"AcquisitionStart_2_x_y", "AcquisitionStart_2_x_y_2",
                                                        "AcquisitionStart_2_x_y_3"}));
    // "A B" and "A_B" give the same identifier; the shared item has one
    // node, listed in both categories.
    EXPECT_EQ(link_names(node<gg::Category>("A_BCategory").pFeature), std::vector<std::string>{"Shared_Elem"});
    // "A B" and "A_B" give the same identifier, so the second category is numbered. The shared
    // item has one node, Shared_Elem, linked from both.
    EXPECT_EQ(link_names(node<gg::Category>("A_BCategory_2").pFeature), std::vector<std::string>{"Shared_Elem"});
}

TEST_F(FeatureTest, TheFirstInterfaceOfAnElementDecidesItsKind)
{
    // Item A's element offers a range and an absolute value, item B's a range and a string list,
    // and item C has a range element and a button element "Go".
    use_properties({
        {.item_id = kItemA, .element_id = kElem1, .kind = VDSIM_IFACE_RANGE, .min = -13, .max = 2, .value = -7},
        {.item_id = kItemA,
         .element_id = kElem1,
         .kind = VDSIM_IFACE_ABSOLUTE,
         .dmin = 0.5,
         .dmax = 8,
         .unit = "\xC2\xB5s"},
        {.item_id = kItemB, .element_id = kElem1, .kind = VDSIM_IFACE_RANGE},
        {.item_id = kItemB,
         .element_id = kElem1,
         .kind = VDSIM_IFACE_STRING_LIST,
         .min = 1,
         .max = 0,
         .strings = {"One", "Two", "Three"}},
        {.item_id = kItemC,
         .item_name = "Neg",
         .element_id = kElem1,
         .kind = VDSIM_IFACE_RANGE,
         .min = -13,
         .max = 2,
         .value = -7},
        {.item_id = kItemC, .item_name = "Neg", .element_id = kElem2, .element_name = "Go", .kind = VDSIM_IFACE_BUTTON},
    });
    auto& p = build();
    finish();

    const auto& f = node<gg::Float>("Item_Elem");
    EXPECT_EQ(f.Value.link.Name, "Item_ElemRegister");
    EXPECT_EQ(f.pIsLocked.Name, "Item_ElemIsLockedRegister");
    // Item A's element becomes a Float with the absolute value's limits 0.5..8, and the camera's
    // unit text comes out as plain "us".
    EXPECT_EQ(f.Min.value, 0.5);
    EXPECT_EQ(f.Max.value, 8.0);
    EXPECT_EQ(f.Unit, "us");
    EXPECT_EQ(f.Streamable, gg::YesNo::Yes);
    EXPECT_TRUE(doc().find<gg::FloatReg>("Item_ElemRegister"));

    // Item B has the same name: its feature gets a number.
    const auto& e = node<gg::Enumeration>("Item_Elem_2");
    ASSERT_EQ(e.EnumEntry.size(), 3u);
    EXPECT_EQ(entry_names(e), (std::vector<std::string>{"Item_Elem_2_One", "Item_Elem_2_Two", "Item_Elem_2_Three"}));
    EXPECT_EQ(e.EnumEntry[0].DisplayName, "One");
    // Entry values count up from the list's min of 1: One is 1 and Three is 3.
    EXPECT_EQ(e.EnumEntry[0].Value, 1);
    EXPECT_EQ(e.EnumEntry[2].Value, 3);

    const auto& i = node<gg::Integer>("Neg_Elem");
    EXPECT_EQ(i.Min.value, -13);
    EXPECT_EQ(i.Max.value, 2);
    // The integer keeps the range -13..2.
    EXPECT_EQ(i.Representation, gg::IntRepresentation::Linear);
    // The register carries the int32's bits; read signed, -7 stays -7.
    EXPECT_EQ(node<gg::IntReg>("Neg_ElemRegister").Sign, gg::Sign::Signed);
    // The register is Signed, so the int32 bits of -7 read back as -7.
    EXPECT_EQ(p.read_ok<int32_t>("Neg_ElemRegister"), -7);

    const auto& c = node<gg::Command>("Neg_Go");
    // The button element named "Go" gives the command Neg_Go, and writing 1 pushes it.
    EXPECT_EQ(c.Value.link.Name, "Neg_GoRegister");
    EXPECT_EQ(c.CommandValue.value, 1);
}

TEST_F(FeatureTest, EveryRegisterOfAnItemInvalidatesTheWholeItem)
{
    // Item A has two elements, a switch and a range; item B has one.
    use_properties({
        {.item_id = kItemA, .element_id = kElem1, .kind = VDSIM_IFACE_SWITCH},
        {.item_id = kItemA, .element_id = kElem2, .kind = VDSIM_IFACE_RANGE},
        {.item_id = kItemB, .kind = VDSIM_IFACE_RANGE, .value = 3},
    });
    build();
    const std::vector<std::string> item_a{"Item_ElemRegister", "Item_ElemIsLockedRegister", "Item_Elem_2Register",
                                          "Item_Elem_2IsLockedRegister"};
    // Each of item A's four registers (value and IsLocked for both elements) lists all four as
    // invalidators, so a write to one refreshes every node of the item.
    for (const auto& r : item_a)
        EXPECT_EQ(link_names(port->reg(r).pInvalidator), item_a) << r;
    const std::vector<std::string> item_b{"Item_Elem_3Register", "Item_Elem_3IsLockedRegister"};
    // Item B's register invalidates only its own two registers.
    EXPECT_EQ(link_names(port->reg("Item_Elem_3Register").pInvalidator), item_b);
}

TEST_F(FeatureTest, RegistersReadAndWriteTheCameraProperties)
{
    build();
    auto& p = *port;
    // Item and element identifiers that the checks below read directly in the simulated camera.
    const char* gain = "{284C0E0F-010B-45BF-8291-09D90A459B28}";
    const char* gp_in = "{7D006621-761D-4B88-9C5F-8B906857A500}";
    const char* gpio = "{86D89D69-9880-4618-9BF6-DED5E8383449}";
    const char* polarity = "{B6E013CA-76C7-4DDD-9AC8-A17E07C5E3F1}";

    // Float over an absolute value.
    ASSERT_TRUE(p.write("GainRegister", 12.5).ok());
    EXPECT_DOUBLE_EQ(raw(gain, kValueElement, VDSIM_IFACE_ABSOLUTE), 12.5);
    EXPECT_EQ(p.read_ok<double>("GainRegister"), 12.5);
    // An SDK refusal (out of range) comes back as -1010.
    const auto refused = p.write("GainRegister", 99.0);
    EXPECT_EQ(refused.code, GenTL::GC_ERR_IO);
    EXPECT_EQ(refused.message, "Operation failed with hr = 80070057");

    // Boolean over a switch, and the standard TriggerMode over the same register.
    EXPECT_EQ(node<gg::Enumeration>("TriggerMode").Value.link.Name, "TriggerRegister");
    ASSERT_TRUE(p.write("TriggerRegister", true).ok());
    EXPECT_EQ(raw(kTriggerItem, kValueElement, VDSIM_IFACE_SWITCH), -1);
    // The switch stores on as -1, which the Boolean register reads back as 1.
    EXPECT_EQ(p.read_ok<uint8_t>("TriggerRegister"), 1);

    // Enumeration over a string list.
    EXPECT_EQ(p.read_ok<uint32_t>("Trigger_PolarityRegister"), 1u);
    ASSERT_TRUE(p.write("Trigger_PolarityRegister", 0u).ok());
    EXPECT_EQ(raw(kTriggerItem, polarity, VDSIM_IFACE_STRING_LIST), 0);

    // Command over a button: TriggerSoftware shares the generic register.
    EXPECT_EQ(node<gg::Command>("TriggerSoftware").Value.link.Name, "Trigger_Software_TriggerRegister");
    // Writes of 0 and 5 each push the button once, giving a count of 2, and the register reads
    // back 0.
    ASSERT_TRUE(p.write("Trigger_Software_TriggerRegister", 0u).ok());
    ASSERT_TRUE(p.write("Trigger_Software_TriggerRegister", 5u).ok());
    EXPECT_EQ(raw(kTriggerItem, kSoftwareTriggerElement, VDSIM_IFACE_BUTTON), 2);
    EXPECT_EQ(p.read_ok<uint32_t>("Trigger_Software_TriggerRegister"), 0u);

    // IsLocked: the read-only GP IN line is locked, GP Out is not.
    EXPECT_EQ(p.read_ok<uint8_t>("GPIO_GP_INIsLockedRegister"), 1);
    EXPECT_EQ(p.read_ok<uint8_t>("GPIO_GP_OutIsLockedRegister"), 0);
    ctl().set_property_value(kCam, gpio, gp_in, VDSIM_IFACE_RANGE, 1);
    EXPECT_EQ(p.read_ok<uint32_t>("GPIO_GP_INRegister"), 1u);
}

// Every kind of register callback turns an SDK failure into -1010 at its
// edge; nothing is thrown out of the register map.
TEST_F(FeatureTest, SdkFailuresReachEveryRegisterAccessAsIoError)
{
    build();
    auto& p = *port;
    struct Case {
        const char* reg;
        const char* call;
        bool write;
    } cases[] = {
        {"GainRegister", "IVCDAbsoluteValueProperty::get_value", false},
        {"GainRegister", "IVCDAbsoluteValueProperty::set_value", true},
        {"TriggerRegister", "IVCDSwitchProperty::get_value", false},
        {"TriggerRegister", "IVCDSwitchProperty::set_value", true},
        {"Trigger_PolarityRegister", "IVCDRangeProperty::get_max", false},
        {"Trigger_PolarityRegister", "IVCDRangeProperty::set_value", true},
        {"BrightnessRegister", "IVCDRangeProperty::get_min", false},
        {"BrightnessRegister", "IVCDRangeProperty::set_value", true},
        {"Trigger_Software_TriggerRegister", "IVCDButtonProperty::push", true},
    };
    for (const auto& c : cases) {
        // Each case makes one SDK call fail with VD_E_NOTIMPL, whose message is checked below.
        ASSERT_EQ(ctl().inject_failure(c.call, 0, 1, static_cast<int32_t>(VD_E_NOTIMPL)), VDSIM_OK) << c.call;
        GenTL::Error e;
        auto& r = p.reg(c.reg);
        // The access goes through the map's raw address and length, the path a GenApi engine
        // takes, rather than through the typed helpers.
        uint64_t size = r.Length.value;
        uint8_t buffer[8] = {};
        if (c.write)
            e = p.map.write(static_cast<uint64_t>(r.Address.at(0)), buffer, &size);
        else
            e = p.map.read(static_cast<uint64_t>(r.Address.at(0)), buffer, &size);
        EXPECT_EQ(e.code, GenTL::GC_ERR_IO) << c.reg << " " << c.call;
        EXPECT_EQ(e.message, "Operation failed with hr = 80004001") << c.reg << " " << c.call;
        // Each case starts again with no injected failure.
        ctl().clear_failures();
    }
}

TEST_F(FeatureTest, ExposureAndTriggerElementsAlsoGetTheirStandardNames)
{
    build();
    const auto& conv = node<gg::Converter>("ExposureTimeConverter");
    // The SDK value is in seconds and the converter presents it in microseconds: a value of 0.25
    // in the SDK reads as 250000 through ExposureTime.
    EXPECT_EQ(conv.FormulaFrom, "TO * 1e6");
    EXPECT_EQ(conv.FormulaTo, "FROM / 1e6");
    EXPECT_EQ(conv.pValue.Name, "Exposure");
    const auto& et = node<gg::Float>("ExposureTime");
    EXPECT_EQ(et.Value.link.Name, "ExposureTimeConverter");
    // ExposureTime shares the generic Exposure item's lock register.
    EXPECT_EQ(et.pIsLocked.Name, "ExposureIsLockedRegister");
    EXPECT_EQ(et.Representation, gg::FloatRepresentation::Logarithmic);
    EXPECT_EQ(et.Streamable, gg::YesNo::No);
    EXPECT_EQ(et.Unit, "us"); // from the reference
    EXPECT_TRUE(node<gg::Category>("AcquisitionControl").has_feature("ExposureTime"));

    const auto& upper = node<gg::Float>("ExposureAutoUpperLimit");
    EXPECT_EQ(upper.Value.link.Name, "ExposureAutoUpperLimitConverter");
    // The upper limit converts the value of the exposure auto-max element in the same way.
    EXPECT_EQ(node<gg::Converter>("ExposureAutoUpperLimitConverter").pValue.Name, "Exposure_Auto_Max_Value");
    EXPECT_EQ(upper.Unit, "us");
    EXPECT_EQ(upper.DisplayName, "Exposure Auto Upper Limit");
    EXPECT_TRUE(node<gg::Category>("AcquisitionControl").has_feature("ExposureAutoUpperLimit"));

    const auto& upper_auto = node<gg::Boolean>("ExposureAutoUpperLimitAuto");
    // The Boolean reuses the generic auto-max register and its lock register.
    EXPECT_EQ(upper_auto.Value.link.Name, "Exposure_AutoMaxValueAutoRegister");
    EXPECT_EQ(upper_auto.pIsLocked.Name, "Exposure_AutoMaxValueAutoIsLockedRegister");
    EXPECT_TRUE(node<gg::Category>("AcquisitionControl").has_feature("ExposureAutoUpperLimitAuto"));

    const auto& mode = node<gg::Enumeration>("TriggerMode");
    // TriggerMode has exactly two entries, Off and On.
    EXPECT_EQ(entry_names(mode), (std::vector<std::string>{"Off", "On"}));
    EXPECT_EQ(mode.Streamable, gg::YesNo::No);
    EXPECT_EQ(node<gg::Command>("TriggerSoftware").pIsLocked.Name, "Trigger_Software_TriggerIsLockedRegister");

    // The standard nodes reuse the generic registers: none of their own.
    for (const char* n : {"ExposureTimeRegister", "TriggerModeRegister", "TriggerSoftwareRegister"})
        EXPECT_FALSE(doc().contains(n)) << n;

    // Seconds in the SDK, microseconds through the converter: the generic
    // register holds the SDK's value.
    ASSERT_TRUE(port->write("ExposureRegister", 0.25).ok());
    // The write goes to the generic register, so the SDK receives 0.25 unchanged.
    EXPECT_DOUBLE_EQ(raw(kExposureItem, kValueElement, VDSIM_IFACE_ABSOLUTE), 0.25);

    const std::string xml = finish();
    schema_check::expect_valid(xml);
}

TEST_F(FeatureTest, AnExposureItemNamedExposureTimeGetsNoSecondNode)
{
    // The exposure item is already named ExposureTime, so its own node keeps that name.
    use_properties({
        {.item_id = kExposureItem,
         .item_name = "ExposureTime",
         .element_id = kValueElement,
         .kind = VDSIM_IFACE_ABSOLUTE},
    });
    build();
    finish();
    EXPECT_FALSE(doc().contains("ExposureTimeConverter"));
    // No converter is added, and ExposureTime reads the item's register directly.
    EXPECT_EQ(node<gg::Float>("ExposureTime").Value.link.Name, "ExposureTimeRegister");
}

// An element that a format feature claimed is described once, by that
// feature: the generic mapping no longer finds it.
TEST_F(FeatureTest, ClaimedElementsAreNotDescribedAgain)
{
    // The find_*_interface lookups claim the partial-scan elements, so the build no longer sees
    // them.
    auto t = tree();
    const auto partial_scan = guid("{2CED6FD6-AB4D-4C74-904C-D682E53B9CC5}");
    ASSERT_TRUE(vu::find_switch_interface(t, partial_scan, guid("{36EAA683-3321-44BE-9D73-E1FD4C3FDB87}")));
    ASSERT_TRUE(vu::find_range_interface(t, partial_scan, guid("{5E59F654-7B47-4458-B4C6-5D4F0D175FC1}")));
    ASSERT_TRUE(vu::find_range_interface(t, partial_scan, guid("{87FB6C02-98A8-46B0-B18D-6442D9775CD3}")));
    build(std::move(t));
    finish();
    // With its elements claimed, the partial-scan category is empty and is not written.
    EXPECT_FALSE(doc().contains("Partial_scanCategory"));
    EXPECT_FALSE(doc().contains("Partial_scan_X_Offset"));
    // Gain still appears, so the rest of the tree was described.
    EXPECT_TRUE(doc().contains("Gain"));
}

// A failure during the build leaves as an exception the caller can catch,
// and the SDK objects taken so far are released with the register map.
TEST_F(FeatureTest, ABuildFailureIsCatchableAndLeaksNothing)
{
    for (const char* call : {"IVCDAbsoluteValueProperty::get_unit", "IVCDPropertyElement::get_parent",
                             "IVCDStringCollection::get_count", "IVCDRangeProperty::get_min"}) {
        // Each round uses a new tree and port, so the previous failed build is dropped first.
        auto t = tree();
        port = std::make_unique<Port>();
        // Makes the named SDK call fail with VD_E_OUTOFMEMORY partway through the build.
        ASSERT_EQ(ctl().inject_failure(call, 1, 1, static_cast<int32_t>(VD_E_OUTOFMEMORY)), VDSIM_OK);
        try {
            gc::build_vcd_properties(port->builder, t);
            ADD_FAILURE() << call << " did not raise";
        } catch (vu::SdkFailure hr) {
            // The caught SdkFailure is formatted through hr_error.
            EXPECT_EQ(gc::hr_error(hr).message, "Operation failed with hr = 8007000E") << call;
        }
        ctl().clear_failures();
    }
    // Destroying the port releases what the failed builds took, so both counters have to reach
    // zero.
    port.reset();
    const auto c = sdk_test::counters();
    EXPECT_EQ(c.com_objects_alive, 0u);
    EXPECT_EQ(c.bstr_outstanding, 0u);
}

TEST_F(FeatureTest, ThePortHoldsTheSdkObjectsUntilItDies)
{
    build();
    auto& p = *port;
    (void)p.read_ok<double>("GainRegister");
    (void)p.read_ok<uint32_t>("Trigger_PolarityRegister");
    // The reads leave the port holding SDK objects, which are released only when the port is
    // destroyed.
    EXPECT_GT(sdk_test::counters().com_objects_alive, 0u);
    port.reset();
    const auto c = sdk_test::counters();
    EXPECT_EQ(c.com_objects_alive, 0u);
    EXPECT_EQ(c.bstr_outstanding, 0u);
}

} // namespace
} // namespace props_test
