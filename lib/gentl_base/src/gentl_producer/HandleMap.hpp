#pragma once
// The process-wide map of handed-out GenTL handles. A handle names one slot
// of a table and the generation the slot had when the handle was handed out,
// mixed with a key of the map's own, so that a value near a handle names
// nothing; the slot keeps the kind of the object, a weak reference to it and
// a name for diagnostics. A handle resolves in constant time, only while its
// entry exists, its object lives and the kind is one the caller accepts; once
// its entry is removed it never resolves again, to this object or to any
// other. The map never owns an object.
#include "CloseLine.hpp"
#include "gentl_base/lock_order.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace GenTL::Producer {

struct IPort;
struct IEventSource;

// What a handle names; a look-up accepts a set of them.
namespace HandleKind {
inline constexpr uint8_t system = 0x01;
inline constexpr uint8_t interface_ = 0x02;
inline constexpr uint8_t device = 0x04;
inline constexpr uint8_t data_stream = 0x08;
inline constexpr uint8_t remote_port = 0x10;
inline constexpr uint8_t buffer = 0x20;
inline constexpr uint8_t event = 0x40;
} // namespace HandleKind

// Base of everything a handle can name: modules, the remote-device port,
// buffers and events. A child keeps a weak reference to its parent through
// it, so that closing a child never touches a parent that died meanwhile.
struct IHandleTarget : std::enable_shared_from_this<IHandleTarget> {
    IHandleTarget() = default;
    IHandleTarget(const IHandleTarget&) = delete;
    IHandleTarget& operator=(const IHandleTarget&) = delete;
    virtual ~IHandleTarget() = default;

    // One of HandleKind.
    virtual uint8_t handle_kind() const noexcept = 0;
    // The port and the event source that a handle of this object reaches;
    // asked once, when the handle is handed out.
    virtual IPort* handle_port() noexcept { return nullptr; }
    virtual IEventSource* handle_event_source() noexcept { return nullptr; }
    // Where a module stands for the closes (CloseLine); null for what no
    // close export takes (buffers, events, the remote-device port). Asked
    // once, when the handle is handed out.
    virtual const CloseLine* close_line() const noexcept { return nullptr; }

    // The handle this object was last entered under; it stays readable after
    // the entry is gone, and then no longer resolves. Null before the first.
    void* handle() const noexcept { return handle_.load(std::memory_order_acquire); }

private:
    friend class HandleMap;
    std::atomic<void*> handle_{nullptr};
};

// The close line of a new module below `parent`. A parent without one (a
// test's own module) gives the library's line, which meets every close.
inline CloseLine close_line_below(const IHandleTarget& parent) noexcept
{
    const CloseLine* line = parent.close_line();
    return line != nullptr ? line->below() : CloseLine{};
}

// The look-up targets; defined with the module framework.
struct ISystem;
struct IInterface;
struct IDevice;
struct IDataStream;
struct IEvent;
class Buffer;

// The read sections of lock-free readers, counted on cache lines of their
// own (the first threads that read get a line each, later ones share a few)
// instead of in the data they read, so that threads reading one datum never
// write to a line they share. A writer that has made a datum unreachable
// calls wait_for_readers before it changes or frees it; it returns once
// every reader that may have seen the datum reachable has left. Readers
// never wait, and a thread is inside at most once per ReadSections at a
// time. Both sides need sequentially consistent order: a reader enters, then
// loads the datum's state (seq_cst); a writer stores that state (seq_cst),
// then waits.
//
// One writer waits at a time: the caller serialises them (HandleMap::remove
// waits under its mutex). Two writers' waits would interleave their phase
// moves so that one may drain the counters of one phase twice and pass a
// reader still inside on the other. Builds without NDEBUG abort when a
// second writer starts to wait while one waits.
//
// A writer spins only briefly: a reader may be preempted inside, and a
// writer of higher priority on its processor would never let it run again.
// It then counts itself asleep on the reader's line and sleeps on the
// reader's counter. A reader that leaves looks at that count, on the line it
// counted on, and wakes the writer only when one sleeps: without one it
// makes no system call and writes no line but its own. The reader's look
// follows its leave without a processor fence; the writer makes up for it
// with a barrier on every thread of the process after it counted itself
// asleep (see wait_until_drained). A sleeping writer also looks again every
// 10 ms on every system, as it cannot tell a barrier that did nothing
// (Wine's) from one that worked.
class ReadSections {
    struct Counter;

public:
    // Where a reader counted itself in, for leave(), on any thread.
    struct Ticket {
        Counter* counter;
        bool own; // the thread's own line: no other thread counts there
    };
    Ticket enter() noexcept;
    static void leave(Ticket ticket) noexcept
    {
        Counter& c = *ticket.counter;
        uint32_t left = 0; // readers still inside
        if (ticket.own)
            c.inside.store(0, std::memory_order_release);
        else
            left = c.inside.fetch_sub(1, std::memory_order_release) - 1;
        // Kept after the leave by the compiler; the processor is the
        // writer's business.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (left == 0 && c.sleepers.load(std::memory_order_relaxed) != 0) [[unlikely]]
            wake_writers(c);
    }
    // One writer at a time (see above).
    void wait_for_readers() noexcept;

private:
    // Lets a test see a writer asleep on a reader it holds inside, and hold
    // one inside on a line of its choice.
    friend struct HandleMapTestAccess;

