// The remote device's description read by an independent GenApi engine
// (Aravis's, with register caching and range checks on), whose register
// accesses go through GCReadPort / GCWritePort: every feature of every port
// of every simulated camera reads and takes its own value back, its values
// agree with the C interface's answers, format changes leave nothing stale
// in the engine's cache, every Float takes its advertised bounds, and
// AcquisitionStart executed through the engine starts the stream. The
// interface's enumeration switches work through it too.
#include "aravis_engine.hpp"
#include "backend_support.hpp"
#include "schema_check.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace backend_test;

namespace {

// Aravis over one of the producer's ports; reading a command leaves it.
struct Engine : vd_test::AravisEngine {
    explicit Engine(void* port) : AravisEngine(producer(), port) {}
};

class GenApiTest : public BackendTest {
protected:
    // Lists the GigE Vision and USB3 Vision cameras as well.
    void enumerate_every_camera()
    {
        Engine engine(hIF);
        engine.set_boolean("EnumerationGigEVisionEnable", true);
        engine.set_boolean("EnumerationUSB3VisionEnable", true);
        ASSERT_EQ(p.IFUpdateDeviceList(hIF, nullptr, 1000), GC_ERR_SUCCESS);
    }
    // Runs body(engine) over the remote device of every simulated camera,
    // each opened for the call and closed after it.
    template <class Body>
    void on_every_remote_device(Body body)
    {
        ASSERT_NO_FATAL_FAILURE(enumerate_every_camera());
        for (const char* camera : {mono_camera, color_camera, analog_camera, gige_camera, usb3_camera}) {
            SCOPED_TRACE(camera);
            DEV_HANDLE dev = open_device(camera);
            ASSERT_NE(dev, nullptr);
            {
                Engine engine(remote_port(dev));
                body(engine);
            }
            ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
        }
    }
};

// The features an engine can read and write: not commands, and not the
// values that only an event carries (they sit on an event's own port).
std::vector<std::string> value_features(const vd_test::Description& d)
{
    const auto on_event_port = [&](const std::string& feature) {
        const std::string reg = d.register_of(feature);
        const std::string port = reg.empty() ? std::string() : d.child_text(reg, "pPort");
        return !port.empty() && static_cast<bool>(d.node(port).child("EventID"));
    };
    std::vector<std::string> out;
    for (const auto& name : d.feature_names())
        if (d.kind(name) != "Command" && !on_event_port(name))
            out.push_back(name);
    return out;
}

} // namespace

TEST_F(GenApiTest, EveryRemoteDeviceFeatureReadsThroughTheEngine)
{
    for (const char* camera : {mono_camera, color_camera, analog_camera}) {
        SCOPED_TRACE(camera);
        DEV_HANDLE dev = open_device(camera);
        ASSERT_NE(dev, nullptr);
        Engine engine(remote_port(dev));
        auto values = engine.read_all();
        EXPECT_GT(values.size(), 20u);
        EXPECT_EQ(values["AcquisitionMode"], "Continuous");
        EXPECT_EQ(values["DeviceType"], "Transmitter");
        EXPECT_EQ(values["DeviceScanType"], "Areascan");
        EXPECT_EQ(values["DeviceTLType"], "Custom");
        EXPECT_EQ(values["DeviceSFNCVersionMajor"], "2");
        EXPECT_EQ(values["DeviceSFNCVersionMinor"], "5");
        EXPECT_EQ(values["TLParamsLocked"], "0");
        // The device's identity, which consumers read first.
        const auto dev_info = [&](DEVICE_INFO_CMD cmd, GC_ERROR expected = GC_ERR_SUCCESS) {
            return info_text([&](auto t, auto b, auto sz) { return p.DevGetInfo(dev, cmd, t, b, sz); }, expected);
        };
        EXPECT_EQ(values["DeviceVendorName"], dev_info(DEVICE_INFO_VENDOR));
        EXPECT_EQ(values["DeviceModelName"], dev_info(DEVICE_INFO_MODEL));
        if (std::string_view(camera) == analog_camera) {
            dev_info(DEVICE_INFO_SERIAL_NUMBER, GC_ERR_NOT_AVAILABLE);
            EXPECT_FALSE(values.contains("DeviceSerialNumber")) << "a camera without a serial number shows none";
        } else {
            EXPECT_EQ(values["DeviceSerialNumber"], dev_info(DEVICE_INFO_SERIAL_NUMBER));
        }

        // The format features agree with the stream's payload.
        DS_HANDLE ds = open_stream(dev);
        EXPECT_EQ(values["PayloadSize"], std::to_string(payload_size(ds)));
        EXPECT_NE(values["PixelFormat"], "");
        ASSERT_EQ(p.DSClose(ds), GC_ERR_SUCCESS);
        ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
    }
}

