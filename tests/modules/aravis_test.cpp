// Every feature of the system, interface and device descriptions read by an
// independent GenApi engine (Aravis's), whose register accesses go through
// GCReadPort / GCWritePort on the module's port, compared with the answers
// of the C interface's info queries.
#include "aravis_engine.hpp"
#include "cti.hpp"
#include "long_texts.hpp"
#include "modules_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

using namespace GenTL;
using namespace modules_test;
using vd_test::info_text;
using vd_test::info_value;
using vd_test::whole_info_text;

namespace {

// Aravis over one of the module's ports; reading a command executes it.
struct Engine : vd_test::AravisEngine {
    // The engine reads through the same module that the fixtures reach with cti(), so its port
    // accesses and the test's info queries see one shared state.
    explicit Engine(void* port) : AravisEngine(cti(), port, Commands::execute) {}
    // Every feature except those whose value only an event carries (they
    // live on the event's own port).
    std::map<std::string, std::string> read_all() { return AravisEngine::read_all("Event"); }
};

// Turns a transport-layer type string into the enumeration entry name the description uses: "GEV"
// becomes "GigEVision" and "U3V" becomes "USB3Vision". Any other string is returned unchanged and
// must already match an entry name.
std::string enum_entry_name(const char* tl_type)
{
    const std::string t = tl_type;
    if (t == "GEV")
        return "GigEVision";
    if (t == "U3V")
        return "USB3Vision";
    return t;
}

// The parameter picks the module's setup. Zero uses interface "if0" with devices such as "dev1".
// Any nonzero value also sets gev, which uses interface "gev0", devices "gcamN" and the Gev*
// features.
class AravisTest : public ::testing::TestWithParam<int> {
protected:
    Cti& p = cti();
    TL_HANDLE hTL = nullptr;
    bool gev = false;

    void SetUp() override
    {
        gev = GetParam() != 0;
        // Reset runs before GCInitLib so that the library starts from the configuration chosen by
        // the parameter.
        p.Reset(GetParam());
        ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(p.TLOpen(&hTL), GC_ERR_SUCCESS);
    }
    void TearDown() override
    {
        p.GCCloseLib();
        // The tests open interfaces and devices without closing them, so this count reaches zero
        // only if GCCloseLib releases every handle still open.
        EXPECT_EQ(p.ObjectTrackerCount(), 0u);
    }
};

} // namespace

