// The producer's frame path as a consumer drives it, against simulated
// cameras. Every ratio is taken against a yardstick measured in the same
// run, after the cameras have stopped (the machine is shared: absolute
// figures drift, ratios much less).
//
// The simulator runs free but delivers a frame only against a buffer the
// consumer has queued (queue_buffers), so no frame is dropped for want of a
// buffer, and it records when the producer's frame callback starts and ends
// for every frame: the callback is the producer's whole share of a frame
// (relay, copy, buffer info, hand-off to the new-buffer event).
//
// The yardstick copies as the producer did: a memcpy of the frame from one
// block into 5 blocks (the stream's 5 buffers) in the order in which the run
// filled its buffers, measured after the run over about 1 GB of copies
// (tens of milliseconds: a moment's load on a shared machine weighs less).
// The input pool is last in first out: a consumer that requeues every
// buffer at once has the same buffer refilled whenever it is ahead of the
// frames (hot in the cache); when it falls behind, frames go into the other
// buffers. The InTurn variants keep the last 3 buffers back and requeue the
// oldest: two buffers are in flight (one filled while the consumer looks at
// the other) and the producer fills its buffers in turn, 4 of them while the
// consumer keeps up (the fifth waits at the bottom of the pool). Counters:
// same_buffer, the share of frames delivered in the buffer of the frame
// before (0 in turn); refill_after, the median of the frames from a
// buffer's fill to its next one (1 when the same buffer is refilled at
// once, 4 or 5 in turn).
//
// Wake-ups are counted as the consumer threads' voluntary context switches
// (consumer_sleeps, per frame; see thread_switches.hpp): a consumer asleep
// in EventGetData is one switch per frame, one that never sleeps none. Where
// tracefs lets the kernel count futex calls, they are counted too.
//
//   BM_Stream/<format>/<cameras>: every camera with a consumer thread of its
//     own (EventGetData, DSQueueBuffer), buffers requeued at once.
//     Counters: fps (all cameras), vs_memcpy_bw (delivered bytes/s of one
//     camera over memcpy's bytes/s, memcpy as the run copied, see above: the
//     end-to-end figure), callback_us (median) and memcpy_us (the frame's
//     warm memcpy), latency_p50_us and latency_p99_us (callback start to
//     EventGetData's return), consumer_sleeps, consumer_futex (the
//     consumers' futex calls per frame: they sleep in EventGetData when
//     they are ahead), frame_wakes (futex wake-ups made on the frame
//     threads per frame: the producer waking a sleeping consumer), wake_us
//     (what one wake-up of a sleeping thread costs the waker here, measured
//     beside) and bound_bw: memcpy_us over memcpy_us plus consumer_sleeps x
//     wake_us, the bandwidth the frame thread could reach at best with a
//     consumer that sleeps.
//   BM_StreamInTurn/<format>: one camera as in BM_Stream, its buffers filled
//     in turn.
//   BM_StreamBeside/<format>, BM_StreamBesideInTurn/<format>: one camera as
//     in BM_Stream and BM_StreamInTurn, and the frame thread copies every
//     frame once more right after its callback, into blocks of its own (see
//     BM_ConsumerBehind): memcpy_us is that copy's median, vs_memcpy_bw the
//     median of the frames' copy time over callback time, both taken at the
//     same moment on the same thread (whatever else loads the machine hits
//     both alike): the frame callback alone. In turn, the copy goes into 4
//     blocks in turn as the frames do; else into one block, always hot (the
//     producer's frames into the buffer of the frame before for same_buffer
//     of them, so the ratio is, if anything, unfair to the producer).
//   BM_ConsumerBehind/<format>: frames wait in the output queue before the
//     consumer looks. The frame thread also copies each frame once more
//     right after its callback, into blocks of its own (memcpy_us, the
//     yardstick at the same moment on the same thread); own_us: the
//     callback's time beyond that copy (medians of the per-frame figures);
//     consumer_us: EventGetData + DSQueueBuffer per frame; consumer_sleeps
//     while it takes the frames (none); futex calls per frame of the
//     consumer and of the whole process (simulator included), and
//     frame_wakes as above (nobody sleeps, so none). The 8 buffers of a
//     burst are filled in turn, and so are the yardstick's 8 blocks.
//   BM_Paced60/<format>: one camera at 60 frames/s: cpu_us (CPU time of the
//     whole process, simulator included, per frame), consumer_cpu_us (the
//     consumer thread's), futex calls per frame of the process and of the
//     consumer, frame_wakes and consumer_sleeps (the consumer sleeps before
//     every frame: one), callback_us (median), latency.
//   BM_RemoteDescription/<properties>: the remote device's description of a
//     camera with that many extra properties, built by its first URL query.
//   BM_Memcpy/<format>: the yardstick alone.
#include "gentl_base/GenTL.h"
#include "producer.hpp"
#include "sim_control.hpp"
#include "vidorra/vidorra_sim_control.h"