    // The readers inside, and the writers asleep until they have all left
    // (a count that only such writers change).
    struct Counter {
        std::atomic<uint32_t> inside{0};
        std::atomic<uint32_t> sleepers{0};
    };
    static void wake_writers(Counter& counter) noexcept;
    static void wait_until_drained(Counter& counter) noexcept;
    // enter() on that line.
    Ticket enter_on(unsigned line) noexcept;

    // The first own_count threads that read get a line of their own, the
    // same in every ReadSections of the process and for good (nothing runs
    // when a thread ends); later threads share the others.
    static constexpr unsigned own_count = 16;
    static constexpr unsigned shared_count = 8;
    // Two counters per line: readers count on the one of the current phase,
    // so that a writer that moves the phase on waits for the old counters to
    // drain, not for a stream of new readers.
    struct alignas(64) Shard {
        Counter phases[2];
    };
    Shard shards_[own_count + shared_count];
    std::atomic<uint64_t> phase_{0};
#ifndef NDEBUG
    std::atomic<uint32_t> writers_{0}; // in wait_for_readers
#endif
};

class HandleMap {
public:
    HandleMap() = default;
    HandleMap(const HandleMap&) = delete;
    HandleMap& operator=(const HandleMap&) = delete;
    ~HandleMap();

    // Enters the object and returns its new handle; a null object gives null
    // and enters nothing. An object whose entry is still there keeps it: the
    // same handle comes back and nothing is added. Throws std::bad_alloc when
    // the table cannot grow.
    void* add(std::string name, std::shared_ptr<IHandleTarget> object);

    // Removes the entry of this handle; an unknown or removed handle is
    // ignored. Pass a handle, never an object's address. True when this
    // call took the entry out: of removals of one handle at once, exactly
    // one gets true.
    bool remove(const void* handle);
    bool remove(const IHandleTarget*) = delete;

    // The live object behind the handle as a T: a module interface, a
    // buffer, an event, or the port or event source of a module (and the
    // port of a remote-device port). False and an empty pointer when the
    // handle is unknown, removed, its object died, or the object is of a
    // kind T does not accept.
    template <class T>
    bool lookup(const void* handle, std::shared_ptr<T>& out) const;

    // The live object behind the handle, of any kind; empty when none.
    std::shared_ptr<IHandleTarget> resolve(const void* handle) const;

    // The close line of the module a close export was given a handle of,
    // also once its entry has gone (a close that lost its race to another).
    struct LineOfHandle {
        CloseLine line;
        bool placed = false;  // the line is the module's
        bool foreign = false; // never a handle of this map, or a live one of no module
    };
    // Neither placed nor foreign: its entry went before the last
    // `removed_lines` removals, or its object has no line.
    LineOfHandle close_line_of(const void* handle) const;
    static constexpr size_t removed_lines = 256;

    // Number of entries, dead ones included. With the main logger at warn
    // or below it also logs "{n} handles left alive:" and one line per entry
    // in the order they were entered ("  {name} @ {address}" or
    // "  {name} (dead)"); an empty map logs nothing.
    size_t dump_handle_map();

    // Number of entries, dead ones included, without logging.
    size_t size() const;

private:
    // Lets a test hold a look-up inside its read section.
    friend struct HandleMapTestAccess;

    struct Slot;
    struct Found {
        std::shared_ptr<IHandleTarget> object;
        IPort* port = nullptr;
        IEventSource* source = nullptr;
    };

