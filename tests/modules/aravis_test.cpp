// Every feature of the system, interface and device descriptions read by an
// independent GenApi engine (Aravis's), whose register accesses go through
// GCReadPort / GCWritePort on the module's port, compared with the answers
// of the C interface's info queries.
#include "cti.hpp"
#include "modules_support.hpp"

#include <arv.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

using namespace GenTL;
using namespace modules_test;

// ---------------------------------------------------------------- port device
// An ArvDevice whose memory is a GenTL port of the producer.
G_DECLARE_FINAL_TYPE(ModPortDevice, mod_port_device, MOD, PORT_DEVICE, ArvDevice)

struct _ModPortDevice {
    ArvDevice parent_instance;
    void* port;
};

G_DEFINE_TYPE(ModPortDevice, mod_port_device, ARV_TYPE_DEVICE)

namespace {

gboolean port_read(ArvDevice* device, guint64 address, guint32 size, void* buffer, GError** error)
{
    size_t n = size;
    const GC_ERROR e = cti().GCReadPort(MOD_PORT_DEVICE(device)->port, address, buffer, &n);
    if (e != GC_ERR_SUCCESS) {
        g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR, "GCReadPort %d: %s", e,
                    cti().last_error_text().c_str());
        return FALSE;
    }
    return TRUE;
}

gboolean port_write(ArvDevice* device, guint64 address, guint32 size, void* buffer, GError** error)
{
    size_t n = size;
    const GC_ERROR e = cti().GCWritePort(MOD_PORT_DEVICE(device)->port, address, buffer, &n);
    if (e != GC_ERR_SUCCESS) {
        g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR, "GCWritePort %d: %s", e,
                    cti().last_error_text().c_str());
        return FALSE;
    }
    return TRUE;
}

gboolean port_read_register(ArvDevice* device, guint64 address, guint32* value, GError** error)
{
    return port_read(device, address, 4, value, error);
}

gboolean port_write_register(ArvDevice* device, guint64 address, guint32 value, GError** error)
{
    return port_write(device, address, 4, &value, error);
}

} // namespace

static void mod_port_device_init(ModPortDevice* self) { self->port = nullptr; }

static void mod_port_device_class_init(ModPortDeviceClass* klass)
{
    ArvDeviceClass* device_class = ARV_DEVICE_CLASS(klass);
    device_class->read_memory = port_read;
    device_class->write_memory = port_write;
    device_class->read_register = port_read_register;
    device_class->write_register = port_write_register;
}

namespace {

// Aravis over one port: the description read through the port, parsed by Aravis.
class Engine {
public:
    static constexpr const char* not_available = "(not available)";

