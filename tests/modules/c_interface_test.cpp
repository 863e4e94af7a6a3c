// The module tree through the C interface, as a consumer drives it: open,
// list, update, info, ports, events and closes that cascade.
#include "cti.hpp"
#include "modules_support.hpp"
#include "threads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace GenTL;
using namespace modules_test;

namespace {

// Ends an infinite wait of another thread: setup() makes the event, wait()
// waits on it and end() ends it, once the producer counts the waiter asleep
// on `event` (so that end() has to wake it). The wait's result.
template <class Wait, class End, class Setup>
GC_ERROR wait_then_end(Cti& p, const EVENT_HANDLE& event, Wait wait, End end, Setup setup)
{
    // Runs on this thread before the waiter starts, so the event exists before wait() first looks
    // at it. Because `event` is a reference, a handle that setup() assigns (hError starts out
    // null) is the one EventWaiters checks below.
    setup();
    GC_ERROR result = GC_ERR_ERROR;
    // The waiter alone writes result, and it is read only after join(), so no lock is needed.
    std::thread waiter([&] { result = wait(); });
    // Waiting for exactly one sleeper makes end() wake a blocked wait rather than run before the
    // wait starts, which would test a different path.
    EXPECT_TRUE(vd_test::eventually([&] { return p.EventWaiters(event) == 1; })) << "the wait never began";
    end();
    waiter.join();
    return result;
}

// The helpers use EXPECT rather than ASSERT, so they can return a value. On failure they return a
// null handle or an empty text and the test goes on.
class CInterface : public CtiTest {
protected:
    IF_HANDLE open_interface(const char* id = "if0")
    {
        IF_HANDLE h = nullptr;
        EXPECT_EQ(p.TLOpenInterface(hTL, id, &h), GC_ERR_SUCCESS);
        return h;
    }
    DEV_HANDLE open_device(IF_HANDLE hIf, const char* id = "dev0")
    {
        DEV_HANDLE h = nullptr;
        // The producer's last error text is streamed so that a failed open shows its reason.
        EXPECT_EQ(p.IFOpenDevice(hIf, id, DEVICE_ACCESS_EXCLUSIVE, &h), GC_ERR_SUCCESS) << p.last_error_text();
        return h;
    }
    template <class F>
    std::string text(F query)
    {
        INFO_DATATYPE type = 0;
        // The buffer starts zeroed, so the returned std::string ends at the first NUL even when
        // the answer fills only part of the 4200 bytes.
        char buffer[4200] = {};
        size_t size = sizeof(buffer);
        // The query gets the type, buffer and size pointers in that order, matching the generic
        // lambdas the tests pass in.
        EXPECT_EQ(query(&type, buffer, &size), GC_ERR_SUCCESS) << p.last_error_text();
        EXPECT_EQ(type, INFO_DATATYPE_STRING);
        return buffer;
    }
    std::string url(void* hPort)
    {
        // The buffer starts zeroed, so the URL converts to a string at its terminator.
        char buffer[512] = {};
        size_t size = sizeof(buffer);
        EXPECT_EQ(p.GCGetPortURL(hPort, buffer, &size), GC_ERR_SUCCESS);
        return buffer;
    }
};

} // namespace

