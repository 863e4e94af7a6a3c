#include "HandleMap.hpp"

#include "Diagnostics.hpp"
#include "Logger.hpp"
#include "platform.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <random>
#include <source_location>
#include <tuple>

namespace GenTL::Producer {

// Not constinit: MinGW's std::mutex has no constexpr constructor.
HandleMap g_handleMap;

// A handle's value: 48 bits that mix the slot's index (24 bits) and
// generation (24 bits) with the map's key, above 16 check bits that every
// handle of the map shares. A value less than 2^16 away from a handle fails
// the check; any other value that is no handle unmixes to the slot and
// generation of a given live entry about once in 2^48 tries. The check bits
// are never zero, so no handle is null, and the mixing is one to one, so two
// entries never share a value. A slot's generation moves on when its entry
// goes, so a handle names one entry only; a slot whose generation has run out
// is never used again. The key is drawn anew with each load of the library:
// a handle kept from an earlier load is a stranger's value in this one.
namespace {

constexpr unsigned kIndexBits = 24;
constexpr unsigned kGenerationBits = 24;
constexpr unsigned kCheckBits = 16;
constexpr unsigned kMixedBits = kIndexBits + kGenerationBits;
constexpr unsigned kHalf = kMixedBits / 2;
constexpr uint64_t kIndexMask = (uint64_t{1} << kIndexBits) - 1;
constexpr uint64_t kGenerationMask = (uint64_t{1} << kGenerationBits) - 1;
constexpr uint64_t kMixedMask = (uint64_t{1} << kMixedBits) - 1;
constexpr uint64_t kCheckMask = (uint64_t{1} << kCheckBits) - 1;
static_assert(kMixedBits + kCheckBits == 64 && sizeof(uintptr_t) == sizeof(uint64_t));

// The slot's state word: its generation and whether an entry lives in it.
constexpr uint64_t kLive = 1;
constexpr uint64_t live_state(uint64_t generation) { return generation << 1 | kLive; }
constexpr uint64_t vacant_state(uint64_t generation) { return generation << 1; }

uint64_t splitmix64(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
}

// The inverse of an odd number modulo 2^64 (each step of Newton's iteration
// doubles the correct low bits, from 3).
constexpr uint64_t inverse_of_odd(uint64_t a)
{
    uint64_t x = a;
    for (int i = 0; i < 5; ++i)
        x *= 2 - a * x;
    return x;
}
static_assert(inverse_of_odd(0x9E3779B97F4A7C15) * 0x9E3779B97F4A7C15 == 1);

// An xor-shift by half the width undoes itself.
constexpr uint64_t fold(uint64_t x) { return x ^ (x >> kHalf); }

} // namespace

// ---------------------------------------------------------------- read sections
ReadSections::Ticket ReadSections::enter() noexcept
{
    // A thread's line, picked at its first read: one of its own while any
    // is left, else a shared one in turn. A plain thread_local: nothing to
    // destroy when a thread ends or the library unloads.
    static std::atomic<unsigned> next_own{0};
    static std::atomic<unsigned> next_shared{0};
    constexpr unsigned unset = ~0u;
    thread_local unsigned t_line = unset;
    // The thread-local's address once: each access in a shared library is a
    // call into the loader.
    unsigned& line = t_line;
    if (line == unset) {
        unsigned own = next_own.load(std::memory_order_relaxed);
        while (own < own_count && !next_own.compare_exchange_weak(own, own + 1, std::memory_order_relaxed)) {
        }
        line = own < own_count ? own : own_count + next_shared.fetch_add(1, std::memory_order_relaxed) % shared_count;
    }
    return enter_on(line);
}

ReadSections::Ticket ReadSections::enter_on(unsigned at) noexcept
{
    Counter& counter = shards_[at].phases[phase_.load(std::memory_order_relaxed) & 1];
    if (at < own_count) {
        counter.inside.store(1, std::memory_order_seq_cst);
        return {&counter, true};
    }
    counter.inside.fetch_add(1, std::memory_order_seq_cst);
    return {&counter, false};
}

void ReadSections::wake_writers(Counter& counter) noexcept { Platform::wake_all_on_word(counter.inside); }

void ReadSections::wait_until_drained(Counter& counter) noexcept
{
    // A reader stays inside for a few instructions: a short spin and a few
    // yields see most of them leave. One that stays longer was preempted
    // there, maybe for good by this very thread's priority: sleep until it
    // leaves.
    constexpr unsigned spin_turns = 64;
    constexpr unsigned yield_turns = 4;
    // Asleep, it looks again at least this often, on every system, at the
    // cost of a wake-up: where the barrier on every thread did nothing (Wine's
    // answers true and does nothing) or was refused, a reader may miss this
    // writer's count and never wake it.
    constexpr int64_t backstop_ns = 10'000'000;
    bool asleep = false;
    for (unsigned turn = 0;; ++turn) {
        const uint32_t inside = counter.inside.load(std::memory_order_seq_cst);
        // At a Windows process exit the other threads are gone, maybe from
        // inside a read: there is nobody left to wait for.
        if (inside == 0 || Platform::process_exiting())
            break;
        if (turn < spin_turns)
            continue;
        if (turn < spin_turns + yield_turns) {
            Platform::yield_processor();
            continue;
        }
        if (!asleep) {
            counter.sleepers.fetch_add(1, std::memory_order_seq_cst);
            // A reader whose leave comes after this barrier sees the count;
            // one whose leave came before it has left, as the next look at
            // the counter sees.
            (void)Platform::process_memory_barrier();
            asleep = true;
            continue;
        }
        const int64_t now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        // Returns at once when the counter holds another value by now.
        Platform::wait_on_word(counter.inside, inside, now + backstop_ns);
    }
    if (asleep)
        counter.sleepers.fetch_sub(1, std::memory_order_relaxed);
}

void ReadSections::wait_for_readers() noexcept
{
#ifndef NDEBUG
    if (writers_.fetch_add(1, std::memory_order_relaxed) != 0) {
        std::fputs("ReadSections: a second writer waits for readers while one waits; one writer waits at a time\n",
                   stderr);
        std::fflush(stderr);
        std::abort();
    }
#endif
    // A reader may have read the phase long before it counted itself in, so
    // it may sit on either counter: two rounds, each moving the phase on and
    // waiting for the counters of the phase it left to drain (readers that
    // enter meanwhile count on the other one). Only this writer moves the
    // phase meanwhile, so the two rounds drain both.
    for (int round = 0; round < 2; ++round) {
        const uint64_t old_phase = phase_.fetch_add(1, std::memory_order_seq_cst) & 1;
        for (Shard& shard : shards_)
            wait_until_drained(shard.phases[old_phase]);
    }
#ifndef NDEBUG
    writers_.fetch_sub(1, std::memory_order_relaxed);
#endif
}

// ---------------------------------------------------------------- the map
struct alignas(64) HandleMap::Slot {
    std::atomic<uint64_t> state{vacant_state(1)};
    // Written by add and remove under mutex_, and only while no look-up can
    // be reading them: add before it marks the slot live, remove after the
    // look-ups that saw it live have left.
    uint8_t kind = 0;
    IPort* port = nullptr;
    IEventSource* source = nullptr;
    std::weak_ptr<IHandleTarget> target;
    // Only under mutex_.
    const IHandleTarget* object = nullptr;
    std::string name;
    uint64_t order = 0;
    // The object's close line (only under mutex_).
    CloseLine line;
    bool placed = false;

