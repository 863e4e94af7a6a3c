#pragma once
// The listener that the SDK calls for a device or an interface. It hands
// every notice to its target while one is attached, and it outlives the
// target: a registration that the SDK will not end leaves the relay
// registered but detached, so that a late notice finds nobody and does
// nothing. Whoever keeps the relay keeps it as long as the grabber it is
// registered on.
//
// The target gets the notice alone, not the grabber the SDK passes: a notice
// runs while a close on another thread may hold that grabber's call lock and
// wait for it, so it must not reach the grabber at all.
#include "Error.hpp"
#include "LockRanks.hpp"
#include "SharedGrabber.hpp"
#include "vidorra/vidorra.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace VDGenTL {

// Where a relay hands the SDK's notices, on its notifier thread.
class NoticeTarget {
public:
    // The grabber's camera was lost.
    virtual void device_lost() {}
    // The set of devices may have changed.
    virtual void device_list_changed() {}

protected:
    ~NoticeTarget() = default;
};

class ListenerRelay final : public VidorraLib::GrabberListener {
public:
    // From now on the notices go to target and no longer to the one before.
    void attach(NoticeTarget& target)
    {
        std::lock_guard lock(mutex_);
        target_ = &target;
    }
    // Returns after a notice in progress has left the target. False when
    // another target had taken its place: that one stays attached.
    bool detach(NoticeTarget& target)
    {
        std::lock_guard lock(mutex_);
        if (target_ != &target)
            return false;
        target_ = nullptr;
        return true;
    }

    // Whatever target is attached goes, as in detach: for a registration
    // the SDK keeps past the unload, whose notices must stop here.
    void detach_any()
    {
        std::lock_guard lock(mutex_);
        target_ = nullptr;
    }

    void on_device_lost(VidorraLib::Grabber& /*caller*/) override
    {
        forward([](NoticeTarget& t) { t.device_lost(); });
    }
    void on_grabber_event(VidorraLib::Grabber& /*caller*/) override
    {
        forward([](NoticeTarget& t) { t.device_list_changed(); });
    }

private:
    template <class Notice>
    void forward(Notice&& notice)
    {
        std::lock_guard lock(mutex_);
        if (target_ != nullptr)
            notice(*target_);
    }

    GenTL::Sync::Mutex mutex_{LockRanks::listener_relay};
    NoticeTarget* target_ = nullptr;
    friend class StrandedRelays;
    std::shared_ptr<ListenerRelay> next_stranded_; // under StrandedRelays' mutex
};

// Relays whose registration the SDK would not end, kept as long as the
// grabber they are registered on. Keeping one allocates nothing: a close
// that has to leave its relay behind must not fail to, or the SDK would
// call a relay that died with its device.
class StrandedRelays {
public:
    StrandedRelays() = default;
    StrandedRelays(const StrandedRelays&) = delete;
    StrandedRelays& operator=(const StrandedRelays&) = delete;
    ~StrandedRelays()
    {
        // One at a time, not by recursion down the chain.
        while (first_)
            first_ = std::exchange(first_->next_stranded_, nullptr);
    }
    void keep(std::shared_ptr<ListenerRelay> relay) noexcept
    {
        std::lock_guard lock(mutex_);
        relay->next_stranded_ = std::exchange(first_, relay);
    }

private:
    GenTL::Sync::Mutex mutex_{LockRanks::stranded_listeners};
    std::shared_ptr<ListenerRelay> first_;
};

// How long a close asks the SDK to end a registration before it gives up.
inline constexpr std::chrono::milliseconds default_removal_patience{2000};
// The variable that shortens the patience for the closes after the next
// TLOpen, in milliseconds: tests of an SDK that never lets go set it, so
// that each close does not wait out two seconds. It can only shorten the
// wait (a larger or malformed value leaves two seconds), and a close asks
// at least twice however short it is: set by mistake, it costs no more than
// a listener left detached.
inline constexpr const char* removal_patience_variable = "VD2GENTL_TEST_REMOVAL_PATIENCE_MS";

namespace detail {
// Written at TLOpen, read by closes on any thread.
inline std::atomic<int64_t> removal_patience_ms{default_removal_patience.count()};
} // namespace detail

// Reads the patience from the environment (TLOpen, before a system is made):
// only digits, fewer milliseconds than the default.
inline void read_removal_patience()
{
    int64_t patience = default_removal_patience.count();
    if (const char* text = std::getenv(removal_patience_variable); text != nullptr && *text != '\0') {
        int64_t value = 0;
        const char* c = text;
        for (; *c >= '0' && *c <= '9' && value < patience; ++c)
            value = value * 10 + (*c - '0');
        if (*c == '\0' && value < patience)
            patience = value;
    }
    detail::removal_patience_ms.store(patience, std::memory_order_relaxed);
}
inline std::chrono::milliseconds removal_patience()
{
    return std::chrono::milliseconds(detail::removal_patience_ms.load(std::memory_order_relaxed));
}

// One try to register the relay for the events of `mask`, inside a step of
// its grabber: the SDK's refusal as -1001 "Grabber::addListener(): <reason>".
// Nothing throws once the SDK has the relay.
GenTL::Error try_add_registration(VidorraLib::Grabber& grabber, ListenerRelay& relay, uint32_t mask);

// One try to end the relay's registration for the events of `mask`, inside
// a step of its grabber: true when it ended. A removal the SDK reports done
// has ended it. After a refusal (also that of a relay not registered at
// all) it has ended only when the SDK says the relay is not registered; a
// question that failed says nothing, and the relay counts as registered.
bool try_end_registration(VidorraLib::Grabber& grabber, ListenerRelay& relay, uint32_t mask);

// Ends the relay's registration for the events of `mask` on the grabber,
// trying again, with growing pauses, while it has not ended. Once the
// patience has run out, and it has tried twice at least, it gives up and
// logs it, naming `owner`: the relay then stays registered (detached), and
// its keeper must keep it as long as the grabber.
// True when the registration ended.
bool end_registration(SharedGrabber& grabber, ListenerRelay& relay, uint32_t mask, std::string_view owner);

} // namespace VDGenTL
