/*
 * Formats the trace lines of GenTL API calls and the text of their arguments. A global category
 * mask, set by set_api_log_categories, and the logger's level decide through get_api_logger
 * whether a call is traced at all. When a logger is returned, the trace_call_* functions write an
 * entry line, a success line or a failure line for it. The Debug helpers build the argument text
 * as "name = value" pieces. They turn enum values into names through per-enum switch tables and
 * read values behind pointers with memcpy, so an argument need not be aligned.
 */
#include "ApiTrace.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstring>

namespace GenTL::Producer {

// Starts at zero, so every nonzero category is filtered out until set_api_log_categories stores a
// mask; category 0 is not affected by it.
std::atomic<uint32_t> detail::g_apiLogCategories{0};

// The store is relaxed: readers see the new mask eventually, with no ordering against any other
// memory.
void set_api_log_categories(uint32_t mask) { detail::g_apiLogCategories.store(mask, std::memory_order_relaxed); }

// Returns nullptr when either gate fails, so callers can skip building argument text. Example:
// with mask 0b0101, category 0b0010 gives nullptr, category 0b0100 passes on to the level check,
// and category 0 always skips the mask test.
spdlog::logger* get_api_logger(uint32_t category, int level)
{
    if (category != 0 && (api_log_categories() & category) == 0)
        return nullptr;
    spdlog::logger* logger = api_logger();
    return logger_admits(logger, level) ? logger : nullptr;
}

// A null logger makes this a no-op, so the result of get_api_logger can be passed straight in;
// args is the already joined argument text.
void trace_call_enter(spdlog::logger* logger, const char* apiName, const std::string& args,
                      const std::source_location& where)
{
    if (logger == nullptr)
        return;
    log_line(logger, LogLevel::trace, where, fmt::format(">> {}( {} );", apiName, args));
}

// Mirrors the entry line with "<<" and "SUCCEEDED"; outs carries the output arguments rather than
// the inputs.
void trace_call_succeeded(spdlog::logger* logger, const char* apiName, const std::string& outs,
                          const std::source_location& where)
{
    if (logger == nullptr)
        return;
    log_line(logger, LogLevel::trace, where, fmt::format("<< {}( {} ) SUCCEEDED", apiName, outs));
}

// Written at info rather than trace, so a logger whose level filters out trace still records
// failures. The code is printed through dump_enum under the name "return", e.g. "return =
// GC_ERR_TIMEOUT"; a code missing from the table prints as its number.
void trace_call_failed(spdlog::logger* logger, const char* apiName, const Error& error,
                       const std::source_location& where)
{
    if (logger == nullptr)
        return;
    log_line(logger, LogLevel::info, where,
             fmt::format("<< {}( ... ) FAILED with {}, message: '{}'", apiName,
                         Debug::dump_enum<GC_ERROR_LIST>("return", error.code), error.message_or_default()));
}

// The API name is where.function_name(), the compiler's name for the function at the source
// location, so no separate name is needed; nothing is logged unless api_result_gate returns a
// logger.
void trace_failure(uint32_t category, const Error& error, const std::source_location& where)
{
    if (spdlog::logger* logger = api_result_gate(category))
        trace_call_failed(logger, where.function_name(), error, where);
}

namespace Debug {

// clang-format off
#define VD_NAME(x)                                                                                                     \
    case x:                                                                                                            \
        return #x;
// Adjacent string literals join, so VD_PREFIXED_NAME("EVENT_TYPE::", EVENT_ERROR) returns
// "EVENT_TYPE::EVENT_ERROR".
#define VD_PREFIXED_NAME(prefix, x)                                                                                    \
    case x:                                                                                                            \
        return prefix #x;
// clang-format on

template <>
std::string_view enumerator_name<ACQ_QUEUE_TYPE_LIST>(int32_t value)
{
    // Each table lists one enum's named values; any other value, e.g. ACQ_QUEUE_CUSTOM_ID + 1,
    // falls out of the switch to the empty view.
    switch (value) {
        VD_NAME(ACQ_QUEUE_INPUT_TO_OUTPUT)
        VD_NAME(ACQ_QUEUE_OUTPUT_DISCARD)
        VD_NAME(ACQ_QUEUE_ALL_TO_INPUT)
        VD_NAME(ACQ_QUEUE_UNQUEUED_TO_INPUT)
        VD_NAME(ACQ_QUEUE_ALL_DISCARD)
        VD_NAME(ACQ_QUEUE_CUSTOM_ID)
    }
    // An empty view is the "no name" signal that dump_enum turns into the raw number.
    return {};
}

// Same pattern as above: listed values map to their own spelling, everything else to an empty
// view.
template <>
std::string_view enumerator_name<ACQ_START_FLAGS_LIST>(int32_t value)
{
    switch (value) {
        VD_NAME(ACQ_START_FLAGS_DEFAULT)
        VD_NAME(ACQ_START_FLAGS_CUSTOM_ID)
    }
    return {};
}

template <>
std::string_view enumerator_name<ACQ_STOP_FLAGS_LIST>(int32_t value)
{
    switch (value) {
        VD_NAME(ACQ_STOP_FLAGS_DEFAULT)
        VD_NAME(ACQ_STOP_FLAGS_KILL)
        VD_NAME(ACQ_STOP_FLAGS_CUSTOM_ID)
    }
    return {};
}

template <>
std::string_view enumerator_name<BUFFER_INFO_CMD_LIST>(int32_t value)
{
    switch (value) {
        VD_NAME(BUFFER_INFO_BASE)
        VD_NAME(BUFFER_INFO_SIZE)
        VD_NAME(BUFFER_INFO_USER_PTR)
        VD_NAME(BUFFER_INFO_TIMESTAMP)
        VD_NAME(BUFFER_INFO_NEW_DATA)
        VD_NAME(BUFFER_INFO_IS_QUEUED)
        VD_NAME(BUFFER_INFO_IS_ACQUIRING)
        VD_NAME(BUFFER_INFO_IS_INCOMPLETE)
        VD_NAME(BUFFER_INFO_TLTYPE)
        VD_NAME(BUFFER_INFO_SIZE_FILLED)
        VD_NAME(BUFFER_INFO_WIDTH)
        VD_NAME(BUFFER_INFO_HEIGHT)
        VD_NAME(BUFFER_INFO_XOFFSET)
        VD_NAME(BUFFER_INFO_YOFFSET)
        VD_NAME(BUFFER_INFO_XPADDING)
        VD_NAME(BUFFER_INFO_YPADDING)
        VD_NAME(BUFFER_INFO_FRAMEID)
        VD_NAME(BUFFER_INFO_IMAGEPRESENT)
        VD_NAME(BUFFER_INFO_IMAGEOFFSET)
        VD_NAME(BUFFER_INFO_PAYLOADTYPE)
        VD_NAME(BUFFER_INFO_PIXELFORMAT)
        VD_NAME(BUFFER_INFO_PIXELFORMAT_NAMESPACE)
        VD_NAME(BUFFER_INFO_DELIVERED_IMAGEHEIGHT)
        VD_NAME(BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE)
        VD_NAME(BUFFER_INFO_CHUNKLAYOUTID)
        VD_NAME(BUFFER_INFO_FILENAME)
        VD_NAME(BUFFER_INFO_PIXEL_ENDIANNESS)
        VD_NAME(BUFFER_INFO_DATA_SIZE)
        VD_NAME(BUFFER_INFO_TIMESTAMP_NS)
        VD_NAME(BUFFER_INFO_DATA_LARGER_THAN_BUFFER)
        VD_NAME(BUFFER_INFO_CONTAINS_CHUNKDATA)
        VD_NAME(BUFFER_INFO_IS_COMPOSITE)
        VD_NAME(BUFFER_INFO_CUSTOM_ID)
    }
    return {};
}

template <>
std::string_view enumerator_name<DEVICE_ACCESS_FLAGS_LIST>(int32_t value)
{
    switch (value) {
        VD_NAME(DEVICE_ACCESS_UNKNOWN)
        VD_NAME(DEVICE_ACCESS_NONE)
        VD_NAME(DEVICE_ACCESS_READONLY)
        VD_NAME(DEVICE_ACCESS_CONTROL)
        VD_NAME(DEVICE_ACCESS_EXCLUSIVE)
        VD_NAME(DEVICE_ACCESS_CUSTOM_ID)
    }
    return {};
}

template <>
std::string_view enumerator_name<DEVICE_INFO_CMD_LIST>(int32_t value)
{
    switch (value) {
        VD_NAME(DEVICE_INFO_ID)
        VD_NAME(DEVICE_INFO_VENDOR)
        VD_NAME(DEVICE_INFO_MODEL)
        VD_NAME(DEVICE_INFO_TLTYPE)
        VD_NAME(DEVICE_INFO_DISPLAYNAME)
        VD_NAME(DEVICE_INFO_ACCESS_STATUS)
        VD_NAME(DEVICE_INFO_USER_DEFINED_NAME)
        VD_NAME(DEVICE_INFO_SERIAL_NUMBER)
        VD_NAME(DEVICE_INFO_VERSION)
        VD_NAME(DEVICE_INFO_TIMESTAMP_FREQUENCY)
        VD_NAME(DEVICE_INFO_CUSTOM_ID)
    }
    return {};
}

template <>
std::string_view enumerator_name<EVENT_DATA_INFO_CMD_LIST>(int32_t value)
{
    switch (value) {
        VD_NAME(EVENT_DATA_ID)
        VD_NAME(EVENT_DATA_VALUE)
        VD_NAME(EVENT_DATA_NUMID)
        VD_NAME(EVENT_DATA_CUSTOM_ID)
        VD_NAME(EVENT_DATA_KSV_TIMESTAMP)
        VD_NAME(EVENT_DATA_KSV_FRAMEID)
    }
    return {};
}

template <>
std::string_view enumerator_name<EVENT_INFO_CMD_LIST>(int32_t value)
{
    switch (value) {
        // The names in this table and in the EVENT_TYPE table carry a type prefix, so the printed
        // name also shows which enum it came from.
        VD_PREFIXED_NAME("EVENT_INFO_CMD::", EVENT_EVENT_TYPE)
        VD_PREFIXED_NAME("EVENT_INFO_CMD::", EVENT_NUM_IN_QUEUE)
        VD_PREFIXED_NAME("EVENT_INFO_CMD::", EVENT_NUM_FIRED)
        VD_PREFIXED_NAME("EVENT_INFO_CMD::", EVENT_SIZE_MAX)
        VD_PREFIXED_NAME("EVENT_INFO_CMD::", EVENT_INFO_DATA_SIZE_MAX)
        VD_PREFIXED_NAME("EVENT_INFO_CMD::", EVENT_INFO_CUSTOM_ID)
    }
    return {};
}

template <>
std::string_view enumerator_name<EVENT_TYPE_LIST>(int32_t value)
{
    switch (value) {
        VD_PREFIXED_NAME("EVENT_TYPE::", EVENT_ERROR)
        VD_PREFIXED_NAME("EVENT_TYPE::", EVENT_NEW_BUFFER)
        VD_PREFIXED_NAME("EVENT_TYPE::", EVENT_FEATURE_INVALIDATE)
        VD_PREFIXED_NAME("EVENT_TYPE::", EVENT_FEATURE_CHANGE)
        VD_PREFIXED_NAME("EVENT_TYPE::", EVENT_REMOTE_DEVICE)
        VD_PREFIXED_NAME("EVENT_TYPE::", EVENT_MODULE)
        VD_PREFIXED_NAME("EVENT_TYPE::", EVENT_CUSTOM_ID)
    }
    return {};
}

template <>
std::string_view enumerator_name<GC_ERROR_LIST>(int32_t value)
{
    switch (value) {
        // trace_call_failed uses this table to print error codes.
        VD_NAME(GC_ERR_SUCCESS)
        VD_NAME(GC_ERR_ERROR)
        VD_NAME(GC_ERR_NOT_INITIALIZED)
        VD_NAME(GC_ERR_NOT_IMPLEMENTED)
        VD_NAME(GC_ERR_RESOURCE_IN_USE)
        VD_NAME(GC_ERR_ACCESS_DENIED)
        VD_NAME(GC_ERR_INVALID_HANDLE)
        VD_NAME(GC_ERR_INVALID_ID)
        VD_NAME(GC_ERR_NO_DATA)
        VD_NAME(GC_ERR_INVALID_PARAMETER)
        VD_NAME(GC_ERR_IO)
        VD_NAME(GC_ERR_TIMEOUT)
        VD_NAME(GC_ERR_ABORT)
        VD_NAME(GC_ERR_INVALID_BUFFER)
        VD_NAME(GC_ERR_NOT_AVAILABLE)
        VD_NAME(GC_ERR_INVALID_ADDRESS)
        VD_NAME(GC_ERR_BUFFER_TOO_SMALL)
        VD_NAME(GC_ERR_INVALID_INDEX)
        VD_NAME(GC_ERR_PARSING_CHUNK_DATA)
        VD_NAME(GC_ERR_INVALID_VALUE)
        VD_NAME(GC_ERR_RESOURCE_EXHAUSTED)
        VD_NAME(GC_ERR_OUT_OF_MEMORY)
        VD_NAME(GC_ERR_BUSY)
        VD_NAME(GC_ERR_AMBIGUOUS)
        VD_NAME(GC_ERR_CUSTOM_ID)
    }
    return {};
}

template <>
std::string_view enumerator_name<INFO_DATATYPE_LIST>(int32_t value)
{
    switch (value) {
        VD_NAME(INFO_DATATYPE_UNKNOWN)
        VD_NAME(INFO_DATATYPE_STRING)
        VD_NAME(INFO_DATATYPE_STRINGLIST)
        VD_NAME(INFO_DATATYPE_INT16)
        VD_NAME(INFO_DATATYPE_UINT16)
        VD_NAME(INFO_DATATYPE_INT32)
        VD_NAME(INFO_DATATYPE_UINT32)
        VD_NAME(INFO_DATATYPE_INT64)
        VD_NAME(INFO_DATATYPE_UINT64)
        VD_NAME(INFO_DATATYPE_FLOAT64)
        VD_NAME(INFO_DATATYPE_PTR)
        VD_NAME(INFO_DATATYPE_BOOL8)
        VD_NAME(INFO_DATATYPE_SIZET)
        VD_NAME(INFO_DATATYPE_BUFFER)
        VD_NAME(INFO_DATATYPE_PTRDIFF)
        VD_NAME(INFO_DATATYPE_CUSTOM_ID)
    }
    return {};
}

template <>
std::string_view enumerator_name<INTERFACE_INFO_CMD_LIST>(int32_t value)
{
    switch (value) {
        VD_NAME(INTERFACE_INFO_ID)
        VD_NAME(INTERFACE_INFO_DISPLAYNAME)
        VD_NAME(INTERFACE_INFO_TLTYPE)
        VD_NAME(INTERFACE_INFO_CUSTOM_ID)
    }
    return {};
}

template <>
std::string_view enumerator_name<PORT_INFO_CMD_LIST>(int32_t value)
{
    switch (value) {
        VD_NAME(PORT_INFO_ID)
        VD_NAME(PORT_INFO_VENDOR)
        VD_NAME(PORT_INFO_MODEL)
        VD_NAME(PORT_INFO_TLTYPE)
        VD_NAME(PORT_INFO_MODULE)
        VD_NAME(PORT_INFO_LITTLE_ENDIAN)
        VD_NAME(PORT_INFO_BIG_ENDIAN)
        VD_NAME(PORT_INFO_ACCESS_READ)
        VD_NAME(PORT_INFO_ACCESS_WRITE)
        VD_NAME(PORT_INFO_ACCESS_NA)
        VD_NAME(PORT_INFO_ACCESS_NI)
        VD_NAME(PORT_INFO_VERSION)
        VD_NAME(PORT_INFO_PORTNAME)
        VD_NAME(PORT_INFO_CUSTOM_ID)
    }
    return {};
}

template <>
std::string_view enumerator_name<STREAM_INFO_CMD_LIST>(int32_t value)
{
    switch (value) {
        VD_NAME(STREAM_INFO_ID)
        VD_NAME(STREAM_INFO_NUM_DELIVERED)
        VD_NAME(STREAM_INFO_NUM_UNDERRUN)
        VD_NAME(STREAM_INFO_NUM_ANNOUNCED)
        VD_NAME(STREAM_INFO_NUM_QUEUED)
        VD_NAME(STREAM_INFO_NUM_AWAIT_DELIVERY)
        VD_NAME(STREAM_INFO_NUM_STARTED)
        VD_NAME(STREAM_INFO_PAYLOAD_SIZE)
        VD_NAME(STREAM_INFO_IS_GRABBING)
        VD_NAME(STREAM_INFO_DEFINES_PAYLOADSIZE)
        VD_NAME(STREAM_INFO_TLTYPE)
        VD_NAME(STREAM_INFO_NUM_CHUNKS_MAX)
        VD_NAME(STREAM_INFO_BUF_ANNOUNCE_MIN)
        VD_NAME(STREAM_INFO_BUF_ALIGNMENT)
        VD_NAME(STREAM_INFO_FLOW_TABLE)
        VD_NAME(STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR)
        VD_NAME(STREAM_INFO_CUSTOM_ID)
    }
    return {};
}

template <>
std::string_view enumerator_name<TL_INFO_CMD_LIST>(int32_t value)
{
    switch (value) {
        VD_NAME(TL_INFO_ID)
        VD_NAME(TL_INFO_VENDOR)
        VD_NAME(TL_INFO_MODEL)
        VD_NAME(TL_INFO_VERSION)
        VD_NAME(TL_INFO_TLTYPE)
        VD_NAME(TL_INFO_NAME)
        VD_NAME(TL_INFO_PATHNAME)
        VD_NAME(TL_INFO_DISPLAYNAME)
        VD_NAME(TL_INFO_CHAR_ENCODING)
        VD_NAME(TL_INFO_GENTL_VER_MAJOR)
        VD_NAME(TL_INFO_GENTL_VER_MINOR)
        VD_NAME(TL_INFO_CUSTOM_ID)
    }
    return {};
}

template <>
std::string_view enumerator_name<URL_INFO_CMD_LIST>(int32_t value)
{
    switch (value) {
        VD_NAME(URL_INFO_URL)
        VD_NAME(URL_INFO_SCHEMA_VER_MAJOR)
        VD_NAME(URL_INFO_SCHEMA_VER_MINOR)
        VD_NAME(URL_INFO_FILE_VER_MAJOR)
        VD_NAME(URL_INFO_FILE_VER_MINOR)
        VD_NAME(URL_INFO_FILE_VER_SUBMINOR)
        VD_NAME(URL_INFO_FILE_SHA1_HASH)
        VD_NAME(URL_INFO_FILE_REGISTER_ADDRESS)
        VD_NAME(URL_INFO_FILE_SIZE)
        VD_NAME(URL_INFO_SCHEME)
        VD_NAME(URL_INFO_FILENAME)
        VD_NAME(URL_INFO_CUSTOM_ID)
    }
    return {};
}

#undef VD_NAME
#undef VD_PREFIXED_NAME

// A null namer or an unlisted value prints the number instead. Example: value 9999 with no entry
// gives "cmd = 9999", while a listed value prints its enumerator text.
std::string dump_enum(const char* name, EnumNamer namer, int32_t value)
{
    const std::string_view text = namer != nullptr ? namer(value) : std::string_view{};
    if (text.empty())
        return fmt::format("{} = {}", name, value);
    return fmt::format("{} = {}", name, text);
}

// Keeps only the first line: the cut is at the first '\r', or at the first '\n' when there is no
// '\r'. Example: "abc\ndef" becomes "abc (...)"; text without either character is returned
// unchanged.
std::string shorten_for_log(const std::string& text)
{
    size_t cut = text.find('\r');
    if (cut == std::string::npos)
        cut = text.find('\n');
    if (cut == std::string::npos)
        return text;
    return text.substr(0, cut) + " (...)";
}

namespace {

// The text between the first `open` and the `close` found by `findClose`;
// the whole text when the delimiters are missing.
std::string name_between(const char* callText, char open, char close, bool lastClose)
{
    // A null call text yields an empty name rather than dereferencing null.
    if (callText == nullptr)
        return {};
    const std::string_view text(callText);
    const size_t begin = text.find(open);
    if (begin == std::string_view::npos)
        return std::string(text);
    // lastClose picks the last close character in the whole text; otherwise the first one after
    // open is used. Example: "f(a, b, c)" with '(' and ',' gives "a" for the first comma and "a,
    // b" for the last.
    const size_t end = lastClose ? text.rfind(close) : text.find(close, begin + 1);
    // When close is missing or lies before open, everything after open is kept, e.g. "f(x" gives
    // "x".
    if (end == std::string_view::npos || end <= begin)
        return std::string(text.substr(begin + 1));
    return std::string(text.substr(begin + 1, end - begin - 1));
}

// memcpy copies sizeof(T) bytes without needing T's alignment at p, so fields of packed or
// odd-offset buffers can be read; p must address at least that many bytes.
template <class T>
T read_unaligned(const void* p)
{
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

} // namespace

std::string dump_hex(const char* callText, uint64_t value)
{
    // The name is taken between the first '{' and the last '}' of the call text; the value is
    // printed with a 0x prefix, e.g. 255 gives "0xff".
    return fmt::format("{} = {:#x}", name_between(callText, '{', '}', true), value);
}

std::string dump_buffer(const char* callText, const void* data, size_t size)
{
    // The name runs from the first '(' to the last ','.
    const std::string name = name_between(callText, '(', ',', true);
    // A null pointer is reported only when bytes were claimed; null with size 0 goes on and prints
    // "<> Bytes".
    if (data == nullptr && size != 0)
        return fmt::format("{} = <null>", name);
    std::string out = fmt::format("{} = <", name);
    const auto* bytes = static_cast<const unsigned char*>(data);
    // At most 16 bytes are shown, two lower-case hex digits each. Example: a 20-byte buffer prints
    // 32 digits and then "... > Bytes".
    const size_t shown = size < 16 ? size : 16;
    for (size_t i = 0; i < shown; ++i)
        fmt::format_to(std::back_inserter(out), "{:02x}", bytes[i]);
    if (size > 16)
        out += "... ";
    out += "> Bytes";
    return out;
}

std::string dump_void_ptr(const char* callText, const void* pBuffer, const INFO_DATATYPE* piType)
{
    // Here the name ends at the first ',' after '(', unlike dump_buffer, which takes the last one.
    const std::string name = name_between(callText, '(', ',', false);
    // Without the type, the contents cannot be interpreted, so nothing is read.
    if (piType == nullptr)
        return fmt::format("{} = <no type>", name);
    const INFO_DATATYPE type = *piType;
    const auto address = reinterpret_cast<uintptr_t>(pBuffer);
    switch (type) {
    case INFO_DATATYPE_UNKNOWN:
    case INFO_DATATYPE_STRINGLIST:
    // For these types only the pointer is printed, in hex; nothing is read through it.
    case INFO_DATATYPE_BUFFER: return fmt::format("{} = {:#x}", name, static_cast<uint64_t>(address));
    case INFO_DATATYPE_STRING:
        if (pBuffer == nullptr)
            return fmt::format("(char*){} = <nullptr>", name);
        // The buffer is printed as a NUL-terminated C string.
        return fmt::format("(char*){} = \"{}\"", name, static_cast<const char*>(pBuffer));
    default: break;
    }
    // This second switch only picks the C type name printed in the cast prefix; a type it does not
    // list is reported with its numeric id and the address, and nothing is read.
    const char* cast = nullptr;
    switch (type) {
    case INFO_DATATYPE_INT16: cast = "int16_t"; break;
    case INFO_DATATYPE_UINT16: cast = "uint16_t"; break;
    case INFO_DATATYPE_INT32: cast = "int32_t"; break;
    case INFO_DATATYPE_UINT32: cast = "uint32_t"; break;
    case INFO_DATATYPE_INT64: cast = "int64_t"; break;
    case INFO_DATATYPE_UINT64: cast = "uint64_t"; break;
    case INFO_DATATYPE_FLOAT64: cast = "double"; break;
    case INFO_DATATYPE_PTR: cast = "void*"; break;
    case INFO_DATATYPE_BOOL8: cast = "bool"; break;
    case INFO_DATATYPE_SIZET: cast = "size_t"; break;
    case INFO_DATATYPE_PTRDIFF: cast = "ptrdiff_t"; break;
    default: return fmt::format("(unknown type id={}){} = {:#x}", type, name, static_cast<uint64_t>(address));
    }
    // The type check comes first, so an unknown type id is reported even for a null buffer.
    if (pBuffer == nullptr)
        return fmt::format("{} = <null>", name);
    std::string value;
    switch (type) {
    case INFO_DATATYPE_INT16: value = fmt::format("{}", read_unaligned<int16_t>(pBuffer)); break;
    case INFO_DATATYPE_UINT16: value = fmt::format("{}", read_unaligned<uint16_t>(pBuffer)); break;
    case INFO_DATATYPE_INT32: value = fmt::format("{}", read_unaligned<int32_t>(pBuffer)); break;
    case INFO_DATATYPE_UINT32: value = fmt::format("{}", read_unaligned<uint32_t>(pBuffer)); break;
    case INFO_DATATYPE_INT64: value = fmt::format("{}", read_unaligned<int64_t>(pBuffer)); break;
    case INFO_DATATYPE_UINT64:
    // SIZET is read as 8 bytes, the same as UINT64.
    case INFO_DATATYPE_SIZET: value = fmt::format("{}", read_unaligned<uint64_t>(pBuffer)); break;
    case INFO_DATATYPE_FLOAT64: value = fmt::format("{}", read_unaligned<double>(pBuffer)); break;
    case INFO_DATATYPE_PTR: value = fmt::format("{}", read_unaligned<const void*>(pBuffer)); break;
    // Any nonzero byte counts as true, matching how append_pointed_flag treats bool8 values.
    case INFO_DATATYPE_BOOL8: value = read_unaligned<unsigned char>(pBuffer) != 0 ? "true" : "false"; break;
    case INFO_DATATYPE_PTRDIFF: value = fmt::format("{}", read_unaligned<int64_t>(pBuffer)); break;
    default: break;
    }
    // Example: an INT32 buffer holding -5 with name "pBuffer" prints "*(int32_t*) pBuffer = -5".
    return fmt::format("*({}*) {} = {}", cast, name, value);
}

namespace detail {

// Adds ", " only after an existing piece, so the first argument gets no leading comma and callers
// can call this before every argument.
void append_separator(std::string& out)
{
    if (!out.empty())
        out += ", ";
}

// Handles print as hex addresses, widened through uintptr_t to 64 bits; null prints as "<null>"
// rather than "0x0".
void append_handle(std::string& out, const char* name, const void* value)
{
    if (value == nullptr)
        fmt::format_to(std::back_inserter(out), "{} = <null>", name);
    else
        fmt::format_to(std::back_inserter(out), "{} = {:#x}", name,
                       static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value)));
}

// Only the first line of the text is kept, via shorten_for_log, so the log entry stays on one
// line.
void append_text(std::string& out, const char* name, const char* value)
{
    if (value == nullptr)
        fmt::format_to(std::back_inserter(out), "{} = <null>", name);
    else
        fmt::format_to(std::back_inserter(out), "{} = \"{}\"", name, shorten_for_log(value));
}

// Printed in decimal; append_signed below keeps the sign of negative values.
void append_number(std::string& out, const char* name, uint64_t value)
{
    fmt::format_to(std::back_inserter(out), "{} = {}", name, value);
}

void append_signed(std::string& out, const char* name, int64_t value)
{
    fmt::format_to(std::back_inserter(out), "{} = {}", name, value);
}

// The value is zero-extended into a uint64_t, so a signed field shows as unsigned, e.g. a 2-byte
// -1 prints 65535. Widths 1, 2 and 4 read that many bytes; any other width reads 8.
void append_pointed_number(std::string& out, const char* name, const void* pointer, size_t width)
{
    if (pointer == nullptr) {
        fmt::format_to(std::back_inserter(out), "{} = <null>", name);
        return;
    }
    uint64_t value = 0;
    switch (width) {
    case 1: value = read_unaligned<uint8_t>(pointer); break;
    case 2: value = read_unaligned<uint16_t>(pointer); break;
    case 4: value = read_unaligned<uint32_t>(pointer); break;
    default: value = read_unaligned<uint64_t>(pointer); break;
    }
    fmt::format_to(std::back_inserter(out), "*{} = {}", name, value);
}

// Prints true or false; a null pointer prints "<null>" without the leading '*'.
void append_pointed_flag(std::string& out, const char* name, const void* pointer)
{
    if (pointer == nullptr) {
        fmt::format_to(std::back_inserter(out), "{} = <null>", name);
        return;
    }
    // A C consumer's bool8_t may hold any byte value.
    fmt::format_to(std::back_inserter(out), "*{} = {}", name, read_unaligned<unsigned char>(pointer) != 0);
}

// A null outer pointer prints "name = <null>", while a null handle stored behind it prints "*name
// = <null>", so the two cases stay apart.
void append_pointed_handle(std::string& out, const char* name, const void* const* pointer)
{
    if (pointer == nullptr) {
        fmt::format_to(std::back_inserter(out), "{} = <null>", name);
        return;
    }
    out += '*';
    append_handle(out, name, read_unaligned<const void*>(pointer));
}

// Uses the namer carried with the value, so unnamed values fall back to their number as in
// dump_enum.
void append_enum(std::string& out, const char* name, const EnumArg& value)
{
    out += dump_enum(name, value.namer, value.value);
}

// The pointee is read as a 4-byte int32_t and named like append_enum, with a '*' in front of the
// name.
void append_pointed_enum(std::string& out, const char* name, const EnumPtrArg& value)
{
    if (value.pointer == nullptr) {
        fmt::format_to(std::back_inserter(out), "{} = <null>", name);
        return;
    }
    out += '*';
    out += dump_enum(name, value.namer, read_unaligned<int32_t>(value.pointer));
}

} // namespace detail

} // namespace Debug

} // namespace GenTL::Producer
