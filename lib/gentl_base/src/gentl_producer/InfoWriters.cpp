/*
 * Implements the info writers. Each typed writer stores its data type first, and fails when piType
 * is null. It then passes the value to a shared core. That core checks piSize, reports the needed
 * size, answers a size query when pBuffer is null, and copies bytes only into a buffer big enough
 * to hold them. Strings count a terminating zero in their size and zero-fill the caller's buffer.
 * read_info_text drives a string query from the reading side: it asks for the size, then fetches
 * at that size, for at most four rounds.
 */
#include "InfoWriters.hpp"

#include <cstring>

namespace GenTL::Producer {

namespace {

Error null_size() { return Error{GC_ERR_INVALID_PARAMETER, "piSize == nullptr"}; }
Error null_type() { return Error{GC_ERR_INVALID_PARAMETER, "piType == nullptr"}; }
Error too_small() { return Error{GC_ERR_BUFFER_TOO_SMALL, "Buffer too small"}; }

// Consumers hand in byte buffers of any alignment: values are copied, not assigned.
template <class T>
Error write_raw(void* pBuffer, size_t* piSize, const T& value)
{
    if (piSize == nullptr)
        return null_size();
    // The caller's capacity must be read before *piSize is overwritten with the needed size.
    const size_t callerSize = *piSize;
    *piSize = sizeof(T); // tells the needed size even when the next test fails
    if (pBuffer == nullptr)
        return {};
    // Example: an int32_t with *piSize of 2 leaves *piSize at 4 and returns
    // GC_ERR_BUFFER_TOO_SMALL, with the buffer untouched.
    if (callerSize < sizeof(T))
        return too_small();
    std::memcpy(pBuffer, &value, sizeof(T));
    return {};
}

} // namespace

template <class T>
Error write_info_value(T* pBuffer, size_t* piSize, T value)
{
    return write_raw<T>(pBuffer, piSize, value);
}
template Error write_info_value<int32_t>(int32_t*, size_t*, int32_t);
template Error write_info_value<uint32_t>(uint32_t*, size_t*, uint32_t);
template Error write_info_value<uint64_t>(uint64_t*, size_t*, uint64_t);
template Error write_info_value<void*>(void**, size_t*, void*);

Error write_info_string_value(char* pBuffer, size_t* piSize, std::string_view text)
{
    if (piSize == nullptr)
        return null_size();
    const size_t callerSize = *piSize;
    // The size counts the terminating zero, so "abc" needs 4 bytes, and an empty text needs 1.
    const size_t needed = text.size() + 1;
    *piSize = needed;
    if (pBuffer == nullptr)
        return {};
    if (callerSize < needed)
        return too_small();
    // The whole capacity is cleared, not just the needed bytes, so the terminator at text.size()
    // and any padding after it read as zeros.
    std::memset(pBuffer, 0, callerSize);
    // The copy is skipped for an empty text, so an empty view's data pointer never reaches memcpy.
    if (!text.empty())
        std::memcpy(pBuffer, text.data(), text.size());
    return {};
}

namespace {
template <class T>
Error write_typed(INFO_DATATYPE* piType, INFO_DATATYPE type, void* pBuffer, size_t* piSize, T value)
{
    // *piType is set before the size checks, so it is set even when the value is not written.
    if (piType == nullptr)
        return null_type();
    *piType = type;
    return write_info_value<T>(static_cast<T*>(pBuffer), piSize, value);
}
} // namespace

Error write_info_string(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, std::string_view text)
{
    if (piType == nullptr)
        return null_type();
    *piType = INFO_DATATYPE_STRING;
    return write_info_string_value(static_cast<char*>(pBuffer), piSize, text);
}

Error write_info_int32(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, int32_t value)
{
    return write_typed<int32_t>(piType, INFO_DATATYPE_INT32, pBuffer, piSize, value);
}

Error write_info_uint32(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, uint32_t value)
{
    return write_typed<uint32_t>(piType, INFO_DATATYPE_UINT32, pBuffer, piSize, value);
}

Error write_info_uint64(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, uint64_t value)
{
    return write_typed<uint64_t>(piType, INFO_DATATYPE_UINT64, pBuffer, piSize, value);
}

Error write_info_ptr(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, void* value)
{
    return write_typed<void*>(piType, INFO_DATATYPE_PTR, pBuffer, piSize, value);
}

Error write_info_sizet(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, uint64_t value)
{
    return write_typed<uint64_t>(piType, INFO_DATATYPE_SIZET, pBuffer, piSize, value);
}

Error write_info_bool8(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, bool value)
{
    if (piType == nullptr)
        return null_type();
    *piType = INFO_DATATYPE_BOOL8;
    // A bool goes out as one byte holding 0 or 1, with a size of 1.
    const unsigned char byte = value ? 1 : 0;
    return write_raw<unsigned char>(pBuffer, piSize, byte);
}

Error write_info_buffer(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, const void* data, size_t length)
{
    if (piType == nullptr)
        return null_type();
    if (piSize == nullptr)
        return null_size();
    *piType = INFO_DATATYPE_BUFFER;
    const size_t callerSize = *piSize;
    *piSize = length;
    if (pBuffer == nullptr)
        return {};
    if (callerSize < length)
        return too_small();
    // With a zero length, memcpy is never given `data`, which may then be null.
    if (length != 0)
        std::memcpy(pBuffer, data, length);
    return {};
}

Error read_info_text(const std::function<Error(char* pBuffer, size_t* piSize)>& query, std::string& text)
{
    size_t size = 0;
    // The first call is a size query with a null buffer; if it fails, that error is returned
    // without any fetch.
    Error e = query(nullptr, &size);
    // A text may grow between the two calls (a list updated meanwhile); a
    // few rounds settle any real change.
    for (int round = 0; e.ok() && round < 4; ++round) {
        // The string is sized to the reported size, which counts the terminator.
        text.assign(size, '\0');
        e = query(text.data(), &size);
        if (e.ok()) {
            // The text is cut at its first zero, which drops the terminator and any padding the
            // provider zero-filled.
            text.resize(std::strlen(text.c_str()));
            return {};
        }
        // Only a too-small answer is retried; any other error ends the loop and is returned.
        if (e.code != GC_ERR_BUFFER_TOO_SMALL)
            break;
        // The failed query has already written the new needed size into `size`, so the next round
        // fetches at that size. Example: a fetch at 10 answers too small with a size of 14, so the
        // next round fetches at 14.
        e = {};
    }
    // After four rounds that were all too small, the loop ends with no error; it reports too small
    // instead of returning a partial text.
    if (e.ok())
        e = too_small();
    return e;
}

} // namespace GenTL::Producer
