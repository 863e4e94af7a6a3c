// A consumer that unloads the producer without closing it while the capture
// SDK refuses to end the producer's listener registrations. The SDK's later
// notices must reach nothing that the unload freed: where the unload can
// destroy the grabbers, their registrations end with them; where it cannot
// (Windows' loader lock with a camera live), the listeners stay registered,
// lead nowhere, and the producer stays mapped. A program of its own: the
// second case leaves the producer in the process for good, so each run
// loads a copy of its own, beside the SDK.
#include "unload_support.hpp"

#include <gtest/gtest.h>

namespace backend_test {
namespace {

// The SDK refuses every removal; with the question failing too, its answer
// says nothing, and the listener counts as kept.
class UnloadKeptListener : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(, UnloadKeptListener, ::testing::Values(false, true),
                         [](const auto& row) { return row.param ? "QuestionFailing" : "RemovalRefused"; });

TEST_P(UnloadKeptListener, NoticesAfterTheUnloadReachNothingFreed)
{
    const bool question_fails = GetParam();
    // Each close asks the refusing SDK twice and gives up.
    vd_test::set_environment_variable("VD2GENTL_TEST_REMOVAL_PATIENCE_MS", "0");
    Sim& s = sim();
    const vd_test::LibraryCopy producer(VD_PRODUCER_PATH);
    stream_and_unload(s, producer.path(), [&] {
        ASSERT_EQ(s->inject_failure("Grabber::removeListener", 0, -1, 0), VDSIM_OK);
        if (question_fails) {
            ASSERT_EQ(s->inject_failure("Grabber::isListenerRegistered", 0, -1, 0), VDSIM_OK);
        }
    });
    if (HasFatalFailure())
        return;
    const vdsim_counters before = s.counters();
    if (unload_stops_live_cameras) {
        EXPECT_FALSE(is_loaded(producer.path())) << "nothing of the producer stayed registered";
        EXPECT_EQ(before.listeners_registered, 0u) << "the destroyed grabbers took the registrations with them";
    } else {
        EXPECT_TRUE(is_loaded(producer.path())) << "the listeners the SDK keeps keep the producer mapped";
        EXPECT_GT(before.listeners_registered, 0u);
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