#include "futex_counter.hpp"
#include "kept_back.hpp"
#include "memcpy_baseline.hpp"
#include "thread_switches.hpp"
#include "wake_baseline.hpp"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace GenTL;
using Clock = std::chrono::steady_clock;

namespace {

struct Format {
    const char* subtype;
    int32_t camera_kind;
    int32_t width;
    int32_t height;
    uint64_t bytes_per_pixel;
    const char* name;
    int64_t frames; // per run of BM_Stream: about a second on this kind of machine
};
const Format formats[] = {
    {"Y800", VDSIM_CAMERA_MONO, 640, 480, 1, "640x480 Mono8", 20000},
    {"Y800", VDSIM_CAMERA_MONO, 1920, 1080, 1, "1920x1080 Mono8", 4000},
    {"RGB32", VDSIM_CAMERA_COLOR, 4096, 3000, 4, "4096x3000 BGRa8", 200},
};

uint64_t frame_size(const Format& f) { return uint64_t(f.width) * uint64_t(f.height) * f.bytes_per_pixel; }

void check_sim(int32_t e, const char* what)
{
    if (e != VDSIM_OK)
        throw std::runtime_error(std::string("simulator: ") + what);
}

int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

double cpu_seconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The address of a command's register, from the remote device's description.
uint64_t command_address(PORT_HANDLE port, const char* command)
{
    const pugi::xml_document doc = port_description(port);
    const std::string reg = named_node(doc, command).child("pValue").text().as_string();
    return std::strtoull(named_node(doc, reg).child("Address").text().as_string(), nullptr, 0);
}

// When a frame came back to its consumer.
struct Arrival {
    uint64_t frame_number;
    int64_t returned_ns;
    size_t buffer; // index into the camera's buffers
};

// The futex wake-ups made on the simulator's frame threads (started before):
// the producer's hand-offs to a consumer asleep in EventGetData, plus the
// simulator's own, if any.
struct FrameThreadWakes {
    std::vector<std::unique_ptr<vd_bench::FutexCounter>> counters;
    FrameThreadWakes()
    {
        for (pid_t thread : vd_bench::threads_named("vdsim frame")) {
            counters.push_back(std::make_unique<vd_bench::FutexCounter>(thread, vd_bench::FutexCounter::Calls::wakes));
            if (!counters.back()->available()) {
                counters.clear();
                return;
            }
        }
    }
    bool available() const { return !counters.empty(); }
    uint64_t count() const
    {
        uint64_t n = 0;
        for (const auto& c : counters)
            n += c->count();
        return n;
    }
};

// One opened camera of the format with its stream, buffers and event.
struct Camera {
    Producer& p = producer();
    std::string name;
    DEV_HANDLE dev = nullptr;
    PORT_HANDLE remote = nullptr;
    DS_HANDLE ds = nullptr;
    EVENT_HANDLE event = nullptr;
    std::vector<BUFFER_HANDLE> buffers;
    std::vector<const uint8_t*> bases; // by user pointer
    uint64_t payload = 0;
    bool paced_by_buffers = true;
    bool live = false;
    vd_bench::KeptBack<BUFFER_HANDLE> kept; // none: every buffer goes back at once
    std::vector<Arrival> arrivals;          // reserved before the run: no allocation while timed

