#pragma once
// How a delivered frame lands in a consumer's buffer: the bytes (bottom-up
// images turned top row first) and the buffer's frame information.
#include "Buffer.hpp"

#include "vidorra/vidorra.hpp"

#include <cstdint>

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
// frame information.
void fill_buffer(GenTL::Producer::Buffer& buffer, const VidorraLib::FrameBuffer& frame);

} // namespace VDGenTL
