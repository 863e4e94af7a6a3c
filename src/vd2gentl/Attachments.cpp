#include "Attachments.hpp"

#include <algorithm>

namespace VDGenTL {

namespace {
// Tries to end each registration while the library unloads: a few quick
// ones, with no pause between them.
constexpr int unload_removal_tries = 4;
} // namespace

void Attachments::add(SharedGrabber& grabber, ListenerRelay* listener, FrameRelay* sink)
{
    std::lock_guard lock(mutex_);
    records_.push_back(Record{&grabber, listener, sink, false});
}

void Attachments::remove(const SharedGrabber& grabber, const ListenerRelay* listener)
{
    std::lock_guard lock(mutex_);
    std::erase_if(records_, [&](const Record& r) { return r.grabber == &grabber && r.listener == listener; });
}

void Attachments::remove(const SharedGrabber& grabber)
{
    std::lock_guard lock(mutex_);
    std::erase_if(records_, [&](const Record& r) { return r.grabber == &grabber; });
}

Attachments::Left Attachments::end_all(bool may_wait) noexcept
{
    Left left;
    try {
        std::lock_guard lock(mutex_);
        for (Record& r : records_) {
            r.kept = false;
            if (r.listener != nullptr) {
                const bool ended = r.grabber->step([&](VidorraLib::Grabber& g) {
                    for (int attempt = 0; attempt < unload_removal_tries; ++attempt)
                        if (try_end_registration(g, *r.listener, VidorraLib::GrabberListener::eALL))
                            return true;
                    return false;
                });
                if (!ended) {
                    // The SDK keeps it: its notices stop at the relay from now on.
                    r.listener->detach_any();
                    r.kept = true;
                }
            }
            if (r.sink != nullptr &&
                r.grabber->step([](VidorraLib::Grabber& g) { return !g.setSinkType({}) && g.getSinkType(); })) {
                r.sink->detach_any();
                r.kept = true;
            }
        }
        // No callback of the SDK reaches further than a relay any more, so
        // its waits below are for its own threads only.
        for (const Record& r : records_) {
            if (r.sink == nullptr)
                continue;
            const bool stays = r.grabber->step([may_wait](VidorraLib::Grabber& grabber) {
                if (!may_wait && (grabber.isLive() || (grabber.isDevOpen() && !grabber.isDevValid())))
                    return true;
                if (grabber.isLive())
                    grabber.stopLive();
                if (grabber.isDevOpen())
                    grabber.closeDev();
                return false;
            });
            if (stays) {
                left.cameras = true;
                continue;
            }
        }
        std::erase_if(records_, [](const Record& r) { return !r.kept; });
        left.registrations = !records_.empty();
    } catch (...) {
        // Nothing may leave an unload; what happened is unknown, so
        // everything counts as left.
        left.cameras = true;
        left.registrations = true;
    }
    return left;
}

bool Attachments::empty()
{
    std::lock_guard lock(mutex_);
    return records_.empty();
}

} // namespace VDGenTL
