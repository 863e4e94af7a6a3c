// The interface builder: node imports and their category chains, register
// allocation and access modes, feature adders and constants, and access to
// the features through the register map.
#include "builder_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace GenTL;
using namespace GenTL::Producer::Util;
using namespace builder_test;
namespace gg = genicam_gen;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The first address the map hands out to fixed-size registers; the address tests express
// expectations as offsets from it.
constexpr std::uint64_t base = RegisterMap::register_space_start;

// Expects exactly one Address entry and reports a mismatch without stopping. If the list is empty,
// at(0) then throws std::out_of_range, which fails the test.
std::uint64_t address_of(const gg::RegisterBase& r)
{
    EXPECT_EQ(r.Address.size(), 1u);
    return static_cast<std::uint64_t>(r.Address.at(0));
}

// Reads size bytes, which defaults to sizeof(T) but can differ to test size checks, into a
// separate buffer. On success it copies at most sizeof(T) bytes into out; on failure out is left
// untouched and only the error is returned.
template <class T>
Error read_value(RegisterMap& map, std::uint64_t address, T& out, std::uint64_t size = sizeof(T))
{
    std::vector<unsigned char> buffer(size);
    Error e = map.read(address, buffer.data(), &size);
    if (e.ok())
        std::memcpy(&out, buffer.data(), std::min<std::size_t>(sizeof(T), buffer.size()));
    return e;
}

// Writes exactly sizeof(T) bytes from the value. Tests pick T to match the register width, such as
// uint8_t for commands.
template <class T>
Error write_value(RegisterMap& map, std::uint64_t address, T value)
{
    std::uint64_t size = sizeof(T);
    return map.write(address, &value, &size);
}

} // namespace

// A fresh builder holds only the port node, importing the port's fields from the reference when
// the reference defines it.
TEST(BuilderConstruction, StartsWithThePortOfTheReference)
{
    Fixture f;
    EXPECT_EQ(f.builder.port_node_name, "Device");
    ASSERT_THAT(document_order(f.builder.document), ElementsAre("Device"));
    auto* port = f.builder.document.find<gg::Port>("Device");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->ToolTip, "Port of the remote device.");
    EXPECT_TRUE(f.builder.extra_xml.empty());

    Fixture other(reference_xml, "StreamPort");
    EXPECT_EQ(other.builder.port_node_name, "StreamPort");
    EXPECT_EQ(other.builder.document.find<gg::Port>("StreamPort")->ToolTip, "") << "not in the reference: name only";
}

// The text is cut off inside a Category. The Integer element before the cut still parsed, so Width
// is imported with Value 1.
TEST(BuilderConstruction, ABrokenReferenceImportsNothing)
{
    const std::string broken = "<RegisterDescription><Integer Name=\"Width\"><Value>1</Value></Integer><Cate";
    Fixture f(broken);
    auto& w = f.builder.add_integer("Width");
    EXPECT_EQ(w.Value.value, 1) << "what parsed is still there";
    // Nothing parses, so Width is a bare node with an unset Value. The document has two nodes: the
    // port and Width.
    Fixture none("not xml at all");
    EXPECT_TRUE(none.builder.add_integer("Width").Value.is_unset());
    EXPECT_EQ(none.builder.document.size(), 2u);
}

