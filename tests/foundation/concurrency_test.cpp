// Threads against the shared foundation services: the per-thread last
// error, the handle map (look-ups and dumps racing with objects that die on
// any thread and remove their own handle), the tracker and the logger.
#include "Diagnostics.hpp"
#include "Error.hpp"
#include "HandleMap.hpp"
#include "ObjectTracker.hpp"
#include "handle_targets.hpp"
#include "test_support.hpp"
#include "threads.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using GenTL::Producer::HandleMap;

namespace {

struct TBuffer : FoundationTest::StubBuffer {
    TBuffer(HandleMap& m, std::atomic<int>& d) : map(m), deaths(d) {}
    ~TBuffer() override
    {
        map.remove(handle());
        ++deaths;
    }
    HandleMap& map;
    std::atomic<int>& deaths;
};

void run_threads(int count, const std::function<void(int)>& body)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t)
        threads.emplace_back(body, t);
    for (auto& thread : threads)
        thread.join();
}

} // namespace

namespace GenTL::Producer {
// A look-up held inside its read section, as one preempted there would be.
struct HandleMapTestAccess {
    static ReadSections& sections(HandleMap& map) { return map.readers_; }
    // Inside on a line of its own or on a shared one, whichever lines the
    // threads of the process took already: only the test enters `sections`.
    static ReadSections::Ticket enter(ReadSections& sections, bool own)
    {
        return sections.enter_on(own ? 0 : ReadSections::own_count);
    }
    // Writers asleep until the ticket's reader has left.
    static uint32_t writers_asleep(const ReadSections::Ticket& ticket)
    {
        return ticket.counter->sleepers.load(std::memory_order_seq_cst);
    }
};
} // namespace GenTL::Producer

// A remove that waits for a look-up inside its read section, preempted
// there (maybe for good, behind a remover of higher priority on its
// processor), sleeps instead of spinning, and goes on once the reader has
// left; on a line of the reader's own and on a shared one.
TEST(Concurrency, ARemoveWaitsForAReaderInsideWithoutBurningTheProcessor)
{
    using namespace std::chrono_literals;
    using GenTL::Producer::ReadSections;
    HandleMap map;
    ReadSections& sections = GenTL::Producer::HandleMapTestAccess::sections(map);
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "the reader's own line" : "a shared line");
        // The reader held inside from another thread, as a look-up
        // preempted there is.
        ReadSections::Ticket inside{};
        std::thread([&] { inside = GenTL::Producer::HandleMapTestAccess::enter(sections, own); }).join();
        ASSERT_EQ(inside.own, own);

        auto object = std::make_shared<FoundationTest::StubBuffer>();
        void* h = map.add("buffer", object);
        std::atomic<bool> removed{false};
        std::chrono::nanoseconds used{}, waited{};
        std::thread remover([&] {
            const auto cpu = vd_test::thread_cpu_time();
            const auto start = std::chrono::steady_clock::now();
            EXPECT_TRUE(map.remove(h));
            waited = std::chrono::steady_clock::now() - start;
            used = vd_test::thread_cpu_time() - cpu;
            removed = true;
        });
        // Once the remover sleeps (a slow machine may take long to get it
        // there), the reader stays inside a while longer.
        const bool asleep =
            vd_test::eventually([&] { return GenTL::Producer::HandleMapTestAccess::writers_asleep(inside) == 1; });
        EXPECT_TRUE(asleep) << "the remove never went to sleep";
        if (asleep)
            std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(removed) << "a reader is inside";
        ReadSections::leave(inside);
        remover.join(); // a remove that is never woken hangs here
        EXPECT_FALSE(map.resolve(h));
        // A slow machine only stretches the wait.
        EXPECT_LT(used * 4, waited) << "the remove used " << used.count() << " ns of processor time in a wait of "
                                    << waited.count() << " ns";
    }
}

TEST(Concurrency, LastErrorStaysWithItsThread)
{
    run_threads(8, [](int t) {
        for (int i = 0; i < 200; ++i) {
            const std::string text = fmt::format("thread {} call {}", t, i);
            GenTL::return_error(GenTL::Error(-1001 - t, text));
            GenTL::return_error(GenTL::Error()); // success leaves it
            const GenTL::Error e = GenTL::get_last_error();
            ASSERT_EQ(e.code, -1001 - t);
            ASSERT_EQ(e.message, text);
        }
    });
}

