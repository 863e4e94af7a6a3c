// Devices: open through the grabber cache (a reopen takes the cached
// grabber), one stream per device, the remote device port's info and
// description, and a camera lost while open.
#include "backend_support.hpp"
#include "long_texts.hpp"
#include "schema_check.hpp"
#include "string_registers.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <string_view>
#include <vector>

using namespace backend_test;
using vd_test::text_of_length;
using vd_test::whole_info_text_or_none;

namespace {

class DeviceTest : public BackendTest {
protected:
    std::string dev_info(DEV_HANDLE h, DEVICE_INFO_CMD cmd, GC_ERROR expected = GC_ERR_SUCCESS)
    {
        return info_text([&](auto t, auto b, auto sz) { return p.DevGetInfo(h, cmd, t, b, sz); }, expected);
    }
    std::string port_info(PORT_HANDLE h, PORT_INFO_CMD cmd)
    {
        return info_text([&](auto t, auto b, auto sz) { return p.GCGetPortInfo(h, cmd, t, b, sz); });
    }
    // An open of the camera while the SDK call fails (`times` calls, -1:
    // every one, after `skip` that pass; `hresult` as inject_failure takes
    // it): -1001 with the message, and no handle.
    void expect_open_fails(const char* camera, const char* call, std::string_view message, int32_t times = 1,
                           int32_t hresult = 0, uint32_t skip = 0)
    {
        ASSERT_EQ(s->inject_failure(call, skip, times, hresult), VDSIM_OK);
        DEV_HANDLE h = nullptr;
        EXPECT_EQ(p.IFOpenDevice(hIF, camera, DEVICE_ACCESS_EXCLUSIVE, &h), GC_ERR_ERROR);
        EXPECT_EQ(p.last_error_text(), message);
        EXPECT_EQ(h, nullptr);
    }
};

// A camera streaming into five queued buffers, frames only on request;
// each frame taken is queued again.
class StreamingTest : public CameraTest {
protected:
    void start(const char* camera)
    {
        ASSERT_EQ(s->set_clock(VDSIM_CLOCK_MANUAL), VDSIM_OK);
        ASSERT_NO_FATAL_FAILURE(open_camera(camera));
        ASSERT_NO_FATAL_FAILURE(start_stream());
    }
    // Buffers, the new-buffer event and acquisition on the open stream, then AcquisitionStart.
    void start_stream()
    {
        for (int i = 0; i < 5; ++i) {
            BUFFER_HANDLE h = nullptr;
            ASSERT_EQ(p.DSAllocAndAnnounceBuffer(ds, payload_size(ds), nullptr, &h), GC_ERR_SUCCESS);
            ASSERT_EQ(p.DSQueueBuffer(ds, h), GC_ERR_SUCCESS);
            buffers.push_back(h);
        }
        ASSERT_EQ(p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
        ASSERT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        ASSERT_EQ(execute_command(p, remote, *description, "AcquisitionStart"), GC_ERR_SUCCESS) << p.last_error_text();
    }
    // AcquisitionStop, and the stream closed with its buffers.
    void close_stream()
    {
        stop_and_revoke();
        EXPECT_EQ(p.GCUnregisterEvent(ds, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
        event = nullptr;
        EXPECT_EQ(p.DSClose(ds), GC_ERR_SUCCESS);
        ds = nullptr;
    }
    // The frame ids of `count` more frames of the camera.
    std::vector<uint64_t> frame_ids(const char* camera, uint32_t count)
    {
        std::vector<uint64_t> ids;
        EXPECT_EQ(s->step_frames(camera, count, hang_limit_ms), VDSIM_OK);
        for (uint32_t i = 0; i < count; ++i) {
            EVENT_NEW_BUFFER_DATA data{};
            size_t size = sizeof(data);
            EXPECT_EQ(p.EventGetData(event, &data, &size, hang_limit_ms), GC_ERR_SUCCESS) << p.last_error_text();
            ids.push_back(info_value<uint64_t>([&](auto t, auto b, auto sz) {
                return p.DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_FRAMEID, t, b, sz);
            }));
            EXPECT_EQ(p.DSQueueBuffer(ds, data.BufferHandle), GC_ERR_SUCCESS);
        }
        return ids;
    }
};

} // namespace

// The producer restarts live mode for a frame-rate write, and for a size or
// pixel-format write while streaming; the SDK numbers the frames of each
// run from 0. The ids a consumer counts lost frames by keep rising for as
// long as the stream is open, and start again with its next opening.
TEST_F(StreamingTest, FrameIdsRiseAcrossTheProducersRestartsOfLiveMode)
{
    ASSERT_NO_FATAL_FAILURE(start(mono_camera));
    struct Write {
        const char* feature;
        double value; // written as the feature's register type
    };
    const Write writes[] = {
        {"AcquisitionFrameRate", 15}, {"Width", 640},  {"AcquisitionFrameRate", 7.5},
        {"PixelFormat", 0x01100007},  {"Height", 480},
    };
    std::vector<uint64_t> ids = frame_ids(mono_camera, 3);
    for (const Write& w : writes) {
        SCOPED_TRACE(std::string(w.feature) + " = " + std::to_string(w.value));
        const uint64_t starts = s.counters().live_starts;
        const GC_ERROR e = std::string_view(w.feature) == "AcquisitionFrameRate"
                               ? write_feature(p, remote, *description, w.feature, w.value)
                               : write_feature(p, remote, *description, w.feature, uint32_t(w.value));
        ASSERT_EQ(e, GC_ERR_SUCCESS) << p.last_error_text();
        EXPECT_EQ(s.counters().live_starts, starts + 1) << "live mode was restarted";
        for (const uint64_t id : frame_ids(mono_camera, 2))
            ids.push_back(id);
    }
    std::vector<uint64_t> rising(ids.size());
    std::iota(rising.begin(), rising.end(), uint64_t(0));
    EXPECT_EQ(ids, rising);

    // The consumer's own restart keeps them rising too.
    ASSERT_EQ(execute_command(p, remote, *description, "AcquisitionStop"), GC_ERR_SUCCESS);
    ASSERT_EQ(execute_command(p, remote, *description, "AcquisitionStart"), GC_ERR_SUCCESS);
    EXPECT_EQ(frame_ids(mono_camera, 2), (std::vector<uint64_t>{ids.size(), ids.size() + 1}));

    // A new opening of the stream starts again.
    close_stream();
    ds = open_stream(dev);
    ASSERT_NE(ds, nullptr);
    ASSERT_NO_FATAL_FAILURE(start_stream());
    EXPECT_EQ(frame_ids(mono_camera, 3), (std::vector<uint64_t>{0, 1, 2}));
    close_stream();
}

// A frame rate outside the camera's rates is refused before the camera is
// touched: live mode runs on without a restart and no frame is missed.
TEST_F(StreamingTest, ARefusedFrameRateLeavesLiveModeAlone)
{
    ASSERT_NO_FATAL_FAILURE(start(mono_camera));
    const auto read_register = [&](const char* reg) {
        double v = 0;
        size_t size = sizeof(v);
        EXPECT_EQ(p.GCReadPort(remote, description->address(reg), &v, &size), GC_ERR_SUCCESS) << reg;
        return v;
    };
    const double min = read_register("AcquisitionFrameRateMin");
    const double max = read_register("AcquisitionFrameRateMax");
    ASSERT_LT(min, max);
    uint64_t next = frame_ids(mono_camera, 1).front() + 1;
    for (const double rate : {10000.0, max * 1.01, min / 2, 0.0, -1.0}) {
        SCOPED_TRACE(rate);
        const vdsim_counters before = s.counters();
        const uint64_t set_calls = s->call_count("Grabber::setFPS");
        EXPECT_EQ(write_feature(p, remote, *description, "AcquisitionFrameRate", rate), GC_ERR_ERROR);
        EXPECT_TRUE(p.last_error_text().starts_with("Unexpected frame rate")) << p.last_error_text();
        const vdsim_counters after = s.counters();
        EXPECT_EQ(after.live_stops, before.live_stops);
        EXPECT_EQ(after.live_starts, before.live_starts);
        EXPECT_EQ(after.live_running, 1u);
        EXPECT_EQ(s->call_count("Grabber::setFPS"), set_calls) << "the camera is not asked";
        EXPECT_EQ(frame_ids(mono_camera, 1), std::vector<uint64_t>{next});
        ++next;
    }
    double rate = 0;
    ASSERT_EQ(read_feature(p, remote, *description, "AcquisitionFrameRate", rate), GC_ERR_SUCCESS);
    EXPECT_GE(rate, min);
    EXPECT_LE(rate, max);
    close_stream();
}

// The SDK may change the running format without the producer's doing (the
// simulator's format control stands for it): Width, Height and PixelFormat
// read the camera's format, and always agree with PayloadSize.
TEST_F(DeviceTest, TheFormatFeaturesFollowAFormatTheSdkChanges)
{
    struct Change {
        const char* what;
        vdsim_format_def format;
        uint32_t pixel_format;
        uint32_t bytes_per_pixel;
        uint32_t width, height;
    };
    const Change changes[] = {
        {"a smaller maximum size", {"Y800", 16, 8, 640, 480, 16, 8, 1, 1, 1, 1}, 0x01080001, 1, 640, 480},
        {"another subtype", {"Y16 ", 16, 8, 320, 240, 16, 8, 1, 1, 1, 1}, 0x01100007, 2, 320, 240},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
        DEV_HANDLE h = open_device(mono_camera);
        ASSERT_NE(h, nullptr);
        PORT_HANDLE remote = remote_port(h);
        const Description d(port_xml(p, remote));
        const auto read = [&](const char* feature) {
            uint32_t v = 0;
            EXPECT_EQ(read_feature(p, remote, d, feature, v), GC_ERR_SUCCESS) << feature << ": " << p.last_error_text();
            return v;
        };
        EXPECT_EQ(read("Width"), 1280u);
        EXPECT_EQ(read("Height"), 960u);
        EXPECT_EQ(read("PixelFormat"), 0x01080001u);
        EXPECT_EQ(read("PayloadSize"), 1280u * 960u);

        ASSERT_EQ(s->set_formats(mono_camera, 0, &c.format, 1), VDSIM_OK);
        EXPECT_EQ(read("Width"), c.width);
        EXPECT_EQ(read("Height"), c.height);
        EXPECT_EQ(read("PixelFormat"), c.pixel_format);
        EXPECT_EQ(read("PayloadSize"), c.width * c.height * c.bytes_per_pixel);
        ASSERT_EQ(p.DevClose(h), GC_ERR_SUCCESS);
    }
}

TEST_F(DeviceTest, AReopenedDeviceTakesItsCachedGrabber)
{
    DEV_HANDLE first = open_device(mono_camera);
    ASSERT_NE(first, nullptr);
    const vdsim_counters opened = s.counters();
    EXPECT_EQ(opened.opens, 1u);
    EXPECT_EQ(dev_info(first, DEVICE_INFO_ID), mono_camera);
    ASSERT_EQ(p.DevClose(first), GC_ERR_SUCCESS);
    EXPECT_EQ(s.counters().closes, 0u) << "the grabber stays open in the cache";

    DEV_HANDLE again = open_device(mono_camera);
    ASSERT_NE(again, nullptr);
    const vdsim_counters reopened = s.counters();
    EXPECT_EQ(reopened.opens, 1u) << "no second openDev";
    EXPECT_EQ(reopened.grabbers_created, opened.grabbers_created) << "no enumeration either";
    EXPECT_EQ(reopened.grabbers_alive, opened.grabbers_alive);

    uint32_t streams = 0;
    ASSERT_EQ(p.DevGetNumDataStreams(again, &streams), GC_ERR_SUCCESS);
    EXPECT_EQ(streams, 1u);
    char id[256] = {};
    size_t size = sizeof(id);
    ASSERT_EQ(p.DevGetDataStreamID(again, 0, id, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(id), std::string(mono_camera) + "/Stream0");
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(p.DevOpenDataStream(again, id, &stream), GC_ERR_SUCCESS);
    DS_HANDLE twice = nullptr;
    EXPECT_EQ(p.DevOpenDataStream(again, id, &twice), GC_ERR_RESOURCE_IN_USE);
    ASSERT_EQ(p.DSClose(stream), GC_ERR_SUCCESS);
    DS_HANDLE reopened_stream = nullptr;
    ASSERT_EQ(p.DevOpenDataStream(again, id, &reopened_stream), GC_ERR_SUCCESS);
    // The device's one stream object, under a new handle: the closed one stays dead.
    EXPECT_NE(reopened_stream, stream);
    EXPECT_EQ(p.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, 1), GC_ERR_INVALID_HANDLE);
    size_t idSize = sizeof(id);
    INFO_DATATYPE type = 0;
    ASSERT_EQ(p.DSGetInfo(reopened_stream, STREAM_INFO_ID, &type, id, &idSize), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(id), std::string(mono_camera) + "/Stream0");
    EXPECT_EQ(p.DevOpenDataStream(again, "VXM-1280 #1001/Stream1", &twice), GC_ERR_INVALID_ID);
}

TEST_F(DeviceTest, EveryDeviceIsOpenedExclusivelyWhateverTheConsumerAsks)
{
    DEV_HANDLE h = open_device(color_camera, DEVICE_ACCESS_READONLY);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(info_value<int32_t>(
                  [&](auto t, auto b, auto sz) { return p.DevGetInfo(h, DEVICE_INFO_ACCESS_STATUS, t, b, sz); }),
              DEVICE_ACCESS_STATUS_OPEN_READWRITE);
}

TEST_F(DeviceTest, ALostCameraIsReportedAndReopensOnANewGrabber)
{
    DEV_HANDLE h = open_device(mono_camera);
    ASSERT_NE(h, nullptr);
    PORT_HANDLE remote = remote_port(h);
    const Description d(port_xml(p, remote));
    EVENT_HANDLE errors = nullptr;
    ASSERT_EQ(p.GCRegisterEvent(h, EVENT_ERROR, &errors), GC_ERR_SUCCESS);
    const uint64_t grabbers_before = s.counters().grabbers_alive;

    ASSERT_EQ(s->lose_camera(mono_camera), VDSIM_OK);
    const EventRecord lost = wait_event(p, errors, hang_limit_ms);
    ASSERT_EQ(lost.result, GC_ERR_SUCCESS);
    EXPECT_EQ(error_event_code(p, errors, lost), -10000);
    EXPECT_EQ(error_event_text(p, errors, lost), "Device lost");

    for (DEVICE_INFO_CMD cmd : {DEVICE_INFO_ID, DEVICE_INFO_VENDOR, DEVICE_INFO_MODEL, DEVICE_INFO_SERIAL_NUMBER}) {
        dev_info(h, cmd, GC_ERR_CUSTOM_ID);
        EXPECT_EQ(p.last_error_text(), "Device lost");
    }
    EXPECT_EQ(execute_command(p, remote, d, "AcquisitionStart"), GC_ERR_CUSTOM_ID);
    EXPECT_EQ(execute_command(p, remote, d, "AcquisitionStop"), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DevClose(h), GC_ERR_SUCCESS);

    // Still listed: the next open replaces the cached grabber with a new one.
    const uint64_t opens = s.counters().opens;
    h = open_device(mono_camera);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(s.counters().opens, opens + 1);
    EXPECT_EQ(s.counters().grabbers_alive, grabbers_before) << "the lost grabber was destroyed";
    EXPECT_EQ(dev_info(h, DEVICE_INFO_VENDOR), "Kestrovia Imaging");
}

TEST_F(DeviceTest, AnUnpluggedCameraIsNoLongerAvailableUntilItIsBack)
{
    DEV_HANDLE h = open_device(color_camera);
    ASSERT_NE(h, nullptr);
    EVENT_HANDLE errors = nullptr;
    ASSERT_EQ(p.GCRegisterEvent(h, EVENT_ERROR, &errors), GC_ERR_SUCCESS);
    ASSERT_EQ(s->remove_camera(color_camera), VDSIM_OK);
    EXPECT_EQ(next_error_code(p, errors), -10000);
    ASSERT_EQ(p.DevClose(h), GC_ERR_SUCCESS);

    DEV_HANDLE again = nullptr;
    EXPECT_EQ(p.IFOpenDevice(hIF, color_camera, DEVICE_ACCESS_EXCLUSIVE, &again), GC_ERR_ERROR);
    EXPECT_EQ(p.last_error_text(), "Device no longer available");
    EXPECT_EQ(again, nullptr);

    ASSERT_EQ(s->replug_camera(color_camera), VDSIM_OK);
    const uint64_t opens = s.counters().opens;
    again = open_device(color_camera);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(s.counters().opens, opens + 1);
}

// An open whose SDK call fails says which call and why (the device list
// the open looks the camera up in too), and leaves nothing behind.
TEST_F(DeviceTest, AFailedOpenLeavesNothingBehind)
{
    const struct {
        const char* call;
        int32_t times; // -1: every call
        const char* message;
        int32_t hresult = 0;
    } cases[] = {
        {"Grabber::openDev", 1, "Grabber::openDev: Injected failure: Grabber::openDev"},
        {"Grabber::openDev", 1, "Grabber::openDev: the SDK refused without giving a reason", VDSIM_FAIL_WITHOUT_REASON},
        {"Grabber::getAvailableVideoCaptureDevices_", 1,
         "Grabber::getAvailableVideoCaptureDevices(): Injected failure: Grabber::getAvailableVideoCaptureDevices_"},
        // The camera may be there: the SDK's failure, as the list update says it.
        {"VideoCaptureDeviceItem::getUniqueName_", -1, "VideoCaptureDeviceItem::getUniqueName_: the SDK gave no name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const uint64_t alive = s.counters().grabbers_alive;
        ASSERT_NO_FATAL_FAILURE(expect_open_fails(mono_camera, c.call, c.message, c.times, c.hresult));
        EXPECT_EQ(s.counters().grabbers_alive, alive);
        s->clear_failures();
    }
    EXPECT_NE(open_device(mono_camera), nullptr);
}

TEST_F(DeviceTest, TheRemoteDevicePortDescribesTheCamera)
{
    struct Case {
        std::function<void()> setup;
        const char* vendor;
        const char* model;
    };
    const Case cases[] = {
        {[] {}, "Kestrovia_Imaging", "VXM_1280"},
        // Without the driver's record: "Unknown" and the device's base name.
        {[this] { s->set_ks_supported(mono_camera, 0); }, "Unknown", "VXM_1280"},
        {[this] { s->set_identity(mono_camera, "Optik AG", "Eagle 7", 0, 1); }, "Optik_AG", "Eagle_7"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
        c.setup();
        DEV_HANDLE h = open_device(mono_camera);
        ASSERT_NE(h, nullptr);
        PORT_HANDLE remote = remote_port(h);
        EXPECT_EQ(port_info(remote, PORT_INFO_PORTNAME), "Device");
        EXPECT_EQ(port_info(remote, PORT_INFO_VERSION), "dev_version");
        EXPECT_EQ(port_info(remote, PORT_INFO_TLTYPE), "Custom");
        EXPECT_EQ(port_info(remote, PORT_INFO_VENDOR), dev_info(h, DEVICE_INFO_VENDOR));
        EXPECT_EQ(port_info(remote, PORT_INFO_MODEL), dev_info(h, DEVICE_INFO_MODEL));
        const Description d(port_xml(p, remote));
        EXPECT_EQ(std::string(d.root.attribute("VendorName").as_string()), c.vendor);
        EXPECT_EQ(std::string(d.root.attribute("ModelName").as_string()), c.model);
        ASSERT_EQ(p.DevClose(h), GC_ERR_SUCCESS);
    }
}

TEST_F(DeviceTest, AcquisitionFeaturesOfTheRemoteDevice)
{
    DEV_HANDLE h = open_device(mono_camera);
    PORT_HANDLE remote = remote_port(h);
    const Description d(port_xml(p, remote));
    EXPECT_EQ(d.kind("AcquisitionStart"), "Command");
    EXPECT_EQ(d.kind("AcquisitionStop"), "Command");
    EXPECT_EQ(d.kind("AcquisitionMode"), "Enumeration");
    EXPECT_EQ(d.children_text("AcquisitionMode", "EnumEntry").size(), 1u);
    EXPECT_EQ(std::string(d.node("AcquisitionMode").child("EnumEntry").attribute("Name").as_string()), "Continuous");
    EXPECT_EQ(d.kind("TLParamsLocked"), "Integer");
    EXPECT_TRUE(d.child_text("TLParamsLocked", "pValue").empty()) << "its value lives in the consumer's node map";
    // The format features lock with TLParamsLocked; the device control
    // constants and the camera's own properties are there.
    EXPECT_EQ(d.child_text("PixelFormat", "pIsLocked"), "TLParamsLocked");
    for (const char* feature : {"Width", "Height", "PayloadSize", "DeviceType", "DeviceTLType", "ExposureTime"})
        EXPECT_TRUE(d.has(feature)) << feature;
    EXPECT_TRUE(d.has("VCDProperties"));

    // Stop without start succeeds; start twice does not.
    EXPECT_EQ(execute_command(p, remote, d, "AcquisitionStop"), GC_ERR_SUCCESS);
    EXPECT_EQ(execute_command(p, remote, d, "AcquisitionStart"), GC_ERR_SUCCESS) << p.last_error_text();
    EXPECT_EQ(execute_command(p, remote, d, "AcquisitionStart"), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(p.last_error_text(), "Acquisition already started");
    EXPECT_EQ(execute_command(p, remote, d, "AcquisitionStop"), GC_ERR_SUCCESS);
    EXPECT_EQ(execute_command(p, remote, d, "AcquisitionStart"), GC_ERR_SUCCESS);

    // A refusal says why, or that the SDK gave no reason.
    for (const auto& [hresult, message] :
         {std::pair{0, "Grabber::startLive(): Injected failure: Grabber::startLive"},
          std::pair{VDSIM_FAIL_WITHOUT_REASON, "Grabber::startLive(): the SDK refused without giving a reason"}}) {
        ASSERT_EQ(s->inject_failure("Grabber::startLive", 0, 1, hresult), VDSIM_OK);
        EXPECT_EQ(execute_command(p, remote, d, "AcquisitionStop"), GC_ERR_SUCCESS);
        EXPECT_EQ(execute_command(p, remote, d, "AcquisitionStart"), GC_ERR_IO);
        EXPECT_EQ(p.last_error_text(), message);
    }
}

TEST_F(DeviceTest, EveryDescriptionIsValidAgainstTheGenApiSchema)
{
    VD_REQUIRE_SCHEMA();
    const auto valid = [](const std::string& what, const std::string& xml) {
        const auto r = schema_check::validate(xml);
        EXPECT_TRUE(r.valid) << what << ":\n" << r.output;
    };
    valid("interface", port_xml(p, hIF));
    for (const char* camera : {mono_camera, color_camera, analog_camera}) {
        DEV_HANDLE h = open_device(camera);
        ASSERT_NE(h, nullptr);
        valid(std::string(camera) + " remote device", port_xml(p, remote_port(h)));
        ASSERT_EQ(p.DevClose(h), GC_ERR_SUCCESS);
    }
}

// Every part of every string register of every port reads as the bytes the
// whole register holds, from the register's first byte as from any other;
// a register that does not read fails alike in every part.
TEST_F(DeviceTest, EveryPartOfEveryStringRegisterReadsAsTheWholeRegistersBytes)
{
    DEV_HANDLE dev = open_device(mono_camera);
    ASSERT_NE(dev, nullptr);
    DS_HANDLE ds = open_stream(dev);
    ASSERT_NE(ds, nullptr);
    const std::pair<const char*, void*> ports[] = {
        {"system", hTL}, {"interface", hIF}, {"device", dev}, {"stream", ds}, {"remote device", remote_port(dev)}};
    size_t checked = 0;
    for (const auto& [label, port] : ports) {
        const Description d(port_xml(p, port));
        for (const auto& found : d.root.select_nodes("//StringReg")) {
            const std::string reg = found.node().attribute("Name").as_string();
            SCOPED_TRACE(std::string(label) + " " + reg);
            const uint64_t address = d.address(reg);
            const uint64_t length = register_length(p, port, d, reg);
            ASSERT_GE(length, 4u);
            std::string whole(length, '\0');
            size_t size = whole.size();
            const GC_ERROR code = p.GCReadPort(port, address, whole.data(), &size);
            const std::pair<uint64_t, uint64_t> parts[] = {
                {0, 1}, {0, 3}, {0, length - 1}, {1, 3}, {length / 2, length - length / 2}, {length - 1, 1}};
            for (const auto& [offset, n] : parts) {
                std::string part(n, '\xEE');
                size = part.size();
                EXPECT_EQ(p.GCReadPort(port, address + offset, part.data(), &size), code)
                    << "+" << offset << " size " << n << ": " << p.last_error_text();
                if (code == GC_ERR_SUCCESS) {
                    EXPECT_EQ(part, whole.substr(offset, n)) << "+" << offset << " size " << n;
                }
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 20u);
    EXPECT_EQ(p.DSClose(ds), GC_ERR_SUCCESS);
    EXPECT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
}

// A camera's id is its SDK name, of any length: the interface lists it, the
// device opens and streams, and the id features of the interface (the
// selected device), the device and the stream read it whole. The
// interface's description is built before the cameras come: its device
// list grows after it.
TEST_F(DeviceTest, IdsOfAnyLengthReadThroughTheFeaturesOfEveryPort)
{
    const Description interface_description(port_xml(p, hIF));
    const auto read_id = [&](void* port, const Description& d, const char* feature) {
        std::string value;
        const GC_ERROR e = read_string_feature(p, port, d, feature, value);
        EXPECT_EQ(e, GC_ERR_SUCCESS) << feature << ": " << p.last_error_text();
        return value;
    };
    for (const size_t length : {255, 256, 300, 1000}) {
        SCOPED_TRACE(length);
        const std::string prefix = "Long camera " + std::to_string(length) + " ";
        const std::string id = prefix + std::string(length - prefix.size(), 'x');
        ASSERT_EQ(s->add_camera(VDSIM_CAMERA_MONO, id.c_str(), nullptr), VDSIM_OK);
        ASSERT_EQ(p.IFUpdateDeviceList(hIF, nullptr, 1000), GC_ERR_SUCCESS) << p.last_error_text();
        const auto ids = device_ids();
        const auto listed = std::find(ids.begin(), ids.end(), id);
        ASSERT_NE(listed, ids.end());

        const uint32_t index = static_cast<uint32_t>(listed - ids.begin());
        ASSERT_EQ(write_feature(p, hIF, interface_description, "DeviceSelector", index), GC_ERR_SUCCESS);
        EXPECT_EQ(read_id(hIF, interface_description, "DeviceID"), id);

        DEV_HANDLE dev = open_device(id.c_str());
        ASSERT_NE(dev, nullptr);
        const Description device_description(port_xml(p, dev));
        EXPECT_EQ(read_id(dev, device_description, "DeviceID"), id);
        EXPECT_EQ(read_id(dev, device_description, "StreamID"), id + "/Stream0");
        DS_HANDLE ds = open_stream(dev);
        ASSERT_NE(ds, nullptr);
        const Description stream_description(port_xml(p, ds));
        EXPECT_EQ(read_id(ds, stream_description, "StreamID"), id + "/Stream0");

        // The camera streams under that id.
        ASSERT_EQ(s->set_clock(VDSIM_CLOCK_MANUAL), VDSIM_OK);
        PORT_HANDLE remote = remote_port(dev);
        const Description remote_description(port_xml(p, remote));
        ASSERT_NO_FATAL_FAILURE(announce_and_queue(ds, payload_size(ds), 5));
        EVENT_HANDLE event = nullptr;
        ASSERT_EQ(p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
        ASSERT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        ASSERT_EQ(execute_command(p, remote, remote_description, "AcquisitionStart"), GC_ERR_SUCCESS);
        ASSERT_EQ(s->step_frames(id.c_str(), 1, hang_limit_ms), VDSIM_OK);
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof(data);
        EXPECT_EQ(p.EventGetData(event, &data, &size, hang_limit_ms), GC_ERR_SUCCESS) << p.last_error_text();
        EXPECT_EQ(execute_command(p, remote, remote_description, "AcquisitionStop"), GC_ERR_SUCCESS);
        EXPECT_EQ(p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        EXPECT_EQ(p.DSClose(ds), GC_ERR_SUCCESS);
        EXPECT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
    }
}

namespace {

// A camera whose SDK texts are `length` bytes: its unique name (the id) and
// its base name (the display name, and the model: its driver answers no
// identity query).
std::string add_camera_with_texts_of_length(Sim& s, size_t length)
{
    const std::string n = std::to_string(length);
    const std::string id = text_of_length("Long camera " + n + " ", length);
    EXPECT_EQ(s->add_camera(VDSIM_CAMERA_MONO, id.c_str(), text_of_length("Base " + n + " ", length).c_str()),
              VDSIM_OK);
    EXPECT_EQ(s->set_ks_supported(id.c_str(), 0), VDSIM_OK);
    return id;
}

// Every string register of a port against its text (none: the register's
// feature is not available).
void expect_texts(Cti& p, void* port, const vd_test::StringTexts& texts)
{
    const Description d(port_xml(p, port));
    vd_test::expect_string_registers(
        d, texts,
        [&](uint64_t address, void* buffer, size_t size) -> std::string {
            if (p.GCReadPort(port, address, buffer, &size) == GC_ERR_SUCCESS)
                return {};
            return p.last_error_text();
        },
        [&](const std::string& reg) { return register_length(p, port, d, reg); });
}

} // namespace

// Cameras whose SDK texts are of any length: every string register of every
// port holds them whole, read whole and in parts, on the interface too,
// whose description was built before they were listed. Every description
// stays valid.
TEST_F(DeviceTest, EveryStringRegisterOfEveryPortHoldsTheCamerasTextsOfAnyLength)
{
    (void)port_xml(p, hIF);
    const auto tl = [&](TL_INFO_CMD cmd) {
        return whole_info_text_or_none([&](auto t, auto b, auto sz) { return p.TLGetInfo(hTL, cmd, t, b, sz); });
    };
    expect_texts(p, hTL,
                 {{"TLIDRegister", tl(TL_INFO_ID)},
                  {"TLVendorNameRegister", tl(TL_INFO_VENDOR)},
                  {"TLModelNameRegister", tl(TL_INFO_MODEL)},
                  {"TLVersionRegister", tl(TL_INFO_VERSION)},
                  {"TLFileNameRegister", tl(TL_INFO_NAME)},
                  {"TLDisplayNameRegister", tl(TL_INFO_DISPLAYNAME)},
                  {"TLPathRegister", tl(TL_INFO_PATHNAME)},
                  {"InterfaceIDRegister", interface_id},
                  {"InterfaceDisplayNameRegister", whole_info_text_or_none([&](auto t, auto b, auto sz) {
                       return p.IFGetInfo(hIF, INTERFACE_INFO_DISPLAYNAME, t, b, sz);
                   })}});
    const Description interface_description(port_xml(p, hIF));
    for (const size_t length : {255, 256, 300, 1000}) {
        SCOPED_TRACE(length);
        const std::string id = add_camera_with_texts_of_length(s, length);
        ASSERT_EQ(p.IFUpdateDeviceList(hIF, nullptr, 1000), GC_ERR_SUCCESS);
        const auto ids = device_ids();
        const auto listed = std::find(ids.begin(), ids.end(), id);
        ASSERT_NE(listed, ids.end());
        ASSERT_EQ(
            write_feature(p, hIF, interface_description, "DeviceSelector", static_cast<uint32_t>(listed - ids.begin())),
            GC_ERR_SUCCESS);
        const auto listed_info = [&](DEVICE_INFO_CMD cmd) {
            return whole_info_text_or_none(
                [&](auto t, auto b, auto sz) { return p.IFGetDeviceInfo(hIF, id.c_str(), cmd, t, b, sz); });
        };
        const std::optional<std::string> base = listed_info(DEVICE_INFO_DISPLAYNAME);
        ASSERT_TRUE(base);
        ASSERT_EQ(base->size(), length);
        EXPECT_EQ(listed_info(DEVICE_INFO_MODEL), base);
        expect_texts(p, hIF,
                     {{"InterfaceIDRegister", interface_id},
                      {"InterfaceDisplayNameRegister", whole_info_text_or_none([&](auto t, auto b, auto sz) {
                           return p.IFGetInfo(hIF, INTERFACE_INFO_DISPLAYNAME, t, b, sz);
                       })},
                      {"DeviceIDRegister", id},
                      {"DeviceVendorNameRegister", listed_info(DEVICE_INFO_VENDOR)},
                      {"DeviceModelNameRegister", base},
                      {"DeviceSerialNumberRegister", listed_info(DEVICE_INFO_SERIAL_NUMBER)},
                      {"DeviceVersion_Register", std::nullopt},
                      {"DeviceUserIDRegister", std::nullopt}});

        DEV_HANDLE dev = open_device(id.c_str());
        ASSERT_NE(dev, nullptr);
        const auto device_info = [&](DEVICE_INFO_CMD cmd) {
            return whole_info_text_or_none([&](auto t, auto b, auto sz) { return p.DevGetInfo(dev, cmd, t, b, sz); });
        };
        expect_texts(p, dev,
                     {{"DeviceIDRegister", id},
                      {"DeviceSerialNumberRegister", device_info(DEVICE_INFO_SERIAL_NUMBER)},
                      {"DeviceVendorNameRegister", device_info(DEVICE_INFO_VENDOR)},
                      {"DeviceModelNameRegister", base},
                      {"DeviceVersionRegister", std::nullopt},
                      {"DeviceDisplayNameRegister", base},
                      {"StreamIDRegister", id + "/Stream0"}});
        DS_HANDLE ds = open_stream(dev);
        ASSERT_NE(ds, nullptr);
        expect_texts(p, ds, {{"StreamIDRegister", id + "/Stream0"}});
        PORT_HANDLE remote = remote_port(dev);
        expect_texts(p, remote, {});
        const Description remote_description(port_xml(p, remote));
        EXPECT_EQ(remote_description.child_text("DeviceModelName", "Value"), *base);
        EXPECT_EQ(p.DSClose(ds), GC_ERR_SUCCESS);
        EXPECT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
    }
}

TEST_F(DeviceTest, TheDescriptionsOfCamerasWithTextsOfAnyLengthAreValid)
{
    VD_REQUIRE_SCHEMA();
    for (const size_t length : {255, 256, 300, 1000}) {
        SCOPED_TRACE(length);
        const std::string id = add_camera_with_texts_of_length(s, length);
        ASSERT_EQ(p.IFUpdateDeviceList(hIF, nullptr, 1000), GC_ERR_SUCCESS);
        DEV_HANDLE dev = open_device(id.c_str());
        ASSERT_NE(dev, nullptr);
        DS_HANDLE ds = open_stream(dev);
        ASSERT_NE(ds, nullptr);
        const std::pair<const char*, void*> ports[] = {
            {"device", dev}, {"stream", ds}, {"remote device", remote_port(dev)}};
        for (const auto& [label, port] : ports) {
            const auto r = schema_check::validate(port_xml(p, port));
            EXPECT_TRUE(r.valid) << label << ":\n" << r.output;
        }
        EXPECT_EQ(p.DSClose(ds), GC_ERR_SUCCESS);
        EXPECT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
    }
}

TEST_F(DeviceTest, ACameraLostBeforeItsDescriptionIsReadStillGetsAValidOne)
{
    VD_REQUIRE_SCHEMA();
    // Lost on its grabber, or unplugged: then the driver's record cannot be
    // read either, and the identity read when it was found names it.
    for (auto gone : {s->lose_camera, s->remove_camera}) {
        ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
        DEV_HANDLE h = open_device(mono_camera);
        ASSERT_NE(h, nullptr);
        PORT_HANDLE remote = remote_port(h);
        ASSERT_EQ(gone(mono_camera), VDSIM_OK);
        // The first touch of the port builds the description from a camera
        // that no longer answers: what it holds is still a description, and
        // no failure of the build's.
        const std::string xml = port_xml(p, remote);
        const auto r = schema_check::validate(xml);
        EXPECT_TRUE(r.valid) << r.output;
        const Description d(xml);
        EXPECT_EQ(std::string(d.root.attribute("VendorName").as_string()), "Kestrovia_Imaging");
        EXPECT_EQ(execute_command(p, remote, d, "AcquisitionStart"), GC_ERR_CUSTOM_ID);
        uint32_t width = 0;
        EXPECT_EQ(read_feature(p, remote, d, "Width", width), GC_ERR_CUSTOM_ID);
        ASSERT_EQ(p.DevClose(h), GC_ERR_SUCCESS);
    }
}

TEST_F(DeviceTest, AnSdkFailureWhileTheDescriptionIsBuiltAnswersThePortAccess)
{
    DEV_HANDLE h = open_device(mono_camera);
    PORT_HANDLE remote = remote_port(h);
    // The property set's item names are read while the description is built.
    ASSERT_EQ(s->inject_failure("IVCDPropertyItem::get_name", 0, -1, int32_t(0x80004005)), VDSIM_OK);
    char url[512] = {};
    size_t size = sizeof(url);
    EXPECT_EQ(p.GCGetPortURL(remote, url, &size), GC_ERR_IO);
    EXPECT_EQ(p.last_error_text(), "Operation failed with hr = 80004005");
    uint32_t value = 0;
    size = sizeof(value);
    EXPECT_EQ(p.GCReadPort(remote, 0x120000, &value, &size), GC_ERR_IO);

    // Built again, whole, once the SDK answers.
    ASSERT_EQ(s->clear_failures(), VDSIM_OK);
    const Description d(port_xml(p, remote));
    EXPECT_TRUE(d.has("AcquisitionStart"));
    EXPECT_EQ(d.root.select_nodes("//*[@Name='AcquisitionStart']").size(), 1u);
    EXPECT_EQ(execute_command(p, remote, d, "AcquisitionStart"), GC_ERR_SUCCESS) << p.last_error_text();
}

TEST_F(DeviceTest, AFailedListenerRemovalIsAskedForAgainOnClose)
{
    DEV_HANDLE h = open_device(mono_camera);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(s->inject_failure("Grabber::removeListener", 0, 1, 0), VDSIM_OK);
    ASSERT_EQ(p.DevClose(h), GC_ERR_SUCCESS);
    EXPECT_EQ(s.counters().listeners_registered, 1u) << "only the interface's";
    ASSERT_EQ(s->inject_failure("Grabber::removeListener", 0, 1, 0), VDSIM_OK);
    ASSERT_EQ(p.IFClose(hIF), GC_ERR_SUCCESS);
    EXPECT_EQ(s.counters().listeners_registered, 0u);
}

// A device whose listener the SDK refuses would never hear that its camera
// is lost: the open fails with the SDK's text (or that it gave none), keeps
// nothing and asks nothing more of the listener, and the next open, on a new
// or on the cached grabber, hears the loss.
TEST_F(DeviceTest, AnOpenWhoseListenerTheSdkRefusesFailsAndTheNextOneHearsTheLoss)
{
    const struct {
        const char* camera;
        bool cached; // opened and closed before
        int32_t hresult;
        const char* message;
    } cases[] = {
        {mono_camera, false, 0, "Grabber::addListener(): Injected failure: Grabber::addListener"},
        {color_camera, true, 0, "Grabber::addListener(): Injected failure: Grabber::addListener"},
        {analog_camera, true, VDSIM_FAIL_WITHOUT_REASON,
         "Grabber::addListener(): the SDK refused without giving a reason"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.camera) + (c.cached ? " on the cached grabber" : " on a new grabber"));
        if (c.cached) {
            ASSERT_EQ(p.DevClose(open_device(c.camera)), GC_ERR_SUCCESS);
        }
        const uint64_t registered = s.counters().listeners_registered;
        const uint64_t handles = p.HandleMapCount();
        const uint64_t removals = s->call_count("Grabber::removeListener");
        ASSERT_NO_FATAL_FAILURE(expect_open_fails(c.camera, "Grabber::addListener", c.message, 1, c.hresult));
        EXPECT_EQ(s.counters().listeners_registered, registered);
        EXPECT_EQ(p.HandleMapCount(), handles);
        EXPECT_EQ(s->call_count("Grabber::removeListener"), removals) << "nothing was registered to remove";

        const uint64_t opens = s.counters().opens;
        DEV_HANDLE h = open_device(c.camera);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(s.counters().opens, opens) << "on the grabber the failed open left in the cache";
        EVENT_HANDLE errors = nullptr;
        ASSERT_EQ(p.GCRegisterEvent(h, EVENT_ERROR, &errors), GC_ERR_SUCCESS);
        ASSERT_EQ(s->lose_camera(c.camera), VDSIM_OK);
        EXPECT_EQ(next_error_code(p, errors), -10000);
        ASSERT_EQ(p.DevClose(h), GC_ERR_SUCCESS);
    }
}

// A question that fails says nothing of the camera: the open answers that
// failure and opens no new grabber (the SDK would refuse it while the old
// one has the camera), whether it asks before the listener is registered
// or after, to make sure no loss went unheard; the second gives the
// listener back. The next open takes the old grabber.
TEST_F(DeviceTest, AnOpenWhoseQuestionAboutTheCameraFailsAnswersThatFailure)
{
    for (const uint32_t skip : {0u, 1u}) {
        SCOPED_TRACE(skip == 0 ? "before the listener" : "after the listener");
        ASSERT_EQ(p.DevClose(open_device(mono_camera)), GC_ERR_SUCCESS);
        const vdsim_counters before = s.counters();
        ASSERT_NO_FATAL_FAILURE(expect_open_fails(mono_camera, "Grabber::isDevValid",
                                                  "Grabber::isDevValid(): Injected failure: Grabber::isDevValid", 1, 0,
                                                  skip));
        EXPECT_EQ(s.counters().grabbers_created, before.grabbers_created) << "no new grabber";
        EXPECT_EQ(s.counters().listeners_registered, before.listeners_registered);
        DEV_HANDLE h = open_device(mono_camera);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(s.counters().opens, before.opens) << "on its old grabber";
        EXPECT_EQ(s.counters().grabbers_created, before.grabbers_created);
        ASSERT_EQ(p.DevClose(h), GC_ERR_SUCCESS);
    }
}

// A removal the SDK reports done has ended the registration: the close asks
// neither again nor whether it is still registered (here that question
// would fail and keep the close asking until its patience ran out).
TEST_F(DeviceTest, AListenerRemovalThatWorkedEndsTheClose)
{
    DEV_HANDLE h = open_device(mono_camera);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(s->inject_failure("Grabber::isListenerRegistered", 0, -1, 0), VDSIM_OK);
    const uint64_t removals = s->call_count("Grabber::removeListener");
    const uint64_t questions = s->call_count("Grabber::isListenerRegistered");
    ASSERT_EQ(p.DevClose(h), GC_ERR_SUCCESS);
    EXPECT_EQ(s->call_count("Grabber::removeListener"), removals + 1);
    EXPECT_EQ(s.counters().listeners_registered, 1u) << "only the interface's";
    ASSERT_EQ(p.IFClose(hIF), GC_ERR_SUCCESS);
    EXPECT_EQ(s->call_count("Grabber::removeListener"), removals + 2);
    EXPECT_EQ(s->call_count("Grabber::isListenerRegistered"), questions);
    EXPECT_EQ(s.counters().listeners_registered, 0u);
}

// An SDK that never lets a listener go: each close waits out the removal
// patience, which the producer reads at TLOpen and the test makes short:
// 100 ms, and none at all (a close still asks twice: on a loaded machine the
// patience may have run out before its second question).
class DeviceTestWithShortPatience : public DeviceTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        vd_test::set_environment_variable("VD2GENTL_TEST_REMOVAL_PATIENCE_MS", GetParam());
        DeviceTest::SetUp();
    }
    void TearDown() override
    {
        DeviceTest::TearDown();
        vd_test::set_environment_variable("VD2GENTL_TEST_REMOVAL_PATIENCE_MS", nullptr);
    }
    void refuse_to_remove_listeners(const char* camera, bool question_fails);
};

INSTANTIATE_TEST_SUITE_P(Milliseconds, DeviceTestWithShortPatience, ::testing::Values("100", "0"));

// Also when the question whether the listener is still registered fails:
// that answer says nothing, and the listener counts as kept.
TEST_P(DeviceTestWithShortPatience, ClosesEndWhileTheSdkKeepsRefusingToRemoveListeners)
{
    for (const bool question_fails : {false, true}) {
        SCOPED_TRACE(question_fails ? "the question failing too" : "the removal refused");
        if (question_fails) {
            ASSERT_EQ(p.TLOpenInterface(hTL, interface_id, &hIF), GC_ERR_SUCCESS);
        }
        ASSERT_NO_FATAL_FAILURE(
            refuse_to_remove_listeners(question_fails ? color_camera : mono_camera, question_fails));
    }
}

void DeviceTestWithShortPatience::refuse_to_remove_listeners(const char* camera, bool question_fails)
{
    // The interface's, and those an earlier round left with its camera.
    const uint64_t registered = s.counters().listeners_registered;
    DEV_HANDLE h = open_device(camera);
    ASSERT_NE(h, nullptr);
    const uint64_t removals = s->call_count("Grabber::removeListener");
    ASSERT_EQ(s->inject_failure("Grabber::removeListener", 0, -1, 0), VDSIM_OK);
    if (question_fails) {
        ASSERT_EQ(s->inject_failure("Grabber::isListenerRegistered", 0, -1, 0), VDSIM_OK);
    }
    // Each close gives up after a bounded wait and leaves its listener
    // registered but detached.
    ASSERT_EQ(p.DevClose(h), GC_ERR_SUCCESS);
    EXPECT_EQ(s.counters().listeners_registered, registered + 1) << "the closed device's stays";
    // A late notice reaches the detached listener and nothing behind it.
    const uint64_t lost = s.counters().device_lost_notices;
    ASSERT_EQ(s->lose_camera(camera), VDSIM_OK);
    ASSERT_TRUE(eventually([&] { return s.counters().device_lost_notices > lost; }));
    ASSERT_EQ(p.IFClose(hIF), GC_ERR_SUCCESS);
    // The interface's grabber took its registration with it; the device's
    // stays with the cached grabber until the last GCCloseLib.
    EXPECT_EQ(s.counters().listeners_registered, registered);
    EXPECT_GE(s->call_count("Grabber::removeListener") - removals, 4u) << "asked more than once each";
    ASSERT_EQ(s->clear_failures(), VDSIM_OK);
}

TEST(SharedSystems, ACameraOpenOnOneSystemIsInUseForAnotherUntilItIsClosed)
{
    // Two systems in shared mode: their interfaces do not know each other's
    // devices, only the process's one grabber cache does.
    Cti& p = producer();
    Sim& s = sim();
    ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
    ASSERT_EQ(s->set_clock(VDSIM_CLOCK_MANUAL), VDSIM_OK);
    IF_HANDLE interfaces[2] = {};
    ASSERT_NO_FATAL_FAILURE(open_two_shared_systems(p, interfaces));
    DEV_HANDLE first = nullptr;
    ASSERT_EQ(p.IFOpenDevice(interfaces[0], mono_camera, DEVICE_ACCESS_EXCLUSIVE, &first), GC_ERR_SUCCESS);
    PORT_HANDLE port = nullptr;
    ASSERT_EQ(p.DevGetPort(first, &port), GC_ERR_SUCCESS);
    const Description description(port_xml(p, port));
    char id[512] = {};
    size_t size = sizeof(id);
    ASSERT_EQ(p.DevGetDataStreamID(first, 0, id, &size), GC_ERR_SUCCESS);
    DS_HANDLE ds = nullptr;
    ASSERT_EQ(p.DevOpenDataStream(first, id, &ds), GC_ERR_SUCCESS);
    BUFFER_HANDLE buffer = nullptr;
    ASSERT_EQ(p.DSAllocAndAnnounceBuffer(ds, 1280 * 960, nullptr, &buffer), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DSQueueBuffer(ds, buffer), GC_ERR_SUCCESS);
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    ASSERT_EQ(execute_command(p, port, description, "AcquisitionStart"), GC_ERR_SUCCESS);

    // The other system's open must neither take the frames nor end live mode.
    DEV_HANDLE second = nullptr;
    EXPECT_EQ(p.IFOpenDevice(interfaces[1], mono_camera, DEVICE_ACCESS_EXCLUSIVE, &second), GC_ERR_RESOURCE_IN_USE);
    if (second != nullptr) {
        EXPECT_EQ(p.DevClose(second), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(s.counters().live_running, 1u);
    ASSERT_EQ(s->step_frames(mono_camera, 1, hang_limit_ms), VDSIM_OK);
    EVENT_NEW_BUFFER_DATA data{};
    size_t data_size = sizeof(data);
    EXPECT_EQ(p.EventGetData(event, &data, &data_size, hang_limit_ms), GC_ERR_SUCCESS);
    EXPECT_EQ(data.BufferHandle, buffer);

    // Once closed, the camera opens on the other system from the cache.
    ASSERT_EQ(p.DevClose(first), GC_ERR_SUCCESS);
    EXPECT_EQ(p.IFOpenDevice(interfaces[1], mono_camera, DEVICE_ACCESS_EXCLUSIVE, &second), GC_ERR_SUCCESS)
        << p.last_error_text();
    EXPECT_EQ(s.counters().opens, 1u);
    EXPECT_EQ(p.DevClose(second), GC_ERR_SUCCESS);
    ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
    ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(s.counters().grabbers_alive, 0u);
}

// A command's register is one byte long and takes exactly that, as every
// register takes its own length: a write of another size is refused, runs
// nothing and leaves *piSize as it was; a one-byte write runs the command.
TEST_F(DeviceTest, ACommandRegisterTakesExactlyItsLength)
{
    DEV_HANDLE dev = open_device(mono_camera);
    ASSERT_NE(dev, nullptr);
    PORT_HANDLE remote = remote_port(dev);
    const struct {
        const char* command;
        void* port;
        const char* sdk_call; // what running the command asks of the SDK; null: nothing to see there
    } commands[] = {
        {"AcquisitionStart", remote, "Grabber::startLive"},
        {"AcquisitionStop", remote, "Grabber::stopLive"},
        {"DeviceUpdateList", hIF, "Grabber::getAvailableVideoCaptureDevices_"},
        {"InterfaceUpdateList", hTL, nullptr},
    };
    const size_t wrong_sizes[] = {0, 2, 4, 8, 64, size_t{1} << 32, SIZE_MAX};
    const uint8_t bytes[64] = {1};
    for (const auto& c : commands) {
        const Description description(port_xml(p, c.port));
        const std::string reg = description.register_of(c.command);
        EXPECT_EQ(description.length(reg), 1u) << c.command;
        const uint64_t address = description.address(reg);
        auto runs = [&] { return c.sdk_call != nullptr ? s->call_count(c.sdk_call) : 0; };
        const uint64_t before = runs();
        for (size_t size : wrong_sizes) {
            size_t asked = size;
            EXPECT_EQ(p.GCWritePort(c.port, address, bytes, &asked), GC_ERR_INVALID_PARAMETER)
                << c.command << ", " << size << " bytes";
            EXPECT_EQ(asked, size) << c.command << ", " << size << " bytes";
        }
        EXPECT_EQ(runs(), before) << c.command;
        size_t one = 1;
        EXPECT_EQ(p.GCWritePort(c.port, address, bytes, &one), GC_ERR_SUCCESS)
            << c.command << ": " << p.last_error_text();
        EXPECT_EQ(one, 1u);
        if (c.sdk_call != nullptr) {
            EXPECT_EQ(runs(), before + 1) << c.command;
        }
    }
}