// Reference fields are copied onto the new feature. Its pValue is replaced by a link to a register
// the builder creates, named after the feature plus "Register", rather than the reference's
// DeviceVendorNameReg.
TEST(BuilderImport, KeepsReferenceFieldsAndBringsTheCategoryChainOnce)
{
    Fixture f;
    auto& vendor = f.builder.add_string_feature("DeviceVendorName", 64, [](char* b, std::size_t n) {
        std::strncpy(b, "Kestrovia", n);
        return Error{};
    });
    EXPECT_EQ(vendor.ToolTip, "Name of the manufacturer.");
    EXPECT_EQ(vendor.DisplayName, "Device Vendor Name");
    EXPECT_EQ(vendor.Visibility, gg::Visibility::Beginner);
    EXPECT_EQ(vendor.NameSpace, gg::NameSpace::Standard);
    EXPECT_EQ(vendor.ImposedAccessMode, gg::AccessMode::RO);
    EXPECT_EQ(vendor.pIsAvailable.Name, "DeviceVendorNameAvailable") << "links stay until build_xml";
    EXPECT_TRUE(vendor.Value.is_link());
    EXPECT_EQ(vendor.Value.link.Name, "DeviceVendorNameRegister");
    EXPECT_EQ(vendor.Value.value, "");

    // The order is feature, then its category chain up to Root, then the feature's register.
    EXPECT_THAT(document_order(f.builder.document),
                ElementsAre("Device", "DeviceVendorName", "DeviceControl", "Root", "DeviceVendorNameRegister"));
    auto* control = f.builder.document.find<gg::Category>("DeviceControl");
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->ToolTip, "Device information and control.");
    EXPECT_THAT(names(control->pFeature), ElementsAre("DeviceVendorName", "DeviceScanType", "DeviceReset",
                                                      "DeviceTemperature", "DeviceSerialNumber"));

    f.builder.add_enumeration_feature("DeviceScanType", [](std::uint32_t& v) {
        v = 1;
        return Error{};
    });
    EXPECT_THAT(document_order(f.builder.document),
                ElementsAre("Device", "DeviceVendorName", "DeviceControl", "Root", "DeviceVendorNameRegister",
                            "DeviceScanType", "DeviceScanTypeRegister"))
        << "the second feature of a category brings no category";
    // An imported category keeps the reference's full pFeature list; a feature already listed is
    // not appended a second time.
    EXPECT_EQ(control->pFeature.size(), 5u);
}

// Root is added first as the module's own, empty category. Width then brings ImageFormatControl.
// The chain stops at the Root already present, which gains only ImageFormatControl, not the
// reference's DeviceControl. ReverseX shares that category and brings nothing.
TEST(BuilderImport, ChainStopsAtTheFirstCategoryTheDocumentHas)
{
    Fixture f;
    f.builder.add_category_node(gg::make_node<gg::Category>("Root")); // a module's own, empty
    f.builder.add_integer("Width");
    f.builder.add_boolean("ReverseX");
    EXPECT_THAT(document_order(f.builder.document),
                ElementsAre("Device", "Root", "Width", "ImageFormatControl", "ReverseX"));
    EXPECT_THAT(names(f.builder.document.find<gg::Category>("Root")->pFeature), ElementsAre("ImageFormatControl"))
        << "the category found gains the name once";
}

// A name the reference lacks gets defaults: Command Value 0 and CommandValue 1. No category is
// added, and adding the same name again appends a second node rather than reusing the first.
TEST(BuilderImport, UnknownNamesGiveBareNodesInNoCategory)
{
    Fixture f;
    auto& cmd = f.builder.add_command("VendorSpecificCommand");
    EXPECT_EQ(cmd.Value.value, 0);
    EXPECT_EQ(cmd.CommandValue.value, 1);
    f.builder.add_integer("Custom");
    f.builder.add_integer("Custom");
    EXPECT_THAT(document_order(f.builder.document), ElementsAre("Device", "VendorSpecificCommand", "Custom", "Custom"))
        << "no category imported, a second add appends a second node";

    auto& reset = f.builder.add_command("DeviceReset");
    EXPECT_EQ(reset.CommandValue.value, 5) << "an imported Command keeps its CommandValue";
}

