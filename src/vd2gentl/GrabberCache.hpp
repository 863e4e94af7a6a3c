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

#include "Error.hpp"
#include "LockRanks.hpp"
#include "gentl_base/expected.hpp"
#include "platform.hpp"
#include "vidorra/vidorra.hpp"

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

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
        // grabber, or an open has claimed it for one. Only the cache sets
        // it, under its lock, as it hands the grabber to an open (take,
        // store); an opened device clears it when it gives the camera back,
        // and an open that opens no device once that device is gone, never
        // both for one claim. The cache serves every system of the process,
        // and a second device on the grabber would take the first one's
        // frames and end its live mode.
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

    // An id taken by an open that opens the camera on a new grabber, outside
    // the lock; another open of the id meanwhile answers in use. Given back
    // when it goes.
    class Reservation {
    public:
        Reservation(Reservation&& other) noexcept
            : cache_(std::exchange(other.cache_, nullptr)), id_(std::move(other.id_))
        {
        }
        Reservation& operator=(Reservation&& other) noexcept
        {
            if (this != &other) {
                give_back();
                cache_ = std::exchange(other.cache_, nullptr);
                id_ = std::move(other.id_);
            }
            return *this;
        }
        ~Reservation() { give_back(); }
        const std::string& id() const { return id_; }

    private:
        friend class GrabberCache;
        Reservation(GrabberCache& cache, std::string id) noexcept : cache_(&cache), id_(std::move(id)) {}
        void give_back() noexcept
        {
            if (cache_ == nullptr)
                return;
            std::lock_guard guard(cache_->mutex_);
            cache_->opening_.erase(id_);
            cache_ = nullptr;
        }
        GrabberCache* cache_;
        std::string id_;
    };

    // What one step of an open under the lock gives it.
    struct Claim {
        enum class Outcome {
            closing,    // the library is closing
            in_use,     // a device uses the camera, or another open is opening it
            ask,        // a grabber no device uses: ask it whether its camera is still there
            changed,    // another open gave the camera a new grabber since the look-up
            claimed,    // the grabber, claimed for this open
            reserved,   // the id, for a new grabber
            unanswered, // the grabber could not say whether its camera is there
        };
        Outcome outcome;
        Entry entry;                            // ask, claimed
        std::optional<Reservation> reservation; // reserved
        GenTL::Error error;                     // unanswered: why
    };

    // An open's claim on the camera: in use (a device of the process uses
    // it, lost or not, as for a second open in the same system: its grabber
    // is not asked, or another open is opening it), its grabber, or its id
    // reserved for a new grabber (none yet, or the one there lost its
    // camera); closing once the library is. `there(entry)` asks a grabber
    // that no device uses whether its camera is still there, outside the
    // lock, and gives true, false or why it could not tell: unanswered then,
    // and nothing is claimed (a failed question says nothing of the camera,
    // and a new grabber would be refused while the old one has it). A
    // grabber that another open replaced meanwhile is asked anew.
    template <class There>
    Claim claim(const std::string& id, There&& there)
    {
        for (;;) {
            Claim found = look_up(id);
            if (found.outcome != Claim::Outcome::ask)
                return found;
            nonstd::expected<bool, GenTL::Error> answer = std::invoke(there, std::as_const(found.entry));
            if (!answer)
                return {Claim::Outcome::unanswered, {}, {}, std::move(answer.error())};
            Claim taken = take(id, found.entry, *answer);
            if (taken.outcome != Claim::Outcome::changed)
                return taken;
        }
    }

    // The steps of claim(), each under the lock. An open's first step.
    Claim look_up(const std::string& id)
    {
        std::lock_guard guard(mutex_);
        if (closed_)
            return {Claim::Outcome::closing};
        const auto it = entries_.find(id);
        if (it == entries_.end())
            return reserve_locked(id);
        if (it->second.in_use->load() || opening_.contains(id))
            return {Claim::Outcome::in_use};
        return {Claim::Outcome::ask, it->second};
    }

    // The step after the ask: `there` is what the grabber of `asked` said of
    // its camera. Unless another open has claimed it or reserved the id
    // meanwhile, a camera still there takes the grabber and one that is gone
    // reserves the id for a new grabber. Only the grabber asked may be replaced: the SDK refuses
    // a second grabber while another has the camera.
    Claim take(const std::string& id, const Entry& asked, bool there)
    {
        std::lock_guard guard(mutex_);
        if (closed_)
            return {Claim::Outcome::closing};
        const auto it = entries_.find(id);
        if (it == entries_.end() || it->second.grabber != asked.grabber)
            return {Claim::Outcome::changed};
        // Also while another open, which heard from this grabber that the
        // camera was gone, is opening it on a new one: the new one would
        // replace this grabber under this open's device.
        if (it->second.in_use->load() || opening_.contains(id))
            return {Claim::Outcome::in_use};
        if (!there)
            return reserve_locked(id);
        it->second.in_use->store(true);
        return {Claim::Outcome::claimed, it->second};
    }

    // The last step of an open of a new grabber: stores it under the
    // reservation's id, claimed. False, and nothing stored, once the library
    // is closing. A grabber it replaces dies after the lock: it may be the
    // last owner's and end the camera in the SDK.
    bool store(const Reservation& reservation, const Entry& fresh)
    {
        Entry replaced;
        std::lock_guard guard(mutex_);
        if (closed_)
            return false;
        fresh.in_use->store(true);
        replaced = std::exchange(entries_[reservation.id()], fresh);
        return true;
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

    std::size_t size()
    {
        std::lock_guard guard(mutex_);
        return entries_.size();
    }

private:
    // The caller holds the lock.
    Claim reserve_locked(const std::string& id)
    {
        // Made before the id is taken: nothing after that may throw and
        // leave the id taken without its guard.
        Claim claim{Claim::Outcome::reserved};
        std::string taken = id;
        if (!opening_.insert(id).second)
            return {Claim::Outcome::in_use};
        claim.reservation.emplace(Reservation(*this, std::move(taken)));
        return claim;
    }

    GenTL::Sync::Mutex mutex_{LockRanks::grabber_cache};
    std::map<std::string, Entry> entries_;
    std::set<std::string> opening_; // ids whose new grabber is opening
    bool closed_ = false;
};

// close() of the process's cache (the last GCCloseLib).
void clear_grabber_cache();

} // namespace VDGenTL
