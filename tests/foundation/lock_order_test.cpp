// The ranked mutexes: every locking form the producer uses keeps working in
// every build, and builds that check the order abort on an inversion with
// both names.
#include "CloseWork.hpp"
#include "HandleMap.hpp"
#include "ObjectTracker.hpp"
#include "gentl_base/lock_order.hpp"
#include "handle_targets.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#ifdef _WIN32
#include "windows_process.hpp"
#endif

namespace {

using GenTL::Sync::ConditionVariable;
using GenTL::Sync::LockRank;
using GenTL::Sync::Mutex;
using GenTL::Sync::SharedMutex;

#if VD_LOCK_ORDER_CHECKS
// The abort's text as a regular expression: both mutexes by name, each
// with the number its rank carries, whatever that number is.
std::string inversion_text(const char* taking_name, LockRank taking, const char* holding_name, LockRank holding)
{
    return "taking \"" + std::string(taking_name) + "\" \\(rank " + std::to_string(taking.value) +
           "\\) while holding \"" + holding_name + "\" \\(rank " + std::to_string(holding.value) + "\\)";
}
#endif

// Runs `body` in a child process (inline where death tests are not run):
// it must run to its end, not abort.
#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
#define EXPECT_RUNS_THROUGH(body)                                                                                      \
    EXPECT_EXIT(                                                                                                       \
        {                                                                                                              \
            body;                                                                                                      \
            std::fflush(stderr);                                                                                       \
            std::_Exit(0);                                                                                             \
        },                                                                                                             \
        ::testing::ExitedWithCode(0), "")
#else
#define EXPECT_RUNS_THROUGH(body) body
#endif

// ---------------------------------------------------------------- orders that hold

struct Order {
    const char* name;
    std::function<void()> run;
};

// Every locking form the producer uses, in an order that holds.
const Order kOrdersThatHold[] = {
    {"nested in rank order with every lock type",
     [] {
         Mutex core(LockRank::library_core);
         Mutex port(LockRank::port);
         SharedMutex slot(LockRank::event_slot);
         Mutex queue(LockRank::event_queue);
         SharedMutex map(LockRank::handle_map);
         std::lock_guard a(core);
         std::unique_lock b(port);
         std::shared_lock c(slot);
         std::unique_lock d(queue);
         std::unique_lock e(map);
     }},
    {"released out of order, then the first taken again",
     [] {
         Mutex port(LockRank::port);
         Mutex buffers(LockRank::stream_buffers);
         Mutex queue(LockRank::event_queue);
         for (int round = 0; round < 2; ++round) {
             // The early unlock of the middle one, as std::unique_lock
             // allows, then the others; nothing is held afterwards.
             std::unique_lock a(port);
             std::unique_lock b(buffers);
             std::unique_lock c(queue);
             b.unlock();
             a.unlock();
             c.unlock();
             std::lock_guard again(port);
         }
     }},
    // std::scoped_lock locks its first argument and tries the others; it
    // never waits for one while holding another, so the order of its
    // arguments does not matter, whatever their ranks.
    {"std::scoped_lock of two in either argument order",
     [] {
         Mutex list(LockRank::interface_list);
         Mutex opened(LockRank::opened_interfaces);
         {
             std::scoped_lock both(list, opened);
         }
         std::scoped_lock both(opened, list);
     }},
    {"try_lock of an earlier rank",
     [] {
         Mutex list(LockRank::interface_list);
         Mutex opened(LockRank::opened_interfaces);
         std::lock_guard later(opened);
         std::unique_lock earlier(list, std::try_to_lock);
         if (!earlier.owns_lock())
             std::abort();
     }},
    {"another thread's locks do not count",
     [] {
         Mutex map(LockRank::handle_map);
         Mutex port(LockRank::port);
         std::lock_guard held(map);
         std::thread other([&] { std::lock_guard lock(port); });
         other.join();
     }},
};

TEST(LockOrder, OrdersThatHoldRunThrough)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Order& order : kOrdersThatHold) {
        SCOPED_TRACE(order.name);
        EXPECT_RUNS_THROUGH(order.run());
    }
}

