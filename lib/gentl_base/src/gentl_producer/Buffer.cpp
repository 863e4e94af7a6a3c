#include "Buffer.hpp"

#include "InfoWriters.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <limits>
#include <new>
#include <utility>

namespace GenTL::Producer {

Error Buffer::get_chunk_data(SINGLE_CHUNK_DATA* /*pChunkData*/, size_t* /*piNumChunks*/)
{
    return Error{GC_ERR_NO_DATA, "The buffer does not contain chunk data"};
}

Error Buffer::get_info(BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) const
{
    switch (iInfoCmd) {
    case BUFFER_INFO_BASE: return write_info_ptr(piType, pBuffer, piSize, base);
    case BUFFER_INFO_SIZE: return write_info_sizet(piType, pBuffer, piSize, size);
    case BUFFER_INFO_USER_PTR: return write_info_ptr(piType, pBuffer, piSize, user_pointer);
    case BUFFER_INFO_TIMESTAMP:
    case BUFFER_INFO_TIMESTAMP_NS: return write_info_uint64(piType, pBuffer, piSize, timestamp);
    case BUFFER_INFO_NEW_DATA: return write_info_bool8(piType, pBuffer, piSize, new_data);
    case BUFFER_INFO_IS_QUEUED:
        return write_info_bool8(piType, pBuffer, piSize, state.load() != BufferState::announced);
    case BUFFER_INFO_IS_ACQUIRING:
        return write_info_bool8(piType, pBuffer, piSize, state.load() == BufferState::filling);
    case BUFFER_INFO_IS_INCOMPLETE: return write_info_bool8(piType, pBuffer, piSize, !complete);
    case BUFFER_INFO_SIZE_FILLED: return write_info_sizet(piType, pBuffer, piSize, size_filled);
    case BUFFER_INFO_WIDTH: return write_info_sizet(piType, pBuffer, piSize, width);
    case BUFFER_INFO_HEIGHT: return write_info_sizet(piType, pBuffer, piSize, height);
    case BUFFER_INFO_XOFFSET:
    case BUFFER_INFO_YOFFSET:
    case BUFFER_INFO_YPADDING:
    case BUFFER_INFO_IMAGEOFFSET: return write_info_sizet(piType, pBuffer, piSize, 0);
    case BUFFER_INFO_XPADDING: return write_info_sizet(piType, pBuffer, piSize, x_padding);
    case BUFFER_INFO_FRAMEID: return write_info_uint64(piType, pBuffer, piSize, frame_id);
    case BUFFER_INFO_IMAGEPRESENT: return write_info_bool8(piType, pBuffer, piSize, data_size > 0);
    case BUFFER_INFO_PAYLOADTYPE: return write_info_sizet(piType, pBuffer, piSize, PAYLOAD_TYPE_IMAGE);
    case BUFFER_INFO_PIXELFORMAT: return write_info_uint64(piType, pBuffer, piSize, pixel_format);
    case BUFFER_INFO_PIXELFORMAT_NAMESPACE:
        return write_info_uint64(piType, pBuffer, piSize,
                                 static_cast<uint64_t>(static_cast<int64_t>(pixel_format_namespace)));
    case BUFFER_INFO_DELIVERED_IMAGEHEIGHT: return write_info_sizet(piType, pBuffer, piSize, delivered_height());
    case BUFFER_INFO_CHUNKLAYOUTID: return write_info_uint64(piType, pBuffer, piSize, chunk_layout_id);
    case BUFFER_INFO_PIXEL_ENDIANNESS: return write_info_int32(piType, pBuffer, piSize, PIXELENDIANNESS_LITTLE);
    case BUFFER_INFO_DATA_SIZE: return write_info_sizet(piType, pBuffer, piSize, data_in_buffer());
    case BUFFER_INFO_DATA_LARGER_THAN_BUFFER: return write_info_bool8(piType, pBuffer, piSize, data_size > size);
    case BUFFER_INFO_CONTAINS_CHUNKDATA: return write_info_bool8(piType, pBuffer, piSize, contains_chunk_data);
    default:
        // TLTYPE (the stream answers it), DELIVERED_CHUNKPAYLOADSIZE,
        // FILENAME, IS_COMPOSITE and custom ids.
        return Error{GC_ERR_NOT_IMPLEMENTED};
    }
}

uint64_t Buffer::data_in_buffer() const
{
    // Never more than was written: consumers read this many bytes from the
    // buffer's base, some without looking at IS_INCOMPLETE.
    const uint64_t data = data_size;
    const uint64_t filled = size_filled;
    return std::min(data, filled);
}

uint64_t Buffer::delivered_height() const
{
    // Each field read once: the frame path may be writing the next frame.
    const uint64_t data = data_size;
    const uint64_t filled = size_filled;
    const uint64_t lines = height;
    if (data == 0)
        return 0;
    if (filled >= data)
        return lines;
    // A frame cut at the buffer's end: the lines that arrived whole.
    const uint64_t line = lines == 0 ? 0 : data / lines;
    return line == 0 ? 0 : std::min(lines, filled / line);
}

Buffer_with_internal_memory::Buffer_with_internal_memory(uint64_t size_, void* userPointer)
    : Buffer_with_internal_memory(allocate(size_), size_, userPointer)
{
}

Buffer_with_internal_memory::Buffer_with_internal_memory(std::unique_ptr<uint8_t[]> memory_, uint64_t size_,
                                                         void* userPointer)
    : Buffer(memory_.get(), size_, userPointer, false), memory(std::move(memory_))
{
}

std::unique_ptr<uint8_t[]> Buffer_with_internal_memory::allocate(uint64_t size_)
{
    // A size the address space cannot hold is refused before the allocator sees it.
    if (size_ > static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()))
        throw std::bad_alloc();
    auto* bytes = new (std::nothrow) uint8_t[static_cast<size_t>(size_)];
    if (bytes == nullptr)
        throw std::bad_alloc();
    // Fresh memory is mapped on first write: one write per page now, so that
    // the first frames do not pay thousands of page faults inside the frame
    // callback. 4 KiB is the smallest page of every target.
    constexpr size_t page = 4096;
    for (size_t offset = 0; offset < size_; offset += page)
        bytes[offset] = 0;
    return std::unique_ptr<uint8_t[]>(bytes);
}

