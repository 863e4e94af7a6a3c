// The remote device's description read by an independent GenApi engine
// (Aravis's), whose register accesses go through GCReadPort / GCWritePort:
// every feature of every default camera reads, its values agree with the C
// interface's answers, and AcquisitionStart executed through the engine
// starts the stream. The interface's enumeration switches work through it
// too.
#include "aravis_engine.hpp"
#include "backend_support.hpp"

#include <map>
#include <set>

using namespace backend_test;

namespace {

// Aravis over one of the producer's ports; reading a command leaves it.
struct Engine : vd_test::AravisEngine {
    explicit Engine(void* port) : AravisEngine(producer(), port) {}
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