    uint64_t generation() const { return state.load(std::memory_order_relaxed) >> 1; }
    bool used() const { return (state.load(std::memory_order_relaxed) & kLive) != 0; }
};

HandleMap::~HandleMap()
{
    // Two cache lines: a chunk of slots stays at 128 kB.
    static_assert(sizeof(Slot) <= 128);
    static_assert(index_bits == kIndexBits && uint64_t{chunk_count} * chunk_size == (uint64_t{1} << kIndexBits));
    for (auto& chunk : chunks_)
        delete[] chunk.exchange(nullptr);
}

void HandleMap::make_key()
{
    // Drawn at the first add rather than at construction: the map is built
    // while the library loads, where a Windows DLL may not ask for random
    // numbers.
    uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    seed ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
    try {
        std::random_device device;
        seed ^= uint64_t{device()} << 32 | device();
    } catch (...) {
        // The clock and the address alone.
    }
    Key key;
    key.xor_in = splitmix64(seed) & kMixedMask;
    key.multiply_in = (splitmix64(seed) & kMixedMask) | 1;
    key.undo_in = inverse_of_odd(key.multiply_in) & kMixedMask;
    key.multiply_out = (splitmix64(seed) & kMixedMask) | 1;
    key.undo_out = inverse_of_odd(key.multiply_out) & kMixedMask;
    key.xor_out = splitmix64(seed) & kMixedMask;
    key.check = splitmix64(seed) & kCheckMask;
    if (key.check == 0)
        key.check = 1;
    key_ = key;
    keyed_.store(true, std::memory_order_release);
}

void* HandleMap::encode(uint32_t index, uint64_t generation) const
{
    uint64_t x = (generation << kIndexBits | index) ^ key_.xor_in;
    x = fold((x * key_.multiply_in) & kMixedMask);
    x = fold((x * key_.multiply_out) & kMixedMask) ^ key_.xor_out;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(x << kCheckBits | key_.check));
}