TEST_F(GenApiTest, AcquisitionStartThroughTheEngineStartsTheStream)
{
    DEV_HANDLE dev = open_device(mono_camera);
    Engine engine(remote_port(dev));
    DS_HANDLE ds = open_stream(dev);
    const size_t payload = payload_size(ds);
    ASSERT_NO_FATAL_FAILURE(announce_and_queue(ds, payload, 5));
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(s->set_clock(VDSIM_CLOCK_MANUAL), VDSIM_OK);

    engine.execute("AcquisitionStart");
    EXPECT_EQ(s.counters().live_running, 1u);
    ASSERT_EQ(s->step_frames(mono_camera, 1, hang_limit_ms), VDSIM_OK);
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof(data);
    ASSERT_EQ(p.EventGetData(event, &data, &size, hang_limit_ms), GC_ERR_SUCCESS);
    EXPECT_EQ(info_value<size_t>([&](auto t, auto b, auto sz) {
                  return p.DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_SIZE_FILLED, t, b, sz);
              }),
              payload);
    engine.execute("AcquisitionStop");
    EXPECT_EQ(s.counters().live_running, 0u);
    ASSERT_EQ(p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
}

TEST_F(GenApiTest, EnumerationSwitchesThroughTheEngine)
{
    Engine engine(hIF);
    EXPECT_EQ(engine.value("EnumerationGigEVisionEnable"), "false");
    EXPECT_EQ(engine.value("EnumerationUSB3VisionEnable"), "false");
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(p.GCRegisterEvent(hIF, EVENT_MODULE, &event), GC_ERR_SUCCESS);
    engine.set_boolean("EnumerationUSB3VisionEnable", true);
    EXPECT_EQ(engine.value("EnumerationUSB3VisionEnable"), "true");
    const EventRecord r = wait_event(p, event, hang_limit_ms);
    ASSERT_EQ(r.result, GC_ERR_SUCCESS);
    EXPECT_EQ(module_event_id(p, event, r), "3001");
    ASSERT_EQ(p.IFUpdateDeviceList(hIF, nullptr, 1000), GC_ERR_SUCCESS);
    const auto ids = device_ids();
    EXPECT_NE(std::find(ids.begin(), ids.end(), usb3_camera), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), gige_camera), ids.end());
}

// Every feature of every port of every simulated camera reads without an
// error, and every writable one takes its current value back and reads it
// equal, through an engine that caches registers and checks ranges.
TEST_F(GenApiTest, EveryFeatureOfEveryPortReadsAndTakesItsValueBack)
{
    ASSERT_NO_FATAL_FAILURE(enumerate_every_camera());
    const auto walk = [&](void* port, const std::string& label) {
        SCOPED_TRACE(label);
        Engine engine(port);
        const auto names = value_features(engine.description());
        EXPECT_FALSE(names.empty());
        std::map<std::string, std::string> values;
        for (const auto& name : names)
            values[name] = engine.value(name);
        for (const auto& name : names) {
            if (values[name] == Engine::not_available || !engine.writable(name))
                continue;
            EXPECT_EQ(engine.try_set(name, values[name]), "") << name << " = " << values[name];
            EXPECT_EQ(engine.value(name), values[name]) << name;
        }
    };
    walk(hTL, "system");
    walk(hIF, "interface");
    for (const char* camera : {mono_camera, color_camera, analog_camera, gige_camera, usb3_camera}) {
        SCOPED_TRACE(camera);
        DEV_HANDLE dev = open_device(camera);
        ASSERT_NE(dev, nullptr);
        DS_HANDLE ds = open_stream(dev);
        walk(dev, "device");
        walk(ds, "stream");
        walk(remote_port(dev), "remote device");
        ASSERT_EQ(p.DSClose(ds), GC_ERR_SUCCESS);
        ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
    }
}

