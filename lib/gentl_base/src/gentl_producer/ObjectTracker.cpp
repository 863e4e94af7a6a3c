#include "ObjectTracker.hpp"

#include "Diagnostics.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <iterator>

namespace GenTL::Producer::Util {

namespace {

ObjectTracker* g_objectTracker = nullptr;

// Creates the tracker while the library loads and deletes it at unload.
// Objects that die after that find no tracker and skip their removal.
struct TrackerLifetime {
    TrackerLifetime() { g_objectTracker = new ObjectTracker(); }
    ~TrackerLifetime()
    {
        delete g_objectTracker;
        g_objectTracker = nullptr;
    }
    TrackerLifetime(const TrackerLifetime&) = delete;
    TrackerLifetime& operator=(const TrackerLifetime&) = delete;
};
TrackerLifetime g_trackerLifetime;

} // namespace

void ObjectTracker::add(const char* typeName, TrackedObject* object)
{
    std::lock_guard lock(mutex_);
    objects_[typeName].insert(object);
}

void ObjectTracker::remove(const char* typeName, TrackedObject* object)
{
    // Runs in destructors: look up without inserting, so nothing can throw.
    std::lock_guard lock(mutex_);
    const auto it = objects_.find(typeName);
    if (it == objects_.end())
        return;
    it->second.erase(object); // every entry of this address
}

size_t ObjectTracker::count()
{
    std::lock_guard lock(mutex_);
    size_t total = 0;
    for (const auto& [name, list] : objects_)
        total += list.size();
    if (total != 0) {
        std::string text = fmt::format("{} objects left alive\n", total);
        for (const auto& [name, list] : objects_)
            fmt::format_to(std::back_inserter(text), "  {}: {}\n", name, list.size());
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
    return total;
}

ObjectTracker* object_tracker() { return g_objectTracker; }

TrackedObject::TrackedObject(const char* typeName) : typeName_(typeName)
{
    // A tracker that is not there (before load finished) just does not count.
    if (ObjectTracker* tracker = object_tracker())
        tracker->add(typeName_, this);
}

TrackedObject::TrackedObject(const TrackedObject& other) : TrackedObject(other.typeName_) {}

TrackedObject::~TrackedObject()
{
    if (ObjectTracker* tracker = object_tracker())
        tracker->remove(typeName_, this);
}

} // namespace GenTL::Producer::Util

extern "C" GENTL_API_EXPORT size_t GC_CALLTYPE ObjectTrackerCount(void)
{
    try {
        if (auto* tracker = GenTL::Producer::Util::object_tracker())
            return tracker->count();
    } catch (...) {
    }
    return 0;
}
