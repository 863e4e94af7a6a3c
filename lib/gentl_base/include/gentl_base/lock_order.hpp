#pragma once
// Mutexes that know their place in the producer's one lock order
// (docs/concurrency.md, the one description of that order). A thread may
// take one only while every mutex it holds has a lower rank. try_lock is
// exempt: it cannot wait, and that is what lets std::scoped_lock take two
// of them in one step, in whatever order its deadlock avoidance tries them.
//
// Builds without NDEBUG check the order on every lock and abort, naming both
// mutexes, when it is broken. With NDEBUG the types are std::mutex and
// std::shared_mutex behind inline forwarding: same size, no extra work.
#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#ifdef _WIN32
#include <pthread.h>
#endif

#ifdef NDEBUG
#define VD_LOCK_ORDER_CHECKS 0
#else
#define VD_LOCK_ORDER_CHECKS 1
#endif

namespace GenTL::Sync {

// A place in the producer's one lock order: a number, lower for a mutex
// taken earlier, and the name an abort message prints. The order itself,
// every mutex with its rank and why it stands where it does, is written in
// docs/concurrency.md; the numbers here and in a backend's rank header are
// that order in code.
struct LockRank {
    unsigned short value;
    const char* name;

    friend constexpr bool operator==(LockRank a, LockRank b) noexcept { return a.value == b.value; }
    friend constexpr auto operator<=>(LockRank a, LockRank b) noexcept { return a.value <=> b.value; }