TEST_F(CInterface, FromTheSystemToTheRemotePort)
{
    // After Reset(0) the producer lists two interfaces, and if0 holds three devices (checked
    // below).
    uint32_t count = 0;
    ASSERT_EQ(p.TLGetNumInterfaces(hTL, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 2u);
    char id[64] = {};
    size_t size = sizeof(id);
    ASSERT_EQ(p.TLGetInterfaceID(hTL, 1, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "if1");
    EXPECT_EQ(text([&](auto t, auto b, auto s) { return p.TLGetInfo(hTL, TL_INFO_VENDOR, t, b, s); }), "TestVendor");
    EXPECT_EQ(text([&](auto t, auto b, auto s) {
                  return p.TLGetInterfaceInfo(hTL, "if0", INTERFACE_INFO_DISPLAYNAME, t, b, s);
              }),
              "Display if0");

    IF_HANDLE hIf = open_interface();
    TL_HANDLE parent = nullptr;
    ASSERT_EQ(p.IFGetParentTL(hIf, &parent), GC_ERR_SUCCESS);
    EXPECT_EQ(parent, hTL);
    EXPECT_EQ(text([&](auto t, auto b, auto s) { return p.IFGetInfo(hIf, INTERFACE_INFO_TLTYPE, t, b, s); }), "Custom");
    ASSERT_EQ(p.IFGetNumDevices(hIf, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 3u);

    // SetDevices changes only the backend list. The interface sees it at its next update, so the
    // first update reports a change and the second, with nothing new, reports none.
    p.SetDevices("if0", "dev0,dev7");
    bool8_t changed = 0;
    ASSERT_EQ(p.IFUpdateDeviceList(hIf, &changed, 100), GC_ERR_SUCCESS);
    EXPECT_TRUE(changed);
    ASSERT_EQ(p.IFUpdateDeviceList(hIf, &changed, 100), GC_ERR_SUCCESS);
    EXPECT_FALSE(changed);
    ASSERT_EQ(p.IFGetNumDevices(hIf, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(text([&](auto t, auto b, auto s) { return p.IFGetDeviceInfo(hIf, "dev7", DEVICE_INFO_MODEL, t, b, s); }),
              "Model dev7");

    // dev7 exists only after the update above. The open is exclusive, so the access status read
    // next is OPEN_READWRITE.
    DEV_HANDLE hDev = open_device(hIf, "dev7");
    IF_HANDLE parentIf = nullptr;
    ASSERT_EQ(p.DevGetParentIF(hDev, &parentIf), GC_ERR_SUCCESS);
    EXPECT_EQ(parentIf, hIf);
    EXPECT_EQ(text([&](auto t, auto b, auto s) { return p.DevGetInfo(hDev, DEVICE_INFO_SERIAL_NUMBER, t, b, s); }),
              "SN-dev7");
    int32_t status = 0;
    INFO_DATATYPE type = 0;
    // The int32 access status is read through a size-4 buffer, so size must be reset from the id
    // buffer's 64.
    size = sizeof(status);
    ASSERT_EQ(p.IFGetDeviceInfo(hIf, "dev7", DEVICE_INFO_ACCESS_STATUS, &type, &status, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(status, DEVICE_ACCESS_STATUS_OPEN_READWRITE);

    PORT_HANDLE port = nullptr, again = nullptr;
    ASSERT_EQ(p.DevGetPort(hDev, &port), GC_ERR_SUCCESS);
    // A second DevGetPort returns the same remote port handle rather than a new one.
    ASSERT_EQ(p.DevGetPort(hDev, &again), GC_ERR_SUCCESS);
    EXPECT_EQ(port, again);
    // The remote port answers "Device", and the device handle used as a port answers "TLDevice",
    // so the two are distinct ports. Their URLs differ accordingly.
    EXPECT_EQ(text([&](auto t, auto b, auto s) { return p.GCGetPortInfo(port, PORT_INFO_MODULE, t, b, s); }), "Device");
    EXPECT_EQ(text([&](auto t, auto b, auto s) { return p.GCGetPortInfo(hDev, PORT_INFO_MODULE, t, b, s); }),
              "TLDevice");
    EXPECT_EQ(text([&](auto t, auto b, auto s) { return p.GCGetPortInfo(hIf, PORT_INFO_PORTNAME, t, b, s); }),
              "InterfacePort");
    const std::string device_url = url(hDev), remote_url = url(port);
    EXPECT_NE(device_url, remote_url);
    // rfind with position 0 matches only at the start, so this is a prefix check.
    EXPECT_EQ(device_url.rfind("local:DevicePort_", 0), 0u);
    EXPECT_EQ(remote_url.rfind("local:Device_", 0), 0u);

    // The device port's description through GCReadPort.
    const auto local = parse_local_url(device_url);
    // parse_local_url gives the address and length of the description that a "local:" URL points
    // at.
    ASSERT_TRUE(local);
    std::string xml(local->length, '\0');
    size = xml.size();
    // The string is sized to the stated length, so one read fetches the whole description.
    ASSERT_EQ(p.GCReadPort(hDev, local->address, xml.data(), &size), GC_ERR_SUCCESS);
    Description d(xml);
    char device_id[256] = {};
    size = sizeof(device_id);
    // The register's address comes from the description by name, not from a fixed number.
    ASSERT_EQ(p.GCReadPort(hDev, d.address("DeviceIDRegister"), device_id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(device_id, "dev7");

    // A stacked read stops at the first failure.
    uint32_t width = 0, nothing = 0;
    // The first entry succeeds and fills width with 640. The second, at 0x10, fails, so the call
    // returns INVALID_ADDRESS and sets entries_count to the one entry done.
    PORT_REGISTER_STACK_ENTRY entries[2] = {{0x120000, &width, 4}, {0x10, &nothing, 4}};
    size_t entries_count = 2;
    EXPECT_EQ(p.GCReadPortStacked(port, entries, &entries_count), GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(entries_count, 1u);
    EXPECT_EQ(width, 640u);

    // Closing the system closes the whole subtree: no handle of it resolves.
    ASSERT_EQ(p.TLClose(hTL), GC_ERR_SUCCESS);
    // Each handle of the subtree (interface, device, remote port, system) now fails to resolve.
    // Both the handle map and the object tracker are empty.
    EXPECT_EQ(p.IFGetNumDevices(hIf, &count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.DevGetNumDataStreams(hDev, &count), GC_ERR_INVALID_HANDLE);
    size = 4;
    EXPECT_EQ(p.GCReadPort(port, 0x120000, &width, &size), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.TLGetNumInterfaces(hTL, &count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.HandleMapCount(), 0u);
    EXPECT_EQ(p.ObjectTrackerCount(), 0u);
}

TEST_F(CInterface, ClosesCascadeAndReopen)
{
    IF_HANDLE hIf = open_interface();
    DEV_HANDLE d0 = open_device(hIf, "dev0");
    DEV_HANDLE d1 = open_device(hIf, "dev1");
    DEV_HANDLE dup = nullptr;
    // A second exclusive open of an already open device fails and leaves its reason in the last
    // error text.
    EXPECT_EQ(p.IFOpenDevice(hIf, "dev0", DEVICE_ACCESS_EXCLUSIVE, &dup), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(p.last_error_text(), "Device already opened");
    PORT_HANDLE port = nullptr;
    ASSERT_EQ(p.DevGetPort(d1, &port), GC_ERR_SUCCESS);

    ASSERT_EQ(p.DevClose(d0), GC_ERR_SUCCESS);
    uint32_t count = 0;
    // The closed device's handle no longer resolves, but the device id can be opened again at
    // once.
    EXPECT_EQ(p.DevGetNumDataStreams(d0, &count), GC_ERR_INVALID_HANDLE);
    DEV_HANDLE reopened = open_device(hIf, "dev0");
    EXPECT_EQ(p.DevGetNumDataStreams(reopened, &count), GC_ERR_SUCCESS);

    // Closing the interface closes both its open devices and the remote port obtained from d1.
    ASSERT_EQ(p.IFClose(hIf), GC_ERR_SUCCESS);
    EXPECT_EQ(p.DevGetNumDataStreams(reopened, &count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.DevGetNumDataStreams(d1, &count), GC_ERR_INVALID_HANDLE);
    uint32_t v = 0;
    size_t size = 4;
    EXPECT_EQ(p.GCReadPort(port, 0x120000, &v, &size), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.IFGetNumDevices(hIf, &count), GC_ERR_INVALID_HANDLE);
    // The interface id can be opened again after its close, and the new handle works.
    IF_HANDLE hIf2 = open_interface();
    EXPECT_EQ(p.IFGetNumDevices(hIf2, &count), GC_ERR_SUCCESS);
    ASSERT_EQ(p.TLClose(hTL), GC_ERR_SUCCESS);
    EXPECT_EQ(p.ObjectTrackerCount(), 0u);
}

TEST_F(CInterface, DeviceLostAndErrorEvents)
{
    IF_HANDLE hIf = open_interface();
    DEV_HANDLE hDev = open_device(hIf);
    EVENT_HANDLE hEvent = nullptr;
    // A device offers no new-buffer event. Its error event registers once, and a second
    // registration while the first holds fails with RESOURCE_IN_USE.
    EXPECT_EQ(p.GCRegisterEvent(hDev, EVENT_NEW_BUFFER, &hEvent), GC_ERR_NOT_IMPLEMENTED);
    ASSERT_EQ(p.GCRegisterEvent(hDev, EVENT_ERROR, &hEvent), GC_ERR_SUCCESS);
    EXPECT_EQ(p.GCRegisterEvent(hDev, EVENT_ERROR, &hEvent), GC_ERR_RESOURCE_IN_USE);

    uint64_t size_max = 0;
    INFO_DATATYPE type = 0;
    size_t size = sizeof(size_max);
    ASSERT_EQ(p.EventGetInfo(hEvent, EVENT_SIZE_MAX, &type, &size_max, &size), GC_ERR_SUCCESS);
    // 260 bytes is a 4-byte code followed by a 256-byte text.
    EXPECT_EQ(size_max, 260u);

    // After the loss, device info calls fail with -10000 and the text "Device lost", and the same
    // error is queued on the error event.
    ASSERT_EQ(p.LoseDevice(hDev), 1);
    char text[64];
    size = sizeof(text);
    EXPECT_EQ(p.DevGetInfo(hDev, DEVICE_INFO_ID, &type, text, &size), -10000);
    EXPECT_EQ(p.last_error_text(), "Device lost");

    unsigned char record[260] = {};
    size = sizeof(record);
    // hang_limit_ms bounds the wait so that a missing record fails the test rather than hanging
    // it.
    ASSERT_EQ(p.EventGetData(hEvent, record, &size, vd_test::hang_limit_ms), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 260u);
    int32_t code = 0;
    // The record's first 4 bytes hold the code, and its text starts at offset 4.
    std::memcpy(&code, record, 4);
    EXPECT_EQ(code, -10000);
    EXPECT_STREQ(reinterpret_cast<char*>(record + 4), "Device lost");
    uint64_t numid = 0;
    size = sizeof(numid);
    ASSERT_EQ(p.EventGetDataInfo(hEvent, record, sizeof(record), EVENT_DATA_NUMID, &type, &numid, &size),
              GC_ERR_SUCCESS);
    // NUMID is the code sign-extended to 64 bits: -10000 is 2^64 - 10000, which is
    // 0xFFFFFFFFFFFFD8F0.
    EXPECT_EQ(numid, 0xFFFFFFFFFFFFD8F0ULL);

    // The port and the streams go on working.
    PORT_HANDLE port = nullptr;
    // A lost device still serves its port and its stream count.
    EXPECT_EQ(p.DevGetPort(hDev, &port), GC_ERR_SUCCESS);
    uint32_t count = 0;
    EXPECT_EQ(p.DevGetNumDataStreams(hDev, &count), GC_ERR_SUCCESS);
}

TEST_F(CInterface, WaitsEndByKillUnregisterAndClose)
{
    IF_HANDLE hIf = open_interface();
    EVENT_HANDLE hModule = nullptr;
    ASSERT_EQ(p.GCRegisterEvent(hIf, EVENT_MODULE, &hModule), GC_ERR_SUCCESS);
    ASSERT_EQ(p.FireDeviceListChanged(hIf), 1);
    // 648 is the module-event record size (see EventRecords.LayoutsAndSizes).
    unsigned char record[648] = {};
    size_t size = sizeof(record);
    // The fire queued the record beforehand, so a zero timeout returns it at once.
    ASSERT_EQ(p.EventGetData(hModule, record, &size, 0), GC_ERR_SUCCESS);
    INFO_DATATYPE type = 0;
    char id[16] = {};
    size = sizeof(id);
    ASSERT_EQ(p.EventGetDataInfo(hModule, record, sizeof(record), EVENT_DATA_ID, &type, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "3001");

    // A kill before any wait aborts the next wait, even with a record queued.
    p.FireDeviceListChanged(hIf);
    // The record fired just before stays queued. The kill is consumed first by the next wait, and
    // the zero-timeout read after it still gets the record.
    ASSERT_EQ(p.EventKill(hModule), GC_ERR_SUCCESS);
    size = sizeof(record);
    EXPECT_EQ(p.EventGetData(hModule, record, &size, GENTL_INFINITE), GC_ERR_ABORT);
    size = sizeof(record);
    EXPECT_EQ(p.EventGetData(hModule, record, &size, 0), GC_ERR_SUCCESS);

    // Unregistering wakes an infinite wait (on a new registration).
    ASSERT_EQ(p.GCUnregisterEvent(hIf, EVENT_MODULE), GC_ERR_SUCCESS);
    GC_ERROR result = wait_then_end(
        p, hModule,
        [&] {
            unsigned char mine[648];
            size_t n = sizeof(mine);
            return p.EventGetData(hModule, mine, &n, GENTL_INFINITE);
        },
        [&] { ASSERT_EQ(p.GCUnregisterEvent(hIf, EVENT_MODULE), GC_ERR_SUCCESS); },
        [&] { ASSERT_EQ(p.GCRegisterEvent(hIf, EVENT_MODULE, &hModule), GC_ERR_SUCCESS); });
    EXPECT_EQ(result, GC_ERR_ABORT);
    size = sizeof(record);
    // The unregister has removed the handle, and a second unregister finds no registration to
    // remove.
    EXPECT_EQ(p.EventGetData(hModule, record, &size, 0), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.GCUnregisterEvent(hIf, EVENT_MODULE), GC_ERR_NOT_INITIALIZED);

    // Closing the device wakes a wait on its error event.
    DEV_HANDLE hDev = nullptr;
    // Both handles are null until setup() opens the device and registers its error event.
    EVENT_HANDLE hError = nullptr;
    std::string message;
    result = wait_then_end(
        p, hError,
        [&] {
            unsigned char mine[260];
            size_t n = sizeof(mine);
            const GC_ERROR r = p.EventGetData(hError, mine, &n, GENTL_INFINITE);
            // The text is taken on the waiter thread right after the failed call that set it.
            message = p.last_error_text();
            return r;
        },
        [&] { ASSERT_EQ(p.DevClose(hDev), GC_ERR_SUCCESS); },
        [&] {
            hDev = open_device(hIf);
            ASSERT_EQ(p.GCRegisterEvent(hDev, EVENT_ERROR, &hError), GC_ERR_SUCCESS);
        });
    EXPECT_EQ(result, GC_ERR_ABORT);
    EXPECT_EQ(message, "Event closed by parent.");
}

namespace {

// A selected entry's text register, the register its pLength names, and
// the text it holds while the entry is listed.
struct SelectedText {
    // The name of the text register.
    const char* text;
    // The name of the register its pLength refers to.
    const char* length;
    // Queries the text through the info API, for comparison with the register read.
    std::function<std::string()> expected;
};

// Every register of the port whose length another register gives is one of
// the table's. Each answers as its length register: both `expected` with the
// same error text, or both success with the text whole in that length.
void expect_lengths_answer_as_texts(Cti& p, void* port, const std::vector<SelectedText>& table, GC_ERROR expected)
{
    // open_length collects every StringReg in the port's description that has a pLength. listed
    // collects the table's rows, and the two must match at the end.
    const Description d(port_xml(p, port));
    std::set<std::string> open_length, listed;
    for (const auto& found : d.root.select_nodes("//StringReg[pLength]"))
        open_length.insert(found.node().attribute("Name").as_string());
    for (const SelectedText& row : table) {
        SCOPED_TRACE(row.text);
        listed.insert(row.text);
        // The row's length register must be the one the description names.
        ASSERT_EQ(d.child_text(row.text, "pLength"), row.length);
        uint64_t length = 0;
        size_t size = sizeof(length);
        // The 8-byte read fills the uint64_t whole.
        const GC_ERROR length_code = p.GCReadPort(port, d.address(row.length), &length, &size);
        const std::string length_error = length_code == GC_ERR_SUCCESS ? "" : p.last_error_text();
        // Without a length the text is read at the least one.
        std::string whole(length_code == GC_ERR_SUCCESS ? length : 256, '\xEE');
        size = whole.size();
        const GC_ERROR text_code = p.GCReadPort(port, d.address(row.text), whole.data(), &size);
        const std::string text_error = text_code == GC_ERR_SUCCESS ? "" : p.last_error_text();
        // The length and the text must fail or succeed together, with the same error text.
        EXPECT_EQ(length_code, expected) << length_error;
        EXPECT_EQ(text_code, expected) << text_error;
        EXPECT_EQ(length_error, text_error);
        if (expected == GC_ERR_SUCCESS) {
            const std::string text = row.expected();
            ASSERT_FALSE(text.empty());
            // The length is the text plus its terminator, never below 256. A 300-byte id gives
            // 301, and a 4-byte id gives 256.
            EXPECT_EQ(length, std::max<uint64_t>(256, text.size() + 1));
            // The read must hold the text followed only by NULs up to the stated length. For 300
            // bytes in 301, that is one NUL.
            EXPECT_EQ(whole, text + std::string(whole.size() - std::min(whole.size(), text.size()), '\0'));
        }
    }
    // A StringReg with pLength that is missing from the table, or a table row the description
    // lacks, fails here.
    EXPECT_EQ(listed, open_length) << "the table holds every text of a selected entry";
}

} // namespace

// The texts of the system's selected interface and of the interface's
// selected device: with the selector past a list that shrank, a text's
// length register answers the text's own error, not a length for a text
// that is not there.
TEST_F(CInterface, ASelectedEntrysLengthAnswersAsItsText)
{
    // A last interface and a last device on if0 with every text 300 bytes long.
    p.AddTextsOfLength(300);
    // A null changed pointer is accepted; the update then reports no change flag.
    ASSERT_EQ(p.TLUpdateInterfaceList(hTL, nullptr, 100), GC_ERR_SUCCESS);
    IF_HANDLE hIf = open_interface("if0");
    ASSERT_EQ(p.IFUpdateDeviceList(hIf, nullptr, 100), GC_ERR_SUCCESS);
    char id[1024] = {};
    size_t size = sizeof(id);
    // Index 3 on if0 and index 2 on the system are the entries added with 300-byte texts, as the
    // size checks below confirm.
    ASSERT_EQ(p.IFGetDeviceID(hIf, 3, id, &size), GC_ERR_SUCCESS);
    const std::string device_id = id;
    size = sizeof(id);
    ASSERT_EQ(p.TLGetInterfaceID(hTL, 2, id, &size), GC_ERR_SUCCESS);
    const std::string interface_id = id;
    ASSERT_EQ(device_id.size(), 300u);
    ASSERT_EQ(interface_id.size(), 300u);

    // Each returned lambda copies the id, handle and command, so it stays usable after this scope.
    // It captures `this` to reach text() and p.
    const auto device_text = [&](DEVICE_INFO_CMD command) {
        return [this, hIf, device_id, command] {
            return text(
                [&](auto t, auto b, auto s) { return p.IFGetDeviceInfo(hIf, device_id.c_str(), command, t, b, s); });
        };
    };
    const std::vector<SelectedText> device_texts = {
        {"DeviceIDRegister", "DeviceIDLengthRegister", device_text(DEVICE_INFO_ID)},
        {"DeviceVendorNameRegister", "DeviceVendorNameLengthRegister", device_text(DEVICE_INFO_VENDOR)},
        {"DeviceModelNameRegister", "DeviceModelNameLengthRegister", device_text(DEVICE_INFO_MODEL)},
        {"DeviceSerialNumberRegister", "DeviceSerialNumberLengthRegister", device_text(DEVICE_INFO_SERIAL_NUMBER)},
        {"DeviceVersion_Register", "DeviceVersionLengthRegister", device_text(DEVICE_INFO_VERSION)},
        {"DeviceUserIDRegister", "DeviceUserIDLengthRegister", device_text(DEVICE_INFO_USER_DEFINED_NAME)}};
    const auto interface_text = [&](INTERFACE_INFO_CMD command) {
        return [this, interface_id, command] {
            return text([&](auto t, auto b, auto s) {
                return p.TLGetInterfaceInfo(hTL, interface_id.c_str(), command, t, b, s);
            });
        };
    };
    const std::vector<SelectedText> interface_texts = {
        {"InterfaceIDRegister", "InterfaceIDLengthRegister", interface_text(INTERFACE_INFO_ID)},
        {"InterfaceDisplayNameRegister", "InterfaceDisplayNameLengthRegister",
         interface_text(INTERFACE_INFO_DISPLAYNAME)}};
    // Pairs each port with the texts its selector exposes: the interface port with the selected
    // device, and the system port with the selected interface.
    const std::pair<void*, const std::vector<SelectedText>*> ports[] = {{hIf, &device_texts}, {hTL, &interface_texts}};
    const auto select = [&](void* port, const char* selector, uint32_t index) {
        const Description d(port_xml(p, port));
        size_t n = sizeof(index);
        // The selector is written as a 4-byte index at the address of the register the description
        // gives for it.
        ASSERT_EQ(p.GCWritePort(port, d.address(d.register_of(selector)), &index, &n), GC_ERR_SUCCESS);
    };
    // Selects the 300-byte entries found above.
    select(hIf, "DeviceSelector", 3);
    select(hTL, "InterfaceSelector", 2);
    for (const auto& [port, table] : ports)
        expect_lengths_answer_as_texts(p, port, *table, GC_ERR_SUCCESS);

    // Shrinking both lists to one entry leaves selectors 3 and 2 past the end. Every length and
    // text read must then answer INVALID_INDEX, and the expected-text lambdas are not called.
    p.SetDevices("if0", "dev0");
    ASSERT_EQ(p.IFUpdateDeviceList(hIf, nullptr, 100), GC_ERR_SUCCESS);
    p.SetInterfaces("if0");
    ASSERT_EQ(p.TLUpdateInterfaceList(hTL, nullptr, 100), GC_ERR_SUCCESS);
    for (const auto& [port, table] : ports)
        expect_lengths_answer_as_texts(p, port, *table, GC_ERR_INVALID_INDEX);
}