    Camera(IF_HANDLE itf, std::string camera, uint64_t expected_payload, size_t buffer_count) : name(std::move(camera))
    {
        check(p.IFOpenDevice(itf, name.c_str(), DEVICE_ACCESS_EXCLUSIVE, &dev), "IFOpenDevice");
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
        if (payload != expected_payload)
            throw std::runtime_error("unexpected payload size");
        for (size_t i = 0; i < buffer_count; ++i) {
            BUFFER_HANDLE b = nullptr;
            check(p.DSAllocAndAnnounceBuffer(ds, payload, reinterpret_cast<void*>(i), &b), "DSAllocAndAnnounceBuffer");
            void* base = nullptr;
            size = sizeof base;
            check(p.DSGetBufferInfo(ds, b, BUFFER_INFO_BASE, &type, &base, &size), "DSGetBufferInfo");
            check(p.DSQueueBuffer(ds, b), "DSQueueBuffer");
            buffers.push_back(b);
            bases.push_back(static_cast<const uint8_t*>(base));
        }
        check(p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event), "GCRegisterEvent");
        check(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), "DSStartAcquisition");
    }
    ~Camera()
    {
        stop();
        p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
        p.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD);
        for (BUFFER_HANDLE b : buffers)
            p.DSRevokeBuffer(ds, b, nullptr, nullptr);
        p.DSClose(ds);
        p.DevClose(dev);
    }
    void start(bool paced_by_consumer)
    {
        paced_by_buffers = paced_by_consumer;
        if (paced_by_buffers)
            check_sim(sim().queue_buffers(name.c_str(), uint32_t(buffers.size())), "queue_buffers");
        write_command("AcquisitionStart");
        live = true;
    }
    void stop()
    {
        if (live)
            write_command("AcquisitionStop");
        live = false;
    }
    void write_command(const char* command)
    {
        const uint64_t address = command_address(remote, command);
        const uint8_t one = 1;
        size_t size = 1;
        check(p.GCWritePort(remote, address, &one, &size), command);
    }
    // Waits for the next delivered frame, notes when it came, and queues its
    // buffer again, or the oldest one kept back (for the simulator too, when
    // it is paced by buffers).
    void take(uint64_t timeout_ms = 5000)
    {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        check(p.EventGetData(event, &data, &size, timeout_ms), "EventGetData");
        const int64_t returned = now_ns();
        const size_t index = reinterpret_cast<size_t>(data.pUserPointer);
        uint64_t frame_number = 0; // the simulator's stamp: the first bytes of the top row
        std::memcpy(&frame_number, bases[index], sizeof frame_number);
        if (arrivals.size() < arrivals.capacity())
            arrivals.push_back({frame_number, returned, index});
        const auto oldest = kept.push(data.BufferHandle);
        if (!oldest)
            return;
        check(p.DSQueueBuffer(ds, *oldest), "DSQueueBuffer");
        if (paced_by_buffers)
            check_sim(sim().queue_buffers(name.c_str(), 1), "queue_buffers");
    }
    // The buffers' indices in the order in which frames came in them.
    std::vector<size_t> order() const
    {
        std::vector<size_t> out;
        for (const auto& a : arrivals)
            out.push_back(a.buffer);
        return out;
    }
    std::vector<vdsim_frame_timing> timings() const
    {
        std::vector<vdsim_frame_timing> out(65536);
        out.resize(sim().frame_timings(name.c_str(), out.data(), uint32_t(out.size())));
        return out;
    }
};

// A library session with `count` cameras of the format, streams armed.
struct Rig {
    Producer& p = producer();
    std::vector<std::unique_ptr<Camera>> cameras;

