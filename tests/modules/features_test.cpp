// The generated descriptions of the system, interface and device ports:
// schema validity, exactly the standard features, and registers that read
// the live state of the module.
#include "fake_backend.hpp"
#include "modules_support.hpp"
#include "reference_names.hpp"
#include "schema_check.hpp"
#include "string_registers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <map>
#include <optional>
#include <set>

using namespace modules_test;
using vd_test::whole_info_text;

namespace {

// Builds a set, so feature names can be compared without regard to order.
std::set<std::string> names(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

std::set<std::string> feature_set(const Description& d)
{
    // Taken as a set, so the order in which the description lists its features does not matter.
    const auto v = d.feature_names();
    return {v.begin(), v.end()};
}

// Each test gets a fresh default_state (if0 with dev0..dev2, if1 with none). handles keeps every
// system put into g_handleMap.
class FeaturesTest : public ::testing::Test {
protected:
    std::shared_ptr<BackendState> state = default_state();
    std::vector<void*> handles;

    void TearDown() override
    {
        // Removes each system handle, so the map does not keep this test's systems into the next
        // test.
        for (void* h : handles)
            g_handleMap.remove(h);
    }

    std::shared_ptr<FakeSystem> make_system(const TransportLayerInfo& tl)
    {
        // The system is added to g_handleMap first. Then one interface update runs, so
        // open_interface can find the ids held in state->interfaces.
        auto system = std::make_shared<FakeSystem>(tl, state);
        handles.push_back(g_handleMap.add("system", std::static_pointer_cast<IHandleTarget>(system)));
        EXPECT_TRUE(system->update_interface_list(nullptr, 0).ok());
        return system;
    }
    std::shared_ptr<FakeInterface> open_interface(FakeSystem& system, const char* id = "if0")
    {
        IF_HANDLE h = nullptr;
        EXPECT_TRUE(system.open_interface(id, &h).ok());
        // Null when the handle resolves to no FakeInterface, because dynamic_pointer_cast yields
        // null for any other type.
        return std::dynamic_pointer_cast<FakeInterface>(resolve_handle<IInterface>(h));
    }
    std::shared_ptr<FakeDevice> open_device(InterfaceImpl& iface, const char* id = "dev0")
    {
        DEV_HANDLE h = nullptr;
        EXPECT_TRUE(iface.open_device(id, DEVICE_ACCESS_EXCLUSIVE, &h).ok());
        // Opens with exclusive access; the result is null when the handle resolves to no
        // FakeDevice.
        return std::dynamic_pointer_cast<FakeDevice>(resolve_handle<IDevice>(h));
    }
};

void expect_error(const Error& e, GC_ERROR code, const std::string& message)
{
    // The message is printed when the code differs, so the reason shows even when only the code is
    // wrong.
    EXPECT_EQ(e.code, code) << e.message;
    EXPECT_EQ(e.message, message);
}

} // namespace

// ---------------------------------------------------------------- system
TEST_F(FeaturesTest, SystemDescriptionHoldsExactlyItsFeatures)
{
    // These are the features of every system description; the GEV system adds four GevInterface
    // features.
    const std::set<std::string> common =
        names({"TLID", "TLVendorName", "TLModelName", "TLVersion", "TLFileName", "TLDisplayName", "TLPath", "TLType",
               "GenTLVersionMajor", "GenTLVersionMinor", "GenTLSFNCVersionMajor", "GenTLSFNCVersionMinor",
               "InterfaceUpdateList", "InterfaceID", "InterfaceDisplayName", "InterfaceSelector",
               "EventInterfaceListChanged"});
    auto mixed = make_system(mixed_tl());
    const std::string xml = port_xml(*mixed);
    schema_check::expect_valid(xml, "system_mixed");
    Description d(xml);
    EXPECT_EQ(feature_set(d), common);
    // The XPath counts TLType's EnumEntry children: exactly one, named after the TL type.
    EXPECT_EQ(d.root.select_nodes("//*[@Name='TLType']/EnumEntry").size(), 1u);
    EXPECT_EQ(d.node("TLType").child("EnumEntry").attribute("Name").as_string(), std::string("Mixed"));

    auto gev = make_system(gev_tl());
    const std::string gev_xml = port_xml(*gev);
    schema_check::expect_valid(gev_xml, "system_gev");
    Description g(gev_xml);
    auto expected = common;
    expected.insert({"GevInterfaceMACAddress", "GevInterfaceDefaultIPAddress", "GevInterfaceDefaultSubnetMask",
                     "GevInterfaceDefaultGateway"});
    EXPECT_EQ(feature_set(g), expected);
    // The TL type "GEV" appears in the description as the entry "GigEVision".
    EXPECT_EQ(g.node("TLType").child("EnumEntry").attribute("Name").as_string(), std::string("GigEVision"));
    EXPECT_EQ(g.child_text("GevInterfaceMACAddress", "Representation"), "MACAddress");
    EXPECT_EQ(g.child_text("GevInterfaceDefaultGateway", "Representation"), "IPV4Address");
}

TEST_F(FeaturesTest, SystemRegistersReadTheLiveState)
{
    auto system = make_system(mixed_tl());
    Registers regs(*system);
    const Description& d = regs.description();
    EXPECT_EQ(regs.string("TLVendorNameRegister"), "TestVendor");
    EXPECT_EQ(regs.string("TLDisplayNameRegister"), "Test Producer");
    // These register lengths are fixed in the description whatever the texts are.
    EXPECT_EQ(d.length("TLIDRegister"), 4128u);
    EXPECT_EQ(d.length("TLPathRegister"), 4096u);
    char id[256] = {};
    size_t size = sizeof(id);
    INFO_DATATYPE type = 0;
    // The TLID register must match what get_info reports for TL_INFO_ID, read into a 256-byte
    // buffer.
    ASSERT_TRUE(system->get_info(TL_INFO_ID, &type, id, &size).ok());
    EXPECT_EQ(regs.string("TLIDRegister"), id);
    EXPECT_EQ(regs.value<uint32_t>("GenTLVersionMajorRegister"), 1u);
    EXPECT_EQ(regs.value<uint32_t>("GenTLVersionMinorRegister"), 5u);
    EXPECT_EQ(d.child_text("GenTLSFNCVersionMajor", "Value"), "1");
    EXPECT_EQ(d.child_text("GenTLSFNCVersionMinor", "Value"), "2");

    // The selector and its max register over the list.
    EXPECT_EQ(d.child_text("InterfaceSelector", "pValue"), "InterfaceSelectorRegister");
    EXPECT_EQ(d.child_text("InterfaceSelector", "pMax"), "InterfaceSelectorMaxRegister");
    EXPECT_EQ(d.child_text("InterfaceSelector", "Min"), "0");
    // The max is the count minus one: two interfaces, if0 and if1, give 1.
    EXPECT_EQ(regs.value<uint32_t>("InterfaceSelectorMaxRegister"), 1u);
    EXPECT_EQ(regs.string("InterfaceIDRegister"), "if0");
    ASSERT_TRUE(regs.write<uint32_t>("InterfaceSelectorRegister", 1).ok());
    EXPECT_EQ(regs.string("InterfaceDisplayNameRegister"), "Display if1");
    // A selector past the list is accepted and reads back as written. Only reads of the selected
    // entry's registers fail, each register with its own message.
    ASSERT_TRUE(regs.write<uint32_t>("InterfaceSelectorRegister", 3).ok());
    EXPECT_EQ(regs.value<uint32_t>("InterfaceSelectorRegister"), 3u);
    std::string text;
    expect_error(regs.read_string("InterfaceIDRegister", text), GC_ERR_INVALID_INDEX, "iIndex >= numIfaces");
    expect_error(regs.read_string("InterfaceDisplayNameRegister", text), GC_ERR_INVALID_INDEX,
                 "Unexpected interface selector");

    // The update command runs the update; the selector keeps its value.
    state->set_interfaces({});
    // Emptying the list and then writing the command runs exactly one enumeration.
    const int before = state->interface_enumerations.load();
    ASSERT_TRUE(regs.write<uint8_t>("InterfaceUpdateListRegister", 1).ok());
    EXPECT_EQ(state->interface_enumerations.load(), before + 1);
    // With no interfaces the max still reads 0, as with one, so only the failing read that follows
    // shows that index 0 holds no entry.
    EXPECT_EQ(regs.value<uint32_t>("InterfaceSelectorMaxRegister"), 0u);
    ASSERT_TRUE(regs.write<uint32_t>("InterfaceSelectorRegister", 0).ok());
    expect_error(regs.read_string("InterfaceIDRegister", text), GC_ERR_INVALID_INDEX, "iIndex >= numIfaces");
    // The enumeration error comes back from the command write, with both its code and its message.
    state->interface_enumeration_error = Error{GC_ERR_IO, "bus gone"};
    expect_error(regs.write<uint8_t>("InterfaceUpdateListRegister", 1), GC_ERR_IO, "bus gone");

    // The event port, its register and the feature reading it.
    EXPECT_EQ(d.kind("EventInterfaceListChangedPort"), "Port");
    // The list-changed event reaches the feature through its own port and a 2-byte register.
    EXPECT_EQ(d.child_text("EventInterfaceListChangedPort", "EventID"), "4001");
    EXPECT_EQ(d.child_text("EventInterfaceListChangedRegister", "pPort"), "EventInterfaceListChangedPort");
    EXPECT_EQ(d.child_text("EventInterfaceListChangedRegister", "Length"), "2");
    EXPECT_EQ(d.child_text("EventInterfaceListChanged", "pValue"), "EventInterfaceListChangedRegister");
}

TEST_F(FeaturesTest, SystemGigEVisionRegisters)
{
    InterfaceInfo gev = make_interface("gev0", "GEV");
    // The GEV record's values reach the Gev registers unchanged.
    gev.mac_address = 0x0011223344556677;
    gev.ip_address = 0xC0A80001;
    gev.subnet_mask = 0xFFFFFF00;
    gev.gateway = 0xC0A800FE;
    state->interfaces = {gev};
    auto system = make_system(gev_tl());
    Registers regs(*system);
    EXPECT_EQ(regs.value<int64_t>("GevInterfaceMACAddressRegister"), 0x0011223344556677);
    EXPECT_EQ(regs.value<uint32_t>("GevInterfaceDefaultIPAddressRegister"), 0xC0A80001u);
    EXPECT_EQ(regs.value<uint32_t>("GevInterfaceDefaultSubnetMaskRegister"), 0xFFFFFF00u);
    EXPECT_EQ(regs.value<uint32_t>("GevInterfaceDefaultGatewayRegister"), 0xC0A800FEu);
    // With one interface, selector 1 is past the list, so the read fails.
    ASSERT_TRUE(regs.write<uint32_t>("InterfaceSelectorRegister", 1).ok());
    uint32_t v = 0;
    expect_error(regs.read("GevInterfaceDefaultIPAddressRegister", v), GC_ERR_INVALID_INDEX,
                 "Unexpected interface selector");
}

// ---------------------------------------------------------------- interface
TEST_F(FeaturesTest, InterfaceDescriptionHoldsExactlyItsFeatures)
{
    // These are the features of every interface description; a GEV interface adds ten Gev
    // features.
    const std::set<std::string> common =
        names({"InterfaceID", "InterfaceDisplayName", "InterfaceType", "InterfaceTLVersionMajor",
               "InterfaceTLVersionMinor", "DeviceUpdateList", "EventDeviceListChanged", "DeviceSelector", "DeviceID",
               "DeviceVendorName", "DeviceModelName", "DeviceSerialNumber", "DeviceVersion", "DeviceUserID",
               "DeviceAccessStatus", "DeviceTLVersionMajor", "DeviceTLVersionMinor"});
    auto system = make_system(mixed_tl());
    const std::string xml = port_xml(*open_interface(*system));
    schema_check::expect_valid(xml, "interface_custom");
    Description d(xml);
    EXPECT_EQ(feature_set(d), common);
    EXPECT_EQ(d.node("InterfaceType").child("EnumEntry").attribute("Name").as_string(), std::string("Custom"));
    // The interface's TL minor version, 5, stands as a constant Value.
    EXPECT_EQ(d.child_text("InterfaceTLVersionMinor", "Value"), "5");

    // gev0 must be listed by an update before it can be opened.
    state->interfaces.push_back(make_interface("gev0", "GEV"));
    ASSERT_TRUE(system->update_interface_list(nullptr, 0).ok());
    const std::string gev_xml = port_xml(*open_interface(*system, "gev0"));
    schema_check::expect_valid(gev_xml, "interface_gev");
    Description g(gev_xml);
    auto expected = common;
    expected.insert({"GevInterfaceMACAddress", "GevInterfaceSubnetSelector", "GevInterfaceSubnetIPAddress",
                     "GevInterfaceSubnetMask", "GevInterfaceGatewaySelector", "GevInterfaceGateway",
                     "GevDeviceIPAddress", "GevDeviceSubnetMask", "GevDeviceGateway", "GevDeviceMACAddress"});
    EXPECT_EQ(feature_set(g), expected);
    EXPECT_EQ(g.node("InterfaceType").child("EnumEntry").attribute("Name").as_string(), std::string("GigEVision"));
}

TEST_F(FeaturesTest, InterfaceDeviceSelectorAndSelectedDevice)
{
    auto system = make_system(mixed_tl());
    auto iface = open_interface(*system);
    Registers regs(*iface);
    const Description& d = regs.description();

    // Per-device features point at the availability register. The max register is invalidated by
    // the update command and carries EventID 3001, while the selector register carries none.
    EXPECT_EQ(d.child_text("DeviceSelector", "pIsAvailable"), "DeviceSelectorAvailableRegister");
    EXPECT_EQ(d.child_text("DeviceSelectorMaxRegister", "pInvalidator"), "DeviceUpdateListRegister");
    EXPECT_EQ(d.child_text("DeviceSelectorMaxRegister", "EventID"), "3001");
    EXPECT_EQ(d.child_text("DeviceSelectorRegister", "EventID"), "");
    EXPECT_EQ(d.child_text("DeviceID", "pIsAvailable"), "DeviceSelectorAvailableRegister");
    const auto selected = d.children_text("DeviceSelector", "pSelected");
    // DeviceVersion must be among the selected features exactly once.
    EXPECT_EQ(std::count(selected.begin(), selected.end(), "DeviceVersion"), 1);

    // Three devices, dev0 to dev2, give a max of 2.
    EXPECT_EQ(regs.value<uint32_t>("DeviceSelectorMaxRegister"), 2u);
    EXPECT_EQ(regs.value<uint8_t>("DeviceSelectorAvailableRegister"), 1u);
    EXPECT_EQ(regs.string("DeviceIDRegister"), "dev0");
    EXPECT_EQ(regs.string("DeviceVersion_Register"), "v1.dev0");
    EXPECT_EQ(regs.value<uint32_t>("DeviceAccessStatusRegister"), 1u);
    EXPECT_EQ(regs.value<uint32_t>("DeviceTLVersionMinorRegister"), 5u);
    // make_device leaves user_defined_name unset, so DeviceUserID reads as not available.
    EXPECT_EQ(regs.value<uint8_t>("DeviceUserID_AvailableRegister"), 0u);
    std::string text;
    // Not available, as the serial number of a device without one.
    EXPECT_EQ(regs.read_string("DeviceUserIDRegister", text).code, GC_ERR_NOT_AVAILABLE);

    // Opening dev0 through this interface changes the access status reported for it, from 1 to 5.
    open_device(*iface, "dev0");
    EXPECT_EQ(regs.value<uint32_t>("DeviceAccessStatusRegister"), 5u);

    // Selector 5 is past the three devices. It is written and read back as written, and reads then
    // fail; DeviceVersion_Register fails with an empty message.
    ASSERT_TRUE(regs.write<uint32_t>("DeviceSelectorRegister", 5).ok());
    EXPECT_EQ(regs.value<uint32_t>("DeviceSelectorRegister"), 5u);
    expect_error(regs.read_string("DeviceModelNameRegister", text), GC_ERR_INVALID_INDEX,
                 "DeviceSelector >= iNumDevices");
    expect_error(regs.read_string("DeviceVersion_Register", text), GC_ERR_INVALID_INDEX, "");
    uint32_t v = 0;
    expect_error(regs.read("DeviceTLVersionMajorRegister", v), GC_ERR_INVALID_INDEX, "DeviceSelector >= iNumDevices");
    expect_error(regs.read("DeviceAccessStatusRegister", v), GC_ERR_INVALID_INDEX, "DeviceSelector >= iNumDevices");

    // The update command replaces the list; the selector stays where it was.
    auto list = state->devices["if0"];
    // Only dev1 is left, with the user name "left". The selector stays at 5 across the update, and
    // selecting 0 then shows dev1.
    list[1].user_defined_name = "left";
    state->set_devices("if0", {list[1]});
    ASSERT_TRUE(regs.write<uint8_t>("DeviceUpdateListRegister", 1).ok());
    EXPECT_EQ(regs.value<uint32_t>("DeviceSelectorMaxRegister"), 0u);
    EXPECT_EQ(regs.value<uint32_t>("DeviceSelectorRegister"), 5u);
    ASSERT_TRUE(regs.write<uint32_t>("DeviceSelectorRegister", 0).ok());
    EXPECT_EQ(regs.string("DeviceIDRegister"), "dev1");
    EXPECT_EQ(regs.value<uint8_t>("DeviceUserID_AvailableRegister"), 1u);
    EXPECT_EQ(regs.string("DeviceUserIDRegister"), "left");

    // With an empty list the max reads 0 as with one entry, availability reads 0, and the ID read
    // fails.
    state->set_devices("if0", {});
    ASSERT_TRUE(regs.write<uint8_t>("DeviceUpdateListRegister", 1).ok());
    EXPECT_EQ(regs.value<uint32_t>("DeviceSelectorMaxRegister"), 0u);
    EXPECT_EQ(regs.value<uint8_t>("DeviceSelectorAvailableRegister"), 0u);
    expect_error(regs.read_string("DeviceIDRegister", text), GC_ERR_INVALID_INDEX, "DeviceSelector >= iNumDevices");
    // One build across both updates: list updates change register values, not the description.
    EXPECT_EQ(iface->builds.load(), 1);
}

TEST_F(FeaturesTest, InterfaceGigEVisionLists)
{
    InterfaceInfo gev = make_interface("gev0", "GEV");
    // One subnet gives a subnet max of 0. Two gateways give a max of 1, and gateway selector 1
    // reads the second gateway, 0x0A0000FD.
    gev.mac_address = 0x00AABBCCDDEE;
    gev.subnets = {{0x0A000001, 0xFF000000}};
    gev.gateways = {0x0A0000FE, 0x0A0000FD};
    DeviceInfo cam = make_device("cam0", "GEV");
    cam.ip_address = 0x0A000010;
    cam.mac_address = 0x001122334455;
    state->interfaces = {gev};
    state->devices["gev0"] = {cam};
    auto system = make_system(gev_tl());
    Registers regs(*open_interface(*system, "gev0"));
    const Description& d = regs.description();
    // The interface MAC address stands in the description as a constant decimal Value.
    EXPECT_EQ(d.child_text("GevInterfaceMACAddress", "Value"), std::to_string(0x00AABBCCDDEE));
    EXPECT_EQ(regs.value<uint32_t>("GevInterfaceSubnetSelectorMaxRegister"), 0u);
    EXPECT_EQ(regs.value<uint32_t>("GevInterfaceSubnetIPAddressRegister"), 0x0A000001u);
    EXPECT_EQ(regs.value<uint32_t>("GevInterfaceSubnetMaskRegister"), 0xFF000000u);
    EXPECT_EQ(regs.value<uint32_t>("GevInterfaceGatewaySelectorMaxRegister"), 1u);
    ASSERT_TRUE(regs.write<uint32_t>("GevInterfaceGatewaySelectorRegister", 1).ok());
    EXPECT_EQ(regs.value<uint32_t>("GevInterfaceGatewayRegister"), 0x0A0000FDu);
    EXPECT_EQ(regs.value<uint32_t>("GevDeviceIPAddressRegister"), 0x0A000010u);
    EXPECT_EQ(regs.value<int64_t>("GevDeviceMACAddressRegister"), 0x001122334455);
    EXPECT_EQ(d.child_text("GevDeviceMACAddress", "pIsAvailable"), "DeviceSelectorAvailableRegister");

    // Subnet selector 1 is past the one subnet, and the message names both the index and the
    // count.
    ASSERT_TRUE(regs.write<uint32_t>("GevInterfaceSubnetSelectorRegister", 1).ok());
    uint32_t v = 0;
    expect_error(regs.read("GevInterfaceSubnetIPAddressRegister", v), GC_ERR_INVALID_INDEX,
                 "GevInterfaceSubnetIPAddress (1) >= num items (1)");
    // Device selector 1 is past the one device.
    ASSERT_TRUE(regs.write<uint32_t>("DeviceSelectorRegister", 1).ok());
    int64_t mac = 0;
    expect_error(regs.read("GevDeviceMACAddressRegister", mac), GC_ERR_INVALID_INDEX, "DeviceSelector >= iNumDevices");
}

namespace {
// An interface whose reference already lists DeviceVersion as selected.
class ListingInterface : public FakeInterface {
public:
    using FakeInterface::FakeInterface;

protected:
    // Adds a pSelected DeviceVersion to the reference's DeviceSelector before the base build runs,
    // so the test below can check that the build does not add a second one.
    void build_register_map(Util::GenApiInterfaceBuilder& builder) override
    {
        auto selector = builder.reference->find("Integer", "DeviceSelector");
        selector.append_child("pSelected").text().set("DeviceVersion");
        FakeInterface::build_register_map(builder);
    }
};
class ListingSystem : public FakeSystem {
public:
    using FakeSystem::FakeSystem;
    // Its interfaces get this separate default_state. The state passed to the constructor goes
    // only to FakeSystem.
    std::shared_ptr<BackendState> state = default_state();

protected:
    nonstd::expected<std::shared_ptr<IInterface>, Error> create_interface(const InterfaceInfo& info) override
    {
        return std::make_shared<ListingInterface>(*this, info, state);
    }
};
} // namespace

TEST_F(FeaturesTest, DeviceVersionIsSelectedOnce)
{
    // This system is not put into g_handleMap, and it is ended by the close() at the end.
    auto system = std::make_shared<ListingSystem>(mixed_tl(), state);
    ASSERT_TRUE(system->update_interface_list(nullptr, 0).ok());
    IF_HANDLE h = nullptr;
    ASSERT_TRUE(system->open_interface("if0", &h).ok());
    Description d(port_xml(*resolve_handle<IPort>(h)));
    const auto selected = d.children_text("DeviceSelector", "pSelected");
    EXPECT_EQ(std::count(selected.begin(), selected.end(), "DeviceVersion"), 1);
    system->close();
}

// ---------------------------------------------------------------- device
TEST_F(FeaturesTest, DeviceDescriptionHoldsExactlyItsFeatures)
{
    // These are the features of every device description; a GEV device adds seven.
    const std::set<std::string> common =
        names({"DeviceID", "DeviceSerialNumber", "DeviceVendorName", "DeviceModelName", "DeviceVersion", "DeviceType",
               "DeviceDisplayName", "DeviceTimestampFrequency", "DeviceAccessStatus", "DeviceEndianessMechanism",
               "StreamSelector", "StreamID"});
    DeviceInfo gev = make_device("gev1", "GEV");
    gev.family_name = "Hawk";
    gev.manufacturer_info = "made here";
    // user_defined_name is set here but must not appear as a device feature.
    gev.user_defined_name = "not a feature";
    gev.mac_address = 0x0000A1B2C3D4E5F6;
    gev.ip_address = 0xC0A80105;
    // The TL type "gev" in lower case gets only the common features, so the match on the TL type
    // is case-sensitive.
    DeviceInfo lower = make_device("gev2", "gev");
    state->devices["if0"].push_back(gev);
    state->devices["if0"].push_back(lower);
    auto system = make_system(mixed_tl());
    auto iface = open_interface(*system);

    const std::string xml = port_xml(*open_device(*iface, "dev0"));
    schema_check::expect_valid(xml, "device_custom");
    Description d(xml);
    EXPECT_EQ(feature_set(d), common);
    EXPECT_EQ(d.node("DeviceEndianessMechanism").child("EnumEntry").attribute("Name").as_string(),
              std::string("Standard"));
    EXPECT_EQ(d.child_text("StreamSelector", "Min"), "0");
    // There is one stream, so StreamSelector's Min and Max are both 0.
    EXPECT_EQ(d.child_text("StreamSelector", "Max"), "0");
    EXPECT_EQ(d.child_text("StreamSelector", "pSelected"), "StreamID");

    EXPECT_EQ(feature_set(Description(port_xml(*open_device(*iface, "gev2")))), common);

    const std::string gev_xml = port_xml(*open_device(*iface, "gev1"));
    schema_check::expect_valid(gev_xml, "device_gev");
    Description g(gev_xml);
    auto expected = common;
    expected.insert({"DeviceFamilyName", "DeviceManufacturerInfo", "GevDeviceMACAddress", "GevDeviceIPAddress",
                     "GevDeviceSubnetMask", "GevDeviceGateway", "DeviceChunkDataFormat"});
    EXPECT_EQ(feature_set(g), expected);
    EXPECT_EQ(g.child_text("DeviceFamilyName", "Value"), "Hawk");
    EXPECT_EQ(g.child_text("DeviceManufacturerInfo", "Value"), "made here");
    // DeviceFamilyName is a constant Value with no pValue, and it comes before
    // DeviceManufacturerInfo in the XML.
    EXPECT_EQ(g.child_text("DeviceFamilyName", "pValue"), "");
    EXPECT_LT(gev_xml.find("Name=\"DeviceFamilyName\""), gev_xml.find("Name=\"DeviceManufacturerInfo\""));
    EXPECT_EQ(g.child_text("GevDeviceMACAddress", "Value"), std::to_string(0x0000A1B2C3D4E5F6));
    EXPECT_EQ(g.child_text("GevDeviceIPAddress", "Value"), std::to_string(0xC0A80105));
    EXPECT_EQ(g.child_text("GevDeviceIPAddress", "Representation"), "IPV4Address");
}

// What every module takes from its reference by Name, the GigE Vision parts
// too (which the camera backend's modules never build).
TEST_F(FeaturesTest, EveryModuleTakesStandardNodesThatAreThereAndReachRoot)
{
    // Adds a GEV interface with a subnet and a gateway, and two devices of different TL types, so
    // the Gev parts get built.
    InterfaceInfo gev = make_interface("gev0", "GEV");
    gev.subnets = {{0x0A000001, 0xFF000000}};
    gev.gateways = {0x0A0000FE};
    state->interfaces.push_back(gev);
    state->devices["gev0"] = {make_device("cam0", "GEV"), make_device("cam1", "U3V")};
    // Both TLs are used, so the GEV system's features are checked too. Each make_system adds one
    // more system to handles.
    for (const TransportLayerInfo* tl : {&mixed_tl(), &gev_tl()}) {
        auto system = make_system(*tl);
        vd_test::check_reference_names(std::string("system ") + tl->tl_type, port_xml(*system),
                                       Sfnc::system_module_reference());
        for (const char* iface_id : {"if0", "gev0"}) {
            auto iface = open_interface(*system, iface_id);
            ASSERT_TRUE(iface) << iface_id;
            vd_test::check_reference_names(iface_id, port_xml(*iface), Sfnc::interface_module_reference());
            for (const DeviceInfo& info : state->devices[iface_id]) {
                auto device = open_device(*iface, info.id.c_str());
                ASSERT_TRUE(device) << info.id;
                vd_test::check_reference_names(info.id, port_xml(*device), Sfnc::device_module_reference());
            }
        }
    }
}

TEST_F(FeaturesTest, DeviceRegistersAndDeviceLoss)
{
    auto system = make_system(mixed_tl());
    auto iface = open_interface(*system);
    auto device = open_device(*iface, "dev0");
    Registers regs(*device);

    // The buffer starts as 256 'x' bytes, so any byte the read leaves unwritten would show. The
    // register must fill all 256: "dev0" followed by 252 zero bytes.
    std::string full(256, 'x');
    ASSERT_TRUE(regs.read_bytes("DeviceIDRegister", full.data(), full.size()).ok());
    EXPECT_EQ(full, std::string("dev0") + std::string(252, '\0'));
    EXPECT_EQ(regs.string("DeviceSerialNumberRegister"), "SN-dev0");
    EXPECT_EQ(regs.string("DeviceVersionRegister"), "v1.dev0");
    EXPECT_EQ(regs.string("DeviceDisplayNameRegister"), "Camera dev0");
    // DeviceType is 5 for a "Custom" TL type, as the table in the next test gives.
    EXPECT_EQ(regs.value<uint32_t>("DeviceTypeRegister"), 5u);
    EXPECT_EQ(regs.value<uint32_t>("DeviceAccessStatusRegister"), 5u);
    EXPECT_EQ(regs.value<uint64_t>("DeviceTimestampFrequencyRegister"), 1000000000u);
    EXPECT_EQ(regs.string("StreamIDRegister"), "dev0/Stream0");

    // After the loss, the status, type and ID registers fail with code -10000 and "Device lost",
    // while StreamIDRegister still reads the stream id.
    device->on_device_lost();
    uint32_t v = 0;
    expect_error(regs.read("DeviceAccessStatusRegister", v), -10000, "Device lost");
    expect_error(regs.read("DeviceTypeRegister", v), -10000, "Device lost");
    std::string text;
    expect_error(regs.read_string("DeviceIDRegister", text), -10000, "Device lost");
    EXPECT_EQ(regs.string("StreamIDRegister"), "dev0/Stream0");
}

TEST_F(FeaturesTest, DeviceTypeFromTheTlType)
{
    // The exact TL type names map to 0 to 4. "Custom", lower-case "gev" and "GEVX" all give 5.
    const std::pair<const char*, uint32_t> cases[] = {{"GEV", 0}, {"CL", 1},     {"CLHS", 2}, {"CXP", 3},
                                                      {"U3V", 4}, {"Custom", 5}, {"gev", 5},  {"GEVX", 5}};
    std::vector<DeviceInfo> list;
    for (const auto& [tl, value] : cases)
        list.push_back(make_device(std::string("t") + tl, tl));
    state->devices["if0"] = list;
    auto system = make_system(mixed_tl());
    auto iface = open_interface(*system);
    for (const auto& [tl, value] : cases) {
        auto device = open_device(*iface, (std::string("t") + tl).c_str());
        // 99 is outside the table, so a call that left the result unwritten would fail the check.
        uint32_t type = 99;
        ASSERT_TRUE(device->tl_type_to_device_type(type).ok());
        EXPECT_EQ(type, value) << tl;
    }
    // A 32-character TL type gives GC_ERR_BUFFER_TOO_SMALL. The update is needed because the list
    // changed after the interface was opened.
    state->devices["if0"] = {make_device("long", std::string(32, 'L'))};
    ASSERT_TRUE(iface->update_device_list(nullptr, 0).ok());
    uint32_t type = 0;
    EXPECT_EQ(open_device(*iface, "long")->tl_type_to_device_type(type).code, GC_ERR_BUFFER_TOO_SMALL);
}

// ---------------------------------------------------------------- texts of any length
namespace {

// Every string register of a port against its text.
void expect_texts(Registers& regs, const std::map<std::string, std::string>& texts)
{
    // Runs the shared string-register check on this port. The read callback returns an empty
    // string on success, otherwise the code and the message joined by a space.
    const vd_test::StringTexts all(texts.begin(), texts.end());
    vd_test::expect_string_registers(
        regs.description(), all,
        [&](uint64_t address, void* buffer, size_t size) -> std::string {
            const Error e = regs.read_at(address, buffer, size);
            return e.ok() ? std::string{} : std::to_string(e.code) + " " + e.message;
        },
        [&](const std::string& reg) { return regs.length(reg); });
}

// The system, interface and device ports over records whose every text is
// `length` bytes long; the system's and the interface's descriptions are
// built before their lists gain the long entries, which are then selected.
// With each port, the text of each of its string registers.
struct LongTexts {
    // Each port is kept open with the texts its string registers must show.
    std::shared_ptr<FakeSystem> system;
    std::shared_ptr<FakeInterface> iface;
    std::shared_ptr<FakeDevice> device;
    std::map<std::string, std::string> system_texts, interface_texts, device_texts;
};

class LongTextsTest : public FeaturesTest {
protected:
    // A std::list keeps earlier records at fixed addresses as more are added, which a vector's
    // growth would not.
    std::list<TransportLayerInfo> tls; // each outlives its system

