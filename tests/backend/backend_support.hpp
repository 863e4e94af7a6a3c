#pragma once
// The shipped producer as a consumer sees it (VD2GenTL.cti loaded with the
// system's loader, every export resolved by name), the simulated capture SDK's test
// control (the same library file that the producer loads, so the same
// instance), and helpers to read infos, descriptions and registers.
#include "gentl_consumer.hpp"
#include "port_description.hpp"
#include "temp_dir.hpp"
#include "threads.hpp"
#include "vidorra/vidorra_sim_control.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace backend_test {

using namespace GenTL;

using vd_test::Cti;
using vd_test::is_loaded;
using vd_test::LastError;

// The built producer, loaded once.
inline Cti& producer()
{
    static Cti library(VD_PRODUCER_PATH, true);
    return library;
}

// The simulated SDK's test control of one SDK file.
class Sim {
public:
    explicit Sim(const std::string& path) : library_(path)
    {
        // The SDK stays loaded: the producer never unloads it either.
        library_.keep();
        auto get = reinterpret_cast<vdsim_get_control_fn>(library_.symbol(VDSIM_CONTROL_ENTRY));
        if (get == nullptr || (table_ = get()) == nullptr)
            throw std::runtime_error("no test control in " + path);
        if (table_->version < VDSIM_CONTROL_VERSION || table_->struct_size < sizeof(vdsim_control_table))
            throw std::runtime_error("the test control of " + path + " is too old");
    }
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;

    const vdsim_control_table* operator->() const { return table_; }
    vdsim_counters counters() const
    {
        vdsim_counters c{};
        table_->get_counters(&c);
        return c;
    }

private:
    vd_test::DynamicLibrary library_;
    const vdsim_control_table* table_ = nullptr;
};

// The SDK beside the built producer.
inline Sim& sim()
{
    static Sim control(VD_SDK_PATH);
    return control;
}

using vd_test::info_text;
using vd_test::info_value;

// ---------------------------------------------------------------- descriptions
using vd_test::Description;
using vd_test::LocalUrl;
using vd_test::parse_local_url;
using vd_test::parse_number;
using vd_test::port_xml;

// Executes a command feature: writes its CommandValue (1) to its register.
inline GC_ERROR execute_command(Cti& p, void* port, const Description& d, std::string_view command)
{
    const std::string reg = d.register_of(command);
    if (reg.empty()) {
        ADD_FAILURE() << "no command " << command;
        return GC_ERR_ERROR;
    }
    const uint8_t value = 1;
    size_t size = sizeof(value);
    return p.GCWritePort(port, d.address(reg), &value, &size);
}

// Writes a value to a feature's register.
template <class T>
GC_ERROR write_feature(Cti& p, void* port, const Description& d, std::string_view feature, T value)
{
    const std::string reg = d.register_of(feature);
    size_t size = sizeof(T);
    return p.GCWritePort(port, d.address(reg), &value, &size);
}
template <class T>
GC_ERROR read_feature(Cti& p, void* port, const Description& d, std::string_view feature, T& value)
{
    const std::string reg = d.register_of(feature);
    size_t size = sizeof(T);
    return p.GCReadPort(port, d.address(reg), &value, &size);
}

// A register's length: its Length, or the value of the register its
// pLength names (read through the port).
inline uint64_t register_length(Cti& p, void* port, const Description& d, std::string_view reg)
{
    const std::string length_register = d.child_text(reg, "pLength");
    if (length_register.empty())
        return d.length(reg);
    uint64_t length = 0;
    size_t size = d.length(length_register);
    EXPECT_EQ(size, sizeof(length)) << length_register;
    EXPECT_EQ(p.GCReadPort(port, d.address(length_register), &length, &size), GC_ERR_SUCCESS)
        << length_register << ": " << p.last_error_text();
    return length;
}

// A String feature read as a GenApi engine reads it: its whole register,
// up to the first NUL.
inline GC_ERROR read_string_feature(Cti& p, void* port, const Description& d, std::string_view feature,
                                    std::string& value)
{
    const std::string reg = d.register_of(feature);
    if (reg.empty()) {
        ADD_FAILURE() << "no string feature " << feature;
        return GC_ERR_ERROR;
    }
    std::string buffer(register_length(p, port, d, reg), '\0');
    size_t size = buffer.size();
    const GC_ERROR e = p.GCReadPort(port, d.address(reg), buffer.data(), &size);
    value = buffer.c_str();
    return e;
}

