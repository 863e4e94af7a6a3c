#pragma once
// Mutexes that know their place in the producer's one lock order (see
// docs/concurrency.md). A thread may take one only while every mutex it
// holds has a lower rank. try_lock is exempt: it cannot wait, and that is
// what lets std::scoped_lock take two of them in one step, in whatever order
// its deadlock avoidance tries them.
//
// Builds without NDEBUG check the order on every lock and abort, naming both
// mutexes, when it is broken. With NDEBUG the types are std::mutex and
// std::shared_mutex behind inline forwarding: same size, no extra work.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#ifdef NDEBUG
#define VD_LOCK_ORDER_CHECKS 0
#else
#define VD_LOCK_ORDER_CHECKS 1
#endif

namespace GenTL::Sync {

// The hierarchy, outermost first. The gaps leave room for new mutexes.
enum class LockRank : unsigned short {
    library_core = 10,
    system_registry = 20,
    sdk_loader = 30,
    port = 40,
    interface_list = 50,
    opened_interfaces = 51,
    device_list = 60,
    device_children = 70,
    grabber_cache = 80,
    sdk_attachments = 85,
    stream_control = 90,
    frame_relay = 100,
    listener_relay = 105,
    frame = 110,
    stream_buffers = 120,
    event_slot = 130,
    event_queue = 140,
    handle_map = 150,
    stranded_listeners = 155,
    object_tracker = 160,
    platform_hooks = 170,
};

constexpr const char* rank_name(LockRank rank) noexcept
{
    switch (rank) {
    case LockRank::library_core: return "library core";
    case LockRank::system_registry: return "system registry";
    case LockRank::sdk_loader: return "SDK loader";
    case LockRank::port: return "port";
    case LockRank::interface_list: return "interface list";
    case LockRank::opened_interfaces: return "opened interfaces";
    case LockRank::device_list: return "device list";
    case LockRank::device_children: return "device children";
    case LockRank::grabber_cache: return "grabber cache";
    case LockRank::sdk_attachments: return "SDK attachments";
    case LockRank::stream_control: return "stream control";
    case LockRank::frame_relay: return "frame relay";
    case LockRank::listener_relay: return "listener relay";
    case LockRank::frame: return "frame";
    case LockRank::stream_buffers: return "stream buffers";
    case LockRank::event_slot: return "event slot";
    case LockRank::event_queue: return "event queue";
    case LockRank::handle_map: return "handle map";
    case LockRank::stranded_listeners: return "stranded listeners";
    case LockRank::object_tracker: return "object tracker";
    case LockRank::platform_hooks: return "platform hooks";
    }
    return "unknown";
}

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
                  rank_name(taking), static_cast<unsigned>(taking), rank_name(worst->rank),
                  static_cast<unsigned>(worst->rank));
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

class ConditionVariable;

// Constexpr wherever std::mutex's constructor is (not MinGW's), so that a
// mutex at namespace scope is ready before any dynamic initialiser, in any
// file, locks it.
#ifdef _WIN32
#define VD_MUTEX_CONSTEXPR
#else
#define VD_MUTEX_CONSTEXPR constexpr
#endif

// A std::mutex with a rank.
class Mutex {
public:
    explicit VD_MUTEX_CONSTEXPR Mutex([[maybe_unused]] LockRank rank) noexcept
#if VD_LOCK_ORDER_CHECKS
        : rank_(rank)
#endif
    {
    }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock()
    {
#if VD_LOCK_ORDER_CHECKS
        detail::check_lock_order(rank_);
#endif
        mutex_.lock();
#if VD_LOCK_ORDER_CHECKS
        detail::note_locked(this, rank_);
#endif
    }
    bool try_lock()
    {
        if (!mutex_.try_lock())
            return false;
#if VD_LOCK_ORDER_CHECKS
        detail::note_locked(this, rank_);
#endif
        return true;
    }
    void unlock()
    {
#if VD_LOCK_ORDER_CHECKS
        detail::note_unlocked(this);
#endif
        mutex_.unlock();
    }

private:
    friend class ConditionVariable;

    std::mutex mutex_;
#if VD_LOCK_ORDER_CHECKS
    LockRank rank_;
#endif
};

// A std::shared_mutex with a rank; shared and exclusive locks are checked alike.
class SharedMutex {
public:
    explicit SharedMutex([[maybe_unused]] LockRank rank) noexcept
#if VD_LOCK_ORDER_CHECKS
        : rank_(rank)
#endif
    {
    }
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock()
    {
#if VD_LOCK_ORDER_CHECKS
        detail::check_lock_order(rank_);
#endif
        mutex_.lock();
#if VD_LOCK_ORDER_CHECKS
        detail::note_locked(this, rank_);
#endif
    }
    bool try_lock()
    {
        if (!mutex_.try_lock())
            return false;
#if VD_LOCK_ORDER_CHECKS
        detail::note_locked(this, rank_);
#endif
        return true;
    }
    void unlock()
    {
#if VD_LOCK_ORDER_CHECKS
        detail::note_unlocked(this);
#endif
        mutex_.unlock();
    }
    void lock_shared()
    {
#if VD_LOCK_ORDER_CHECKS
        detail::check_lock_order(rank_);
#endif
        mutex_.lock_shared();
#if VD_LOCK_ORDER_CHECKS
        detail::note_locked(this, rank_);
#endif
    }
    bool try_lock_shared()
    {
        if (!mutex_.try_lock_shared())
            return false;
#if VD_LOCK_ORDER_CHECKS
        detail::note_locked(this, rank_);
#endif
        return true;
    }
    void unlock_shared()
    {
#if VD_LOCK_ORDER_CHECKS
        detail::note_unlocked(this);
#endif
        mutex_.unlock_shared();
    }

private:
    std::shared_mutex mutex_;
#if VD_LOCK_ORDER_CHECKS
    LockRank rank_;
#endif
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
