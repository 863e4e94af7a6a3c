// Concurrent opens, closes, updates and port accesses through the C interface.
#include "cti.hpp"
#include "threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

using namespace GenTL;
using namespace modules_test;
using vd_test::run_threads;

namespace {

class CInterfaceConcurrency : public CtiTest {};

} // namespace

TEST_F(CInterfaceConcurrency, OneDeviceAndOnePortPerOpen)
{
    IF_HANDLE hIf = nullptr;
    ASSERT_EQ(p.TLOpenInterface(hTL, "if0", &hIf), GC_ERR_SUCCESS);
    for (int round = 0; round < 10; ++round) {
        std::vector<DEV_HANDLE> devices(6, nullptr);
        std::atomic<int> opened{0};
        run_threads(6, [&](int t) {
            if (p.IFOpenDevice(hIf, "dev1", DEVICE_ACCESS_EXCLUSIVE, &devices[t]) == GC_ERR_SUCCESS)
                ++opened;
        });
        ASSERT_EQ(opened.load(), 1);
        DEV_HANDLE hDev = *std::find_if(devices.begin(), devices.end(), [](void* h) { return h != nullptr; });
        const size_t before = p.HandleMapCount();
        std::vector<PORT_HANDLE> ports(6, nullptr);
        std::vector<uint32_t> widths(6, 0);
        run_threads(6, [&](int t) {
            if (p.DevGetPort(hDev, &ports[t]) == GC_ERR_SUCCESS) {
                size_t size = 4;
                p.GCReadPort(ports[t], 0x120000, &widths[t], &size);
            }
        });
        EXPECT_EQ(p.HandleMapCount(), before + 1);
        EXPECT_EQ(std::set<PORT_HANDLE>(ports.begin(), ports.end()).size(), 1u);
        for (uint32_t w : widths)
            EXPECT_EQ(w, 640u);
        ASSERT_EQ(p.DevClose(hDev), GC_ERR_SUCCESS);
    }
}

TEST_F(CInterfaceConcurrency, OpenCloseUpdateAndPortsTogether)
{
    run_threads(6, [&](int t) {
        for (int i = 0; i < 60; ++i) {
            IF_HANDLE hIf = nullptr;
            if (p.TLOpenInterface(hTL, "if0", &hIf) == GC_ERR_SUCCESS || t % 3 == 0) {
                DEV_HANDLE hDev = nullptr;
                if (hIf != nullptr &&
                    p.IFOpenDevice(hIf, t % 2 ? "dev0" : "dev2", DEVICE_ACCESS_EXCLUSIVE, &hDev) == GC_ERR_SUCCESS) {
                    PORT_HANDLE port = nullptr;
                    p.DevGetPort(hDev, &port);
                    char url[512];
                    size_t size = sizeof(url);
                    p.GCGetPortURL(hDev, url, &size);
                    p.DevClose(hDev);
                }
                bool8_t changed = 0;
                if (hIf != nullptr)
                    p.IFUpdateDeviceList(hIf, &changed, 0);
                if (hIf != nullptr && t % 2 == 0)
                    p.IFClose(hIf);
            }
            uint32_t count = 0;
            p.TLGetNumInterfaces(hTL, &count);
            char url[512];
            size_t size = sizeof(url);
            p.GCGetPortURL(hTL, url, &size);
        }
    });
    ASSERT_EQ(p.TLClose(hTL), GC_ERR_SUCCESS);
}