// ---------------------------------------------------------------- events
struct EventRecord {
    GC_ERROR result = GC_ERR_SUCCESS;
    std::vector<char> data;
    size_t size = 0;
};
inline EventRecord wait_event(Cti& p, EVENT_HANDLE event, uint64_t timeout_ms)
{
    EventRecord r;
    r.data.assign(4096, 0);
    r.size = r.data.size();
    r.result = p.EventGetData(event, r.data.data(), &r.size, timeout_ms);
    return r;
}
// EVENT_DATA_ID of an error event (the code).
inline int32_t error_event_code(Cti& p, EVENT_HANDLE event, const EventRecord& r)
{
    return info_value<int32_t>([&](auto t, auto b, auto s) {
        return p.EventGetDataInfo(event, r.data.data(), r.size, EVENT_DATA_ID, t, b, s);
    });
}
inline std::string error_event_text(Cti& p, EVENT_HANDLE event, const EventRecord& r)
{
    return info_text([&](auto t, auto b, auto s) {
        return p.EventGetDataInfo(event, r.data.data(), r.size, EVENT_DATA_VALUE, t, b, s);
    });
}
// The code of the next error event, which must come.
inline int32_t next_error_code(Cti& p, EVENT_HANDLE event)
{
    const EventRecord r = wait_event(p, event, vd_test::hang_limit_ms);
    EXPECT_EQ(r.result, GC_ERR_SUCCESS) << "no error event";
    return r.result == GC_ERR_SUCCESS ? error_event_code(p, event, r) : 0;
}
// EVENT_DATA_ID of a module event (the event id in hexadecimal).
inline std::string module_event_id(Cti& p, EVENT_HANDLE event, const EventRecord& r)
{
    return info_text([&](auto t, auto b, auto s) {
        return p.EventGetDataInfo(event, r.data.data(), r.size, EVENT_DATA_ID, t, b, s);
    });
}

using vd_test::eventually;
using vd_test::hang_limit_ms;

// ---------------------------------------------------------------- the default cameras
inline constexpr const char* mono_camera = "VXM-1280 #1001";
inline constexpr const char* color_camera = "VXC-640 #2001";
inline constexpr const char* analog_camera = "VXA-4 #3001";
inline constexpr const char* gige_camera = "VXG-1920 #4001";
inline constexpr const char* usb3_camera = "VXU-2448 #5001";
inline constexpr const char* interface_id = "VD2GenTL/itf0";

// After the last GCCloseLib: no handle, tracked object, grabber or listener
// registration is left, and the SDK has been ended.
inline void expect_nothing_left(Cti& p, Sim& s)
{
    EXPECT_EQ(p.HandleMapCount(), 0u);
    EXPECT_EQ(p.ObjectTrackerCount(), 0u);
    const vdsim_counters c = s.counters();
    EXPECT_EQ(c.grabbers_alive, 0u) << "every grabber is destroyed by the last GCCloseLib";
    EXPECT_EQ(c.listeners_registered, 0u);
    EXPECT_EQ(c.initialized, 0u);
}

// Shared mode: the library initialised twice and two systems opened, each
// with its interface open. The caller closes the library twice.
inline void open_two_shared_systems(Cti& p, IF_HANDLE (&interfaces)[2])
{
    ASSERT_EQ(p.GCInitLibShared(), GC_ERR_SUCCESS);
    ASSERT_EQ(p.GCInitLibShared(), GC_ERR_SUCCESS);
    for (auto& hIF : interfaces) {
        TL_HANDLE hTL = nullptr;
        ASSERT_EQ(p.TLOpen(&hTL), GC_ERR_SUCCESS);
        ASSERT_EQ(p.TLOpenInterface(hTL, interface_id, &hIF), GC_ERR_SUCCESS);
    }
}

// A text of any length from a GenTL call that takes (buffer, size): the
// size asked for first, then the text.
template <class Call>
std::string sized_text(Call call)
{
    size_t size = 0;
    EXPECT_EQ(call(nullptr, &size), GC_ERR_SUCCESS);
    std::string text(size, '\0');
    EXPECT_EQ(call(text.data(), &size), GC_ERR_SUCCESS);
    return text.c_str();
}

// An opened system and interface over the default simulated cameras; the
// library is closed after each test and nothing may be left behind.
class BackendTest : public ::testing::Test {
protected:
    Cti& p = producer();
    Sim& s = sim();
    TL_HANDLE hTL = nullptr;
    IF_HANDLE hIF = nullptr;

