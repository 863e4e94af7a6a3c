#pragma once
// Leak diagnostics: every module object and buffer registers itself under
// its framework class name while it exists. ObjectTrackerCount reports how
// many are alive and lists them per class on standard error.
#include "gentl_base/lock_order.hpp"

#include <cstddef>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_set>

namespace GenTL::Producer::Util {

class TrackedObject;

class ObjectTracker {
public:
    void add(const char* typeName, TrackedObject* object);
    void remove(const char* typeName, TrackedObject* object);
    // Live objects; when there are any, "{n} objects left alive" and one
    // "  {class}: {n}" line per class ever seen go to standard error.
    size_t count();

private:
    Sync::Mutex mutex_{Sync::LockRank::object_tracker};
    // Keyed by the class name's text, not its address: a literal in an
    // inline constructor need not have one address in every unit (it does
    // not on Windows). A hash set per class, so that an object leaves in constant
    // time however many of its class are alive (a stream may hold thousands
    // of buffers); nothing asks for the order they came in.
    std::map<std::string_view, std::unordered_multiset<const TrackedObject*>> objects_;
};

// The process's tracker; null before it is created and after unload.
ObjectTracker* object_tracker();

// Base of every tracked class. `typeName` must have static lifetime.
class TrackedObject {
public:
    explicit TrackedObject(const char* typeName);
    TrackedObject(const TrackedObject& other); // a copy is one more live object
    TrackedObject& operator=(const TrackedObject&) { return *this; }
    virtual ~TrackedObject();

    const char* tracked_type_name() const { return typeName_; }

private:
    const char* typeName_;
};

} // namespace GenTL::Producer::Util
