#include "HandleMap.hpp"

#include "Diagnostics.hpp"
#include "Logger.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <random>
#include <source_location>
#include <thread>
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

// The slot's state word: its generation and a busy bit, set while one
// thread reads or changes the slot's entry.
constexpr uint64_t kBusy = 1;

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

void pause_briefly(unsigned& spins)
{
    // A slot is busy only for a few instructions; a thread that was
    // preempted inside gets the processor back through the yield.
    if (++spins % 64 == 0)
        std::this_thread::yield();
}

} // namespace

struct alignas(64) HandleMap::Slot {
    std::atomic<uint64_t> state{0}; // generation << 1 | kBusy
    // Read by look-ups while they hold the busy bit; written by add and
    // remove while they hold it and mutex_.
    uint8_t kind = 0;
    IPort* port = nullptr;
    IEventSource* source = nullptr;
    std::weak_ptr<IHandleTarget> target;
    // Only under mutex_.
    const IHandleTarget* object = nullptr;
    std::string name;
    uint64_t order = 0;
    bool used = false;

    // Sets the busy bit while the slot still has `generation`; false once
    // it has another.
    bool claim(uint64_t generation)
    {
        unsigned spins = 0;
        uint64_t expected = generation << 1;
        while (!state.compare_exchange_weak(expected, expected | kBusy, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
            if ((expected >> 1) != generation)
                return false;
            expected = generation << 1;
            pause_briefly(spins);
        }
        return true;
    }
    void release(uint64_t generation) { state.store(generation << 1, std::memory_order_release); }
    uint64_t generation() const { return state.load(std::memory_order_relaxed) >> 1; }
};

HandleMap::~HandleMap()
{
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

HandleMap::Slot* HandleMap::current_slot_locked(const void* handle) const
{
    Decoded at;
    if (!decode(handle, at) || at.index >= slots_made_)
        return nullptr;
    Slot& slot = slot_at(at.index);
    // Only writers change a generation, and they hold mutex_.
    if (!slot.used || slot.generation() != at.generation)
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
    std::weak_ptr<IHandleTarget> weak = object;
    std::lock_guard lock(mutex_);
    if (Slot* current = current_slot_locked(object->handle()); current != nullptr && current->object == object.get())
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
        slot_at(index).state.store(uint64_t{1} << 1, std::memory_order_relaxed);
    } else {
        index = free_.back();
        free_.pop_back();
    }

    Slot& slot = slot_at(index);
    const uint64_t generation = slot.generation();
    slot.claim(generation);
    slot.kind = kind;
    slot.port = port;
    slot.source = source;
    slot.target.swap(weak);
    slot.release(generation);
    slot.object = object.get();
    slot.name = std::move(name);
    slot.order = next_order_++;
    slot.used = true;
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
    Slot* slot = current_slot_locked(handle);
    if (slot == nullptr)
        return false;
    Decoded at;
    decode(handle, at);
    // Waits for a look-up that holds the slot, and leaves it with the next
    // generation: from here on neither this handle nor an older one resolves.
    slot->claim(at.generation);
    slot->kind = 0;
    slot->port = nullptr;
    slot->source = nullptr;
    dropped.swap(slot->target);
    const uint64_t next = at.generation + 1;
    slot->release(next);
    slot->object = nullptr;
    name.swap(slot->name);
    slot->used = false;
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
    Slot& slot = const_cast<Slot&>(chunk[at.index & (chunk_size - 1)]);
    // A removed or never issued handle fails here without writing anything.
    if (slot.generation() != at.generation || !slot.claim(at.generation))
        return found;
    if ((slot.kind & kinds) != 0) {
        found.object = slot.target.lock();
        if (found.object) {
            found.port = slot.port;
            found.source = slot.source;
        }
    }
    slot.release(at.generation);
    return found;
}

std::shared_ptr<IHandleTarget> HandleMap::resolve(const void* handle) const { return find(handle, 0xFF).object; }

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
            if (slot.used)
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
