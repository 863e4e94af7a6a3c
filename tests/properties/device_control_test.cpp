// The fixed DeviceControl features, the handler's line and exposure-mode
// operations and the probes over the tree.
#include "property_fixture.hpp"

namespace props_test {
namespace {

namespace gc = VDGenTL::GenICam;
namespace vu = VDGenTL::Util;

// Item and element identifiers as the tests use them: kGpio's elements kLine0Value and kLine1Value
// are ranges, kLine1Write and kLine0Read are buttons, and kStrobe's kValueElement is a switch.
const char* const kGpio = "{86D89D69-9880-4618-9BF6-DED5E8383449}";
const char* const kStrobe = "{DC320EDE-DF2E-4A90-B926-71417C71C57C}";
const char* const kLine0Value = "{7D006621-761D-4B88-9C5F-8B906857A500}";
const char* const kLine1Value = "{7D006621-761D-4B88-9C5F-8B906857A501}";
const char* const kLine1Write = "{7D006621-761D-4B88-9C5F-8B906857A502}";
const char* const kLine0Read = "{7D006621-761D-4B88-9C5F-8B906857A503}";

// Lets the handler's line and exposure-mode operations be called outside the feature tree, with
// the same error handling a feature gets.
class DeviceControlTest : public PropertyTest {
protected:
    // Runs a handler operation the way a feature callback would.
    template <class T, class F>
    static GenTL::Error call(F&& f, T value)
    {
        // wrap_catch_hr turns a thrown SdkFailure into an Error with GC_ERR_IO. T may be a
        // reference type, so an out-value written by f reaches the caller's variable.
        return gc::wrap_catch_hr<T>(std::forward<F>(f))(std::forward<T>(value));
    }
};

TEST_F(DeviceControlTest, FixedFeaturesAreReadOnlyConstantsUnderDeviceControl)
{
    // Nothing from the camera is described: the description holds only what
    // build_device_control_features adds.
    use_properties({});
    port = std::make_unique<Port>();
    gc::DeviceControlHandler handler;
    handler.build_device_control_features(port->builder);
    // The description has to be written before node<> can find anything in it.
    port->builder.build_xml(0xF0000000);

    // Each SFNC version number is a constant (is_value), Guru-visible and read-only.
    for (auto [name, value] :
         {std::pair{"DeviceSFNCVersionMajor", 2}, {"DeviceSFNCVersionMinor", 5}, {"DeviceSFNCVersionSubMinor", 0}}) {
        const auto& i = node<gg::Integer>(name);
        EXPECT_TRUE(i.Value.is_value()) << name;
        EXPECT_EQ(i.Value.value, value) << name;
        EXPECT_EQ(i.Visibility, gg::Visibility::Guru) << name;
        EXPECT_EQ(i.ImposedAccessMode, gg::AccessMode::RO) << name;
    }
    // Each enumeration has exactly one entry, and the current value equals that entry's value;
    // DeviceTLType, for example, has the single entry "Custom" with value 5.
    for (auto [name, entry, value] : {std::tuple{"DeviceType", "Transmitter", 0},
                                      {"DeviceScanType", "Areascan", 0},
                                      {"DeviceTLType", "Custom", 5}}) {
        const auto& e = node<gg::Enumeration>(name);
        ASSERT_EQ(e.EnumEntry.size(), 1u) << name;
        EXPECT_EQ(e.EnumEntry[0].Name, entry);
        EXPECT_EQ(e.EnumEntry[0].Value, value) << name;
        EXPECT_EQ(e.Value.value, value) << name;
        EXPECT_EQ(e.ImposedAccessMode, gg::AccessMode::RO) << name;
    }
    const auto& dc = node<gg::Category>("DeviceControl");
    for (const char* n : {"DeviceType", "DeviceScanType", "DeviceSFNCVersionMajor", "DeviceTLType"})
        EXPECT_TRUE(dc.has_feature(n)) << n;
    EXPECT_TRUE(node<gg::Category>("Root").has_feature("DeviceControl"));
    // No registers.
    EXPECT_EQ(port->map.next_free(), GenTL::Producer::Util::RegisterMap::register_space_start);
}

TEST_F(DeviceControlTest, SetupClaimsTheLineInterfacesFromTheTree)
{
    auto t = tree();
    gc::DeviceControlHandler handler;
    // setup takes the line interfaces out of the tree, so the "Digital I/O" category is gone and
    // the generic mapping cannot describe those lines a second time.
    handler.setup(t);
    for (const auto& c : t.categories())
        EXPECT_NE(c.name, "Digital I/O");

    uint32_t source = 0;
    ASSERT_TRUE(call<uint32_t&>([&](uint32_t& v) { return handler.get_line_source(v); }, source).ok());
    // Before any change, the line source reads 1.
    EXPECT_EQ(source, 1u);

    // 13: the strobe switch goes on.
    ASSERT_TRUE(call<uint32_t>([&](uint32_t v) { return handler.set_line_source(v); }, 13).ok());
    // The strobe switch stores on as -1, the variant-true value.
    EXPECT_EQ(raw(kStrobe, kValueElement, VDSIM_IFACE_SWITCH), -1);
    ASSERT_TRUE(call<uint32_t&>([&](uint32_t& v) { return handler.get_line_source(v); }, source).ok());
    EXPECT_EQ(source, 13u);

    // Output value while the strobe drives line 1: set, but no write push.
    ASSERT_TRUE(call<bool>([&](bool v) { return handler.set_output_value(v); }, true).ok());
    EXPECT_EQ(raw(kGpio, kLine1Value, VDSIM_IFACE_RANGE), 1);
    EXPECT_EQ(raw(kGpio, kLine1Write, VDSIM_IFACE_BUTTON), 0);
    handler.set_line_selector(1);
    bool status = true;
    ASSERT_TRUE(call<bool&>([&](bool& v) { return handler.get_line_status(v); }, status).ok());
    EXPECT_FALSE(status);

    // 1: strobe off, then line 1 written.
    ASSERT_TRUE(call<uint32_t>([&](uint32_t v) { return handler.set_line_source(v); }, 1).ok());
    EXPECT_EQ(raw(kStrobe, kValueElement, VDSIM_IFACE_SWITCH), 0);
    EXPECT_EQ(raw(kGpio, kLine1Write, VDSIM_IFACE_BUTTON), 1);
    ASSERT_TRUE(call<bool&>([&](bool& v) { return handler.get_line_status(v); }, status).ok());
    EXPECT_TRUE(status);
    ASSERT_TRUE(call<bool>([&](bool v) { return handler.set_output_value(v); }, false).ok());
    EXPECT_EQ(raw(kGpio, kLine1Value, VDSIM_IFACE_RANGE), 0);
    // Each output-value change under source 1 pushes the write button again: the count is now 2.
    EXPECT_EQ(raw(kGpio, kLine1Write, VDSIM_IFACE_BUTTON), 2);
    bool out = true;
    ASSERT_TRUE(call<bool&>([&](bool& v) { return handler.get_output_value(v); }, out).ok());
    EXPECT_FALSE(out);

    // Line 0 is read by pushing its read button first.
    handler.set_line_selector(0);
    ctl().set_property_value(kCam, kGpio, kLine0Value, VDSIM_IFACE_RANGE, 1);
    ASSERT_TRUE(call<bool&>([&](bool& v) { return handler.get_line_status(v); }, status).ok());
    EXPECT_TRUE(status);
    EXPECT_EQ(raw(kGpio, kLine0Read, VDSIM_IFACE_BUTTON), 1);

    // Bad values.
    auto e = call<uint32_t>([&](uint32_t v) { return handler.set_line_source(v); }, 7);
    // Source 7 is refused as an invalid parameter; selector 2 is refused as an invalid index.
    EXPECT_EQ(e.code, GenTL::GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(e.message, "Unexpected value for LineSource");
    handler.set_line_selector(2);
    e = call<bool&>([&](bool& v) { return handler.get_line_status(v); }, status);
    EXPECT_EQ(e.code, GenTL::GC_ERR_INVALID_INDEX);
    EXPECT_EQ(e.message, "Invalid LineSelector value");

    // An SDK failure leaves as its code.
    ctl().inject_failure("IVCDButtonProperty::push", 0, 1, 0);
    // set_line_source(1) pushes the write button, so the injected push failure leaves as
    // GC_ERR_IO, with the code shown as eight hex digits.
    e = call<uint32_t>([&](uint32_t v) { return handler.set_line_source(v); }, 1);
    EXPECT_EQ(e.code, GenTL::GC_ERR_IO);
    EXPECT_EQ(e.message, "Operation failed with hr = 80004005");
}

TEST_F(DeviceControlTest, ExposureModeGoesThroughTheValueTexts)
{
    auto t = tree();
    gc::DeviceControlHandler handler;
    // The exposure mode works through a string list found under the trigger item.
    handler.set_exposure_mode_interface(
        vu::find_string_list_interface(t, guid(kTriggerItem), guid("{7685BF04-C9C9-4AE2-BA69-1278B77F97F6}")));
    uint32_t mode = 0;
    auto get = [&](uint32_t& v) { return handler.get_exposure_mode(v); };
    auto set = [&](uint32_t v) { return handler.set_exposure_mode(v); };
    ASSERT_TRUE(call<uint32_t&>(get, mode).ok());
    EXPECT_EQ(mode, 1u);
    // Mode 2 stores list index 1, and reading back gives 2 again. Mode 3 is refused with
    // GC_ERR_INVALID_VALUE.
    ASSERT_TRUE(call<uint32_t>(set, 2).ok());
    EXPECT_EQ(raw(kTriggerItem, "{7685BF04-C9C9-4AE2-BA69-1278B77F97F6}", VDSIM_IFACE_STRING_LIST), 1);
    ASSERT_TRUE(call<uint32_t&>(get, mode).ok());
    EXPECT_EQ(mode, 2u);
    const auto e = call<uint32_t>(set, 3);
    EXPECT_EQ(e.code, GenTL::GC_ERR_INVALID_VALUE);
    EXPECT_EQ(e.message, "Unexpected exposure mode");
}

TEST_F(DeviceControlTest, ProbesTakeOutWhatTheyFindAndPeeksLeaveTheTree)
{
    auto t = tree();
    gc::probe_gamma_properties(t);
    gc::probe_white_balance_properties(t);
    // The category and element counts are taken after the gamma and white-balance probes, so only
    // the five later probes' removals are measured.
    const auto before = t.categories().size();
    auto count_elements = [&] {
        std::size_t n = 0;
        for (const auto& c : t.categories())
            for (const auto& [id, item] : c.items)
                n += item.elements.size();
        return n;
    };
    const auto elements = count_elements();

    gc::probe_exposure_properties(t);
    gc::probe_gain_properties(t);
    gc::probe_trigger_properties(t);
    gc::probe_reverse_properties(t);
    gc::probe_brightness_properties(t);
    // Exposure (5 elements) and gain (2) fill "Exposure"; trigger (6) fills
    // "Special"; flips (2) leave "Image"; brightness has no absolute value.
    EXPECT_EQ(count_elements(), elements - 15);
    // The "Exposure" and "Special" categories end up empty and are dropped, so two fewer remain.
    EXPECT_EQ(t.categories().size(), before - 2);
    for (const auto& c : t.categories()) {
        EXPECT_NE(c.name, "Exposure");
        EXPECT_NE(c.name, "Special");
    }
}

} // namespace
} // namespace props_test