// Each register is placed at the next free address and rounded up to 4 bytes, with no 8-byte
// alignment. bool at base+0, int64 at base+4 (8 bytes), uint at base+12, and the 30-byte string at
// base+16, padded to 32. The next register lands at base+48.
TEST(BuilderRegisters, AllocatedUpwardsOnFourByteBoundariesInDeclarationOrder)
{
    Fixture f;
    auto& b = f.builder.add_bool_register_ro("B", {});
    auto& i64 = f.builder.add_int64_register("I", {}, {});
    auto& u32 = f.builder.add_uint_register("U", {}, {});
    auto& s = f.builder.add_string_register_ro("S", 30, {});
    auto& after = f.builder.add_float_register_ro("F", {});
    EXPECT_EQ(address_of(b), base);
    EXPECT_EQ(address_of(i64), base + 4);
    EXPECT_EQ(address_of(u32), base + 12);
    EXPECT_EQ(address_of(s), base + 16);
    EXPECT_EQ(address_of(after), base + 48);
    for (const gg::RegisterBase* r : {static_cast<gg::RegisterBase*>(&b), static_cast<gg::RegisterBase*>(&i64),
                                      static_cast<gg::RegisterBase*>(&u32), static_cast<gg::RegisterBase*>(&s),
                                      static_cast<gg::RegisterBase*>(&after)})
        EXPECT_EQ(r->pPort.Name, "Device");
}

// Access mode comes from which callbacks are present. A getter alone gives RO, a setter alone WO,
// both give RW, and neither gives RO. String registers made by add_string_register are RW even
// with one callback missing, and value registers are RW.
TEST(BuilderRegisters, AccessModeFollowsTheCallbacks)
{
    Fixture f;
    auto& b = f.builder;
    auto get32 = [](std::uint32_t& v) {
        v = 1;
        return Error{};
    };
    auto set32 = [](std::uint32_t) { return Error{}; };
    auto getf = [](double& v) {
        v = 1;
        return Error{};
    };
    auto getstr = [](char*, std::size_t) { return Error{}; };
    auto setstr = [](const char*, std::size_t) { return Error{}; };
    std::uint32_t u = 0;
    std::uint64_t u64 = 0;
    bool flag = false;
    std::string text;

    struct Case {
        const char* label;
        gg::AccessMode mode;
        const gg::RegisterBase& reg;
    };
    const Case cases[] = {
        {"getter and setter", gg::AccessMode::RW, b.add_uint_register("A", get32, set32)},
        {"getter only", gg::AccessMode::RO, b.add_uint_register("B", get32, {})},
        {"setter only", gg::AccessMode::WO, b.add_uint_register("C", {}, set32)},
        {"neither", gg::AccessMode::RO, b.add_uint_register("D", {}, {})},
        {"float with setter only", gg::AccessMode::WO, b.add_float_register("E", {}, [](double) { return Error{}; })},
        {"ro adder", gg::AccessMode::RO, b.add_float_register_ro("F", getf)},
        {"command", gg::AccessMode::WO, b.add_command_register("G", [] { return Error{}; })},
        {"string register, setter missing", gg::AccessMode::RW, b.add_string_register("H", 8, getstr, {})},
        {"string register, getter missing", gg::AccessMode::RW, b.add_string_register("I", 8, {}, setstr)},
        {"string ro", gg::AccessMode::RO, b.add_string_register_ro("J", 8, getstr)},
        {"string function, getter only", gg::AccessMode::RO,
         b.add_string_func_register("K", 8, [](std::string&) { return Error{}; })},
        {"span, writer only", gg::AccessMode::WO,
         b.add_span_register("L", 8, {}, [](const void*, std::size_t) { return Error{}; })},
        {"value register", gg::AccessMode::RW, b.add_uint_value_register("M", u, {})},
        {"bool value register", gg::AccessMode::RW, b.add_bool_value_register("N", flag, {})},
        {"string value register", gg::AccessMode::RW, b.add_string_value_register("O", 16, text, {})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.reg.AccessMode, c.mode) << c.label;

    // Value registers are marked NoCache. The uint64 variant is Unsigned with length 8, while M's
    // Sign and callback register A's Cachable test false.
    auto& v64 = b.add_uint64_value_register("P", u64, {});
    EXPECT_EQ(v64.Cachable, gg::CachingMode::NoCache);
    EXPECT_EQ(v64.Sign, gg::Sign::Unsigned);
    EXPECT_EQ(v64.Length.value, 8u);
    EXPECT_EQ(b.document.find<gg::IntReg>("M")->Cachable, gg::CachingMode::NoCache);
    EXPECT_FALSE(b.document.find<gg::IntReg>("M")->Sign);
    EXPECT_FALSE(b.document.find<gg::IntReg>("A")->Cachable);
}

// A feature the reference lacks gets no ToolTip. Its getter-only 4-byte register is RO, and as the
// first register it sits at base.
TEST(BuilderFeatures, NewIntegerFeatureAndItsRegister)
{
    Fixture f;
    auto& x = f.builder.add_integer_feature("X", [](std::uint32_t& v) {
        v = 640;
        return Error{};
    });
    EXPECT_THAT(document_order(f.builder.document), ElementsAre("Device", "X", "XRegister"));
    EXPECT_TRUE(x.Value.is_link());
    EXPECT_EQ(x.Value.link.Name, "XRegister");
    EXPECT_TRUE(x.ToolTip.empty());
    auto* reg = f.builder.document.find<gg::IntReg>("XRegister");
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->Length.value, 4u);
    EXPECT_EQ(reg->AccessMode, gg::AccessMode::RO);
    EXPECT_EQ(reg->pPort.Name, "Device");
    EXPECT_EQ(address_of(*reg), base);
}

