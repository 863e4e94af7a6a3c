// Several threads opening, closing, updating and reading ports of one module
// tree: one object and one handle per open, lists read under their lock.
// Calls cast to void may fail in some interleavings; they are there for the
// race, not for their result.
#include "fake_backend.hpp"
#include "modules_support.hpp"
#include "threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace modules_test;
using vd_test::run_threads;

namespace {

// Fixture that registers one fake system in the global handle map and fills its interface list.
// TearDown checks that the map is back to its starting size, so a test that leaves any handle
// behind fails there.
class ConcurrencyTest : public ::testing::Test {
protected:
    // Backend state shared with the fake system. Tests read its counters (devices_created,
    // devices_ended) and arm holds on it to pause the backend.
    std::shared_ptr<BackendState> state = default_state();
    std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>(mixed_tl(), state);
    void* hSystem = nullptr;
    size_t handles_before = 0;

    void SetUp() override
    {
        // Taken before the system's own handle is added, so the TearDown check also covers
        // removing that handle.
        handles_before = g_handleMap.size();
        hSystem = g_handleMap.add("system", std::static_pointer_cast<IHandleTarget>(system));
        // Fills the interface list before any test opens "if0" from it.
        ASSERT_TRUE(system->update_interface_list(nullptr, 0).ok());
    }
    void TearDown() override
    {
        // Order matters: the system is closed before its handle goes, and the last reference is
        // dropped before the size check, so every handle made under it must be gone by then.
        system->close();
        g_handleMap.remove(hSystem);
        system.reset();
        EXPECT_EQ(g_handleMap.size(), handles_before);
    }
    // Uses EXPECT rather than ASSERT because gtest's ASSERT cannot be used in a function that
    // returns a value.
    std::shared_ptr<InterfaceImpl> open_if0()
    {
        IF_HANDLE h = nullptr;
        EXPECT_TRUE(system->open_interface("if0", &h).ok());
        return std::dynamic_pointer_cast<InterfaceImpl>(resolve_handle<IInterface>(h));
    }
};

} // namespace

// Ten rounds: eight threads race to open dev1 exclusively, and only one may win. The other seven
// must get RESOURCE_IN_USE with that exact message, and closing the winner lets the next round
// start fresh.
TEST_F(ConcurrencyTest, ConcurrentOpensOfOneDeviceGiveOneObject)
{
    auto iface = open_if0();
    for (int round = 0; round < 10; ++round) {
        std::vector<DEV_HANDLE> handles(8, nullptr);
        // Atomic because each thread may increment them.
        std::atomic<int> ok{0}, in_use{0};
        run_threads(8, [&](int t) {
            const Error e = iface->open_device("dev1", DEVICE_ACCESS_EXCLUSIVE, &handles[t]);
            if (e.ok())
                ++ok;
            else if (e.code == GC_ERR_RESOURCE_IN_USE && e.message == "Device already opened")
                ++in_use;
        });
        EXPECT_EQ(ok.load(), 1);
        EXPECT_EQ(in_use.load(), 7);
        // Losers' slots are expected to stay null, so after dropping null the set must hold
        // exactly one handle; a loser writing a different handle would make it two.
        std::set<DEV_HANDLE> distinct(handles.begin(), handles.end());
        distinct.erase(nullptr);
        ASSERT_EQ(distinct.size(), 1u);
        auto device = resolve_handle<IDevice>(*distinct.begin());
        ASSERT_TRUE(iface->close_device(*device).ok());
    }
    // One device object per round: 10 rounds give 10. A losing open that still built a device
    // would raise this.
    EXPECT_EQ(state->devices_created.load(), 10);
}

