// Several threads touching one port for the first time, then reading and
// writing its registers: one build, no lost or torn accesses.
#include "fake_port.hpp"
#include "modules_support.hpp"
#include "threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace GenTL;
using namespace GenTL::Producer;
using namespace modules_test;
using vd_test::run_threads;

// Each of the five rounds makes a fresh FakePort whose build is slowed by 5 ms, so the eight
// threads overlap on the first touch: the even threads ask for the URL, the odd threads read a
// register, and together they must still cause exactly one build.
TEST(PortConcurrency, FirstTouchFromManyThreadsBuildsOnce)
{
    for (int round = 0; round < 5; ++round) {
        FakePort port;
        port.build_delay_ms = 5;
        constexpr int threads = 8;
        std::vector<std::string> urls(threads);
        std::atomic<int> failures{0};
        run_threads(threads, [&](int t) {
            if (t % 2 == 0) {
                char text[512];
                size_t size = sizeof(text);
                if (port.get_port_url(text, &size).ok())
                    urls[t] = text;
                else
                    ++failures;
            } else {
                // The first register the fake adds sits at the start of the space.
                uint32_t v = 0;
                size_t size = 4;
                if (!port.read_port(nullptr, 0x120000, &v, &size).ok() || v != 7)
                    ++failures;
            }
        });
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(port.builds.load(), 1);
        // Each even thread must see the same URL text as thread 0, so no thread got its answer
        // from a second or half-made description.
        for (int t = 2; t < threads; t += 2)
            EXPECT_EQ(urls[t], urls[0]);
    }
}

TEST(PortConcurrency, RegisterAccessesAreSerialised)
{
    FakePort port;
    // Parsing the port's description here already builds it, so the threads below contend only on
    // register accesses.
    const uint64_t address = Description(port_xml(port)).address("ValueRegister");
    constexpr int threads = 6;
    constexpr int rounds = 500;
    std::vector<std::thread> pool;
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                // Each thread uses values of its own; for example, thread 2 in iteration 3 writes
                // 2 * 500 + 3 = 1003.
                uint32_t v = static_cast<uint32_t>(t * rounds + i);
                size_t size = 4;
                // Even threads write and odd threads read the same register; only each call's
                // status is checked, not the values.
                if (!(t % 2 == 0 ? port.write_port(nullptr, address, &v, &size)
                                 : port.read_port(nullptr, address, &v, &size))
                         .ok())
                    ++failures;
            }
        });
    }
    for (auto& th : pool)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}
