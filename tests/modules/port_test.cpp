// Ports: info before any build, the URL and its info, the first-touch build,
// register access and stacked access.
#include "fake_port.hpp"
#include "modules_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace GenTL;
using namespace GenTL::Producer;
using namespace modules_test;

namespace {

// Asks for a string-typed info into a zeroed 256-byte buffer, expects success and the STRING type,
// and returns the text up to its first NUL.
std::string info_string(IPort& port, PORT_INFO_CMD cmd)
{
    INFO_DATATYPE type = 0;
    char text[256] = {};
    size_t size = sizeof(text);
    const Error e = port.get_port_info(cmd, &type, text, &size);
    EXPECT_TRUE(e.ok()) << cmd << ": " << e.code;
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    return text;
}

// A BOOL8 answer fills one byte, so the size is 1; any nonzero byte counts as true.
bool info_bool(IPort& port, PORT_INFO_CMD cmd)
{
    INFO_DATATYPE type = 0;
    uint8_t value = 2;
    size_t size = 1;
    const Error e = port.get_port_info(cmd, &type, &value, &size);
    EXPECT_TRUE(e.ok()) << cmd << ": " << e.code;
    EXPECT_EQ(type, INFO_DATATYPE_BOOL8);
    return value != 0;
}

} // namespace