// Ten rounds of eight threads calling get_port on a freshly opened device at once. All must get
// the same handle and only one new handle may enter the map. Each thread also makes the first read
// through that port.
TEST_F(ConcurrencyTest, ConcurrentFirstGetPortGivesOneHandle)
{
    auto iface = open_if0();
    for (int round = 0; round < 10; ++round) {
        DEV_HANDLE hDev = nullptr;
        ASSERT_TRUE(iface->open_device("dev0", DEVICE_ACCESS_EXCLUSIVE, &hDev).ok());
        auto device = resolve_handle<IDevice>(hDev);
        // Taken after the open, so only handles made by get_port count against it.
        const size_t before = g_handleMap.size();
        std::vector<PORT_HANDLE> ports(8, nullptr);
        std::vector<uint32_t> widths(8, 0);
        run_threads(8, [&](int t) {
            if (device->get_port(&ports[t]).ok()) {
                // First touch of the remote port from several threads as well.
                auto port = resolve_handle<IPort>(ports[t]);
                // A thread whose get_port fails leaves its width at 0, which the check after the
                // threads catches as a mismatch with 640.
                size_t size = 4;
                (void)port->read_port(nullptr, 0x120000, &widths[t], &size);
            }
        });
        // Exactly one port handle was added, however many threads asked first.
        EXPECT_EQ(g_handleMap.size(), before + 1);
        for (int t = 0; t < 8; ++t) {
            EXPECT_EQ(ports[t], ports[0]);
            EXPECT_EQ(widths[t], 640u);
        }
        ASSERT_TRUE(iface->close_device(*device).ok());
    }
}

// Six threads, 300 iterations each. Threads 0 and 1 flip the backend list and update it (by call
// and by register write); threads 2 to 5 read registers, IDs and info and open dev0 meanwhile.
// Only failures outside the tolerated ones are counted in unexpected.
TEST_F(ConcurrencyTest, UpdatesWhileFeaturesAndListsAreRead)
{
    auto iface = open_if0();
    Registers regs(*iface);
    const uint64_t id_address = regs.description().address("DeviceIDRegister");
    const uint64_t max_address = regs.description().address("DeviceSelectorMaxRegister");
    const uint64_t version_address = regs.description().address("DeviceVersion_Register");
    const std::vector<DeviceInfo> a = {make_device("dev0"), make_device("dev1"), make_device("dev2")};
    const std::vector<DeviceInfo> b = {make_device("dev3")};
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    run_threads(6, [&](int t) {
        for (int i = 0; i < 300; ++i) {
            switch (t) {
            case 0:
                // Odd i gives list a (three devices), even gives b (one). Thread 1 uses the
                // opposite choice, so the backend list keeps changing between updates.
                state->set_devices("if0", i % 2 ? a : b);
                if (!iface->update_device_list(nullptr, 0).ok())
                    ++unexpected;
                break;
            case 1: {
                uint8_t one = 1;
                size_t size = 1;
                state->set_devices("if0", i % 2 ? b : a);
                (void)iface->write_port(nullptr, regs.description().address("DeviceUpdateListRegister"), &one, &size);
                break;
            }
            case 2: {
                char text[256];
                size_t size = sizeof(text);
                const Error e = iface->read_port(nullptr, id_address, text, &size);
                // Only INVALID_INDEX and INVALID_ID are tolerated here, as the list under the read
                // keeps changing; any other failure counts.
                if (!e.ok() && e.code != GC_ERR_INVALID_INDEX && e.code != GC_ERR_INVALID_ID)
                    ++unexpected;
                size = sizeof(text);
                (void)iface->read_port(nullptr, version_address, text, &size);
                break;
            }
            case 3: {
                uint32_t max = 0;
                size_t size = 4;
                // The largest list has three devices, so the selector maximum must never exceed 2
                // (indices 0 to 2), and this read must never fail.
                if (!iface->read_port(nullptr, max_address, &max, &size).ok() || max > 2)
                    ++unexpected;
                break;
            }
            case 4: {
                char text[64];
                size_t size = sizeof(text);
                (void)iface->get_device_id(0, text, &size);
                INFO_DATATYPE type = 0;
                size = sizeof(text);
                (void)iface->get_device_info("dev0", DEVICE_INFO_MODEL, &type, text, &size);
                break;
            }
            default: {
                DEV_HANDLE h = nullptr;
                if (iface->open_device("dev0", DEVICE_ACCESS_EXCLUSIVE, &h).ok())
                    (void)iface->close_device(*resolve_handle<IDevice>(h));
                break;
            }
            }
        }
    });
    stop = true;
    EXPECT_EQ(unexpected.load(), 0);
}

