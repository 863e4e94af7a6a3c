// A device closed by DevClose, IFClose or TLClose while another thread is
// inside a call that holds the device (held right after its handle checks),
// or asleep in one of its events. Once the close has returned: no handle
// below it resolves, no frame lands in its buffers, its waiters have
// returned, its camera has been given back and opens again. The held call,
// let go afterwards, finds the device closed and changes nothing. The same
// holds for the stream's own port, and for a close that lost its race to
// another close: it returns only once the winner is done.
#include "port_description.hpp"
#include "stream_cti.hpp"
#include "threads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace GenTL;
using namespace stream_test;

namespace {

StreamCti& cti() { return loaded_stream_cti(); }

constexpr const char* camera = "cam0";
constexpr size_t buffer_size = 4096;
constexpr uint8_t pattern = 0x5A;
// Where every port keeps its description: a read there succeeds while the
// port is open.
constexpr uint64_t description_address = 0xF0000000;

// Every close that covers a stream: its own, and those from above.
enum class Close { stream, device, interface_, system, library };

const char* name_of(Close c)
{
    switch (c) {
    case Close::stream: return "DSClose";
    case Close::device: return "DevClose";
    case Close::interface_: return "IFClose";
    case Close::system: return "TLClose";
    case Close::library: return "GCCloseLib";
    }
    return "?";
}

// A camera opened down to its stream, with buffers of the consumer's own
// memory, filled with the pattern, queued. The library is initialised.
struct OpenTree {
    StreamCti& c = cti();
    TL_HANDLE tl = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    DS_HANDLE stream = nullptr;
    std::vector<std::vector<uint8_t>> memory = std::vector<std::vector<uint8_t>>(5);
    std::vector<BUFFER_HANDLE> buffers = std::vector<BUFFER_HANDLE>(5);

    void open()
    {
        ASSERT_EQ(c.TLOpen(&tl), GC_ERR_SUCCESS);
        bool8_t changed = 0;
        ASSERT_EQ(c.TLUpdateInterfaceList(tl, &changed, 0), GC_ERR_SUCCESS);
        ASSERT_EQ(c.TLOpenInterface(tl, "itf0", &iface), GC_ERR_SUCCESS);
        ASSERT_EQ(c.IFUpdateDeviceList(iface, &changed, 0), GC_ERR_SUCCESS);
        ASSERT_EQ(c.IFOpenDevice(iface, camera, DEVICE_ACCESS_EXCLUSIVE, &device), GC_ERR_SUCCESS);
        ASSERT_EQ(c.DevOpenDataStream(device, "cam0/Stream0", &stream), GC_ERR_SUCCESS);
        for (size_t i = 0; i < buffers.size(); ++i) {
            memory[i].assign(buffer_size, pattern);
            ASSERT_EQ(c.DSAnnounceBuffer(stream, memory[i].data(), buffer_size, nullptr, &buffers[i]), GC_ERR_SUCCESS);
            ASSERT_EQ(c.DSQueueBuffer(stream, buffers[i]), GC_ERR_SUCCESS);
        }
    }

    GC_ERROR close(Close how) const
    {
        switch (how) {
        case Close::stream: return c.DSClose(stream);
        case Close::device: return c.DevClose(device);
        case Close::interface_: return c.IFClose(iface);
        case Close::system: return c.TLClose(tl);
        case Close::library: return c.GCCloseLib();
        }
        return GC_ERR_ERROR;
    }

    // Whether the handle that `how` closes is refused now (for the
    // library's close: the system's, once the library no longer counts as
    // open). A close whose handle is refused has lost its race.
    bool refuses(Close how) const
    {
        char text[1024];
        size_t size = sizeof(text);
        INFO_DATATYPE type = 0;
        GC_ERROR e = GC_ERR_SUCCESS;
        switch (how) {
        case Close::stream: e = c.DSGetInfo(stream, STREAM_INFO_ID, &type, text, &size); break;
        case Close::device: e = c.DevGetInfo(device, DEVICE_INFO_ID, &type, text, &size); break;
        case Close::interface_: e = c.IFGetInfo(iface, INTERFACE_INFO_ID, &type, text, &size); break;
        case Close::system:
        case Close::library: e = c.TLGetInfo(tl, TL_INFO_ID, &type, text, &size); break;
        }
        return e == GC_ERR_INVALID_HANDLE || e == GC_ERR_NOT_INITIALIZED;
    }

