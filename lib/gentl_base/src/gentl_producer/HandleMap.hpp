#pragma once
// The process-wide map of handed-out GenTL handles. A handle is the address
// of an object's IHandleTarget part; the map keeps a name for diagnostics
// and a weak reference, so a handle whose object died no longer resolves.
// The map never owns an object.
#include <cstddef>
#include <memory>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace GenTL::Producer {

// Base of everything a handle can name: modules, the remote-device port,
// buffers and events. A child keeps a weak reference to its parent through
// it, so that closing a child never touches a parent that died meanwhile.
struct IHandleTarget : std::enable_shared_from_this<IHandleTarget> {
    virtual ~IHandleTarget() = default;
};

// The look-up targets; defined with the module framework.
struct ISystem;
struct IInterface;
struct IDevice;
struct IDataStream;
struct IPort;
struct IEventSource;
struct IEvent;
class Buffer;

class HandleMap {
public:
    struct Entry {
        void* handle = nullptr;
        std::string name; // for the dump only
        std::weak_ptr<IHandleTarget> target;
    };

    // Enters the object and returns its handle (the raw IHandleTarget
    // address); a null object gives null and enters nothing. Entries of dead
    // objects that carry the same address are dropped first: the allocator
    // reused the memory, and the new object must be the one that resolves.
    void* add(std::string name, std::shared_ptr<IHandleTarget> object);

    // Removes the first entry with this handle; an absent handle is ignored.
    void remove(const void* handle);

    // The live object behind the handle, cast to T (a down-cast for the
    // module interfaces and buffers, a cross-cast for IPort and
    // IEventSource). False and an empty pointer when the handle is unknown,
    // its object died, or the object is not a T. T must be complete where
    // this is instantiated.
    template <class T>
    bool lookup(const void* handle, std::shared_ptr<T>& out) const;

    // The live object behind the handle, uncast; empty when none.
    std::shared_ptr<IHandleTarget> resolve(const void* handle) const;

    // Number of entries, dead ones included. With the main logger at warn
    // or below it also logs "{n} handles left alive:" and one line per entry
    // ("  {name} @ {address}" or "  {name} (dead)"); an empty map logs nothing.
    size_t dump_handle_map();

    // Number of entries, dead ones included, without logging.
    size_t size() const;

private:
    // Caller holds the lock.
    std::vector<Entry>::const_iterator find_entry(const void* handle) const;

    mutable std::shared_mutex mutex_;
    std::vector<Entry> entries_;
};

// Strong references obtained under the map's lock are released only after
// the lock is, here and in every member: the last owner's release runs the
// object's destructor, which removes its own handle from this map.
template <class T>
bool HandleMap::lookup(const void* handle, std::shared_ptr<T>& out) const
{
    static_assert(std::is_polymorphic_v<T>, "handle look-up needs a polymorphic target type");
    std::shared_ptr<T> found = std::dynamic_pointer_cast<T>(resolve(handle));
    // `out` may hold the last reference to some other object: let it go
    // with `found`, after the swap, outside any lock.
    out.swap(found);
    return static_cast<bool>(out);
}

extern HandleMap g_handleMap;

} // namespace GenTL::Producer