TEST_F(ConcurrencyTest, OpenCloseAndEventsAcrossTheTree)
{
    // Baseline of tracked objects; with no tracker the final check is skipped.
    const size_t objects = Util::object_tracker() ? Util::object_tracker()->count() : 0;
    // Six threads open an interface (odd t "if0", even t "if1"), open dev2, register an error
    // event, report the device lost, take its port and close it all. Thread 5 also updates the
    // interface list every tenth iteration. Opens can lose races, hence the guards.
    run_threads(6, [&](int t) {
        for (int i = 0; i < 100; ++i) {
            IF_HANDLE hIf = nullptr;
            const char* id = t % 2 ? "if0" : "if1";
            if (system->open_interface(id, &hIf).ok()) {
                auto iface = resolve_handle<IInterface>(hIf);
                DEV_HANDLE hDev = nullptr;
                if (iface && iface->open_device("dev2", DEVICE_ACCESS_EXCLUSIVE, &hDev).ok()) {
                    if (auto device = resolve_handle<IDevice>(hDev)) {
                        EVENT_HANDLE ev = nullptr;
                        auto source = std::dynamic_pointer_cast<IEventSource>(device);
                        (void)source->register_event(hDev, EVENT_ERROR, &ev);
                        // Device loss is reported while the device still has a registered event
                        // and open handles, racing with the same steps on the other interface.
                        std::dynamic_pointer_cast<DeviceImpl>(device)->on_device_lost();
                        PORT_HANDLE port = nullptr;
                        (void)device->get_port(&port);
                        (void)iface->close_device(*device);
                    }
                }
                if (iface)
                    (void)system->close_interface(*iface);
            }
            uint32_t count = 0;
            (void)system->get_num_interfaces(&count);
            if (t == 5 && i % 10 == 0)
                (void)system->update_interface_list(nullptr, 0);
        }
    });
    if (Util::object_tracker()) {
        // Every object made in the loops must be gone: none leaked under any interleaving.
        EXPECT_EQ(Util::object_tracker()->count(), objects);
    }
}

TEST(EventConcurrency, FiringWaitingKillingAndUnregistering)
{
    // A local event source whose module event is made by the given factory when registered.
    struct Source : EventSourceImpl {
        event_ptr<GenApiEvent> module_event{*this, EVENT_MODULE,
                                            [] { return std::make_shared<GenApiEvent>(EVENT_MODULE); }};
    } source;
    for (int round = 0; round < 20; ++round) {
        EVENT_HANDLE h = nullptr;
        // Each round registers anew, because the previous round ended by unregistering.
        ASSERT_TRUE(source.register_event(nullptr, EVENT_MODULE, &h).ok());
        auto event = resolve_handle<IEvent>(h);
        std::atomic<int> received{0}, closed{0};
        // Threads 0 and 1 push 200 records each while the event exists. Threads 2 and 3 wait
        // without limit. Thread 4 kills the event 50 times, then unregisters it.
        run_threads(5, [&](int t) {
            if (t < 2) {
                for (int i = 0; i < 200; ++i)
                    if (auto e = source.module_event.get())
                        e->push(1, &i, sizeof(i));
            } else if (t < 4) {
                // Errors other than the closed message (such as from a kill) keep the waiter
                // looping. Only the unregister ends it; otherwise the threads would never join.
                for (;;) {
                    GenApiEventData record{};
                    size_t size = sizeof(record);
                    const Error e = event->get_data(&record, &size, GENTL_INFINITE);
                    if (e.ok())
                        ++received;
                    else if (e.message == "Event closed by parent.") {
                        ++closed;
                        return;
                    }
                }
            } else {
                for (int i = 0; i < 50; ++i)
                    (void)event->kill();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                (void)source.unregister_event(nullptr, EVENT_MODULE);
            }
        });
        // Both waiters must have been ended by the unregister.
        EXPECT_EQ(closed.load(), 2);
        // At most 2 × 200 pushes can be received, so no record is taken twice.
        EXPECT_LE(received.load(), 400);
    }
}