bool HandleMap::decode(const void* handle, Decoded& out) const
{
    // Before the first add there is no key and no handle.
    if (!keyed_.load(std::memory_order_acquire))
        return false;
    const uint64_t value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
    if ((value & kCheckMask) != key_.check)
        return false;
    uint64_t x = fold((value >> kCheckBits) ^ key_.xor_out);
    x = fold((x * key_.undo_out) & kMixedMask);
    x = ((x * key_.undo_in) & kMixedMask) ^ key_.xor_in;
    out.index = static_cast<uint32_t>(x & kIndexMask);
    out.generation = x >> kIndexBits;
    return out.generation != 0;
}

HandleMap::Slot& HandleMap::slot_at(uint32_t index) const
{
    return chunks_[index >> chunk_bits].load(std::memory_order_acquire)[index & (chunk_size - 1)];
}

HandleMap::Slot* HandleMap::current_slot_locked(const void* handle, Decoded& at) const
{
    if (!decode(handle, at) || at.index >= slots_made_)
        return nullptr;
    Slot& slot = slot_at(at.index);
    // Only writers change a state, and they hold mutex_.
    if (slot.state.load(std::memory_order_relaxed) != live_state(at.generation))
        return nullptr;
    return &slot;
}

void* HandleMap::add(std::string name, std::shared_ptr<IHandleTarget> object)
{
    if (!object)
        return nullptr;
    const uint8_t kind = object->handle_kind();
    IPort* const port = object->handle_port();
    IEventSource* const source = object->handle_event_source();
    const CloseLine* const line = object->close_line();
    std::weak_ptr<IHandleTarget> weak = object;
    std::lock_guard lock(mutex_);
    Decoded at;
    if (Slot* current = current_slot_locked(object->handle(), at);
        current != nullptr && current->object == object.get())
        return object->handle();
    if (!keyed_.load(std::memory_order_relaxed))
        make_key();

    const bool fresh = free_.empty();
    uint32_t index = 0;
    if (fresh) {
        if (slots_made_ == chunk_count * chunk_size)
            throw std::bad_alloc();
        index = slots_made_;
        std::atomic<Slot*>& chunk = chunks_[index >> chunk_bits];
        if (chunk.load(std::memory_order_relaxed) == nullptr)
            chunk.store(new Slot[chunk_size], std::memory_order_release);
        // Room for every slot on the free list, so that remove never allocates.
        if (free_.capacity() < static_cast<size_t>(slots_made_) + 1)
            free_.reserve(std::max<size_t>(64, 2 * free_.capacity()));
        ++slots_made_;
    } else {
        index = free_.back();
        free_.pop_back();
    }

    // The slot is vacant: no look-up reads its entry until it is live.
    Slot& slot = slot_at(index);
    const uint64_t generation = slot.generation();
    slot.kind = kind;
    slot.port = port;
    slot.source = source;
    slot.target.swap(weak);
    slot.object = object.get();
    slot.name = std::move(name);
    slot.order = next_order_++;
    slot.line = line != nullptr ? *line : CloseLine{};
    slot.placed = line != nullptr;
    slot.state.store(live_state(generation), std::memory_order_release);
    ++entries_;
    void* handle = encode(index, generation);
    object->handle_.store(handle, std::memory_order_release);
    return handle;
    // `weak` (empty) and the passed reference go after the lock.
}

