// Races at the C interface: a child closed while its parent is closed, an
// open racing the library's last close, and waits in EventGetData.
#include "fixture.hpp"
#include "threads.hpp"

#include <atomic>
#include <chrono>
#include <thread>

namespace ApiTest {
namespace {

using namespace std::chrono_literals;

using ConcurrencyTest = TestProducerTest;

struct ThreadResult {
    std::atomic<bool> done{false};
    GC_ERROR code = 0;
    std::string text;
};

// A call on a child waits at the fake's gate (where a close asks for its
// parent, or right after the handle check of a question for the parent)
// while the parent is closed from above and destroyed; then it goes on. The
// child has closed with its parent: the call answers as for a closed
// handle, writes nothing and never touches the parent's memory. The
// questions used to go through a plain pointer into the destroyed parent.
struct ParentGoneCase {
    const char* name;
    const char* gate;
    const char* unknownText;
    // `parent` receives a parent handle, where the call asks for one.
    GC_ERROR (*callChild)(const Producer&, const ModuleTree&, void** parent);
    GC_ERROR (*closeParent)(const Producer&, const ModuleTree&);
    const char* parentKind; // gone once the parent is closed; null: the child keeps its memory
};

const ParentGoneCase kParentGoneCases[] = {
    {"IFClose while TLClose", "IInterface::parent", "Unknown hIface",
     [](const Producer& p, const ModuleTree& t, void**) { return p.IFClose(t.hIface); },
     [](const Producer& p, const ModuleTree& t) { return p.TLClose(t.hTL); }, "system"},
    {"DevClose while IFClose", "IDevice::parent", "Unknown hDevice",
     [](const Producer& p, const ModuleTree& t, void**) { return p.DevClose(t.hDevice); },
     [](const Producer& p, const ModuleTree& t) { return p.IFClose(t.hIface); }, "interface"},
    // A stream's device cannot die before the stream's close: the stream is
    // a member of it (exports_test: AStreamsCloseHoldsItsDeviceThroughTheDevicesClose).
    {"DevGetParentIF while IFClose", "IDevice::get_parent_if", "Unknown hDevice",
     [](const Producer& p, const ModuleTree& t, void** h) { return p.DevGetParentIF(t.hDevice, h); },
     [](const Producer& p, const ModuleTree& t) { return p.IFClose(t.hIface); }, "interface"},
    {"DevGetParentIF while TLClose", "IDevice::get_parent_if", "Unknown hDevice",
     [](const Producer& p, const ModuleTree& t, void** h) { return p.DevGetParentIF(t.hDevice, h); },
     [](const Producer& p, const ModuleTree& t) { return p.TLClose(t.hTL); }, "interface"},
    {"IFGetParentTL while TLClose", "IInterface::get_parent_tl", "Unknown hIface",
     [](const Producer& p, const ModuleTree& t, void** h) { return p.IFGetParentTL(t.hIface, h); },
     [](const Producer& p, const ModuleTree& t) { return p.TLClose(t.hTL); }, "system"},
    {"DSGetParentDev while DevClose", "IDataStream::get_parent_dev", "Unknown hDataStream",
     [](const Producer& p, const ModuleTree& t, void** h) { return p.DSGetParentDev(t.hStream, h); },
     [](const Producer& p, const ModuleTree& t) { return p.DevClose(t.hDevice); }, nullptr},
    {"DSGetParentDev while IFClose", "IDataStream::get_parent_dev", "Unknown hDataStream",
     [](const Producer& p, const ModuleTree& t, void** h) { return p.DSGetParentDev(t.hStream, h); },
     [](const Producer& p, const ModuleTree& t) { return p.IFClose(t.hIface); }, nullptr},
};

TEST_F(ConcurrencyTest, AChildCalledAfterItsParentDiedIsAnUnknownHandleNotAUseAfterFree)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    for (const ParentGoneCase& c : kParentGoneCases) {
        SCOPED_TRACE(c.name);
        ModuleTree tree;
        ASSERT_NO_FATAL_FAILURE(tree.open(p));
        p.TestCtl_Script(c.gate, TESTCTL_BLOCK_ONCE, 0, nullptr);
        ThreadResult child;
        void* parent = &tree;
        std::thread caller([&] {
            child.code = c.callChild(p, tree, &parent);
            child.text = p.last_error().text;
            child.done = true;
        });
        ASSERT_TRUE(p.TestCtl_WaitBlocked(c.gate, vd_test::hang_limit_ms));
        EXPECT_EQ(c.closeParent(p, tree), GC_ERR_SUCCESS);
        if (c.parentKind != nullptr) {
            EXPECT_EQ(p.TestCtl_LiveObjects(c.parentKind), 0u) << "the parent must be gone before the child goes on";
        }
        p.TestCtl_ReleaseGate(c.gate);
        caller.join();
        EXPECT_EQ(child.code, GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(child.text, c.unknownText);
        EXPECT_EQ(parent, &tree) << "a parent handle was written";
        p.TestCtl_Reset();
        ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
        EXPECT_EQ(p.HandleMapCount(), 0u);
        ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    }
}

TEST_F(ConcurrencyTest, AParentHeldByAChildsCloseOutlivesItsOwnClose)
{
    // Gate after the parent was taken: the system is closed meanwhile, and
    // with it the interface; the held close then finds the interface closed
    // and answers for a handle that names nothing, on a live object.
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    ModuleTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.open(p));
    p.TestCtl_Script("IInterface::close", TESTCTL_BLOCK_ONCE, 0, nullptr);
    ThreadResult child;
    std::thread closer([&] { child.code = p.IFClose(tree.hIface); });
    ASSERT_TRUE(p.TestCtl_WaitBlocked("IInterface::close", vd_test::hang_limit_ms));
    EXPECT_EQ(p.TLClose(tree.hTL), GC_ERR_SUCCESS);
    EXPECT_EQ(p.TestCtl_LiveObjects("system"), 1u);
    p.TestCtl_ReleaseGate("IInterface::close");
    closer.join();
    EXPECT_EQ(child.code, GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.TestCtl_LiveObjects("system"), 0u);
    EXPECT_EQ(p.HandleMapCount(), 0u);
}

TEST_F(ConcurrencyTest, ClosesOfParentAndChildRacingFreely)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    for (int round = 0; round < 200; ++round) {
        ModuleTree tree;
        ASSERT_NO_FATAL_FAILURE(tree.open(p));
        std::atomic<int> ready{0};
        GC_ERROR results[4] = {};
        auto start = [&] {
            ++ready;
            while (ready.load() < 4) {
            }
        };
        std::thread threads[] = {
            std::thread([&] {
                start();
                results[0] = p.DSClose(tree.hStream);
            }),
            std::thread([&] {
                start();
                results[1] = p.DevClose(tree.hDevice);
            }),
            std::thread([&] {
                start();
                results[2] = p.IFClose(tree.hIface);
            }),
            std::thread([&] {
                start();
                results[3] = p.TLClose(tree.hTL);
            }),
        };
        for (auto& t : threads)
            t.join();
        for (GC_ERROR r : results)
            EXPECT_TRUE(r == GC_ERR_SUCCESS || r == GC_ERR_INVALID_HANDLE) << r;
        EXPECT_EQ(results[3], GC_ERR_SUCCESS);
        ASSERT_EQ(p.HandleMapCount(), 0u) << "round " << round;
        ASSERT_EQ(p.TestCtl_LiveObjects("system"), 0u);
        ASSERT_EQ(p.TestCtl_LiveObjects("stream"), 0u);
    }
}