TEST(EventConcurrency, NoWakeUpIsLostWhenRecordsGoBackAndForth)
{
    // Each side fires the other's event, then waits for its own: the record
    // arrives sometimes before and sometimes after the waiter sleeps. One
    // side waits without limit, the other with a long timeout, so a waiter
    // of either kind that misses its wake-up shows (as a hang or a timeout).
    auto ping = std::make_shared<GenApiEvent>(EVENT_MODULE);
    auto pong = std::make_shared<GenApiEvent>(EVENT_MODULE);
    // 20,000 round trips, enough for both orders of push and sleep to occur many times.
    constexpr int rounds = 20'000;
    std::atomic<int> timeouts{0};
    // Any failed take counts as a timeout.
    auto take = [&](GenApiEvent& event, uint64_t timeout) {
        GenApiEventData record{};
        size_t size = sizeof(record);
        const Error e = event.get_data(&record, &size, timeout);
        if (!e.ok())
            ++timeouts;
        return e.ok();
    };
    run_threads(2, [&](int t) {
        for (int i = 0; i < rounds; ++i) {
            if (t == 0) {
                ping->push(1, &i, sizeof(i));
                if (!take(*pong, GENTL_INFINITE))
                    return;
            } else {
                // On a timeout, thread 1 kills pong so that thread 0, which waits on it without
                // limit, returns. Otherwise run_threads would hang.
                if (!take(*ping, vd_test::hang_limit_ms)) {
                    (void)pong->kill(); // ends the other side's wait; it cannot fail on a live event
                    return;
                }
                pong->push(2, &i, sizeof(i));
            }
        }
    });
    EXPECT_EQ(timeouts.load(), 0);
    uint64_t fired = 0;
    INFO_DATATYPE type = 0;
    size_t size = sizeof(fired);
    // Every one of thread 1's pushes on pong was counted as fired: 20,000.
    ASSERT_TRUE(pong->get_info(EVENT_NUM_FIRED, &type, &fired, &size).ok());
    EXPECT_EQ(fired, uint64_t(rounds));
}

// A device that takes long to make (its camera is slow to answer) holds up
// nothing but itself: the interface's other devices open, its lists answer
// and a second open of the same device is refused at once. A close of the
// interface waits for the open and has ended the device it made once it
// returns; that open answers as on a closed interface.
TEST_F(ConcurrencyTest, ADeviceBeingMadeHoldsUpNoOtherAndTheInterfacesCloseEndsIt)
{
    auto iface = open_if0();
    ASSERT_TRUE(iface);
    ASSERT_TRUE(iface->update_device_list(nullptr, 0).ok());
    // Makes the backend block inside create_device until released, so the opener below stays in
    // the middle of making dev1.
    state->hold.arm("create_device");
    Error held_open;
    std::thread opener([&] {
        DEV_HANDLE h = nullptr;
        held_open = iface->open_device("dev1", DEVICE_ACCESS_EXCLUSIVE, &h);
    });
    // The hold is released and the opener joined before failing, since destroying a joinable
    // std::thread calls std::terminate.
    if (!state->hold.wait_held(vd_test::hang_limit)) {
        state->hold.release();
        opener.join();
        FAIL() << "the open never began to make its device";
    }

    struct Case {
        const char* name;
        std::function<Error()> run;
        GC_ERROR expected;
    };
    const Case cases[] = {
        {"another device opens and closes",
         [&] {
             DEV_HANDLE h = nullptr;
             Error e = iface->open_device("dev2", DEVICE_ACCESS_EXCLUSIVE, &h);
             if (e.ok())
                 e = iface->close_device(*resolve_handle<IDevice>(h));
             return e;
         },
         GC_ERR_SUCCESS},
        {"the device count",
         [&] {
             uint32_t n = 0;
             return iface->get_num_devices(&n);
         },
         GC_ERR_SUCCESS},
        {"a device list update", [&] { return iface->update_device_list(nullptr, 0); }, GC_ERR_SUCCESS},
        {"the held device's info",
         [&] {
             char id[64] = {};
             size_t size = sizeof(id);
             INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
             return iface->get_device_info("dev1", DEVICE_INFO_ID, &type, id, &size);
         },
         GC_ERR_SUCCESS},
        {"a second open of the held device",
         [&] {
             DEV_HANDLE h = nullptr;
             return iface->open_device("dev1", DEVICE_ACCESS_EXCLUSIVE, &h);
         },
         GC_ERR_RESOURCE_IN_USE},
    };
    // A case that blocks on the held device cannot be joined until the release, so its thread is
    // kept and joined at the end.
    std::vector<std::thread> late; // calls that did not return, joined once the hold goes
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // done and answer are shared so a still-blocked thread keeps them alive past this
        // iteration. c refers into cases, which outlives the threads because they are joined
        // before return.
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto answer = std::make_shared<std::atomic<GC_ERROR>>(GC_ERR_SUCCESS);
        late.emplace_back([&c, done, answer] {
            answer->store(c.run().code);
            done->store(true);
        });
        // If the call does not finish, a failure is recorded and its thread stays in late.
        if (!vd_test::eventually([&] { return done->load(); })) {
            ADD_FAILURE() << "waits for the device being made";
            continue;
        }
        EXPECT_EQ(answer->load(), c.expected);
    }

    std::atomic<bool> closed{false};
    std::thread closer([&] {
        (void)system->close_interface(*iface);
        closed.store(true);
    });
    // Let go only once the close waits for the open, so that a close that
    // does not wait is caught however slow the machine.
    EXPECT_TRUE(vd_test::eventually([&] { return closed.load() || CloseWork::waiting_for_opens() == 1; }));
    EXPECT_FALSE(closed.load()) << "the close returned while a device of its interface was being made";
    state->hold.release();
    closer.join();
    // Equal counts mean the device made during the close had ended before the close returned.
    EXPECT_EQ(state->devices_ended.load(), state->devices_created.load())
        << "the close returned before the device made meanwhile had ended";
    opener.join();
    // The held open answers INVALID_HANDLE, as an open on a closed interface would.
    EXPECT_EQ(held_open.code, GC_ERR_INVALID_HANDLE);
    for (std::thread& t : late)
        t.join();
}