bool HandleMap::remove(const void* handle)
{
    std::weak_ptr<IHandleTarget> dropped; // released after the lock
    std::string name;
    std::lock_guard lock(mutex_);
    Decoded at;
    Slot* slot = current_slot_locked(handle, at);
    if (slot == nullptr)
        return false;
    // From this store on no look-up starts reading the entry, and neither
    // this handle nor an older one resolves; the look-ups that saw it live
    // leave before the entry changes.
    const uint64_t next = at.generation + 1;
    slot->state.store(vacant_state(next), std::memory_order_seq_cst);
    readers_.wait_for_readers();
    slot->kind = 0;
    slot->port = nullptr;
    slot->source = nullptr;
    dropped.swap(slot->target);
    slot->object = nullptr;
    if (slot->placed)
        removed_lines_[removed_count_++ % removed_lines_.size()] = RemovedLine{handle, slot->line};
    name.swap(slot->name);
    --entries_;
    if (next <= kGenerationMask)
        free_.push_back(at.index); // room reserved by add
    return true;
}

HandleMap::Found HandleMap::find(const void* handle, uint8_t kinds) const
{
    Found found;
    Decoded at;
    if (!decode(handle, at))
        return found;
    const Slot* chunk = chunks_[at.index >> chunk_bits].load(std::memory_order_acquire);
    if (chunk == nullptr)
        return found;
    const Slot& slot = chunk[at.index & (chunk_size - 1)];
    const uint64_t live = live_state(at.generation);
    // A removed or never issued handle fails here without writing anything.
    if (slot.state.load(std::memory_order_relaxed) != live)
        return found;
    // Counted in, then looked at again: a remove that made the slot vacant
    // before this look-up counted itself in may not wait for it, but then
    // this load sees the vacant state. Nothing here may drop a reference.
    const ReadSections::Ticket inside = readers_.enter();
    if (slot.state.load(std::memory_order_seq_cst) == live && (slot.kind & kinds) != 0) {
        found.object = slot.target.lock();
        if (found.object) {
            found.port = slot.port;
            found.source = slot.source;
        }
    }
    ReadSections::leave(inside);
    return found;
}

std::shared_ptr<IHandleTarget> HandleMap::resolve(const void* handle) const { return find(handle, 0xFF).object; }

HandleMap::LineOfHandle HandleMap::close_line_of(const void* handle) const
{
    LineOfHandle out;
    std::lock_guard lock(mutex_);
    Decoded at;
    if (!decode(handle, at) || at.index >= slots_made_) {
        out.foreign = true;
        return out;
    }
    const Slot& slot = slot_at(at.index);
    if (slot.state.load(std::memory_order_relaxed) == live_state(at.generation)) {
        // A live buffer, event or port: no close export takes it, and no
        // close has taken it.
        out.line = slot.line;
        out.placed = slot.placed;
        out.foreign = !slot.placed;
        return out;
    }
    for (const RemovedLine& removed : removed_lines_) {
        if (removed.handle == handle) {
            out.line = removed.line;
            out.placed = true;
            break;
        }
    }
    return out;
}

size_t HandleMap::size() const
{
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(entries_);
}

size_t HandleMap::dump_handle_map()
{
    const auto where = std::source_location::current();
    // Declared before the lock so that the objects they keep alive die after it.
    std::vector<std::tuple<uint64_t, std::string, std::shared_ptr<IHandleTarget>>> listed;
    std::unique_lock lock(mutex_);
    const size_t count = static_cast<size_t>(entries_);
    if (count == 0)
        return 0;
    spdlog::logger* logger = get_logger(LogLevel::warn);
    if (logger == nullptr)
        return count;
    try {
        // Hold every live object before the first line goes out, so that no
        // owner's release can run a destructor inside this lock. Look-ups
        // only read a slot's reference, so reading it here under mutex_ is
        // safe beside them.
        listed.reserve(count);
        for (uint32_t index = 0; index < slots_made_; ++index) {
            const Slot& slot = slot_at(index);
            if (slot.used())
                listed.emplace_back(slot.order, slot.name, slot.target.lock());
        }
        std::sort(listed.begin(), listed.end(),
                  [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
        log_line(logger, LogLevel::warn, where, fmt::format("{} handles left alive:", count));
        for (const auto& [order, name, object] : listed) {
            if (object)
                log_line(logger, LogLevel::warn, where, fmt::format("  {} @ {}", name, fmt::ptr(object.get())));
            else
                log_line(logger, LogLevel::warn, where, fmt::format("  {} (dead)", name));
        }
    } catch (...) {
        // Out of memory while listing: the count still answers.
    }
    lock.unlock();
    return count;
}

} // namespace GenTL::Producer

extern "C" GENTL_API_EXPORT size_t GC_CALLTYPE HandleMapCount(void)
{
    try {
        return GenTL::Producer::g_handleMap.dump_handle_map();
    } catch (...) {
        return 0;
    }
}