TEST(Concurrency, ObjectsDieOnAnyThreadWhileOthersLookUpAndDump)
{
    FoundationTest::install_logger();
    FoundationTest::DebuggerCapture capture(false); // the dump formats nothing, but still runs its loop
    HandleMap& map = GenTL::Producer::g_handleMap;
    const size_t before = map.size();
    std::atomic<int> deaths{0};
    std::atomic<int> created{0};
    std::array<std::atomic<void*>, 16> published{};
    std::atomic<bool> stop{false};

    std::thread dumper([&] {
        while (!stop)
            (void)HandleMapCount();
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&, r] {
            std::shared_ptr<GenTL::Producer::Buffer> buffer;
            std::shared_ptr<GenTL::Producer::IPort> port;
            for (unsigned i = 0; !stop; ++i) {
                void* h = published[(i + r) % published.size()].load();
                (void)map.lookup(h, buffer); // may end up holding the last reference
                (void)map.lookup(h, port);   // never a port: drops what it found
                if (i % 3 == 0)
                    buffer.reset();
            }
        });
    }
    run_threads(4, [&](int t) {
        for (int i = 0; i < 1500; ++i) {
            auto owner = std::make_shared<TBuffer>(map, deaths);
            ++created;
            void* h = map.add("buffer", owner);
            published[(t * 7 + i) % published.size()] = h;
            owner.reset();
        }
    });
    stop = true;
    dumper.join();
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(deaths.load(), created.load());
    EXPECT_EQ(map.size(), before);
}

// The key that mixes a map's handles is made with its first entry, while
// other threads may already be looking values up: a look-up that gets the
// first handle reads the key that made it.
TEST(Concurrency, LookUpsWhileTheFirstHandleIsMade)
{
    HandleMap map;
    std::atomic<void*> published{nullptr};
    std::atomic<int> found{0};
    int stranger = 0;
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            for (;;) {
                (void)map.resolve(&stranger);
                if (void* h = published.load(std::memory_order_relaxed); h != nullptr && map.resolve(h)) {
                    ++found;
                    return;
                }
            }
        });
    }
    auto object = std::make_shared<FoundationTest::StubBuffer>();
    published.store(map.add("buffer", object), std::memory_order_relaxed);
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(found.load(), 3);
}

// A writer's wait ends only once every reader that was inside has left;
// readers never wait for a writer.
TEST(Concurrency, AWriterWaitsForTheReadersInside)
{
    using GenTL::Producer::ReadSections;
    ReadSections sections;
    const ReadSections::Ticket first = sections.enter();
    ReadSections::Ticket second{};
    std::thread([&] { second = sections.enter(); }).join(); // inside, on another thread's line
    std::atomic<bool> done{false};
    std::thread writer([&] {
        sections.wait_for_readers();
        done = true;
    });
    // Judged once the writer sleeps on a reader's line, so that a writer
    // that does not wait is caught however slow the machine.
    const auto asleep_on = [](const ReadSections::Ticket& reader) {
        return GenTL::Producer::HandleMapTestAccess::writers_asleep(reader) != 0;
    };
    EXPECT_TRUE(vd_test::eventually([&] { return done || asleep_on(first) || asleep_on(second); }));
    EXPECT_FALSE(done) << "two readers inside";
    ReadSections::leave(first);
    EXPECT_TRUE(vd_test::eventually([&] { return done || asleep_on(second); }));
    EXPECT_FALSE(done) << "one reader inside";
    ReadSections::leave(sections.enter()); // comes and goes meanwhile
    ReadSections::leave(second);
    writer.join();
    EXPECT_TRUE(done);
}

// A writer that sleeps on readers coming and going, some of them staying
// inside for a while, is always woken: a lost wake-up hangs here. One
// writer, as the handle map's removes wait one at a time.
TEST(Concurrency, AWriterAsleepOnReadersIsAlwaysWoken)
{
    using GenTL::Producer::ReadSections;
    ReadSections sections;
    std::atomic<bool> stop{false};
    std::atomic<int> readers_in{0};
    run_threads(8, [&](int t) {
        if (t == 0) {
            while (readers_in.load() < 7)
                std::this_thread::yield();
            for (int i = 0; i < 600; ++i)
                sections.wait_for_readers();
            stop = true;
            return;
        }
        ++readers_in;
        for (unsigned i = 0; !stop; ++i) {
            const ReadSections::Ticket inside = sections.enter();
            if (i % 16 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200)); // the writers go to sleep
            ReadSections::leave(inside);
        }
    });
}