// Every one of these answers comes from the port's fixed info; builds still being 0 at the end
// shows that no info query builds the register description.
TEST(Port, InfoAnswersWithoutBuilding)
{
    FakePort port;
    EXPECT_EQ(info_string(port, PORT_INFO_ID), "fake-id");
    EXPECT_EQ(info_string(port, PORT_INFO_VENDOR), "Vendor");
    EXPECT_EQ(info_string(port, PORT_INFO_MODEL), "Model");
    EXPECT_EQ(info_string(port, PORT_INFO_TLTYPE), "Custom");
    EXPECT_EQ(info_string(port, PORT_INFO_MODULE), "TLSystem");
    EXPECT_EQ(info_string(port, PORT_INFO_VERSION), "1.2");
    EXPECT_EQ(info_string(port, PORT_INFO_PORTNAME), "TLPort");
    EXPECT_TRUE(info_bool(port, PORT_INFO_LITTLE_ENDIAN));
    EXPECT_FALSE(info_bool(port, PORT_INFO_BIG_ENDIAN));
    EXPECT_TRUE(info_bool(port, PORT_INFO_ACCESS_READ));
    EXPECT_TRUE(info_bool(port, PORT_INFO_ACCESS_WRITE));
    EXPECT_FALSE(info_bool(port, PORT_INFO_ACCESS_NA));
    EXPECT_FALSE(info_bool(port, PORT_INFO_ACCESS_NI));
    INFO_DATATYPE type = 0;
    char text[8];
    size_t size = sizeof(text);
    EXPECT_EQ(port.get_port_info(PORT_INFO_CUSTOM_ID, &type, text, &size).code, GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(port.builds.load(), 0);
}

TEST(Port, ModuleNames)
{
    // Module numbers 0 to 5 each have their own name, and any number outside that range, such as 6
    // or -1, falls back to "TLSystem".
    const std::pair<int32_t, const char*> cases[] = {{0, "TLSystem"},     {1, "TLInterface"}, {2, "TLDevice"},
                                                     {3, "TLDataStream"}, {4, "TLBuffer"},    {5, "Device"},
                                                     {6, "TLSystem"},     {-1, "TLSystem"}};
    for (const auto& [module, name] : cases)
        EXPECT_STREQ(port_module_name(module), name) << module;
}

TEST(Port, UrlIsBuiltOnceAndListedWithTwoNuls)
{
    FakePort port;
    size_t size = 0;
    // A null buffer asks only for the size the listing needs.
    ASSERT_TRUE(port.get_port_url(nullptr, &size).ok());
    // Filled with 'z' so that any byte the port leaves unwritten shows up in the checks below.
    std::string text(size, 'z');
    ASSERT_TRUE(port.get_port_url(text.data(), &size).ok());
    const std::string url = text.c_str();
    // The size counts the URL plus three bytes, and each of those three bytes must be NUL; a
    // 60-character URL gives a size of 63.
    EXPECT_EQ(size, url.size() + 3);
    EXPECT_EQ(text[url.size()], '\0');
    EXPECT_EQ(text[url.size() + 1], '\0');
    EXPECT_EQ(text[url.size() + 2], '\0');

    const auto parsed = parse_local_url(url);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->address, 0xF0000000u);
    EXPECT_EQ(parsed->file.rfind("TLPort_", 0), 0u) << parsed->file;
    EXPECT_NE(url.find("?SchemaVersion=1.1.0"), std::string::npos);

    uint32_t count = 0;
    ASSERT_TRUE(port.get_num_port_urls(&count).ok());
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(port.get_num_port_urls(nullptr).code, GC_ERR_INVALID_PARAMETER);
    // Asking for the URL and the URL count builds the description once, and later queries do not
    // build it again.
    EXPECT_EQ(port.builds.load(), 1);

    // Served text: the URL's length, then one NUL; one byte more is outside.
    std::string xml(parsed->length + 1, 'z');
    // Reading length + 1 bytes from the URL's address succeeds. The last byte is NUL, and strlen
    // equals the length, so the served text has exactly the URL's length with no NUL inside it.
    size_t n = xml.size();
    ASSERT_TRUE(port.read_port(nullptr, parsed->address, xml.data(), &n).ok());
    EXPECT_EQ(xml.back(), '\0');
    EXPECT_NE(xml.find("<RegisterDescription"), std::string::npos);
    EXPECT_EQ(std::strlen(xml.c_str()), parsed->length);
    // A read of length + 2 bytes reaches one byte past the served area, so the whole read is
    // rejected and nothing is built again.
    std::string more(parsed->length + 2, 'z');
    n = more.size();
    EXPECT_EQ(port.read_port(nullptr, parsed->address, more.data(), &n).code, GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(port.builds.load(), 1);
}

TEST(Port, UrlInfo)
{
    FakePort port;
    INFO_DATATYPE type = 0;
    int32_t value = 0;
    size_t size = sizeof(value);
    // The port has a single URL, so index 1 is already out of range.
    Error e = port.get_port_url_info(1, URL_INFO_URL, &type, &value, &size);
    EXPECT_EQ(e.code, GC_ERR_INVALID_INDEX);
    EXPECT_EQ(e.message, "Invalid index");
    // Schema 1.1 agrees with the "?SchemaVersion=1.1.0" in the URL; the file version is 1.0.0.
    const std::pair<URL_INFO_CMD, int32_t> numbers[] = {{URL_INFO_SCHEMA_VER_MAJOR, 1},
                                                        {URL_INFO_SCHEMA_VER_MINOR, 1},
                                                        {URL_INFO_FILE_VER_MAJOR, 1},
                                                        {URL_INFO_FILE_VER_MINOR, 0},
                                                        {URL_INFO_FILE_VER_SUBMINOR, 0}};
    for (const auto& [cmd, expected] : numbers) {
        size = sizeof(value);
        ASSERT_TRUE(port.get_port_url_info(0, cmd, &type, &value, &size).ok()) << cmd;
        EXPECT_EQ(type, INFO_DATATYPE_INT32);
        EXPECT_EQ(value, expected) << cmd;
    }
    for (URL_INFO_CMD cmd : {URL_INFO_FILE_SHA1_HASH, URL_INFO_CUSTOM_ID}) {
        uint8_t buffer[64];
        size = sizeof(buffer);
        EXPECT_EQ(port.get_port_url_info(0, cmd, &type, buffer, &size).code, GC_ERR_NOT_IMPLEMENTED) << cmd;
    }
    char text[512];
    size = sizeof(text);
    ASSERT_TRUE(port.get_port_url_info(0, URL_INFO_URL, &type, text, &size).ok());
    EXPECT_EQ(std::string(text), port_url(port));

    // The description sits in the port's own register map: the local
    // scheme, with the file's name, address and size the URL gives.
    const auto parsed = parse_local_url(port_url(port));
    ASSERT_TRUE(parsed);
    size = sizeof(value);
    ASSERT_TRUE(port.get_port_url_info(0, URL_INFO_SCHEME, &type, &value, &size).ok());
    EXPECT_EQ(type, INFO_DATATYPE_INT32);
    EXPECT_EQ(value, URL_SCHEME_LOCAL);
    size = sizeof(text);
    ASSERT_TRUE(port.get_port_url_info(0, URL_INFO_FILENAME, &type, text, &size).ok());
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    EXPECT_EQ(std::string(text), parsed->file);
    for (const auto& [cmd, expected] :
         {std::pair{URL_INFO_FILE_REGISTER_ADDRESS, parsed->address}, std::pair{URL_INFO_FILE_SIZE, parsed->length}}) {
        uint64_t v = 0;
        size = sizeof(v);
        ASSERT_TRUE(port.get_port_url_info(0, cmd, &type, &v, &size).ok()) << cmd;
        EXPECT_EQ(type, INFO_DATATYPE_UINT64);
        EXPECT_EQ(v, expected) << cmd;
    }
    EXPECT_EQ(parsed->address, 0xF0000000u);
}

TEST(Port, FirstRegisterAccessBuildsFirst)
{
    FakePort port;
    uint32_t v = 0;
    size_t size = 4;
    // Nothing lives at 0, but the description is built before the answer.
    EXPECT_EQ(port.read_port(nullptr, 0, &v, &size).code, GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(port.builds.load(), 1);
    // Registers reads the description through the port itself; builds stays 1 afterwards, so that
    // read does not rebuild it.
    Registers regs(port);
    EXPECT_EQ(regs.value<uint32_t>("ValueRegister"), 7u);
    ASSERT_TRUE(regs.write<uint32_t>("ValueRegister", 9).ok());
    EXPECT_EQ(regs.value<uint32_t>("ValueRegister"), 9u);
    // string() first looks for a pLength register and reads the text's length from it before the
    // text itself.
    EXPECT_EQ(regs.string("TLVendorNameRegister"), "abc");
    EXPECT_EQ(port.builds.load(), 1);

    size = 4;
    // A null buffer or a null size is rejected as an invalid parameter even at an address that
    // holds a register.
    EXPECT_EQ(port.read_port(nullptr, 0x120000, nullptr, &size).code, GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(port.read_port(nullptr, 0x120000, &v, nullptr).code, GC_ERR_INVALID_PARAMETER);
}

TEST(Port, StackedAccessStopsAtTheFirstFailure)
{
    FakePort port;
    Registers regs(port);
    const uint64_t value_address = regs.description().address("ValueRegister");
    const uint64_t failing_address = regs.description().address("FailingRegister");

    uint32_t a = 0, b = 0, c = 0xCCCC;
    // Nothing lives at 0x10, so the stack stops at the middle entry. count comes back as the
    // number of entries done before the failure (1), a is filled, and c keeps its 0xCCCC marker
    // because the third read never ran.
    PORT_REGISTER_STACK_ENTRY entries[3] = {{value_address, &a, 4}, {0x10, &b, 4}, {value_address, &c, 4}};
    size_t count = 3;
    Error e = port.read_port_stacked(nullptr, entries, &count);
    EXPECT_EQ(e.code, GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(a, 7u);
    EXPECT_EQ(c, 0xCCCCu);

    // A callback's own failure passes through with its message.
    entries[1].Address = failing_address;
    // Reset to 3, because the previous call lowered count to 1.
    count = 3;
    e = port.read_port_stacked(nullptr, entries, &count);
    EXPECT_EQ(e.code, GC_ERR_IO);
    EXPECT_EQ(e.message, "broken");
    EXPECT_EQ(count, 1u);

    uint32_t w1 = 11, w2 = 0, w3 = 13;
    // Writing FailingRegister is denied. The first write has already taken effect (11), and the
    // third write, 13, never runs.
    PORT_REGISTER_STACK_ENTRY writes[3] = {{value_address, &w1, 4}, {failing_address, &w2, 4}, {value_address, &w3, 4}};
    count = 3;
    e = port.write_port_stacked(nullptr, writes, &count);
    EXPECT_EQ(e.code, GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(regs.value<uint32_t>("ValueRegister"), 11u);

    count = 2;
    // With the third entry copied into the second and count set to 2, both writes go to
    // ValueRegister in order, so the last one (13) is what remains.
    writes[1] = writes[2];
    ASSERT_TRUE(port.write_port_stacked(nullptr, writes, &count).ok());
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(regs.value<uint32_t>("ValueRegister"), 13u);
}

TEST(Port, StackedAccessTakesPackedEntriesAtAnyAddress)
{
    FakePort port;
    Registers regs(port);
    const uint64_t value_address = regs.description().address("ValueRegister");
    // Packed records 24 bytes apart, starting 4 bytes past an 8-byte
    // boundary: no size field is 8-byte aligned.
    static_assert(sizeof(PORT_REGISTER_STACK_ENTRY) == 24);
    // 4 + 2 * 24 = 52 bytes hold exactly two records after the 4-byte offset.
    alignas(8) unsigned char raw[4 + 2 * sizeof(PORT_REGISTER_STACK_ENTRY)] = {};
    auto* entries = reinterpret_cast<PORT_REGISTER_STACK_ENTRY*>(raw + 4);

    uint32_t written = 21;
    uint32_t read = 0;
    entries[0] = {value_address, &written, 4};
    size_t count = 1;
    ASSERT_TRUE(port.write_port_stacked(nullptr, entries, &count).ok());
    entries[1] = {value_address, &read, 4};
    // The first read entry still points at `written`, so it reads ValueRegister back into it; the
    // second entry then reads the same value into `read`.
    count = 2;
    ASSERT_TRUE(port.read_port_stacked(nullptr, entries, &count).ok());
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(read, 21u);
    // The Size field read through the misaligned record still holds 4.
    EXPECT_EQ(static_cast<size_t>(entries[1].Size), 4u);
}

TEST(Port, FailedBuildLeavesNothingBehind)
{
    FakePort clean;
    const std::string expected = port_xml(clean);

    FakePort port;
    // Only the first build fails, and get_num_port_urls passes its OUT_OF_MEMORY straight back to
    // the caller.
    port.failing_builds = 1;
    uint32_t count = 0;
    const Error e = port.get_num_port_urls(&count);
    EXPECT_EQ(e.code, GC_ERR_OUT_OF_MEMORY);
    // The next use builds again, into an empty map: the same description.
    EXPECT_EQ(port_xml(port), expected);
    // builds counts attempts, the failed one included: 1 failed + 1 successful = 2.
    EXPECT_EQ(port.builds.load(), 2);
}

namespace {
// A remote device port with id "dev0". It uses the fake port info, with the module set to
// remote_device, the port name "Device" and its own version, an empty register map and description
// info "Cam"/"Model".
class FakeRemotePort : public RemoteDevicePortImpl {
public:
    FakeRemotePort() : RemoteDevicePortImpl("dev0", make_info()) {}
    static PortInfo make_info()
    {
        PortInfo info = fake_port_info();
        info.module = PortModule::remote_device;
        info.port_name = "Device";
        info.version = "dev_version";
        return info;
    }

protected:
    RegisterDescriptionInfo get_register_description_info() override { return {"Cam", "Model", ""}; }
    void build_register_map(Util::GenApiInterfaceBuilder&) override {}
};
} // namespace

TEST(RemotePort, LeavesTheHandleMapWhenDestroyed)
{
    auto port = std::make_shared<FakeRemotePort>();
    // Registers the port under a key and gets back a handle, which lookup then resolves as an
    // IPort.
    void* handle = g_handleMap.add("dev0_remotePortId", std::static_pointer_cast<IHandleTarget>(port));
    std::shared_ptr<IPort> found;
    ASSERT_TRUE(g_handleMap.lookup(handle, found));
    EXPECT_EQ(info_string(*found, PORT_INFO_MODULE), "Device");
    EXPECT_EQ(info_string(*found, PORT_INFO_PORTNAME), "Device");
    EXPECT_EQ(info_string(*found, PORT_INFO_ID), "dev0");
    // The description file's name begins with the port name followed by an underscore, as
    // "TLPort_" does for the plain fake port above.
    EXPECT_EQ(parse_local_url(port_url(*found))->file.rfind("Device_", 0), 0u);
    // Dropping `found` leaves `port` as this test's only reference, and the map's size is taken
    // after that.
    found.reset();
    const size_t before = g_handleMap.size();
    port.reset();
    // Resetting `port` removes its entry: the map shrinks by one and the handle no longer
    // resolves.
    EXPECT_EQ(g_handleMap.size(), before - 1);
    EXPECT_FALSE(g_handleMap.resolve(handle));
}