// An inversion aborts in builds without NDEBUG and costs nothing with it.
TEST(LockOrder, AnInversionAbortsExactlyWhenTheBuildChecksTheOrder)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto invert = [] {
        Mutex map(LockRank::handle_map);
        Mutex port(LockRank::port);
        std::lock_guard a(map);
        std::lock_guard b(port);
    };
#ifdef NDEBUG
    EXPECT_RUNS_THROUGH(invert());
#else
    EXPECT_DEATH(invert(),
                 "Lock order violated: " + inversion_text("port", LockRank::port, "handle map", LockRank::handle_map));
#endif
}

#ifndef _WIN32
// Constant-initialised like a std::mutex at namespace scope, so that another
// file's dynamic initialiser may lock it (MinGW's std::mutex is not constexpr).
// constinit makes it a build failure when it is not.
constinit Mutex g_constantMutex(LockRank::library_core);

TEST(LockOrder, NamespaceScopeMutexIsConstantInitialised) { std::lock_guard lock(g_constantMutex); }
#endif

TEST(LockOrder, ConditionVariableWaitsAndWakes)
{
    Mutex mutex(LockRank::event_queue);
    ConditionVariable condition;
    bool ready = false;
    bool seen = false;

    std::thread waiter([&] {
        std::unique_lock lock(mutex);
        condition.wait(lock, [&] { return ready; });
        seen = true;
        // Still held after the wait, and later ranks may still be taken.
        Mutex map(LockRank::handle_map);
        std::lock_guard inner(map);
        condition.notify_all();
    });
    {
        std::lock_guard lock(mutex);
        ready = true;
    }
    condition.notify_all();
    {
        std::unique_lock lock(mutex);
        condition.wait(lock, [&] { return seen; });
    }
    waiter.join();
    EXPECT_TRUE(seen);
}

TEST(LockOrder, ConditionVariableTimesOutWithTheMutexHeld)
{
    Mutex mutex(LockRank::event_queue);
    ConditionVariable condition;
    std::unique_lock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    std::cv_status status = std::cv_status::no_timeout;
    while (status != std::cv_status::timeout)
        status = condition.wait_until(lock, deadline);
    EXPECT_TRUE(lock.owns_lock());
    lock.unlock();
    // The mutex is free again: another thread can take it.
    std::thread other([&] { std::lock_guard inner(mutex); });
    other.join();
}

#ifdef _WIN32
// winpthreads allocates a shared mutex's lock, with two semaphores, at its
// first lock, and MinGW's std::shared_mutex never destroys it.
TEST(LockOrder, ASharedMutexGivesBackWhatItsFirstLockTook)
{
    constexpr int count = 10000;
    // Kept, they came to about 400 bytes each: 4 MB.
    constexpr uint64_t growth_limit = 1u << 20;
    const uint64_t before = vd_test::heap_bytes_in_use();
    for (int i = 0; i < count; ++i) {
        SharedMutex mutex(LockRank::event_slot);
        mutex.lock();
        mutex.unlock();
        mutex.lock_shared();
        mutex.unlock_shared();
    }
    EXPECT_LT(vd_test::heap_bytes_in_use(), before + growth_limit);
}
#endif

#if VD_LOCK_ORDER_CHECKS

// ---------------------------------------------------------------- inversions abort

struct Inversion {
    const char* name;
    std::function<void()> run;
    std::string message; // regular expression of the abort's text
};