// Ids of any length read through the engine: the interface's DeviceID of
// the selected camera (its device list grown after the engine took the
// description), the device's DeviceID and StreamID, the stream's StreamID.
TEST_F(GenApiTest, IdsOfAnyLengthReadThroughTheEngine)
{
    Engine interface_engine(hIF);
    for (const size_t length : {255, 256, 300, 1000}) {
        SCOPED_TRACE(length);
        const std::string prefix = "Long camera " + std::to_string(length) + " ";
        const std::string id = prefix + std::string(length - prefix.size(), 'x');
        ASSERT_EQ(s->add_camera(VDSIM_CAMERA_COLOR, id.c_str(), nullptr), VDSIM_OK);
        interface_engine.execute("DeviceUpdateList");
        const auto ids = device_ids();
        const auto listed = std::find(ids.begin(), ids.end(), id);
        ASSERT_NE(listed, ids.end());
        for (size_t i = 0; i < ids.size(); ++i) {
            interface_engine.set_integer("DeviceSelector", static_cast<int64_t>(i));
            EXPECT_EQ(interface_engine.value("DeviceID"), ids[i]);
        }

        DEV_HANDLE dev = open_device(id.c_str());
        ASSERT_NE(dev, nullptr);
        DS_HANDLE ds = open_stream(dev);
        ASSERT_NE(ds, nullptr);
        {
            Engine device_engine(dev);
            EXPECT_EQ(device_engine.value("DeviceID"), id);
            EXPECT_EQ(device_engine.value("StreamID"), id + "/Stream0");
            Engine stream_engine(ds);
            EXPECT_EQ(stream_engine.value("StreamID"), id + "/Stream0");
        }
        ASSERT_EQ(p.DSClose(ds), GC_ERR_SUCCESS);
        ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
    }
}

// Texts of any length from the SDK read whole through the engine: the base
// name is the camera's display name and, from a driver that answers no
// identity query, its model, on the interface (the camera listed after the
// engine took the description), the device and the remote device.
TEST_F(GenApiTest, TextsOfAnyLengthReadThroughTheEngine)
{
    Engine interface_engine(hIF);
    for (const size_t length : {255, 256, 300, 1000}) {
        SCOPED_TRACE(length);
        const std::string n = std::to_string(length);
        const std::string id = "Long texts " + n + " " + std::string(length - 12 - n.size(), 'i');
        const std::string base = "Base " + n + " " + std::string(length - 6 - n.size(), 'b');
        ASSERT_EQ(id.size(), length);
        ASSERT_EQ(base.size(), length);
        ASSERT_EQ(s->add_camera(VDSIM_CAMERA_COLOR, id.c_str(), base.c_str()), VDSIM_OK);
        ASSERT_EQ(s->set_ks_supported(id.c_str(), 0), VDSIM_OK);
        interface_engine.execute("DeviceUpdateList");
        const auto ids = device_ids();
        const auto listed = std::find(ids.begin(), ids.end(), id);
        ASSERT_NE(listed, ids.end());
        interface_engine.set_integer("DeviceSelector", listed - ids.begin());
        EXPECT_EQ(interface_engine.value("DeviceID"), id);
        EXPECT_EQ(interface_engine.value("DeviceModelName"), base);

        DEV_HANDLE dev = open_device(id.c_str());
        ASSERT_NE(dev, nullptr);
        {
            Engine device_engine(dev);
            EXPECT_EQ(device_engine.value("DeviceDisplayName"), base);
            EXPECT_EQ(device_engine.value("DeviceModelName"), base);
            Engine remote_engine(remote_port(dev));
            EXPECT_EQ(remote_engine.value("DeviceModelName"), base);
        }
        ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
    }
}