    Rig(const Format& f, int count, size_t buffer_count, int32_t clock, double fps = 0)
    {
        const vdsim_control_table& s = sim();
        check_sim(s.reset(VDSIM_SCENARIO_EMPTY), "reset");
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            names.push_back("BENCH " + std::to_string(i) + " " + f.name);
            check_sim(s.add_camera(f.camera_kind, names.back().c_str(), "BENCH"), "add_camera");
            const vdsim_format_def format{f.subtype, f.width, f.height, f.width, f.height, 1, 1, 1, 1, 1, 1};
            check_sim(s.set_formats(names.back().c_str(), 0, &format, 1), "set_formats");
            if (fps > 0)
                check_sim(s.force_fps(names.back().c_str(), fps), "force_fps");
        }
        check_sim(s.set_clock(clock), "set_clock");
        check(p.GCInitLib(), "GCInitLib");
        TL_HANDLE tl = nullptr;
        IF_HANDLE itf = nullptr;
        check(p.TLOpen(&tl), "TLOpen");
        check(p.TLOpenInterface(tl, "VD2GenTL/itf0", &itf), "TLOpenInterface");
        for (const auto& name : names)
            cameras.push_back(std::make_unique<Camera>(itf, name, frame_size(f), buffer_count));
    }
    ~Rig()
    {
        cameras.clear();
        p.GCCloseLib();
        sim().reset(VDSIM_SCENARIO_DEFAULT);
    }
    void stop()
    {
        for (auto& c : cameras)
            c->stop();
    }
};

struct Spread {
    double mean = 0, p50 = 0, p99 = 0;
};

Spread spread(std::vector<double> v)
{
    Spread s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v)
        sum += x;
    s.mean = sum / double(v.size());
    s.p50 = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    return s;
}

// Callback durations (µs) of the frames numbered from `first` on.
std::vector<double> callback_us(const std::vector<vdsim_frame_timing>& timings, uint64_t first)
{
    std::vector<double> out;
    for (const auto& t : timings)
        if (t.frame_number >= first)
            out.push_back(double(t.callback_end_ns - t.callback_start_ns) * 1e-3);
    return out;
}

// Callback start to EventGetData's return (µs), for the frames seen.
std::vector<double> latency_us(const std::vector<vdsim_frame_timing>& timings, const std::vector<Arrival>& arrivals)
{
    std::vector<double> out;
    if (timings.empty())
        return out;
    const uint64_t oldest = timings.front().frame_number;
    for (const auto& a : arrivals) {
        if (a.frame_number < oldest || a.frame_number - oldest >= timings.size())
            continue;
        const auto& t = timings[a.frame_number - oldest];
        if (t.frame_number == a.frame_number)
            out.push_back(double(a.returned_ns - t.callback_start_ns) * 1e-3);
    }
    return out;
}