TEST_P(AravisTest, SystemFeaturesMatchTheInfoAnswers)
{
    Engine engine(hTL);
    // A snapshot taken once. map::operator[] inserts an empty string for a name the engine did not
    // report, so a missing feature compares as "" against the info answer instead of throwing.
    auto values = engine.read_all();
    // info_text wraps a query that takes an info type, a buffer and a size, and returns the text
    // that query answers.
    const auto tl = [&](TL_INFO_CMD cmd) {
        return info_text([&](auto t, auto b, auto s) { return p.TLGetInfo(hTL, cmd, t, b, s); });
    };
    EXPECT_EQ(values["TLID"], tl(TL_INFO_ID));
    EXPECT_EQ(values["TLVendorName"], tl(TL_INFO_VENDOR));
    EXPECT_EQ(values["TLModelName"], tl(TL_INFO_MODEL));
    EXPECT_EQ(values["TLVersion"], tl(TL_INFO_VERSION));
    EXPECT_EQ(values["TLFileName"], tl(TL_INFO_NAME));
    EXPECT_EQ(values["TLPath"], tl(TL_INFO_PATHNAME));
    EXPECT_EQ(values["TLDisplayName"], tl(TL_INFO_DISPLAYNAME));
    // TLType is an enumeration, so the engine gives the entry name and the info answer has to pass
    // through enum_entry_name first.
    EXPECT_EQ(values["TLType"], enum_entry_name(tl(TL_INFO_TLTYPE).c_str()));
    // Integer features come out of the engine as decimal text, so the info query's number goes
    // through std::to_string before the comparison.
    EXPECT_EQ(values["GenTLVersionMajor"], std::to_string(info_value<uint32_t>([&](auto t, auto b, auto s) {
                  return p.TLGetInfo(hTL, TL_INFO_GENTL_VER_MAJOR, t, b, s);
              })));
    EXPECT_EQ(values["GenTLVersionMinor"], std::to_string(info_value<uint32_t>([&](auto t, auto b, auto s) {
                  return p.TLGetInfo(hTL, TL_INFO_GENTL_VER_MINOR, t, b, s);
              })));
    // No info query answers the SFNC version, so the expected 1.2 is fixed here.
    EXPECT_EQ(values["GenTLSFNCVersionMajor"], "1");
    EXPECT_EQ(values["GenTLSFNCVersionMinor"], "2");

    uint32_t count = 0;
    ASSERT_EQ(p.TLGetNumInterfaces(hTL, &count), GC_ERR_SUCCESS);
    for (uint32_t i = 0; i < count; ++i) {
        // Writing the selector goes through GCWritePort. The Interface* features read after it
        // must then describe entry i, not the snapshot taken above.
        engine.set_integer("InterfaceSelector", i);
        // size goes in as the buffer's capacity, 256 bytes, and TLGetInterfaceID sets it to the
        // length it used.
        char id[256] = {};
        size_t size = sizeof(id);
        ASSERT_EQ(p.TLGetInterfaceID(hTL, i, id, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(engine.value("InterfaceID"), id);
        EXPECT_EQ(engine.value("InterfaceDisplayName"), info_text([&](auto t, auto b, auto s) {
                      return p.TLGetInterfaceInfo(hTL, id, INTERFACE_INFO_DISPLAYNAME, t, b, s);
                  }));
        // The value is read with each entry selected but not compared. Only the last interface's
        // value is checked, below.
        if (gev)
            engine.value("GevInterfaceDefaultIPAddress");
    }
    if (gev) {
        // count - 1 relies on the GigE Vision interface being listed last.
        engine.set_integer("InterfaceSelector", count - 1); // the GigE Vision interface
        // The expected value is the decimal text of this integer, because integer features read
        // back in decimal.
        EXPECT_EQ(engine.value("GevInterfaceDefaultIPAddress"), std::to_string(0xC0A80A01));
        EXPECT_EQ(engine.value("GevInterfaceMACAddress"), std::to_string(0x0000A0B1C2D3E4F5));
    }
}

TEST_P(AravisTest, InterfaceFeaturesMatchTheInfoAnswers)
{
    const char* iface_id = gev ? "gev0" : "if0";
    IF_HANDLE hIf = nullptr;
    ASSERT_EQ(p.TLOpenInterface(hTL, iface_id, &hIf), GC_ERR_SUCCESS);
    DEV_HANDLE hDev = nullptr;
    // A device is open before the engine takes its snapshot, so the device list includes one whose
    // access status reflects that open.
    ASSERT_EQ(p.IFOpenDevice(hIf, gev ? "gcam1" : "dev1", DEVICE_ACCESS_EXCLUSIVE, &hDev), GC_ERR_SUCCESS);
    Engine engine(hIf);
    auto values = engine.read_all();
    const auto ifinfo = [&](INTERFACE_INFO_CMD cmd) {
        return info_text([&](auto t, auto b, auto s) { return p.IFGetInfo(hIf, cmd, t, b, s); });
    };
    EXPECT_EQ(values["InterfaceID"], ifinfo(INTERFACE_INFO_ID));
    EXPECT_EQ(values["InterfaceDisplayName"], ifinfo(INTERFACE_INFO_DISPLAYNAME));
    EXPECT_EQ(values["InterfaceType"], enum_entry_name(ifinfo(INTERFACE_INFO_TLTYPE).c_str()));
    EXPECT_EQ(values["InterfaceTLVersionMajor"], "1");
    EXPECT_EQ(values["InterfaceTLVersionMinor"], "5");

    // Maps the numeric DEVICE_ACCESS_STATUS answers to the enumeration's entry names. at() throws
    // for any value outside 0–6, and GoogleTest reports that as a failure of the test.
    static const std::map<int, std::string> access_names = {{0, "Unknown"},     {1, "ReadWrite"}, {2, "ReadOnly"},
                                                            {3, "NoAccess"},    {4, "Busy"},      {5, "OpenReadWrite"},
                                                            {6, "OpenReadOnly"}};
    uint32_t count = 0;
    ASSERT_EQ(p.IFGetNumDevices(hIf, &count), GC_ERR_SUCCESS);
    // At least two entries are needed. The loop covers them all, and selector 0 is revisited after
    // it.
    ASSERT_GT(count, 1u);
    for (uint32_t i = 0; i < count; ++i) {
        engine.set_integer("DeviceSelector", i);
        char id[256] = {};
        size_t size = sizeof(id);
        ASSERT_EQ(p.IFGetDeviceID(hIf, i, id, &size), GC_ERR_SUCCESS);
        const auto dev = [&](DEVICE_INFO_CMD cmd) {
            return info_text([&](auto t, auto b, auto s) { return p.IFGetDeviceInfo(hIf, id, cmd, t, b, s); });
        };
        EXPECT_EQ(engine.value("DeviceID"), id);
        EXPECT_EQ(engine.value("DeviceVendorName"), dev(DEVICE_INFO_VENDOR));
        EXPECT_EQ(engine.value("DeviceModelName"), dev(DEVICE_INFO_MODEL));
        EXPECT_EQ(engine.value("DeviceSerialNumber"), dev(DEVICE_INFO_SERIAL_NUMBER));
        EXPECT_EQ(engine.value("DeviceVersion"), dev(DEVICE_INFO_VERSION));
        const int32_t status = info_value<int32_t>(
            [&](auto t, auto b, auto s) { return p.IFGetDeviceInfo(hIf, id, DEVICE_INFO_ACCESS_STATUS, t, b, s); });
        // The device ID is streamed into the failure message, so a mismatch names the entry it
        // happened on.
        EXPECT_EQ(engine.value("DeviceAccessStatus"), access_names.at(status)) << id;
        EXPECT_EQ(engine.value("DeviceTLVersionMajor"), "1");
        EXPECT_EQ(engine.value("DeviceTLVersionMinor"), "5");
        if (gev) {
            engine.value("GevDeviceIPAddress");
            engine.value("GevDeviceMACAddress");
        }
    }
    // The loop left the last index selected. The checks below are about entry 0.
    engine.set_integer("DeviceSelector", 0);
    // In the non-GigE setup, entry 0 has no user-defined name, and the engine reports its
    // not_available marker for it.
    EXPECT_EQ(engine.value("DeviceUserID"), gev ? "gate camera" : Engine::not_available);
    if (gev) {
        EXPECT_EQ(engine.value("GevDeviceIPAddress"), std::to_string(0xC0A80A10));
        EXPECT_EQ(engine.value("GevDeviceMACAddress"), std::to_string(0x0000001122334455));
        // Subnet features follow this selector just as device features follow DeviceSelector.
        // Index 1 is the second subnet entry.
        engine.set_integer("GevInterfaceSubnetSelector", 1);
        EXPECT_EQ(engine.value("GevInterfaceSubnetIPAddress"), std::to_string(0x0A000001));
        EXPECT_EQ(engine.value("GevInterfaceSubnetMask"), std::to_string(0xFF000000));
        EXPECT_EQ(engine.value("GevInterfaceGateway"), std::to_string(0xC0A80AFE));
    }
}

TEST_P(AravisTest, DeviceFeaturesMatchTheInfoAnswers)
{
    IF_HANDLE hIf = nullptr;
    ASSERT_EQ(p.TLOpenInterface(hTL, gev ? "gev0" : "if0", &hIf), GC_ERR_SUCCESS);
    DEV_HANDLE hDev = nullptr;
    // Each parameter opens a different device here from the one in the interface test ("gcam0" or
    // "dev2").
    ASSERT_EQ(p.IFOpenDevice(hIf, gev ? "gcam0" : "dev2", DEVICE_ACCESS_EXCLUSIVE, &hDev), GC_ERR_SUCCESS);
    Engine engine(hDev);
    auto values = engine.read_all();
    const auto dev = [&](DEVICE_INFO_CMD cmd) {
        return info_text([&](auto t, auto b, auto s) { return p.DevGetInfo(hDev, cmd, t, b, s); });
    };
    EXPECT_EQ(values["DeviceID"], dev(DEVICE_INFO_ID));
    EXPECT_EQ(values["DeviceSerialNumber"], dev(DEVICE_INFO_SERIAL_NUMBER));
    EXPECT_EQ(values["DeviceVendorName"], dev(DEVICE_INFO_VENDOR));
    EXPECT_EQ(values["DeviceModelName"], dev(DEVICE_INFO_MODEL));
    EXPECT_EQ(values["DeviceVersion"], dev(DEVICE_INFO_VERSION));
    EXPECT_EQ(values["DeviceDisplayName"], dev(DEVICE_INFO_DISPLAYNAME));
    // DeviceType has an entry for GigE Vision devices only. Every other transport-layer type is
    // expected to read as "Custom".
    EXPECT_EQ(values["DeviceType"],
              enum_entry_name(dev(DEVICE_INFO_TLTYPE).c_str()) == "GigEVision" ? "GigEVision" : "Custom");
    EXPECT_EQ(values["DeviceTimestampFrequency"], std::to_string(info_value<uint64_t>([&](auto t, auto b, auto s) {
                  return p.DevGetInfo(hDev, DEVICE_INFO_TIMESTAMP_FREQUENCY, t, b, s);
              })));
    // The info query answers 5 for the exclusively opened device, and the next line expects the
    // engine's name for it. Together they tie 5 to "OpenReadWrite", as access_names does.
    EXPECT_EQ(info_value<int32_t>(
                  [&](auto t, auto b, auto s) { return p.DevGetInfo(hDev, DEVICE_INFO_ACCESS_STATUS, t, b, s); }),
              5);
    EXPECT_EQ(values["DeviceAccessStatus"], "OpenReadWrite");
    EXPECT_EQ(values["DeviceEndianessMechanism"], "Standard");
    // Only stream 0 is checked, and StreamID must equal the ID that DevGetDataStreamID gives for
    // index 0.
    EXPECT_EQ(values["StreamSelector"], "0");
    char stream[256] = {};
    size_t size = sizeof(stream);
    ASSERT_EQ(p.DevGetDataStreamID(hDev, 0, stream, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(values["StreamID"], stream);
    if (gev) {
        EXPECT_EQ(values["DeviceFamilyName"], "Hawk");
        EXPECT_EQ(values["DeviceManufacturerInfo"], "test unit");
        EXPECT_EQ(values["GevDeviceIPAddress"], std::to_string(0xC0A80A10));
        EXPECT_EQ(values["GevDeviceMACAddress"], std::to_string(0x0000001122334455));
        EXPECT_EQ(values["DeviceChunkDataFormat"], "GigEVision");
    }
}

// A device without a serial number or version: the interface's features of
// the selected device say so as the device's own do, by being unavailable.
TEST_P(AravisTest, TextsASelectedDeviceLacksAreUnavailable)
{
    const char* iface_id = gev ? "gev0" : "if0";
    const char* bare = gev ? "gcam1" : "dev1";
    // The serial number is dropped before the interface is opened. IFUpdateDeviceList then
    // refreshes the list so that it carries the device without it, with a 1000 ms timeout.
    p.DropSerialNumber(iface_id, bare);
    IF_HANDLE hIf = nullptr;
    ASSERT_EQ(p.TLOpenInterface(hTL, iface_id, &hIf), GC_ERR_SUCCESS);
    ASSERT_EQ(p.IFUpdateDeviceList(hIf, nullptr, 1000), GC_ERR_SUCCESS);
    // The interface engine is built before the device is opened. The device's own engine, built
    // next, reads through the device port.
    Engine engine(hIf);
    DEV_HANDLE hDev = nullptr;
    ASSERT_EQ(p.IFOpenDevice(hIf, bare, DEVICE_ACCESS_EXCLUSIVE, &hDev), GC_ERR_SUCCESS);
    Engine device_engine(hDev);
    for (const char* feature : {"DeviceSerialNumber", "DeviceVersion"}) {
        SCOPED_TRACE(feature);
        // The test expects the bare device at index 1 and a device with both texts at index 0. The
        // selector is written anew on each pass so that both features see both entries.
        engine.set_integer("DeviceSelector", 1);
        EXPECT_EQ(engine.value(feature), Engine::not_available);
        EXPECT_EQ(device_engine.value(feature), Engine::not_available);
        engine.set_integer("DeviceSelector", 0);
        // Entry 0 still has the text, so unavailability is tied to the selected device and not to
        // the feature as a whole.
        EXPECT_NE(engine.value(feature), Engine::not_available);
    }
}

// Names each instantiation by its parameter: 0 gives "Mixed" and 1 gives "GigEVision" in the test
// names.
INSTANTIATE_TEST_SUITE_P(TlTypes, AravisTest, ::testing::Values(0, 1), [](const auto& tested) {
    return tested.param ? std::string("GigEVision") : std::string("Mixed");
});

namespace {

// The parameter is the length, in characters, of the texts that AddTextsOfLength adds.
class AravisLongTextsTest : public ::testing::TestWithParam<uint32_t> {
protected:
    Cti& p = cti();

    void SetUp() override
    {
        // Always the zero setup, so interface "if0" exists for the test to open.
        p.Reset(0);
        ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    }
    void TearDown() override
    {
        p.GCCloseLib();
        EXPECT_EQ(p.ObjectTrackerCount(), 0u);
    }
};

} // namespace

// Texts of any length read whole by the engine: those of the interfaces and
// devices listed after the engine took the description (the selected
// entry's), and those a module has from its start.
TEST_P(AravisLongTextsTest, EveryStringOfEveryPortReadsItsWholeText)
{
    const uint32_t length = GetParam();
    TL_HANDLE hTL = nullptr;
    ASSERT_EQ(p.TLOpen(&hTL), GC_ERR_SUCCESS);
    IF_HANDLE hIf = nullptr;
    ASSERT_EQ(p.TLOpenInterface(hTL, "if0", &hIf), GC_ERR_SUCCESS);
    // Both engines exist before the long texts are added. The new entries can reach them only
    // through selectors, not through anything the engines loaded at construction.
    Engine system_engine(hTL);
    Engine interface_engine(hIf);
    p.AddTextsOfLength(length);

    // The engine's command refreshes the module's interface list, so that TLGetNumInterfaces below
    // already counts the added interfaces.
    system_engine.execute("InterfaceUpdateList");
    uint32_t count = 0;
    ASSERT_EQ(p.TLGetNumInterfaces(hTL, &count), GC_ERR_SUCCESS);
    std::string long_interface;
    for (uint32_t i = 0; i < count; ++i) {
        system_engine.set_integer("InterfaceSelector", i);
        // TLGetInterfaceID takes no info type, so the lambda ignores the first argument that
        // whole_info_text passes.
        const std::string id = whole_info_text([&](auto, auto b, auto s) { return p.TLGetInterfaceID(hTL, i, b, s); });
        EXPECT_EQ(system_engine.value("InterfaceID"), id);
        EXPECT_EQ(system_engine.value("InterfaceDisplayName"), whole_info_text([&](auto t, auto b, auto s) {
                      return p.TLGetInterfaceInfo(hTL, id.c_str(), INTERFACE_INFO_DISPLAYNAME, t, b, s);
                  }));
        // The interface whose ID is exactly length characters long is taken as the added one and
        // kept for opening later.
        if (id.size() == length)
            long_interface = id;
    }
    ASSERT_FALSE(long_interface.empty());

    // The selected device's texts, of each listed device.
    const auto check_listed = [&](IF_HANDLE iface, Engine& engine) -> std::string {
        // The list is refreshed through the engine, as for interfaces. The lambda returns the ID
        // of the device whose ID has exactly length characters, or an empty string if none does.
        engine.execute("DeviceUpdateList");
        uint32_t devices = 0;
        EXPECT_EQ(p.IFGetNumDevices(iface, &devices), GC_ERR_SUCCESS);
        std::string long_device;
        for (uint32_t i = 0; i < devices; ++i) {
            engine.set_integer("DeviceSelector", i);
            const std::string id =
                whole_info_text([&](auto, auto b, auto s) { return p.IFGetDeviceID(iface, i, b, s); });
            SCOPED_TRACE(id);
            const auto dev = [&](DEVICE_INFO_CMD cmd) {
                return whole_info_text(
                    [&](auto t, auto b, auto s) { return p.IFGetDeviceInfo(iface, id.c_str(), cmd, t, b, s); });
            };
            EXPECT_EQ(engine.value("DeviceID"), id);
            EXPECT_EQ(engine.value("DeviceVendorName"), dev(DEVICE_INFO_VENDOR));
            EXPECT_EQ(engine.value("DeviceModelName"), dev(DEVICE_INFO_MODEL));
            EXPECT_EQ(engine.value("DeviceSerialNumber"), dev(DEVICE_INFO_SERIAL_NUMBER));
            EXPECT_EQ(engine.value("DeviceVersion"), dev(DEVICE_INFO_VERSION));
            // The user-defined name and a serial number of the full length are checked only on the
            // long device.
            if (id.size() == length) {
                long_device = id;
                EXPECT_EQ(engine.value("DeviceUserID"), dev(DEVICE_INFO_USER_DEFINED_NAME));
                EXPECT_EQ(dev(DEVICE_INFO_SERIAL_NUMBER).size(), length);
            }
        }
        return long_device;
    };
    const std::string long_device = check_listed(hIf, interface_engine);
    ASSERT_FALSE(long_device.empty());

    // A device and an interface opened with texts of that length.
    DEV_HANDLE hDev = nullptr;
    // The long device is opened by its long ID, which tests passing a long text into the C
    // interface as well as reading one out.
    ASSERT_EQ(p.IFOpenDevice(hIf, long_device.c_str(), DEVICE_ACCESS_EXCLUSIVE, &hDev), GC_ERR_SUCCESS);
    {
        Engine engine(hDev);
        const auto dev = [&](DEVICE_INFO_CMD cmd) {
            return whole_info_text([&](auto t, auto b, auto s) { return p.DevGetInfo(hDev, cmd, t, b, s); });
        };
        auto values = engine.read_all();
        EXPECT_EQ(values["DeviceID"], long_device);
        EXPECT_EQ(values["DeviceSerialNumber"], dev(DEVICE_INFO_SERIAL_NUMBER));
        EXPECT_EQ(values["DeviceVendorName"], dev(DEVICE_INFO_VENDOR));
        EXPECT_EQ(values["DeviceModelName"], dev(DEVICE_INFO_MODEL));
        EXPECT_EQ(values["DeviceVersion"], dev(DEVICE_INFO_VERSION));
        EXPECT_EQ(values["DeviceDisplayName"], dev(DEVICE_INFO_DISPLAYNAME));
        // Besides matching the info answer, the display name must keep all of its characters, e.g.
        // 5000 for the last length.
        EXPECT_EQ(values["DeviceDisplayName"].size(), length);
        // The stream ID is the device ID followed by "/Stream0". With a 300-character device ID,
        // that makes 308 characters.
        EXPECT_EQ(values["StreamID"], long_device + "/Stream0");
    }
    IF_HANDLE hLong = nullptr;
    ASSERT_EQ(p.TLOpenInterface(hTL, long_interface.c_str(), &hLong), GC_ERR_SUCCESS);
    {
        Engine engine(hLong);
        EXPECT_EQ(engine.value("InterfaceID"), long_interface);
        EXPECT_EQ(engine.value("InterfaceDisplayName"), whole_info_text([&](auto t, auto b, auto s) {
                      return p.IFGetInfo(hLong, INTERFACE_INFO_DISPLAYNAME, t, b, s);
                  }));
        // The long interface must list a long device of its own, found with the same checks as the
        // first interface.
        EXPECT_FALSE(check_listed(hLong, engine).empty());
    }

    // A system opened now has transport-layer texts of that length.
    ASSERT_EQ(p.TLClose(hTL), GC_ERR_SUCCESS);
    // Only a system opened after AddTextsOfLength carries transport-layer texts of that length, so
    // the system is closed and opened again before its features are read.
    ASSERT_EQ(p.TLOpen(&hTL), GC_ERR_SUCCESS);
    Engine engine(hTL);
    auto values = engine.read_all();
    const auto tl = [&](TL_INFO_CMD cmd) {
        return whole_info_text([&](auto t, auto b, auto s) { return p.TLGetInfo(hTL, cmd, t, b, s); });
    };
    EXPECT_EQ(values["TLID"], tl(TL_INFO_ID));
    EXPECT_EQ(values["TLVendorName"], tl(TL_INFO_VENDOR));
    EXPECT_EQ(values["TLVendorName"].size(), length);
    EXPECT_EQ(values["TLModelName"], tl(TL_INFO_MODEL));
    EXPECT_EQ(values["TLVersion"], tl(TL_INFO_VERSION));
    EXPECT_EQ(values["TLFileName"], tl(TL_INFO_NAME));
    EXPECT_EQ(values["TLPath"], tl(TL_INFO_PATHNAME));
    EXPECT_EQ(values["TLDisplayName"], tl(TL_INFO_DISPLAYNAME));
}

// 255 characters plus the terminating zero fill 256 bytes exactly, while 256 characters need 257.
// The remaining lengths go well past that.
INSTANTIATE_TEST_SUITE_P(Lengths, AravisLongTextsTest, ::testing::Values(255u, 256u, 300u, 1000u, 5000u));
