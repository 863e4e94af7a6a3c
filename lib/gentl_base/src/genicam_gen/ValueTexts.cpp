/*
 * Converts between the enumeration types and their schema texts, parses numeric and other literal
 * texts, and formats numbers back to text. Each enumeration has one table in which position i is
 * the text of the enumerator with numeric value i, shared by to_text and the matching parse
 * function, so a table's order must follow its enum. The integer parsers share scan_prefix for
 * blanks and signs and return how much text they consumed. parse_double wraps std::from_chars with
 * the prefix and out-of-range handling strtod shows, and the formatters use std::to_chars, writing
 * the schema's NaN and INF texts for non-finite doubles.
 */
#include "ValueTexts.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace genicam_gen {

namespace {

// Order matters: "RW" is the text of the AccessMode whose numeric value is 0, "RO" of 1 and "WO"
// of 2, both when writing and when parsing.
constexpr std::array access_mode_texts{std::string_view{"RW"}, std::string_view{"RO"}, std::string_view{"WO"}};
constexpr std::array caching_mode_texts{std::string_view{"WriteThrough"}, std::string_view{"WriteAround"},
                                        std::string_view{"NoCache"}};
constexpr std::array sign_texts{std::string_view{"Signed"}, std::string_view{"Unsigned"}};
constexpr std::array endianess_texts{std::string_view{"LittleEndian"}, std::string_view{"BigEndian"}};
constexpr std::array display_notation_texts{std::string_view{"Automatic"}, std::string_view{"Fixed"},
                                            std::string_view{"Scientific"}};
constexpr std::array float_representation_texts{std::string_view{"Linear"}, std::string_view{"Logarithmic"},
                                                std::string_view{"PureNumber"}};
constexpr std::array int_representation_texts{std::string_view{"Linear"},    std::string_view{"Logarithmic"},
                                              std::string_view{"Boolean"},   std::string_view{"PureNumber"},
                                              std::string_view{"HexNumber"}, std::string_view{"IPV4Address"},
                                              std::string_view{"MACAddress"}};
// Matched as exact texts, so "1" without the plus sign is rejected.
constexpr std::array merge_priority_texts{std::string_view{"-1"}, std::string_view{"0"}, std::string_view{"+1"}};
constexpr std::array name_space_texts{std::string_view{"Custom"}, std::string_view{"Standard"}};
constexpr std::array slope_texts{std::string_view{"Increasing"}, std::string_view{"Decreasing"},
                                 std::string_view{"Varying"}, std::string_view{"Automatic"}};
constexpr std::array standard_name_space_texts{
    std::string_view{"None"}, std::string_view{"IIDC"}, std::string_view{"GEV"}, std::string_view{"CL"},
    std::string_view{"U3V"},  std::string_view{"CXP"},  std::string_view{"CLHS"}};
constexpr std::array visibility_texts{std::string_view{"Beginner"}, std::string_view{"Expert"},
                                      std::string_view{"Guru"}, std::string_view{"Invisible"}};
constexpr std::array yes_no_texts{std::string_view{"Yes"}, std::string_view{"No"}};

// An enumerator value beyond the table gives empty text rather than reading past the end.
template <class E, std::size_t N>
std::string_view text_of(const std::array<std::string_view, N>& row, E v)
{
    const auto i = static_cast<std::size_t>(v);
    return i < N ? row[i] : std::string_view{};
}

// Exact, case-sensitive match with no trimming: " RO", "ro" and empty text all give nullopt.
template <class E, std::size_t N>
std::optional<E> parse_of(const std::array<std::string_view, N>& row, std::string_view text)
{
    for (std::size_t i = 0; i < N; ++i)
        if (row[i] == text)
            return static_cast<E>(i);
    return std::nullopt;
}

// isspace of the C locale, whatever the process locale says.
constexpr bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
// -1 for anything but an ASCII hex digit; both letter cases are accepted.
constexpr int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
// ASCII letters only, whatever the locale.
constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The shared sign-and-blank prefix of the integer parsers. Returns the index
// of the first character that stop() accepts, or npos.
template <class Stop>
std::size_t scan_prefix(std::string_view text, bool& negative, Stop stop)
{
    // Blanks and '+' are skipped anywhere before the first accepted character, and each '-' flips
    // the sign, so " -+ -7" is positive with the index at '7'. Any other character, or reaching
    // the end, gives npos.
    negative = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (stop(c))
            return i;
        if (is_c_space(c) || c == '+')
            continue;
        if (c == '-') {
            negative = !negative;
            continue;
        }
        return std::string_view::npos;
    }
    return std::string_view::npos;
}