    // The register behind a feature of the stream's own port.
    uint64_t stream_register(const char* feature) const
    {
        const vd_test::Description d(vd_test::port_xml(c, stream));
        return d.address(d.register_of(feature));
    }

    void fill_memory()
    {
        for (auto& m : memory)
            std::fill(m.begin(), m.end(), pattern);
    }
    bool memory_untouched() const
    {
        return std::all_of(memory.begin(), memory.end(), [](const std::vector<uint8_t>& m) {
            return std::all_of(m.begin(), m.end(), [](uint8_t b) { return b == pattern; });
        });
    }

    // Closes what is left and the library, and checks that nothing stays.
    void finish(bool library_open)
    {
        if (library_open) {
            (void)c.TLClose(tl);
            EXPECT_EQ(c.GCCloseLib(), GC_ERR_SUCCESS);
        }
        EXPECT_EQ(c.HandleMapCount(), 0U);
        EXPECT_EQ(c.ObjectTrackerCount(), 0U);
    }
};

// The tree streaming into the consumer's own memory, with a thread asleep
// in the stream's new-buffer event and one in the device's error event.
struct Streaming : OpenTree {
    PORT_HANDLE port = nullptr;
    EVENT_HANDLE new_buffer = nullptr;
    EVENT_HANDLE error = nullptr;
    GC_ERROR new_buffer_waited = GC_ERR_SUCCESS;
    GC_ERROR error_waited = GC_ERR_SUCCESS;
    std::atomic<int> waiters_returned{0};
    std::thread new_buffer_waiter;
    std::thread error_waiter;

    void open()
    {
        ASSERT_NO_FATAL_FAILURE(OpenTree::open());
        ASSERT_EQ(c.DevGetPort(device, &port), GC_ERR_SUCCESS);
        ASSERT_EQ(c.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &new_buffer), GC_ERR_SUCCESS);
        ASSERT_EQ(c.GCRegisterEvent(device, EVENT_ERROR, &error), GC_ERR_SUCCESS);
        ASSERT_EQ(c.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        // Both ports answer before the close.
        for (void* p : {static_cast<void*>(port), static_cast<void*>(device)}) {
            char text[16];
            size_t size = sizeof(text);
            ASSERT_EQ(c.GCReadPort(p, description_address, text, &size), GC_ERR_SUCCESS);
        }
        new_buffer_waiter = std::thread([this] {
            S_EVENT_NEW_BUFFER record{};
            size_t size = sizeof(record);
            new_buffer_waited = c.EventGetData(new_buffer, &record, &size, GENTL_INFINITE);
            ++waiters_returned;
        });
        error_waiter = std::thread([this] {
            std::vector<char> record(1024);
            size_t size = record.size();
            error_waited = c.EventGetData(error, record.data(), &size, GENTL_INFINITE);
            ++waiters_returned;
        });
        ASSERT_TRUE(vd_test::eventually([&] { return c.EventWaiters(device) == 1; }));
    }

