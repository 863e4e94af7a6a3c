// The producer's frame path end to end: a simulated camera runs free on a
// pre-rendered frame; every frame is copied by the frame callback into the
// most recently queued buffer and handed to the consumer, who takes it with
// EventGetData and queues it again. Reported: frames and bytes per second
// that reach EventGetData, for 640x480 Mono8, 1920x1080 Mono8 and 4096x3000
// BGRa8, and next to them a plain memcpy of the same frame size. Counter
// "vs_memcpy": the time per delivered frame divided by the time of one
// memcpy of the frame, measured in the same run (the figure that counts; the
// absolute rates depend on the machine). Frames the consumer is too slow for
// are dropped by the producer (underruns) and not counted.
#include "gentl_base/GenTL.h"
#include "vidorra/vidorra_sim_control.h"

#include "memcpy_baseline.hpp"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <dlfcn.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace GenTL;
using Clock = std::chrono::steady_clock;

namespace {

#define BENCH_EXPORTS(X)                                                                                               \
    X(GCInitLib) X(GCCloseLib) X(GCGetLastError) X(TLOpen) X(TLOpenInterface) X(IFUpdateDeviceList) X(IFOpenDevice)     \
    X(DevGetPort) X(DevGetDataStreamID) X(DevOpenDataStream) X(DSGetInfo) X(DSAllocAndAnnounceBuffer)                  \
    X(DSQueueBuffer) X(DSStartAcquisition) X(DSStopAcquisition) X(DSFlushQueue) X(DSRevokeBuffer) X(DSClose)           \
    X(GCGetPortURL) X(GCReadPort) X(GCWritePort) X(GCRegisterEvent) X(EventGetData) X(DevClose)

struct Producer {
#define BENCH_MEMBER(name) P##name name = nullptr;
    BENCH_EXPORTS(BENCH_MEMBER)
#undef BENCH_MEMBER
    Producer()
    {
        void* h = dlopen(VD_PRODUCER_PATH, RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr)
            throw std::runtime_error(dlerror());
#define BENCH_RESOLVE(name) name = reinterpret_cast<P##name>(dlsym(h, #name));
        BENCH_EXPORTS(BENCH_RESOLVE)
#undef BENCH_RESOLVE
    }
    std::string last_error() const
    {
        GC_ERROR code = 0;
        char text[512] = {};
        size_t size = sizeof text;
        GCGetLastError(&code, text, &size);
        return text;
    }
};

Producer& producer()
{
    static Producer p;
    return p;
}

const vdsim_control_table& sim()
{
    static const vdsim_control_table* table = [] {
        void* h = dlopen(VD_SDK_PATH, RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr)
            throw std::runtime_error(dlerror());
        auto get = reinterpret_cast<vdsim_get_control_fn>(dlsym(h, VDSIM_CONTROL_ENTRY));
        return get();
    }();
    return *table;
}

struct Format {
    const char* subtype;
    int32_t camera_kind;
    int32_t width;
    int32_t height;
    uint64_t bytes_per_pixel;
};
const Format formats[] = {
    {"Y800", VDSIM_CAMERA_MONO, 640, 480, 1},
    {"Y800", VDSIM_CAMERA_MONO, 1920, 1080, 1},
    {"RGB32", VDSIM_CAMERA_COLOR, 4096, 3000, 4},
};

void check(GC_ERROR e, const char* what)
{
    if (e != GC_ERR_SUCCESS)
        throw std::runtime_error(std::string(what) + ": " + producer().last_error());
}

// The address of a command's register, from the remote device's description.
uint64_t command_address(PORT_HANDLE port, const char* command)
{
    Producer& p = producer();
    char url[512] = {};
    size_t size = sizeof url;
    check(p.GCGetPortURL(port, url, &size), "GCGetPortURL");
    const std::string u(url);
    const auto s1 = u.find(';'), s2 = u.find(';', s1 + 1), q = u.find('?', s2 + 1);
    uint64_t address = 0, length = 0;
    std::from_chars(u.data() + s1 + 1, u.data() + s2, address, 16);
    std::from_chars(u.data() + s2 + 1, u.data() + q, length, 16);
    std::string xml(length, '\0');
    size = xml.size();
    check(p.GCReadPort(port, address, xml.data(), &size), "GCReadPort");
    pugi::xml_document doc;
    doc.load_buffer(xml.data(), xml.size());
    const auto root = doc.child("RegisterDescription");
    auto by_name = [&](const std::string& name) {
        return root.find_node([&](pugi::xml_node n) { return name == n.attribute("Name").as_string(); });
    };
    const std::string reg = by_name(command).child("pValue").text().as_string();
    return std::strtoull(by_name(reg).child("Address").text().as_string(), nullptr, 0);
}

// A camera of the format streaming free into five queued buffers.
struct Rig {
    Producer& p = producer();
    std::string camera;
    DEV_HANDLE dev = nullptr;
    PORT_HANDLE remote = nullptr;
    DS_HANDLE ds = nullptr;
    EVENT_HANDLE event = nullptr;
    std::vector<BUFFER_HANDLE> buffers;
    uint64_t payload = 0;

