#include "CloseWork.hpp"

#include "Diagnostics.hpp"

#include "gentl_base/lock_order.hpp"
#include "platform.hpp"

#include <atomic>
#include <mutex>

namespace GenTL::Producer {

struct CloseWorkList {
    Sync::Mutex mutex{Sync::LockRank::close_work};
    uint64_t next_ticket = 0;
    CloseWork* oldest = nullptr; // the closes at work, by ticket
    CloseWork* newest = nullptr;
    std::atomic<uint32_t> waiters{0}; // threads asleep on `changed`; changed under the mutex
    std::atomic<uint32_t> changed{0};

    // The caller holds the mutex.
    bool at_work_before(uint64_t ticket, const CloseWait& wait) const
    {
        for (const CloseWork* work = oldest; work != nullptr && work->ticket_ < ticket; work = work->next_) {
            switch (wait.meeting) {
            case CloseWait::Meeting::line:
                if (work->line_.meets(wait.line))
                    return true;
                break;
            case CloseWait::Meeting::nothing: return false;
            }
        }
        return false;
    }
    void add(CloseWork& work)
    {
        work.ticket_ = next_ticket++;
        work.prev_ = newest;
        (newest != nullptr ? newest->next_ : oldest) = &work;
        newest = &work;
    }
    void remove(CloseWork& work)
    {
        (work.prev_ != nullptr ? work.prev_->next_ : oldest) = work.next_;
        (work.next_ != nullptr ? work.next_->prev_ : newest) = work.prev_;
    }
};

namespace {

// Made as the library loads, so that it outlives the unload guard, which
// closes what a consumer left open.
CloseWorkList g_closes;

std::atomic<uint32_t> g_waiting_for_opens{0};

} // namespace

CloseLine CloseLine::below() const noexcept
{
    // Keys are never 0, so that no module shares one with the library.
    static std::atomic<uint32_t> last_key{0};
    CloseLine line = *this;
    if (line.depth_ == max_depth)
        return line; // deeper than any module: meets what its parent meets
    uint32_t key = last_key.fetch_add(1, std::memory_order_relaxed) + 1;
    if (key == 0)
        key = last_key.fetch_add(1, std::memory_order_relaxed) + 1;
    line.keys_[line.depth_++] = key;
    return line;
}

CloseWork::CloseWork(const CloseLine& line) noexcept : line_(line)
{
    std::lock_guard lock(g_closes.mutex);
    g_closes.add(*this);
}

CloseWork::~CloseWork()
{
    bool wake = false;
    {
        std::lock_guard lock(g_closes.mutex);
        g_closes.remove(*this);
        if (g_closes.waiters > 0) {
            g_closes.changed.fetch_add(1);
            wake = true;
        }
    }
    if (wake)
        Platform::wake_all_on_word(g_closes.changed);
}

void CloseWork::wait_for_earlier(const CloseWait& wait) noexcept
{
    // A close at work may wait for a mutex this thread holds.
    Sync::check_nothing_held("Waiting for earlier closes");
    std::unique_lock lock(g_closes.mutex);
    // Tickets are handed out in order: those below this one began earlier.
    const uint64_t before = g_closes.next_ticket;
    while (g_closes.at_work_before(before, wait)) {
        const uint32_t seen = g_closes.changed.load();
        ++g_closes.waiters;
        lock.unlock();
        Platform::wait_on_word(g_closes.changed, seen, std::nullopt);
        lock.lock();
        --g_closes.waiters;
    }
}

uint32_t CloseWork::waiting() noexcept { return g_closes.waiters.load(); }

uint32_t CloseWork::waiting_for_opens() noexcept { return g_waiting_for_opens.load(); }

CloseWork::OpenWait::OpenWait() noexcept { g_waiting_for_opens.fetch_add(1); }

CloseWork::OpenWait::~OpenWait() { g_waiting_for_opens.fetch_sub(1); }

} // namespace GenTL::Producer

extern "C" GENTL_API_EXPORT size_t GC_CALLTYPE CloseWaitCount(void)
{
    return size_t{GenTL::Producer::CloseWork::waiting()} + GenTL::Producer::CloseWork::waiting_for_opens();
}
