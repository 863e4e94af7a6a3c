// A consumer that opens the tree, runs a stream and then unloads the
// producer without closing it: the capture SDK stays loaded, its threads go
// on, and none of them may call into the unmapped producer again; the
// unload stops and closes the cameras and frees the tree, so that the next
// load finds them free and the process keeps nothing of the last one.
#include "unload_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace backend_test {
namespace {

// Resident memory of the process, where the system tells it (Linux).
std::optional<uint64_t> resident_bytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return uint64_t(std::strtoull(line.c_str() + 6, nullptr, 10)) * 1024;
    return std::nullopt;
}

TEST(Unload, WithoutCloseLeavesNoListenerOrSinkThatReachesTheProducer)
{
    Sim& s = sim();
    stream_and_unload(s, VD_PRODUCER_PATH, [] {});
    if (HasFatalFailure())
        return;
    ASSERT_FALSE(is_loaded(VD_PRODUCER_PATH)) << "the producer stays mapped after its last dlclose";

    const vdsim_counters before = s.counters();
    EXPECT_EQ(before.listeners_registered, 0u);
    if (unload_stops_live_cameras) {
        EXPECT_EQ(before.live_running, 0u) << "the unload stopped the camera";
        EXPECT_EQ(before.grabbers_alive, 0u) << "and closed every grabber";
    } else {
        EXPECT_GT(before.live_running, 0u) << "the camera runs on, with nobody to take its frames";
    }
    // Notices and frames after the unload: a producer still registered
    // anywhere would be called at an unmapped address now.
    NoticeWitness witness;
    const int heard = witness.heard();
    ASSERT_EQ(s->lose_camera(color_camera), VDSIM_OK);
    ASSERT_EQ(s->fire_list_change(), VDSIM_OK);
    ASSERT_TRUE(witness.wait_for(heard + 1));
    if (!unload_stops_live_cameras) {
        const uint64_t produced = s->frames_produced(mono_camera);
        ASSERT_TRUE(eventually([&] { return s->frames_produced(mono_camera) > produced + 5; }));
    }
    const vdsim_counters after = s.counters();
    EXPECT_EQ(after.frames_delivered, before.frames_delivered) << "no frame reached a sink";
    EXPECT_EQ(after.device_lost_notices, before.device_lost_notices) << "nobody listens";
    EXPECT_EQ(after.list_change_notices, before.list_change_notices + 1) << "only the witness listens";
    ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK); // stops a camera the tree left running
}

// A consumer that rescans its producers: every load streams again from the
// camera the last one left streaming. The unload gives back every camera
// and SDK object and frees the tree, whether the camera was still live or
// not, and the process's memory stays flat over a hundred loads.
TEST(Unload, WithoutCloseGivesTheCamerasBackAndFreesTheTreeInEveryLoad)
{
    // Leaked trees would hold 13 MB of buffers each, about 1.2 GB over the
    // measured loads; freed memory that the allocator keeps or quarantines
    // stays far below this.
    constexpr uint64_t growth_limit = 600ull << 20;
    struct Case {
        const char* name;
        bool stop;
        int cycles;
    };
    // Where a live camera cannot be stopped, the stopped one takes the hundred loads.
    const Case cases[] = {{"streaming", false, unload_stops_live_cameras ? 100 : 0},
                          {"acquisition stopped", true, unload_stops_live_cameras ? 10 : 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sim& s = sim();
        ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
        // Free-running frames: the unload meets frame callbacks in progress.
        ASSERT_EQ(s->set_clock(VDSIM_CLOCK_FREE), VDSIM_OK);
        // What an earlier test's tree may hold (on Windows, where it can stay).
        const vdsim_counters start = s.counters();
        std::optional<uint64_t> baseline;
        for (int cycle = 0; cycle < c.cycles; ++cycle) {
            SCOPED_TRACE(cycle);
            {
                Cti p(VD_PRODUCER_PATH);
                stream_and_go(p, c.stop);
                if (HasFatalFailure())
                    return;
            }
            ASSERT_FALSE(is_loaded(VD_PRODUCER_PATH));
            const vdsim_counters after = s.counters();
            ASSERT_EQ(after.live_running, 0u);
            ASSERT_EQ(after.opens, after.closes) << "every camera opened was closed";
            ASSERT_EQ(after.grabbers_alive, start.grabbers_alive);
            ASSERT_EQ(after.listeners_registered, start.listeners_registered);
            ASSERT_EQ(after.device_items_alive, start.device_items_alive);
            ASSERT_EQ(after.com_objects_alive, start.com_objects_alive)
                << "the remote devices' property objects were released";
            ASSERT_EQ(after.bstr_outstanding, start.bstr_outstanding);
            ASSERT_EQ(after.task_mem_outstanding, start.task_mem_outstanding);
            // Allocators settle over the first loads.
            if (cycle == 9)
                baseline = resident_bytes();
        }
        if (const std::optional<uint64_t> end = resident_bytes(); baseline && end) {
            EXPECT_LT(*end, *baseline + growth_limit)
                << "resident memory grew from " << *baseline << " to " << *end << " bytes";
        }
    }
    ASSERT_EQ(sim()->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
}

} // namespace
} // namespace backend_test
