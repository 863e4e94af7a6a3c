// Consumers on several threads through the C interface while frames arrive
// at full speed: requeue, flush in every mode, stop, restart, unregister,
// close and reopen. The stream's lists are checked all along; a GenTL code
// outside what each call may answer in such a race is a failure.
#include "stream_cti.hpp"
#include "threads.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace GenTL;
using namespace stream_test;

namespace {

StreamCti& cti() { return loaded_stream_cti(); }

// Keeps the first failure any thread reports, and checks answers.
class Failures : public vd_test::Failures {
public:
    void check(const char* call, GC_ERROR code, std::initializer_list<GC_ERROR> allowed)
    {
        if (code == 0)
            return;
        for (GC_ERROR a : allowed)
            if (code == a)
                return;
        report(std::string(call) + " answered " + std::to_string(code) + ": " + cti().last_error_text());
    }
};

void announce_and_queue(DS_HANDLE ds, int n, Failures& failures)
{
    for (int i = 0; i < n; ++i) {
        BUFFER_HANDLE h = nullptr;
        const GC_ERROR announced = cti().DSAllocAndAnnounceBuffer(ds, 4096, nullptr, &h);
        failures.check("DSAllocAndAnnounceBuffer", announced, {});
        if (announced == 0)
            failures.check("DSQueueBuffer", cti().DSQueueBuffer(ds, h), {GC_ERR_RESOURCE_IN_USE});
    }
}

TEST(CInterfaceStress, ConsumersFlushesAndClosesAgainstAFullSpeedFrameSource)
{
    auto& c = cti();
    Failures failures;
    {
        OpenStream open(c);
        // Reopening the stream hands out a new handle; the old one stays dead.
        std::atomic<DS_HANDLE> ds{open.stream};
        const DEV_HANDLE device = open.device;
        announce_and_queue(ds.load(), 8, failures);
        EVENT_HANDLE first_event = nullptr;
        ASSERT_EQ(c.GCRegisterEvent(ds.load(), EVENT_NEW_BUFFER, &first_event), 0);
        std::atomic<EVENT_HANDLE> event{first_event};
        ASSERT_EQ(c.DSStartAcquisition(ds.load(), ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
        ASSERT_EQ(c.FreeRun(ds.load(), 1), 1);

        std::atomic<bool> done{false};
        std::atomic<uint64_t> received{0}, checks{0}, closes{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([&] {
                while (!done.load()) {
                    S_EVENT_NEW_BUFFER record{};
                    size_t size = sizeof(record);
                    const GC_ERROR got = c.EventGetData(event.load(), &record, &size, 2);
                    failures.check("EventGetData", got, {GC_ERR_TIMEOUT, GC_ERR_ABORT, GC_ERR_INVALID_HANDLE});
                    if (got != 0)
                        continue;
                    ++received;
                    failures.check("DSQueueBuffer", c.DSQueueBuffer(ds.load(), record.BufferHandle),
                                   {GC_ERR_RESOURCE_IN_USE, GC_ERR_INVALID_HANDLE});
                }
            });
        threads.emplace_back([&] {
            std::mt19937 random(3);
            while (!done.load()) {
                failures.check("DSFlushQueue", c.DSFlushQueue(ds.load(), static_cast<ACQ_QUEUE_TYPE>(random() % 5)),
                               {GC_ERR_INVALID_HANDLE});
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
            }
        });
        threads.emplace_back([&] {
            while (!done.load()) {
                char problem[256] = {};
                if (c.CheckLists(device, problem, sizeof(problem)) == 0)
                    failures.report(problem);
                ++checks;
            }
        });
        threads.emplace_back([&] {
            std::mt19937 random(5);
            while (!done.load()) {
                switch (random() % 7) {
                case 0:
                    failures.check("DSStopAcquisition", c.DSStopAcquisition(ds.load(), random() % 2),
                                   {GC_ERR_RESOURCE_IN_USE, GC_ERR_INVALID_HANDLE});
                    break;
                case 1:
                    failures.check("DSStartAcquisition",
                                   c.DSStartAcquisition(ds.load(), ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE),
                                   {GC_ERR_RESOURCE_IN_USE, GC_ERR_INVALID_BUFFER, GC_ERR_INVALID_HANDLE});
                    break;
                case 2:
                    failures.check("GCUnregisterEvent", c.GCUnregisterEvent(ds.load(), EVENT_NEW_BUFFER),
                                   {GC_ERR_NOT_INITIALIZED, GC_ERR_INVALID_HANDLE});
                    break;
                case 3: {
                    EVENT_HANDLE h = nullptr;
                    const GC_ERROR e = c.GCRegisterEvent(ds.load(), EVENT_NEW_BUFFER, &h);
                    failures.check("GCRegisterEvent", e, {GC_ERR_RESOURCE_IN_USE, GC_ERR_INVALID_HANDLE});
                    if (e == 0)
                        event = h;
                    break;
                }
                case 4: {
                    BUFFER_HANDLE h = nullptr;
                    if (c.DSGetBufferID(ds.load(), static_cast<uint32_t>(random() % 8), &h) == 0) {
                        const GC_ERROR e = c.DSRevokeBuffer(ds.load(), h, nullptr, nullptr);
                        // Revoked or closed by another thread meanwhile: not announced any more.
                        failures.check("DSRevokeBuffer", e,
                                       {GC_ERR_RESOURCE_IN_USE, GC_ERR_INVALID_HANDLE, GC_ERR_ERROR});
                        if (e == 0)
                            announce_and_queue(ds.load(), 1, failures);
                    }
                    break;
                }
                case 5: {
                    const DS_HANDLE closed = ds.load();
                    failures.check("DSClose", c.DSClose(closed), {});
                    DS_HANDLE again = nullptr;
                    failures.check("DevOpenDataStream", c.DevOpenDataStream(device, "cam0/Stream0", &again), {});
                    if (again == closed)
                        failures.report("the reopened stream has the closed stream's handle");
                    ds.store(again);
                    ++closes;
                    announce_and_queue(ds.load(), 6, failures);
                    // The close ended the event; the new opening registers its own.
                    EVENT_HANDLE h = nullptr;
                    const GC_ERROR e = c.GCRegisterEvent(again, EVENT_NEW_BUFFER, &h);
                    failures.check("GCRegisterEvent", e, {});
                    if (e == 0)
                        event = h;
                    break;
                }
                default:
                    failures.check("DSFlushQueue", c.DSFlushQueue(ds.load(), ACQ_QUEUE_UNQUEUED_TO_INPUT), {});
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 600));
            }
        });

        vd_test::run_for(
            std::chrono::milliseconds(2000), failures, [&] { return closes.load() >= 200; },
            [&] { return checks.load() > 0 && closes.load() > 0; });
        done = true;
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(c.FreeRun(device, 0), 1);
        EXPECT_EQ(c.list_problem(device), "");
        EXPECT_GT(checks.load(), 0U);
        EXPECT_GT(closes.load(), 0U);
        // Closing the transport layer with frames just stopped, a stream
        // running or not and buffers anywhere leaves nothing behind.
    }
    EXPECT_FALSE(failures.failed()) << failures.first();
    EXPECT_EQ(c.HandleMapCount(), 0U);
    EXPECT_EQ(c.ObjectTrackerCount(), 0U);
}

// Two closes of one stream handle at once, the later one held right after
// its handle check while the first closes and the stream is opened again
// (the stream object outlives its close and gets a new handle): the late
// close finds its handle closed and leaves the new opening alone. It used
// to close the new opening too, whose handle then stayed behind resolving
// to a stream the device had forgotten.
TEST(CInterfaceRaces, ALateSecondCloseOfAStreamHandleLeavesTheReopenedStreamAlone)
{
    auto& c = cti();
    {
        OpenStream open(c);
        const DS_HANDLE first = open.stream;
        ASSERT_EQ(c.HoldCall(open.device, "DSClose"), 1);
        GC_ERROR late = GC_ERR_SUCCESS;
        std::thread closer([&] { late = c.DSClose(first); });
        EXPECT_EQ(c.WaitCallHeld(open.device), 1);

        EXPECT_EQ(c.DSClose(first), GC_ERR_SUCCESS);
        DS_HANDLE again = nullptr;
        EXPECT_EQ(c.DevOpenDataStream(open.device, "cam0/Stream0", &again), GC_ERR_SUCCESS);
        BUFFER_HANDLE buffer = nullptr;
        EXPECT_EQ(c.DSAllocAndAnnounceBuffer(again, 4096, nullptr, &buffer), GC_ERR_SUCCESS);

        EXPECT_EQ(c.ReleaseCall(open.device), 1);
        closer.join();
        EXPECT_EQ(late, GC_ERR_INVALID_HANDLE);
        size_t announced = 0;
        size_t size = sizeof(announced);
        INFO_DATATYPE type = 0;
        EXPECT_EQ(c.DSGetInfo(again, STREAM_INFO_NUM_ANNOUNCED, &type, &announced, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(announced, 1u);
        DS_HANDLE third = nullptr;
        EXPECT_EQ(c.DevOpenDataStream(open.device, "cam0/Stream0", &third), GC_ERR_RESOURCE_IN_USE)
            << "the stream is still open";
        EXPECT_EQ(c.DSClose(again), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(c.HandleMapCount(), 0U);
    EXPECT_EQ(c.ObjectTrackerCount(), 0U);
}


// ---------------------------------------------------------------- late calls of a closed opening
// What a consumer can see of a stream's opening: its counts, whether it
// acquires, and its new-buffer event's queue.
struct OpeningState {
    uint64_t announced = 0, queued = 0, awaiting = 0, grabbing = 0, delivered = 0;
    bool operator==(const OpeningState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const OpeningState& s)
{
    return out << "{announced " << s.announced << ", queued " << s.queued << ", awaiting " << s.awaiting
               << ", grabbing " << s.grabbing << ", delivered " << s.delivered << "}";
}

uint64_t stream_value(DS_HANDLE ds, STREAM_INFO_CMD cmd)
{
    uint64_t value = 0;
    INFO_DATATYPE type = 0;
    size_t size = sizeof(value);
    EXPECT_EQ(cti().DSGetInfo(ds, cmd, &type, &value, &size), GC_ERR_SUCCESS) << cmd;
    return size == 1 ? (value & 0xFF) : value;
}

OpeningState state_of(DS_HANDLE ds)
{
    return {stream_value(ds, STREAM_INFO_NUM_ANNOUNCED), stream_value(ds, STREAM_INFO_NUM_QUEUED),
            stream_value(ds, STREAM_INFO_NUM_AWAIT_DELIVERY), stream_value(ds, STREAM_INFO_IS_GRABBING),
            stream_value(ds, STREAM_INFO_NUM_DELIVERED)};
}

// One export called on the first opening's handle (`late`), with a buffer
// announced on that opening; `acquiring`: the next opening has started.
struct LateCall {
    const char* name;
    const char* export_name;
    bool acquiring;
    std::function<GC_ERROR(DS_HANDLE late, BUFFER_HANDLE early)> call;
};

std::vector<LateCall> late_calls()
{
    static std::array<uint8_t, 4096> memory{};
    auto& c = cti();
    auto flush = [&c](ACQ_QUEUE_TYPE mode) {
        return [&c, mode](DS_HANDLE ds, BUFFER_HANDLE) { return c.DSFlushQueue(ds, mode); };
    };
    return {
        {"announce", "DSAnnounceBuffer", false,
         [&c](DS_HANDLE ds, BUFFER_HANDLE) {
             BUFFER_HANDLE h = nullptr;
             return c.DSAnnounceBuffer(ds, memory.data(), memory.size(), nullptr, &h);
         }},
        {"allocate and announce", "DSAllocAndAnnounceBuffer", false,
         [&c](DS_HANDLE ds, BUFFER_HANDLE) {
             BUFFER_HANDLE h = nullptr;
             return c.DSAllocAndAnnounceBuffer(ds, 4096, nullptr, &h);
         }},
        {"flush input to output", "DSFlushQueue", false, flush(ACQ_QUEUE_INPUT_TO_OUTPUT)},
        {"flush output discard", "DSFlushQueue", false, flush(ACQ_QUEUE_OUTPUT_DISCARD)},
        {"flush all to input", "DSFlushQueue", false, flush(ACQ_QUEUE_ALL_TO_INPUT)},
        {"flush unqueued to input", "DSFlushQueue", false, flush(ACQ_QUEUE_UNQUEUED_TO_INPUT)},
        {"flush all discard", "DSFlushQueue", false, flush(ACQ_QUEUE_ALL_DISCARD)},
        {"start", "DSStartAcquisition", false,
         [&c](DS_HANDLE ds, BUFFER_HANDLE) {
             return c.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
         }},
        {"stop", "DSStopAcquisition", true,
         [&c](DS_HANDLE ds, BUFFER_HANDLE) { return c.DSStopAcquisition(ds, ACQ_STOP_FLAGS_KILL); }},
        {"buffer id", "DSGetBufferID", false,
         [&c](DS_HANDLE ds, BUFFER_HANDLE) {
             BUFFER_HANDLE h = nullptr;
             const GC_ERROR e = c.DSGetBufferID(ds, 0, &h);
             EXPECT_EQ(h, nullptr) << "a buffer handle of the next opening";
             return e;
         }},
        {"queue", "DSQueueBuffer", false, [&c](DS_HANDLE ds, BUFFER_HANDLE b) { return c.DSQueueBuffer(ds, b); }},
        {"revoke", "DSRevokeBuffer", false,
         [&c](DS_HANDLE ds, BUFFER_HANDLE b) { return c.DSRevokeBuffer(ds, b, nullptr, nullptr); }},
        {"register the new-buffer event", "GCRegisterEvent", false,
         [&c](DS_HANDLE ds, BUFFER_HANDLE) {
             EVENT_HANDLE h = nullptr;
             return c.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &h);
         }},
        {"unregister the new-buffer event", "GCUnregisterEvent", false,
         [&c](DS_HANDLE ds, BUFFER_HANDLE) { return c.GCUnregisterEvent(ds, EVENT_NEW_BUFFER); }},
    };
}

// Each stream export, called on a stream handle and held right after its
// handle checks while that opening closes and the stream is opened again
// (under a new handle, with buffers, an event and a frame of its own):
// released, the call finds the opening it resolved closed, answers -1006
// and leaves the next opening as it was. A late announce used to add its
// buffer to the next opening, whose next frame then went into memory the
// consumer had freed after its close succeeded.
TEST(CInterfaceRaces, ALateCallOfAClosedStreamHandleLeavesTheNextOpeningAlone)
{
    auto& c = cti();
    for (const LateCall& late_call : late_calls()) {
        SCOPED_TRACE(late_call.name);
        {
            OpenStream open(c);
            const DS_HANDLE first = open.stream;
            BUFFER_HANDLE early = nullptr;
            ASSERT_EQ(c.DSAllocAndAnnounceBuffer(first, 4096, nullptr, &early), GC_ERR_SUCCESS);
            ASSERT_EQ(c.HoldCall(open.device, late_call.export_name), 1);
            GC_ERROR late = GC_ERR_SUCCESS;
            std::thread caller([&] { late = late_call.call(first, early); });
            EXPECT_EQ(c.WaitCallHeld(open.device), 1);

            EXPECT_EQ(c.DSClose(first), GC_ERR_SUCCESS);
            DS_HANDLE next = nullptr;
            EXPECT_EQ(c.DevOpenDataStream(open.device, "cam0/Stream0", &next), GC_ERR_SUCCESS);
            std::vector<BUFFER_HANDLE> buffers(5);
            for (BUFFER_HANDLE& b : buffers)
                EXPECT_EQ(c.DSAllocAndAnnounceBuffer(next, 4096, nullptr, &b), GC_ERR_SUCCESS);
            for (size_t i = 0; i < 3; ++i)
                EXPECT_EQ(c.DSQueueBuffer(next, buffers[i]), GC_ERR_SUCCESS);
            EVENT_HANDLE event = nullptr;
            EXPECT_EQ(c.GCRegisterEvent(next, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
            if (late_call.acquiring) {
                EXPECT_EQ(c.DSStartAcquisition(next, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
            }
            EXPECT_EQ(c.Deliver(next, 100, 1, 0, 0), 1);
            const OpeningState before = state_of(next);

            EXPECT_EQ(c.ReleaseCall(open.device), 1);
            caller.join();
            EXPECT_EQ(late, GC_ERR_INVALID_HANDLE);
            EXPECT_EQ(state_of(next), before);
            EXPECT_EQ(c.list_problem(next), "");
            // The next opening's event is still its own, with its frame.
            S_EVENT_NEW_BUFFER record{};
            size_t size = sizeof(record);
            EXPECT_EQ(c.EventGetData(event, &record, &size, 0), GC_ERR_SUCCESS);
            EXPECT_EQ(record.BufferHandle, buffers[2]);
        }
        EXPECT_EQ(c.HandleMapCount(), 0U);
        EXPECT_EQ(c.ObjectTrackerCount(), 0U);
    }
}

// A consumer ends its acquisition thread, asleep in EventGetData without a
// time limit, by closing the stream: the close ends the stream's new-buffer
// event, the waiter returns -1012, the event's handle no longer resolves,
// and the stream's next opening registers an event of its own. The waiter
// used to sleep on (only EventKill, GCUnregisterEvent or DevClose woke it)
// and the next opening's registration answered -1004.
TEST(CInterfaceRaces, ClosingAStreamWakesAThreadWaitingForItsNextBuffer)
{
    auto& c = cti();
    {
        OpenStream open(c);
        EVENT_HANDLE event = nullptr;
        ASSERT_EQ(c.GCRegisterEvent(open.stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
        GC_ERROR waited = GC_ERR_SUCCESS;
        std::string text;
        std::mutex done_mutex;
        std::condition_variable done_changed;
        bool done = false;
        std::thread waiter([&] {
            S_EVENT_NEW_BUFFER record{};
            size_t size = sizeof(record);
            const GC_ERROR e = c.EventGetData(event, &record, &size, GENTL_INFINITE);
            const std::string last = c.last_error_text();
            std::lock_guard lock(done_mutex);
            waited = e;
            text = last;
            done = true;
            done_changed.notify_all();
        });
        EXPECT_TRUE(vd_test::eventually([&] { return c.EventWaiters(open.device) == 1; }));

        EXPECT_EQ(c.DSClose(open.stream), GC_ERR_SUCCESS);
        bool woken = false;
        {
            std::unique_lock lock(done_mutex);
            woken = done_changed.wait_for(lock, vd_test::hang_limit, [&] { return done; });
        }
        EXPECT_TRUE(woken) << "the waiter still sleeps after the close";
        if (!woken)
            (void)c.EventKill(event);
        waiter.join();
        EXPECT_EQ(waited, GC_ERR_ABORT);
        EXPECT_EQ(text, "Event closed by parent.");
        S_EVENT_NEW_BUFFER record{};
        size_t size = sizeof(record);
        EXPECT_EQ(c.EventGetData(event, &record, &size, 0), GC_ERR_INVALID_HANDLE);

        DS_HANDLE next = nullptr;
        ASSERT_EQ(c.DevOpenDataStream(open.device, "cam0/Stream0", &next), GC_ERR_SUCCESS);
        EVENT_HANDLE again = nullptr;
        EXPECT_EQ(c.GCRegisterEvent(next, EVENT_NEW_BUFFER, &again), GC_ERR_SUCCESS);
        EXPECT_NE(again, event);
        BUFFER_HANDLE b = nullptr;
        ASSERT_EQ(c.DSAllocAndAnnounceBuffer(next, 4096, nullptr, &b), GC_ERR_SUCCESS);
        ASSERT_EQ(c.DSQueueBuffer(next, b), GC_ERR_SUCCESS);
        ASSERT_EQ(c.Deliver(next, 100, 1, 0, 0), 1);
        size = sizeof(record);
        EXPECT_EQ(c.EventGetData(again, &record, &size, 0), GC_ERR_SUCCESS);
        EXPECT_EQ(record.BufferHandle, b);
    }
    EXPECT_EQ(c.HandleMapCount(), 0U);
    EXPECT_EQ(c.ObjectTrackerCount(), 0U);
}

} // namespace