    // Returns once both waiters have; a waiter still asleep after the hang
    // limit fails the test (its event is killed then, if anything reaches it).
    void join_waiters()
    {
        const bool returned = vd_test::eventually([&] { return waiters_returned.load() == 2; });
        EXPECT_TRUE(returned) << "a thread still waits in an event of the closed device";
        if (!returned) {
            (void)c.EventKill(new_buffer);
            (void)c.EventKill(error);
        }
        new_buffer_waiter.join();
        error_waiter.join();
        EXPECT_EQ(new_buffer_waited, GC_ERR_ABORT);
        // The device's waiter is not counted: one that had not gone to sleep
        // yet found the handle closed.
        EXPECT_TRUE(error_waited == GC_ERR_ABORT || error_waited == GC_ERR_INVALID_HANDLE) << error_waited;
    }
};

// A call on the device held after its handle checks: what it does, and
// which gate holds it. A call that was let go after the close answers -1006
// and writes nothing the consumer gave it.
struct HeldCall {
    const char* gate;
    std::function<GC_ERROR(Streaming&, std::vector<uint8_t>& out)> call;
};

const HeldCall held_calls[] = {
    {"DSAllocAndAnnounceBuffer",
     [](Streaming& w, std::vector<uint8_t>& out) {
         BUFFER_HANDLE h = nullptr;
         const GC_ERROR e = w.c.DSAllocAndAnnounceBuffer(w.stream, buffer_size, nullptr, &h);
         if (h != nullptr)
             std::memcpy(out.data(), &h, sizeof(h));
         return e;
     }},
    {"GCReadPort(remote)",
     [](Streaming& w, std::vector<uint8_t>& out) {
         size_t size = out.size();
         return w.c.GCReadPort(w.port, description_address, out.data(), &size);
     }},
    {"GCReadPort(device)",
     [](Streaming& w, std::vector<uint8_t>& out) {
         size_t size = out.size();
         return w.c.GCReadPort(w.device, description_address, out.data(), &size);
     }},
};

// Opens the camera again above whatever the close left open.
void reopen(StreamCti& c, Close how, Streaming& w)
{
    TL_HANDLE tl = w.tl;
    IF_HANDLE iface = w.iface;
    bool8_t changed = 0;
    if (how == Close::system) {
        ASSERT_EQ(c.TLOpen(&tl), GC_ERR_SUCCESS);
        ASSERT_EQ(c.TLUpdateInterfaceList(tl, &changed, 0), GC_ERR_SUCCESS);
    }
    if (how != Close::device) {
        ASSERT_EQ(c.TLOpenInterface(tl, "itf0", &iface), GC_ERR_SUCCESS);
        ASSERT_EQ(c.IFUpdateDeviceList(iface, &changed, 0), GC_ERR_SUCCESS);
    }
    DEV_HANDLE device = nullptr;
    EXPECT_EQ(c.IFOpenDevice(iface, camera, DEVICE_ACCESS_EXCLUSIVE, &device), GC_ERR_SUCCESS)
        << "the closed device still holds its camera";
    w.tl = tl;
}

// Nothing below the close answers through the handles it had.
void expect_closed(StreamCti& c, Close how, const Streaming& w)
{
    char text[64];
    size_t size = sizeof(text);
    INFO_DATATYPE type = 0;
    EXPECT_EQ(c.DevGetInfo(w.device, DEVICE_INFO_ID, &type, text, &size), GC_ERR_INVALID_HANDLE);
    size = sizeof(text);
    EXPECT_EQ(c.DSGetInfo(w.stream, STREAM_INFO_ID, &type, text, &size), GC_ERR_INVALID_HANDLE);
    size = sizeof(text);
    EXPECT_EQ(c.GCGetPortInfo(w.port, PORT_INFO_ID, &type, text, &size), GC_ERR_INVALID_HANDLE);
    for (BUFFER_HANDLE b : w.buffers) {
        size = sizeof(text);
        EXPECT_EQ(c.DSGetBufferInfo(w.stream, b, BUFFER_INFO_BASE, &type, text, &size), GC_ERR_INVALID_HANDLE);
    }
    for (EVENT_HANDLE e : {w.new_buffer, w.error}) {
        size = sizeof(text);
        EXPECT_EQ(c.EventGetInfo(e, EVENT_EVENT_TYPE, &type, text, &size), GC_ERR_INVALID_HANDLE);
    }
    uint32_t count = 0;
    if (how != Close::device) {
        EXPECT_EQ(c.IFGetNumDevices(w.iface, &count), GC_ERR_INVALID_HANDLE);
    }
    if (how == Close::system) {
        EXPECT_EQ(c.TLGetNumInterfaces(w.tl, &count), GC_ERR_INVALID_HANDLE);
    }
}

// Every close from above × every call that holds the device.
TEST(CloseFromAbove, EndsEverythingBelowBeforeItReturnsWhileACallHoldsTheDevice)
{
    StreamCti& c = cti();
    for (Close how : {Close::device, Close::interface_, Close::system}) {
        for (const HeldCall& held : held_calls) {
            SCOPED_TRACE(std::string(name_of(how)) + " while held: " + held.gate);
            ASSERT_EQ(c.GCInitLib(), GC_ERR_SUCCESS);
            {
                Streaming w;
                ASSERT_NO_FATAL_FAILURE(w.open());
                ASSERT_EQ(c.HoldCall(w.device, held.gate), 1);
                std::vector<uint8_t> out(16, 0xCD);
                GC_ERROR late = GC_ERR_SUCCESS;
                std::thread caller([&] { late = held.call(w, out); });
                EXPECT_EQ(c.WaitCallHeld(w.device), 1);

                EXPECT_EQ(w.close(how), GC_ERR_SUCCESS);
                w.join_waiters();
                expect_closed(c, how, w);
                EXPECT_EQ(c.Released(camera), 1) << "the close did not give the camera back";
                w.fill_memory();
                EXPECT_NE(c.DeliverTo(camera, buffer_size), 1) << "a frame found a buffer of the closed stream";
                EXPECT_TRUE(w.memory_untouched());
                ASSERT_NO_FATAL_FAILURE(reopen(c, how, w));
                const size_t handles = c.HandleMapCount();

                EXPECT_GE(c.ReleaseHeld(camera), 1);
                caller.join();
                EXPECT_EQ(late, GC_ERR_INVALID_HANDLE) << c.last_error_text();
                EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xCD; }))
                    << "the late call wrote into the consumer's memory";
                EXPECT_EQ(c.HandleMapCount(), handles);
                EXPECT_TRUE(w.memory_untouched());
                EXPECT_EQ(c.TLClose(w.tl), GC_ERR_SUCCESS);
            }
            EXPECT_EQ(c.GCCloseLib(), GC_ERR_SUCCESS);
            EXPECT_EQ(c.HandleMapCount(), 0U);
            EXPECT_EQ(c.ObjectTrackerCount(), 0U);
        }
    }
}