// A camera without a serial number has none on any port: the interface's
// DeviceSerialNumber of the selected camera is not available, as the
// device's is, and the remote device has no such feature.
TEST_F(GenApiTest, ASerialLessCameraHasNoSerialNumberOnAnyPort)
{
    ASSERT_EQ(s->set_serial(mono_camera, 0, 0), VDSIM_OK);
    ASSERT_EQ(p.IFUpdateDeviceList(hIF, nullptr, 1000), GC_ERR_SUCCESS);
    Engine interface_engine(hIF);
    const auto ids = device_ids();
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(ids[i]);
        interface_engine.set_integer("DeviceSelector", static_cast<int64_t>(i));
        INFO_DATATYPE type = 0;
        char text[64] = {};
        size_t size = sizeof(text);
        const GC_ERROR answer = p.IFGetDeviceInfo(hIF, ids[i].c_str(), DEVICE_INFO_SERIAL_NUMBER, &type, text, &size);
        if (ids[i] == mono_camera) {
            EXPECT_EQ(answer, GC_ERR_NOT_AVAILABLE);
        }
        EXPECT_EQ(interface_engine.value("DeviceSerialNumber"),
                  answer == GC_ERR_NOT_AVAILABLE ? std::string(Engine::not_available) : std::string(text));
    }
    DEV_HANDLE dev = open_device(mono_camera);
    ASSERT_NE(dev, nullptr);
    {
        Engine device_engine(dev);
        EXPECT_EQ(device_engine.value("DeviceSerialNumber"), Engine::not_available);
        Engine remote_engine(remote_port(dev));
        EXPECT_FALSE(remote_engine.description().has("DeviceSerialNumber"));
    }
    ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
}

// Every Float of every camera takes its advertised Min and Max and reads
// them back unchanged.
TEST_F(GenApiTest, EveryFloatTakesItsAdvertisedBounds)
{
    on_every_remote_device([&](Engine& engine) {
        const auto floats = engine.float_names();
        EXPECT_FALSE(floats.empty());
        for (const auto& name : floats) {
            if (!engine.writable(name))
                continue;
            const auto b = engine.bounds(name);
            ASSERT_TRUE(b) << name;
            for (const auto& bound : {b->min, b->max}) {
                EXPECT_EQ(engine.try_set(name, bound), "") << name << " = " << bound;
                EXPECT_EQ(engine.value(name), bound) << name;
            }
        }
    });
}

// What Width and Height advertise is what the camera takes, on every camera
// and in every pixel format: the engine, checking ranges, writes the
// bounds, the first step and a size inside, and each reads back as
// written. Writing the pixel format that runs changes no size.
TEST_F(GenApiTest, EverySizeTheBoundsAdvertiseIsTaken)
{
    on_every_remote_device([&](Engine& engine) {
        std::vector<std::string> formats;
        for (auto entry : engine.description().node("PixelFormat").children("EnumEntry"))
            formats.push_back(entry.attribute("Name").as_string());
        ASSERT_FALSE(formats.empty());
        for (const auto& format : formats) {
            SCOPED_TRACE(format);
            ASSERT_EQ(engine.try_set("PixelFormat", format), "");
            const std::string width = engine.value("Width");
            const std::string height = engine.value("Height");
            ASSERT_EQ(engine.try_set("PixelFormat", format), "");
            EXPECT_EQ(engine.value("Width"), width);
            EXPECT_EQ(engine.value("Height"), height);
            for (const char* axis : {"Width", "Height"}) {
                SCOPED_TRACE(axis);
                const auto b = engine.bounds(axis);
                ASSERT_TRUE(b);
                const int64_t min = std::stoll(b->min), max = std::stoll(b->max), inc = std::stoll(b->inc);
                ASSERT_TRUE(min > 0 && min <= max && inc > 0) << b->min << ".." << b->max << " step " << b->inc;
                for (const int64_t v :
                     {min, std::min(max, min + inc), max, min + (max - min) / inc / 2 * inc, int64_t(168)}) {
                    if (v < min || v > max || (v - min) % inc != 0)
                        continue;
                    EXPECT_EQ(engine.try_set(axis, std::to_string(v)), "") << v;
                    EXPECT_EQ(engine.value(axis), std::to_string(v));
                }
            }
        }
    });
}

