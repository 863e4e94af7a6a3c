// What one export call on a handle costs the consumer, measured against a
// yardstick taken in the same run: one virtual call plus the lock and unlock
// of an uncontended mutex. Counter "x_yardstick": the time of one call
// divided by the yardstick's.
// - GCReadPort of a module register of each kind: a plain bound value (the
//   system port's InterfaceSelectorRegister, also by 1 and 4 threads at once
//   through one handle) and a value its getter works out at every read (the
//   data stream port's StreamAnnouncedBufferCountRegister, through the
//   stream's info answer); and of the camera's Width register on the remote
//   device port;
// - DSGetBufferInfo (BUFFER_INFO_SIZE) of the most recently announced buffer
//   of a stream with 5 and with 1000 announced buffers: look-up must not
//   grow with the number of handles.
// - DSAnnounceBuffer of 1 000 and of 100 000 buffers of consumer memory on
//   one stream, then DSRevokeBuffer of every one, oldest or newest first:
//   the yardstick is the same with 1 000 buffers, since each call must cost
//   the same however many buffers the stream holds. Every iteration handles
//   100 000 buffers (100 rounds of 1 000, or one of 100 000), so that both
//   sizes are timed over samples of the same length. Counters "announce_ns"
//   and "revoke_ns": the best iteration's time per buffer of each.
#include "gentl_base/GenTL.h"
#include "producer.hpp"
#include "sim_control.hpp"
#include "vidorra/vidorra_sim_control.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace GenTL;
using Clock = std::chrono::steady_clock;

namespace {

// ---- the yardstick
struct Callee {
    virtual ~Callee() = default;
    virtual uint32_t next(uint32_t value) = 0;
};
struct Counter final : Callee {
    uint32_t next(uint32_t value) override { return value + 1; }
};

// One round of the yardstick; the callee is opaque to the optimiser.
inline uint32_t yardstick_round(std::mutex& mutex, Callee* callee, uint32_t value)
{
    std::lock_guard lock(mutex);
    return callee->next(value);
}

// Seconds per call of `call`: the best of `runs` runs of `calls` calls.
template <class Call>
double best_seconds_per_call(Call&& call, int runs = 15, int calls = 20000)
{
    double best = 1;
    for (int run = 0; run < runs; ++run) {
        const auto t0 = Clock::now();
        for (int i = 0; i < calls; ++i)
            call();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count() / calls);
    }
    return best;
}

// Runs `call` for the benchmark's iterations. Counter "x_yardstick": the
// call's best time against the yardstick's best, taken in turns on this
// thread, so that other load on the machine hits both alike.
template <class Call>
void measure(benchmark::State& state, Call&& call)
{
    Counter counter;
    Callee* callee = &counter;
    benchmark::DoNotOptimize(callee);
    std::mutex mutex;
    uint32_t value = 0;
    auto yardstick = [&] {
        value = yardstick_round(mutex, callee, value);
        benchmark::DoNotOptimize(value);
    };
    double best_yardstick = 1, best_call = 1;
    for (int turn = 0; turn < 10; ++turn) {
        best_yardstick = std::min(best_yardstick, best_seconds_per_call(yardstick, 3));
        best_call = std::min(best_call, best_seconds_per_call(call, 3));
    }
    for (auto _ : state)
        call();
    state.counters["best_ns"] = best_call * 1e9;
    state.counters["yardstick_ns"] = best_yardstick * 1e9;
    state.counters["x_yardstick"] = best_call / best_yardstick;
}

// ---- the producer's side
// The library opened on the simulator's default cameras, closed at the end.
struct Library {
    Producer& p = producer();
    TL_HANDLE tl = nullptr;
    IF_HANDLE itf = nullptr;

    Library()
    {
        sim().reset(VDSIM_SCENARIO_DEFAULT);
        check(p.GCInitLib(), "GCInitLib");
        check(p.TLOpen(&tl), "TLOpen");
        check(p.TLOpenInterface(tl, "VD2GenTL/itf0", &itf), "TLOpenInterface");
        check(p.IFUpdateDeviceList(itf, nullptr, 1000), "IFUpdateDeviceList");
    }
    ~Library()
    {
        p.TLClose(tl);
        p.GCCloseLib();
    }

