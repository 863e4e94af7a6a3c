// The system, interface and device modules over the test backend: lists,
// updates, opening and closing with their handles, info, events, device loss.
#include "fake_backend.hpp"
#include "threads.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using namespace modules_test;

namespace {

// Fixture for the module tests. Each test gets a fresh backend state and a FakeSystem registered
// in the global handle map, with its interface list already enumerated so that interface ids
// resolve.
class ModuleTest : public ::testing::Test {
protected:
    // Shared with the system. Tests change its lists and error fields, and the next enumeration
    // the system runs sees those changes.
    std::shared_ptr<BackendState> state = default_state();
    std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>(mixed_tl(), state);
    // Handle the system is registered under. Interfaces report it as their parent, and TearDown
    // removes it.
    TL_HANDLE hSystem = nullptr;

    void SetUp() override
    {
        // The system is in the handle map before any interface opens, so an opened interface's
        // get_parent_tl can return this very handle.
        hSystem = g_handleMap.add("system", std::static_pointer_cast<IHandleTarget>(system));
        // Interface ids are only known after an enumeration. Without this, open_interface and
        // get_interface_id would find no interface, so a failure here aborts the test.
        ASSERT_TRUE(system->update_interface_list(nullptr, 0).ok());
    }
    void TearDown() override
    {
        // Runs even when a test has closed the system already; a second close then returns false,
        // as the last test shows.
        system->close();
        g_handleMap.remove(hSystem);
    }

    // Opens through the system object directly. A failure is reported but not fatal, and the
    // failed-enumeration test shows the handle then stays null.
    IF_HANDLE open_interface(const char* id = "if0")
    {
        IF_HANDLE h = nullptr;
        const Error e = system->open_interface(id, &h);
        EXPECT_TRUE(e.ok()) << e.code << " " << e.message;
        return h;
    }
    // Yields null when the handle no longer resolves or does not hold an InterfaceImpl, so callers
    // assert on the result where it matters.
    std::shared_ptr<InterfaceImpl> iface(IF_HANDLE h)
    {
        return std::dynamic_pointer_cast<InterfaceImpl>(resolve_handle<IInterface>(h));
    }
    // Opens with exclusive access. The device then reports OPEN_READWRITE unless the fake
    // interface was switched to read-only first.
    DEV_HANDLE open_device(IF_HANDLE hIf, const char* id = "dev0")
    {
        DEV_HANDLE h = nullptr;
        const Error e = resolve_handle<IInterface>(hIf)->open_device(id, DEVICE_ACCESS_EXCLUSIVE, &h);
        EXPECT_TRUE(e.ok()) << e.code << " " << e.message;
        return h;
    }
};

// Runs one info query into a zero-filled 512-byte buffer, with the capacity passed in as size, and
// returns the text up to its first NUL. The zero fill ends the string even when the query writes
// no terminator, as long as it writes fewer than 512 bytes. It also checks that the query reported
// a string type, so the helper only suits string-valued commands.
std::string text_info(const std::function<Error(INFO_DATATYPE*, void*, size_t*)>& query)
{
    INFO_DATATYPE type = 0;
    char text[512] = {};
    size_t size = sizeof(text);
    const Error e = query(&type, text, &size);
    EXPECT_TRUE(e.ok()) << e.code << " " << e.message;
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    return text;
}

} // namespace

// Default state gives the mixed TL two interfaces, if0 and if1, so valid indices are 0 and 1.
TEST_F(ModuleTest, SystemListsAndAnswersItsInterfaces)
{
    uint32_t count = 0;
    ASSERT_TRUE(system->get_num_interfaces(&count).ok());
    EXPECT_EQ(count, 2u);
    // A null out-pointer is refused with a message naming the parameter.
    EXPECT_EQ(system->get_num_interfaces(nullptr).message, "piNumIfaces == nullptr");
    char id[64];
    size_t size = sizeof(id);
    ASSERT_TRUE(system->get_interface_id(1, id, &size).ok());
    EXPECT_STREQ(id, "if1");
    // An index equal to the count is already out of range.
    Error e = system->get_interface_id(2, id, &size);
    EXPECT_EQ(e.code, GC_ERR_INVALID_INDEX);
    EXPECT_EQ(e.message, "iIndex >= numIfaces");

    EXPECT_EQ(text_info([&](auto t, auto b, auto s) {
                  return system->get_interface_info("if1", INTERFACE_INFO_DISPLAYNAME, t, b, s);
              }),
              "Display if1");
    INFO_DATATYPE type = 0;
    e = system->get_interface_info(nullptr, INTERFACE_INFO_ID, &type, id, &size);
    EXPECT_EQ(e.code, GC_ERR_INVALID_ID);
    EXPECT_EQ(e.message, "sIfaceID == nullptr");
    // "if1x" is unknown although it starts with "if1": ids are matched exactly, not by prefix.
    e = system->get_interface_info("if1x", INTERFACE_INFO_ID, &type, id, &size);
    EXPECT_EQ(e.message, "Unknown sIfaceID");

    EXPECT_EQ(text_info([&](auto t, auto b, auto s) { return system->get_info(TL_INFO_VENDOR, t, b, s); }),
              "TestVendor");
    const TransportLayerTexts tl = system->get_transport_layer_info();
    EXPECT_EQ(tl.tl_type, "Mixed");
    EXPECT_EQ(tl.version, "0.1");
    EXPECT_EQ(tl.vendor, "TestVendor");
    EXPECT_EQ(tl.model, "TestModel");
    EXPECT_EQ(tl.display_name, "Test Producer");

    // The port is named with the TL id; its info needs no build.
    EXPECT_EQ(text_info([&](auto t, auto b, auto s) { return system->get_port_info(PORT_INFO_ID, t, b, s); }),
              text_info([&](auto t, auto b, auto s) { return system->get_info(TL_INFO_ID, t, b, s); }));
    EXPECT_EQ(text_info([&](auto t, auto b, auto s) { return system->get_port_info(PORT_INFO_PORTNAME, t, b, s); }),
              "TLPort");
}

