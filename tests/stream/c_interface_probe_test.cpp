// Odd inputs through the C interface: buffers handed to a stream that did
// not announce them, size queries with null buffers, register accesses at
// the edges of the stream port's register space. None may crash, write
// through a null pointer or report success for something it did not do.
#include "stream_cti.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace GenTL;
using namespace stream_test;

namespace {

constexpr size_t kSize = 4096;

StreamCti& cti() { return loaded_stream_cti(); }

using CInterfaceProbeTest = NoLeftoversTest;

TEST_F(CInterfaceProbeTest, ABufferOfAnotherStreamIsRefusedAndStaysWithItsOwn)
{
    auto& c = cti();
    OpenStream open(c);
    DEV_HANDLE device1 = nullptr;
    DS_HANDLE stream1 = nullptr;
    ASSERT_EQ(c.IFOpenDevice(open.iface, "cam1", DEVICE_ACCESS_EXCLUSIVE, &device1), 0);
    char id[128] = {};
    size_t size = sizeof(id);
    ASSERT_EQ(c.DevGetDataStreamID(device1, 0, id, &size), 0);
    ASSERT_EQ(c.DevOpenDataStream(device1, id, &stream1), 0);

    BUFFER_HANDLE b = nullptr;
    ASSERT_EQ(c.DSAllocAndAnnounceBuffer(open.stream, kSize, nullptr, &b), 0);
    EXPECT_NE(c.DSQueueBuffer(stream1, b), 0);
    void* base = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.DSRevokeBuffer(stream1, b, &base, nullptr), GC_ERR_ERROR);
    EXPECT_EQ(base, reinterpret_cast<void*>(1)); // nothing written on failure
    EXPECT_EQ(c.list_problem(stream1), "");
    EXPECT_EQ(c.list_problem(open.stream), "");