// The same closes with nothing held but the waiters: the device dies with
// its close, and its memory takes no frame on the way.
TEST(CloseFromAbove, WakesTheWaitersOfTheStreamAndTheDevice)
{
    StreamCti& c = cti();
    for (Close how : {Close::device, Close::interface_, Close::system}) {
        SCOPED_TRACE(name_of(how));
        ASSERT_EQ(c.GCInitLib(), GC_ERR_SUCCESS);
        {
            Streaming w;
            ASSERT_NO_FATAL_FAILURE(w.open());
            EXPECT_EQ(w.close(how), GC_ERR_SUCCESS);
            w.join_waiters();
            expect_closed(c, how, w);
            w.fill_memory();
            EXPECT_NE(c.DeliverTo(camera, buffer_size), 1);
            EXPECT_TRUE(w.memory_untouched());
            ASSERT_NO_FATAL_FAILURE(reopen(c, how, w));
            EXPECT_EQ(c.TLClose(w.tl), GC_ERR_SUCCESS);
        }
        EXPECT_EQ(c.GCCloseLib(), GC_ERR_SUCCESS);
        EXPECT_EQ(c.HandleMapCount(), 0U);
        EXPECT_EQ(c.ObjectTrackerCount(), 0U);
    }
}

// ---------------------------------------------------------------- the stream's port and racing closes

// A register read on the stream's own port that resolved the stream's
// handle before a close and comes after it answers -1006 and writes
// nothing, for the stream's own close and every close above it, also when
// the stream has been opened again meanwhile. It used to read the closed
// stream (and its camera, given back) and answer success.
TEST(CloseFromAbove, ALateReadOfTheStreamsPortIsRefusedAfterEveryClose)
{
    StreamCti& c = cti();
    const struct {
        Close how;
        bool reopen; // the stream opens again before the read goes on
    } cases[] = {{Close::stream, false},     {Close::stream, true},  {Close::device, false},
                 {Close::interface_, false}, {Close::system, false}, {Close::library, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(name_of(k.how)) + (k.reopen ? ", stream opened again" : ""));
        ASSERT_EQ(c.GCInitLib(), GC_ERR_SUCCESS);
        OpenTree t;
        ASSERT_NO_FATAL_FAILURE(t.open());
        const uint64_t address = t.stream_register("StreamAnnouncedBufferCount");
        ASSERT_EQ(c.HoldCall(t.device, "GCReadPort(stream)"), 1);
        uint64_t value = 0xCDCDCDCDCDCDCDCD;
        GC_ERROR late = GC_ERR_SUCCESS;
        std::thread reader([&] {
            size_t size = sizeof(value);
            late = c.GCReadPort(t.stream, address, &value, &size);
        });
        EXPECT_EQ(c.WaitCallHeld(t.device), 1);
        EXPECT_EQ(t.close(k.how), GC_ERR_SUCCESS);
        DS_HANDLE again = nullptr;
        if (k.reopen) {
            EXPECT_EQ(c.DevOpenDataStream(t.device, "cam0/Stream0", &again), GC_ERR_SUCCESS);
        }
        EXPECT_GE(c.ReleaseHeld(camera), 1);
        reader.join();
        EXPECT_EQ(late, GC_ERR_INVALID_HANDLE) << c.last_error_text();
        EXPECT_EQ(value, 0xCDCDCDCDCDCDCDCDu) << "the late read wrote a value";
        if (k.reopen) {
            uint64_t count = 0;
            size_t size = sizeof(count);
            EXPECT_EQ(c.GCReadPort(again, address, &count, &size), GC_ERR_SUCCESS) << "the new opening's port";
        }
        t.finish(k.how != Close::library);
    }
}

