#pragma once
// Futex system calls counted by the kernel (the syscalls:sys_enter_futex
// tracepoint through perf_event_open): how often a hand-off sleeps or wakes
// a sleeper. Where the tracepoint cannot be opened (no tracefs, not
// permitted) available() is false and the benchmarks leave the figure out.
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vd_bench {

class FutexCounter {
public:
    enum class Scope {
        thread,          // the calling thread only
        process_threads, // the calling thread and the threads it starts from now on
    };
    enum class Calls {
        all,
        wakes, // FUTEX_WAKE, FUTEX_WAKE_OP and FUTEX_WAKE_BITSET, private or not
    };

    explicit FutexCounter(Scope scope = Scope::thread, Calls calls = Calls::all)
    {
        open(0, scope == Scope::process_threads, calls);
    }
    // Another thread of this process, by its kernel thread id.
    FutexCounter(pid_t thread, Calls calls) { open(thread, false, calls); }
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
    void open(pid_t thread, bool inherit, Calls calls)
    {
        const long id = tracepoint_id();
        if (id < 0)
            return;
        perf_event_attr attr{};
        attr.type = PERF_TYPE_TRACEPOINT;
        attr.size = sizeof attr;
        attr.config = static_cast<uint64_t>(id);
        attr.inherit = inherit ? 1 : 0;
        fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, thread, -1, -1, 0));
        if (fd_ >= 0 && calls == Calls::wakes &&
            ioctl(fd_, PERF_EVENT_IOC_SET_FILTER,
                  "op == 1 || op == 129 || op == 5 || op == 133 || op == 10 || op == 138") != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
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

// The kernel thread ids of this process's threads of that name.
inline std::vector<pid_t> threads_named(const std::string& name)
{
    std::vector<pid_t> out;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream file(task.path() / "comm");
        std::string comm;
        if (std::getline(file, comm) && comm == name)
            out.push_back(static_cast<pid_t>(std::atoi(task.path().filename().c_str())));
    }
    return out;
}

} // namespace vd_bench
