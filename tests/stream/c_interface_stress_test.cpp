// Consumers on several threads through the C interface while frames arrive
// at full speed: requeue, flush in every mode, stop, restart, unregister,
// close and reopen. The stream's lists are checked all along; a GenTL code
// outside what each call may answer in such a race is a failure.
#include "stream_cti.hpp"
#include "threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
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
        ASSERT_EQ(c.HoldClose(open.device), 1);
        GC_ERROR late = GC_ERR_SUCCESS;
        std::thread closer([&] { late = c.DSClose(first); });
        EXPECT_EQ(c.WaitCloseHeld(open.device), 1);

        EXPECT_EQ(c.DSClose(first), GC_ERR_SUCCESS);
        DS_HANDLE again = nullptr;
        EXPECT_EQ(c.DevOpenDataStream(open.device, "cam0/Stream0", &again), GC_ERR_SUCCESS);
        BUFFER_HANDLE buffer = nullptr;
        EXPECT_EQ(c.DSAllocAndAnnounceBuffer(again, 4096, nullptr, &buffer), GC_ERR_SUCCESS);

        EXPECT_EQ(c.ReleaseClose(open.device), 1);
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

} // namespace
