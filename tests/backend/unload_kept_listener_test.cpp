// A consumer that unloads the producer without closing it while the capture
// SDK refuses to end the producer's listener registrations, for good or for
// a while. The SDK's later notices must reach nothing that the unload freed:
// where the unload can destroy the grabbers, their registrations end with
// them; where it cannot (Windows' loader lock with a camera live), the
// listeners it could not end stay registered, lead nowhere, and the
// producer stays mapped. A program of its own: such a case leaves the
// producer in the process for good, so each run loads a copy of its own,
// beside the SDK.
#include "unload_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace backend_test {
namespace {

struct Row {
    const char* name;
    // Removals the SDK refuses before it lets go (< 0: every one).
    int32_t refusals;
    // Whether the question "still registered?" fails too: its answer then
    // says nothing, and the listener counts as kept.
    bool question_fails;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class UnloadKeptListener : public ::testing::TestWithParam<Row> {};

// The unload tries four times in a row before anything else removes a
// listener: three refusals are used up there. Where the grabbers stay
// (Windows, with a camera live), fewer tries would leave a listener kept;
// where they go, they end it anyway.
const Row rows[] = {
    {"RemovalRefused", -1, false},
    {"QuestionFailing", -1, true},
    {"RemovalRefusedThreeTimes", 3, false},
};

INSTANTIATE_TEST_SUITE_P(, UnloadKeptListener, ::testing::ValuesIn(rows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_P(UnloadKeptListener, NoticesAfterTheUnloadReachNothingFreed)
{
    const Row& row = GetParam();
    // Each close asks the refusing SDK twice and gives up.
    vd_test::set_environment_variable("VD2GENTL_TEST_REMOVAL_PATIENCE_MS", "0");
    Sim& s = sim();
    const vd_test::LibraryCopy producer(VD_PRODUCER_PATH);
    // What the copies of earlier rows that stay pinned still have registered.
    const uint64_t earlier = s.counters().listeners_registered;
    stream_and_unload(s, producer.path(), [&] {
        ASSERT_EQ(s->inject_failure("Grabber::removeListener", 0, row.refusals, 0), VDSIM_OK);
        if (row.question_fails) {
            ASSERT_EQ(s->inject_failure("Grabber::isListenerRegistered", 0, -1, 0), VDSIM_OK);
        }
    });
    if (HasFatalFailure())
        return;
    const vdsim_counters before = s.counters();
    // Destroyed grabbers take every registration with them; where they stay,
    // only the unload's own tries can end one.
    if (unload_stops_live_cameras || row.refusals >= 0) {
        EXPECT_FALSE(is_loaded(producer.path())) << "nothing of the producer stayed registered";
        EXPECT_EQ(before.listeners_registered, earlier);
    } else {
        EXPECT_TRUE(is_loaded(producer.path())) << "the listeners the SDK keeps keep the producer mapped";
        EXPECT_GT(before.listeners_registered, earlier);
    }
    // A lost camera and a device-list change reach every listener still
    // registered; once the witness has heard the change, the notices queued
    // before it have been delivered.
    NoticeWitness witness;
    const int heard = witness.heard();
    ASSERT_EQ(s->lose_camera(mono_camera), VDSIM_OK);
    ASSERT_EQ(s->lose_camera(color_camera), VDSIM_OK);
    ASSERT_EQ(s->fire_list_change(), VDSIM_OK);
    ASSERT_TRUE(witness.wait_for(heard + 1));
    ASSERT_EQ(s->clear_failures(), VDSIM_OK);
    ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK); // stops a camera the tree left running
    vd_test::set_environment_variable("VD2GENTL_TEST_REMOVAL_PATIENCE_MS", nullptr);
}

} // namespace
} // namespace backend_test
