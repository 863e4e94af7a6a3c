// The backend's mutexes in the producer's one lock order: their ranks are
// defined by the backend, between the library's, and an inversion names a
// backend mutex as it names the library's.
#include "LockRanks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace {

using GenTL::Sync::LockRank;
using GenTL::Sync::Mutex;
namespace Ranks = VDGenTL::LockRanks;

#if VD_LOCK_ORDER_CHECKS

struct Inversion {
    const char* name;
    LockRank held;
    LockRank taken;
    const char* message; // regular expression of the abort's text
};

TEST(BackendLockRanksDeathTest, AnInversionNamesBothMutexesWhereverTheirRanksAreDefined)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Inversion cases[] = {
        {"the SDK loader before the system registry", Ranks::sdk_loader, LockRank::system_registry,
         R"(taking "system registry" \(rank 20\) while holding "SDK loader" \(rank 30\))"},
        {"the grabber cache before the SDK attachments", Ranks::sdk_attachments, Ranks::grabber_cache,
         R"(taking "grabber cache" \(rank 80\) while holding "SDK attachments" \(rank 85\))"},
        {"the SDK attachments before the stream control", LockRank::stream_control, Ranks::sdk_attachments,
         R"(taking "SDK attachments" \(rank 85\) while holding "stream control" \(rank 90\))"},
        {"the frame relay before the stream's frame", LockRank::frame, Ranks::frame_relay,
         R"(taking "frame relay" \(rank 100\) while holding "frame" \(rank 110\))"},
        {"the frame relay before the listener relay", Ranks::listener_relay, Ranks::frame_relay,
         R"(taking "frame relay" \(rank 100\) while holding "listener relay" \(rank 105\))"},
        {"the stranded listeners after the handle map", Ranks::stranded_listeners, LockRank::handle_map,
         R"(taking "handle map" \(rank 150\) while holding "stranded listeners" \(rank 155\))"},
        {"the stranded listeners before the object tracker", LockRank::object_tracker, Ranks::stranded_listeners,
         R"(taking "stranded listeners" \(rank 155\) while holding "object tracker" \(rank 160\))"},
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
            inversion.message);
    }
}

#endif

} // namespace