// For a number that from_chars found out of range: does it underflow (true)
// or overflow (false)? Decided by the decimal (or binary) exponent of its
// leading non-zero digit.
bool underflows(std::string_view num, bool hex)
{
    // lead tracks the decimal position of the first non-zero digit: each integer digit from the
    // first non-zero one adds 1, and each zero right after the point subtracts 1. For "123e400"
    // lead is 3 and the total 403, an overflow; for "0.001e-400" lead ends at -3 and the total is
    // -403, an underflow.
    std::int64_t lead = 0;
    bool seen_nonzero = false;
    bool after_point = false;
    std::size_t i = 0;
    for (; i < num.size(); ++i) {
        const char c = num[i];
        if (c == '.') {
            after_point = true;
            continue;
        }
        const int d = hex ? hex_value(c) : (is_digit(c) ? c - '0' : -1);
        if (d < 0)
            break;
        if (!after_point) {
            if (seen_nonzero || d != 0) {
                seen_nonzero = true;
                ++lead;
            }
        } else if (!seen_nonzero) {
            if (d != 0)
                seen_nonzero = true;
            else
                --lead;
        }
    }
    // A mantissa with no non-zero digit counts as underflow.
    if (!seen_nonzero)
        return true;
    if (lead <= 0)
        --lead; // first non-zero digit behind the point
    std::int64_t exp = 0;
    if (i < num.size() && (hex ? (num[i] == 'p' || num[i] == 'P') : (num[i] == 'e' || num[i] == 'E'))) {
        ++i;
        bool neg = false;
        if (i < num.size() && (num[i] == '+' || num[i] == '-'))
            neg = num[i++] == '-';
        // Capped at one billion so the accumulator cannot overflow on a long run of exponent
        // digits.
        for (; i < num.size() && is_digit(num[i]); ++i)
            exp = std::min<std::int64_t>(exp * 10 + (num[i] - '0'), 1'000'000'000);
        if (neg)
            exp = -exp;
    }
    // In hex each mantissa digit is four binary places, matching the binary p exponent.
    const std::int64_t magnitude = (hex ? lead * 4 : lead) + exp;
    return magnitude < 0;
}

} // namespace

// ---------------------------------------------------------------- enumeration texts
std::string_view to_text(AccessMode v) { return text_of(access_mode_texts, v); }
std::string_view to_text(CachingMode v) { return text_of(caching_mode_texts, v); }
std::string_view to_text(Sign v) { return text_of(sign_texts, v); }
std::string_view to_text(Endianess v) { return text_of(endianess_texts, v); }
std::string_view to_text(DisplayNotation v) { return text_of(display_notation_texts, v); }
std::string_view to_text(FloatRepresentation v) { return text_of(float_representation_texts, v); }
std::string_view to_text(IntRepresentation v) { return text_of(int_representation_texts, v); }
std::string_view to_text(MergePriority v) { return text_of(merge_priority_texts, v); }
std::string_view to_text(NameSpace v) { return text_of(name_space_texts, v); }
std::string_view to_text(Slope v) { return text_of(slope_texts, v); }
std::string_view to_text(StandardNameSpace v) { return text_of(standard_name_space_texts, v); }
std::string_view to_text(Visibility v) { return text_of(visibility_texts, v); }
std::string_view to_text(YesNo v) { return text_of(yes_no_texts, v); }