// A close export waits at its end only for the earlier closes that meet its
// module: of the module itself, of one above it or of one below it, and the
// last GCCloseLib's, which meets every close. A close of another camera or
// system is no business of it.
TEST(CloseWorkTest, AFinishedCloseWaitsOnlyForTheEarlierClosesThatMeetItsModule)
{
    // Each below() gives a line under its parent: camera_x and camera_y share interface1, and
    // system2 sits beside system1 under the library.
    const CloseLine library;
    const CloseLine system1 = library.below();
    const CloseLine interface1 = system1.below();
    const CloseLine camera_x = interface1.below();
    const CloseLine camera_y = interface1.below();
    const CloseLine system2 = library.below();
    // Wraps a line into a wait that meets that line.
    const auto on = [](const CloseLine& line) { return CloseWait{CloseWait::Meeting::line, line}; };
    // A GCCloseLib that is not the last closes nothing.
    const CloseWait closes_nothing{CloseWait::Meeting::nothing, {}};
    struct Case {
        const char* name;
        CloseLine at_work;
        CloseWait wait;
        bool waits;
    };
    const Case cases[] = {
        {"DevClose of another camera", camera_x, on(camera_y), false},
        {"DSClose of another camera's stream", camera_x, on(camera_y.below()), false},
        {"IFClose of another system", camera_x, on(system2.below()), false},
        {"TLClose of another system", camera_x, on(system2), false},
        {"a GCCloseLib that is not the last, or a close of what was never a handle", camera_x, closes_nothing, false},
        {"DevClose of the same camera", camera_x, on(camera_x), true},
        {"DSClose of its stream", camera_x, on(camera_x.below()), true},
        {"IFClose of its interface", camera_x, on(interface1), true},
        {"TLClose of its system", camera_x, on(system1), true},
        {"the last GCCloseLib", camera_x, on(library), true},
        {"DevClose under the last GCCloseLib at work", library, on(camera_y), true},
        {"TLClose of another system under the last GCCloseLib at work", library, on(system2), true},
        {"a GCCloseLib that is not the last, or a close of what was never a handle, under the last GCCloseLib", library,
         closes_nothing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stands for a close at work on at_work for as long as it lives.
        auto work = std::make_unique<CloseWork>(c.at_work);
        std::atomic<bool> done{false};
        std::thread waiter([&] {
            CloseWork::wait_for_earlier(c.wait);
            done.store(true);
        });
        // For a waiting case, the waiter must be seen waiting and not done. Destroying the work
        // must then let it finish.
        if (c.waits) {
            EXPECT_TRUE(vd_test::eventually([] { return CloseWork::waiting() == 1; })) << "it never waited";
            EXPECT_FALSE(done.load());
            work.reset();
        }
        // For a non-waiting case, the waiter must finish while the work is still alive.
        EXPECT_TRUE(vd_test::eventually([&] { return done.load(); })) << "it waits for a close it does not meet";
        // Ends the work in non-waiting cases; after the earlier reset it is a no-op.
        work.reset();
        waiter.join();
    }
}
