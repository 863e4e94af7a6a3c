#pragma once
// The yardstick of a hand-off to a consumer that sleeps: what one futex
// wake-up of a thread asleep on its word costs the thread that wakes it (on
// a virtual machine mostly the interrupt to the sleeper's idle processor).
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <thread>
#include <vector>

namespace vd_bench {

// Seconds per FUTEX_WAKE that woke a sleeper: the median of `rounds`, each
// after the sleeper has had 50 µs to fall asleep again.
inline double wake_seconds(int rounds = 200)
{
    using Clock = std::chrono::steady_clock;
    std::atomic<uint32_t> word{0}, seen{0};
    std::atomic<bool> done{false};
    std::thread sleeper([&] {
        uint32_t value = 0;
        while (!done.load()) {
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
            value = word.load();
            seen.store(value);
        }
    });
    std::vector<double> woke;
    for (int tries = 0; int(woke.size()) < rounds && tries < rounds * 10; ++tries) {
        while (seen.load() != word.load())
            std::this_thread::yield();
        const auto settle = Clock::now() + std::chrono::microseconds(50);
        while (Clock::now() < settle) {
        }
        word.fetch_add(1);
        const auto t0 = Clock::now();
        const long n =
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
        const auto t1 = Clock::now();
        if (n == 1)
            woke.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    done = true;
    word.fetch_add(1);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    sleeper.join();
    if (woke.empty())
        return 0;
    std::nth_element(woke.begin(), woke.begin() + woke.size() / 2, woke.end());
    return woke[woke.size() / 2];
}

} // namespace vd_bench