// add_command_feature returns the register, which is placed before the command in the document.
// The imported command keeps CommandValue 5.
TEST(BuilderFeatures, CommandRegisterComesBeforeTheCommand)
{
    Fixture f;
    int runs = 0;
    auto& reg = f.builder.add_command_feature("DeviceReset", [&] {
        ++runs;
        return Error{};
    });
    EXPECT_EQ(reg.Name, "DeviceResetRegister");
    EXPECT_EQ(reg.AccessMode, gg::AccessMode::WO);
    EXPECT_THAT(document_order(f.builder.document),
                ElementsAre("Device", "DeviceResetRegister", "DeviceReset", "DeviceControl", "Root"));
    auto* cmd = f.builder.document.find<gg::Command>("DeviceReset");
    EXPECT_EQ(cmd->Value.link.Name, "DeviceResetRegister");
    EXPECT_EQ(cmd->CommandValue.value, 5);
    // Each one-byte write runs the callback whatever value is written: 5 and 0 both count, so runs
    // is 2.
    EXPECT_TRUE(write_value<std::uint8_t>(f.map, address_of(reg), 5).ok());
    EXPECT_TRUE(write_value<std::uint8_t>(f.map, address_of(reg), 0).ok());
    EXPECT_EQ(runs, 2);
}

