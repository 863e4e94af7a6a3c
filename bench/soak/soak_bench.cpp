// The random call sequences of the tests (four threads, every export, two
// simulated cameras running free), run after run for VD_SOAK_SECONDS (180
// by default). Printed and reported: resident memory, open file
// descriptors and threads after a first warm-up run and at the end, and the
// calls made. A producer that leaks or keeps threads shows it here.
#include "random_sequences.hpp"
#include "sim_control.hpp"
#include "vidorra/vidorra_sim_control.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

struct Figures {
    long rss_kb = 0;
    long fds = 0;
    long threads = 0;
};

Figures read_figures()
{
    Figures f;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            f.rss_kb = std::strtol(line.c_str() + 6, nullptr, 10);
        else if (line.rfind("Threads:", 0) == 0)
            f.threads = std::strtol(line.c_str() + 8, nullptr, 10);
    }
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++f.fds;
    return f;
}

void print(const char* when, const Figures& f)
{
    std::printf("%s: RSS %ld kB, %ld open file descriptors, %ld threads\n", when, f.rss_kb, f.fds, f.threads);
    std::fflush(stdout);
}

// One run of the sequences; the failures it found, none when all is well.
std::vector<std::string> one_run(vd_test::Cti& p, uint64_t seed, uint64_t& calls)
{
    sim().reset(VDSIM_SCENARIO_DEFAULT);
    sim().set_clock(VDSIM_CLOCK_FREE);
    vd_test::RandomSequences::Options options;
    options.seed = seed;
    options.threads = 4;
    options.duration = std::chrono::seconds(2);
    options.calls_per_thread = ~uint64_t{0};
    options.cameras = {"VXM-1280 #1001", "VXC-640 #2001"};
    options.interface_id = "VD2GenTL/itf0";
    options.lifecycle_percent = vd_test::RandomSequences::lifecycle_percent_for(seed);
    vd_test::RandomSequences run(p, options);
    run.run();
    run.settle();
    calls += run.calls();
    std::vector<std::string> failures = run.failures();
    if (p.HandleMapCount() != 0 || p.ObjectTrackerCount() != 0)
        failures.push_back("handles or objects left after the last close");
    return failures;
}

void BM_Soak(benchmark::State& state)
{
    const char* configured = std::getenv("VD_SOAK_SECONDS");
    const double seconds = configured != nullptr ? std::strtod(configured, nullptr) : 180;
    vd_test::Cti p(VD_PRODUCER_PATH, true);
    uint64_t calls = 0;
    uint64_t seed = 1;
    // The first run loads the SDK and builds the descriptions once.
    if (auto failures = one_run(p, seed++, calls); !failures.empty()) {
        state.SkipWithError(("seed 1: " + failures.front()).c_str());
        return;
    }
    const Figures start = read_figures();
    print("after the first run", start);
    uint64_t runs = 0;
    for (auto _ : state) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (auto failures = one_run(p, seed, calls); !failures.empty()) {
                state.SkipWithError(("seed " + std::to_string(seed) + ": " + failures.front()).c_str());
                return;
            }
            ++seed;
            ++runs;
        }
    }
    const Figures end = read_figures();
    print("at the end", end);
    state.counters["runs"] = static_cast<double>(runs);
    state.counters["calls"] = static_cast<double>(calls);
    state.counters["rss_start_kB"] = static_cast<double>(start.rss_kb);
    state.counters["rss_end_kB"] = static_cast<double>(end.rss_kb);
    state.counters["fds_start"] = static_cast<double>(start.fds);
    state.counters["fds_end"] = static_cast<double>(end.fds);
    state.counters["threads_start"] = static_cast<double>(start.threads);
    state.counters["threads_end"] = static_cast<double>(end.threads);
}

} // namespace

BENCHMARK(BM_Soak)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
