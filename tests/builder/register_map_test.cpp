// The register map: address allocation, access checks, every entry kind and
// the served XML text.
#include "RegisterMap.hpp"

#include "InfoWriters.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

using namespace GenTL;
using namespace GenTL::Producer::Util;
namespace gg = genicam_gen;

namespace {

// The first address allocate hands out; entries bound without an address start here and follow one
// another.
constexpr std::uint64_t base = RegisterMap::register_space_start;

// An IntReg with no address or length set, so the bind_* call fills in both.
gg::IntReg reg(std::string name = "R") { return gg::make_node<gg::IntReg>(std::move(name)); }

// Every string register made here is named "S"; only its Length and the address it is given tell
// them apart.
gg::StringReg string_reg(std::uint64_t length)
{
    auto r = gg::make_node<gg::StringReg>("S");
    r.Length.set_value(length);
    return r;
}

// Reads n bytes; the buffer is exactly n bytes on the heap so that any
// overflow shows under AddressSanitizer.
struct ReadResult {
    GC_ERROR code;
    std::string message;
    // All n bytes of the buffer; bytes the map did not write still hold 0xEE.
    std::vector<unsigned char> bytes;
    // The size map.read reported back through its in/out pointer.
    std::uint64_t size;
};

ReadResult read(RegisterMap& map, std::uint64_t address, std::uint64_t n)
{
    // Allocates at least one byte so the pointer is never null; the fill with 0xEE marks bytes the
    // map leaves alone. For n of 0, memset writes nothing.
    auto buffer = std::make_unique<unsigned char[]>(n ? n : 1);
    std::memset(buffer.get(), 0xEE, n);
    std::uint64_t size = n;
    Error e = map.read(address, buffer.get(), &size);
    return {e.code, e.message, std::vector<unsigned char>(buffer.get(), buffer.get() + n), size};
}

Error write_bytes(RegisterMap& map, std::uint64_t address, std::string_view bytes, std::uint64_t* size_out = nullptr)
{
    // The copy lives in an exactly sized heap buffer, so a map that reads past bytes.size() shows
    // under AddressSanitizer. The size the map writes back is returned through size_out when
    // given.
    auto buffer = std::make_unique<char[]>(bytes.size() ? bytes.size() : 1);
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
    std::uint64_t size = bytes.size();
    Error e = map.write(address, buffer.get(), &size);
    if (size_out)
        *size_out = size;
    return e;
}

template <class T>
Error write_value(RegisterMap& map, std::uint64_t address, T value)
{
    // Writes the value's object bytes as they are in memory, so the byte order is the host's.
    return write_bytes(map, address, std::string_view(reinterpret_cast<const char*>(&value), sizeof value));
}

std::string text(const std::vector<unsigned char>& b) { return std::string(b.begin(), b.end()); }

} // namespace

TEST(RegisterMapAllocation, AddressesFollowDeclarationOnFourByteBoundaries)
{
    RegisterMap map;
    auto one = reg("One");
    // A bool gets a default length of 1, yet the next free address is base + 4, because allocation
    // rounds up to four-byte boundaries.
    map.bind_read_write<bool>(one,
                              [](bool& v) {
                                  v = true;
                                  return Error{};
                              },
                              {});
    EXPECT_EQ(map.next_free(), base + 4);
    auto four = reg("Four");
    // Allocation goes: the uint32 at base + 4 (length 4), then the 64-byte string at base + 8,
    // which puts the next free address at 8 + 64 = 72.
    map.bind_read_write<std::uint32_t>(four, {}, {});
    auto str = string_reg(64);
    map.bind_read_write_string_ro(str, {});
    EXPECT_THAT(one.Address, ::testing::ElementsAre(static_cast<std::int64_t>(base)));
    EXPECT_EQ(one.Length.value, 1u) << "the default length is written into the node";
    EXPECT_THAT(four.Address, ::testing::ElementsAre(static_cast<std::int64_t>(base + 4)));
    EXPECT_THAT(str.Address, ::testing::ElementsAre(static_cast<std::int64_t>(base + 8)));
    EXPECT_EQ(map.next_free(), base + 72);
}