// Change reporting: the flag is written only by a successful update, and the cached list survives
// a failed one.
TEST_F(ModuleTest, SystemListUpdatesReportChanges)
{
    bool8_t changed = 1;
    // The list is the same one SetUp enumerated, so the flag is overwritten with 0.
    ASSERT_TRUE(system->update_interface_list(&changed, 0).ok());
    EXPECT_EQ(changed, 0);
    // Opened before the list changes, so the test can check that the open interface survives its
    // removal from the list.
    IF_HANDLE h = open_interface("if1");

    // Any field counts, and an opened interface stays open when it vanishes.
    auto list = state->interfaces;
    // Only the subnets of if1 change, yet the update reports a change, so the comparison covers
    // more than the ids.
    list[1].subnets.push_back({1, 2});
    state->set_interfaces(list);
    ASSERT_TRUE(system->update_interface_list(&changed, 0).ok());
    EXPECT_EQ(changed, 1);
    // The new list drops if1. The count falls to 1, but the handle opened earlier still resolves.
    state->set_interfaces({make_interface("if0")});
    ASSERT_TRUE(system->update_interface_list(nullptr, 0).ok());
    uint32_t count = 0;
    ASSERT_TRUE(system->get_num_interfaces(&count).ok());
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(resolve_handle<IInterface>(h));

    // The backend's error is returned with its code and message unchanged. The flag is not
    // written, and the previous list of one interface stays in place.
    state->interface_enumeration_error = Error{GC_ERR_IO, "bus gone"};
    changed = 1; // an unchanged list would write 0
    const Error e = system->update_interface_list(&changed, 0);
    EXPECT_EQ(e.code, GC_ERR_IO);
    EXPECT_EQ(e.message, "bus gone");
    EXPECT_EQ(changed, 1);
    ASSERT_TRUE(system->get_num_interfaces(&count).ok());
    EXPECT_EQ(count, 1u);
}

