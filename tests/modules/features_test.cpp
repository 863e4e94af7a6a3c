// The generated descriptions of the system, interface and device ports:
// schema validity, exactly the standard features, and registers that read
// the live state of the module.
#include "fake_backend.hpp"
#include "modules_support.hpp"
#include "reference_names.hpp"
#include "schema_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace modules_test;

namespace {

std::set<std::string> names(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

std::set<std::string> feature_set(const Description& d)
{
    const auto v = d.feature_names();
    return {v.begin(), v.end()};
}

class FeaturesTest : public ::testing::Test {
protected:
    std::shared_ptr<BackendState> state = default_state();
    std::vector<void*> handles;

    void TearDown() override
    {
        for (void* h : handles)
            g_handleMap.remove(h);
    }

    std::shared_ptr<FakeSystem> make_system(const TransportLayerInfo& tl)
    {
        auto system = std::make_shared<FakeSystem>(tl, state);
        handles.push_back(g_handleMap.add("system", std::static_pointer_cast<IHandleTarget>(system)));
        EXPECT_TRUE(system->update_interface_list(nullptr, 0).ok());
        return system;
    }
    std::shared_ptr<FakeInterface> open_interface(FakeSystem& system, const char* id = "if0")
    {
        IF_HANDLE h = nullptr;
        EXPECT_TRUE(system.open_interface(id, &h).ok());
        return std::dynamic_pointer_cast<FakeInterface>(resolve_handle<IInterface>(h));
    }
    std::shared_ptr<FakeDevice> open_device(InterfaceImpl& iface, const char* id = "dev0")
    {
        DEV_HANDLE h = nullptr;
        EXPECT_TRUE(iface.open_device(id, DEVICE_ACCESS_EXCLUSIVE, &h).ok());
        return std::dynamic_pointer_cast<FakeDevice>(resolve_handle<IDevice>(h));
    }
};

void expect_error(const Error& e, GC_ERROR code, const std::string& message)
{
    EXPECT_EQ(e.code, code) << e.message;
    EXPECT_EQ(e.message, message);
}

} // namespace

// ---------------------------------------------------------------- system
TEST_F(FeaturesTest, SystemDescriptionHoldsExactlyItsFeatures)
{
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
    EXPECT_EQ(d.length("TLIDRegister"), 4128u);
    EXPECT_EQ(d.length("TLPathRegister"), 4096u);
    char id[256] = {};
    size_t size = sizeof(id);
    INFO_DATATYPE type = 0;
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
    EXPECT_EQ(regs.value<uint32_t>("InterfaceSelectorMaxRegister"), 1u);
    EXPECT_EQ(regs.string("InterfaceIDRegister"), "if0");
    ASSERT_TRUE(regs.write<uint32_t>("InterfaceSelectorRegister", 1).ok());
    EXPECT_EQ(regs.string("InterfaceDisplayNameRegister"), "Display if1");
    ASSERT_TRUE(regs.write<uint32_t>("InterfaceSelectorRegister", 3).ok());
    EXPECT_EQ(regs.value<uint32_t>("InterfaceSelectorRegister"), 3u);
    std::string text;
    expect_error(regs.read_string("InterfaceIDRegister", text), GC_ERR_INVALID_INDEX, "iIndex >= numIfaces");
    expect_error(regs.read_string("InterfaceDisplayNameRegister", text), GC_ERR_INVALID_INDEX,
                 "Unexpected interface selector");

    // The update command runs the update; the selector keeps its value.
    state->set_interfaces({});
    const int before = state->interface_enumerations.load();
    ASSERT_TRUE(regs.write<uint8_t>("InterfaceUpdateListRegister", 1).ok());
    EXPECT_EQ(state->interface_enumerations.load(), before + 1);
    EXPECT_EQ(regs.value<uint32_t>("InterfaceSelectorMaxRegister"), 0u);
    ASSERT_TRUE(regs.write<uint32_t>("InterfaceSelectorRegister", 0).ok());
    expect_error(regs.read_string("InterfaceIDRegister", text), GC_ERR_INVALID_INDEX, "iIndex >= numIfaces");
    state->interface_enumeration_error = Error{GC_ERR_IO, "bus gone"};
    expect_error(regs.write<uint8_t>("InterfaceUpdateListRegister", 1), GC_ERR_IO, "bus gone");

    // The event port, its register and the feature reading it.
    EXPECT_EQ(d.kind("EventInterfaceListChangedPort"), "Port");
    EXPECT_EQ(d.child_text("EventInterfaceListChangedPort", "EventID"), "4001");
    EXPECT_EQ(d.child_text("EventInterfaceListChangedRegister", "pPort"), "EventInterfaceListChangedPort");
    EXPECT_EQ(d.child_text("EventInterfaceListChangedRegister", "Length"), "2");
    EXPECT_EQ(d.child_text("EventInterfaceListChanged", "pValue"), "EventInterfaceListChangedRegister");
}

TEST_F(FeaturesTest, SystemGigEVisionRegisters)
{
    InterfaceInfo gev = make_interface("gev0", "GEV");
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
    ASSERT_TRUE(regs.write<uint32_t>("InterfaceSelectorRegister", 1).ok());
    uint32_t v = 0;
    expect_error(regs.read("GevInterfaceDefaultIPAddressRegister", v), GC_ERR_INVALID_INDEX,
                 "Unexpected interface selector");
}

// ---------------------------------------------------------------- interface
TEST_F(FeaturesTest, InterfaceDescriptionHoldsExactlyItsFeatures)
{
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
    EXPECT_EQ(d.child_text("InterfaceTLVersionMinor", "Value"), "5");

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

    EXPECT_EQ(d.child_text("DeviceSelector", "pIsAvailable"), "DeviceSelectorAvailableRegister");
    EXPECT_EQ(d.child_text("DeviceSelectorMaxRegister", "pInvalidator"), "DeviceUpdateListRegister");
    EXPECT_EQ(d.child_text("DeviceSelectorMaxRegister", "EventID"), "3001");
    EXPECT_EQ(d.child_text("DeviceSelectorRegister", "EventID"), "");
    EXPECT_EQ(d.child_text("DeviceID", "pIsAvailable"), "DeviceSelectorAvailableRegister");
    const auto selected = d.children_text("DeviceSelector", "pSelected");
    EXPECT_EQ(std::count(selected.begin(), selected.end(), "DeviceVersion"), 1);

    EXPECT_EQ(regs.value<uint32_t>("DeviceSelectorMaxRegister"), 2u);
    EXPECT_EQ(regs.value<uint8_t>("DeviceSelectorAvailableRegister"), 1u);
    EXPECT_EQ(regs.string("DeviceIDRegister"), "dev0");
    EXPECT_EQ(regs.string("DeviceVersion_Register"), "v1.dev0");
    EXPECT_EQ(regs.value<uint32_t>("DeviceAccessStatusRegister"), 1u);
    EXPECT_EQ(regs.value<uint32_t>("DeviceTLVersionMinorRegister"), 5u);
    EXPECT_EQ(regs.value<uint8_t>("DeviceUserID_AvailableRegister"), 0u);
    std::string text;
    // Not available, as the serial number of a device without one.
    EXPECT_EQ(regs.read_string("DeviceUserIDRegister", text).code, GC_ERR_NOT_AVAILABLE);

    open_device(*iface, "dev0");
    EXPECT_EQ(regs.value<uint32_t>("DeviceAccessStatusRegister"), 5u);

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
    list[1].user_defined_name = "left";
    state->set_devices("if0", {list[1]});
    ASSERT_TRUE(regs.write<uint8_t>("DeviceUpdateListRegister", 1).ok());
    EXPECT_EQ(regs.value<uint32_t>("DeviceSelectorMaxRegister"), 0u);
    EXPECT_EQ(regs.value<uint32_t>("DeviceSelectorRegister"), 5u);
    ASSERT_TRUE(regs.write<uint32_t>("DeviceSelectorRegister", 0).ok());
    EXPECT_EQ(regs.string("DeviceIDRegister"), "dev1");
    EXPECT_EQ(regs.value<uint8_t>("DeviceUserID_AvailableRegister"), 1u);
    EXPECT_EQ(regs.string("DeviceUserIDRegister"), "left");

    state->set_devices("if0", {});
    ASSERT_TRUE(regs.write<uint8_t>("DeviceUpdateListRegister", 1).ok());
    EXPECT_EQ(regs.value<uint32_t>("DeviceSelectorMaxRegister"), 0u);
    EXPECT_EQ(regs.value<uint8_t>("DeviceSelectorAvailableRegister"), 0u);
    expect_error(regs.read_string("DeviceIDRegister", text), GC_ERR_INVALID_INDEX, "DeviceSelector >= iNumDevices");
    EXPECT_EQ(iface->builds.load(), 1);
}

TEST_F(FeaturesTest, InterfaceGigEVisionLists)
{
    InterfaceInfo gev = make_interface("gev0", "GEV");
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

    ASSERT_TRUE(regs.write<uint32_t>("GevInterfaceSubnetSelectorRegister", 1).ok());
    uint32_t v = 0;
    expect_error(regs.read("GevInterfaceSubnetIPAddressRegister", v), GC_ERR_INVALID_INDEX,
                 "GevInterfaceSubnetIPAddress (1) >= num items (1)");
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
    const std::set<std::string> common =
        names({"DeviceID", "DeviceSerialNumber", "DeviceVendorName", "DeviceModelName", "DeviceVersion", "DeviceType",
               "DeviceDisplayName", "DeviceTimestampFrequency", "DeviceAccessStatus", "DeviceEndianessMechanism",
               "StreamSelector", "StreamID"});
    DeviceInfo gev = make_device("gev1", "GEV");
    gev.family_name = "Hawk";
    gev.manufacturer_info = "made here";
    gev.user_defined_name = "not a feature";
    gev.mac_address = 0x0000A1B2C3D4E5F6;
    gev.ip_address = 0xC0A80105;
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
    InterfaceInfo gev = make_interface("gev0", "GEV");
    gev.subnets = {{0x0A000001, 0xFF000000}};
    gev.gateways = {0x0A0000FE};
    state->interfaces.push_back(gev);
    state->devices["gev0"] = {make_device("cam0", "GEV"), make_device("cam1", "U3V")};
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

    std::string full(256, 'x');
    ASSERT_TRUE(regs.read_bytes("DeviceIDRegister", full.data(), full.size()).ok());
    EXPECT_EQ(full, std::string("dev0") + std::string(252, '\0'));
    EXPECT_EQ(regs.string("DeviceSerialNumberRegister"), "SN-dev0");
    EXPECT_EQ(regs.string("DeviceVersionRegister"), "v1.dev0");
    EXPECT_EQ(regs.string("DeviceDisplayNameRegister"), "Camera dev0");
    EXPECT_EQ(regs.value<uint32_t>("DeviceTypeRegister"), 5u);
    EXPECT_EQ(regs.value<uint32_t>("DeviceAccessStatusRegister"), 5u);
    EXPECT_EQ(regs.value<uint64_t>("DeviceTimestampFrequencyRegister"), 1000000000u);
    EXPECT_EQ(regs.string("StreamIDRegister"), "dev0/Stream0");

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
        uint32_t type = 99;
        ASSERT_TRUE(device->tl_type_to_device_type(type).ok());
        EXPECT_EQ(type, value) << tl;
    }
    state->devices["if0"] = {make_device("long", std::string(32, 'L'))};
    ASSERT_TRUE(iface->update_device_list(nullptr, 0).ok());
    uint32_t type = 0;
    EXPECT_EQ(open_device(*iface, "long")->tl_type_to_device_type(type).code, GC_ERR_BUFFER_TOO_SMALL);
}
