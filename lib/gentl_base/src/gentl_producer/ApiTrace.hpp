#pragma once
// Tracing of the exported calls: a process-wide category mask and two
// gates in front of the API-trace logger, the three line formats, and the
// argument dumpers that turn an export's arguments into text.
//
// Every export asks api_trace_gate before its entry line and
// api_result_gate before its result line; only a non-null logger makes it
// build any text. The mask is 0 after loading, so nothing is traced.
#include "Error.hpp"
#include "Logger.hpp"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <source_location>
#include <string>
#include <type_traits>

namespace GenTL::Producer {

// Trace category of each export unit.
namespace TraceCategory {
inline constexpr uint32_t core = 0x1;
inline constexpr uint32_t data_stream = 0x2;
inline constexpr uint32_t device = 0x4;
inline constexpr uint32_t event = 0x8;
inline constexpr uint32_t iface = 0x10; // not "interface": a macro in Windows COM headers
inline constexpr uint32_t port = 0x20;
inline constexpr uint32_t transport_layer = 0x40;
// Added by the three calls a consumer makes once per delivered buffer.
inline constexpr uint32_t per_buffer = 0x100;
} // namespace TraceCategory

namespace detail {
// Relaxed atomic: a plain load and store on every target, without a data race.
extern std::atomic<uint32_t> g_apiLogCategories;
} // namespace detail

void set_api_log_categories(uint32_t mask);
inline uint32_t api_log_categories() { return detail::g_apiLogCategories.load(std::memory_order_relaxed); }

// The API-trace logger when the category passes the mask (category 0 always
// does; several bits pass when any one is set) and the logger admits `level`.
spdlog::logger* get_api_logger(uint32_t category, int level);
// The gates of every export: inline, so that an untraced call costs one
// load and a test.
inline spdlog::logger* api_trace_gate(uint32_t category) // level trace
{
    if (category != 0 && (api_log_categories() & category) == 0)
        return nullptr;
    return get_api_logger(category, LogLevel::trace);
}
inline spdlog::logger* api_result_gate(uint32_t category) // level info
{
    if (category != 0 && (api_log_categories() & category) == 0)
        return nullptr;
    return get_api_logger(category, LogLevel::info);
}

// ">> {name}( {args} );" at trace.
void trace_call_enter(spdlog::logger* logger, const char* apiName, const std::string& args,
                      const std::source_location& where = std::source_location::current());
// "<< {name}( {outs} ) SUCCEEDED" at trace.
void trace_call_succeeded(spdlog::logger* logger, const char* apiName, const std::string& outs,
                          const std::source_location& where = std::source_location::current());
// "<< {name}( ... ) FAILED with return = {GC_ERR_...}, message: '{text}'" at info.
void trace_call_failed(spdlog::logger* logger, const char* apiName, const Error& error,
                       const std::source_location& where = std::source_location::current());
// The failure line for an export that leaves early, named by the function
// name of `where`.
void trace_failure(uint32_t category, const Error& error,
                   const std::source_location& where = std::source_location::current());

namespace Debug {

// Enumerator name of a value of one GenTL enumeration, identified by its
// enum tag (TL_INFO_CMD_LIST, GC_ERROR_LIST, ...); empty when not listed.
template <class Tag>
std::string_view enumerator_name(int32_t value);

#define VD_GENTL_DUMP_ENUMS(X)                                                                                         \
    X(ACQ_QUEUE_TYPE_LIST)                                                                                             \
    X(ACQ_START_FLAGS_LIST)                                                                                            \
    X(ACQ_STOP_FLAGS_LIST)                                                                                             \
    X(BUFFER_INFO_CMD_LIST)                                                                                            \
    X(DEVICE_ACCESS_FLAGS_LIST)                                                                                        \
    X(DEVICE_INFO_CMD_LIST)                                                                                            \
    X(EVENT_DATA_INFO_CMD_LIST)                                                                                        \
    X(EVENT_INFO_CMD_LIST)                                                                                             \
    X(EVENT_TYPE_LIST)                                                                                                 \
    X(GC_ERROR_LIST)                                                                                                   \
    X(INFO_DATATYPE_LIST)                                                                                              \
    X(INTERFACE_INFO_CMD_LIST)                                                                                         \
    X(PORT_INFO_CMD_LIST)                                                                                              \
    X(STREAM_INFO_CMD_LIST)                                                                                            \
    X(TL_INFO_CMD_LIST)                                                                                                \
    X(URL_INFO_CMD_LIST)
#define VD_GENTL_DECLARE_ENUM_NAMER(tag)                                                                               \
    template <>                                                                                                        \
    std::string_view enumerator_name<tag>(int32_t value);
VD_GENTL_DUMP_ENUMS(VD_GENTL_DECLARE_ENUM_NAMER)
#undef VD_GENTL_DECLARE_ENUM_NAMER

using EnumNamer = std::string_view (*)(int32_t);

// "{name} = {enumerator}", or the value in signed decimal when not listed.
std::string dump_enum(const char* name, EnumNamer namer, int32_t value);
template <class Tag>
std::string dump_enum(const char* name, int32_t value)
{
    return dump_enum(name, &enumerator_name<Tag>, value);
}

// Argument wrappers for dump_value: GenTL enumerations are plain int32_t,
// so the enumeration has to be named.
struct EnumArg {
    EnumNamer namer;
    int32_t value;
};
struct EnumPtrArg {
    EnumNamer namer;
    const int32_t* pointer;
};
template <class Tag>
EnumArg as_enum(int32_t value)
{
    return {&enumerator_name<Tag>, value};
}
template <class Tag>
EnumPtrArg as_enum_ptr(const int32_t* pointer)
{
    return {&enumerator_name<Tag>, pointer};
}

// Text passed through for the log: cut before the first CR (or, without
// one, the first LF), followed by " (...)".
std::string shorten_for_log(const std::string& text);

// "{name} = {value:#x}", the name taken between the first '{' and the last
// '}' of `callText` (e.g. "Debug::dump_hex{ iAddress }").
std::string dump_hex(const char* callText, uint64_t value);
// Up to 16 bytes in hex: "{name} = <0102...> Bytes" ("... " after 16), the
// name between the first '(' and the last ',' of `callText`.
std::string dump_buffer(const char* callText, const void* data, size_t size);
// An info result printed by its data type, the name between the first '('
// and the first ',' of `callText`.
std::string dump_void_ptr(const char* callText, const void* pBuffer, const INFO_DATATYPE* piType);

namespace detail {
void append_separator(std::string& out);
void append_handle(std::string& out, const char* name, const void* value);
void append_text(std::string& out, const char* name, const char* value);
void append_number(std::string& out, const char* name, uint64_t value);
void append_signed(std::string& out, const char* name, int64_t value);
void append_pointed_number(std::string& out, const char* name, const void* pointer, size_t width);
void append_pointed_flag(std::string& out, const char* name, const void* pointer);
void append_pointed_handle(std::string& out, const char* name, const void* const* pointer);
void append_enum(std::string& out, const char* name, const EnumArg& value);
void append_pointed_enum(std::string& out, const char* name, const EnumPtrArg& value);

template <class T>
inline constexpr bool always_false = false;

template <class T>
void append_pair(std::string& out, const char* name, T value)
{
    append_separator(out);
    if constexpr (std::is_same_v<T, EnumArg>) {
        append_enum(out, name, value);
    } else if constexpr (std::is_same_v<T, EnumPtrArg>) {
        append_pointed_enum(out, name, value);
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        append_handle(out, name, nullptr);
    } else if constexpr (std::is_pointer_v<T>) {
        using P = std::remove_cv_t<std::remove_pointer_t<T>>;
        if constexpr (std::is_same_v<P, char>) {
            append_text(out, name, value);
        } else if constexpr (std::is_same_v<P, bool> || std::is_same_v<P, unsigned char>) {
            append_pointed_flag(out, name, value);
        } else if constexpr (std::is_integral_v<P> && std::is_unsigned_v<P>) {
            append_pointed_number(out, name, value, sizeof(P));
        } else if constexpr (std::is_pointer_v<P>) {
            append_pointed_handle(out, name, reinterpret_cast<const void* const*>(value));
        } else {
            append_handle(out, name, value);
        }
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>) {
        append_number(out, name, value);
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        append_signed(out, name, value);
    } else {
        static_assert(always_false<T>, "no dumper for this argument kind");
    }
}

inline void append_items(std::string&) {}

template <class... Rest>
void append_items(std::string& out, const std::string& piece, const Rest&... rest);

template <class V, class... Rest>
void append_items(std::string& out, const char* name, const V& value, const Rest&... rest)
{
    append_pair<std::decay_t<const V>>(out, name, value); // a string literal arrives as an array

    append_items(out, rest...);
}

template <class... Rest>
void append_items(std::string& out, const std::string& piece, const Rest&... rest)
{
    append_separator(out);
    out += piece;
    append_items(out, rest...);
}
} // namespace detail

// The argument text of a trace line: pairs of parameter name and value,
// each printed by the kind of the value, joined with ", ". A std::string in
// place of a name is taken as an already formatted item (dump_hex,
// dump_buffer, dump_void_ptr, dump_enum).
//   handle / pointer       "h = 0x1a2b" or "h = <null>"
//   const char* text       "s = \"text\"" (shortened) or "s = <null>"
//   uint32_t / uint64_t    "i = 42"
//   as_enum<TAG>(v)        "i = STREAM_INFO_ID"
//   uint32_t* / size_t*    "*p = 42" or "p = <null>"
//   bool8_t*               "*p = true" or "p = <null>"
//   as_enum_ptr<TAG>(p)    "*p = INFO_DATATYPE_STRING" or "p = <null>"
//   void** (handle out)    "*p = 0x1a2b", "*p = <null>" or "p = <null>"
template <class... Args>
std::string dump_value(const Args&... args)
{
    std::string out;
    detail::append_items(out, args...);
    return out;
}

} // namespace Debug

} // namespace GenTL::Producer