    explicit Engine(void* port) : xml_(read_xml(port)), description_(xml_)
    {
        device_ = MOD_PORT_DEVICE(g_object_new(mod_port_device_get_type(), nullptr));
        device_->port = port;
        gc_ = arv_gc_new(ARV_DEVICE(device_), xml_.data(), xml_.size());
        arv_gc_set_register_cache_policy(gc_, ARV_REGISTER_CACHE_POLICY_DISABLE);
    }
    ~Engine()
    {
        g_object_unref(gc_);
        g_object_unref(device_);
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    const Description& description() const { return description_; }

    // The feature's value as text (enumerations by entry name); a command
    // is executed. Fails the test on any engine error.
    std::string value(const std::string& name)
    {
        ArvGcNode* node = arv_gc_get_node(gc_, name.c_str());
        if (node == nullptr) {
            ADD_FAILURE() << "Aravis has no node " << name;
            return {};
        }
        GError* error = nullptr;
        std::string out;
        if (ARV_IS_GC_FEATURE_NODE(node) && !arv_gc_feature_node_is_available(ARV_GC_FEATURE_NODE(node), &error)) {
            if (error != nullptr) {
                ADD_FAILURE() << name << " availability: " << error->message;
                g_error_free(error);
            }
            return not_available;
        }
        if (ARV_IS_GC_ENUMERATION(node)) {
            const char* v = arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(node), &error);
            out = v != nullptr ? v : "";
        } else if (ARV_IS_GC_COMMAND(node)) {
            arv_gc_command_execute(ARV_GC_COMMAND(node), &error);
            out = "executed";
        } else if (ARV_IS_GC_STRING(node)) {
            const char* v = arv_gc_string_get_value(ARV_GC_STRING(node), &error);
            out = v != nullptr ? v : "";
        } else if (ARV_IS_GC_INTEGER(node)) {
            out = std::to_string(arv_gc_integer_get_value(ARV_GC_INTEGER(node), &error));
        } else {
            ADD_FAILURE() << name << " is of no kind this test reads";
        }
        if (error != nullptr) {
            ADD_FAILURE() << name << ": " << error->message;
            g_error_free(error);
        }
        return out;
    }
    void set_integer(const std::string& name, int64_t value)
    {
        GError* error = nullptr;
        arv_gc_integer_set_value(ARV_GC_INTEGER(arv_gc_get_node(gc_, name.c_str())), value, &error);
        if (error != nullptr) {
            ADD_FAILURE() << name << ": " << error->message;
            g_error_free(error);
        }
    }
    // Every feature of the description except those whose value only an
    // event carries (they live on the event's own port).
    std::map<std::string, std::string> read_all()
    {
        std::map<std::string, std::string> values;
        for (const auto& name : description_.feature_names())
            if (name.rfind("Event", 0) != 0)
                values[name] = value(name);
        return values;
    }

private:
    static std::string read_xml(void* port)
    {
        char url[512] = {};
        size_t size = sizeof(url);
        EXPECT_EQ(cti().GCGetPortURL(port, url, &size), GC_ERR_SUCCESS);
        const auto local = parse_local_url(url);
        if (!local)
            return {};
        std::string xml(local->length, '\0');
        size = xml.size();
        EXPECT_EQ(cti().GCReadPort(port, local->address, xml.data(), &size), GC_ERR_SUCCESS);
        return xml;
    }

    std::string xml_;
    Description description_;
    ModPortDevice* device_ = nullptr;
    ArvGc* gc_ = nullptr;
};

std::string enum_entry_name(const char* tl_type)
{
    const std::string t = tl_type;
    if (t == "GEV")
        return "GigEVision";
    if (t == "U3V")
        return "USB3Vision";
    return t;
}

class AravisTest : public ::testing::TestWithParam<int> {
protected:
    Cti& p = cti();
    TL_HANDLE hTL = nullptr;
    bool gev = false;

    void SetUp() override
    {
        gev = GetParam() != 0;
        p.Reset(GetParam());
        ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(p.TLOpen(&hTL), GC_ERR_SUCCESS);
    }
    void TearDown() override
    {
        p.GCCloseLib();
        EXPECT_EQ(p.ObjectTrackerCount(), 0u);
    }

    template <class F>
    std::string info_text(F query)
    {
        INFO_DATATYPE type = 0;
        char buffer[4200] = {};
        size_t size = sizeof(buffer);
        EXPECT_EQ(query(&type, buffer, &size), GC_ERR_SUCCESS);
        return buffer;
    }
    template <class T, class F>
    T info_value(F query)
    {
        INFO_DATATYPE type = 0;
        T value{};
        size_t size = sizeof(value);
        EXPECT_EQ(query(&type, &value, &size), GC_ERR_SUCCESS);
        return value;
    }
};

} // namespace

