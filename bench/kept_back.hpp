#pragma once
// The buffers a consumer keeps back before requeuing them, so that a stream
// fills its buffers in turn: the input pool is last in first out, and a
// buffer requeued at once is the next one filled.
#include <cstddef>
#include <optional>
#include <vector>

namespace vd_bench {

template <class Handle>
class KeptBack {
public:
    // Keeps the newest `count` (0: none, every buffer goes back at once).
    explicit KeptBack(size_t count = 0) : ring_(count + 1) {}
    size_t count() const { return ring_.size() - 1; }
    // Takes a delivered buffer; gives the oldest one beyond `count`, to be
    // requeued, or nothing while fewer are kept. A ring: no allocation.
    std::optional<Handle> push(Handle buffer)
    {
        ring_[(first_ + size_) % ring_.size()] = buffer;
        if (++size_ < ring_.size())
            return std::nullopt;
        const Handle oldest = ring_[first_];
        first_ = (first_ + 1) % ring_.size();
        --size_;
        return oldest;
    }

private:
    std::vector<Handle> ring_;
    size_t first_ = 0;
    size_t size_ = 0;
};

} // namespace vd_bench
