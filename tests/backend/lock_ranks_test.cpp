// The backend's mutexes in the producer's one lock order: their ranks are
// defined by the backend, between the library's, and an inversion names a
// backend mutex as it names the library's.
#include "LockRanks.hpp"
#include "SharedGrabber.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace {

using GenTL::Sync::LockRank;
using GenTL::Sync::Mutex;
namespace Ranks = VDGenTL::LockRanks;

#if VD_LOCK_ORDER_CHECKS

// The abort's text as a regular expression: both mutexes by name, each
// with the number its rank carries, whatever that number is.
std::string inversion_text(const char* taking_name, LockRank taking, const char* holding_name, LockRank holding)
{
    return "taking \"" + std::string(taking_name) + "\" \\(rank " + std::to_string(taking.value) +
           "\\) while holding \"" + holding_name + "\" \\(rank " + std::to_string(holding.value) + "\\)";
}

struct Inversion {
    const char* name;
    LockRank held;
    LockRank taken;
    const char* taken_name;
    const char* held_name;
};

TEST(BackendLockRanksDeathTest, AnInversionNamesBothMutexesWhereverTheirRanksAreDefined)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Inversion cases[] = {
        {"the SDK loader before the system registry", Ranks::sdk_loader, LockRank::system_registry, "system registry",
         "SDK loader"},
        {"the grabber cache before the SDK attachments", Ranks::sdk_attachments, Ranks::grabber_cache, "grabber cache",
         "SDK attachments"},
        {"the SDK attachments before the stream control", LockRank::stream_control, Ranks::sdk_attachments,
         "SDK attachments", "stream control"},
        {"the stream control before the grabber calls", Ranks::grabber_calls, LockRank::stream_control,
         "stream control", "grabber calls"},
        {"the grabber calls before the frame relay", Ranks::frame_relay, Ranks::grabber_calls, "grabber calls",
         "frame relay"},
        {"the frame relay before the stream's frame", LockRank::frame, Ranks::frame_relay, "frame relay", "frame"},
        {"the frame relay before the listener relay", Ranks::listener_relay, Ranks::frame_relay, "frame relay",
         "listener relay"},
        {"the stranded listeners after the handle map", Ranks::stranded_listeners, LockRank::handle_map, "handle map",
         "stranded listeners"},
        {"the stranded listeners before the object tracker", LockRank::object_tracker, Ranks::stranded_listeners,
         "stranded listeners", "object tracker"},
    };
    for (const Inversion& inversion : cases) {
        SCOPED_TRACE(inversion.name);
        EXPECT_DEATH(
            {
                Mutex held(inversion.held);
                Mutex taken(inversion.taken);
                std::lock_guard a(held);
                std::lock_guard b(taken);
            },
            inversion_text(inversion.taken_name, inversion.taken, inversion.held_name, inversion.held));
    }
}

// A grabber call waits for whatever that camera's grabber is doing (a stop
// that waits for a frame callback, a close that waits for a notice), and a
// grabber's end may wait for its SDK threads: under a mutex that every
// camera takes, the others would wait for it too.
TEST(BackendLockRanksDeathTest, AGrabberCallOrEndUnderAMutexEveryCameraTakesAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* doing;
        void (*run)(const LockRank& held);
    };
    const Case cases[] = {
        {"A grabber call",
         [](const LockRank& held) {
             Mutex shared(held);
             std::lock_guard a(shared);
             const VDGenTL::SharedGrabber grabber;
             (void)grabber.call(&VidorraLib::Grabber::isLive);
         }},
        {"A grabber's end",
         [](const LockRank& held) {
             auto grabber = std::make_unique<VDGenTL::SharedGrabber>();
             Mutex shared(held);
             std::lock_guard a(shared);
             grabber.reset();
         }},
    };
    for (const Case& c : cases)
        for (const LockRank& rank : Ranks::taken_by_every_camera) {
            SCOPED_TRACE(std::string(c.doing) + " under " + rank.name);
            EXPECT_DEATH(c.run(rank), std::string(c.doing) + " while holding \"" + std::string(rank.name) +
                                          "\" \\(rank " + std::to_string(rank.value) + "\\), which every camera takes");
        }
    // Under a mutex of its own camera (its device's close) both are made.
    Mutex own(LockRank::device_close);
    std::lock_guard a(own);
    auto grabber = std::make_unique<VDGenTL::SharedGrabber>();
    EXPECT_FALSE(grabber->call(&VidorraLib::Grabber::isLive));
    grabber.reset();
}

#endif

} // namespace