TEST_P(AravisTest, SystemFeaturesMatchTheInfoAnswers)
{
    Engine engine(hTL);
    auto values = engine.read_all();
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
    EXPECT_EQ(values["TLType"], enum_entry_name(tl(TL_INFO_TLTYPE).c_str()));
    EXPECT_EQ(values["GenTLVersionMajor"],
              std::to_string(info_value<uint32_t>([&](auto t, auto b, auto s) {
                  return p.TLGetInfo(hTL, TL_INFO_GENTL_VER_MAJOR, t, b, s);
              })));
    EXPECT_EQ(values["GenTLVersionMinor"],
              std::to_string(info_value<uint32_t>([&](auto t, auto b, auto s) {
                  return p.TLGetInfo(hTL, TL_INFO_GENTL_VER_MINOR, t, b, s);
              })));
    EXPECT_EQ(values["GenTLSFNCVersionMajor"], "1");
    EXPECT_EQ(values["GenTLSFNCVersionMinor"], "2");

    uint32_t count = 0;
    ASSERT_EQ(p.TLGetNumInterfaces(hTL, &count), GC_ERR_SUCCESS);
    for (uint32_t i = 0; i < count; ++i) {
        engine.set_integer("InterfaceSelector", i);
        char id[256] = {};
        size_t size = sizeof(id);
        ASSERT_EQ(p.TLGetInterfaceID(hTL, i, id, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(engine.value("InterfaceID"), id);
        EXPECT_EQ(engine.value("InterfaceDisplayName"), info_text([&](auto t, auto b, auto s) {
                      return p.TLGetInterfaceInfo(hTL, id, INTERFACE_INFO_DISPLAYNAME, t, b, s);
                  }));
        if (gev)
            engine.value("GevInterfaceDefaultIPAddress");
    }
    if (gev) {
        engine.set_integer("InterfaceSelector", count - 1); // the GigE Vision interface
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

    static const std::map<int, std::string> access_names = {{0, "Unknown"}, {1, "ReadWrite"},     {2, "ReadOnly"},
                                                            {3, "NoAccess"}, {4, "Busy"},         {5, "OpenReadWrite"},
                                                            {6, "OpenReadOnly"}};
    uint32_t count = 0;
    ASSERT_EQ(p.IFGetNumDevices(hIf, &count), GC_ERR_SUCCESS);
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
        EXPECT_EQ(engine.value("DeviceAccessStatus"), access_names.at(status)) << id;
        EXPECT_EQ(engine.value("DeviceTLVersionMajor"), "1");
        EXPECT_EQ(engine.value("DeviceTLVersionMinor"), "5");
        if (gev) {
            engine.value("GevDeviceIPAddress");
            engine.value("GevDeviceMACAddress");
        }
    }
    engine.set_integer("DeviceSelector", 0);
    EXPECT_EQ(engine.value("DeviceUserID"), gev ? "gate camera" : Engine::not_available);
    if (gev) {
        EXPECT_EQ(engine.value("GevDeviceIPAddress"), std::to_string(0xC0A80A10));
        EXPECT_EQ(engine.value("GevDeviceMACAddress"), std::to_string(0x0000001122334455));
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
    EXPECT_EQ(values["DeviceType"], enum_entry_name(dev(DEVICE_INFO_TLTYPE).c_str()) == "GigEVision" ? "GigEVision"
                                                                                                     : "Custom");
    EXPECT_EQ(values["DeviceTimestampFrequency"],
              std::to_string(info_value<uint64_t>(
                  [&](auto t, auto b, auto s) { return p.DevGetInfo(hDev, DEVICE_INFO_TIMESTAMP_FREQUENCY, t, b, s); })));
    EXPECT_EQ(info_value<int32_t>([&](auto t, auto b, auto s) {
                  return p.DevGetInfo(hDev, DEVICE_INFO_ACCESS_STATUS, t, b, s);
              }),
              5);
    EXPECT_EQ(values["DeviceAccessStatus"], "OpenReadWrite");
    EXPECT_EQ(values["DeviceEndianessMechanism"], "Standard");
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

INSTANTIATE_TEST_SUITE_P(TlTypes, AravisTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? std::string("GigEVision") : std::string("Mixed"); });
