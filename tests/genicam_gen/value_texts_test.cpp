// Enumeration texts and the text-to-value parsers.
#include "ValueTexts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace genicam_gen;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Every value of an enumeration: its text parses back to it, and the texts of
// one type are distinct.
template <class E, class Parse>
void expect_round_trip(std::initializer_list<std::string_view> texts, Parse parse)
{
    // Values are made by casting 0, 1, 2 and so on to E, so the texts must be listed in the order
    // of E's enumerators, starting at zero.
    std::size_t i = 0;
    for (auto expected : texts) {
        const auto v = static_cast<E>(i++);
        EXPECT_EQ(to_text(v), expected);
        auto back = parse(to_text(v));
        ASSERT_TRUE(back.has_value()) << expected;
        EXPECT_EQ(*back, v) << expected;
    }
    // The cast of the list's length is the first value past the last listed one; for AccessMode,
    // three texts give static_cast<AccessMode>(3).
    EXPECT_EQ(to_text(static_cast<E>(texts.size())), "") << "a value outside the row is written as an empty text";
}

} // namespace

TEST(EnumerationTexts, EveryTextParsesBackToItsValue)
{
    expect_round_trip<AccessMode>({"RW", "RO", "WO"}, parse_access_mode);
    expect_round_trip<CachingMode>({"WriteThrough", "WriteAround", "NoCache"}, parse_caching_mode);
    expect_round_trip<Sign>({"Signed", "Unsigned"}, parse_sign);
    expect_round_trip<Endianess>({"LittleEndian", "BigEndian"}, parse_endianess);
    expect_round_trip<DisplayNotation>({"Automatic", "Fixed", "Scientific"}, parse_display_notation);
    expect_round_trip<FloatRepresentation>({"Linear", "Logarithmic", "PureNumber"}, parse_float_representation);
    expect_round_trip<IntRepresentation>(
        {"Linear", "Logarithmic", "Boolean", "PureNumber", "HexNumber", "IPV4Address", "MACAddress"},
        parse_int_representation);
    // MergePriority's texts carry explicit signs, so "+1" is the third value and a plain "1" is
    // rejected below.
    expect_round_trip<MergePriority>({"-1", "0", "+1"}, parse_merge_priority);
    expect_round_trip<NameSpace>({"Custom", "Standard"}, parse_name_space);
    expect_round_trip<Slope>({"Increasing", "Decreasing", "Varying", "Automatic"}, parse_slope);
    expect_round_trip<StandardNameSpace>({"None", "IIDC", "GEV", "CL", "U3V", "CXP", "CLHS"},
                                         parse_standard_name_space);
    expect_round_trip<Visibility>({"Beginner", "Expert", "Guru", "Invisible"}, parse_visibility);
    expect_round_trip<YesNo>({"Yes", "No"}, parse_yes_no);
}

TEST(EnumerationTexts, OnlyExactTextsAreAccepted)
{
    // Parsing is case-sensitive and takes no surrounding whitespace or partial words, and the
    // empty text is rejected too.
    for (std::string_view bad : {"yes", " Yes", "Yes ", "", "YES", "Ye"})
        EXPECT_FALSE(parse_yes_no(bad)) << "'" << bad << "'";
    EXPECT_FALSE(parse_access_mode(""));
    EXPECT_FALSE(parse_merge_priority("1"));
    EXPECT_FALSE(parse_merge_priority("+0"));
    EXPECT_FALSE(parse_visibility("0")) << "no numbers for enumerations";
}

// One to_int64 input; an empty expected value means the text must be rejected.
struct IntCase {
    std::string_view text;
    std::optional<std::int64_t> expected;
};

TEST(NumberParsers, ToInt64)
{
    // The table pins a lenient parser: leading spaces are skipped, sign characters combine (two
    // minus signs give plus), a space may follow the sign, 0x or 0X selects hex, and text after
    // the digits is ignored. A bare "0x" gives 0, while "0x" before a non-hex letter is rejected.
    // Overflow wraps: 99999999999999999999 − 5·2^64 = 7766279631452241919.
    const IntCase cases[] = {
        {" -0x1F", -31},
        {"0X1f", 31},
        {"+-5", -5},
        {"--5", 5},
        {"- 5", -5},
        {"5-", 5},
        {"12abc", 12},
        {"x5", std::nullopt},
        {"", std::nullopt},
        {"0x", 0},
        {"0xG", std::nullopt},
        {"0xZ", std::nullopt},
        // twenty nines, modulo 2^64
        {"99999999999999999999", static_cast<std::int64_t>(7766279631452241919ULL)},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_int64(c.text), c.expected) << "'" << c.text << "'";
}

TEST(NumberParsers, ParseInt64ReportsTheConsumedPrefix)
{
    std::int64_t v = 0;
    // The returned view covers everything consumed, leading spaces and sign included, and stops
    // before the first non-hex character: "  +0x10zz" yields "  +0x10" and 16.
    EXPECT_EQ(parse_int64("  +0x10zz", v), "  +0x10");
    EXPECT_EQ(v, 16);
    // An empty view marks a text with no number; v is not checked here.
    EXPECT_EQ(parse_int64("abc", v), "");
}

