// Random call sequences through the C interface from four threads over two
// simulated cameras: every export, with live, closed, wrong-kind, null and
// made-up handles. After each run every announced buffer stands in one
// place, and once the library is closed nothing is left: no handle, no
// object, no grabber, listener or live run in the SDK.
//
// Each thread makes a fixed number of calls, however long a slow machine
// takes for them; only a hang ends a run early (the watchdog below, which
// judges progress, not time).
//
// VD_RANDOM_SEED=<n> repeats one run; its seed is printed with every failure.
// VD_RANDOM_CALLS=<n> makes each thread's run n calls long instead.
#include "backend_support.hpp"
#include "random_sequences.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace backend_test {
namespace {

std::vector<uint64_t> seeds()
{
    if (const char* fixed = std::getenv("VD_RANDOM_SEED"))
        return {std::strtoull(fixed, nullptr, 10)};
    const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return {now % 1000003, 20261, 77};
}

// Calls per thread and run: about what each thread made in 1.5 s on an idle
// machine when the runs went by time; a sanitizer, and Wine for the Windows
// build, make each call many times slower.
uint64_t calls_per_thread()
{
    if (const char* configured = std::getenv("VD_RANDOM_CALLS"))
        return std::strtoull(configured, nullptr, 10);
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
    return 2500;
#else
    return 20000;
#endif
}

// A run in which no call has returned for this long has hung (a deadlock):
// far beyond what one call takes on a slow, loaded machine. A run as long
// as it likes is no hang as long as its calls return.
constexpr std::chrono::minutes run_hangs_after{5};

// Ends the process with the seed on standard error when one run hangs, so
// that a hang names its seed too, not only a failed check. `progress` counts
// the calls that have returned.
class Watchdog {
public:
    Watchdog(uint64_t seed, std::function<uint64_t()> progress, std::chrono::seconds limit)
        : thread_([this, seed, progress = std::move(progress), limit] {
              std::unique_lock lock(mutex_);
              uint64_t seen = progress();
              auto since = std::chrono::steady_clock::now();
              while (!done_changed_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; })) {
                  const auto now = std::chrono::steady_clock::now();
                  if (const uint64_t calls = progress(); calls != seen) {
                      seen = calls;
                      since = now;
                  } else if (now - since >= limit) {
                      std::fprintf(stderr,
                                   "Random sequences with seed %llu: no call returned for %llds after %llu calls: "
                                   "hung\n",
                                   static_cast<unsigned long long>(seed), static_cast<long long>(limit.count()),
                                   static_cast<unsigned long long>(calls));
                      std::fflush(stderr);
                      std::abort();
                  }
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread thread_;
};

TEST(RandomSequences, EveryExportFromFourThreadsLeavesNothingBehind)
{
    Cti& p = producer();
    Sim& s = sim();
    for (const uint64_t seed : seeds()) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " (VD_RANDOM_SEED=" << seed << " repeats it)");
        // Also before the run: a crash prints no trace.
        std::printf("Random sequences with seed %llu (VD_RANDOM_SEED=%llu repeats it)\n",
                    static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
        std::fflush(stdout);
        vd_test::RandomSequences::Options options;
        options.seed = seed;
        options.threads = 4;
        options.calls_per_thread = calls_per_thread();
        options.cameras = {mono_camera, color_camera};
        options.interface_id = interface_id;
        options.lifecycle_percent = vd_test::RandomSequences::lifecycle_percent_for(seed);
        vd_test::RandomSequences run(p, options);
        const Watchdog watchdog(
            seed, [&run] { return run.calls(); }, run_hangs_after);
        ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
        ASSERT_EQ(s->set_clock(VDSIM_CLOCK_FREE), VDSIM_OK);
        const auto started = std::chrono::steady_clock::now();
        run.run();
        run.settle();
        std::printf("%llu calls in %.1f s\n", static_cast<unsigned long long>(run.calls()),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        std::fflush(stdout);
        for (const std::string& failure : run.failures())
            ADD_FAILURE() << failure;
        EXPECT_GE(run.calls(), options.threads * options.calls_per_thread);
        expect_nothing_left(p, s);
        EXPECT_EQ(s.counters().live_running, 0u);
        if (HasFailure())
            return;
    }
}

// The sequences' record of closed handles: a close that succeeds on a
// handle that another close had closed is noticed however many closes came
// between (far more than the stale handles kept of a kind), while the call
// that picked it as live is under way; once no call is, the record forgets
// as it goes. The random runs seldom make a second close that late.
TEST(RandomSequences, ASecondCloseIsNoticedHoweverLongAfterTheFirst)
{
    constexpr size_t threads = 4;
    for (const int between : {1, 64, 65, 1000}) {
        SCOPED_TRACE(testing::Message() << between << " closes between");
        vd_test::ClosedHandles closed(threads);
        std::vector<char> handles(static_cast<size_t>(between) + 2);
        // Thread 0 has picked handle 0 as live when thread 1 closes it.
        closed.call_begins(0);
        closed.call_begins(1);
        EXPECT_TRUE(closed.first_close(&handles[0]));
        closed.call_ends(1);
        for (int n = 1; n <= between; ++n) {
            const size_t t = 1 + static_cast<size_t>(n) % (threads - 1);
            closed.call_begins(t);
            EXPECT_TRUE(closed.first_close(&handles[static_cast<size_t>(n)]));
            closed.call_ends(t);
        }
        // Thread 0's close of handle 0 succeeds too.
        EXPECT_FALSE(closed.first_close(&handles[0]));
        closed.call_ends(0);
        closed.call_begins(2);
        EXPECT_TRUE(closed.first_close(&handles.back()));
        closed.call_ends(2);
        EXPECT_EQ(closed.kept(), 1u);
    }
}

} // namespace
} // namespace backend_test