// A text that may grow past any length fixed when the description is
// built: the register takes its length from a register that follows the
// text, and lies in a range wide enough for any text.
TEST(BuilderFeatures, OpenLengthStringFollowsItsText)
{
    // failure is captured by reference, so later tests can change what the getter returns. It
    // starts as a default Error, which the reads treat as success.
    Fixture f;
    std::string text = "short";
    GenTL::Error failure;
    auto& id = f.builder.add_open_length_string_feature("Id", 256, [&](std::string& value) {
        value = text;
        return failure;
    });
    f.builder.add_integer_feature("After", [](std::uint32_t& v) {
        v = 1;
        return Error{};
    });
    // The length register comes right after the feature and before the text register. Only the
    // length register takes space among the fixed registers.
    EXPECT_THAT(document_order(f.builder.document),
                ElementsAre("Device", "Id", "IdLengthRegister", "IdRegister", "After", "AfterRegister"));
    EXPECT_EQ(id.Value.link.Name, "IdRegister");
    const auto* reg = f.builder.document.find<gg::StringReg>("IdRegister");
    ASSERT_NE(reg, nullptr);
    ASSERT_TRUE(reg->Length.is_link());
    EXPECT_EQ(reg->Length.link.Name, "IdLengthRegister");
    EXPECT_EQ(reg->AccessMode, gg::AccessMode::RO);
    const auto* length_reg = f.builder.document.find<gg::IntReg>("IdLengthRegister");
    ASSERT_NE(length_reg, nullptr);
    EXPECT_EQ(length_reg->Length.value, 8u);
    // The 8-byte length register fills base..base+8, so After's register follows at base+8. The
    // text register lies outside the fixed range.
    EXPECT_EQ(address_of(*reg), RegisterMap::open_length_space_start) << "above the fixed registers and the XML";
    EXPECT_EQ(address_of(*f.builder.document.find<gg::IntReg>("AfterRegister")), base + 8)
        << "the fixed registers stay packed";

    const auto length = [&] {
        std::uint64_t value = 0;
        EXPECT_TRUE(read_value(f.map, address_of(*length_reg), value).ok());
        return value;
    };
    // The buffer is prefilled with 0xEE so that any byte the read did not write shows up in the
    // comparison.
    const auto read_text = [&](std::uint64_t offset, std::uint64_t n) {
        std::string out(n, '\xEE');
        std::uint64_t size = n;
        const Error e = f.map.read(address_of(*reg) + offset, out.data(), &size);
        EXPECT_TRUE(e.ok()) << e.code;
        return out;
    };
    // The length is the greater of the least length (256) and the text length plus a terminating
    // NUL. "short" gives 256, and reading 256 bytes returns the text padded with zeros.
    EXPECT_EQ(length(), 256u) << "never below the least length";
    EXPECT_EQ(read_text(0, 256), text + std::string(256 - text.size(), '\0'));

    // Lengths: 255 gives 256; 256 gives 257; 300 gives 301; 5000 gives 5001. The read at offset
    // n-1 shows that this register, unlike a fixed one, accepts reads that start inside it; it
    // returns 'y' and the terminator.
    for (const std::size_t n : {255, 256, 300, 5000}) {
        text = std::string(n, 'x');
        text[n - 1] = 'y';
        EXPECT_EQ(length(), std::max<std::uint64_t>(256, n + 1)) << n;
        EXPECT_EQ(read_text(0, n + 1), text + std::string(1, '\0')) << n;
        EXPECT_EQ(read_text(n - 1, 2), std::string("y\0", 2)) << n;
    }

    // A text the entry lacks: the length stays the least one, and the
    // text's read says why there is none. Any other failure (the entry is
    // gone) is both registers' answer.
    const auto read_error = [&](std::uint64_t address, std::uint64_t n) {
        std::string buffer(n, '\0');
        std::uint64_t size = n;
        return f.map.read(address, buffer.data(), &size);
    };
    // NOT_AVAILABLE is the one code the length register absorbs; the other two must reach both
    // registers unchanged.
    const Error failures[] = {Error{GC_ERR_NOT_AVAILABLE, "no such text"}, Error{GC_ERR_INVALID_INDEX, "none selected"},
                              Error{GC_ERR_IO, "gone"}};
    for (const Error& each : failures) {
        SCOPED_TRACE(each.code);
        failure = each;
        const Error on_text = read_error(address_of(*reg), 256);
        EXPECT_EQ(on_text.code, each.code);
        EXPECT_EQ(on_text.message, each.message);
        // A missing text leaves the length at the least value instead of failing, so the length
        // register is not read for an error in that case.
        if (each.code == GC_ERR_NOT_AVAILABLE) {
            EXPECT_EQ(length(), 256u);
            continue;
        }
        const Error on_length = read_error(address_of(*length_reg), 8);
        EXPECT_EQ(on_length.code, each.code);
        EXPECT_EQ(on_length.message, each.message);
    }
}

