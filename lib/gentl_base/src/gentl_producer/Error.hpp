#pragma once
// The result of every internal operation: a GenTL code and a message.
// Errors travel as values up to the export; they are never thrown.
#include "gentl_base/GenTL.h"

#include <string>
#include <utility>

namespace GenTL {

struct [[nodiscard]] Error {
    GC_ERROR code = GC_ERR_SUCCESS;
    std::string message; // empty: the standard text of the code

    Error() = default;
    Error(GC_ERROR c) : code(c) {} // NOLINT: a bare code is a valid error
    Error(GC_ERROR c, std::string msg) : code(c), message(std::move(msg)) {}
    Error(const Error&) = default;
    Error& operator=(const Error&) = default;
    // A plain success moves without touching its empty text: results pass
    // through every export, and most of them are that.
    Error(Error&& other) noexcept : code(other.code)
    {
        if (!other.message.empty()) {
            message.swap(other.message);
            other.message.clear();
        }
    }
    Error& operator=(Error&& other) noexcept
    {
        code = other.code;
        if (!other.message.empty() || !message.empty()) {
            message = std::move(other.message);
            other.message.clear();
        }
        return *this;
    }

    bool ok() const { return code == GC_ERR_SUCCESS; }
    std::string message_or_default() const;
};

// Standard English text of a code; "Unknown Error ID: {}" for any other value.
std::string gc_error_text(GC_ERROR code);

// Per-thread record of the last failure.
GC_ERROR store_last_error(const Error& error);
// A success stores nothing and returns 0.
inline GC_ERROR return_error(const Error& error) { return error.ok() ? GC_ERR_SUCCESS : store_last_error(error); }
Error get_last_error();

} // namespace GenTL
