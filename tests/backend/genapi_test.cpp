// The remote device's description read by an independent GenApi engine
// (Aravis's), whose register accesses go through GCReadPort / GCWritePort:
// every feature of every default camera reads, its values agree with the C
// interface's answers, and AcquisitionStart executed through the engine
// starts the stream. The interface's enumeration switches work through it
// too.
#include "backend_support.hpp"

#include <arv.h>

#include <map>
#include <set>

using namespace backend_test;

// ---------------------------------------------------------------- port device
// An ArvDevice whose memory is a GenTL port of the producer.
G_DECLARE_FINAL_TYPE(BackendPortDevice, backend_port_device, BACKEND, PORT_DEVICE, ArvDevice)

struct _BackendPortDevice {
    ArvDevice parent_instance;
    void* port;
};

G_DEFINE_TYPE(BackendPortDevice, backend_port_device, ARV_TYPE_DEVICE)

namespace {

gboolean port_read(ArvDevice* device, guint64 address, guint32 size, void* buffer, GError** error)
{
    size_t n = size;
    const GC_ERROR e = producer().GCReadPort(BACKEND_PORT_DEVICE(device)->port, address, buffer, &n);
    if (e != GC_ERR_SUCCESS) {
        g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR, "GCReadPort %d: %s", e,
                    producer().last_error_text().c_str());
        return FALSE;
    }
    return TRUE;
}

gboolean port_write(ArvDevice* device, guint64 address, guint32 size, void* buffer, GError** error)
{
    size_t n = size;
    const GC_ERROR e = producer().GCWritePort(BACKEND_PORT_DEVICE(device)->port, address, buffer, &n);
    if (e != GC_ERR_SUCCESS) {
        g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR, "GCWritePort %d: %s", e,
                    producer().last_error_text().c_str());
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

static void backend_port_device_init(BackendPortDevice* self) { self->port = nullptr; }

static void backend_port_device_class_init(BackendPortDeviceClass* klass)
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

    explicit Engine(void* port) : xml_(port_xml(producer(), port)), description_(xml_)
    {
        device_ = BACKEND_PORT_DEVICE(g_object_new(backend_port_device_get_type(), nullptr));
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

    // The feature's value as text (enumerations by entry name). Commands
    // are not executed here. Fails the test on any engine error.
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
            report(name, "availability", error);
            return not_available;
        }
        if (ARV_IS_GC_ENUMERATION(node)) {
            const char* v = arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(node), &error);
            out = v != nullptr ? v : "";
        } else if (ARV_IS_GC_COMMAND(node)) {
            out = "(command)";
        } else if (ARV_IS_GC_BOOLEAN(node)) {
            out = arv_gc_boolean_get_value(ARV_GC_BOOLEAN(node), &error) ? "true" : "false";
        } else if (ARV_IS_GC_STRING(node)) {
            const char* v = arv_gc_string_get_value(ARV_GC_STRING(node), &error);
            out = v != nullptr ? v : "";
        } else if (ARV_IS_GC_INTEGER(node)) {
            out = std::to_string(arv_gc_integer_get_value(ARV_GC_INTEGER(node), &error));
        } else if (ARV_IS_GC_FLOAT(node)) {
            out = std::to_string(arv_gc_float_get_value(ARV_GC_FLOAT(node), &error));
        } else {
            ADD_FAILURE() << name << " is of no kind this test reads";
        }
        report(name, "value", error);
        return out;
    }
    void execute(const std::string& name)
    {
        GError* error = nullptr;
        arv_gc_command_execute(ARV_GC_COMMAND(arv_gc_get_node(gc_, name.c_str())), &error);
        report(name, "execute", error);
    }
    void set_boolean(const std::string& name, bool v)
    {
        GError* error = nullptr;
        arv_gc_boolean_set_value(ARV_GC_BOOLEAN(arv_gc_get_node(gc_, name.c_str())), v, &error);
        report(name, "set", error);
    }
    // Every feature of the description.
    std::map<std::string, std::string> read_all()
    {
        std::map<std::string, std::string> values;
        for (const auto& name : description_.feature_names())
            values[name] = value(name);
        return values;
    }

private:
    static void report(const std::string& name, const char* what, GError* error)
    {
        if (error != nullptr) {
            ADD_FAILURE() << name << " " << what << ": " << error->message;
            g_error_free(error);
        }
    }

    std::string xml_;
    Description description_;
    BackendPortDevice* device_ = nullptr;
    ArvGc* gc_ = nullptr;
};

class GenApiTest : public BackendTest {};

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

        // The format features agree with the stream's payload.
        DS_HANDLE ds = open_stream(dev);
        const size_t payload = info_value<size_t>(
            [&](auto t, auto b, auto sz) { return p.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, t, b, sz); });
        EXPECT_EQ(values["PayloadSize"], std::to_string(payload));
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
    const size_t payload = info_value<size_t>(
        [&](auto t, auto b, auto sz) { return p.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, t, b, sz); });
    for (int i = 0; i < 5; ++i) {
        BUFFER_HANDLE h = nullptr;
        ASSERT_EQ(p.DSAllocAndAnnounceBuffer(ds, payload, nullptr, &h), GC_ERR_SUCCESS);
        ASSERT_EQ(p.DSQueueBuffer(ds, h), GC_ERR_SUCCESS);
    }
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(s->set_clock(VDSIM_CLOCK_MANUAL), VDSIM_OK);

    engine.execute("AcquisitionStart");
    EXPECT_EQ(s.counters().live_running, 1u);
    ASSERT_EQ(s->step_frames(mono_camera, 1, 5000), VDSIM_OK);
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof(data);
    ASSERT_EQ(p.EventGetData(event, &data, &size, 5000), GC_ERR_SUCCESS);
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
    const EventRecord r = wait_event(p, event, 5000);
    ASSERT_EQ(r.result, GC_ERR_SUCCESS);
    EXPECT_EQ(module_event_id(p, event, r), "3001");
    ASSERT_EQ(p.IFUpdateDeviceList(hIF, nullptr, 1000), GC_ERR_SUCCESS);
    const auto ids = device_ids();
    EXPECT_NE(std::find(ids.begin(), ids.end(), usb3_camera), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), gige_camera), ids.end());
}