TEST_F(ConcurrencyTest, NoSystemIsCreatedAfterTheLastCloseOfTheLibrary)
{
    // Each round: one thread opens systems as fast as it can while the main
    // thread closes the library. An open that passed its initialised test
    // before the close must not reach the factory after the close returned.
    // In odd rounds the factory refuses at once, which makes the opener's
    // loop short and the race frequent; in even rounds systems are made.
    p.TestCtl_Script("ISystemFactory::shutdown", TESTCTL_DELAY, 1, nullptr);
    for (int round = 0; round < 300; ++round) {
        const bool refuse = round % 2 == 1;
        if (refuse)
            p.TestCtl_Script("ISystemFactory::create_system", TESTCTL_RETURN_ERROR, GC_ERR_ERROR, "refused");
        ASSERT_EQ(p.GCInitLibShared(), GC_ERR_SUCCESS);
        std::atomic<int> attempts{0};
        GC_ERROR last = GC_ERR_SUCCESS;
        std::thread opener([&] {
            for (;;) {
                TL_HANDLE h = nullptr;
                last = p.TLOpen(&h);
                ++attempts;
                if (last == GC_ERR_NOT_INITIALIZED)
                    break;
            }
        });
        while (attempts.load() < 1 + round % 5) {
        }
        ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
        const size_t createdBeforeClose = p.TestCtl_CallCount("ISystemFactory::create_system");
        opener.join();
        ASSERT_EQ(p.TestCtl_CallCount("ISystemFactory::create_system"), createdBeforeClose) << "round " << round;
        ASSERT_EQ(p.TestCtl_LiveObjects("system"), 0u) << "round " << round;
        ASSERT_EQ(p.HandleMapCount(), 0u) << "round " << round;
        if (refuse)
            p.TestCtl_Script("ISystemFactory::create_system", TESTCTL_CLEAR, 0, nullptr);
    }
}

