#pragma once
// One announced buffer: its memory, the consumer's user pointer, and what
// is known about the frame last written into it. The data stream owns its
// buffers; the handle map knows each one under the name "buffer".
#include "Error.hpp"
#include "HandleMap.hpp"
#include "ObjectTracker.hpp"
#include "gentl_base/GenTL.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

namespace GenTL::Producer {

// Where a buffer is. It changes only under the lock of the list it enters
// or leaves: the stream mutex for the input pool, the new-buffer event's
// mutex for the output queue.
namespace BufferState {
inline constexpr int32_t announced = 0;       // held by the consumer
inline constexpr int32_t in_input_pool = 1;   // waiting for a frame
inline constexpr int32_t filling = 2;         // handed to the frame path
inline constexpr int32_t in_output_queue = 3; // waiting in the new-buffer event
} // namespace BufferState

// One value about the last frame. The frame path writes it while the
// consumer may read it (DSGetBufferInfo does not wait for the frame): each
// read and each write is whole, and a read may mix fields of two frames, as
// the standard allows for a buffer that is being filled.
template <class T>
class FrameField {
public:
    constexpr FrameField(T value = T{}) noexcept : value_(value) {}
    FrameField(const FrameField&) = delete;
    FrameField& operator=(const FrameField&) = delete;
    FrameField& operator=(T value) noexcept
    {
        value_.store(value, std::memory_order_relaxed);
        return *this;
    }
    operator T() const noexcept { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<T> value_;
};

class Buffer : public IHandleTarget, public Util::TrackedObject {
public:
    std::atomic<int32_t> state{BufferState::announced};
    void* const base;
    const uint64_t size;
    void* const user_pointer;
    // The last frame, written by the frame path while the buffer is being filled.
    FrameField<uint64_t> size_filled;
    FrameField<uint64_t> frame_id;
    FrameField<uint64_t> timestamp;
    FrameField<uint64_t> width;
    FrameField<uint64_t> height;
    FrameField<uint32_t> pixel_format;
    FrameField<int32_t> pixel_format_namespace;
    FrameField<uint64_t> data_size; // the frame's full size, which may exceed `size`
    FrameField<uint64_t> x_padding;
    FrameField<uint64_t> chunk_layout_id;
    FrameField<bool> contains_chunk_data;
    FrameField<bool> complete;
    FrameField<bool> new_data;
    const bool user_allocated; // `base` is the consumer's memory

    Buffer(void* base_, uint64_t size_, void* userPointer, bool userAllocated)
        : Util::TrackedObject("Buffer"),
          base(base_),
          size(size_),
          user_pointer(userPointer),
          user_allocated(userAllocated)
    {
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() override = default;
    uint8_t handle_kind() const noexcept final { return HandleKind::buffer; }

    // No buffer of this producer carries chunk data.
    virtual Error get_chunk_data(SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks);

    // Forgets the last frame's fill state; the other frame fields keep their values.
    virtual void reset() noexcept
    {
        size_filled = 0;
        data_size = 0;
        complete = false;
        new_data = false;
    }

    // BUFFER_INFO_DATA_SIZE: the last frame's bytes that are in the buffer
    // (the frame's size, cut to the bytes written).
    uint64_t data_in_buffer() const;

    // The image lines the last frame delivered: its height when it fit, the
    // whole lines that did when it was cut; 0 without an image.
    uint64_t delivered_height() const;

    // Answers a BUFFER_INFO_CMD from the fields, without a lock.
    // BUFFER_INFO_TLTYPE is the stream's to answer; here it gives -1003.
    Error get_info(BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) const;

    // The stream that announced the buffer (an opaque identity); null before
    // announce and after revoke or close. Set by the stream under its mutex.
    const void* owner() const { return owner_.load(std::memory_order_acquire); }
    void set_owner(const void* stream) { owner_.store(stream, std::memory_order_release); }

private:
    friend class AnnouncedBuffers;

    std::atomic<const void*> owner_{nullptr};
    size_t announced_at_ = 0; // its place in the owner's AnnouncedBuffers, under the owner's mutex
};

// A buffer whose memory the producer allocated (DSAllocAndAnnounceBuffer)
// and frees with the buffer.
class Buffer_with_internal_memory final : public Buffer {
public:
    // Throws std::bad_alloc when `size` bytes cannot be had.
    Buffer_with_internal_memory(uint64_t size_, void* userPointer);

private:
    Buffer_with_internal_memory(std::unique_ptr<uint8_t[]> memory_, uint64_t size_, void* userPointer);
    static std::unique_ptr<uint8_t[]> allocate(uint64_t size_);

    std::unique_ptr<uint8_t[]> memory;
};

// The buffers announced on one stream, in announce order; owns them. Every
// operation takes constant or logarithmic time, so that a stream with many
// thousands of buffers announces and revokes each as fast as one with five:
// a revoked buffer leaves a gap in its place, a Fenwick tree of the places
// still taken finds the n-th buffer across the gaps, and the gaps are closed
// once they outnumber the buffers (all of them at once, in constant time per
// revoke taken over the revokes). An index of the buffers' memory finds an
// address that is already announced. The stream guards it with its mutex.
class AnnouncedBuffers {
public:
    size_t size() const noexcept { return count_; }

    // Appends. Throws std::bad_alloc, and then nothing has changed.
    void add(std::shared_ptr<Buffer> buffer);
    // Takes out a buffer of this list (the caller knows it is one); the others
    // keep their order. Never allocates.
    std::shared_ptr<Buffer> remove(const Buffer& buffer) noexcept;
    // The index-th buffer in announce order, counted without the revoked
    // ones; index < size().
    Buffer& at(size_t index) const noexcept;
    // A buffer of this list has its memory at `base`.
    bool holds_memory(const void* base) const { return bases_.find(base) != bases_.end(); }

    // f(Buffer&) for every buffer, in announce order.
    template <class F>
    void for_each(F&& f) const
    {
        for (const std::shared_ptr<Buffer>& buffer : places_)
            if (buffer)
                f(*buffer);
    }

    // Empties the list; its buffers go to `out` (which must be empty), where
    // revoked places are empty pointers. Never allocates.
    void take_all(std::vector<std::shared_ptr<Buffer>>& out) noexcept;

private:
    // Closes every gap; never allocates.
    void close_gaps() noexcept;

    std::vector<std::shared_ptr<Buffer>> places_; // announce order; empty where revoked
    // Fenwick tree over places_: node i (from 1, at i - 1) counts the taken
    // places among i - lowbit(i) + 1 to i.
    std::vector<size_t> taken_;
    size_t count_ = 0;
    std::unordered_multiset<const void*> bases_; // the memory of every buffer held
};

} // namespace GenTL::Producer
