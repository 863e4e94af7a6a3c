#pragma once
// The texts of a GenApi document in both directions: enumeration texts,
// number formats and the parsers that turn element texts back into values.
// Nothing here depends on the process locale.
#include "Nodes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace genicam_gen {

// ---------------------------------------------------------------- enumeration texts
// Text of a value; the empty text for a value outside its type's row.
std::string_view to_text(AccessMode v);
std::string_view to_text(CachingMode v);
std::string_view to_text(Sign v);
std::string_view to_text(Endianess v);
std::string_view to_text(DisplayNotation v);
std::string_view to_text(FloatRepresentation v);
std::string_view to_text(IntRepresentation v);
std::string_view to_text(MergePriority v);
std::string_view to_text(NameSpace v);
std::string_view to_text(Slope v);
std::string_view to_text(StandardNameSpace v);
std::string_view to_text(Visibility v);
std::string_view to_text(YesNo v);

// Exact, case-sensitive match of one of the texts above; nothing otherwise.
std::optional<AccessMode> parse_access_mode(std::string_view text);
std::optional<CachingMode> parse_caching_mode(std::string_view text);
std::optional<DisplayNotation> parse_display_notation(std::string_view text);
std::optional<Endianess> parse_endianess(std::string_view text);
std::optional<FloatRepresentation> parse_float_representation(std::string_view text);
std::optional<IntRepresentation> parse_int_representation(std::string_view text);
std::optional<MergePriority> parse_merge_priority(std::string_view text);
std::optional<NameSpace> parse_name_space(std::string_view text);
std::optional<Sign> parse_sign(std::string_view text);
std::optional<Slope> parse_slope(std::string_view text);
std::optional<StandardNameSpace> parse_standard_name_space(std::string_view text);
std::optional<Visibility> parse_visibility(std::string_view text);
std::optional<YesNo> parse_yes_no(std::string_view text);

// ---------------------------------------------------------------- number parsers
// Blanks and signs may precede the digits ("--5" is 5, "+-5" is -5); "0x"
// selects hexadecimal; the value wraps modulo 2^64. Returns the consumed
// prefix of text; an empty view is a failure.
std::string_view parse_int64(std::string_view text, std::int64_t& value);
std::optional<std::int64_t> to_int64(std::string_view text);
// As to_int64, but a value that is negative as a signed number gives nothing.
std::optional<std::uint64_t> to_uint64(std::string_view text);
// strtod's syntax (leading blanks, sign, fraction, exponent, hexadecimal,
// inf and nan) read in the C locale whatever the process locale is.
std::string_view parse_double(std::string_view text, double& value);
std::optional<double> to_double(std::string_view text);
// Hexadecimal digits without prefix, sign or blanks; nothing on overflow.
std::optional<std::uint64_t> parse_hex_uint64(std::string_view text);
// ";"-separated integers; pieces that do not convert are skipped.
std::vector<std::uint64_t> parse_uint64_list(std::string_view text);

std::optional<std::string_view> parse_name(std::string_view text);
std::optional<std::string_view> parse_url(std::string_view text);
std::optional<Guid> parse_guid(std::string_view text); // exactly 36 characters
// "true"/"1" and "false"/"0", exactly.
std::optional<bool> parse_boolean(std::string_view text);
std::optional<std::variant<double, std::int64_t>> parse_integer_or_double(std::string_view text);
// As parse_int64 but always hexadecimal and without "0x" ("-ff" is -255).
std::string_view parse_hex_int64(std::string_view text, std::int64_t& value);

// ---------------------------------------------------------------- number texts
std::string format_decimal(std::int64_t v);
std::string format_decimal(std::uint64_t v);
std::string format_upper_hex(std::uint64_t v); // "1A2B"
std::string format_double_precise(double v);   // printf "%.17g"
std::string format_double_fixed(double v);     // printf "%f"

} // namespace genicam_gen