    // The library's own mutexes, outermost first. A backend gives its
    // mutexes ranks of its own in the gaps, where docs/concurrency.md places
    // them, and checks them against these.
    static const LockRank library_core;
    static const LockRank system_registry;
    // A module's close, held through all of it, so that a second close of
    // the same module returns only once the first has closed it.
    static const LockRank system_close;
    static const LockRank interface_close;
    static const LockRank device_close;
    static const LockRank port;
    static const LockRank interface_list;
    static const LockRank opened_interfaces;
    static const LockRank device_list;
    static const LockRank device_children;
    static const LockRank stream_control;
    // A stream backend's frame mutex, the one its FrameGuard locks: the
    // framework takes it under the stream control and over the buffers.
    static const LockRank frame;
    static const LockRank stream_buffers;
    static const LockRank event_slot;
    static const LockRank event_queue;
    static const LockRank handle_map;
    static const LockRank object_tracker;
    // The closes at work (CloseWork): taken by a close on its way in and
    // out, and by a close that waits for another; nothing is taken under it.
    static const LockRank close_work;
    static const LockRank platform_hooks;
};

constexpr LockRank LockRank::library_core{10, "library core"};
constexpr LockRank LockRank::system_registry{20, "system registry"};
constexpr LockRank LockRank::system_close{32, "system close"};
constexpr LockRank LockRank::interface_close{34, "interface close"};
constexpr LockRank LockRank::device_close{36, "device close"};
constexpr LockRank LockRank::port{40, "port"};
constexpr LockRank LockRank::interface_list{50, "interface list"};
constexpr LockRank LockRank::opened_interfaces{51, "opened interfaces"};
constexpr LockRank LockRank::device_list{60, "device list"};
constexpr LockRank LockRank::device_children{70, "device children"};
constexpr LockRank LockRank::stream_control{90, "stream control"};
constexpr LockRank LockRank::frame{110, "frame"};
constexpr LockRank LockRank::stream_buffers{120, "stream buffers"};
constexpr LockRank LockRank::event_slot{130, "event slot"};
constexpr LockRank LockRank::event_queue{140, "event queue"};
constexpr LockRank LockRank::handle_map{150, "handle map"};
constexpr LockRank LockRank::object_tracker{160, "object tracker"};
constexpr LockRank LockRank::close_work{165, "close work"};
constexpr LockRank LockRank::platform_hooks{170, "platform hooks"};

#if VD_LOCK_ORDER_CHECKS
namespace detail {

// The mutexes this thread holds, in the order it took them. Trivial, so the
// thread-local needs no constructor or destructor on any platform.
struct HeldLocks {
    static constexpr unsigned capacity = 32;
    struct Entry {
        const void* mutex;
        LockRank rank;
    };
    Entry entries[capacity];
    unsigned count;
};

inline thread_local HeldLocks t_held_locks{};

[[noreturn]] inline void lock_order_failure(const char* what) noexcept
{
    std::fputs(what, stderr);
    std::fflush(stderr);
    std::abort();
}

// Aborts when the thread holds a mutex of this rank or a later one.
inline void check_lock_order(LockRank taking) noexcept
{
    const HeldLocks& held = t_held_locks;
    const HeldLocks::Entry* worst = nullptr;
    for (unsigned i = 0; i < held.count; ++i)
        if (held.entries[i].rank >= taking && (worst == nullptr || held.entries[i].rank > worst->rank))
            worst = &held.entries[i];
    if (worst == nullptr)
        return;
    char text[160];
    std::snprintf(text, sizeof(text), "Lock order violated: taking \"%s\" (rank %u) while holding \"%s\" (rank %u)\n",
                  taking.name, static_cast<unsigned>(taking.value), worst->rank.name,
                  static_cast<unsigned>(worst->rank.value));
    lock_order_failure(text);
}

inline void note_locked(const void* mutex, LockRank rank) noexcept
{
    HeldLocks& held = t_held_locks;
    if (held.count == HeldLocks::capacity)
        lock_order_failure("Lock order: more than 32 mutexes held by one thread\n");
    held.entries[held.count++] = {mutex, rank};
}

// Unlocks need not come in reverse order (std::unique_lock can release early).
inline void note_unlocked(const void* mutex) noexcept
{
    HeldLocks& held = t_held_locks;
    for (unsigned i = held.count; i-- > 0;) {
        if (held.entries[i].mutex == mutex) {
            for (unsigned j = i + 1; j < held.count; ++j)
                held.entries[j - 1] = held.entries[j];
            --held.count;
            return;
        }
    }
}

} // namespace detail
#endif

// For a wait that must hold no mutex of ours (one that sleeps until another
// thread's work is done): aborts, in builds that check, naming `waiting` and
// a mutex the thread holds.
inline void check_nothing_held([[maybe_unused]] const char* waiting) noexcept
{
#if VD_LOCK_ORDER_CHECKS
    const detail::HeldLocks& held = detail::t_held_locks;
    if (held.count == 0)
        return;
    char text[200];
    std::snprintf(text, sizeof(text), "%s while holding \"%s\" (rank %u)\n", waiting, held.entries[0].rank.name,
                  static_cast<unsigned>(held.entries[0].rank.value));
    detail::lock_order_failure(text);
#endif
}

// For a call that must not be made under any mutex of the given ranks:
// aborts, in builds that check, naming `doing`, the mutex held and `why`.
template <class Ranks>
inline void check_none_held([[maybe_unused]] const Ranks& ranks, [[maybe_unused]] const char* doing,
                            [[maybe_unused]] const char* why) noexcept
{
#if VD_LOCK_ORDER_CHECKS
    const detail::HeldLocks& held = detail::t_held_locks;
    for (unsigned i = 0; i < held.count; ++i) {
        for (const LockRank& rank : ranks) {
            if (held.entries[i].rank != rank)
                continue;
            char text[240];
            std::snprintf(text, sizeof(text), "%s while holding \"%s\" (rank %u), %s\n", doing, rank.name,
                          static_cast<unsigned>(rank.value), why);
            detail::lock_order_failure(text);
        }
    }
#endif
}

class ConditionVariable;

// Constexpr wherever std::mutex's constructor is (not MinGW's), so that a
// mutex at namespace scope is ready before any dynamic initialiser, in any
// file, locks it.
#ifdef _WIN32
#define VD_MUTEX_CONSTEXPR
#else
#define VD_MUTEX_CONSTEXPR constexpr
#endif

namespace detail {
// A standard mutex with a rank: every way in is checked against the locks
// the thread holds and noted, every way out forgotten.
template <class Native>
class Ranked {
public:
    explicit VD_MUTEX_CONSTEXPR Ranked([[maybe_unused]] LockRank rank) noexcept
#if VD_LOCK_ORDER_CHECKS
        : rank_(rank)
#endif
    {
    }
    Ranked(const Ranked&) = delete;
    Ranked& operator=(const Ranked&) = delete;

