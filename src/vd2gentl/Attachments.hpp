#pragma once
// Every grabber through which the SDK may call into the producer: the
// listeners registered on it and the frame relay behind a sink of ours that
// may be set on it (the grabbers the producer opens cameras with).
// Unloading the library while it is still open ends those registrations,
// so that no SDK thread reaches the producer's code once it is unmapped,
// and then stops and closes those cameras, so that the SDK holds none of
// them for a producer that is gone.
#include "FrameRelay.hpp"
#include "ListenerRelay.hpp"
#include "LockRanks.hpp"
#include "SharedGrabber.hpp"
#include "vidorra/vidorra.hpp"

#include <mutex>
#include <vector>

namespace VDGenTL {

class Attachments {
public:
    // Known from now until removed; listener and sink may be null.
    void add(SharedGrabber& grabber, ListenerRelay* listener, FrameRelay* sink);
    // The record of that listener on the grabber.
    void remove(const SharedGrabber& grabber, const ListenerRelay* listener);
    // Every record of the grabber.
    void remove(const SharedGrabber& grabber);

    // What end_all could not end.
    struct Left {
        // A camera left live or open: the objects that use it must stay.
        bool cameras = false;
        // A listener or sink the SDK keeps registered: it leads nowhere from
        // now on, and its record stays until its grabber is destroyed, which
        // ends every registration on it.
        bool registrations = false;
    };
    // Ends every registration that add() named; waits only for callbacks in
    // progress, which are the producer's own and short. A registration the
    // SDK will not end is detached from its target instead and counted as
    // left. Then stops live mode on every grabber that may have had a sink
    // and closes its camera, which waits for the SDK's frame thread of a
    // live grabber to end. With may_wait false (no thread can end now) it
    // leaves a grabber that is live, or whose camera was lost, as it is:
    // stopping or closing it could wait for such a thread. Forgets every
    // record but those of registrations left. Never throws.
    Left end_all(bool may_wait) noexcept;
    // True when no registration of the producer is known: nothing the SDK
    // could call it through.
    bool empty();

private:
    struct Record {
        SharedGrabber* grabber;
        ListenerRelay* listener;
        FrameRelay* sink;
        bool kept;
    };
    GenTL::Sync::Mutex mutex_{LockRanks::sdk_attachments};
    std::vector<Record> records_;
};

// The producer's one registry (Backend.hpp's lifetime rules).
Attachments& attachments();

} // namespace VDGenTL
