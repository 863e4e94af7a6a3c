#pragma once
// Every grabber through which the SDK may call into the producer: the
// listeners registered on it and whether a frame sink of ours may be set on
// it (the grabbers the producer opens cameras with). Unloading the library
// while it is still open ends those registrations, so that no SDK thread
// reaches the producer's code once it is unmapped, and then stops and
// closes those cameras, so that the SDK holds none of them for a producer
// that is gone.
#include "LockRanks.hpp"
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
    // Ends every registration that add() named: no listener stays
    // registered, no sink stays set; waits only for callbacks in progress,
    // which are the producer's own and short. Then stops live mode on every
    // grabber that may have had a sink and closes its camera, which waits
    // for the SDK's frame thread of a live grabber to end. With may_wait
    // false (no thread can end now) it leaves a grabber that is live, or
    // whose camera was lost, as it is: stopping or closing it could wait for
    // such a thread. Forgets everything; false when it left a grabber so
    // (or failed). Never throws.
    bool end_all(bool may_wait) noexcept;
    bool empty();

private:
    struct Record {
        VidorraLib::Grabber* grabber;
        VidorraLib::GrabberListener* listener;
        bool sink;
    };
    GenTL::Sync::Mutex mutex_{LockRanks::sdk_attachments};
    std::vector<Record> records_;
};

// The producer's one registry (Backend.hpp's lifetime rules).
Attachments& attachments();

} // namespace VDGenTL