    // Its own stream still has it, unqueued, and closing the other stream
    // does not take it.
    ASSERT_EQ(c.DSClose(stream1), 0);
    EXPECT_EQ(c.DSQueueBuffer(open.stream, b), 0);
    EXPECT_EQ(c.DSRevokeBuffer(open.stream, b, nullptr, nullptr), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(c.DSFlushQueue(open.stream, ACQ_QUEUE_ALL_DISCARD), 0);
    EXPECT_EQ(c.DSRevokeBuffer(open.stream, b, nullptr, nullptr), 0);
}

TEST_F(CInterfaceProbeTest, HandlesOfClosedObjectsNeverReachNewOnes)
{
    // The allocator hands freed blocks out again: a buffer of a closed stream,
    // an unregistered event or a closed stream would find a new object of its
    // kind at its old address. Their handles must reach none of them.
    auto& c = cti();
    OpenStream open(c);
    std::set<void*> seen;
    const auto fresh = [&](void* handle) { return seen.insert(handle).second; };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        DEV_HANDLE device1 = nullptr;
        DS_HANDLE stream1 = nullptr;
        ASSERT_EQ(c.IFOpenDevice(open.iface, "cam1", DEVICE_ACCESS_EXCLUSIVE, &device1), 0);
        char id[128] = {};
        size_t size = sizeof(id);
        ASSERT_EQ(c.DevGetDataStreamID(device1, 0, id, &size), 0);
        ASSERT_EQ(c.DevOpenDataStream(device1, id, &stream1), 0);
        BUFFER_HANDLE closedBuffer = nullptr;
        ASSERT_EQ(c.DSAllocAndAnnounceBuffer(stream1, kSize, reinterpret_cast<void*>(1), &closedBuffer), 0);
        ASSERT_EQ(c.DSClose(stream1), 0);
        ASSERT_EQ(c.DevClose(device1), 0);

        BUFFER_HANDLE buffer = nullptr;
        ASSERT_EQ(c.DSAllocAndAnnounceBuffer(open.stream, kSize, reinterpret_cast<void*>(2), &buffer), 0);
        EVENT_HANDLE unregistered = nullptr, event = nullptr;
        ASSERT_EQ(c.GCRegisterEvent(open.stream, EVENT_NEW_BUFFER, &unregistered), 0);
        ASSERT_EQ(c.GCUnregisterEvent(open.stream, EVENT_NEW_BUFFER), 0);
        ASSERT_EQ(c.GCRegisterEvent(open.stream, EVENT_NEW_BUFFER, &event), 0);
        for (void* h : {static_cast<void*>(stream1), static_cast<void*>(closedBuffer), static_cast<void*>(buffer),
                        static_cast<void*>(unregistered), static_cast<void*>(event)})
            EXPECT_TRUE(fresh(h)) << "a handle value came back: " << h;

        void* user = nullptr;
        INFO_DATATYPE type = 0;
        size = sizeof(user);
        EXPECT_EQ(c.DSGetBufferInfo(open.stream, closedBuffer, BUFFER_INFO_USER_PTR, &type, &user, &size),
                  GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(c.DSQueueBuffer(open.stream, closedBuffer), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(c.DSGetInfo(stream1, STREAM_INFO_ID, &type, id, &size), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(c.EventKill(unregistered), GC_ERR_INVALID_HANDLE);
        size = sizeof(user);
        ASSERT_EQ(c.DSGetBufferInfo(open.stream, buffer, BUFFER_INFO_USER_PTR, &type, &user, &size), 0);
        EXPECT_EQ(user, reinterpret_cast<void*>(2));
        EXPECT_EQ(c.EventFlush(event), 0);

        ASSERT_EQ(c.GCUnregisterEvent(open.stream, EVENT_NEW_BUFFER), 0);
        ASSERT_EQ(c.DSRevokeBuffer(open.stream, buffer, nullptr, nullptr), 0);
    }
}

TEST_F(CInterfaceProbeTest, SizeQueriesWithNullBuffersWriteOnlyTheSize)
{
    auto& c = cti();
    OpenStream open(c);
    BUFFER_HANDLE b = nullptr;
    ASSERT_EQ(c.DSAllocAndAnnounceBuffer(open.stream, kSize, nullptr, &b), 0);

    INFO_DATATYPE type = 0;
    size_t size = 0;
    EXPECT_EQ(c.DSGetBufferInfo(open.stream, b, BUFFER_INFO_TLTYPE, &type, nullptr, &size), 0);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    EXPECT_GT(size, 1U);
    size = 0;
    EXPECT_EQ(c.DSGetInfo(open.stream, STREAM_INFO_ID, &type, nullptr, &size), 0);
    EXPECT_GT(size, 1U);
    EXPECT_EQ(c.DSGetBufferInfo(open.stream, b, BUFFER_INFO_BASE, nullptr, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(c.DSGetBufferInfo(open.stream, b, BUFFER_INFO_BASE, &type, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);

    // A too-small buffer is refused and left as it was.
    char small[2] = {'x', 'y'};
    size = sizeof(small);
    EXPECT_EQ(c.DSGetInfo(open.stream, STREAM_INFO_ID, &type, small, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small[0], 'x');

    size_t chunks = 5;
    EXPECT_EQ(c.DSGetBufferChunkData(open.stream, b, nullptr, &chunks), GC_ERR_NO_DATA);
    EXPECT_EQ(c.DSGetBufferChunkData(open.stream, b, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);

    EVENT_HANDLE ev = nullptr;
    ASSERT_EQ(c.GCRegisterEvent(open.stream, EVENT_NEW_BUFFER, &ev), 0);
    S_EVENT_NEW_BUFFER record{b, nullptr};
    size = 0;
    EXPECT_EQ(c.EventGetDataInfo(ev, &record, sizeof(record), EVENT_DATA_ID, &type, nullptr, &size), 0);
    EXPECT_EQ(size, sizeof(void*));
    EXPECT_EQ(c.EventGetDataInfo(ev, &record, sizeof(record) - 1, EVENT_DATA_ID, &type, nullptr, &size),
              GC_ERR_INVALID_PARAMETER);
    size = 0;
    EXPECT_EQ(c.EventGetInfo(ev, EVENT_SIZE_MAX, &type, nullptr, &size), 0);
    size = sizeof(record);
    // A null buffer drops the oldest record: with none queued, a wait of 0 times out.
    EXPECT_EQ(c.EventGetData(ev, nullptr, &size, 0), GC_ERR_TIMEOUT);
    EXPECT_EQ(c.EventGetData(ev, nullptr, nullptr, 0), GC_ERR_TIMEOUT);
    EXPECT_EQ(c.EventGetData(ev, &record, nullptr, 0), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(c.GCUnregisterEvent(open.stream, EVENT_NEW_BUFFER), 0);
}

TEST_F(CInterfaceProbeTest, RegisterAccessAtTheEdgesOfTheStreamPort)
{
    auto& c = cti();
    OpenStream open(c);
    char url[512] = {};
    size_t size = sizeof(url);
    ASSERT_EQ(c.GCGetPortURL(open.stream, url, &size), 0);
    // "local:<file>;<address>;<length>?..."
    const std::string text(url);
    const size_t a = text.find(';');
    const size_t b = text.find(';', a + 1);
    const size_t q = text.find('?', b + 1);
    ASSERT_NE(q, std::string::npos) << text;
    const uint64_t address = std::stoull(text.substr(a + 1, b - a - 1), nullptr, 16);
    const uint64_t length = std::stoull(text.substr(b + 1, q - b - 1), nullptr, 16);

    std::vector<char> xml(length + 16, 'z');
    struct Case {
        uint64_t address;
        size_t size;
        GC_ERROR expected;
    };
    const Case cases[] = {
        {address, static_cast<size_t>(length), 0},
        // The register holds the text and its terminating zero.
        {address + length, 1, 0},
        {address + 1, static_cast<size_t>(length), 0},
        {address + length + 1, 1, GC_ERR_INVALID_ADDRESS},
        {address + 2, static_cast<size_t>(length), GC_ERR_INVALID_ADDRESS},
        {address, static_cast<size_t>(length) + 16, GC_ERR_INVALID_ADDRESS},
        {UINT64_MAX, 4, GC_ERR_INVALID_ADDRESS},
        {0, 4, GC_ERR_INVALID_ADDRESS},
    };
    for (const Case& k : cases) {
        size = k.size;
        EXPECT_EQ(c.GCReadPort(open.stream, k.address, xml.data(), &size), k.expected) << std::hex << k.address;
    }
    // StreamID's register, the port's first, holds 256 bytes: a read past
    // its end transfers nothing and fails, as a port access must.
    std::vector<char> id(300, 'z');
    size = id.size();
    EXPECT_EQ(c.GCReadPort(open.stream, 0x120000, id.data(), &size), GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(std::count(id.begin(), id.end(), 'z'), 300);
    size = 256;
    EXPECT_EQ(c.GCReadPort(open.stream, 0x120000, id.data(), &size), 0);
    EXPECT_EQ(size, 256u);
    EXPECT_EQ(std::string(id.data()), "cam0/Stream0");

    // The description is read-only.
    size = 4;
    EXPECT_EQ(c.GCWritePort(open.stream, address, "abcd", &size), GC_ERR_ACCESS_DENIED);
    size = sizeof(url);
    ASSERT_EQ(c.GCGetPortURL(open.stream, url, &size), 0);
    EXPECT_EQ(std::string(url), text);
}

} // namespace