// Argument checks run in order: first the id, then the out-pointer, then whether the id is known.
TEST_F(ModuleTest, SystemOpensAndClosesInterfaces)
{
    IF_HANDLE h = nullptr;
    // With both arguments null, the id check comes first and gives INVALID_ID.
    Error e = system->open_interface(nullptr, nullptr);
    EXPECT_EQ(e.code, GC_ERR_INVALID_ID);
    EXPECT_EQ(e.message, "sIfaceID == nullptr");
    e = system->open_interface("if0", nullptr);
    EXPECT_EQ(e.code, GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(e.message, "phInterface == nullptr");
    e = system->open_interface("if00", &h);
    EXPECT_EQ(e.message, "Unknown sIfaceID");

    h = open_interface();
    auto opened = iface(h);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->id(), "if0");
    // Opening an interface runs its first device enumeration exactly once.
    EXPECT_EQ(state->device_enumerations.load(), 1); // the first device enumeration
    IF_HANDLE second = nullptr;
    // An interface id can be open only once. The refusal leaves the first handle working.
    e = system->open_interface("if0", &second);
    EXPECT_EQ(e.code, GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(e.message, "Interface already opened");
    EXPECT_TRUE(resolve_handle<IInterface>(h));

    // The interface reaches its parent both ways.
    TL_HANDLE parent = nullptr;
    // The interface reaches its parent both through the handle map and directly through the
    // object.
    ASSERT_TRUE(opened->get_parent_tl(&parent).ok());
    EXPECT_EQ(parent, hSystem);
    EXPECT_EQ(opened->lock_parent_system().get(), system.get());
    EXPECT_EQ(opened->get_parent_tl(nullptr).message, "phSystem == nullptr");

    // Closing removes the interface's handle and frees the id, so a later open of "if0" succeeds
    // with a new handle.
    ASSERT_TRUE(system->close_interface(*opened).ok());
    EXPECT_FALSE(resolve_handle<IInterface>(h));
    opened.reset();
    IF_HANDLE again = open_interface();
    EXPECT_TRUE(resolve_handle<IInterface>(again));
}

// A failing first device enumeration makes open_interface fail. No handle is returned and the
// handle map does not grow.
TEST_F(ModuleTest, FailedFirstEnumerationEntersNothing)
{
    state->device_enumeration_error = Error{GC_ERR_IO, "no devices today"};
    const size_t before = g_handleMap.size();
    IF_HANDLE h = nullptr;
    const Error e = system->open_interface("if0", &h);
    EXPECT_EQ(e.code, GC_ERR_IO);
    EXPECT_EQ(e.message, "no devices today");
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(g_handleMap.size(), before);
    state->device_enumeration_error.reset();
    // The failed attempt did not mark "if0" as opened, so once the error is cleared the same id
    // opens normally.
    EXPECT_TRUE(system->open_interface("if0", &h).ok());
}

// The default backend gives if0 three devices, dev0 to dev2, so index 3 is out of range.
TEST_F(ModuleTest, InterfaceDeviceListAndInfo)
{
    auto opened = iface(open_interface());
    uint32_t count = 0;
    ASSERT_TRUE(opened->get_num_devices(&count).ok());
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(opened->get_num_devices(nullptr).message, "piNumDevices == nullptr");
    char id[64];
    size_t size = sizeof(id);
    ASSERT_TRUE(opened->get_device_id(2, id, &size).ok());
    EXPECT_STREQ(id, "dev2");
    EXPECT_EQ(opened->get_device_id(3, id, &size).message, "iIndex >= numDevices");

    EXPECT_EQ(text_info([&](auto t, auto b, auto s) { return opened->get_info(INTERFACE_INFO_ID, t, b, s); }), "if0");
    EXPECT_EQ(
        text_info([&](auto t, auto b, auto s) { return opened->get_device_info("dev1", DEVICE_INFO_MODEL, t, b, s); }),
        "Model dev1");
    INFO_DATATYPE type = 0;
    int32_t status = 0;
    size = sizeof(status);
    // The access status is an int32, so size is set to 4 bytes. An unopened device reads
    // READWRITE, while the same device once opened reads OPEN_READWRITE.
    ASSERT_TRUE(opened->get_device_info("dev0", DEVICE_INFO_ACCESS_STATUS, &type, &status, &size).ok());
    EXPECT_EQ(status, DEVICE_ACCESS_STATUS_READWRITE);
}

TEST_F(ModuleTest, InterfaceOpensDevicesOnceAndClosesThem)
{
    IF_HANDLE hIf = open_interface();
    auto opened = iface(hIf);
    DEV_HANDLE h = nullptr;
    // A null id is reported before a null out-pointer.
    Error e = opened->open_device(nullptr, DEVICE_ACCESS_EXCLUSIVE, nullptr);
    EXPECT_EQ(e.message, "sDeviceID == nullptr");
    e = opened->open_device("dev0", DEVICE_ACCESS_EXCLUSIVE, nullptr);
    EXPECT_EQ(e.message, "phDevice == nullptr");
    // An id that is not in the device list gives INVALID_ID with "Unknown sDeviceID".
    e = opened->open_device("dev9", DEVICE_ACCESS_EXCLUSIVE, &h);
    EXPECT_EQ(e.code, GC_ERR_INVALID_ID);
    EXPECT_EQ(e.message, "Unknown sDeviceID");

    // Two different devices can be open at once, but opening dev0 a second time is refused.
    DEV_HANDLE h0 = open_device(hIf, "dev0");
    DEV_HANDLE h1 = open_device(hIf, "dev1");
    e = opened->open_device("dev0", DEVICE_ACCESS_EXCLUSIVE, &h);
    EXPECT_EQ(e.code, GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(e.message, "Device already opened");

    // An opened device answers its own access status.
    INFO_DATATYPE type = 0;
    int32_t status = 0;
    size_t size = sizeof(status);
    ASSERT_TRUE(opened->get_device_info("dev0", DEVICE_INFO_ACCESS_STATUS, &type, &status, &size).ok());
    EXPECT_EQ(status, DEVICE_ACCESS_STATUS_OPEN_READWRITE);

    // The device reaches its interface both through the handle map and directly through the
    // object.
    auto device = resolve_handle<IDevice>(h0);
    ASSERT_TRUE(device);
    IF_HANDLE parent = nullptr;
    ASSERT_TRUE(device->get_parent_if(&parent).ok());
    EXPECT_EQ(parent, hIf);
    EXPECT_EQ(device->lock_parent_interface().get(), opened.get());
    // Closing removes the device's handle and frees its id, so reopening dev0 yields a new handle.
    ASSERT_TRUE(opened->close_device(*device).ok());
    EXPECT_FALSE(resolve_handle<IDevice>(h0));
    device.reset();
    DEV_HANDLE again = open_device(hIf, "dev0");
    EXPECT_TRUE(resolve_handle<IDevice>(again));

    // A vanished device stays usable through its handle but is no longer listed.
    state->set_devices("if0", {make_device("dev2")});
    ASSERT_TRUE(opened->update_device_list(nullptr, 0).ok());
    EXPECT_TRUE(resolve_handle<IDevice>(h1));
    char text[64];
    size = sizeof(text);
    EXPECT_EQ(opened->get_device_info("dev1", DEVICE_INFO_ID, &type, text, &size).message, "Unknown sDeviceID");
    EXPECT_EQ(opened->open_device("dev1", DEVICE_ACCESS_EXCLUSIVE, &h).message, "Unknown sDeviceID");

    // Closing the interface closes its devices and itself: no handle
    // resolves any more, and a later open through the closed object fails.
    EXPECT_TRUE(opened->close());
    EXPECT_FALSE(resolve_handle<IDevice>(again));
    EXPECT_FALSE(resolve_handle<IDevice>(h1));
    EXPECT_FALSE(resolve_handle<IInterface>(hIf));
    EXPECT_FALSE(opened->close());
    EXPECT_EQ(opened->open_device("dev0", DEVICE_ACCESS_EXCLUSIVE, &h).code, GC_ERR_INVALID_HANDLE);
}

// Device-list changes follow the same rules as the system's interface list.
TEST_F(ModuleTest, InterfaceListUpdates)
{
    auto opened = iface(open_interface());
    bool8_t changed = 1;
    ASSERT_TRUE(opened->update_device_list(&changed, 0).ok());
    EXPECT_EQ(changed, 0);
    auto list = state->devices["if0"];
    // Changing only the user-defined name of dev2 counts as a change.
    list[2].user_defined_name = "named";
    state->set_devices("if0", list);
    ASSERT_TRUE(opened->update_device_list(&changed, 0).ok());
    EXPECT_EQ(changed, 1);
    state->device_enumeration_error = Error{GC_ERR_IO, "lost bus"};
    // A failed update leaves the flag at the 1 the previous call wrote.
    EXPECT_EQ(opened->update_device_list(&changed, 0).message, "lost bus");
    EXPECT_EQ(changed, 1);
}

// Interface module events: a record is kept only for a registered event, and each fire queues
// exactly one record.
TEST_F(ModuleTest, InterfaceModuleEvent)
{
    auto opened = iface(open_interface());
    // Nothing is registered yet, so this fire is dropped. The later zero-timeout read then finds
    // exactly one record, and the one after it times out.
    opened->fire_device_list_changed(); // nothing registered: nothing kept
    EVENT_HANDLE h = nullptr;
    // Only EVENT_MODULE can be registered on an interface; EVENT_ERROR is not implemented.
    EXPECT_EQ(opened->register_event(opened->handle(), EVENT_ERROR, &h).code, GC_ERR_NOT_IMPLEMENTED);
    ASSERT_TRUE(opened->register_event(opened->handle(), EVENT_MODULE, &h).ok());
    auto event = resolve_handle<IEvent>(h);
    opened->fire_device_list_changed();
    GenApiEventData record{};
    size_t size = sizeof(record);
    ASSERT_TRUE(event->get_data(&record, &size, 0).ok());
    // The payload is two bytes holding the event id 0x3001, low byte first: 0x01, then 0x30.
    EXPECT_EQ(record.event_id, 0x3001u);
    EXPECT_EQ(record.data_length, 2u);
    EXPECT_EQ(record.data[0], 0x01);
    EXPECT_EQ(record.data[1], 0x30);
    size = sizeof(record);
    // The queue is empty again, so a read with timeout 0 returns TIMEOUT at once instead of
    // blocking.
    EXPECT_EQ(event->get_data(&record, &size, 0).code, GC_ERR_TIMEOUT);
}

TEST_F(ModuleTest, SystemModuleEventIsOfferedButNeverFired)
{
    EVENT_HANDLE h = nullptr;
    // The system offers the same event types as an interface. Since the system never fires its
    // module event, an immediate read times out.
    EXPECT_EQ(system->register_event(system->handle(), EVENT_ERROR, &h).code, GC_ERR_NOT_IMPLEMENTED);
    ASSERT_TRUE(system->register_event(system->handle(), EVENT_MODULE, &h).ok());
    GenApiEventData record{};
    size_t size = sizeof(record);
    EXPECT_EQ(resolve_handle<IEvent>(h)->get_data(&record, &size, 0).code, GC_ERR_TIMEOUT);
}

// The remote port is created once and cached. The device exposes one stream, which it owns as a
// member object.
TEST_F(ModuleTest, DevicePortAndStreams)
{
    IF_HANDLE hIf = open_interface();
    auto device = std::dynamic_pointer_cast<FakeDevice>(resolve_handle<IDevice>(open_device(hIf)));
    ASSERT_TRUE(device);

    EXPECT_EQ(device->get_port(nullptr).message, "ppRemoteDevice == nullptr");
    const size_t before = g_handleMap.size();
    PORT_HANDLE port = nullptr, port2 = nullptr;
    // The second get_port returns the same handle, and the handle map grows by one entry only.
    ASSERT_TRUE(device->get_port(&port).ok());
    ASSERT_TRUE(device->get_port(&port2).ok());
    EXPECT_EQ(port, port2);
    EXPECT_EQ(port, device->remote_port.handle());
    EXPECT_EQ(g_handleMap.size(), before + 1);
    auto remote = resolve_handle<IPort>(port);
    ASSERT_TRUE(remote);
    EXPECT_EQ(text_info([&](auto t, auto b, auto s) { return remote->get_port_info(PORT_INFO_MODULE, t, b, s); }),
              "Device");

    uint32_t count = 0;
    ASSERT_TRUE(device->get_num_data_streams(&count).ok());
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(device->get_num_data_streams(nullptr).message, "piNumDataStreams == nullptr");
    char id[64];
    size_t size = sizeof(id);
    // The stream id is the device id followed by "/Stream0", and index 0 is the only valid one.
    ASSERT_TRUE(device->get_data_stream_id(0, id, &size).ok());
    EXPECT_STREQ(id, "dev0/Stream0");
    EXPECT_EQ(device->get_data_stream_id(1, id, &size).message, "iIndex >= numDataStreams");

    DS_HANDLE ds = nullptr;
    // A null out-pointer is checked first. A null id, a near match such as "dev0/Stream00" and an
    // empty string are all unknown.
    EXPECT_EQ(device->open_data_stream(nullptr, nullptr).message, "phDataStream == nullptr");
    EXPECT_EQ(device->open_data_stream(nullptr, &ds).message, "Unknown sDataStreamID");
    EXPECT_EQ(device->open_data_stream("dev0/Stream00", &ds).message, "Unknown sDataStreamID");
    EXPECT_EQ(device->open_data_stream("", &ds).message, "Unknown sDataStreamID");
    ASSERT_TRUE(device->open_data_stream("dev0/Stream0", &ds).ok());
    // The stream handle resolves to the device's own stream member, not to a separate object.
    EXPECT_EQ(resolve_handle<IDataStream>(ds).get(), &device->stream);
    DS_HANDLE ds2 = nullptr;
    // A second open of an open stream is refused with RESOURCE_IN_USE and an empty message.
    const Error e = device->open_data_stream("dev0/Stream0", &ds2);
    EXPECT_EQ(e.code, GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(e.message.empty());
    // close_data_stream takes both the stream and its handle. It closes the stream once and
    // removes that handle.
    ASSERT_TRUE(device->close_data_stream(device->stream, device->stream.handle()).ok());
    EXPECT_EQ(device->stream.closes.load(), 1);
    EXPECT_FALSE(resolve_handle<IDataStream>(ds));
    ASSERT_TRUE(device->open_data_stream("dev0/Stream0", &ds2).ok());
    // The same stream object under a new handle; the closed one stays dead.
    EXPECT_NE(ds2, ds);
    EXPECT_EQ(resolve_handle<IDataStream>(ds2).get(), &device->stream);
    EXPECT_FALSE(resolve_handle<IDataStream>(ds));
}

// A device whose streams live elsewhere keeps them by weak reference only:
// a closed stream may be replaced by a new object under its id, and the
// streams still open when the device goes are closed and lose their handles.
TEST_F(ModuleTest, ADeviceClosesTheStreamsItDoesNotOwn)
{
    // Device with no remote port and one stream id. Every create_data_stream call builds a new
    // FakeStream and stores it through owner_, so the test holds the only strong reference to the
    // stream.
    class OutsideStreamDevice : public DeviceImpl {
    public:
        OutsideStreamDevice(IInterface& parent, std::shared_ptr<FakeStream>& owner)
            : DeviceImpl(parent, make_device("dev0"), DEVICE_ACCESS_EXCLUSIVE), owner_(owner)
        {
        }

    protected:
        std::shared_ptr<IHandleTarget> create_remote_device_port() override { return nullptr; }
        std::vector<std::string> get_data_stream_ids() override { return {"dev0/Stream0"}; }
        nonstd::expected<std::shared_ptr<IDataStream>, Error> create_data_stream(const std::string& id) override
        {
            owner_ = std::make_shared<FakeStream>(*this, id);
            return owner_;
        }

    private:
        // Reference into the test's local stream pointer. That pointer is declared before the
        // device, so it is still alive when the device is dropped.
        std::shared_ptr<FakeStream>& owner_;
    };
    auto parent = iface(open_interface());
    std::shared_ptr<FakeStream> stream;
    auto device = std::make_shared<OutsideStreamDevice>(*parent, stream);
    DS_HANDLE first = nullptr;
    ASSERT_TRUE(device->open_data_stream("dev0/Stream0", &first).ok());
    // Keeps the first stream alive after the second open replaces the test's pointer, so that its
    // close count can still be read.
    const std::shared_ptr<FakeStream> closed = stream;
    ASSERT_TRUE(device->close_data_stream(*closed, first).ok());
    EXPECT_EQ(closed->closes.load(), 1);
    DS_HANDLE second = nullptr;
    // Reopening calls create_data_stream again, so the test's pointer now holds a new object under
    // the same id.
    ASSERT_TRUE(device->open_data_stream("dev0/Stream0", &second).ok());
    ASSERT_NE(stream, closed);
    EXPECT_EQ(resolve_handle<IDataStream>(second).get(), stream.get());
    // Dropping the device closes the stream still open (its count goes to 1) and removes its
    // handle. The stream closed earlier is not closed again.
    device.reset();
    EXPECT_EQ(stream->closes.load(), 1);
    EXPECT_EQ(closed->closes.load(), 1);
    EXPECT_FALSE(resolve_handle<IDataStream>(second));
}

TEST_F(ModuleTest, DeviceInfoAndAccess)
{
    IF_HANDLE hIf = open_interface();
    auto device = resolve_handle<IDevice>(open_device(hIf));
    INFO_DATATYPE type = 0;
    int32_t status = 0;
    size_t size = sizeof(status);
    ASSERT_TRUE(device->get_info(DEVICE_INFO_ACCESS_STATUS, &type, &status, &size).ok());
    EXPECT_EQ(type, INFO_DATATYPE_INT32);
    EXPECT_EQ(status, DEVICE_ACCESS_STATUS_OPEN_READWRITE);
    char text[64];
    size = sizeof(text);
    // A device without a user-defined name answers NOT_AVAILABLE rather than an empty string.
    EXPECT_EQ(device->get_info(DEVICE_INFO_USER_DEFINED_NAME, &type, text, &size).code, GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(text_info([&](auto t, auto b, auto s) { return device->get_info(DEVICE_INFO_SERIAL_NUMBER, t, b, s); }),
              "SN-dev0");

    // A read-only device reports OpenReadOnly; a user-defined name is answered.
    auto list = state->devices["if0"];
    list[1].user_defined_name = "left camera";
    state->set_devices("if0", list);
    auto opened = iface(hIf);
    ASSERT_TRUE(opened->update_device_list(nullptr, 0).ok());
    // Switched to read-only before dev1 opens, and that device then reports OPEN_READONLY.
    std::dynamic_pointer_cast<FakeInterface>(opened)->device_access = DEVICE_ACCESS_READONLY;
    auto ro = resolve_handle<IDevice>(open_device(hIf, "dev1"));
    size = sizeof(status);
    ASSERT_TRUE(ro->get_info(DEVICE_INFO_ACCESS_STATUS, &type, &status, &size).ok());
    EXPECT_EQ(status, DEVICE_ACCESS_STATUS_OPEN_READONLY);
    EXPECT_EQ(text_info([&](auto t, auto b, auto s) { return ro->get_info(DEVICE_INFO_USER_DEFINED_NAME, t, b, s); }),
              "left camera");
}

TEST_F(ModuleTest, DeviceLost)
{
    IF_HANDLE hIf = open_interface();
    DEV_HANDLE hDev = open_device(hIf);
    auto device = std::dynamic_pointer_cast<FakeDevice>(resolve_handle<IDevice>(hDev));
    EVENT_HANDLE h = nullptr;
    // On a device, NEW_BUFFER is not implemented, ERROR and REMOTE_DEVICE can be registered, and a
    // second ERROR registration is refused while the first is in place.
    EXPECT_EQ(device->register_event(device->handle(), EVENT_NEW_BUFFER, &h).code, GC_ERR_NOT_IMPLEMENTED);
    ASSERT_TRUE(device->register_event(device->handle(), EVENT_ERROR, &h).ok());
    EXPECT_EQ(device->register_event(device->handle(), EVENT_ERROR, &h).code, GC_ERR_RESOURCE_IN_USE);
    ASSERT_TRUE(device->register_event(device->handle(), EVENT_REMOTE_DEVICE, &h).ok());
    EVENT_HANDLE hError = nullptr;
    // Unregistering frees the type, so ERROR can be registered again under a new handle, hError.
    ASSERT_TRUE(device->unregister_event(device->handle(), EVENT_ERROR).ok());
    ASSERT_TRUE(device->register_event(device->handle(), EVENT_ERROR, &hError).ok());

    // After the loss, every listed command answers -10000 "Device lost", including the unknown
    // command 1000. The loss is therefore checked before the command is dispatched.
    device->on_device_lost();
    for (DEVICE_INFO_CMD cmd : std::vector<DEVICE_INFO_CMD>{DEVICE_INFO_ID, DEVICE_INFO_ACCESS_STATUS,
                                                            DEVICE_INFO_TIMESTAMP_FREQUENCY, 1000}) {
        INFO_DATATYPE type = 0;
        char text[64];
        size_t size = sizeof(text);
        const Error e = device->get_info(cmd, &type, text, &size);
        EXPECT_EQ(e.code, -10000) << cmd;
        EXPECT_EQ(e.message, "Device lost");
    }
    // The interface hands the access status of the opened device on.
    INFO_DATATYPE type = 0;
    int32_t status = 0;
    size_t size = sizeof(status);
    // The interface passes the opened device's error on instead of answering from its device list.
    EXPECT_EQ(iface(hIf)->get_device_info("dev0", DEVICE_INFO_ACCESS_STATUS, &type, &status, &size).code, -10000);

    ErrorEventData record{};
    size = sizeof(record);
    // The ERROR event registered before the loss got one record carrying the same code and text.
    ASSERT_TRUE(resolve_handle<IEvent>(hError)->get_data(&record, &size, 0).ok());
    EXPECT_EQ(record.code, -10000);
    EXPECT_STREQ(record.text, "Device lost");

    // Handles, port and streams keep working.
    uint32_t count = 0;
    EXPECT_TRUE(device->get_num_data_streams(&count).ok());
    PORT_HANDLE port = nullptr;
    EXPECT_TRUE(device->get_port(&port).ok());

    // Nothing is kept for an error event registered afterwards.
    ASSERT_TRUE(device->unregister_event(device->handle(), EVENT_ERROR).ok());
    ASSERT_TRUE(device->register_event(device->handle(), EVENT_ERROR, &hError).ok());
    size = sizeof(record);
    EXPECT_EQ(resolve_handle<IEvent>(hError)->get_data(&record, &size, 0).code, GC_ERR_TIMEOUT);
}

// A reader blocked with an infinite timeout is woken when the device dies. It gets ABORT, and the
// event, port and device handles are all removed.
TEST_F(ModuleTest, ClosingADeviceWakesItsWaiters)
{
    IF_HANDLE hIf = open_interface();
    DEV_HANDLE hDev = open_device(hIf);
    auto device = resolve_handle<IDevice>(hDev);
    EVENT_HANDLE hError = nullptr;
    ASSERT_TRUE(
        std::dynamic_pointer_cast<IEventSource>(device)->register_event(device->handle(), EVENT_ERROR, &hError).ok());
    PORT_HANDLE port = nullptr;
    ASSERT_TRUE(device->get_port(&port).ok());
    auto event = resolve_handle<IEvent>(hError);
    Error result;
    // Blocks with no timeout, so only the device teardown can end this wait.
    std::thread waiter([&] {
        ErrorEventData record{};
        size_t size = sizeof(record);
        result = event->get_data(&record, &size, GENTL_INFINITE);
    });
    // Asleep before the close, so that the close has to wake it.
    EXPECT_TRUE(
        vd_test::eventually([&] { return std::dynamic_pointer_cast<EventImplBase2>(event)->num_waiting() == 1; }));
    ASSERT_TRUE(iface(hIf)->close_device(*device).ok());
    device.reset(); // the last owner: the device dies here
    waiter.join();
    EXPECT_EQ(result.code, GC_ERR_ABORT);
    EXPECT_EQ(result.message, "Event closed by parent.");
    EXPECT_FALSE(g_handleMap.resolve(hError));
    EXPECT_FALSE(g_handleMap.resolve(port));
    EXPECT_FALSE(g_handleMap.resolve(hDev));
}

// Builds its own system without the fixture. Everything it creates must be released by the end of
// the scope, so the handle count and the tracker's object count are compared against their
// starting values. The object count is compared only when a tracker is installed.
TEST(ModuleLifetime, DroppingTheSystemClosesTheSubtreeAndLeavesNoHandle)
{
    const size_t handles = g_handleMap.size();
    const size_t objects = Util::object_tracker() ? Util::object_tracker()->count() : 0;
    {
        auto state = default_state();
        auto system = std::make_shared<FakeSystem>(mixed_tl(), state);
        // Never removed explicitly: dropping the system takes its handle out of the map.
        void* hSystem = g_handleMap.add("system", std::static_pointer_cast<IHandleTarget>(system));
        ASSERT_TRUE(system->update_interface_list(nullptr, 0).ok());
        IF_HANDLE hIf = nullptr;
        ASSERT_TRUE(system->open_interface("if0", &hIf).ok());
        auto iface = resolve_handle<IInterface>(hIf);
        DEV_HANDLE hDev = nullptr;
        ASSERT_TRUE(iface->open_device("dev1", DEVICE_ACCESS_EXCLUSIVE, &hDev).ok());
        auto device = resolve_handle<IDevice>(hDev);
        PORT_HANDLE port = nullptr;
        DS_HANDLE ds = nullptr;
        EVENT_HANDLE ev = nullptr;
        ASSERT_TRUE(device->get_port(&port).ok());
        ASSERT_TRUE(device->open_data_stream("dev1/Stream0", &ds).ok());
        ASSERT_TRUE(
            std::dynamic_pointer_cast<IEventSource>(device)->register_event(device->handle(), EVENT_ERROR, &ev).ok());
        // Only the interface reference is kept from here on.
        device.reset();
        // A caller still holding the interface keeps it (and what it opened),
        // not its parent; the interface's handle is gone with the system.
        system.reset();
        // The interface does not keep its system alive, so locking its parent yields null.
        EXPECT_FALSE(iface->lock_parent_system());
        EXPECT_FALSE(g_handleMap.resolve(hSystem));
        EXPECT_FALSE(g_handleMap.resolve(hIf));
        // The held interface keeps its open device, and so the device's handle. Releasing the
        // interface then removes the device, port, stream and event handles together.
        EXPECT_TRUE(g_handleMap.resolve(hDev));
        iface.reset();
        EXPECT_FALSE(g_handleMap.resolve(hDev));
        EXPECT_FALSE(g_handleMap.resolve(port));
        EXPECT_FALSE(g_handleMap.resolve(ds));
        EXPECT_FALSE(g_handleMap.resolve(ev));
    }
    // The scope has ended, so the map is back to the size it had before the test.
    EXPECT_EQ(g_handleMap.size(), handles);
    if (Util::object_tracker()) {
        EXPECT_EQ(Util::object_tracker()->count(), objects);
    }
}

// A call that resolved its handle before the close of its module holds the
// object, and comes after the close: whatever it asks of the closed module
// answers -1006 and makes nothing (no handle, no child, no event).
TEST_F(ModuleTest, WhatACallHeldOverItsModulesCloseAsksIsRefused)
{
    // Every call made through an object held across its module's close returns INVALID_HANDLE.
    // None of them leaves an output or a new handle.
    IF_HANDLE hIf = open_interface();
    auto parent = iface(hIf);
    auto device = resolve_handle<IDevice>(open_device(hIf));
    PORT_HANDLE hPort = nullptr;
    ASSERT_TRUE(device->get_port(&hPort).ok());
    auto remote = resolve_handle<IPort>(hPort);
    // The device's own port and event source are taken as references. The local device pointer
    // keeps them valid after the close.
    IPort& own_port = *device->handle_port();
    auto& device_events = *std::dynamic_pointer_cast<IEventSource>(device);
    // Handle count before the close, used to show that the close removed entries.
    const size_t handles = g_handleMap.size();

    ASSERT_TRUE(parent->close_device(*device).ok());
    // A second close of the same device is refused with INVALID_HANDLE.
    EXPECT_EQ(parent->close_device(*device).code, GC_ERR_INVALID_HANDLE);
    const size_t closed_handles = g_handleMap.size();
    EXPECT_LT(closed_handles, handles);

    // Pairs a label for SCOPED_TRACE with the call to check, so a failure names the call that was
    // accepted.
    struct Refused {
        const char* what;
        std::function<Error()> call;
    };
    char bytes[16];
    size_t size = sizeof(bytes);
    uint32_t count = 0;
    PORT_HANDLE port = nullptr;
    DS_HANDLE stream = nullptr;
    EVENT_HANDLE event = nullptr;
    const Refused refused[] = {
        {"DevGetPort", [&] { return device->get_port(&port); }},
        {"DevOpenDataStream", [&] { return device->open_data_stream("dev0/Stream0", &stream); }},
        {"GCRegisterEvent", [&] { return device_events.register_event(device->handle(), EVENT_ERROR, &event); }},
        {"GCReadPort on the device", [&] { return own_port.read_port(nullptr, 0xF0000000, bytes, &size); }},
        {"GCReadPort on the remote port", [&] { return remote->read_port(nullptr, 0xF0000000, bytes, &size); }},
        {"GCGetNumPortURLs on the remote port", [&] { return remote->get_num_port_urls(&count); }},
        {"GCWritePort on the device", [&] { return own_port.write_port(nullptr, 0xF0000000, bytes, &size); }},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        // Reset before each call, because a read or write may overwrite the size.
        size = sizeof(bytes);
        EXPECT_EQ(r.call().code, GC_ERR_INVALID_HANDLE);
    }
    // No refused call wrote an output handle, and the handle map kept the size it had right after
    // the close.
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(event, nullptr);
    EXPECT_EQ(g_handleMap.size(), closed_handles);

    // The same above it: a closed interface opens no device, a closed
    // system no interface.
    ASSERT_TRUE(parent->close());
    DEV_HANDLE hDev = nullptr;
    // A closed interface opens no device and answers no port query. The out-handle stays null.
    EXPECT_EQ(parent->open_device("dev1", DEVICE_ACCESS_EXCLUSIVE, &hDev).code, GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(hDev, nullptr);
    EXPECT_EQ(parent->get_num_port_urls(&count).code, GC_ERR_INVALID_HANDLE);
    // The first close succeeds and a second returns false. After that, open_interface is refused
    // and the system's own handle no longer resolves, even before TearDown removes it.
    ASSERT_TRUE(system->close());
    EXPECT_FALSE(system->close());
    IF_HANDLE again = nullptr;
    EXPECT_EQ(system->open_interface("if1", &again).code, GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(again, nullptr);
    EXPECT_FALSE(g_handleMap.resolve(hSystem));
}
