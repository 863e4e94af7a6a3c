#pragma once
// How often a thread slept: its voluntary context switches, counted by the
// kernel for every thread and readable without tracefs or any permission.
// A consumer waiting in EventGetData sleeps once and is woken once per frame
// that finds it asleep, so its switches per frame count the hand-off's
// wake-ups of it. Any other sleep of the thread counts too (a lock it had to
// wait for, a sleep call); a wake call that finds nobody asleep does not.
#include <sys/resource.h>

#include <cstdint>

namespace vd_bench {

// The calling thread's voluntary context switches so far.
inline uint64_t own_sleeps()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return uint64_t(usage.ru_nvcsw);
}

} // namespace vd_bench