TEST(LockOrderDeathTest, InversionAbortsWithBothNames)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Inversion cases[] = {
        {"an earlier rank under a later one",
         [] {
             Mutex map(LockRank::handle_map);
             Mutex port(LockRank::port);
             std::lock_guard a(map);
             std::lock_guard b(port);
         },
         inversion_text("port", LockRank::port, "handle map", LockRank::handle_map)},
        {"two mutexes of one rank",
         [] {
             Mutex first(LockRank::stream_buffers);
             Mutex second(LockRank::stream_buffers);
             std::lock_guard a(first);
             std::lock_guard b(second);
         },
         inversion_text("stream buffers", LockRank::stream_buffers, "stream buffers", LockRank::stream_buffers)},
        {"a shared lock held, an earlier exclusive one taken",
         [] {
             SharedMutex slot(LockRank::event_slot);
             Mutex buffers(LockRank::stream_buffers);
             std::shared_lock a(slot);
             std::lock_guard b(buffers);
         },
         inversion_text("stream buffers", LockRank::stream_buffers, "event slot", LockRank::event_slot)},
        {"an exclusive lock held, an earlier shared one taken",
         [] {
             Mutex queue(LockRank::event_queue);
             SharedMutex slot(LockRank::event_slot);
             std::lock_guard a(queue);
             std::shared_lock b(slot);
         },
         inversion_text("event slot", LockRank::event_slot, "event queue", LockRank::event_queue)},
        {"the latest of several held is named",
         [] {
             Mutex port(LockRank::port);
             Mutex map(LockRank::handle_map);
             Mutex queue(LockRank::event_queue);
             Mutex frame(LockRank::frame);
             std::lock_guard a(port);
             std::lock_guard b(queue);
             std::lock_guard c(map);
             std::lock_guard d(frame);
         },
         inversion_text("frame", LockRank::frame, "handle map", LockRank::handle_map)},
        {"a mutex released out of order leaves the later one held",
         [] {
             Mutex core(LockRank::library_core);
             Mutex registry(LockRank::system_registry);
             Mutex port(LockRank::port);
             std::unique_lock a(core);
             std::unique_lock b(port);
             a.unlock();
             std::lock_guard c(registry);
         },
         inversion_text("system registry", LockRank::system_registry, "port", LockRank::port)},
        {"the mutex still counts after a condition variable wait",
         [] {
             Mutex queue(LockRank::event_queue);
             Mutex buffers(LockRank::stream_buffers);
             ConditionVariable condition;
             std::unique_lock a(queue);
             condition.wait_until(a, std::chrono::steady_clock::now());
             std::lock_guard b(buffers);
         },
         inversion_text("stream buffers", LockRank::stream_buffers, "event queue", LockRank::event_queue)},
    };
    for (const Inversion& inversion : cases) {
        SCOPED_TRACE(inversion.name);
        EXPECT_DEATH(inversion.run(), inversion.message);
    }
}

// A close that waits for the closes at work holds no mutex: a close at work
// may need it.
TEST(LockOrderDeathTest, WaitingForEarlierClosesUnderAMutexAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Mutex port(LockRank::port);
            std::lock_guard a(port);
            GenTL::Producer::CloseWork::wait_for_earlier(GenTL::Producer::CloseWait{});
        },
        "Waiting for earlier closes while holding \"port\" \\(rank 40\\)");
    // Holding nothing, with nothing at work, it returns at once.
    GenTL::Producer::CloseWork::wait_for_earlier(GenTL::Producer::CloseWait{});
}

// The producer's own mutexes carry their ranks: a test lock of a later rank
// held around a producer call that locks one makes that call abort.
TEST(LockOrderDeathTest, ProducerMutexesCarryTheirRanks)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Inversion cases[] = {
        {"the handle map",
         [] {
             GenTL::Producer::HandleMap map;
             auto buffer = std::make_shared<FoundationTest::StubBuffer>();
             Mutex tracker(LockRank::object_tracker);
             std::lock_guard a(tracker);
             map.add("buffer", buffer);
         },
         inversion_text("handle map", LockRank::handle_map, "object tracker", LockRank::object_tracker)},
        {"the object tracker",
         [] {
             GenTL::Producer::Util::ObjectTracker tracker;
             Mutex hooks(LockRank::platform_hooks);
             std::lock_guard a(hooks);
             int object = 0;
             tracker.add("Buffer", reinterpret_cast<GenTL::Producer::Util::TrackedObject*>(&object));
         },
         inversion_text("object tracker", LockRank::object_tracker, "platform hooks", LockRank::platform_hooks)},
    };
    for (const Inversion& inversion : cases) {
        SCOPED_TRACE(inversion.name);
        EXPECT_DEATH(inversion.run(), inversion.message);
    }
}

#endif

} // namespace
