#pragma once
// Every grabber through which the SDK may call into the producer: the
// listeners registered on it and whether a frame sink of ours may be set on
// it. Unloading the library while it is still open ends those
// registrations, so that no SDK thread reaches the producer's code once it
// is unmapped; the objects behind them are left as they are.
#include "gentl_base/lock_order.hpp"
#include "vidorra/vidorra.hpp"

#include <mutex>
#include <vector>

namespace VDGenTL {

class Attachments {
public:
    // Known from now until removed; listener may be null.
    void add(VidorraLib::Grabber& grabber, VidorraLib::GrabberListener* listener, bool sink);
    // The record of that listener on the grabber.
    void remove(const VidorraLib::Grabber& grabber, const VidorraLib::GrabberListener* listener);
    // Every record of the grabber.
    void remove(const VidorraLib::Grabber& grabber);
    // Ends every registration that add() named and forgets them: no
    // listener stays registered, no sink stays set. Waits only for
    // callbacks in progress, which are the producer's own and short. Never
    // throws.
    void detach_all() noexcept;
    bool empty();

private:
    struct Record {
        VidorraLib::Grabber* grabber;
        VidorraLib::GrabberListener* listener;
        bool sink;
    };
    GenTL::Sync::Mutex mutex_{GenTL::Sync::LockRank::sdk_attachments};
    std::vector<Record> records_;
};

// The producer's one registry (Backend.hpp's lifetime rules).
Attachments& attachments();

} // namespace VDGenTL