// ---- EventGetData waits ------------------------------------------------------------

class EventWaitTest : public TestProducerTest, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(EventWaitTest, WaitsUntilTheEventIsKilled)
{
    const uint64_t timeout = GetParam();
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    ModuleTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.open(p));
    ThreadResult waiter;
    std::thread thread([&] {
        unsigned char data[16];
        size_t size = sizeof data;
        waiter.code = p.EventGetData(tree.hEvent, data, &size, timeout);
        waiter.done = true;
    });
    while (p.TestCtl_CallCount("IEvent::get_data") == 0)
        std::this_thread::yield();
    // A timeout taken for 0 or cut short would have ended the wait by now.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(waiter.done.load());
    const RecordedCall call = last_call(p, "IEvent::get_data");
    ASSERT_EQ(call.args.size(), 3u);
    EXPECT_EQ(call.args[2], timeout);

    ASSERT_EQ(p.EventKill(tree.hEvent), GC_ERR_SUCCESS);
    thread.join();
    EXPECT_EQ(waiter.code, GC_ERR_ABORT);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, EventWaitTest,
                         ::testing::Values(GENTL_INFINITE, GENTL_INFINITE - 1, uint64_t{1} << 62,
                                           uint64_t{3600} * 1000));

TEST_F(ConcurrencyTest, UnregisteringEndsAWaitOnALiveEvent)
{
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    ModuleTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.open(p));
    ThreadResult waiter;
    std::thread thread([&] {
        unsigned char data[16];
        size_t size = sizeof data;
        waiter.code = p.EventGetData(tree.hEvent, data, &size, GENTL_INFINITE);
        waiter.text = p.last_error().text;
    });
    while (p.TestCtl_CallCount("IEvent::get_data") == 0)
        std::this_thread::yield();
    ASSERT_EQ(p.GCUnregisterEvent(tree.hStream, EVENT_CUSTOM_ID), GC_ERR_SUCCESS);
    thread.join();
    EXPECT_EQ(waiter.code, GC_ERR_ABORT);
    EXPECT_EQ(waiter.text, "Event closed by parent.");
    // The waiting call kept the event alive; now it is gone.
    EXPECT_EQ(p.TestCtl_LiveObjects("event"), 0u);
    EXPECT_EQ(p.EventGetData(tree.hEvent, nullptr, nullptr, 0), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.last_error().text, "Unknown hEvent");
}

} // namespace
} // namespace ApiTest