    LongTexts open_ports(size_t length)
    {
        LongTexts out;
        // A fresh state for each length; the ports from an earlier length keep the state they were
        // given.
        state = default_state();
        const TransportLayerInfo& tl = tls.emplace_back(tl_with_texts_of_length(length));
        out.system = make_system(tl);
        (void)port_xml(*out.system);
        // The system's description is already built at this point, while the list holds only if0
        // and if1.
        const InterfaceInfo iface_info = interface_with_texts_of_length(length);
        const DeviceInfo device_info = device_with_texts_of_length(length);
        state->interfaces.push_back(iface_info);
        state->devices[iface_info.id] = {make_device("short")};
        EXPECT_TRUE(out.system->update_interface_list(nullptr, 0).ok());
        // The long interface comes third, after if0 and if1, so it is selected with 2.
        EXPECT_TRUE(Registers(*out.system).write<uint32_t>("InterfaceSelectorRegister", 2).ok());
        // Reads a get_info text of any length whole, through whole_info_text.
        const auto tl_text = [&](TL_INFO_CMD command) {
            return whole_info_text([&](auto t, auto b, auto s) { return out.system->get_info(command, t, b, s); });
        };
        out.system_texts = {{"TLIDRegister", tl_text(TL_INFO_ID)},
                            {"TLVendorNameRegister", tl.vendor},
                            {"TLModelNameRegister", tl.model},
                            {"TLVersionRegister", tl.version},
                            {"TLFileNameRegister", tl_text(TL_INFO_NAME)},
                            {"TLDisplayNameRegister", tl.display_name},
                            {"TLPathRegister", tl_text(TL_INFO_PATHNAME)},
                            {"InterfaceIDRegister", iface_info.id},
                            {"InterfaceDisplayNameRegister", iface_info.display_name}};
        // The TLID register's text starts with the record's id followed by "@".
        EXPECT_EQ(out.system_texts["TLIDRegister"].substr(0, length + 1), tl.id + "@");

        out.iface = open_interface(*out.system, iface_info.id.c_str());
        if (!out.iface)
            return out;
        (void)port_xml(*out.iface);
        // The interface's description was built with only "short" listed. The long device is then
        // added second and selected with 1.
        state->set_devices(iface_info.id, {make_device("short"), device_info});
        EXPECT_TRUE(out.iface->update_device_list(nullptr, 0).ok());
        EXPECT_TRUE(Registers(*out.iface).write<uint32_t>("DeviceSelectorRegister", 1).ok());
        // device_with_texts_of_length sets user_defined_name, so dereferencing it yields the long
        // user text.
        out.interface_texts = {{"InterfaceIDRegister", iface_info.id},
                               {"InterfaceDisplayNameRegister", iface_info.display_name},
                               {"DeviceIDRegister", device_info.id},
                               {"DeviceVendorNameRegister", device_info.vendor},
                               {"DeviceModelNameRegister", device_info.model},
                               {"DeviceSerialNumberRegister", device_info.serial_number},
                               {"DeviceVersion_Register", device_info.version},
                               {"DeviceUserIDRegister", *device_info.user_defined_name}};

        out.device = open_device(*out.iface, device_info.id.c_str());
        // The stream id follows FakeDevice's naming: the device id, then "/Stream0".
        out.device_texts = {{"DeviceIDRegister", device_info.id},
                            {"DeviceSerialNumberRegister", device_info.serial_number},
                            {"DeviceVendorNameRegister", device_info.vendor},
                            {"DeviceModelNameRegister", device_info.model},
                            {"DeviceVersionRegister", device_info.version},
                            {"DeviceDisplayNameRegister", device_info.display_name},
                            {"StreamIDRegister", device_info.id + "/Stream0"}};
        return out;
    }
};

// The lengths lie on both sides of a 256-byte register and far beyond it.
constexpr size_t text_lengths[] = {255, 256, 300, 1000, 5000};

} // namespace

// Every string register of the system, interface and device ports holds
// its text, however long: texts the module has from its start, and the
// selected entry's texts of a list that grew after the description was
// built.
TEST_F(LongTextsTest, EveryStringRegisterOfEveryPortHoldsItsText)
{
    for (const size_t length : text_lengths) {
        SCOPED_TRACE(length);
        LongTexts ports = open_ports(length);
        ASSERT_TRUE(ports.iface && ports.device);
        Registers system_regs(*ports.system);
        expect_texts(system_regs, ports.system_texts);
        Registers iface_regs(*ports.iface);
        expect_texts(iface_regs, ports.interface_texts);
        Registers device_regs(*ports.device);
        expect_texts(device_regs, ports.device_texts);
        // Closes each round's system before the next length opens its own.
        ports.system->close();
    }
}

TEST_F(LongTextsTest, DescriptionsOfLongTextsAreValid)
{
    for (const size_t length : text_lengths) {
        SCOPED_TRACE(length);
        LongTexts ports = open_ports(length);
        ASSERT_TRUE(ports.iface && ports.device);
        schema_check::expect_valid(port_xml(*ports.system), "system");
        schema_check::expect_valid(port_xml(*ports.iface), "interface");
        schema_check::expect_valid(port_xml(*ports.device), "device");
        ports.system->close();
    }
}

// A text the selected device lacks reads as not available on the
// interface, as on the device's own port, instead of failing its read.
TEST_F(FeaturesTest, ATextTheSelectedDeviceLacksIsNotAvailableOnTheInterface)
{
    // bare has no serial number or version, while dev0 has both.
    DeviceInfo bare = make_device("bare");
    bare.serial_number.clear();
    bare.version.clear();
    state->devices["if0"] = {make_device("dev0"), bare};
    auto system = make_system(mixed_tl());
    auto iface = open_interface(*system);
    Registers regs(*iface);
    auto device = open_device(*iface, "bare");
    Registers device_regs(*device);
    struct Case {
        const char* feature;
        const char* text; // of dev0
    };
    for (const Case& c : {Case{"DeviceSerialNumber", "SN-dev0"}, Case{"DeviceVersion", "v1.dev0"}}) {
        SCOPED_TRACE(c.feature);
        // Each feature must have an availability register on the interface.
        const std::string available = regs.description().child_text(c.feature, "pIsAvailable");
        ASSERT_FALSE(available.empty());
        const std::string reg = regs.description().register_of(c.feature);
        // Index 0 (dev0) is available and shows its text. Index 1 (bare) is unavailable, as on the
        // device's own port. Index 2 is past the list and also unavailable.
        ASSERT_TRUE(regs.write<uint32_t>("DeviceSelectorRegister", 0).ok());
        EXPECT_EQ(regs.value<uint8_t>(available), 1u);
        EXPECT_EQ(regs.string(reg), c.text);
        ASSERT_TRUE(regs.write<uint32_t>("DeviceSelectorRegister", 1).ok());
        EXPECT_EQ(regs.value<uint8_t>(available), 0u) << "as on the device's port";
        EXPECT_EQ(device_regs.value<uint8_t>(device_regs.description().child_text(c.feature, "pIsAvailable")), 0u);
        ASSERT_TRUE(regs.write<uint32_t>("DeviceSelectorRegister", 2).ok());
        EXPECT_EQ(regs.value<uint8_t>(available), 0u) << "none selected";
    }
}