TEST(NumberParsers, ToUint64RejectsNegatives)
{
    // A minus sign is refused only for a nonzero value, so "-0" still gives 0.
    EXPECT_EQ(to_uint64("-0"), 0u);
    EXPECT_EQ(to_uint64("-1"), std::nullopt);
    EXPECT_EQ(to_uint64("0x10"), 16u);
    // 2^63 written in hex is refused, while the decimal text for 2^64+1 below wraps instead of
    // failing.
    EXPECT_EQ(to_uint64("0x8000000000000000"), std::nullopt);
    EXPECT_EQ(to_uint64("18446744073709551617"), 1u) << "2^64 + 1 wraps to 1";
}

TEST(NumberParsers, ParseDoubleFollowsStrtodSyntax)
{
    // consumed is the length of the prefix that parse_double reports as used.
    struct Case {
        std::string_view text;
        std::optional<double> expected;
        std::size_t consumed;
    };
    // "0x" and "0xg" consume only the 0 because no hex digit follows; 1e400 overflows to infinity
    // and 1e-400 underflows to zero; the comma is not a decimal point, so "1,5" reads 1; two
    // signs, a lone dot or no digits give nothing.
    const Case cases[] = {
        {"1.5", 1.5, 3},
        {"  -2.5e3xyz", -2500.0, 8},
        {"+.5", 0.5, 3},
        {"0x1p4", 16.0, 5},
        {"0x", 0.0, 1},
        {"0xg", 0.0, 1},
        {"inf", std::numeric_limits<double>::infinity(), 3},
        {"-Infinity", -std::numeric_limits<double>::infinity(), 9},
        {"1e400", std::numeric_limits<double>::infinity(), 5},
        {"1e-400", 0.0, 6},
        {"1,5", 1.0, 1},
        {"--1", std::nullopt, 0},
        {"+-1", std::nullopt, 0},
        {"abc", std::nullopt, 0},
        {"", std::nullopt, 0},
        {".", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        // -7 is not among the expected values, so a passing equality check shows that the parser
        // wrote v.
        double v = -7;
        const auto used = parse_double(c.text, v);
        EXPECT_EQ(used.size(), c.consumed) << "'" << c.text << "'";
        if (c.expected) {
            EXPECT_EQ(v, *c.expected) << "'" << c.text << "'";
            // to_double gives the same value even when text follows the number, as with "
            // -2.5e3xyz".
            EXPECT_EQ(to_double(c.text), c.expected);
        } else {
            EXPECT_FALSE(to_double(c.text)) << "'" << c.text << "'";
        }
    }
    double v = 0;
    // NaN never equals itself, so it is checked with std::isnan rather than in the table.
    ASSERT_FALSE(parse_double("nan", v).empty());
    EXPECT_TRUE(std::isnan(v));
}

TEST(NumberParsers, HexUint64)
{
    EXPECT_EQ(parse_hex_uint64("1F"), 31u);
    EXPECT_EQ(parse_hex_uint64("0x1F"), 0u) << "the x ends the digits after 0";
    // Unlike to_int64, this parser skips no leading whitespace.
    EXPECT_EQ(parse_hex_uint64(" 1F"), std::nullopt);
    EXPECT_EQ(parse_hex_uint64("FFFFFFFFFFFFFFFF"), std::numeric_limits<std::uint64_t>::max());
    // Seventeen hex digits overflow 64 bits unless the extra ones are leading zeros, as the next
    // line shows.
    EXPECT_EQ(parse_hex_uint64("10000000000000000"), std::nullopt);
    EXPECT_EQ(parse_hex_uint64("00000000000000001"), 1u) << "leading zeros do not overflow";
    EXPECT_EQ(parse_hex_uint64("ABCDEFx"), 0xABCDEFu);
    EXPECT_EQ(parse_hex_uint64(""), std::nullopt);
}

TEST(NumberParsers, Uint64List)
{
    // Items are split at ';'. Empty and unparseable items are dropped rather than failing the
    // list, and each item is read leniently, so "-1" wraps to the largest uint64 and spaces and 0x
    // are accepted.
    EXPECT_THAT(parse_uint64_list("1;2;3"), ElementsAre(1u, 2u, 3u));
    EXPECT_THAT(parse_uint64_list("1;;x;4"), ElementsAre(1u, 4u));
    EXPECT_THAT(parse_uint64_list("5;"), ElementsAre(5u));
    EXPECT_THAT(parse_uint64_list("-1"), ElementsAre(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_THAT(parse_uint64_list(" 0x10 ; 7"), ElementsAre(16u, 7u));
    EXPECT_THAT(parse_uint64_list(""), IsEmpty());
    EXPECT_THAT(parse_uint64_list(";"), IsEmpty());
}

TEST(OtherParsers, Guid)
{
    // The text is 36 characters: 32 hex digits in groups of 8-4-4-4-12, separated by dashes.
    const std::string good = "0A3E0E66-BB08-4FA1-B58F-03215305DDFE";
    auto g = parse_guid(good);
    ASSERT_TRUE(g);
    EXPECT_EQ(std::string(g->data(), g->size()), good);
    EXPECT_FALSE(parse_guid(good.substr(0, 35)));
    EXPECT_FALSE(parse_guid(good + "0")) << "no room for a 37th character";
    std::string moved = good;
    // Index 8 holds the first dash; swapping it with the next digit keeps the length but moves the
    // dash.
    std::swap(moved[8], moved[9]);
    EXPECT_FALSE(parse_guid(moved));
}

TEST(OtherParsers, NameUrlBoolean)
{
    EXPECT_EQ(parse_name("Gain_2"), "Gain_2");
    // These cases pin that a name must start with a letter and may hold letters, digits and
    // underscores.
    EXPECT_FALSE(parse_name("2Gain"));
    EXPECT_FALSE(parse_name("Gain-2"));
    EXPECT_FALSE(parse_name(""));

    EXPECT_FALSE(parse_url("http://a"));
    EXPECT_EQ(parse_url("http://ab"), "http://ab");
    EXPECT_FALSE(parse_url("https://example"));

    // Only the exact texts true, false, 1 and 0 are accepted.
    EXPECT_EQ(parse_boolean("true"), true);
    EXPECT_EQ(parse_boolean("1"), true);
    EXPECT_EQ(parse_boolean("false"), false);
    EXPECT_EQ(parse_boolean("0"), false);
    EXPECT_FALSE(parse_boolean("True"));
    EXPECT_FALSE(parse_boolean("2"));
}

TEST(OtherParsers, IntegerOrDouble)
{
    // The result is a variant: an integer text gives int64, and a text with a fraction or an
    // exponent gives double.
    auto i = parse_integer_or_double("7");
    ASSERT_TRUE(i);
    EXPECT_EQ(std::get<std::int64_t>(*i), 7);
    auto d = parse_integer_or_double("7.5");
    ASSERT_TRUE(d);
    EXPECT_EQ(std::get<double>(*d), 7.5);
    auto e = parse_integer_or_double("7e2");
    ASSERT_TRUE(e);
    EXPECT_EQ(std::get<double>(*e), 700.0);
    // Unlike parse_double, which takes "+.5", this parser refuses a number without a leading
    // digit.
    EXPECT_FALSE(parse_integer_or_double(".5"));
}

TEST(OtherParsers, HexInt64)
{
    std::int64_t v = 0;
    // Hex without a 0x prefix, with an optional sign and leading spaces; the consumed prefix is
    // returned as with parse_int64.
    EXPECT_EQ(parse_hex_int64("-ff", v), "-ff");
    EXPECT_EQ(v, -255);
    EXPECT_EQ(parse_hex_int64(" 1Ag", v), " 1A");
    EXPECT_EQ(v, 26);
    EXPECT_EQ(parse_hex_int64("zz", v), "");
}

TEST(NumberTexts, Formats)
{
    // format_double_precise prints 17 significant digits, enough for a double to read back
    // unchanged; format_double_fixed prints six decimals.
    EXPECT_EQ(format_double_precise(0.1), "0.10000000000000001");
    EXPECT_EQ(format_double_precise(1.0), "1");
    EXPECT_EQ(format_double_precise(1e300), "1.0000000000000001e+300");
    EXPECT_EQ(format_double_fixed(0.1), "0.100000");
    EXPECT_EQ(format_double_fixed(-2.5), "-2.500000");
    // Infinities and NaN are written INF, -INF and NaN.
    EXPECT_EQ(format_double_precise(std::numeric_limits<double>::infinity()), "INF");
    EXPECT_EQ(format_double_fixed(-std::numeric_limits<double>::infinity()), "-INF");
    EXPECT_EQ(format_double_precise(std::nan("")), "NaN");
    // 6699 = 0x1A2B; the hex digits are upper case with no prefix.
    EXPECT_EQ(format_upper_hex(6699), "1A2B");
    EXPECT_EQ(format_decimal(std::int64_t{-5}), "-5");
    EXPECT_EQ(format_decimal(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
}

TEST(NumberTexts, DoublesSurviveTheirText)
{
    // The list covers the smallest subnormal, the largest finite double and both zeros.
    for (double v : {0.1, -1.0 / 3.0, 6.02214076e23, 5e-324, 1.7976931348623157e308, 0.0, -0.0}) {
        auto back = to_double(format_double_precise(v));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, v);
        // -0.0 == 0.0 compares true, so the sign bit is checked on its own.
        EXPECT_EQ(std::signbit(*back), std::signbit(v));
    }
}