    explicit Rig(const Format& f)
    {
        const vdsim_control_table& s = sim();
        s.reset(VDSIM_SCENARIO_EMPTY);
        camera = "BENCH " + std::to_string(f.width) + "x" + std::to_string(f.height) + " " + f.subtype;
        if (s.add_camera(f.camera_kind, camera.c_str(), "BENCH") != VDSIM_OK)
            throw std::runtime_error("add_camera");
        const vdsim_format_spec format{f.subtype, f.width, f.height, f.width, f.height, 1, 1, 1, 1, 1, 1};
        if (s.set_formats(camera.c_str(), 0, &format, 1) != VDSIM_OK)
            throw std::runtime_error("set_formats");
        s.set_clock(VDSIM_CLOCK_FREE);

        check(p.GCInitLib(), "GCInitLib");
        TL_HANDLE tl = nullptr;
        IF_HANDLE itf = nullptr;
        check(p.TLOpen(&tl), "TLOpen");
        check(p.TLOpenInterface(tl, "VD2GenTL/itf0", &itf), "TLOpenInterface");
        check(p.IFOpenDevice(itf, camera.c_str(), DEVICE_ACCESS_EXCLUSIVE, &dev), "IFOpenDevice");
        check(p.DevGetPort(dev, &remote), "DevGetPort");
        char id[512] = {};
        size_t size = sizeof id;
        check(p.DevGetDataStreamID(dev, 0, id, &size), "DevGetDataStreamID");
        check(p.DevOpenDataStream(dev, id, &ds), "DevOpenDataStream");
        INFO_DATATYPE type = 0;
        size_t payload_size = 0;
        size = sizeof payload_size;
        check(p.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload_size, &size), "DSGetInfo");
        payload = payload_size;
        if (payload != uint64_t(f.width) * uint64_t(f.height) * f.bytes_per_pixel)
            throw std::runtime_error("unexpected payload size");
        for (int i = 0; i < 5; ++i) {
            BUFFER_HANDLE b = nullptr;
            check(p.DSAllocAndAnnounceBuffer(ds, payload, nullptr, &b), "DSAllocAndAnnounceBuffer");
            check(p.DSQueueBuffer(ds, b), "DSQueueBuffer");
            buffers.push_back(b);
        }
        check(p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event), "GCRegisterEvent");
        check(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), "DSStartAcquisition");
        write_command("AcquisitionStart");
    }
    ~Rig()
    {
        write_command("AcquisitionStop");
        p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
        p.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD);
        for (BUFFER_HANDLE b : buffers)
            p.DSRevokeBuffer(ds, b, nullptr, nullptr);
        p.DSClose(ds);
        p.DevClose(dev);
        p.GCCloseLib();
        sim().reset(VDSIM_SCENARIO_DEFAULT);
    }
    void write_command(const char* command)
    {
        const uint64_t address = command_address(remote, command);
        const uint8_t one = 1;
        size_t size = 1;
        check(p.GCWritePort(remote, address, &one, &size), command);
    }
    // Takes the next delivered frame and queues its buffer again.
    void take()
    {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        check(p.EventGetData(event, &data, &size, 5000), "EventGetData");
        check(p.DSQueueBuffer(ds, data.BufferHandle), "DSQueueBuffer");
    }
};

void label(benchmark::State& state, const Format& f)
{
    state.SetLabel(std::to_string(f.width) + "x" + std::to_string(f.height) +
                   (f.bytes_per_pixel == 1 ? " Mono8" : " BGRa8"));
}

void BM_FramesToEventGetData(benchmark::State& state)
{
    const Format& f = formats[state.range(0)];
    label(state, f);
    try {
        Rig rig(f);
        for (int i = 0; i < 3; ++i) // the first frames are in flight before timing
            rig.take();
        const auto t0 = Clock::now();
        for (auto _ : state)
            rig.take();
        const double per_frame =
            std::chrono::duration<double>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
        state.SetItemsProcessed(state.iterations());
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rig.payload));
        state.counters["vs_memcpy"] = per_frame / vd_bench::memcpy_seconds(rig.payload);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_Memcpy(benchmark::State& state)
{
    const Format& f = formats[state.range(0)];
    label(state, f);
    vd_bench::run_memcpy(state, size_t(f.width) * size_t(f.height) * f.bytes_per_pixel);
}

} // namespace

BENCHMARK(BM_FramesToEventGetData)->DenseRange(0, 2)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
