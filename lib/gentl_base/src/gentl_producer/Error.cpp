#include "Error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace GenTL {

namespace {

// The calling thread's last failure. Zero-initialised for every new thread.
struct LastErrorRecord {
    char text[256];
    GC_ERROR code;
};
thread_local LastErrorRecord t_lastError{};

constexpr size_t kMaxStoredText = sizeof(LastErrorRecord::text) - 1;

// Length of the longest prefix of `text` that is at most `limit` bytes and
// does not end inside a UTF-8 sequence. Only continuation bytes are stepped
// over (at most three), so text that is not UTF-8 is still cut at `limit`.
size_t utf8_safe_prefix(std::string_view text, size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    size_t cut = limit;
    for (int steps = 0; steps < 3 && cut > 0; ++steps) {
        const auto next = static_cast<unsigned char>(text[cut]);
        if ((next & 0xC0) != 0x80)
            return cut; // the byte after the cut starts a character
        --cut;
    }
    const auto next = static_cast<unsigned char>(text[cut]);
    return (next & 0xC0) == 0x80 ? limit : cut;
}

} // namespace

std::string Error::message_or_default() const { return message.empty() ? gc_error_text(code) : message; }

std::string gc_error_text(GC_ERROR code)
{
    switch (code) {
    case GC_ERR_SUCCESS: return "No Error";
    case GC_ERR_ERROR: return "Generic Error";
    case GC_ERR_NOT_INITIALIZED: return "GCInitLib was not called";
    case GC_ERR_NOT_IMPLEMENTED: return "Function is not implemented";
    case GC_ERR_RESOURCE_IN_USE: return "Resource in use";
    case GC_ERR_ACCESS_DENIED: return "Access Denied";
    case GC_ERR_INVALID_HANDLE: return "Invalid Handle";
    case GC_ERR_INVALID_ID: return "Invalid ID specified";
    case GC_ERR_NO_DATA: return "No Data";
    case GC_ERR_INVALID_PARAMETER: return "Invalid Parameter";
    case GC_ERR_IO: return "IO Error";
    case GC_ERR_TIMEOUT: return "Timeout";
    case GC_ERR_ABORT: return "Operation Aborted";
    case GC_ERR_INVALID_BUFFER: return "Invalid Buffer";
    case GC_ERR_NOT_AVAILABLE: return "Not Available";
    case GC_ERR_INVALID_ADDRESS: return "Invalid Address";
    case GC_ERR_BUFFER_TOO_SMALL: return "Buffer too small";
    case GC_ERR_INVALID_INDEX: return "Invalid Index";
    case GC_ERR_PARSING_CHUNK_DATA: return "Error parsing chunk data";
    case GC_ERR_INVALID_VALUE: return "Invalid Value specified";
    case GC_ERR_RESOURCE_EXHAUSTED: return "Resource Exhausted";
    case GC_ERR_OUT_OF_MEMORY: return "Out of memory";
    case GC_ERR_BUSY: return "Busy";
    case GC_ERR_AMBIGUOUS: return "Ambiguous";
    default: return fmt::format("Unknown Error ID: {}", code);
    }
}

GC_ERROR store_last_error(const Error& error)
{
    if (error.code == GC_ERR_SUCCESS)
        return GC_ERR_SUCCESS;
    LastErrorRecord& record = t_lastError;
    record.code = error.code;
    std::string text;
    try {
        text = error.message_or_default();
    } catch (...) {
        // Out of memory while building the text: keep the code at least.
    }
    const size_t length = utf8_safe_prefix(text, kMaxStoredText);
    std::memcpy(record.text, text.data(), length);
    record.text[length] = '\0';
    return error.code;
}

Error get_last_error()
{
    const LastErrorRecord& record = t_lastError;
    return Error{record.code, std::string(record.text)};
}

} // namespace GenTL