// Waits for readers are safe one at a time only: a second writer that starts
// to wait while one waits aborts in builds without NDEBUG. Were it let
// through, it would sleep beside the first on the reader held inside, which
// then leaves and lets both return.
TEST(ReadSectionsDeathTest, ASecondWriterWaitingWhileOneWaitsAborts)
{
#ifdef NDEBUG
    GTEST_SKIP() << "the check is made in builds without NDEBUG";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using GenTL::Producer::HandleMapTestAccess;
    using GenTL::Producer::ReadSections;
    const auto two_writers = [] {
        ReadSections sections;
        const ReadSections::Ticket inside = HandleMapTestAccess::enter(sections, true);
        std::thread first([&] { sections.wait_for_readers(); });
        (void)vd_test::eventually([&] { return HandleMapTestAccess::writers_asleep(inside) == 1; });
        std::thread reader([&] {
            (void)vd_test::eventually([&] { return HandleMapTestAccess::writers_asleep(inside) == 2; });
            ReadSections::leave(inside);
        });
        sections.wait_for_readers();
        first.join();
        reader.join();
    };
    EXPECT_DEATH(two_writers(), "a second writer waits for readers while one waits");
#endif
}

// Look-ups through one handle from several threads while the entry goes: a
// look-up that starts after the remove returned never resolves it, and none
// reads the entry while the remove changes it (ThreadSanitizer).
TEST(Concurrency, NoLookUpResolvesAHandleOnceItsRemoveReturned)
{
    HandleMap map;
    for (int round = 0; round < 200; ++round) {
        auto object = std::make_shared<FoundationTest::StubBuffer>();
        void* h = map.add("buffer", object);
        std::atomic<bool> removed{false};
        std::atomic<int> reading{0};
        std::atomic<int> late{0};
        run_threads(4, [&](int t) {
            if (t == 0) {
                while (reading.load() < 3)
                    std::this_thread::yield();
                ASSERT_TRUE(map.remove(h));
                removed = true;
                return;
            }
            ++reading;
            std::shared_ptr<GenTL::Producer::Buffer> found;
            while (!removed)
                (void)map.lookup(h, found);
            for (int i = 0; i < 10; ++i)
                if (map.lookup(h, found))
                    ++late;
        });
        ASSERT_EQ(late.load(), 0) << "round " << round;
    }
    EXPECT_EQ(map.size(), 0u);
}

// What makes a close act only once: of removals of one handle from several
// threads at once, exactly one takes the entry out.
TEST(Concurrency, OfRemovalsOfOneHandleAtOnceExactlyOneTakesItOut)
{
    HandleMap map;
    for (int round = 0; round < 200; ++round) {
        auto object = std::make_shared<FoundationTest::StubBuffer>();
        void* h = map.add("buffer", object);
        std::atomic<int> taken{0};
        run_threads(4, [&](int) {
            if (map.remove(h))
                ++taken;
        });
        ASSERT_EQ(taken.load(), 1) << "round " << round;
    }
    EXPECT_EQ(map.size(), 0u);
}

TEST(Concurrency, TrackerCountsWhileObjectsComeAndGo)
{
    std::atomic<bool> stop{false};
    std::thread counter([&] {
        while (!stop) {
            testing::internal::CaptureStderr();
            (void)ObjectTrackerCount();
            (void)testing::internal::GetCapturedStderr();
        }
    });
    run_threads(4, [](int) {
        struct Tracked : GenTL::Producer::Util::TrackedObject {
            Tracked() : TrackedObject("ConcurrencyTracked") {}
        };
        for (int i = 0; i < 2000; ++i) {
            std::vector<std::unique_ptr<Tracked>> some(3);
            for (auto& p : some)
                p = std::make_unique<Tracked>();
        }
    });
    stop = true;
    counter.join();
    testing::internal::CaptureStderr();
    (void)ObjectTrackerCount();
    const std::string listing = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(listing.empty() || listing.find("  ConcurrencyTracked: 0\n") != std::string::npos) << listing;
}

TEST(Concurrency, LinesOfDifferentThreadsDoNotInterleave)
{
    auto logger = FoundationTest::install_logger();
    FoundationTest::DebuggerCapture capture;
    run_threads(6, [&](int t) {
        for (int i = 0; i < 100; ++i)
            GenTL::Producer::log_line(logger.get(), GenTL::Producer::LogLevel::info, std::source_location::current(),
                                      fmt::format("thread {} line {} {}", t, i, std::string(40, 'x')));
    });
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 600u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.rfind("[vd2gentl] [info] [", 0), 0u) << line;
        EXPECT_EQ(line.find("\r\n"), line.size() - 2) << line;
    }
}