// A binning whose scaled width falls between two offered widths takes the
// nearer one instead of a format the camera cannot make.
TEST_F(GenApiTest, ABinningOffTheSizeGridTakesTheNearestWidth)
{
    DEV_HANDLE dev = open_device(mono_camera);
    ASSERT_NE(dev, nullptr);
    Engine engine(remote_port(dev));
    ASSERT_EQ(engine.try_set("Width", "1264"), "");
    EXPECT_EQ(engine.try_set("BinningHorizontal", "2"), "");
    EXPECT_EQ(engine.value("BinningHorizontal"), "2");
    EXPECT_EQ(engine.value("Width"), "624"); // 632 lies between 624 and 640
    ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
}

// A camera that runs a format outside the subtype table, or the "Y8  "
// subtype, shows a PixelFormat the engine reads as one of its entries.
TEST_F(GenApiTest, PixelFormatReadsForEverySubtype)
{
    const std::pair<const char*, const char*> cases[] = {
        {"RGB565", nullptr}, {"RGB555", nullptr}, {"RGB8", nullptr}, {"Y8  ", "Mono8"}};
    for (const auto& [subtype, expected] : cases) {
        SCOPED_TRACE(subtype);
        ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
        const vdsim_format_def format{subtype, 64, 6, 64, 6, 1, 1, 1, 1, 1, 1};
        ASSERT_EQ(s->set_formats(color_camera, 0, &format, 1), VDSIM_OK);
        DEV_HANDLE dev = open_device(color_camera);
        ASSERT_NE(dev, nullptr);
        Engine engine(remote_port(dev));
        const auto entry = engine.description().node("PixelFormat").child("EnumEntry");
        ASSERT_TRUE(entry);
        const std::string value = engine.value("PixelFormat");
        EXPECT_EQ(value, entry.attribute("Name").as_string());
        if (expected != nullptr) {
            EXPECT_EQ(value, expected);
        }
        EXPECT_EQ(engine.try_set("PixelFormat", value), "");
        ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
    }
}

