// The calling thread's processor time on POSIX.
#include "threads.hpp"

#include <ctime>

namespace vd_test {

std::chrono::nanoseconds thread_cpu_time()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

} // namespace vd_test
