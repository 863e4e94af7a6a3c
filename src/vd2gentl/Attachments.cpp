#include "Attachments.hpp"

#include <algorithm>

namespace VDGenTL {

void Attachments::add(VidorraLib::Grabber& grabber, VidorraLib::GrabberListener* listener, bool sink)
{
    std::lock_guard lock(mutex_);
    records_.push_back(Record{&grabber, listener, sink});
}

void Attachments::remove(const VidorraLib::Grabber& grabber, const VidorraLib::GrabberListener* listener)
{
    std::lock_guard lock(mutex_);
    std::erase_if(records_, [&](const Record& r) { return r.grabber == &grabber && r.listener == listener; });
}

void Attachments::remove(const VidorraLib::Grabber& grabber)
{
    std::lock_guard lock(mutex_);
    std::erase_if(records_, [&](const Record& r) { return r.grabber == &grabber; });
}

bool Attachments::end_all(bool may_wait) noexcept
{
    bool none_left = true;
    try {
        std::lock_guard lock(mutex_);
        for (const Record& r : records_) {
            if (r.listener != nullptr) {
                // A few quick tries: this runs while the library unloads.
                for (int attempt = 0; attempt < 4 && r.grabber->isListenerRegistered(r.listener); ++attempt)
                    r.grabber->removeListener(r.listener);
            }
            if (r.sink)
                r.grabber->setSinkType({});
        }
        // No callback of the SDK reaches us any more, so its waits below
        // are for its own threads only.
        for (const Record& r : records_) {
            if (!r.sink)
                continue;
            VidorraLib::Grabber& grabber = *r.grabber;
            if (!may_wait && (grabber.isLive() || (grabber.isDevOpen() && !grabber.isDevValid()))) {
                none_left = false;
                continue;
            }
            if (grabber.isLive())
                grabber.stopLive();
            if (grabber.isDevOpen())
                grabber.closeDev();
        }
        records_.clear();
    } catch (...) {
        // Nothing may leave an unload.
        none_left = false;
    }
    return none_left;
}

bool Attachments::empty()
{
    std::lock_guard lock(mutex_);
    return records_.empty();
}

} // namespace VDGenTL