    void SetUp() override
    {
        ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
        ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(p.TLOpen(&hTL), GC_ERR_SUCCESS) << p.last_error_text();
        ASSERT_EQ(p.TLOpenInterface(hTL, interface_id, &hIF), GC_ERR_SUCCESS) << p.last_error_text();
    }
    void TearDown() override
    {
        EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
        expect_nothing_left(p, s);
        const vdsim_counters c = s.counters();
        // Every SDK object and text handed out was given back.
        EXPECT_EQ(c.device_items_alive, 0u);
        EXPECT_EQ(c.com_objects_alive, 0u);
        EXPECT_EQ(c.bstr_outstanding, 0u);
        EXPECT_EQ(c.task_mem_outstanding, 0u);
        s->clear_failures();
        s->gate_release(VDSIM_GATE_FRAME);
        s->gate_release(VDSIM_GATE_LISTENER);
    }

    DEV_HANDLE open_device(const char* id, DEVICE_ACCESS_FLAGS flags = DEVICE_ACCESS_EXCLUSIVE)
    {
        DEV_HANDLE h = nullptr;
        EXPECT_EQ(p.IFOpenDevice(hIF, id, flags, &h), GC_ERR_SUCCESS) << id << ": " << p.last_error_text();
        return h;
    }
    PORT_HANDLE remote_port(DEV_HANDLE hDev)
    {
        PORT_HANDLE h = nullptr;
        EXPECT_EQ(p.DevGetPort(hDev, &h), GC_ERR_SUCCESS);
        return h;
    }
    DS_HANDLE open_stream(DEV_HANDLE hDev)
    {
        const std::string id = sized_text([&](char* b, size_t* sz) { return p.DevGetDataStreamID(hDev, 0, b, sz); });
        DS_HANDLE h = nullptr;
        EXPECT_EQ(p.DevOpenDataStream(hDev, id.c_str(), &h), GC_ERR_SUCCESS) << p.last_error_text();
        return h;
    }
    std::vector<std::string> device_ids()
    {
        uint32_t n = 0;
        EXPECT_EQ(p.IFGetNumDevices(hIF, &n), GC_ERR_SUCCESS);
        std::vector<std::string> ids;
        for (uint32_t i = 0; i < n; ++i)
            ids.push_back(sized_text([&](char* b, size_t* sz) { return p.IFGetDeviceID(hIF, i, b, sz); }));
        return ids;
    }
    std::string device_info(const std::string& id, DEVICE_INFO_CMD cmd, GC_ERROR expected = GC_ERR_SUCCESS)
    {
        return info_text([&](auto t, auto b, auto sz) { return p.IFGetDeviceInfo(hIF, id.c_str(), cmd, t, b, sz); },
                         expected);
    }
    size_t payload_size(DS_HANDLE hDS)
    {
        return info_value<size_t>(
            [&](auto t, auto b, auto sz) { return p.DSGetInfo(hDS, STREAM_INFO_PAYLOAD_SIZE, t, b, sz); });
    }
    // count buffers of size bytes, each announced and queued in turn.
    void announce_and_queue(DS_HANDLE hDS, size_t size, int count)
    {
        for (int i = 0; i < count; ++i) {
            BUFFER_HANDLE h = nullptr;
            ASSERT_EQ(p.DSAllocAndAnnounceBuffer(hDS, size, nullptr, &h), GC_ERR_SUCCESS);
            ASSERT_EQ(p.DSQueueBuffer(hDS, h), GC_ERR_SUCCESS);
        }
    }
};

// One camera opened: its remote port with the port's description, and its
// stream (the test registers the stream's event).
class CameraTest : public BackendTest {
protected:
    DEV_HANDLE dev = nullptr;
    PORT_HANDLE remote = nullptr;
    std::unique_ptr<Description> description;
    DS_HANDLE ds = nullptr;
    EVENT_HANDLE event = nullptr;
    std::vector<BUFFER_HANDLE> buffers; // announced on `ds`

    void open_camera(const char* camera)
    {
        dev = open_device(camera);
        ASSERT_NE(dev, nullptr);
        remote = remote_port(dev);
        description = std::make_unique<Description>(port_xml(p, remote));
        ds = open_stream(dev);
        ASSERT_NE(ds, nullptr);
    }
    // AcquisitionStop, the stream stopped and every buffer revoked.
    void stop_and_revoke()
    {
        EXPECT_EQ(execute_command(p, remote, *description, "AcquisitionStop"), GC_ERR_SUCCESS);
        EXPECT_EQ(p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        EXPECT_EQ(p.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
        for (BUFFER_HANDLE h : buffers)
            EXPECT_EQ(p.DSRevokeBuffer(ds, h, nullptr, nullptr), GC_ERR_SUCCESS);
        buffers.clear();
    }
};

using vd_test::TempDir;

inline std::string gc_info(Cti& p, TL_INFO_CMD cmd)
{
    return info_text([&](auto t, auto b, auto s) { return p.GCGetInfo(cmd, t, b, s); });
}

} // namespace backend_test
