#pragma once
// Futex system calls counted by the kernel (the syscalls:sys_enter_futex
// tracepoint through perf_event_open): how often a hand-off sleeps or wakes
// a sleeper. Where the tracepoint cannot be opened (no tracefs, not
// permitted) available() is false and the benchmarks leave the figure out.
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

namespace vd_bench {

class FutexCounter {
public:
    enum class Scope {
        thread,          // the calling thread only
        process_threads, // the calling thread and the threads it starts from now on
    };

    explicit FutexCounter(Scope scope = Scope::thread)
    {
        const long id = tracepoint_id();
        if (id < 0)
            return;
        perf_event_attr attr{};
        attr.type = PERF_TYPE_TRACEPOINT;
        attr.size = sizeof attr;
        attr.config = static_cast<uint64_t>(id);
        attr.inherit = scope == Scope::process_threads ? 1 : 0;
        fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    }
    ~FutexCounter()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    FutexCounter(const FutexCounter&) = delete;
    FutexCounter& operator=(const FutexCounter&) = delete;

    bool available() const { return fd_ >= 0; }
    // Calls so far (threads started later included, for process_threads).
    uint64_t count() const
    {
        uint64_t value = 0;
        if (fd_ < 0 || ::read(fd_, &value, sizeof value) != static_cast<ssize_t>(sizeof value))
            return 0;
        return value;
    }

private:
    static long tracepoint_id()
    {
        for (const char* path : {"/sys/kernel/tracing/events/syscalls/sys_enter_futex/id",
                                 "/sys/kernel/debug/tracing/events/syscalls/sys_enter_futex/id"}) {
            std::ifstream file(path);
            long id = -1;
            if (file >> id)
                return id;
        }
        return -1;
    }

    int fd_ = -1;
};

} // namespace vd_bench
