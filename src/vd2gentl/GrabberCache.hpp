#pragma once
// Opened grabbers by device id. A device that is closed and opened again
// gets the grabber it had, without opening the camera again; the last
// GCCloseLib drops them all. IFOpenDevice and the last GCCloseLib may run on
// different threads, so every use holds the cache's lock. Every camera's
// open takes that lock, so no grabber is called and none dies under it: an
// open looks up, claims or reserves under it and talks to the SDK outside.
// A device shares its grabber with the cache: one that dies after the cache
// let go (an export still running while the library closes) destroys it then.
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
#include <set>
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
        // grabber, or an open has claimed it for one (under the cache's
        // lock). The cache serves every system of the process, and a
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

    // Held for a look-up, a claim, a reservation or a store; never across a
    // grabber call.
    [[nodiscard]] std::unique_lock<GenTL::Sync::Mutex> lock() { return std::unique_lock(mutex_); }

    // The caller holds lock(). Null when the id has no entry.
    Entry* find_locked(const std::string& id)
    {
        const auto it = entries_.find(id);
        return it == entries_.end() ? nullptr : &it->second;
    }
    // The caller holds lock(). Replaces an earlier entry, which it gives
    // back: the caller lets it go after the lock, as its grabber may be
    // the last owner's and end the camera in the SDK.
    [[nodiscard]] Entry store_locked(const std::string& id, Entry entry)
    {
        return std::exchange(entries_[id], std::move(entry));
    }

    // The caller holds lock(). Takes the id for an open of a new grabber,
    // which opens the camera outside the lock; false when another open has
    // it already.
    bool reserve_locked(const std::string& id) { return opening_.insert(id).second; }
    void unreserve_locked(const std::string& id) { opening_.erase(id); }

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
    std::set<std::string> opening_; // ids whose new grabber is opening
    bool closed_ = false;
};

// close() of the process's cache (the last GCCloseLib).
void clear_grabber_cache();

} // namespace VDGenTL