// in_turn: every camera's consumer keeps back 3 of the 5 buffers, so that
// the stream fills them in turn; else buffers go back at once. beside: the
// frame thread copies every frame once more right after its callback (into
// one block, or 4 in turn), and the yardstick is that copy; else a memcpy
// in the run's order of buffers.
void BM_Stream(benchmark::State& state, const Format& f, int camera_count, bool in_turn, bool beside = false)
{
    constexpr size_t buffers = 5, kept_back = 3;
    state.SetLabel(std::string(f.name) + ", " + std::to_string(camera_count) + " camera" +
                   (camera_count > 1 ? "s" : "") +
                   (in_turn ? ", buffers filled in turn" : ", buffers requeued at once") +
                   (beside ? in_turn ? ", memcpy beside every callback into blocks in turn"
                                     : ", memcpy beside every callback into one block"
                           : ", memcpy in the run's order of buffers"));
    try {
        Rig rig(f, camera_count, buffers, VDSIM_CLOCK_FREE);
        const double wake_before = vd_bench::wake_seconds();
        for (auto& c : rig.cameras) {
            if (beside)
                check_sim(sim().set_reference_copies(c->name.c_str(), in_turn ? kept_back + 1 : 1),
                          "set_reference_copies");
            if (in_turn)
                c->kept = vd_bench::KeptBack<BUFFER_HANDLE>(kept_back);
            c->arrivals.reserve(1 << 16);
            c->start(true);
            for (int i = 0; i < 3; ++i) // the first frames are in flight before timing
                c->take();
            c->arrivals.clear();
        }
        const FrameThreadWakes frame_wakes;
        Camera& main = *rig.cameras.front();
        std::atomic<bool> done{false};
        std::vector<uint64_t> taken(rig.cameras.size(), 0), consumer_futex(rig.cameras.size(), 0),
            consumer_sleeps(rig.cameras.size(), 0);
        std::vector<std::thread> consumers;
        std::vector<std::string> failures(rig.cameras.size());
        for (size_t i = 1; i < rig.cameras.size(); ++i)
            consumers.emplace_back([&, i] {
                vd_bench::FutexCounter futex;
                const uint64_t sleeps0 = vd_bench::own_sleeps();
                try {
                    while (!done.load(std::memory_order_relaxed)) {
                        rig.cameras[i]->take();
                        ++taken[i];
                    }
                } catch (const std::exception& e) {
                    failures[i] = e.what();
                }
                consumer_futex[i] = futex.count();
                consumer_sleeps[i] = vd_bench::own_sleeps() - sleeps0;
            });
        const vd_bench::FutexCounter futex;
        const uint64_t wakes0 = frame_wakes.count(), futex0 = futex.count();
        const uint64_t sleeps0 = vd_bench::own_sleeps();
        const auto t0 = Clock::now();
        for (auto _ : state)
            main.take();
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        consumer_sleeps[0] = vd_bench::own_sleeps() - sleeps0;
        done = true;
        for (auto& t : consumers)
            t.join();
        consumer_futex[0] = futex.count() - futex0;
        const uint64_t wakes = frame_wakes.count() - wakes0;
        rig.stop();
        for (const auto& e : failures)
            if (!e.empty())
                throw std::runtime_error(e);

        taken[0] = uint64_t(state.iterations());
        uint64_t total = 0, total_futex = 0, total_sleeps = 0;
        for (size_t i = 0; i < taken.size(); ++i) {
            total += taken[i];
            total_futex += consumer_futex[i];
            total_sleeps += consumer_sleeps[i];
        }
        std::vector<double> callbacks, latencies, copies, copy_over_callback;
        uint64_t same_buffer = 0, followers = 0;
        std::vector<double> refill_after;
        for (auto& c : rig.cameras) {
            for (size_t k = 1; k < c->arrivals.size(); ++k, ++followers)
                same_buffer += c->arrivals[k].buffer == c->arrivals[k - 1].buffer;
            std::vector<size_t> last_fill(c->buffers.size(), SIZE_MAX);
            for (size_t k = 0; k < c->arrivals.size(); ++k) {
                size_t& last = last_fill[c->arrivals[k].buffer];
                if (last != SIZE_MAX)
                    refill_after.push_back(double(k - last));
                last = k;
            }
            const auto timings = c->timings();
            const uint64_t first = c->arrivals.empty() ? 0 : c->arrivals.front().frame_number;
            const auto cb = callback_us(timings, first);
            callbacks.insert(callbacks.end(), cb.begin(), cb.end());
            const auto lat = latency_us(timings, c->arrivals);
            latencies.insert(latencies.end(), lat.begin(), lat.end());
            for (const auto& t : timings)
                if (t.frame_number >= first && t.reference_copy_ns > 0) {
                    copies.push_back(double(t.reference_copy_ns) * 1e-9);
                    copy_over_callback.push_back(double(t.reference_copy_ns) /
                                                 double(std::max<int64_t>(t.callback_end_ns - t.callback_start_ns, 1)));
                }
        }
        const double memcpy_s =
            beside ? spread(copies).p50 : vd_bench::memcpy_seconds(main.payload, buffers, main.order(), 1'000'000'000);
        const double wake_s = (wake_before + vd_bench::wake_seconds()) / 2;
        const Spread cb = spread(callbacks), lat = spread(latencies);
        state.SetItemsProcessed(int64_t(total));
        state.SetBytesProcessed(int64_t(total * main.payload));
        state.counters["fps"] = double(total) / elapsed;
        // Beside: the frame's callback against the copy right after it, the
        // median of the frames' ratios; else delivered frames against the
        // memcpy in the run's order of buffers (end to end).
        state.counters["vs_memcpy_bw"] =
            beside ? spread(copy_over_callback).p50 : double(state.iterations()) / elapsed * memcpy_s;
        state.counters["callback_us"] = cb.p50;
        state.counters["memcpy_us"] = memcpy_s * 1e6;
        state.counters["latency_p50_us"] = lat.p50;
        state.counters["latency_p99_us"] = lat.p99;
        state.counters["same_buffer"] = followers > 0 ? double(same_buffer) / double(followers) : 0;
        state.counters["refill_after"] = spread(refill_after).p50;
        // Every sleep of a consumer is ended by one wake-up from the frame
        // thread (or by a lock's release): the copy and those wake-ups,
        // nothing else, is the bandwidth the frame thread could reach at best.
        const double sleeps_per_frame = double(total_sleeps) / double(total);
        state.counters["consumer_sleeps"] = sleeps_per_frame;
        state.counters["wake_us"] = wake_s * 1e6;
        state.counters["bound_bw"] = memcpy_s / (memcpy_s + sleeps_per_frame * wake_s);
        if (futex.available())
            state.counters["consumer_futex"] = double(total_futex) / double(total);
        if (frame_wakes.available())
            state.counters["frame_wakes"] = double(wakes) / double(total);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_ConsumerBehind(benchmark::State& state, const Format& f)
{
    state.SetLabel(f.name);
    constexpr size_t burst = 8;
    try {
        // Counts the frame thread too: it starts with live mode, below.
        vd_bench::FutexCounter process(vd_bench::FutexCounter::Scope::process_threads);
        vd_bench::FutexCounter consumer;
        Rig rig(f, 1, burst, VDSIM_CLOCK_FREE);
        Camera& c = *rig.cameras.front();
        check_sim(sim().queue_buffers(c.name.c_str(), 0), "queue_buffers"); // nothing until a burst is asked for
        // The yardstick on the frame thread itself, right after each callback.
        check_sim(sim().set_reference_copies(c.name.c_str(), burst), "set_reference_copies");
        c.write_command("AcquisitionStart");
        c.live = true;
        c.paced_by_buffers = false; // the bursts grant the frames
        const FrameThreadWakes frame_wakes;
        uint64_t produced = sim().frames_produced(c.name.c_str());
        double consumer_seconds = 0;
        uint64_t consumer_futex = 0, process_futex = 0, consumer_sleeps = 0, frames = 0;
        const uint64_t wakes0 = frame_wakes.count();
        for (auto _ : state) {
            // The frames of one burst, filled while nobody waits for them.
            state.PauseTiming();
            const uint64_t process_before = process.count();
            check_sim(sim().queue_buffers(c.name.c_str(), burst), "queue_buffers");
            produced += burst;
            while (sim().frames_produced(c.name.c_str()) < produced)
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            state.ResumeTiming();
            const uint64_t consumer_before = consumer.count(), sleeps_before = vd_bench::own_sleeps();
            const auto t0 = Clock::now();
            for (size_t i = 0; i < burst; ++i)
                c.take(0);
            consumer_seconds += std::chrono::duration<double>(Clock::now() - t0).count();
            consumer_sleeps += vd_bench::own_sleeps() - sleeps_before;
            consumer_futex += consumer.count() - consumer_before;
            process_futex += process.count() - process_before;
            frames += burst;
        }
        const uint64_t wakes = frame_wakes.count() - wakes0;
        rig.stop();
        std::vector<double> callbacks, copies, own;
        for (const auto& t : c.timings()) {
            const double callback = double(t.callback_end_ns - t.callback_start_ns) * 1e-3;
            callbacks.push_back(callback);
            copies.push_back(double(t.reference_copy_ns) * 1e-3);
            own.push_back(callback - double(t.reference_copy_ns) * 1e-3);
        }
        state.SetItemsProcessed(int64_t(frames));
        state.counters["callback_us"] = spread(callbacks).p50;
        state.counters["memcpy_us"] = spread(copies).p50;
        state.counters["own_us"] = spread(own).p50;
        state.counters["consumer_us"] = consumer_seconds / double(frames) * 1e6;
        state.counters["consumer_sleeps"] = double(consumer_sleeps) / double(frames);
        if (consumer.available()) {
            state.counters["consumer_futex"] = double(consumer_futex) / double(frames);
            state.counters["process_futex"] = double(process_futex) / double(frames);
        }
        if (frame_wakes.available())
            state.counters["frame_wakes"] = double(wakes) / double(frames);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_Paced60(benchmark::State& state, const Format& f)
{
    state.SetLabel(f.name);
    try {
        vd_bench::FutexCounter process(vd_bench::FutexCounter::Scope::process_threads);
        Rig rig(f, 1, 5, VDSIM_CLOCK_PACED, 60);
        Camera& c = *rig.cameras.front();
        c.arrivals.reserve(1 << 12);
        c.start(false);
        for (int i = 0; i < 2; ++i)
            c.take();
        c.arrivals.clear();
        const FrameThreadWakes frame_wakes;
        const vd_bench::FutexCounter consumer;
        const double cpu0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
        const double consumer0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
        const uint64_t futex0 = process.count(), consumer_futex0 = consumer.count(), wakes0 = frame_wakes.count();
        const uint64_t sleeps0 = vd_bench::own_sleeps();
        for (auto _ : state)
            c.take();
        const uint64_t sleeps = vd_bench::own_sleeps() - sleeps0;
        const double cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        const double consumer_cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - consumer0;
        const uint64_t futex = process.count() - futex0, consumer_futex = consumer.count() - consumer_futex0,
                       wakes = frame_wakes.count() - wakes0;
        rig.stop();
        const auto timings = c.timings();
        const auto cb = spread(callback_us(timings, c.arrivals.front().frame_number));
        const auto lat = spread(latency_us(timings, c.arrivals));
        const auto frames = double(state.iterations());
        state.counters["cpu_us"] = cpu / frames * 1e6;
        state.counters["consumer_cpu_us"] = consumer_cpu / frames * 1e6;
        state.counters["consumer_sleeps"] = double(sleeps) / frames;
        state.counters["callback_us"] = cb.p50;
        state.counters["memcpy_us"] = vd_bench::memcpy_seconds(c.payload, c.buffers.size(), c.order()) * 1e6;
        state.counters["latency_p50_us"] = lat.p50;
        state.counters["latency_p99_us"] = lat.p99;
        if (process.available()) {
            state.counters["process_futex"] = double(futex) / frames;
            state.counters["consumer_futex"] = double(consumer_futex) / frames;
        }
        if (frame_wakes.available())
            state.counters["frame_wakes"] = double(wakes) / frames;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// A camera whose property set has `count` more items of the usual shapes:
// each a value (a range, every other one with an absolute value in ms
// beside it), every third one an automatic switch, every fifth a list of
// modes, every seventh a button.
void add_properties(const char* camera, int count)
{
    const char* const modes[] = {"Off", "Once", "Continuous"};
    for (int i = 0; i < count; ++i) {
        char item[40], name[40];
        std::snprintf(item, sizeof item, "{7A3C0000-0000-4000-8000-%012X}", i);
        std::snprintf(name, sizeof name, "Bench Property %d", i);
        auto add = [&](const char* element, const char* element_name, int32_t kind) {
            vdsim_property_def property_def{};
            property_def.category = i % 2 ? "Bench Odd" : "Bench Even";
            property_def.item_id = item;
            property_def.item_name = name;
            property_def.element_id = element;
            property_def.element_name = element_name;
            property_def.kind = kind;
            property_def.min = 0;
            property_def.max = kind == VDSIM_IFACE_STRING_LIST ? 2 : 1000 + i;
            property_def.step = 1;
            property_def.value = kind == VDSIM_IFACE_STRING_LIST ? 0 : i;
            property_def.dmin = 0.01;
            property_def.dmax = 100.0 + i;
            property_def.dvalue = 1.5;
            property_def.unit = kind == VDSIM_IFACE_ABSOLUTE ? "ms" : nullptr;
            property_def.strings = kind == VDSIM_IFACE_STRING_LIST ? modes : nullptr;
            property_def.string_count = kind == VDSIM_IFACE_STRING_LIST ? 3 : 0;
            check_sim(sim().add_property(camera, &property_def), "add_property");
        };
        const char* value = "{B57D3000-0AC6-4819-A609-272A33140ACA}";
        add(value, "Value", VDSIM_IFACE_RANGE);
        if (i % 2 == 0)
            add(value, "Value", VDSIM_IFACE_ABSOLUTE);
        if (i % 3 == 0)
            add("{B57D3001-0AC6-4819-A609-272A33140ACA}", "Auto", VDSIM_IFACE_SWITCH);
        if (i % 5 == 0)
            add("{7A3C0001-0000-4000-8000-000000000001}", "Mode", VDSIM_IFACE_STRING_LIST);
        if (i % 7 == 0)
            add("{7A3C0001-0000-4000-8000-000000000002}", "Run", VDSIM_IFACE_BUTTON);
    }
}

void BM_RemoteDescription(benchmark::State& state)
{
    const int count = int(state.range(0));
    try {
        const vdsim_control_table& s = sim();
        check_sim(s.reset(VDSIM_SCENARIO_EMPTY), "reset");
        const char* camera = "BENCH properties";
        check_sim(s.add_camera(VDSIM_CAMERA_MONO, camera, "BENCH"), "add_camera");
        add_properties(camera, count);
        Producer& p = producer();
        check(p.GCInitLib(), "GCInitLib");
        TL_HANDLE tl = nullptr;
        IF_HANDLE itf = nullptr;
        check(p.TLOpen(&tl), "TLOpen");
        check(p.TLOpenInterface(tl, "VD2GenTL/itf0", &itf), "TLOpenInterface");
        size_t xml_size = 0;
        for (auto _ : state) {
            DEV_HANDLE dev = nullptr;
            PORT_HANDLE remote = nullptr;
            check(p.IFOpenDevice(itf, camera, DEVICE_ACCESS_EXCLUSIVE, &dev), "IFOpenDevice");
            check(p.DevGetPort(dev, &remote), "DevGetPort");
            char url[512] = {};
            size_t size = sizeof url;
            const auto t0 = Clock::now();
            check(p.GCGetPortURL(remote, url, &size), "GCGetPortURL");
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
            const std::string u(url);
            xml_size = std::strtoull(u.substr(u.rfind(';') + 1).c_str(), nullptr, 16);
            check(p.DevClose(dev), "DevClose");
        }
        p.GCCloseLib();
        s.reset(VDSIM_SCENARIO_DEFAULT);
        state.counters["xml_bytes"] = double(xml_size);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_Memcpy(benchmark::State& state, const Format& f)
{
    state.SetLabel(f.name);
    vd_bench::run_memcpy(state, frame_size(f));
}

const int registered = [] {
    for (const Format& f : formats) {
        const std::string size = std::to_string(f.width) + "x" + std::to_string(f.height);
        for (int cameras : {1, 2, 4})
            benchmark::RegisterBenchmark(("BM_Stream/" + size + "/" + std::to_string(cameras)).c_str(),
                                         [&f, cameras](benchmark::State& s) { BM_Stream(s, f, cameras, false); })
                ->Iterations(f.frames)
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_StreamInTurn/" + size).c_str(),
                                     [&f](benchmark::State& s) { BM_Stream(s, f, 1, true); })
            ->Iterations(f.frames)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        for (bool in_turn : {false, true})
            benchmark::RegisterBenchmark(((in_turn ? "BM_StreamBesideInTurn/" : "BM_StreamBeside/") + size).c_str(),
                                         [&f, in_turn](benchmark::State& s) { BM_Stream(s, f, 1, in_turn, true); })
                ->Iterations(f.frames / 2)
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_ConsumerBehind/" + size).c_str(),
                                     [&f](benchmark::State& s) { BM_ConsumerBehind(s, f); })
            ->Iterations(std::max<int64_t>(f.frames / 8 / 4, 10))
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_Paced60/" + size).c_str(), [&f](benchmark::State& s) { BM_Paced60(s, f); })
            ->Iterations(60)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_Memcpy/" + size).c_str(), [&f](benchmark::State& s) {
            BM_Memcpy(s, f);
        })->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("BM_RemoteDescription", BM_RemoteDescription)
        ->Arg(0)
        ->Arg(300)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    return 0;
}();

} // namespace
