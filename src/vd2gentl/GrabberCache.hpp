#pragma once
// Opened grabbers by device id. A device that is closed and opened again
// gets the grabber it had, without opening the camera again; the last
// GCCloseLib drops them all. IFOpenDevice and the last GCCloseLib may run on
// different threads, so every use holds the cache's lock. A device shares
// its grabber with the cache: one that dies after the cache let go (an
// export still running while the library closes) destroys it then.
#include "Attachments.hpp"
#include "FrameRelay.hpp"
#include "ListenerRelay.hpp"
#include "SharedGrabber.hpp"

#include "LockRanks.hpp"
#include "platform.hpp"
#include "vidorra/vidorra.hpp"

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace VDGenTL {

class GrabberCache {
public:
    struct Entry {
        // Declared first: destroyed after the grabber, which may still
        // hold a sink over the relay and registrations of stranded listeners.
        std::shared_ptr<FrameRelay> relay;
        std::shared_ptr<StrandedRelays> stranded;
        std::shared_ptr<SharedGrabber> grabber;
        // True while a device object that has not begun to close uses the
        // grabber. The cache serves every system of the process, and a
        // second device on the grabber would take the first one's frames
        // and end its live mode.
        std::shared_ptr<std::atomic<bool>> in_use = std::make_shared<std::atomic<bool>>(false);
    };

    // A new grabber with its relays, known to the unload detach while it
    // lives. The relays stay until the grabber, which may hold registrations
    // over them, is gone.
    static Entry fresh()
    {
        Entry entry;
        entry.relay = std::make_shared<FrameRelay>();
        entry.stranded = std::make_shared<StrandedRelays>();
        auto* grabber = new SharedGrabber();
        entry.grabber =
            std::shared_ptr<SharedGrabber>(grabber, [relay = entry.relay, stranded = entry.stranded](SharedGrabber* g) {
                attachments().remove(*g);
                delete g;
            });
        attachments().add(*grabber, nullptr, entry.relay.get());
        return entry;
    }

    GrabberCache() = default;
    GrabberCache(const GrabberCache&) = delete;
    GrabberCache& operator=(const GrabberCache&) = delete;
    // Destroys the grabbers still held, unless the process is ending. The
    // unload guard has emptied the cache already when it could close every
    // camera; what it had to leave, under Windows' loader lock, stays: a
    // grabber that goes may wait for an SDK thread to end.
    ~GrabberCache()
    {
        if (!GenTL::Platform::process_exiting() && !GenTL::Platform::unload_blocks_thread_exit())
            clear();
    }

    // Held across a whole look-up, open and store.
    [[nodiscard]] std::unique_lock<GenTL::Sync::Mutex> lock() { return std::unique_lock(mutex_); }

    // The caller holds lock(). Null when the id has no entry.
    Entry* find_locked(const std::string& id)
    {
        const auto it = entries_.find(id);
        return it == entries_.end() ? nullptr : &it->second;
    }
    // The caller holds lock(). Replaces (and drops) an earlier entry's grabber.
    void store_locked(const std::string& id, Entry entry)
    {
        Entry old = std::exchange(entries_[id], std::move(entry));
        // `old` dies here, grabber before relay.
    }

    // Drops every grabber (destroying those no device holds) and empties the cache.
    void clear() { close(false); }

    // Shut-down: empties the cache and takes no grabber until reopen(), so
    // a device open that races the last GCCloseLib leaves none behind.
    void close(bool closed = true)
    {
        std::map<std::string, Entry> gone;
        {
            std::lock_guard guard(mutex_);
            gone.swap(entries_);
            closed_ = closed;
        }
        for (auto& [id, entry] : gone)
            entry.grabber.reset();
    }
    void reopen()
    {
        std::lock_guard guard(mutex_);
        closed_ = false;
    }
    // The caller holds lock().
    bool closed_locked() const { return closed_; }

    std::size_t size()
    {
        std::lock_guard guard(mutex_);
        return entries_.size();
    }

private:
    GenTL::Sync::Mutex mutex_{LockRanks::grabber_cache};
    std::map<std::string, Entry> entries_;
    bool closed_ = false;
};

// close() of the process's cache (the last GCCloseLib).
void clear_grabber_cache();

} // namespace VDGenTL