    void lock()
    {
        checked();
        mutex_.lock();
        noted(true);
    }
    bool try_lock() { return noted(mutex_.try_lock()); }
    void unlock()
    {
        forgotten();
        mutex_.unlock();
    }

protected:
    ~Ranked() = default;

    // Before a blocking acquisition.
    void checked() const
    {
#if VD_LOCK_ORDER_CHECKS
        check_lock_order(rank_);
#endif
    }
    // After an acquisition: `taken` passes through.
    bool noted(bool taken)
    {
#if VD_LOCK_ORDER_CHECKS
        if (taken)
            note_locked(this, rank_);
#endif
        return taken;
    }
    // Before a release.
    void forgotten()
    {
#if VD_LOCK_ORDER_CHECKS
        note_unlocked(this);
#endif
    }

    Native mutex_;
#if VD_LOCK_ORDER_CHECKS
    LockRank rank_;
#endif
};
} // namespace detail

// A std::mutex with a rank.
class Mutex : public detail::Ranked<std::mutex> {
public:
    using Ranked::Ranked;

private:
    friend class ConditionVariable;
};

// A std::shared_mutex with a rank; shared and exclusive locks are checked alike.
class SharedMutex : public detail::Ranked<std::shared_mutex> {
public:
    using Ranked::Ranked;
#ifdef _WIN32
    // MinGW's std::shared_mutex never destroys its rwlock, which winpthreads
    // allocates at the first lock, with two semaphores: without this, every
    // SharedMutex that was ever locked leaks them.
    ~SharedMutex() { pthread_rwlock_destroy(static_cast<pthread_rwlock_t*>(mutex_.native_handle())); }
#endif

    void lock_shared()
    {
        checked();
        mutex_.lock_shared();
        noted(true);
    }
    bool try_lock_shared() { return noted(mutex_.try_lock_shared()); }
    void unlock_shared()
    {
        forgotten();
        mutex_.unlock_shared();
    }
};

// A std::condition_variable for a std::unique_lock<Mutex>. The waiting
// thread keeps the mutex noted as held: it takes nothing while it sleeps, and
// it holds the mutex again when the wait returns.
class ConditionVariable {
public:
    void notify_one() noexcept { condition_.notify_one(); }
    void notify_all() noexcept { condition_.notify_all(); }

    void wait(std::unique_lock<Mutex>& lock)
    {
        Adopted native(lock);
        condition_.wait(native.lock);
    }
    template <class Predicate>
    void wait(std::unique_lock<Mutex>& lock, Predicate stop_waiting)
    {
        while (!stop_waiting())
            wait(lock);
    }
    template <class Clock, class Duration>
    std::cv_status wait_until(std::unique_lock<Mutex>& lock, const std::chrono::time_point<Clock, Duration>& deadline)
    {
        Adopted native(lock);
        return condition_.wait_until(native.lock, deadline);
    }

private:
    // The held Mutex's std::mutex, lent to the condition variable for one
    // wait; the caller's lock owns it again afterwards.
    struct Adopted {
        explicit Adopted(std::unique_lock<Mutex>& outer) : lock(outer.mutex()->mutex_, std::adopt_lock) {}
        ~Adopted() { lock.release(); }
        Adopted(const Adopted&) = delete;
        Adopted& operator=(const Adopted&) = delete;
        std::unique_lock<std::mutex> lock;
    };

    std::condition_variable condition_;
};

#if !VD_LOCK_ORDER_CHECKS
static_assert(sizeof(Mutex) == sizeof(std::mutex), "an unchecked Mutex is a std::mutex");
static_assert(sizeof(SharedMutex) == sizeof(std::shared_mutex), "an unchecked SharedMutex is a std::shared_mutex");
#endif

} // namespace GenTL::Sync
