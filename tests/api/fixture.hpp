#pragma once
// Fixtures over the test producer: a clean library state per test and a
// tree of opened modules with one handle of every kind.
#include "producer.hpp"

#include <gtest/gtest.h>

#include <array>

namespace ApiTest {

class TestProducerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        p.close_all();
        p.TestCtl_Reset();
    }
    void TearDown() override
    {
        p.TestCtl_Reset();
        p.close_all();
        // Everything the test opened went with the last close.
        EXPECT_EQ(p.TestCtl_LiveObjects("system"), 0u);
        EXPECT_EQ(p.TestCtl_LiveObjects("event"), 0u);
    }

    Producer& p = test_producer();
};

// One module of each kind under one system, opened through the exports. The
// event is the recording one (EVENT_CUSTOM_ID) that every fake module offers.
struct ModuleTree {
    TL_HANDLE hTL = nullptr;
    IF_HANDLE hIface = nullptr;
    DEV_HANDLE hDevice = nullptr;
    PORT_HANDLE hRemotePort = nullptr;
    DS_HANDLE hStream = nullptr;
    BUFFER_HANDLE hBuffer = nullptr;
    EVENT_HANDLE hEvent = nullptr;
    std::array<unsigned char, 64> memory{};

    // The library must be initialised.
    void open(const Producer& p)
    {
        ASSERT_EQ(p.TLOpen(&hTL), GC_ERR_SUCCESS);
        ASSERT_EQ(p.TLOpenInterface(hTL, "itf0", &hIface), GC_ERR_SUCCESS);
        ASSERT_EQ(p.IFOpenDevice(hIface, "dev0", DEVICE_ACCESS_EXCLUSIVE, &hDevice), GC_ERR_SUCCESS);
        ASSERT_EQ(p.DevGetPort(hDevice, &hRemotePort), GC_ERR_SUCCESS);
        ASSERT_EQ(p.DevOpenDataStream(hDevice, "dev0/Stream0", &hStream), GC_ERR_SUCCESS);
        ASSERT_EQ(p.DSAnnounceBuffer(hStream, memory.data(), memory.size(), this, &hBuffer), GC_ERR_SUCCESS);
        ASSERT_EQ(p.GCRegisterEvent(hStream, EVENT_CUSTOM_ID, &hEvent), GC_ERR_SUCCESS);
        ASSERT_TRUE(hTL && hIface && hDevice && hRemotePort && hStream && hBuffer && hEvent);
    }
};

} // namespace ApiTest