// After every format change an engine that kept its register cache reads
// what a fresh engine reads: each register a write changes is invalidated
// by it, and the bounds it range-checks against (sizes, offsets) are the
// current ones.
TEST_F(GenApiTest, FormatChangesLeaveNothingStaleInACachingEngine)
{
    struct Case {
        const char* camera;
        std::vector<std::pair<const char*, const char*>> writes;
    };
    const Case cases[] = {
        {mono_camera,
         {{"PixelFormat", "Mono16"},
          {"Width", "640"},
          {"OffsetX", "320"},
          {"Height", "480"},
          {"OffsetY", "240"},
          {"PixelFormat", "Mono8"},
          {"BinningHorizontal", "2"},
          {"Width", "320"},
          {"BinningHorizontal", "1"},
          {"DecimationVertical", "2"},
          {"OffsetAutoCenter", "true"}}},
        {color_camera,
         {{"Width", "640"},
          {"PixelFormat", "YCbCr422_8"},
          {"Width", "168"},
          {"Height", "122"},
          {"PixelFormat", "BGR8"},
          {"AcquisitionFrameRate", "7.5"}}},
        {analog_camera,
         {{"PixelFormat", "BGR8"},
          {"Width", "320"},
          {"VideoNorm", "PAL_B"},
          {"PixelFormat", "Mono8"},
          {"Height", "288"},
          {"InputChannel", "S_Video"},
          {"VideoNorm", "NTSC_M"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.camera);
        DEV_HANDLE dev = open_device(c.camera);
        ASSERT_NE(dev, nullptr);
        void* port = remote_port(dev);
        Engine cached(port);
        const auto names = value_features(cached.description());
        for (const auto& name : names)
            (void)cached.value(name);
        for (const auto& [feature, value] : c.writes) {
            SCOPED_TRACE(std::string(feature) + " = " + value);
            ASSERT_EQ(cached.try_set(feature, value), "");
            Engine fresh(port);
            for (const auto& name : names)
                EXPECT_EQ(cached.value(name), fresh.value(name)) << name;
        }
        ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
    }
}

// A format the SDK changes on its own, which no write of the engine's
// invalidates: an engine that caches registers still reads Width, Height
// and PixelFormat that agree with PayloadSize, as a fresh engine does, also
// when its first access after the change is a size write.
TEST_F(GenApiTest, ACachingEngineSeesAFormatTheSdkChanges)
{
    struct Change {
        const char* what;
        vdsim_format_def format;
    };
    const Change changes[] = {
        {"a smaller maximum size", {"Y800", 16, 8, 640, 480, 16, 8, 1, 1, 1, 1}},
        {"another subtype", {"Y16 ", 16, 8, 320, 240, 16, 8, 1, 1, 1, 1}},
    };
    const std::map<std::string, int64_t> bytes_per_pixel{{"Mono8", 1}, {"Mono16", 2}};
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
        DEV_HANDLE dev = open_device(mono_camera);
        ASSERT_NE(dev, nullptr);
        void* port = remote_port(dev);
        Engine cached(port);
        const auto agree = [&](Engine& engine) {
            const std::string format = engine.value("PixelFormat");
            ASSERT_TRUE(bytes_per_pixel.contains(format)) << format;
            EXPECT_EQ(std::stoll(engine.value("Width")) * std::stoll(engine.value("Height")) *
                          bytes_per_pixel.at(format),
                      std::stoll(engine.value("PayloadSize")));
        };
        agree(cached);
        EXPECT_EQ(cached.value("Width"), "1280");
        ASSERT_EQ(s->set_formats(mono_camera, 0, &c.format, 1), VDSIM_OK);
        agree(cached);
        Engine fresh(port);
        for (const char* name : {"Width", "Height", "PixelFormat", "PayloadSize"})
            EXPECT_EQ(cached.value(name), fresh.value(name)) << name;
        ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);

        // A size write before any read after the change.
        ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
        dev = open_device(mono_camera);
        ASSERT_NE(dev, nullptr);
        port = remote_port(dev);
        Engine writer(port);
        agree(writer);
        ASSERT_EQ(s->set_formats(mono_camera, 0, &c.format, 1), VDSIM_OK);
        ASSERT_EQ(writer.try_set("Width", "160"), "");
        EXPECT_EQ(writer.value("Width"), "160");
        agree(writer);
        Engine after_write(port);
        for (const char* name : {"Width", "Height", "PixelFormat", "PayloadSize"})
            EXPECT_EQ(writer.value(name), after_write.value(name)) << name;
        ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
    }
}

