// Random call sequences through the C interface from four threads over two
// simulated cameras: every export, with live, closed, wrong-kind, null and
// made-up handles. After each run every announced buffer stands in one
// place, and once the library is closed nothing is left: no handle, no
// object, no grabber, listener or live run in the SDK.
//
// VD_RANDOM_SEED=<n> repeats one run; its seed is printed with every failure.
#include "backend_support.hpp"
#include "random_sequences.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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

TEST(RandomSequences, EveryExportFromFourThreadsLeavesNothingBehind)
{
    Cti& p = producer();
    Sim& s = sim();
    for (const uint64_t seed : seeds()) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " (VD_RANDOM_SEED=" << seed << " repeats it)");
        ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
        ASSERT_EQ(s->set_clock(VDSIM_CLOCK_FREE), VDSIM_OK);
        vd_test::RandomSequences::Options options;
        options.seed = seed;
        options.threads = 4;
        options.duration = std::chrono::milliseconds(1500);
        options.cameras = {mono_camera, color_camera};
        options.interface_id = interface_id;
        vd_test::RandomSequences run(p, options);
        run.run();
        run.settle();
        for (const std::string& failure : run.failures())
            ADD_FAILURE() << failure;
        EXPECT_GT(run.calls(), 1000u);
        EXPECT_EQ(p.HandleMapCount(), 0u);
        EXPECT_EQ(p.ObjectTrackerCount(), 0u);
        const vdsim_counters c = s.counters();
        EXPECT_EQ(c.grabbers_alive, 0u);
        EXPECT_EQ(c.listeners_registered, 0u);
        EXPECT_EQ(c.live_running, 0u);
        EXPECT_EQ(c.initialized, 0u);
        if (HasFailure())
            return;
    }
}

} // namespace
} // namespace backend_test
