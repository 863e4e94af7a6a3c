// The acquisition engine's cost per frame, next to a plain memcpy of the
// same size: frames handed over per second (fill, deliver, EventGetData,
// requeue on one thread), and the time from a frame's arrival on a frame
// thread to EventGetData returning it on a waiting consumer thread.
//
// Second argument, buffers_in_turn: 1, the consumer requeues every buffer
// at once and, the input pool being last in first out, the hand-off fills
// the same buffer every time (hot in the cache); 8, the consumer keeps the
// last 7 buffers and requeues the oldest, so the hand-off fills all 8 in
// turn. The memcpy yardstick does the same: one memcpy of the frame's size
// into as many blocks in turn, measured in the same run. Both cases side by
// side show what the cache does to the copy.
//
// Counters: "vs_memcpy", the benchmark's time per frame over the
// yardstick's; "memcpy_s", the yardstick. "consumer_sleeps", the waiting
// consumer thread's voluntary context switches per frame (each sleep in
// EventGetData, woken by the hand-off, is one; always counted). Futex
// system calls per frame where the kernel lets them be counted (tracefs):
// "futex" on the one thread of the hand-over (nobody sleeps, so none);
// "wake_futex" of the frame thread (the one wake-up of the sleeping
// consumer) and "consumer_futex" (its sleep) across threads.
#include "stream_fakes.hpp"

#include "futex_counter.hpp"
#include "kept_back.hpp"
#include "memcpy_baseline.hpp"
#include "thread_switches.hpp"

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
// registered and acquisition started; the consumer fills `in_turn` of them
// in turn (see the top).
struct Rig {
    static constexpr int buffers = 8;
    StreamWorld world;
    TestStream& s = world.stream();
    std::vector<uint8_t> source;
    std::shared_ptr<IEvent> event;
    Frame frame;
    size_t in_turn;
    vd_bench::KeptBack<BUFFER_HANDLE> kept; // the newest in_turn - 1 handed over

    Rig(size_t size, size_t buffers_in_turn)
        : source(size, 0x3C), in_turn(buffers_in_turn), kept(buffers_in_turn > 0 ? buffers_in_turn - 1 : 0)
    {
        if (in_turn < 1 || in_turn > size_t(buffers))
            throw std::runtime_error("buffers in turn: 1 to 8");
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
    // Takes the next handed-over buffer and requeues it, or the oldest one
    // kept back: the one the hand-off fills next.
    bool take_and_requeue(uint64_t timeout)
    {
        NewBufferEventData record{};
        size_t size = sizeof(record);
        if (!event->get_data(&record, &size, timeout).ok())
            return false;
        return requeue(record.buffer);
    }
    bool requeue(BUFFER_HANDLE taken)
    {
        const auto oldest = kept.push(taken);
        return !oldest || s.queue_buffer(buf(*oldest)).ok();
    }
    std::string label() const
    {
        return in_turn == 1 ? "one buffer refilled, memcpy into one block"
                            : std::to_string(in_turn) + " buffers in turn, memcpy into as many blocks in turn";
    }
};

void BM_HandOver(benchmark::State& state)
{
    const auto size = static_cast<size_t>(state.range(0));
    Rig rig(size, static_cast<size_t>(state.range(1)));
    state.SetLabel(rig.label());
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
    const double memcpy_time = vd_bench::memcpy_seconds(size, rig.in_turn);
    state.counters["memcpy_s"] = memcpy_time;
    if (state.iterations() > 0 && memcpy_time > 0)
        state.counters["vs_memcpy"] = elapsed / static_cast<double>(state.iterations()) / memcpy_time;
}

// Arrival (the frame thread stamps it before the fill) to EventGetData
// returning on a consumer that was already waiting.
void BM_ArrivalToEventGetData(benchmark::State& state)
{
    const auto size = static_cast<size_t>(state.range(0));
    Rig rig(size, static_cast<size_t>(state.range(1)));
    state.SetLabel(rig.label());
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
    const uint64_t sleeps0 = vd_bench::own_sleeps();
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
        if (!rig.requeue(record.buffer)) {
            state.SkipWithError("buffer not requeued");
            break;
        }
    }
    const uint64_t sleeps = vd_bench::own_sleeps() - sleeps0;
    done = true;
    frame_thread.join();
    if (state.iterations() > 0)
        state.counters["consumer_sleeps"] = double(sleeps) / double(state.iterations());
    if (consumer_futex.available() && state.iterations() > 0) {
        state.counters["wake_futex"] = double(wake_futex.load()) / double(state.iterations());
        state.counters["consumer_futex"] = double(consumer_calls) / double(state.iterations());
    }
    const double memcpy_time = vd_bench::memcpy_seconds(size, rig.in_turn);
    state.counters["memcpy_s"] = memcpy_time;
    if (state.iterations() > 0 && memcpy_time > 0)
        state.counters["vs_memcpy"] = total / static_cast<double>(state.iterations()) / memcpy_time;
}

} // namespace

BENCHMARK(BM_Memcpy)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_HandOver)->ArgNames({"bytes", "buffers_in_turn"})->ArgsProduct({{kSmall, kLarge}, {1, 8}})->UseRealTime();
BENCHMARK(BM_ArrivalToEventGetData)
    ->ArgNames({"bytes", "buffers_in_turn"})
    ->ArgsProduct({{kSmall, kLarge}, {1, 8}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
