#pragma once
// Value-or-error results. The standard type under the name the code base uses.
#include <expected>

namespace nonstd {
using std::expected;
using std::unexpected;
using std::bad_expected_access;
using std::unexpect_t;
using std::unexpect;
} // namespace nonstd
