// The stream under load: a frame source at full speed while other threads
// queue, requeue, flush in every mode, stop, restart, unregister and close.
// A checker confirms at every look that each announced buffer stands in
// exactly one place; AddressSanitizer and ThreadSanitizer watch for frames
// written into freed memory and for unguarded changes.
#include "stream_fakes.hpp"
#include "threads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace stream_test;
using Clock = std::chrono::steady_clock;

namespace {

// Size of each buffer announce_and_queue allocates; produce derives its frame sizes from it, so
// some frames overflow a buffer while the rest fit.
constexpr uint64_t kBufferSize = 2048;

// Turns a handle into its Buffer through buffer_at; callers pass handles they announced and have
// not revoked, as each churner below does for its own buffers.
Buffer& buf(BUFFER_HANDLE h) { return buffer_at(h); }

using vd_test::Failures;

// Allocates n buffers of kBufferSize through the stream and queues each one. Errors go to the
// shared Failures instead of gtest assertions, because worker threads call this too. The returned
// handles are those announced, whether or not their queue was accepted; an announce that fails is
// skipped and leaves no handle.
std::vector<BUFFER_HANDLE> announce_and_queue(TestStream& s, size_t n, Failures& failures)
{
    std::vector<BUFFER_HANDLE> out;
    for (size_t i = 0; i < n; ++i) {
        BUFFER_HANDLE h = nullptr;
        // User pointers run from 1 to n, so no buffer carries a null one.
        if (!s.alloc_and_announce_buffer(kBufferSize, reinterpret_cast<void*>(i + 1), &h).ok()) {
            failures.report("announce failed");
            continue;
        }
        out.push_back(h);
        // A flush on another thread may have queued it first.
        const Error e = s.queue_buffer(buf(h));
        if (!e.ok() && e.code != GC_ERR_RESOURCE_IN_USE)
            failures.report("queue of a fresh buffer: " + e.message);
    }
    return out;
}

// Takes delivered buffers and queues them again, as a consumer does.
void consume(TestStream& s, const std::atomic<bool>& done, std::atomic<uint64_t>& received)
{
    // Runs until done is set; each pass reads at most one record.
    while (!done.load()) {
        auto event = s.new_buffer_event();
        // With no event to read, for instance while another thread has it unregistered, the loop
        // yields and tries again.
        if (!event) {
            std::this_thread::yield();
            continue;
        }
        NewBufferEventData record{};
        size_t size = sizeof(record);
        // A short timeout of 1; a timeout or a closed event just starts the next pass.
        if (!event->get_data(&record, &size, 1).ok())
            continue;
        // Counted before the requeue, so a record whose buffer has gone still counts as received.
        ++received;
        // As the exports resolve it: the buffer may have been dropped meanwhile.
        if (auto buffer = resolve_buffer(record.buffer))
            (void)s.queue_buffer(*buffer);
    }
}

// Each pass takes its frame id from the shared counter and makes exactly one deliver call, so
// after the join frames equals the number of frames offered; the first test's balance relies on
// that.
void produce(TestStream& s, const std::atomic<bool>& done, std::atomic<uint64_t>& frames)
{
    Frame f;
    while (!done.load()) {
        f.frame_id = frames.fetch_add(1);
        // Now and then a frame larger than every buffer.
        f.size = (f.frame_id % 17 == 0) ? kBufferSize + 100 : 1 + f.frame_id % kBufferSize;
        // The result is ignored: a frame that finds no buffer is counted as lost by the stream
        // itself.
        s.deliver(f);
    }
}

// Each pass snapshots the lists and lets check_lists judge them; an empty string means sound,
// anything else is recorded as the problem. checks lets the test require that at least one look
// happened.
void check_continuously(TestStream& s, const std::atomic<bool>& done, Failures& failures, std::atomic<uint64_t>& checks)
{
    while (!done.load()) {
        const std::string problem = check_lists(s.snapshot_lists());
        if (!problem.empty())
            failures.report(problem);
        ++checks;
    }
}

using vd_test::run_for;

TEST(StreamStress, EveryFrameIsDeliveredOrCountedAsLost)
{
    StreamWorld world;
    TestStream& s = world.stream();
    Failures failures;
    // Eight buffers are queued before start, above the five announced buffers a start requires.
    announce_and_queue(s, 8, failures);
    EVENT_HANDLE h = nullptr;
    // Registered before start and never unregistered here, which the final balance needs: without
    // an event a filled buffer returns to the pool and its frame is lost without an underrun.
    ASSERT_TRUE(s.register_event(EVENT_NEW_BUFFER, &h).ok());
    ASSERT_TRUE(s.start_acquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).ok());

