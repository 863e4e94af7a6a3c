#pragma once
// How a delivered frame lands in a consumer's buffer: the bytes (bottom-up
// images turned top row first) and the buffer's frame information.
#include "Buffer.hpp"

#include "vidorra/vidorra.hpp"

#include <cstdint>
#include <optional>

namespace VDGenTL {

// Copies the first n bytes of the frame's image into destination, top row
// first. Bottom-up subtypes (the DirectShow RGB ones and "RGB6") are copied
// row by row from the last row up; a negative height marks a top-down image,
// copied like every other subtype in one piece. Reads nothing outside the
// frame's buffer_size bytes and writes nothing past destination + n: a frame
// type whose rows do not fit its buffer size copies only the rows that do.
void copy_frame_data(const VidorraLib::FrameTypeInfo& type, const std::uint8_t* data, void* destination,
                     std::uint64_t n);
inline void copy_frame_data(const VidorraLib::FrameBuffer& frame, void* destination, std::uint64_t n)
{
    copy_frame_data(frame.getFrameType(), frame.getPtr(), destination, n);
}

// Copies the frame into the buffer (as much as fits) and fills the buffer's
// frame information, with frame_id as its id.
void fill_buffer(GenTL::Producer::Buffer& buffer, const VidorraLib::FrameBuffer& frame, std::uint64_t frame_id);

// The ids of one opening of a stream. The SDK numbers the frames of each
// live run from 0, and the producer restarts live mode for its own writes
// (frame rate, format); a consumer counts lost frames from the gaps between
// ids. A number that does not rise above the one before starts a new run,
// whose ids follow on from the last: they rise for as long as the stream is
// open, and a gap within a run stays a gap.
class FrameIds {
public:
    std::uint64_t next(std::uint64_t frame_number)
    {
        if (last_ && frame_number <= *last_)
            offset_ += *last_ + 1;
        last_ = frame_number;
        return offset_ + frame_number;
    }
    // A new opening: the ids are the SDK's numbers again.
    void reset() { *this = FrameIds{}; }

private:
    std::uint64_t offset_ = 0;
    std::optional<std::uint64_t> last_;
};

} // namespace VDGenTL