TEST(BuilderFeatures, ReadsAndWritesReachCallbacksValuesAndCommands)
{
    Fixture f;
    auto& b = f.builder;
    std::uint32_t selector = 2;
    int selector_writes = 0;
    int resets = 0;
    auto& width = b.add_integer_feature("Width", [](std::uint32_t& v) {
        v = 1280;
        return Error{};
    });
    auto& id = b.add_uint64_feature("DeviceID", [](std::uint64_t& v) {
        v = 0x1122334455667788ULL;
        return Error{};
    });
    auto& ip = b.add_ipv4_feature("Ip", [](std::uint32_t& v) {
        v = 0xC0A80001;
        return Error{};
    });
    auto& mac = b.add_mac_address_feature("Mac", [](std::int64_t& v) {
        v = 0x0000AABBCCDDEEFF;
        return Error{};
    });
    auto& rev = b.add_boolean_feature("ReverseX", [](bool& v) {
        v = true;
        return Error{};
    });
    auto& temp = b.add_float_feature("DeviceTemperature", [](double& v) {
        v = 36.5;
        return Error{};
    });
    // The getter's error reaches the map read unchanged, with both its code and its message.
    auto& fails = b.add_integer_feature("Broken", [](std::uint32_t&) { return Error{GC_ERR_IO, "sensor off"}; });
    // A write stores into selector and then calls the notify callback once. A read returns the
    // stored value.
    auto& sel = b.add_uint_value_register("SelectorRegister", selector, [&] { ++selector_writes; });
    auto& reset = b.add_command_feature("DeviceReset", [&] {
        ++resets;
        return Error{};
    });
    auto& serial = b.add_string_feature("DeviceSerialNumber", 16, [](char* buf, std::size_t n) {
        std::strncpy(buf, "SN-42", n);
        return Error{};
    });

    EXPECT_EQ(ip.Representation, gg::IntRepresentation::IPV4Address);
    EXPECT_EQ(mac.Representation, gg::IntRepresentation::MACAddress);
    auto reg = [&](const gg::NodeBase& feature) {
        return address_of(*b.document.find<gg::IntReg>(feature.Name + "Register"));
    };

    std::uint32_t u = 0;
    ASSERT_TRUE(read_value(f.map, reg(width), u).ok());
    EXPECT_EQ(u, 1280u);
    std::uint64_t u64 = 0;
    ASSERT_TRUE(read_value(f.map, reg(id), u64).ok());
    EXPECT_EQ(u64, 0x1122334455667788ULL);
    std::int64_t i64 = 0;
    ASSERT_TRUE(read_value(f.map, reg(mac), i64).ok());
    EXPECT_EQ(i64, 0x0000AABBCCDDEEFF);
    std::uint8_t byte = 0;
    ASSERT_TRUE(read_value(f.map, reg(rev), byte).ok());
    EXPECT_EQ(byte, 1);
    double fl = 0;
    ASSERT_TRUE(read_value(f.map, address_of(*b.document.find<gg::FloatReg>("DeviceTemperatureRegister")), fl).ok());
    EXPECT_EQ(fl, 36.5);
    EXPECT_EQ(temp.Value.link.Name, "DeviceTemperatureRegister");

    Error e = read_value(f.map, reg(fails), u);
    EXPECT_EQ(e.code, GC_ERR_IO);
    EXPECT_EQ(e.message, "sensor off");

    EXPECT_TRUE(write_value<std::uint32_t>(f.map, address_of(sel), 7).ok());
    EXPECT_EQ(selector, 7u);
    EXPECT_EQ(selector_writes, 1);
    ASSERT_TRUE(read_value(f.map, address_of(sel), u).ok());
    EXPECT_EQ(u, 7u);

    // A command register accepts a one-byte write, and it runs the callback once.
    EXPECT_TRUE(write_value<std::uint8_t>(f.map, address_of(reset), 1).ok());
    EXPECT_EQ(resets, 1);

    char text[16] = {};
    std::uint64_t size = sizeof text;
    ASSERT_TRUE(
        f.map.read(address_of(*b.document.find<gg::StringReg>("DeviceSerialNumberRegister")), text, &size).ok());
    EXPECT_STREQ(text, "SN-42");
    EXPECT_EQ(serial.Value.link.Name, "DeviceSerialNumberRegister");

    // The codes for what the features do not allow.
    EXPECT_EQ(write_value<std::uint32_t>(f.map, reg(width), 1).code, GC_ERR_ACCESS_DENIED) << "read-only feature";
    // Error codes: reading a command is denied; an 8-byte access to a 4-byte register and an
    // access that starts inside a fixed register are invalid parameters; next_free() lies past
    // every allocated register, so it is an invalid address.
    EXPECT_EQ(read_value(f.map, address_of(reset), byte).code, GC_ERR_ACCESS_DENIED) << "reading a command";
    EXPECT_EQ(read_value(f.map, reg(width), u64).code, GC_ERR_INVALID_PARAMETER) << "8 bytes of a 4-byte register";
    EXPECT_EQ(read_value(f.map, reg(width) + 2, byte).code, GC_ERR_INVALID_PARAMETER) << "inside the register";
    EXPECT_EQ(read_value(f.map, f.map.next_free(), u).code, GC_ERR_INVALID_ADDRESS) << "behind every register";
}