    std::atomic<bool> done{false};
    std::atomic<uint64_t> frames{0}, received{0}, checks{0};
    std::list<std::thread> threads; // not a vector: MinGW g++ 12 warns falsely on its first growth
    threads.emplace_back([&] { produce(s, done, frames); });
    threads.emplace_back([&] { consume(s, done, received); });
    threads.emplace_back([&] { consume(s, done, received); });
    threads.emplace_back([&] { check_continuously(s, done, failures, checks); });
    // Flusher: walks through the modes below, one every 200 microseconds, until done.
    threads.emplace_back([&] {
        // Flushes that take buffers from the consumers' way and give them back.
        uint32_t round = 0;
        while (!done.load()) {
            // UNQUEUED_TO_INPUT follows INPUT_TO_OUTPUT, OUTPUT_DISCARD and ALL_DISCARD, each of
            // which empties the pool or hands buffers back without a record the consumers would
            // read, so the pool is refilled and frames keep finding buffers.
            const ACQ_QUEUE_TYPE modes[] = {ACQ_QUEUE_INPUT_TO_OUTPUT,  ACQ_QUEUE_UNQUEUED_TO_INPUT,
                                            ACQ_QUEUE_OUTPUT_DISCARD,   ACQ_QUEUE_UNQUEUED_TO_INPUT,
                                            ACQ_QUEUE_ALL_TO_INPUT,     ACQ_QUEUE_ALL_DISCARD,
                                            ACQ_QUEUE_UNQUEUED_TO_INPUT};
            // round++ % 7 takes the seven entries in order and wraps: round 7 uses the first mode
            // again.
            if (!s.flush_queue(modes[round++ % std::size(modes)]).ok())
                failures.report("flush failed");
            // The pause leaves the producer time to fill buffers between flushes.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Both conditions read only atomic counters, so they can be evaluated on this thread while the
    // workers keep updating them.
    run_for(
        std::chrono::milliseconds(1500), failures, [&] { return frames.load() > 200'000; },
        [&] { return received.load() > 0 && checks.load() > 0; });
    // Each worker tests done at the top of its loop, so the joins return once every thread
    // finishes its current pass.
    done = true;
    for (auto& t : threads)
        t.join();

    // Failures gathers reports from every thread; the first one is printed.
    EXPECT_FALSE(failures.failed()) << failures.first();
    // After the joins no thread touches the stream, so this look sees a settled state.
    EXPECT_EQ(check_lists(s.snapshot_lists()), "");
    EXPECT_GT(received.load(), 0U);
    EXPECT_GT(checks.load(), 0U);
    // With the event registered throughout, a frame is either handed over or an underrun.
    EXPECT_EQ(s.num_delivered() + s.num_lost(), frames.load());
    // A frame lost for lack of an event, as in the single-threaded tests, would count as lost but
    // not as an underrun and break this equality; keeping the event registered rules that case
    // out.
    EXPECT_EQ(s.num_lost(), s.num_underrun());
}

TEST(StreamStress, ListsStaySoundThroughStopRestartUnregisterAndClose)
{
    StreamWorld world;
    TestStream& s = world.stream();
    Failures failures;
    // No event and no start yet: the churn thread registers, starts, stops and closes at random,
    // so the stream begins idle.
    announce_and_queue(s, 8, failures);

    std::atomic<bool> done{false};
    // closes and restarts show that those paths actually ran during the test.
    std::atomic<uint64_t> frames{0}, received{0}, checks{0}, closes{0}, restarts{0};
    std::list<std::thread> threads;
    threads.emplace_back([&] { produce(s, done, frames); });
    threads.emplace_back([&] { consume(s, done, received); });
    threads.emplace_back([&] { consume(s, done, received); });
    threads.emplace_back([&] { check_continuously(s, done, failures, checks); });
    threads.emplace_back([&] {
        // Fixed seeds make each thread's sequence of choices repeatable, though the interleaving
        // of the threads is not.
        std::mt19937 random(7);
        while (!done.load()) {
            // random() % 5 gives 0 to 4, the modes the flush tests accept; 5 is refused there as
            // unknown.
            const auto mode = static_cast<ACQ_QUEUE_TYPE>(random() % 5);
            // Between a close and the next opening the stream takes no call.
            if (const Error e = s.flush_queue(mode); !e.ok() && e.code != GC_ERR_INVALID_HANDLE)
                failures.report("flush failed");
            // Sleeps 0 to 299 microseconds between flushes.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
        }
    });
    threads.emplace_back([&] {
        std::mt19937 random(11);
        while (!done.load()) {
            // Cases 0 to 5 each come once in eight passes; 6 and 7 fall to default, so a quarter
            // of the passes queue what the consumer holds.
            switch (random() % 8) {
            case 0: { // stop and restart
                // Stops with KILL or DEFAULT at random; RESOURCE_IN_USE is accepted because the
                // stream may already be stopped, which is answered as "Acquisition not running".
                const Error stop = s.stop_acquisition(random() % 2 ? ACQ_STOP_FLAGS_KILL : ACQ_STOP_FLAGS_DEFAULT);
                if (!stop.ok() && stop.code != GC_ERR_RESOURCE_IN_USE)
                    failures.report("stop: " + stop.message);
                // Case 0 falls into case 1, so each stop is followed by a start attempt.
                [[fallthrough]];
            }
            case 1: {
                // Accepted refusals: RESOURCE_IN_USE when acquisition is already started,
                // INVALID_BUFFER when fewer than five buffers are announced.
                const Error start = s.start_acquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
                if (start.ok())
                    ++restarts;
                else if (start.code != GC_ERR_RESOURCE_IN_USE && start.code != GC_ERR_INVALID_BUFFER)
                    failures.report("start: " + start.message);
                break;
            }
            case 2: { // the event comes and goes
                // The result is ignored; the test needs only that registration comes and goes,
                // whatever state the event was in before.
                EVENT_HANDLE h = nullptr;
                (void)s.register_event(EVENT_NEW_BUFFER, &h);
                break;
            }
            // Unregistering also hands back the buffers waiting in the output queue, as a
            // single-threaded test shows, so consumers race against it.
            case 3: (void)s.unregister_event(EVENT_NEW_BUFFER); break;
            case 4: { // revoke one the consumer may hold, announce a new one
                BUFFER_HANDLE h = nullptr;
                // n is read once; the random index below stays under it.
                const uint32_t n = static_cast<uint32_t>(s.num_announced());
                // get_buffer_id gives the handle at that index; resolve_buffer then gives the
                // shared Buffer, or null once it is gone.
                if (n > 0 && s.get_buffer_id(static_cast<uint32_t>(random() % n), &h).ok()) {
                    if (auto b = resolve_buffer(h)) {
                        // A queued, filling or waiting buffer is refused with RESOURCE_IN_USE; on
                        // success one fresh buffer is announced and queued, so the announced count
                        // returns to where it was.
                        const Error e = s.revoke_buffer(*b, nullptr, nullptr);
                        if (e.ok())
                            announce_and_queue(s, 1, failures);
                        else if (e.code != GC_ERR_RESOURCE_IN_USE && e.code != GC_ERR_INVALID_HANDLE)
                            failures.report("revoke: " + e.message);
                    }
                }
                break;
            }
            case 5: // close a stream that may be running, then open it again and start over
                // A failed close is recorded, yet the counter and the reopen still follow.
                if (const Error e = world.device->close_data_stream(s, s.handle()); !e.ok())
                    failures.report("close: " + e.message);
                ++closes;
                // s is the same object after the reopen, so every thread keeps calling it; the
                // flusher's INVALID_HANDLE comes from the window before this call.
                world.reopen();
                // Six buffers, so a start after the reopen can meet the minimum of five.
                announce_and_queue(s, 6, failures);
                break;
            // Default: queues whatever the consumer holds, which also takes back buffers left out
            // by discards and unregisters.
            default:
                if (!s.flush_queue(ACQ_QUEUE_UNQUEUED_TO_INPUT).ok())
                    failures.report("flush failed");
                break;
            }
            // Sleeps 0 to 499 microseconds between passes.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
        }
    });
    run_for(
        std::chrono::milliseconds(2000), failures, [&] { return closes.load() > 300; },
        [&] { return checks.load() > 0 && closes.load() > 0 && restarts.load() > 0; });
    done = true;
    for (auto& t : threads)
        t.join();

    EXPECT_FALSE(failures.failed()) << failures.first();
    EXPECT_EQ(check_lists(s.snapshot_lists()), "");
    EXPECT_GT(checks.load(), 0U);
    EXPECT_GT(closes.load(), 0U);
    EXPECT_GT(restarts.load(), 0U);
    // Nothing is lost for good: every buffer can be called back into the pool.
    ASSERT_TRUE(s.flush_queue(ACQ_QUEUE_ALL_TO_INPUT).ok());
    // Holds after the joins because no frame is in flight and ALL_TO_INPUT takes every announced
    // buffer, from whichever list, into the pool.
    EXPECT_EQ(s.num_queued(), s.num_announced());
}

// Two consumer threads announce and revoke hundreds of buffers of their
// own, in random order, while frames fill the eight that circulate and
// another thread walks the buffer ids: every revoke of a buffer the
// consumer holds succeeds, memory still announced is refused, and the lists
// stay sound at every look.
TEST(StreamStress, ManyBuffersAnnouncedAndRevokedWhileFramesFlow)
{
    StreamWorld world;
    TestStream& s = world.stream();
    Failures failures;
    // Kept to compare ids at the end: once the churners have revoked their buffers, ids 0 to 7
    // must name these eight again.
    const auto circulating = announce_and_queue(s, 8, failures);
    EVENT_HANDLE event = nullptr;
    ASSERT_TRUE(s.register_event(EVENT_NEW_BUFFER, &event).ok());
    ASSERT_TRUE(s.start_acquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).ok());

    // Buffers each churner announces per round, each a 16-byte slot of its own block.
    constexpr size_t kChurned = 300;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> frames{0}, received{0}, checks{0}, rounds{0}, walks{0};
    std::list<std::thread> threads;
    threads.emplace_back([&] { produce(s, done, frames); });
    threads.emplace_back([&] { consume(s, done, received); });
    threads.emplace_back([&] { check_continuously(s, done, failures, checks); });
    // Walker: reads ids 0 through n; index n, one past the count read first, is refused unless a
    // churner announced meanwhile, and either answer is accepted.
    threads.emplace_back([&] {
        while (!done.load()) {
            const auto n = static_cast<uint32_t>(s.num_announced());
            for (uint32_t i = 0; i <= n; ++i) {
                BUFFER_HANDLE h = nullptr;
                const Error e = s.get_buffer_id(i, &h);
                if (!e.ok() && e.code != GC_ERR_INVALID_INDEX)
                    failures.report("buffer id: " + e.message);
            }
            ++walks;
        }
    });
    // churner is captured by value, since the loop variable changes after each emplace.
    for (unsigned churner = 0; churner < 2; ++churner)
        threads.emplace_back([&, churner] {
            // Seeds 3 and 4, one per churner.
            std::mt19937 random(churner + 3);
            // 300 slots of 16 bytes, 4800 bytes, kept for the thread's whole life so each round
            // can announce the same slots again after revoking them.
            std::vector<uint8_t> block(kChurned * 16);
            while (!done.load()) {
                std::vector<BUFFER_HANDLE> mine;
                for (size_t i = 0; i < kChurned; ++i) {
                    BUFFER_HANDLE h = nullptr;
                    if (const Error e = s.announce_buffer(&block[i * 16], 16, nullptr, &h); !e.ok()) {
                        failures.report("announce: " + e.message);
                        return;
                    }
                    mine.push_back(h);
                }
                // Revokes run in random order, unlike announce order, so gaps open anywhere in the
                // id list.
                std::shuffle(mine.begin(), mine.end(), random);
                for (BUFFER_HANDLE h : mine) {
                    // Churned buffers are never queued, so they stay with the consumer and each
                    // revoke must succeed.
                    Buffer& b = buf(h);
                    BUFFER_HANDLE twice = nullptr;
                    // Memory still announced must be refused; the twice handle is not used.
                    if (s.announce_buffer(b.base, 16, nullptr, &twice).code != GC_ERR_RESOURCE_IN_USE)
                        failures.report("memory still announced was accepted again");
                    if (const Error e = s.revoke_buffer(b, nullptr, nullptr); !e.ok())
                        failures.report("revoke: " + e.message);
                }
                ++rounds;
            }
        });
    run_for(
        std::chrono::milliseconds(1500), failures, [&] { return rounds.load() > 200; },
        [&] { return received.load() > 0 && checks.load() > 0 && rounds.load() > 1 && walks.load() > 0; });
    done = true;
    for (auto& t : threads)
        t.join();

    EXPECT_FALSE(failures.failed()) << failures.first();
    EXPECT_EQ(check_lists(s.snapshot_lists()), "");
    // Both churners revoke what they announce, so once they stop only the eight circulating
    // buffers remain.
    EXPECT_EQ(s.num_announced(), circulating.size());
    // Ids follow announce order with gaps closed, so index i must give circulating[i].
    for (uint32_t i = 0; i < circulating.size(); ++i) {
        BUFFER_HANDLE h = nullptr;
        ASSERT_TRUE(s.get_buffer_id(i, &h).ok());
        EXPECT_EQ(h, circulating[i]);
    }
}

TEST(StreamStress, OneBufferQueuedFromManyThreadsAtOnceIsQueuedOnce)
{
    StreamWorld world;
    TestStream& s = world.stream();
    BUFFER_HANDLE h = nullptr;
    // One 64-byte buffer; acquisition never starts, so queue_buffer only moves it into the pool.
    ASSERT_TRUE(s.alloc_and_announce_buffer(64, nullptr, &h).ok());
    constexpr int kThreads = 4;
    // 300 rounds give many different interleavings of the four calls.
    for (int round = 0; round < 300; ++round) {
        // ready is a start barrier: each thread adds itself, then spins until all four have, so
        // the queue calls start together.
        std::atomic<int> ready{0};
        std::atomic<int> accepted{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                ++ready;
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                // All four queue the same Buffer; the losers are refused with RESOURCE_IN_USE, as
                // for a buffer already queued.
                if (s.queue_buffer(buf(h)).ok())
                    ++accepted;
            });
        for (auto& t : threads)
            t.join();
        // Exactly one acceptance and a queue of one show the buffer was neither refused by all
        // four nor queued twice.
        ASSERT_EQ(accepted.load(), 1) << "round " << round;
        ASSERT_EQ(s.num_queued(), 1U);
        // ALL_DISCARD hands the buffer back to the consumer, so the next round can queue it again.
        ASSERT_TRUE(s.flush_queue(ACQ_QUEUE_ALL_DISCARD).ok());
    }
}

} // namespace