std::optional<AccessMode> parse_access_mode(std::string_view t) { return parse_of<AccessMode>(access_mode_texts, t); }
std::optional<CachingMode> parse_caching_mode(std::string_view t)
{
    return parse_of<CachingMode>(caching_mode_texts, t);
}
std::optional<DisplayNotation> parse_display_notation(std::string_view t)
{
    return parse_of<DisplayNotation>(display_notation_texts, t);
}
std::optional<Endianess> parse_endianess(std::string_view t) { return parse_of<Endianess>(endianess_texts, t); }
std::optional<FloatRepresentation> parse_float_representation(std::string_view t)
{
    return parse_of<FloatRepresentation>(float_representation_texts, t);
}
std::optional<IntRepresentation> parse_int_representation(std::string_view t)
{
    return parse_of<IntRepresentation>(int_representation_texts, t);
}
std::optional<MergePriority> parse_merge_priority(std::string_view t)
{
    return parse_of<MergePriority>(merge_priority_texts, t);
}
std::optional<NameSpace> parse_name_space(std::string_view t) { return parse_of<NameSpace>(name_space_texts, t); }
std::optional<Sign> parse_sign(std::string_view t) { return parse_of<Sign>(sign_texts, t); }
std::optional<Slope> parse_slope(std::string_view t) { return parse_of<Slope>(slope_texts, t); }
std::optional<StandardNameSpace> parse_standard_name_space(std::string_view t)
{
    return parse_of<StandardNameSpace>(standard_name_space_texts, t);
}
std::optional<Visibility> parse_visibility(std::string_view t) { return parse_of<Visibility>(visibility_texts, t); }
std::optional<YesNo> parse_yes_no(std::string_view t) { return parse_of<YesNo>(yes_no_texts, t); }

