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

void Attachments::detach_all() noexcept
{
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
        records_.clear();
    } catch (...) {
        // Nothing may leave an unload.
    }
}

bool Attachments::empty()
{
    std::lock_guard lock(mutex_);
    return records_.empty();
}

} // namespace VDGenTL