    struct Decoded {
        uint32_t index = 0;
        uint64_t generation = 0;
    };
    // How a slot's index and generation are mixed into a handle's value:
    // see HandleMap.cpp.
    struct Key {
        uint64_t xor_in = 0;
        uint64_t multiply_in = 1;
        uint64_t undo_in = 1;
        uint64_t multiply_out = 1;
        uint64_t undo_out = 1;
        uint64_t xor_out = 0;
        uint64_t check = 1;
    };

    template <class T>
    static constexpr uint8_t accepted_kinds();

    // Draws the key; under mutex_, before the first handle goes out.
    void make_key();
    void* encode(uint32_t index, uint64_t generation) const;
    // False for a value that no handle of this map can have.
    bool decode(const void* handle, Decoded& out) const;

    // The entry's object when the handle is current and its kind is one of
    // `kinds`; empty otherwise.
    Found find(const void* handle, uint8_t kinds) const;
    // A slot of a chunk that exists.
    Slot& slot_at(uint32_t index) const;
    // The slot that `handle` names while it is current (`at`: where it
    // points); null otherwise. The caller holds mutex_.
    Slot* current_slot_locked(const void* handle, Decoded& at) const;

    static constexpr unsigned index_bits = 24;
    static constexpr unsigned chunk_bits = 10;
    static constexpr uint32_t chunk_size = 1u << chunk_bits;
    static constexpr uint32_t chunk_count = 1u << (index_bits - chunk_bits);

    // Slots live in chunks that never move, so a look-up reads them without
    // the writers' mutex. Chunks are made on demand.
    std::atomic<Slot*> chunks_[chunk_count]{};
    // Look-ups count themselves in and out here, never in the slot they
    // read; a remove waits for the look-ups that may have seen its entry.
    mutable ReadSections readers_;
    // add, remove and the dump, one at a time; look-ups take no lock.
    mutable Sync::Mutex mutex_{Sync::LockRank::handle_map};
    // Set once, under mutex_, before the first handle goes out; keyed_
    // publishes it to the look-ups.
    Key key_;
    std::atomic<bool> keyed_{false};
    std::vector<uint32_t> free_; // reusable slot indexes, most recent last
    // The lines of the handles removed last (a slot serves a new handle
    // soon after), for the closes that lost their race.
    struct RemovedLine {
        const void* handle = nullptr;
        CloseLine line;
    };
    std::array<RemovedLine, removed_lines> removed_lines_{};
    uint64_t removed_count_ = 0;
    uint32_t slots_made_ = 0; // slots taken from the chunks so far
    uint64_t entries_ = 0;
    uint64_t next_order_ = 0;
};

template <class T>
constexpr uint8_t HandleMap::accepted_kinds()
{
    using namespace HandleKind;
    if constexpr (std::is_same_v<T, ISystem>)
        return system;
    else if constexpr (std::is_same_v<T, IInterface>)
        return interface_;
    else if constexpr (std::is_same_v<T, IDevice>)
        return device;
    else if constexpr (std::is_same_v<T, IDataStream>)
        return data_stream;
    else if constexpr (std::is_same_v<T, Buffer>)
        return buffer;
    else if constexpr (std::is_same_v<T, IEvent>)
        return event;
    else if constexpr (std::is_same_v<T, IPort>)
        return system | interface_ | device | data_stream | remote_port;
    else if constexpr (std::is_same_v<T, IEventSource>)
        return system | interface_ | device | data_stream;
    else
        static_assert(sizeof(T) == 0, "not a handle look-up target");
}

// The strong reference obtained by a look-up is the caller's to drop, after
// every lock of the map is released: the last owner's release runs the
// object's destructor, which removes its own handle from this map.
template <class T>
bool HandleMap::lookup(const void* handle, std::shared_ptr<T>& out) const
{
    Found found = find(handle, accepted_kinds<T>());
    T* target = nullptr;
    if (found.object) {
        if constexpr (std::is_same_v<T, IPort>)
            target = found.port;
        else if constexpr (std::is_same_v<T, IEventSource>)
            target = found.source;
        else
            target = static_cast<T*>(found.object.get());
    }
    std::shared_ptr<T> result;
    if (target != nullptr)
        result = std::shared_ptr<T>(std::move(found.object), target);
    // `out` may hold the last reference to some other object: it goes with
    // `result`, after the swap.
    out.swap(result);
    return static_cast<bool>(out);
}

extern HandleMap g_handleMap;

} // namespace GenTL::Producer