// ---------------------------------------------------------------- number parsers
std::string_view parse_int64(std::string_view text, std::int64_t& value)
{
    // Returns the consumed prefix of text, including leading blanks and signs, or empty on failure
    // with value untouched; " -0x1F;" sets -31 and returns " -0x1F".
    bool negative = false;
    std::size_t i = scan_prefix(text, negative, is_digit);
    if (i == std::string_view::npos)
        return {};
    std::uint64_t base = 10;
    // 0x switches to base 16 only when at least one character follows it: "0x" alone reads as 0,
    // stopping at the 'x', and "0xg" fails because no hex digit follows.
    if (text.size() - i >= 3 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    std::uint64_t acc = 0;
    const std::size_t first_digit = i;
    for (; i < text.size(); ++i) {
        const int d = base == 16 ? hex_value(text[i]) : (is_digit(text[i]) ? text[i] - '0' : -1);
        if (d < 0)
            break;
        acc = acc * base + static_cast<std::uint64_t>(d);
    }
    if (i == first_digit)
        return {};
    // Negates by two's complement on the unsigned accumulator, so "-5" stores -5 and
    // "-0x8000000000000000" gives the int64 minimum.
    if (negative)
        acc = ~acc + 1;
    value = static_cast<std::int64_t>(acc);
    return text.substr(0, i);
}

std::optional<std::int64_t> to_int64(std::string_view text)
{
    std::int64_t v = 0;
    if (parse_int64(text, v).empty())
        return std::nullopt;
    return v;
}

std::optional<std::uint64_t> to_uint64(std::string_view text)
{
    // Negative values are rejected, while "-0" gives 0.
    auto v = to_int64(text);
    if (!v || *v < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(*v);
}

std::string_view parse_double(std::string_view text, double& value)
{
    std::size_t i = 0;
    // One sign at most, unlike the integer parsers, which accept any number of them.
    while (i < text.size() && is_c_space(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // from_chars takes a '-' of its own; a second sign is no number for strtod.
    if (i >= text.size() || text[i] == '+' || text[i] == '-')
        return {};
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    double v = 0;
    const char* end = nullptr;
    // Read as hex only with a digit after 0x, or a point and then a digit; from_chars then gets
    // the text after the prefix, since its hex format takes no prefix.
    const bool hex_prefix = last - first >= 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X');
    const bool hex_body =
        hex_prefix && last - first >= 3 &&
        (hex_value(first[2]) >= 0 || (first[2] == '.' && last - first >= 4 && hex_value(first[3]) >= 0));
    // So "0xz" gives 0 with only the "0" consumed.
    if (hex_prefix && !hex_body) {
        v = 0; // strtod reads the "0" and stops at the 'x'
        end = first + 1;
    } else {
        const bool hex = hex_prefix;
        const char* from = hex ? first + 2 : first;
        auto r = std::from_chars(from, last, v, hex ? std::chars_format::hex : std::chars_format::general);
        if (r.ec == std::errc::invalid_argument)
            return {};
        // Out of range becomes 0 or infinity by the exponent of the consumed text: "1e-400" gives
        // 0.0 and "1e400" infinity, with the sign applied afterwards.
        if (r.ec == std::errc::result_out_of_range)
            v = underflows(std::string_view(from, static_cast<std::size_t>(r.ptr - from)), hex)
                    ? 0.0
                    : std::numeric_limits<double>::infinity();
        end = r.ptr;
    }
    value = negative ? -v : v;
    // The consumed prefix includes the leading blanks and the sign.
    return text.substr(0, static_cast<std::size_t>(end - text.data()));
}

std::optional<double> to_double(std::string_view text)
{
    double v = 0;
    if (parse_double(text, v).empty())
        return std::nullopt;
    return v;
}

std::optional<std::uint64_t> parse_hex_uint64(std::string_view text)
{
    // Bare hex only, with no blanks, sign or 0x prefix; reading stops at the first non-hex
    // character, so "1A;" gives 26.
    if (text.empty() || hex_value(text[0]) < 0)
        return std::nullopt;
    std::uint64_t acc = 0;
    bool overflow = false;
    for (char c : text) {
        const int d = hex_value(c);
        if (d < 0)
            break;
        // Overflow is noted before the shift while the digits are still read to their end; leading
        // zeros keep acc at 0 and never trip it.
        if (acc > (std::numeric_limits<std::uint64_t>::max() >> 4))
            overflow = true;
        acc = (acc << 4) | static_cast<std::uint64_t>(d);
    }
    if (overflow)
        return std::nullopt;
    return acc;
}

std::vector<std::uint64_t> parse_uint64_list(std::string_view text)
{
    std::vector<std::uint64_t> out;
    if (text.empty())
        return out;
    // One slot per ';'-separated piece.
    std::size_t count = 1;
    for (char c : text)
        count += c == ';' ? 1 : 0;
    out.reserve(count);
    std::size_t start = 0;
    // The <= condition also reads the piece after the last ';', and the loop ends once start
    // passes the end. Pieces parse_int64 rejects, including empty ones, are skipped, while
    // trailing junk in a piece is ignored: "1;0x10;;x;5a" gives 1, 16 and 5.
    while (start <= text.size()) {
        std::size_t stop = text.find(';', start);
        if (stop == std::string_view::npos)
            stop = text.size();
        std::int64_t v = 0;
        if (!parse_int64(text.substr(start, stop - start), v).empty())
            out.push_back(static_cast<std::uint64_t>(v));
        start = stop + 1;
    }
    return out;
}

std::optional<std::string_view> parse_name(std::string_view text)
{
    // First character an ASCII letter, the rest letters, digits or underscores; "_a" and "a-b" are
    // rejected.
    if (text.empty() || !is_alpha(text[0]))
        return std::nullopt;
    for (char c : text)
        if (!is_alpha(c) && !is_digit(c) && c != '_')
            return std::nullopt;
    return text;
}

std::optional<std::string_view> parse_url(std::string_view text)
{
    if (text.size() >= 9 && text.starts_with("http://"))
        return text;
    return std::nullopt;
}

std::optional<Guid> parse_guid(std::string_view text)
{
    Guid g{};
    // Requires exactly the Guid's length and dashes at 8, 13, 18 and 23; the other characters are
    // copied without checks.
    if (text.size() != g.size())
        return std::nullopt;
    for (std::size_t pos : {8u, 13u, 18u, 23u})
        if (text[pos] != '-')
            return std::nullopt;
    std::memcpy(g.data(), text.data(), g.size());
    return g;
}

std::optional<bool> parse_boolean(std::string_view text)
{
    // Exact texts only, with no trimming or case folding.
    if (text == "true" || text == "1")
        return true;
    if (text == "false" || text == "0")
        return false;
    return std::nullopt;
}

std::optional<std::variant<double, std::int64_t>> parse_integer_or_double(std::string_view text)
{
    std::int64_t i = 0;
    const auto used = parse_int64(text, i);
    if (used.empty())
        return std::nullopt;
    // An integer unless the integer prefix is directly followed by '.', 'e' or 'E', when the whole
    // text is reread as a double: "1.5" gives double 1.5, "12abc" int 12, and "0x1e" int 30
    // because the hex digits are consumed first.
    if (used.size() < text.size()) {
        const char next = text[used.size()];
        if (next == '.' || next == 'e' || next == 'E') {
            if (auto d = to_double(text))
                return std::variant<double, std::int64_t>{std::in_place_index<0>, *d};
            return std::nullopt;
        }
    }
    return std::variant<double, std::int64_t>{std::in_place_index<1>, i};
}

std::string_view parse_hex_int64(std::string_view text, std::int64_t& value)
{
    bool negative = false;
    // Like parse_int64 but always base 16 without a 0x prefix: "-ff" gives -255, and "0x10" reads
    // only the "0".
    std::size_t i = scan_prefix(text, negative, [](char c) { return hex_value(c) >= 0; });
    if (i == std::string_view::npos)
        return {};
    std::uint64_t acc = 0;
    for (; i < text.size(); ++i) {
        const int d = hex_value(text[i]);
        if (d < 0)
            break;
        acc = acc * 16 + static_cast<std::uint64_t>(d);
    }
    if (negative)
        acc = ~acc + 1;
    value = static_cast<std::int64_t>(acc);
    return text.substr(0, i);
}

// ---------------------------------------------------------------- number texts
std::string format_decimal(std::int64_t v)
{
    // 24 bytes hold any 64-bit value with its sign, so to_chars cannot run out of room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return {buf, r.ptr};
}

std::string format_decimal(std::uint64_t v)
{
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return {buf, r.ptr};
}

std::string format_upper_hex(std::uint64_t v)
{
    // At most 16 digits, with no prefix or padding; to_chars writes lowercase, so the letters are
    // raised, e.g. 255 gives "FF".
    char buf[20];
    auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
    for (char* p = buf; p != r.ptr; ++p)
        if (*p >= 'a' && *p <= 'f')
            *p = static_cast<char>(*p - 'a' + 'A');
    return {buf, r.ptr};
}

namespace {
// The schema's float texts for what printf writes as inf and nan.
std::optional<std::string> non_finite_text(double v)
{
    if (std::isnan(v))
        return std::string{"NaN"};
    if (std::isinf(v))
        return std::string{v < 0 ? "-INF" : "INF"};
    return std::nullopt;
}
} // namespace

std::string format_double_precise(double v)
{
    if (auto t = non_finite_text(v))
        return *t;
    char buf[64];
    // 17 significant digits in general format, enough for any double to read back as the same
    // value.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
    return {buf, r.ptr};
}

std::string format_double_fixed(double v)
{
    if (auto t = non_finite_text(v))
        return *t;
    char buf[400]; // DBL_MAX has 309 integer digits
    // Six decimals, as printf's %f writes them; the buffer fits the integer digits of the largest
    // finite double.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    return {buf, r.ptr};
}

} // namespace genicam_gen
