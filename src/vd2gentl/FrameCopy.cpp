#include "FrameCopy.hpp"

#include "PixelFormats.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace VDGenTL {

void copy_frame_data(const VidorraLib::FrameTypeInfo& type, const std::uint8_t* data, void* destination,
                     std::uint64_t n)
{
    if (data == nullptr || destination == nullptr)
        return;
    n = std::min(n, type.buffer_size);
    auto* out = static_cast<std::uint8_t*>(destination);
    if (!subtype_is_bottom_up(type.subtype) || type.height < 0) {
        std::memcpy(out, data, n);
        return;
    }
    if (type.width <= 0)
        return;
    const std::uint64_t line = static_cast<std::uint64_t>(type.width) * VidorraLib::getBitsPerPixel(type.subtype) / 8;
    if (line == 0)
        return;
    // Only rows that lie wholly inside the frame's data.
    const std::uint64_t rows =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(type.height), type.buffer_size / line);
    // Destination row i is source row rows - 1 - i. The source is read
    // forwards (the last partial destination row first): read backwards, a
    // large frame copies at two thirds of memcpy's speed.
    const std::uint64_t whole = std::min(rows, n / line);
    if (whole < rows && n > whole * line)
        std::memcpy(out + whole * line, data + (rows - 1 - whole) * line, n - whole * line);
    for (std::uint64_t j = rows - whole; j < rows; ++j)
        std::memcpy(out + (rows - 1 - j) * line, data + j * line, line);
}

void fill_buffer(GenTL::Producer::Buffer& buffer, const VidorraLib::FrameBuffer& frame, std::uint64_t frame_id)
{
    const VidorraLib::FrameTypeInfo& type = frame.getFrameType();
    const std::uint64_t frame_size = type.buffer_size;
    const std::uint64_t n = std::min(frame_size, buffer.size);
    copy_frame_data(frame, buffer.base, n);

    const VidorraLib::SampleDescription sample = frame.getSampleDesc();
    buffer.size_filled = n;
    buffer.frame_id = frame_id;
    buffer.timestamp = sample.timestamp;
    buffer.new_data = true;
    buffer.complete = n >= frame_size;
    buffer.contains_chunk_data = false;
    buffer.chunk_layout_id = 0;
    buffer.width = type.width > 0 ? static_cast<std::uint64_t>(type.width) : 0;
    // A negative height is a top-down image of that many rows.
    buffer.height = static_cast<std::uint64_t>(std::llabs(static_cast<long long>(type.height)));
    buffer.pixel_format = subtype_to_pfnc(type.subtype);
    buffer.pixel_format_namespace = GenTL::PIXELFORMAT_NAMESPACE_PFNC_32BIT; // the codes are PFNC codes
    buffer.x_padding = 0;
    buffer.data_size = frame_size;
}

} // namespace VDGenTL