    // The mono camera opened with its stream and `count` small buffers
    // announced on it; the last one's handle.
    struct Stream {
        DEV_HANDLE dev = nullptr;
        DS_HANDLE ds = nullptr;
        BUFFER_HANDLE last = nullptr;
    };
    Stream open_stream(uint64_t count)
    {
        Stream opened;
        check(p.IFOpenDevice(itf, "VXM-1280 #1001", DEVICE_ACCESS_EXCLUSIVE, &opened.dev), "IFOpenDevice");
        char id[256] = {};
        size_t size = sizeof id;
        check(p.DevGetDataStreamID(opened.dev, 0, id, &size), "DevGetDataStreamID");
        check(p.DevOpenDataStream(opened.dev, id, &opened.ds), "DevOpenDataStream");
        for (uint64_t i = 0; i < count; ++i)
            check(p.DSAllocAndAnnounceBuffer(opened.ds, 64, nullptr, &opened.last), "DSAllocAndAnnounceBuffer");
        return opened;
    }
    void close_stream(const Stream& opened)
    {
        p.DSClose(opened.ds);
        p.DevClose(opened.dev);
    }
};

void BM_Yardstick(benchmark::State& state)
{
    Counter counter;
    Callee* callee = &counter;
    benchmark::DoNotOptimize(callee);
    std::mutex mutex;
    uint32_t value = 0;
    for (auto _ : state) {
        value = yardstick_round(mutex, callee, value);
        benchmark::DoNotOptimize(value);
    }
}

void BM_GCReadPort_ModuleRegister(benchmark::State& state)
{
    Library lib;
    const uint64_t address = register_address(lib.tl, "InterfaceSelectorRegister");
    uint32_t value = 0;
    measure(state, [&] {
        size_t size = sizeof value;
        if (lib.p.GCReadPort(lib.tl, address, &value, &size) != GC_ERR_SUCCESS)
            state.SkipWithError("GCReadPort failed");
        benchmark::DoNotOptimize(value);
    });
}

// A register whose getter asks the module at every read: the data stream's
// announced-buffer count (8 announced), read through the stream handle.
void BM_GCReadPort_ModuleGetterRegister(benchmark::State& state)
{
    Library lib;
    constexpr uint64_t announced = 8;
    const Library::Stream opened = lib.open_stream(announced);
    const DS_HANDLE ds = opened.ds;
    const uint64_t address = register_address(ds, "StreamAnnouncedBufferCountRegister");
    uint64_t value = 0;
    size_t size = sizeof value;
    check(lib.p.GCReadPort(ds, address, &value, &size), "GCReadPort");
    if (value != announced)
        throw std::runtime_error("the announced-buffer count reads " + std::to_string(value));
    measure(state, [&] {
        size_t bytes = sizeof value;
        if (lib.p.GCReadPort(ds, address, &value, &bytes) != GC_ERR_SUCCESS)
            state.SkipWithError("GCReadPort failed");
        benchmark::DoNotOptimize(value);
    });
    lib.close_stream(opened);
}

// The camera's Width through the remote device port, as an engine reads it.
void BM_GCReadPort_RemoteWidth(benchmark::State& state)
{
    Library lib;
    DEV_HANDLE dev = nullptr;
    check(lib.p.IFOpenDevice(lib.itf, "VXM-1280 #1001", DEVICE_ACCESS_EXCLUSIVE, &dev), "IFOpenDevice");
    PORT_HANDLE remote = nullptr;
    check(lib.p.DevGetPort(dev, &remote), "DevGetPort");
    const uint64_t address = register_address(remote, "WidthRegister");
    uint32_t value = 0;
    measure(state, [&] {
        size_t size = sizeof value;
        if (lib.p.GCReadPort(remote, address, &value, &size) != GC_ERR_SUCCESS)
            state.SkipWithError("GCReadPort failed");
        benchmark::DoNotOptimize(value);
    });
    lib.p.DevClose(dev);
}

