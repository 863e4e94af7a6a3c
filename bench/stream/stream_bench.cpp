// The acquisition engine's cost per frame, next to a plain memcpy of the
// same size: frames handed over per second (fill, deliver, EventGetData,
// requeue on one thread), and the time from a frame's arrival on a frame
// thread to EventGetData returning it on a waiting consumer thread.
// Counter "vs_memcpy": the benchmark's time per frame divided by the time
// of one memcpy of the frame's size into the stream's buffers in turn,
// measured in the same run. Futex system calls per frame, where the kernel
// lets them be counted: "futex" on the one thread of the hand-over (nobody
// sleeps, so none); "wake_futex" of the frame thread (the one wake-up of
// the sleeping consumer) and "consumer_futex" (its sleep) across threads.
#include "stream_fakes.hpp"

#include "futex_counter.hpp"
#include "memcpy_baseline.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace stream_test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int64_t kSmall = 64 * 1024;
constexpr int64_t kLarge = 8 * 1024 * 1024;

Buffer& buf(BUFFER_HANDLE h) { return buffer_at(h); }

// A rig that cannot be set up measures nothing: stop the program.
void check(const Error& e, const char* what)
{
    if (!e.ok())
        throw std::runtime_error(std::string(what) + ": " + e.message_or_default());
}

void BM_Memcpy(benchmark::State& state) { vd_bench::run_memcpy(state, static_cast<size_t>(state.range(0))); }

// A stream with eight buffers of the frame's size, all queued, the event
// registered and acquisition started.
struct Rig {
    static constexpr int buffers = 8;
    StreamWorld world;
    TestStream& s = world.stream();
    std::vector<uint8_t> source;
    std::shared_ptr<IEvent> event;
    Frame frame;

    explicit Rig(size_t size) : source(size, 0x3C)
    {
        s.source = source.data();
        frame.size = size;
        for (int i = 0; i < buffers; ++i) {
            BUFFER_HANDLE h = nullptr;
            check(s.alloc_and_announce_buffer(size, nullptr, &h), "announce");
            check(s.queue_buffer(buf(h)), "queue");
        }
        EVENT_HANDLE h = nullptr;
        check(s.register_event(EVENT_NEW_BUFFER, &h), "register the event");
        g_handleMap.lookup(h, event);
        check(s.start_acquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), "start");
    }
    // One handed-over buffer back to the pool, as the consumer does.
    bool take_and_requeue(uint64_t timeout)
    {
        NewBufferEventData record{};
        size_t size = sizeof(record);
        if (!event->get_data(&record, &size, timeout).ok())
            return false;
        return s.queue_buffer(buf(record.buffer)).ok();
    }
};

void BM_HandOver(benchmark::State& state)
{
    const auto size = static_cast<size_t>(state.range(0));
    Rig rig(size);
    vd_bench::FutexCounter futex;
    const uint64_t futex0 = futex.count();
    const auto t0 = Clock::now();
    for (auto _ : state) {
        ++rig.frame.frame_id;
        if (!rig.s.deliver(rig.frame) || !rig.take_and_requeue(0)) {
            state.SkipWithError("frame not handed over");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    if (futex.available() && state.iterations() > 0)
        state.counters["futex"] = double(futex.count() - futex0) / double(state.iterations());
    const double memcpy_time = vd_bench::memcpy_seconds(size, Rig::buffers);
    state.counters["memcpy_s"] = memcpy_time;
    if (state.iterations() > 0 && memcpy_time > 0)
        state.counters["vs_memcpy"] = elapsed / static_cast<double>(state.iterations()) / memcpy_time;
}

// Arrival (the frame thread stamps it before the fill) to EventGetData
// returning on a consumer that was already waiting.
void BM_ArrivalToEventGetData(benchmark::State& state)
{
    const auto size = static_cast<size_t>(state.range(0));
    Rig rig(size);
    std::atomic<int> go{0};
    std::atomic<bool> done{false};
    std::atomic<int64_t> arrival_ns{0};
    std::atomic<uint64_t> wake_futex{0};
    std::thread frame_thread([&] {
        vd_bench::FutexCounter futex;
        int seen = 0;
        while (!done.load()) {
            if (go.load() == seen) {
                std::this_thread::yield();
                continue;
            }
            seen = go.load();
            // Let the consumer fall asleep in EventGetData first.
            const auto settle = Clock::now() + std::chrono::microseconds(50);
            while (Clock::now() < settle)
                ;
            arrival_ns = Clock::now().time_since_epoch().count();
            ++rig.frame.frame_id;
            const uint64_t before = futex.count();
            rig.s.deliver(rig.frame);
            wake_futex += futex.count() - before;
        }
    });
    vd_bench::FutexCounter consumer_futex;
    uint64_t consumer_calls = 0;
    double total = 0;
    for (auto _ : state) {
        go.fetch_add(1);
        NewBufferEventData record{};
        size_t record_size = sizeof(record);
        const uint64_t before = consumer_futex.count();
        const bool taken = rig.event->get_data(&record, &record_size, 10'000).ok();
        consumer_calls += consumer_futex.count() - before;
        if (!taken) {
            state.SkipWithError("no frame within 10 s");
            break;
        }
        const auto returned = Clock::now().time_since_epoch().count();
        const double seconds = static_cast<double>(returned - arrival_ns.load()) * 1e-9;
        state.SetIterationTime(seconds);
        total += seconds;
        if (!rig.s.queue_buffer(buf(record.buffer)).ok()) {
            state.SkipWithError("buffer not requeued");
            break;
        }
    }
    done = true;
    frame_thread.join();
    if (consumer_futex.available() && state.iterations() > 0) {
        state.counters["wake_futex"] = double(wake_futex.load()) / double(state.iterations());
        state.counters["consumer_futex"] = double(consumer_calls) / double(state.iterations());
    }
    const double memcpy_time = vd_bench::memcpy_seconds(size, Rig::buffers);
    state.counters["memcpy_s"] = memcpy_time;
    if (state.iterations() > 0 && memcpy_time > 0)
        state.counters["vs_memcpy"] = total / static_cast<double>(state.iterations()) / memcpy_time;
}

} // namespace

BENCHMARK(BM_Memcpy)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_HandOver)->Arg(kSmall)->Arg(kLarge)->UseRealTime();
BENCHMARK(BM_ArrivalToEventGetData)->Arg(kSmall)->Arg(kLarge)->UseManualTime()->Unit(benchmark::kMicrosecond);
