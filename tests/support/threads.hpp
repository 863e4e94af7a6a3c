#pragma once
// Helpers of the concurrency tests: threads that start together, and the
// first failure any of them reports.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vd_test {

// How long a test waits for what another thread, the SDK or a frame has to
// do before it calls the wait hung: far beyond what a slow, loaded machine
// needs, so that only a hang runs it out.
inline constexpr std::chrono::milliseconds hang_limit = std::chrono::minutes(2);
inline constexpr uint32_t hang_limit_ms = 120'000;
static_assert(hang_limit.count() == hang_limit_ms);

// Names a call that hangs. A call that may never return (a join that waits
// for a thread that never ends) leaves the test nothing to report with, and
// ctest's timeout names no call: between enter() and leave(), the call runs
// under watch, and one that lasts hang_limit ends the program with the name
// enter() gave it on standard error.
class HangWatch {
public:
    HangWatch()
        : thread_([this] {
              std::unique_lock lock(mutex_);
              while (!stop_) {
                  if (what_.empty()) {
                      changed_.wait(lock);
                      continue;
                  }
                  const uint64_t step = step_;
                  if (!changed_.wait_for(lock, hang_limit, [&] { return stop_ || step_ != step; })) {
                      std::fprintf(stderr, "hung in %s: it did not return within %u ms\n", what_.c_str(),
                                   unsigned(hang_limit_ms));
                      std::fflush(stderr);
                      std::_Exit(EXIT_FAILURE);
                  }
              }
          })
    {
    }
    ~HangWatch()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    HangWatch(const HangWatch&) = delete;
    HangWatch& operator=(const HangWatch&) = delete;

    void enter(std::string what) { set(std::move(what)); }
    void leave() { set({}); }

private:
    void set(std::string what)
    {
        {
            std::lock_guard lock(mutex_);
            what_ = std::move(what);
            ++step_;
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string what_;
    uint64_t step_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

// Runs body over and over on a thread of its own until the object goes
// (also when a test fails early).
class Loop {
public:
    template <class F>
    explicit Loop(F body)
        : thread_([this, body] {
              while (!stop_.load())
                  body();
          })
    {
    }
    ~Loop()
    {
        stop_.store(true);
        thread_.join();
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Holds threads until the last of count has arrived. A mutex and a
// condition variable: MinGW's std::barrier (atomic waits) deadlocks under
// Wine.
class StartGate {
public:
    explicit StartGate(int count) : waiting_(count) {}
    void arrive_and_wait()
    {
        std::unique_lock lock(mutex_);
        if (--waiting_ == 0)
            open_.notify_all();
        else
            open_.wait(lock, [this] { return waiting_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable open_;
    int waiting_;
};

// Runs body(t) on count threads that all start together.
template <class F>
void run_threads(int count, F body)
{
    StartGate start(count);
    std::vector<std::thread> pool;
    for (int t = 0; t < count; ++t)
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            body(t);
        });
    for (auto& th : pool)
        th.join();
}

// Polls until done() holds or `limit` has passed (on a busy machine another
// thread may take long to get there); done() at the end.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = hang_limit)
{
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= give_up)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The processor time the calling thread has used so far (user and
// system); one implementation file per system.
std::chrono::nanoseconds thread_cpu_time();

// Keeps the first failure any thread reports.
class Failures {
public:
    void report(std::string what)
    {
        std::lock_guard lock(mutex_);
        if (first_.empty())
            first_ = std::move(what);
        failed_ = true;
    }
    bool failed() const { return failed_.load(); }
    std::string first() const
    {
        std::lock_guard lock(mutex_);
        return first_;
    }

private:
    mutable std::mutex mutex_;
    std::string first_;
    std::atomic<bool> failed_{false};
};

// The main thread's part of a stress test: runs until `budget` has passed
// or enough() holds, and after that until progressed() says that every
// thread has done its part (on a busy machine a thread may start late); a
// reported failure ends it at once, a hang after hang_limit.
template <class Enough, class Progressed>
void run_for(std::chrono::milliseconds budget, const Failures& failures, Enough enough, Progressed progressed)
{
    const auto start = std::chrono::steady_clock::now();
    const auto running = [&] {
        const auto spent = std::chrono::steady_clock::now() - start;
        if (failures.failed() || spent >= budget + hang_limit)
            return false;
        return (spent < budget && !enough()) || !progressed();
    };
    while (running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace vd_test