// The same register read by 1 and 4 threads at once through one handle:
// what the threads share (the handle's look-up, the port) must not make a
// call slower. The reported time is the wall time over the calls of all
// threads: times the thread count, it is one thread's time per call.
void BM_GCReadPort_ModuleRegister_Threads(benchmark::State& state)
{
    // Thread 0 opens and closes; the others start and stop with it.
    static Library* lib = nullptr;
    static uint64_t address = 0;
    if (state.thread_index() == 0) {
        lib = new Library();
        address = register_address(lib->tl, "InterfaceSelectorRegister");
    }
    Producer& p = producer();
    uint32_t value = 0;
    for (auto _ : state) {
        size_t size = sizeof value;
        if (p.GCReadPort(lib->tl, address, &value, &size) != GC_ERR_SUCCESS)
            state.SkipWithError("GCReadPort failed");
        benchmark::DoNotOptimize(value);
    }
    if (state.thread_index() == 0) {
        delete lib;
        lib = nullptr;
    }
}

// Arg: announced buffers (and as many other handles before the one read).
void BM_DSGetBufferInfo(benchmark::State& state)
{
    Library lib;
    const Library::Stream opened = lib.open_stream(static_cast<uint64_t>(state.range(0)));
    const DS_HANDLE ds = opened.ds;
    const BUFFER_HANDLE last = opened.last;
    measure(state, [&] {
        size_t bytes = 0;
        size_t info_size = sizeof bytes;
        INFO_DATATYPE type = 0;
        if (lib.p.DSGetBufferInfo(ds, last, BUFFER_INFO_SIZE, &type, &bytes, &info_size) != GC_ERR_SUCCESS)
            state.SkipWithError("DSGetBufferInfo failed");
        benchmark::DoNotOptimize(bytes);
    });
    lib.close_stream(opened);
}

// Arg: buffers announced, then revoked (see the top).
void announce_and_revoke(benchmark::State& state, bool newest_first)
{
    Library lib;
    const Library::Stream opened = lib.open_stream(0);
    const DS_HANDLE ds = opened.ds;
    const auto count = static_cast<size_t>(state.range(0));
    constexpr size_t stride = 64;
    std::vector<unsigned char> memory(count * stride);
    std::vector<BUFFER_HANDLE> handles(count);
    const size_t rounds = std::max<size_t>(1, 100000 / count);
    double best_announce = 1, best_revoke = 1;
    const auto round = [&](Clock::duration& announce, Clock::duration& revoke) {
        const auto t0 = Clock::now();
        for (size_t i = 0; i < count; ++i)
            if (lib.p.DSAnnounceBuffer(ds, &memory[i * stride], stride, nullptr, &handles[i]) != GC_ERR_SUCCESS)
                return false;
        const auto t1 = Clock::now();
        for (size_t k = 0; k < count; ++k)
            if (lib.p.DSRevokeBuffer(ds, handles[newest_first ? count - 1 - k : k], nullptr, nullptr) != GC_ERR_SUCCESS)
                return false;
        announce += t1 - t0;
        revoke += Clock::now() - t1;
        return true;
    };
    for (auto _ : state) {
        Clock::duration announce{}, revoke{};
        for (size_t r = 0; r < rounds; ++r)
            if (!round(announce, revoke)) {
                state.SkipWithError(("announce or revoke failed: " + lib.p.last_error()).c_str());
                break;
            }
        if (state.error_occurred())
            break;
        const double n = static_cast<double>(count * rounds);
        best_announce = std::min(best_announce, std::chrono::duration<double>(announce).count() / n);
        best_revoke = std::min(best_revoke, std::chrono::duration<double>(revoke).count() / n);
        state.SetIterationTime(std::chrono::duration<double>(announce + revoke).count());
    }
    state.counters["announce_ns"] = best_announce * 1e9;
    state.counters["revoke_ns"] = best_revoke * 1e9;
    lib.close_stream(opened);
}

void BM_AnnounceRevokeOldestFirst(benchmark::State& state) { announce_and_revoke(state, false); }
void BM_AnnounceRevokeNewestFirst(benchmark::State& state) { announce_and_revoke(state, true); }

} // namespace

BENCHMARK(BM_Yardstick);
BENCHMARK(BM_GCReadPort_ModuleRegister);
BENCHMARK(BM_GCReadPort_ModuleGetterRegister);
BENCHMARK(BM_GCReadPort_RemoteWidth);
BENCHMARK(BM_GCReadPort_ModuleRegister_Threads)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_DSGetBufferInfo)->Arg(5)->Arg(1000);
BENCHMARK(BM_AnnounceRevokeOldestFirst)->Arg(1000)->Arg(100000)->UseManualTime();
BENCHMARK(BM_AnnounceRevokeNewestFirst)->Arg(1000)->Arg(100000)->UseManualTime();