TEST(RegisterMapAllocation, APlacedNodeKeepsItsAddress)
{
    RegisterMap map;
    auto placed = reg();
    placed.Address = {0x4000};
    // A node that already has an address is not allocated; its length, 8, still comes from the
    // uint64 value type, so the entry covers 0x4000 to 0x4007.
    map.bind_read_write<std::uint64_t>(placed, {}, {});
    EXPECT_THAT(placed.Address, ::testing::ElementsAre(0x4000));
    EXPECT_EQ(placed.Length.value, 8u);
    EXPECT_EQ(map.next_free(), base) << "nothing allocated";
    ASSERT_NE(map.find(0x4007), nullptr);
    EXPECT_EQ(map.find(0x4008), nullptr);
}

TEST(RegisterMapAllocation, NeverWrapsToLowAddresses)
{
    RegisterMap map;
    // A request for the whole address space still returns base.
    const std::uint64_t first = map.allocate(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(first, base);
    const std::uint64_t second = map.allocate(16);
    EXPECT_GT(second, first);
    // The next address must lie above the first and stay on a four-byte boundary even though the
    // space overflowed.
    EXPECT_EQ(second % 4, 0u);
    EXPECT_EQ(map.allocate(16), second) << "the space is used up; the address no longer moves";
}

TEST(RegisterMapAccess, ChecksComeBeforeTheEntry)
{
    RegisterMap map;
    int calls = 0;
    auto r = reg();
    // calls counts getter runs, so each case can check whether the entry was reached.
    map.bind_read_write<std::uint32_t>(r,
                                       [&](std::uint32_t& v) {
                                           ++calls;
                                           v = 0x11223344;
                                           return Error{};
                                       },
                                       {});

    struct Case {
        const char* label;
        std::uint64_t address;
        std::uint64_t size;
        GC_ERROR code;
    };
    // Only an access at the register's own address with its exact size reaches the getter. A wrong
    // size or offset inside an entry gives GC_ERR_INVALID_PARAMETER, an address covered by no
    // entry gives GC_ERR_INVALID_ADDRESS, and no refusal carries a message.
    const Case cases[] = {
        {"exact", base, 4, GC_ERR_SUCCESS},
        {"8 bytes from a 4-byte register", base, 8, GC_ERR_INVALID_PARAMETER},
        {"4 bytes from its second byte", base + 1, 4, GC_ERR_INVALID_PARAMETER},
        {"below the map", base - 1, 1, GC_ERR_INVALID_ADDRESS},
        {"one past the last entry", base + 4, 1, GC_ERR_INVALID_ADDRESS},
        {"address 0", 0, 4, GC_ERR_INVALID_ADDRESS},
    };
    for (const auto& c : cases) {
        calls = 0;
        auto res = read(map, c.address, c.size);
        EXPECT_EQ(res.code, c.code) << c.label;
        EXPECT_EQ(res.message, "") << c.label;
        EXPECT_EQ(calls, c.code == GC_ERR_SUCCESS ? 1 : 0) << c.label;
    }
    std::uint64_t size = 4;
    std::uint32_t v = 0;
    // A null size pointer, or a null buffer with a non-zero size, is refused before any lookup.
    EXPECT_EQ(map.read(base, &v, nullptr).code, GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(map.read(base, nullptr, &size).code, GC_ERR_INVALID_PARAMETER);
}

// The map admits a null buffer with a size of 0; no entry may hand it to
// memcpy or memset (undefined behaviour even for 0 bytes).
TEST(RegisterMapAccess, AnEmptyAccessNeedsNoBuffer)
{
    RegisterMap map;
    std::string value = "abc";
    auto v = string_reg(64);
    map.bind_value<std::string>(v, value, {});
    auto f = string_reg(64);
    map.bind_read_write_string_func(f,
                                    [](std::string& out) {
                                        out = "abc";
                                        return Error{};
                                    },
                                    {});
    auto b = string_reg(64);
    map.bind_read_write_string(b,
                               [](char* out, std::size_t n) {
                                   std::memset(out, 'x', n);
                                   return Error{};
                               },
                               {});

    // Each string register is 64 bytes long, so the three are placed one after another at 0, 64
    // and 128 past base.
    const std::uint64_t value_at = base, func_at = base + 64, buffer_at = base + 128;
    for (std::uint64_t address : {value_at, value_at + 5, func_at, func_at + 63, buffer_at + 1, buffer_at + 63}) {
        std::uint64_t size = 0;
        EXPECT_EQ(map.read(address, nullptr, &size).code, GC_ERR_SUCCESS) << std::hex << address;
        EXPECT_EQ(size, 0u);
    }
    std::uint64_t size = 0;
    // A zero-size write at offset 1 of a value string still truncates the value to its first byte.
    EXPECT_EQ(map.write(value_at + 1, nullptr, &size).code, GC_ERR_SUCCESS);
    EXPECT_EQ(value, "a") << "an empty write still ends the value there";
}

TEST(RegisterMapAccess, ReadWriteReachesTheCallbacksAndPassesTheirErrors)
{
    RegisterMap map;
    std::uint32_t stored = 7;
    auto rw = reg("RW");
    // The setter rejects values above 100 with its own error, which the map must pass back
    // unchanged.
    map.bind_read_write<std::uint32_t>(
        rw,
        [&](std::uint32_t& v) {
            v = stored;
            return Error{};
        },
        [&](std::uint32_t v) {
            if (v > 100)
                return Error{GC_ERR_INVALID_VALUE, "too large"};
            stored = v;
            return Error{};
        });
    auto ro = reg("RO");
    map.bind_read_write<double>(ro,
                                [](double& v) {
                                    v = 1.5;
                                    return Error{};
                                },
                                {});
    auto wo = reg("WO");
    map.bind_read_write<std::int64_t>(wo, {}, [](std::int64_t) { return Error{}; });

    // Layout: RW at base (4 bytes), RO double at base + 4 (8 bytes), WO int64 at base + 12.
    EXPECT_EQ(write_value<std::uint32_t>(map, base, 42).code, GC_ERR_SUCCESS);
    auto r = read(map, base, 4);
    ASSERT_EQ(r.code, GC_ERR_SUCCESS);
    std::uint32_t got = 0;
    std::memcpy(&got, r.bytes.data(), 4);
    EXPECT_EQ(got, 42u);

    Error e = write_value<std::uint32_t>(map, base, 1000);
    EXPECT_EQ(e.code, GC_ERR_INVALID_VALUE);
    EXPECT_EQ(e.message, "too large");
    // The rejected write leaves the stored value at 42.
    EXPECT_EQ(stored, 42u);

    auto f = read(map, base + 4, 8);
    double fv = 0;
    std::memcpy(&fv, f.bytes.data(), 8);
    EXPECT_EQ(fv, 1.5);
    // RO has no setter, so the write is refused with GC_ERR_ACCESS_DENIED.
    EXPECT_EQ(write_value<double>(map, base + 4, 2.0).code, GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(read(map, base + 12, 8).code, GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(write_value<std::int64_t>(map, base + 12, -1).code, GC_ERR_SUCCESS);
}

TEST(RegisterMapAccess, ALengthOtherThanTheValueSizeNeverOverflows)
{
    RegisterMap map;
    auto narrow = reg("Narrow");
    narrow.Length.set_value(4); // an 8-byte value behind a 4-byte register
    // Only the first 4 of the 8 value bytes are served. The expected order 88 77 66 55 assumes a
    // little-endian host.
    map.bind_read_write<std::uint64_t>(narrow,
                                       [](std::uint64_t& v) {
                                           v = 0x1122334455667788ULL;
                                           return Error{};
                                       },
                                       {});
    auto wide = reg("Wide");
    // A 12-byte register over a 4-byte value: reads give the value followed by zeros, and writes
    // take only the first 4 of the 12 bytes, so twelve 0x01 bytes give 0x01010101.
    wide.Length.set_value(12);
    std::uint64_t written = 0;
    map.bind_read_write<std::uint32_t>(
        wide,
        [](std::uint32_t& v) {
            v = 0xA1B2C3D4;
            return Error{};
        },
        [&](std::uint32_t v) {
            written = v;
            return Error{};
        });

    auto n = read(map, base, 4);
    ASSERT_EQ(n.code, GC_ERR_SUCCESS);
    EXPECT_THAT(n.bytes, ::testing::ElementsAre(0x88, 0x77, 0x66, 0x55));

    auto w = read(map, base + 4, 12);
    ASSERT_EQ(w.code, GC_ERR_SUCCESS);
    EXPECT_THAT(w.bytes, ::testing::ElementsAre(0xD4, 0xC3, 0xB2, 0xA1, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(write_bytes(map, base + 4, std::string(12, '\x01')).code, GC_ERR_SUCCESS);
    EXPECT_EQ(written, 0x01010101u);

    auto tiny = reg("Tiny");
    // Tiny sits at base + 16, after Wide's 12 bytes at base + 4.
    tiny.Length.set_value(2);
    std::uint64_t value = 0xFFFFFFFFFFFFFFFFULL;
    map.bind_value<std::uint64_t>(tiny, value, {});
    EXPECT_EQ(write_bytes(map, base + 16, "\x34\x12").code, GC_ERR_SUCCESS);
    EXPECT_EQ(value, 0x1234u) << "the short write is zero-extended, nothing read past the caller's bytes";
}

TEST(RegisterMapAccess, MisalignedBuffersAreFine)
{
    RegisterMap map;
    auto r = reg();
    std::int64_t value = -2;
    map.bind_value<std::int64_t>(r, value, {});
    // raw + 1 and raw + 3 are not aligned for an int64, so the map must copy bytewise rather than
    // through typed pointers.
    alignas(8) unsigned char raw[16] = {};
    std::uint64_t size = 8;
    ASSERT_TRUE(map.read(base, raw + 1, &size).ok());
    std::int64_t got = 0;
    std::memcpy(&got, raw + 1, 8);
    EXPECT_EQ(got, -2);
    std::int64_t next = 99;
    std::memcpy(raw + 3, &next, 8);
    ASSERT_TRUE(map.write(base, raw + 3, &size).ok());
    EXPECT_EQ(value, 99);
}

TEST(RegisterMapEntries, ValueRefRunsItsHookAfterEveryWrite)
{
    RegisterMap map;
    bool flag = false;
    std::uint32_t number = 5;
    int hooks = 0;
    auto b = reg("B");
    // The hook runs after each successful write to B.
    map.bind_value<bool>(b, flag, [&] { ++hooks; });
    auto n = reg("N");
    map.bind_value<std::uint32_t>(n, number, {});

    EXPECT_EQ(write_bytes(map, base, "\x02").code, GC_ERR_SUCCESS);
    EXPECT_TRUE(flag) << "any non-zero byte is true";
    EXPECT_EQ(write_bytes(map, base, "\x02").code, GC_ERR_SUCCESS);
    EXPECT_EQ(hooks, 2) << "also when the value did not change";
    // A stored true reads back as the byte 1, not the 2 that was written.
    EXPECT_THAT(read(map, base, 1).bytes, ::testing::ElementsAre(1));
    EXPECT_EQ(write_bytes(map, base, std::string(1, '\0')).code, GC_ERR_SUCCESS);
    EXPECT_FALSE(flag);

    EXPECT_EQ(write_value<std::uint32_t>(map, base + 4, 77).code, GC_ERR_SUCCESS);
    EXPECT_EQ(number, 77u);
}

TEST(RegisterMapEntries, CommandRunsOnAWriteOfItsWholeLength)
{
    RegisterMap map;
    int runs = 0;
    auto c = reg("C");
    c.Length.set_value(4);
    map.bind_command(c, [&] {
        ++runs;
        return Error{};
    });
    // A command can only be written, never read.
    EXPECT_EQ(read(map, base, 4).code, GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(write_bytes(map, base, std::string(4, '\0')).code, GC_ERR_SUCCESS) << "any value";
    EXPECT_EQ(write_bytes(map, base, "abcd").code, GC_ERR_SUCCESS);
    EXPECT_EQ(runs, 2);

    // Any other access is refused like one of a value register: nothing
    // runs and the size stays as asked.
    const struct {
        std::uint64_t offset;
        std::uint64_t size;
    } refused[] = {{0, 0}, {0, 1}, {0, 3}, {0, 5}, {0, 64}, {1, 3}, {3, 1}, {1, 4}};
    const std::string bytes(64, '\x01');
    for (const auto& r : refused) {
        std::uint64_t size = 0;
        EXPECT_EQ(write_bytes(map, base + r.offset, std::string_view(bytes).substr(0, r.size), &size).code,
                  GC_ERR_INVALID_PARAMETER)
            << r.offset << ", " << r.size;
        EXPECT_EQ(size, r.size) << r.offset << ", " << r.size;
    }
    // Sizes of 2^32 and all ones are refused too, without any address sum wrapping round to a
    // match.
    for (std::uint64_t size : {std::uint64_t{1} << 32, ~std::uint64_t{0}}) {
        std::uint64_t asked = size;
        EXPECT_EQ(map.write(base, bytes.data(), &asked).code, GC_ERR_INVALID_PARAMETER) << size;
        EXPECT_EQ(asked, size);
    }
    EXPECT_EQ(runs, 2);

    // Length 1 unless the node says otherwise; the command's own failure
    // is the write's answer.
    auto failing = reg("F");
    map.bind_command(failing, [] { return Error{GC_ERR_IO, "camera said no"}; });
    EXPECT_EQ(failing.Length.value, 1u);
    // F takes the next slot, base + 4, with length 1, so a 2-byte write is refused before the
    // command runs.
    EXPECT_EQ(write_bytes(map, base + 4, "\x01\x01").code, GC_ERR_INVALID_PARAMETER);
    Error e = write_bytes(map, base + 4, "\x01");
    EXPECT_EQ(e.code, GC_ERR_IO);
    EXPECT_EQ(e.message, "camera said no");
}

TEST(RegisterMapEntries, StringValue)
{
    RegisterMap map;
    std::string value = "abc";
    int hooks = 0;
    auto s = string_reg(64);
    map.bind_value<std::string>(s, value, [&] { ++hooks; });

    // A read longer than the value pads it with zeros up to the asked size, here 3 + 61 = 64.
    auto all = read(map, base, 64);
    ASSERT_EQ(all.code, GC_ERR_SUCCESS);
    EXPECT_EQ(text(all.bytes), std::string("abc") + std::string(61, '\0'));
    EXPECT_EQ(all.size, 64u);
    EXPECT_EQ(text(read(map, base + 1, 2).bytes), "bc");
    EXPECT_EQ(text(read(map, base + 10, 2).bytes), std::string(2, '\0'));
    // Offset 1 plus 64 bytes ends past the 64-byte register, so the read gives
    // GC_ERR_INVALID_ADDRESS.
    EXPECT_EQ(read(map, base + 1, 64).code, GC_ERR_INVALID_ADDRESS) << "past the maximum";
    EXPECT_EQ(read(map, base, 65).code, GC_ERR_INVALID_ADDRESS);

    value = "abcdef";
    // Writing "xyz" at offset 2 keeps "ab", then replaces and cuts the rest: "abcdef" becomes
    // "abxyz".
    EXPECT_EQ(write_bytes(map, base + 2, "xyz").code, GC_ERR_SUCCESS);
    EXPECT_EQ(value, "abxyz") << "the value ends where the write ends";
    value.clear();
    // Writing into an empty value at offset 8 pads the gap with 8 zero bytes.
    EXPECT_EQ(write_bytes(map, base + 8, "xyz").code, GC_ERR_SUCCESS);
    EXPECT_EQ(value, std::string(8, '\0') + "xyz");
    EXPECT_EQ(hooks, 2);
    EXPECT_EQ(write_bytes(map, base, std::string(65, 'q')).code, GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(write_bytes(map, base + 60, "12345").code, GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(value, std::string(8, '\0') + "xyz") << "a failed write changes nothing";
    EXPECT_EQ(hooks, 2);
}

TEST(RegisterMapEntries, StringBufferKind)
{
    RegisterMap map;
    std::size_t getter_size = 0;
    std::string written;
    auto s = string_reg(64);
    // The getter records the buffer size it is given and zero-fills before copying "hello"; the
    // setter stores what it receives.
    map.bind_read_write_string(
        s,
        [&](char* buffer, std::size_t n) {
            getter_size = n;
            std::memset(buffer, 0, n);
            std::memcpy(buffer, "hello", std::min<std::size_t>(n, 5));
            return Error{};
        },
        [&](const char* data, std::size_t n) {
            written.assign(data, n);
            return Error{};
        });

    auto whole = read(map, base, 16);
    EXPECT_EQ(getter_size, 64u) << "the getter always fills the whole register";
    EXPECT_EQ(text(whole.bytes).substr(0, 6), std::string("hello\0", 6));

    // Past the register's end nothing is transferred: every byte or none.
    getter_size = 0;
    // 10 + 100 passes the 64-byte end: the getter is not called and the caller's buffer keeps its
    // 0xEE fill.
    auto tail = read(map, base + 10, 100);
    EXPECT_EQ(tail.code, GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(getter_size, 0u);
    EXPECT_EQ(tail.bytes, std::vector<unsigned char>(100, 0xEE)) << "nothing written";
    EXPECT_EQ(read(map, base, 65).code, GC_ERR_INVALID_ADDRESS);
    // A slice inside the register still runs the getter over all 64 bytes and returns bytes 1 to 3
    // of its result.
    auto mid = read(map, base + 1, 3);
    EXPECT_EQ(getter_size, 64u);
    EXPECT_EQ(text(mid.bytes), "ell");
    EXPECT_EQ(mid.size, 3u);
    EXPECT_EQ(read(map, base + 60, 4).code, GC_ERR_SUCCESS) << "up to the last byte";

    std::uint64_t size = 0;
    // 70 bytes exceed the register, so the setter is not reached and written stays empty.
    EXPECT_EQ(write_bytes(map, base, std::string(70, 'w'), &size).code, GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(written, "");
    EXPECT_EQ(write_bytes(map, base, std::string(64, 'w'), &size).code, GC_ERR_SUCCESS);
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(written, std::string(64, 'w'));
    // A write must start at the register's first byte; an offset write gives
    // GC_ERR_INVALID_ADDRESS.
    EXPECT_EQ(write_bytes(map, base + 1, "x").code, GC_ERR_INVALID_ADDRESS);

    auto ro = string_reg(8);
    // ro sits at base + 64 with length 8 and has no setter; its getter always fails.
    map.bind_read_write_string_ro(ro, [](char*, std::size_t) { return Error{GC_ERR_IO, "gone"}; });
    EXPECT_EQ(write_bytes(map, base + 64, "x").code, GC_ERR_ACCESS_DENIED);
    auto failed = read(map, base + 66, 2);
    EXPECT_EQ(failed.code, GC_ERR_IO);
    // The getter's error is passed back, and the size stays as asked.
    EXPECT_EQ(failed.size, 2u) << "a failed getter leaves the size";
}

// Any part of a string register reads as the register's bytes, from its
// first byte as from any other: the getter (an info writer, which refuses a
// buffer shorter than the text) always answers for the whole register.
TEST(RegisterMapEntries, EveryPartOfAStringRegisterReadsAsItsBytes)
{
    constexpr std::uint64_t length = 16;
    const std::string vendor = "VendorName";
    RegisterMap map;
    auto s = string_reg(length);
    // write_info_string_value is given a buffer of the whole register length every time.
    map.bind_read_write_string_ro(s, [&](char* buffer, std::size_t n) {
        std::size_t size = n;
        return Producer::write_info_string_value(buffer, &size, vendor);
    });
    // The expected register bytes are the 10-character text padded with 6 zeros to 16.
    const std::string image = vendor + std::string(length - vendor.size(), '\0');

    struct Case {
        const char* label;
        std::uint64_t offset;
        std::uint64_t size;
    };
    const Case cases[] = {
        {"the whole register", 0, length},
        {"the first bytes, shorter than the text", 0, 3},
        {"the text without its NUL", 0, vendor.size()},
        {"the text with its NUL", 0, vendor.size() + 1},
        {"all but the last byte", 0, length - 1},
        {"nothing, at the start", 0, 0},
        {"from the second byte", 1, 3},
        {"across the text's end", 8, 4},
        {"the zero fill only", 12, 4},
        {"the last byte", length - 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto r = read(map, base + c.offset, c.size);
        EXPECT_EQ(r.code, GC_ERR_SUCCESS) << r.message;
        // Each read must equal the matching slice of image, including slices that start after the
        // text.
        EXPECT_EQ(text(r.bytes), image.substr(c.offset, c.size));
        EXPECT_EQ(r.size, c.size);
    }
    EXPECT_EQ(read(map, base + 8, length).code, GC_ERR_INVALID_ADDRESS) << "past the register's end";

    // A text that does not fit the register has no bytes in it: every part fails.
    auto too_long = string_reg(8);
    map.bind_read_write_string_ro(too_long, [&](char* buffer, std::size_t n) {
        std::size_t size = n;
        return Producer::write_info_string_value(buffer, &size, vendor);
    });
    // too_long sits at base + 16, after the first register; a 10-character text cannot fit its 8
    // bytes, so the getter's GC_ERR_BUFFER_TOO_SMALL comes back and nothing is written.
    for (const Case& c : {Case{"whole", 0, 8}, Case{"first bytes", 0, 3}, Case{"inside", 2, 3}}) {
        const auto r = read(map, base + length + c.offset, c.size);
        EXPECT_EQ(r.code, GC_ERR_BUFFER_TOO_SMALL) << c.label;
        EXPECT_EQ(r.bytes, std::vector<unsigned char>(c.size, 0xEE)) << c.label << ": nothing written";
    }
}

TEST(RegisterMapEntries, StringFunctionKind)
{
    RegisterMap map;
    std::string seen;
    auto s = string_reg(64);
    map.bind_read_write_string_func(
        s,
        [](std::string& v) {
            v = "abc";
            return Error{};
        },
        [&](std::string_view v) {
            seen = std::string(v);
            return Error{};
        });

    auto r = read(map, base, 64);
    EXPECT_EQ(r.size, 64u);
    EXPECT_EQ(text(r.bytes), std::string("abc") + std::string(61, '\0'));
    // 100 bytes exceed the 64-byte register.
    EXPECT_EQ(read(map, base, 100).code, GC_ERR_INVALID_ADDRESS) << "every byte or none";
    // 62 + 4 = 66, two bytes past the end.
    EXPECT_EQ(read(map, base + 62, 4).code, GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(write_bytes(map, base, std::string(65, 'n')).code, GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(seen, "");
    // Offset 2 of "abc" plus zero padding gives "c" followed by three zeros.
    auto off = read(map, base + 2, 4);
    EXPECT_EQ(text(off.bytes), std::string("c\0\0\0", 4));

    // The setter receives only the 3 bytes written, not a padded register.
    EXPECT_EQ(write_bytes(map, base, "new").code, GC_ERR_SUCCESS);
    EXPECT_EQ(seen, "new");
    EXPECT_EQ(write_bytes(map, base + 1, "x").code, GC_ERR_INVALID_ADDRESS);

    auto ro = string_reg(8);
    map.bind_read_write_string_func(ro,
                                    [](std::string& v) {
                                        v = "x";
                                        return Error{};
                                    },
                                    {});
    // No setter on ro, so the write is refused with GC_ERR_ACCESS_DENIED.
    EXPECT_EQ(write_bytes(map, base + 64, "x").code, GC_ERR_ACCESS_DENIED);
}

TEST(RegisterMapEntries, SpanKind)
{
    RegisterMap map;
    auto r = gg::make_node<gg::Register>("Span");
    r.Length.set_value(6);
    std::string stored(6, 'a');
    // A plain Register of length 6; the getter and setter move exactly n bytes.
    map.bind_read_write_span(
        r,
        [&](void* data, std::size_t n) {
            std::memcpy(data, stored.data(), n);
            return Error{};
        },
        [&](const void* data, std::size_t n) {
            stored.assign(static_cast<const char*>(data), n);
            return Error{};
        });
    EXPECT_EQ(write_bytes(map, base, "qwerty").code, GC_ERR_SUCCESS);
    EXPECT_EQ(text(read(map, base, 6).bytes), "qwerty");
    // Like a value register, a span must be read at its full length.
    EXPECT_EQ(read(map, base, 5).code, GC_ERR_INVALID_PARAMETER) << "exact access";
}

TEST(RegisterMapLookup, FirstAddedAnswersWhereEntriesOverlap)
{
    // String entries take an access at any offset inside them; their getters say which answered.
    RegisterMap map;
    // A covers 0x1000 to 0x1007 and B covers 0x1004 to 0x100B. 0x1006 lies in both, so it is
    // answered by A, the first added; 0x100A lies only in B.
    auto a = string_reg(8);
    a.Address = {0x1000};
    map.bind_read_write_string_ro(a, [](char*, std::size_t) { return Error{GC_ERR_IO, "A"}; });
    auto b = string_reg(8);
    b.Address = {0x1004};
    map.bind_read_write_string_ro(b, [](char*, std::size_t) { return Error{GC_ERR_IO, "B"}; });
    EXPECT_EQ(read(map, 0x1006, 1).message, "A");
    EXPECT_EQ(read(map, 0x100A, 1).message, "B");
}

TEST(RegisterMapLookup, MatchesAScanInInsertionOrder)
{
    // The fixed seed makes every run draw the same ranges.
    std::mt19937_64 rng(7);
    for (int round = 0; round < 20; ++round) {
        RegisterMap map;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
        const bool overlapping = round % 2 == 1;
        std::uint64_t next = 0x100;
        for (int i = 0; i < 60; ++i) {
            // Even rounds lay ranges in rising order with gaps; odd rounds draw addresses in [0,
            // 0x400), which may overlap. Sizes run from 0 to 15, and a size of 0 covers no
            // address.
            std::uint64_t addr = overlapping ? rng() % 0x400 : next;
            std::uint64_t size = rng() % 16;
            next = addr + size + rng() % 8;
            ranges.emplace_back(addr, size);
            map.add_entry(addr, size, nullptr, false);
        }
        // Probes run up to 0x500, past every range, so misses are tested as well as hits.
        for (std::uint64_t probe = 0; probe < 0x500; ++probe) {
            std::size_t expected = ranges.size();
            for (std::size_t i = 0; i < ranges.size(); ++i)
                if (probe >= ranges[i].first && probe - ranges[i].first < ranges[i].second) {
                    expected = i;
                    break;
                }
            const auto* found = map.find(probe);
            if (expected == ranges.size())
                EXPECT_EQ(found, nullptr) << probe;
            else
                EXPECT_EQ(found, &map.entries()[expected]) << probe;
        }
    }
}

TEST(RegisterMapLookup, RangesAtTheTopDoNotWrap)
{
    RegisterMap map;
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    // This entry covers top − 0xF up to top and must not also match 0 to 0xF.
    map.add_entry(top - 0xF, 0x20, nullptr, false); // would end past 2^64
    // This entry covers 0x10 to 0x17, so 0xF lies in neither entry.
    map.add_entry(0x10, 8, nullptr, false);
    EXPECT_NE(map.find(top), nullptr);
    EXPECT_NE(map.find(top - 0xF), nullptr);
    EXPECT_EQ(map.find(0), nullptr) << "no wrap round to address 0";
    EXPECT_EQ(map.find(0xF), nullptr);
    EXPECT_NE(map.find(0x17), nullptr);
}

TEST(RegisterMapXml, ServedReadOnlyWithItsTerminatingZero)
{
    RegisterMap map;
    const std::string xml = "<RegisterDescription/>";
    const std::uint64_t at = 0xF0000000;
    map.set_xml(at, xml);
    const std::uint64_t L = xml.size();

    // The text is served followed by one zero: L + 1 bytes read, L + 2 bytes fail.
    auto all = read(map, at, L + 1);
    ASSERT_EQ(all.code, GC_ERR_SUCCESS);
    EXPECT_EQ(text(all.bytes), xml + std::string(1, '\0'));
    EXPECT_EQ(read(map, at, L + 2).code, GC_ERR_INVALID_ADDRESS);
    EXPECT_THAT(read(map, at + L, 1).bytes, ::testing::ElementsAre(0));
    std::string pieces;
    for (std::uint64_t o = 0; o < L; o += 5)
        pieces += text(read(map, at + o, std::min<std::uint64_t>(5, L - o)).bytes);
    EXPECT_EQ(pieces, xml);

    EXPECT_EQ(write_bytes(map, at, "<Evil/>").code, GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(write_bytes(map, at + 3, "x").code, GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(map.xml(), xml) << "the served text cannot be changed";

    const std::string longer = xml + "<!-- more -->";
    // Setting a new text at the same address replaces the old one, and the new length plus its
    // zero becomes readable.
    map.set_xml(at, longer);
    auto again = read(map, at, longer.size() + 1);
    ASSERT_EQ(again.code, GC_ERR_SUCCESS);
    EXPECT_EQ(text(again.bytes), longer + std::string(1, '\0'));
}