// ---------------------------------------------------------------- AnnouncedBuffers
namespace {

constexpr size_t lowbit(size_t i) { return i & (~i + 1); }

} // namespace

void AnnouncedBuffers::add(std::shared_ptr<Buffer> buffer)
{
    // Node i counts places i - lowbit(i) + 1 to i: the new place, and the
    // nodes below it that together cover the others.
    const size_t node = places_.size() + 1;
    size_t taken = 1;
    for (size_t j = node - 1; j > node - lowbit(node); j -= lowbit(j))
        taken += taken_[j - 1];

    const auto base = bases_.insert(buffer->base);
    try {
        places_.push_back(nullptr);
        try {
            taken_.push_back(taken);
        } catch (...) {
            places_.pop_back();
            throw;
        }
    } catch (...) {
        bases_.erase(base);
        throw;
    }
    buffer->announced_at_ = node - 1;
    places_.back() = std::move(buffer);
    ++count_;
}

std::shared_ptr<Buffer> AnnouncedBuffers::remove(const Buffer& buffer) noexcept
{
    const size_t place = buffer.announced_at_;
    std::shared_ptr<Buffer> removed = std::move(places_[place]);
    --count_;
    // One entry of this memory: a consumer may have announced memory that
    // the producer had allocated for another buffer.
    bases_.erase(bases_.find(removed->base));
    if (place + 1 == places_.size()) {
        // The newest place, and the gaps before it, simply go: no node
        // counts a place after itself.
        while (!places_.empty() && !places_.back())
            places_.pop_back();
        taken_.resize(places_.size());
        return removed;
    }
    for (size_t node = place + 1; node <= taken_.size(); node += lowbit(node))
        --taken_[node - 1];
    if (places_.size() - count_ > count_)
        close_gaps();
    return removed;
}

void AnnouncedBuffers::close_gaps() noexcept
{
    size_t kept = 0;
    for (size_t place = 0; place < places_.size(); ++place) {
        if (!places_[place])
            continue;
        places_[place]->announced_at_ = kept;
        if (place != kept)
            places_[kept] = std::move(places_[place]);
        ++kept;
    }
    places_.resize(kept);
    taken_.resize(kept);
    // Every place taken: node i counts lowbit(i) places.
    for (size_t node = 1; node <= kept; ++node)
        taken_[node - 1] = lowbit(node);
}

Buffer& AnnouncedBuffers::at(size_t index) const noexcept
{
    if (places_.size() == count_)
        return *places_[index];
    // The place whose prefix of taken places holds index + 1 of them.
    size_t node = 0;
    size_t remaining = index + 1;
    for (size_t step = std::bit_floor(taken_.size()); step != 0; step >>= 1) {
        if (node + step <= taken_.size() && taken_[node + step - 1] < remaining) {
            node += step;
            remaining -= taken_[node - 1];
        }
    }
    return *places_[node];
}

void AnnouncedBuffers::take_all(std::vector<std::shared_ptr<Buffer>>& out) noexcept
{
    out.swap(places_);
    taken_.clear();
    bases_.clear();
    count_ = 0;
}

} // namespace GenTL::Producer
