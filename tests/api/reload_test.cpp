// Loading, using and unloading a producer again and again in one process,
// as a consumer that rescans its producers does.
#include "producer.hpp"

#include <gtest/gtest.h>

namespace ApiTest {
namespace {

using vd_test::is_loaded;

// Each round gives the test producer its own Producer and opens a whole tree down to an allocated
// buffer and an event. It then closes everything with TLClose and GCCloseLib, and leaving the
// block destroys the Producer, so the library must be unmapped before the next round loads it
// again.
TEST(Reload, TestProducerOpensAndClosesAWholeTreeInEveryLoad)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        {
            Producer p(VD_TEST_PRODUCER_PATH, true);
            ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
            TL_HANDLE hTL = nullptr;
            IF_HANDLE hIface = nullptr;
            DEV_HANDLE hDevice = nullptr;
            DS_HANDLE hStream = nullptr;
            BUFFER_HANDLE hBuffer = nullptr;
            EVENT_HANDLE hEvent = nullptr;
            ASSERT_EQ(p.TLOpen(&hTL), GC_ERR_SUCCESS);
            ASSERT_EQ(p.TLOpenInterface(hTL, "itf0", &hIface), GC_ERR_SUCCESS);
            ASSERT_EQ(p.IFOpenDevice(hIface, "dev0", DEVICE_ACCESS_EXCLUSIVE, &hDevice), GC_ERR_SUCCESS);
            ASSERT_EQ(p.DevOpenDataStream(hDevice, "dev0/Stream0", &hStream), GC_ERR_SUCCESS);
            ASSERT_EQ(p.DSAllocAndAnnounceBuffer(hStream, 1024, nullptr, &hBuffer), GC_ERR_SUCCESS);
            ASSERT_EQ(p.GCRegisterEvent(hStream, EVENT_NEW_BUFFER, &hEvent), GC_ERR_SUCCESS);
            // The unload that follows thus happens while this thread still holds a stored error.
            EXPECT_EQ(p.TLClose(nullptr), GC_ERR_INVALID_HANDLE); // leaves a last error behind
            // No child module is closed on its own, so this close must release the interface,
            // device, stream, buffer and event as well; the counters below check that.
            ASSERT_EQ(p.TLClose(hTL), GC_ERR_SUCCESS);
            ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
            EXPECT_EQ(p.HandleMapCount(), 0u);
            EXPECT_EQ(p.ObjectTrackerCount(), 0u);
        }
        EXPECT_FALSE(is_loaded(VD_TEST_PRODUCER_PATH)) << "the producer stays mapped after its last dlclose";
    }
}

// The shipped producer gets the same load, init, query and close cycle. The TLOpen result is only
// an EXPECT, so a failed open still reaches GCCloseLib and the unload check.
TEST(Reload, ShippedProducerInitialisesAndClosesInEveryLoad)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        {
            Producer p(VD_PRODUCER_PATH);
            ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
            char vendor[64] = {};
            size_t size = sizeof vendor;
            INFO_DATATYPE type = 0;
            ASSERT_EQ(p.GCGetInfo(TL_INFO_VENDOR, &type, vendor, &size), GC_ERR_SUCCESS);
            EXPECT_STREQ(vendor, "Kestrovia");
            // The system opens over the capture SDK, which stays loaded
            // while the producer comes and goes.
            TL_HANDLE hTL = nullptr;
            EXPECT_EQ(p.TLOpen(&hTL), GC_ERR_SUCCESS);
            ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
        }
        EXPECT_FALSE(is_loaded(VD_PRODUCER_PATH)) << "the producer stays mapped after its last dlclose";
    }
}

} // namespace
} // namespace ApiTest
