#include "HandleMap.hpp"

#include "Diagnostics.hpp"
#include "Logger.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <source_location>
#include <thread>
#include <tuple>

namespace GenTL::Producer {

// Not constinit: MinGW's std::mutex has no constexpr constructor.
HandleMap g_handleMap;

// A handle's bits, from the top: a constant tag (so no address of the
// process, whose top bits are clear, is ever taken for a handle), the slot's
// generation and the slot's index. A slot's generation moves on when its
// entry goes, so a handle names one entry only; a slot whose generation has
// run out is never used again.
namespace {

constexpr unsigned kIndexBits = 24;
constexpr unsigned kGenerationBits = 32;
constexpr uint64_t kIndexMask = (uint64_t{1} << kIndexBits) - 1;
constexpr uint64_t kGenerationMask = (uint64_t{1} << kGenerationBits) - 1;
constexpr uint64_t kTag = 0xA7;
constexpr unsigned kTagShift = kIndexBits + kGenerationBits;

// The slot's state word: its generation and a busy bit, set while one
// thread reads or changes the slot's entry.
constexpr uint64_t kBusy = 1;

void* make_handle(uint32_t index, uint64_t generation)
{
    const uint64_t value = (kTag << kTagShift) | (generation << kIndexBits) | index;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(value));
}

struct Decoded {
    uint32_t index = 0;
    uint64_t generation = 0;
};

bool decode(const void* handle, Decoded& out)
{
    const uint64_t value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
    if ((value >> kTagShift) != kTag)
        return false;
    out.index = static_cast<uint32_t>(value & kIndexMask);
    out.generation = (value >> kIndexBits) & kGenerationMask;
    return out.generation != 0;
}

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
        if (first_generation_ == 0) {
            // Fresh slots start at a generation of this load's own, so that
            // a handle kept from an earlier load of the library is unlikely
            // to name an entry of this one.
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
            first_generation_ = 1 + static_cast<uint32_t>(static_cast<uint64_t>(ms) % (kGenerationMask / 2));
        }
        ++slots_made_;
        slot_at(index).state.store(uint64_t{first_generation_} << 1, std::memory_order_relaxed);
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
    void* handle = make_handle(index, generation);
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