// Two closes that cover one stream, the first held while its stream's port
// finishes an access in progress (a PayloadSize read held inside the
// port). The second close, which finds its handle gone or the library
// closing, returns only once the first is done: then the camera has been
// given back and no frame lands in the consumer's buffers, which the
// consumer may free. It used to return at once.
TEST(CloseFromAbove, ACloseThatLosesItsRaceReturnsOnceTheWinnerIsDone)
{
    StreamCti& c = cti();
    const struct {
        Close first, second;
        GC_ERROR second_answers;
    } cases[] = {
        {Close::interface_, Close::device, GC_ERR_INVALID_HANDLE},
        {Close::device, Close::device, GC_ERR_INVALID_HANDLE},
        {Close::device, Close::stream, GC_ERR_INVALID_HANDLE},
        {Close::system, Close::stream, GC_ERR_INVALID_HANDLE},
        {Close::library, Close::device, GC_ERR_NOT_INITIALIZED},
        {Close::library, Close::system, GC_ERR_NOT_INITIALIZED},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(name_of(k.second)) + " against " + name_of(k.first));
        ASSERT_EQ(c.GCInitLib(), GC_ERR_SUCCESS);
        OpenTree t;
        ASSERT_NO_FATAL_FAILURE(t.open());
        const uint64_t address = t.stream_register("PayloadSize");

        // An access in progress on the stream's port.
        ASSERT_EQ(c.HoldCall(t.device, "PayloadSize"), 1);
        GC_ERROR read = GC_ERR_ERROR;
        std::thread reader([&] {
            uint64_t value = 0;
            size_t size = sizeof(value);
            read = c.GCReadPort(t.stream, address, &value, &size);
        });
        ASSERT_EQ(c.WaitCallHeld(t.device), 1);

        std::atomic<bool> first_done{false};
        GC_ERROR first = GC_ERR_ERROR;
        std::thread first_closer([&] {
            first = t.close(k.first);
            first_done = true;
        });
        // The first close has taken the second one's handle. A close from
        // above takes the handles below it level by level, the stream's only
        // in the device's own close: a second close that comes earlier (as
        // soon as the device's handle is gone) may still win its handle.
        EXPECT_TRUE(vd_test::eventually([&] { return t.refuses(k.second); }));

        std::atomic<bool> second_done{false};
        GC_ERROR second = GC_ERR_ERROR;
        int held_at_return = -2, released_at_return = -2, delivered_at_return = -2;
        bool untouched_at_return = false;
        std::thread second_closer([&] {
            second = t.close(k.second);
            held_at_return = c.Held(camera);
            released_at_return = c.Released(camera);
            delivered_at_return = c.DeliverTo(camera, buffer_size);
            untouched_at_return = t.memory_untouched();
            second_done = true;
        });
        EXPECT_TRUE(vd_test::eventually([&] { return c.CloseWaitCount() == 1 || second_done.load(); }));
        EXPECT_FALSE(second_done.load()) << "the second close returned while the first was still at work";
        EXPECT_FALSE(first_done.load());

        EXPECT_GE(c.ReleaseHeld(camera), 1);
        reader.join();
        first_closer.join();
        second_closer.join();
        EXPECT_EQ(read, GC_ERR_SUCCESS) << "the access in progress finishes";
        EXPECT_EQ(first, GC_ERR_SUCCESS);
        EXPECT_EQ(second, k.second_answers);
        EXPECT_NE(held_at_return, 1) << "the access in progress was still held";
        EXPECT_NE(released_at_return, 0) << "the camera was not given back yet";
        EXPECT_NE(delivered_at_return, 1) << "a frame landed in the consumer's buffers";
        EXPECT_TRUE(untouched_at_return);
        t.finish(k.first != Close::library);
    }
}

} // namespace