// A constant turns the reference's pValue link into an inline value and makes the feature RO. It
// keeps the ToolTip and allocates no register.
TEST(BuilderConstants, IntegerReplacesTheReferenceLink)
{
    Fixture f;
    auto& w = f.builder.add_constant_integer("Width", 640);
    EXPECT_TRUE(w.Value.is_value());
    EXPECT_EQ(w.Value.value, 640);
    EXPECT_EQ(w.ImposedAccessMode, gg::AccessMode::RO);
    EXPECT_EQ(w.ToolTip, "Width of the image.");
    EXPECT_EQ(f.map.entries().size(), 0u) << "no register";
}

// Only the named entry remains, and the enumeration's Value is set from that entry's reference
// Value, which is 1.
TEST(BuilderConstants, EnumerationFromTheReferenceKeepsItsEntry)
{
    Fixture f;
    f.builder.add_constant_enumeration("DeviceScanType", "Linescan");
    auto* e = f.builder.document.find<gg::Enumeration>("DeviceScanType");
    ASSERT_EQ(e->EnumEntry.size(), 1u);
    EXPECT_EQ(e->EnumEntry[0].Name, "Linescan");
    EXPECT_TRUE(e->Value.is_value());
    EXPECT_EQ(e->Value.value, 1);
    EXPECT_EQ(e->ImposedAccessMode, gg::AccessMode::RO);
}

// A new enumeration's single entry gets value 0, with its DisplayName equal to its name. The
// enumeration's Value is set to that 0.
TEST(BuilderConstants, NewEnumerationGetsTheValueOfItsOneEntry)
{
    Fixture f;
    f.builder.add_constant_enumeration("DeviceType", "Transmitter");
    auto* e = f.builder.document.find<gg::Enumeration>("DeviceType");
    ASSERT_EQ(e->EnumEntry.size(), 1u);
    EXPECT_EQ(e->EnumEntry[0].Name, "Transmitter");
    EXPECT_EQ(e->EnumEntry[0].DisplayName, "Transmitter");
    EXPECT_EQ(e->EnumEntry[0].Value, 0);
    ASSERT_TRUE(e->Value.is_value()) << "without a Value the element is invalid";
    EXPECT_EQ(e->Value.value, 0);

    auto& entry = f.builder.add_fixed_enumeration("Mode", "Only");
    EXPECT_EQ(entry.Name, "Only");
    EXPECT_TRUE(f.builder.document.find<gg::Enumeration>("Mode")->Value.is_value());

    // With an entry the reference lacks, the node still comes from the reference: the entry list
    // is replaced by the one new entry, but the reference's Value link stays.
    f.builder.add_constant_enumeration("PixelFormat", "Mono12"); // the reference lacks this entry
    auto* pf = f.builder.document.find<gg::Enumeration>("PixelFormat");
    ASSERT_EQ(pf->EnumEntry.size(), 1u);
    EXPECT_EQ(pf->EnumEntry[0].Name, "Mono12");
    EXPECT_TRUE(pf->Value.is_link()) << "a reference value is left as it is";
}

// Adding to a category that does not exist does nothing. Adding the same feature twice lists it
// once.
TEST(BuilderCategories, AddToCategory)
{
    Fixture f;
    auto& mine = f.builder.add_integer("Mine");
    f.builder.add_to_category(mine, "Nowhere");
    auto& cat = f.builder.add_category_node(gg::make_node<gg::Category>("MyCategory"));
    f.builder.add_to_category(mine, "MyCategory");
    f.builder.add_to_category(mine, "MyCategory");
    EXPECT_THAT(names(cat.pFeature), ElementsAre("Mine"));
    EXPECT_EQ(f.builder.document.find<gg::Category>("Nowhere"), nullptr) << "never creates a category";
}
