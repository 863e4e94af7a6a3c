#pragma once
// Typed writers for the (piType, pBuffer, piSize) triple of every GenTL
// info query. They apply the pointer checks, the size query (null pBuffer),
// the too-small buffer rule and the string layout in one place.
#include "Error.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace GenTL::Producer {

// Untyped cores. write_info_value exists for int32_t, uint32_t, uint64_t and void*.
template <class T>
Error write_info_value(T* pBuffer, size_t* piSize, T value);
extern template Error write_info_value<int32_t>(int32_t*, size_t*, int32_t);
extern template Error write_info_value<uint32_t>(uint32_t*, size_t*, uint32_t);
extern template Error write_info_value<uint64_t>(uint64_t*, size_t*, uint64_t);
extern template Error write_info_value<void*>(void**, size_t*, void*);

// Zero-fills the caller's whole buffer (*piSize bytes) before copying the text.
Error write_info_string_value(char* pBuffer, size_t* piSize, std::string_view text);

Error write_info_string(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, std::string_view text);
Error write_info_int32(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, int32_t value);
Error write_info_uint32(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, uint32_t value);
Error write_info_uint64(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, uint64_t value);
Error write_info_ptr(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, void* value);
Error write_info_bool8(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, bool value);
Error write_info_sizet(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, uint64_t value);
Error write_info_buffer(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, const void* data, size_t length);

// The reading side: the whole text a string query (buffer, size) answers,
// however long. Its size is asked first; a text that grew before it was
// fetched is asked for again at its new size.
Error read_info_text(const std::function<Error(char* pBuffer, size_t* piSize)>& query, std::string& text);

} // namespace GenTL::Producer