// Odd property descriptions from a camera still give a description that
// validates, names every node once and reads through the engine: a string
// list without strings, inverted ranges, bounds that are not numbers or
// infinite, and property names that the standard trigger mode's entries
// would repeat.
TEST_F(GenApiTest, OddPropertyDescriptionsGiveValidReadableDescriptions)
{
    const std::optional<std::string> no_schema = schema_check::unavailable();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const char* item = "{7E1A00F0-5D3C-4E8B-9A61-2F4C8B0D1E01}";
    const char* value_element = "{B57D3000-0AC6-4819-A609-272A33140ACA}";
    const char* trigger = "{90D57031-E43B-4366-AAEB-7A7A10B448B4}";
    const auto make_property = [&](const char* category, const char* id, const char* name, int32_t kind) {
        vdsim_property_def property{};
        property.category = category;
        property.item_id = id;
        property.item_name = name;
        property.element_id = value_element;
        property.element_name = "Value";
        property.kind = kind;
        return property;
    };
    struct Case {
        const char* what;
        std::vector<vdsim_property_def> properties;
        const char* feature;  // the odd one
        const char* expected; // its value as the engine reads it
    };
    std::vector<Case> cases;
    {
        auto property = make_property("Odd", item, "Mode", VDSIM_IFACE_STRING_LIST);
        cases.push_back({"a string list without strings", {property}, "Mode", ""});
    }
    {
        auto property = make_property("Odd", item, "Level", VDSIM_IFACE_RANGE);
        property.min = 10, property.max = 5, property.value = 7;
        cases.push_back({"an inverted range above zero", {property}, "Level", "5"});
        property.min = 5, property.max = -5, property.value = 0;
        cases.push_back({"an inverted range reaching below zero", {property}, "Level", "-5"});
    }
    for (const auto& [what, lo, hi, value, expected] :
         {std::tuple{"bounds that are not numbers", nan, nan, 2.5, "2.5"},
          std::tuple{"infinite bounds", -inf, inf, 2.5, "2.5"}, std::tuple{"a maximum of infinity", 0.0, inf, 1.0, "1"},
          std::tuple{"an inverted float range", 3.0, 1.0, 2.0, "1"}}) {
        auto property = make_property("Odd", item, "Gain", VDSIM_IFACE_ABSOLUTE);
        property.dmin = lo, property.dmax = hi, property.dvalue = value;
        cases.push_back({what, {property}, "Gain", expected});
    }
    {
        // "Alpha" comes before the trigger's category: its items are named first.
        auto on = make_property("Alpha", item, "On", VDSIM_IFACE_RANGE);
        on.max = 10;
        auto enable = make_property("Special", trigger, "Trigger", VDSIM_IFACE_SWITCH);
        auto off = make_property("Alpha", "{7E1A00F1-5D3C-4E8B-9A61-2F4C8B0D1E01}", "Off", VDSIM_IFACE_SWITCH);
        cases.push_back({"properties named like the trigger mode's entries", {on, off, enable}, "TriggerMode", "Off"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(s->clear_properties(mono_camera), VDSIM_OK);
        for (const auto& property : c.properties)
            ASSERT_EQ(s->add_property(mono_camera, &property), VDSIM_OK);
        DEV_HANDLE dev = open_device(mono_camera);
        ASSERT_NE(dev, nullptr);
        Engine engine(remote_port(dev));
        const auto& d = engine.description();
        std::set<std::string> names;
        for (auto n : d.root.select_nodes(".//*[@Name]"))
            EXPECT_TRUE(names.insert(n.node().attribute("Name").as_string()).second)
                << "two nodes named " << n.node().attribute("Name").as_string();
        if (!no_schema) {
            const auto r = schema_check::validate(port_xml(p, remote_port(dev)));
            EXPECT_TRUE(r.valid) << r.output;
        }
        for (const auto& name : value_features(d)) {
            const std::string value = engine.value(name);
            // Bounds an engine can check against: finite, the minimum not above the maximum.
            if (const auto b = engine.bounds(name)) {
                const double lo = std::stod(b->min);
                const double hi = std::stod(b->max);
                EXPECT_TRUE(std::isfinite(lo) && std::isfinite(hi) && lo <= hi)
                    << name << " from " << b->min << " to " << b->max;
            }
            if (value != Engine::not_available && engine.writable(name)) {
                EXPECT_EQ(engine.try_set(name, value), "") << name << " = " << value;
            }
        }
        EXPECT_EQ(engine.value(c.feature), c.expected);
        ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
    }
    if (no_schema)
        GTEST_SKIP() << "schema validation skipped: " << *no_schema;
}
