// Concurrent opens, closes, updates and port accesses through the C
// interface, and closes that the backend holds at a point to make a race
// happen.
#include "cti.hpp"
#include "threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

using namespace GenTL;
using namespace modules_test;
using vd_test::run_threads;

namespace {

class CInterfaceConcurrency : public CtiTest {};

// A call on another thread that the backend holds at `point` until finish()
// (or the end of the scope, when a test stops early) lets it go.
class HeldCall {
public:
    HeldCall(Cti& p, const char* point, std::function<GC_ERROR()> call) : p_(p)
    {
        p_.Hold(point);
        thread_ = std::thread([this, call = std::move(call)] { result_ = call(); });
        held_ = p_.WaitHeld() == 1;
    }
    ~HeldCall() { (void)finish(); }
    bool held() const { return held_; }
    // Lets the call go on and gives its result.
    GC_ERROR finish()
    {
        if (thread_.joinable()) {
            p_.Release();
            thread_.join();
        }
        return result_;
    }

private:
    Cti& p_;
    GC_ERROR result_ = GC_ERR_ERROR;
    bool held_ = false;
    std::thread thread_;
};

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

// A close that resolved its handle before another close of that handle, and
// goes on once the module has been opened again under its id, leaves the new
// opening open.
TEST_F(CInterfaceConcurrency, ALateCloseLeavesTheModuleOpenedAgainAlone)
{
    IF_HANDLE hIf = nullptr;
    ASSERT_EQ(p.TLOpenInterface(hTL, "if0", &hIf), GC_ERR_SUCCESS);
    struct Case {
        const char* point; // where the late close waits, its handle resolved
        std::function<GC_ERROR(void**)> open;
        std::function<GC_ERROR(void*)> close;
        std::function<GC_ERROR(void*)> use;
    };
    const Case cases[] = {
        {"close_interface", [&](void** h) { return p.TLOpenInterface(hTL, "if1", h); },
         [&](void* h) { return p.IFClose(h); },
         [&](void* h) {
             uint32_t count = 0;
             return p.IFGetNumDevices(h, &count);
         }},
        {"close_device", [&](void** h) { return p.IFOpenDevice(hIf, "dev0", DEVICE_ACCESS_EXCLUSIVE, h); },
         [&](void* h) { return p.DevClose(h); },
         [&](void* h) {
             uint32_t count = 0;
             return p.DevGetNumDataStreams(h, &count);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        void* first = nullptr;
        ASSERT_EQ(c.open(&first), GC_ERR_SUCCESS);
        HeldCall late(p, c.point, [&] { return c.close(first); });
        ASSERT_TRUE(late.held());
        ASSERT_EQ(c.close(first), GC_ERR_SUCCESS);
        void* again = nullptr;
        ASSERT_EQ(c.open(&again), GC_ERR_SUCCESS);
        // Its module closed before it came: it closes nothing.
        EXPECT_EQ(late.finish(), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(c.use(again), GC_ERR_SUCCESS) << "the late close closed the new opening";
        void* third = nullptr;
        EXPECT_EQ(c.open(&third), GC_ERR_RESOURCE_IN_USE);
        EXPECT_EQ(c.close(again), GC_ERR_SUCCESS);
    }
}

// A module that closes its children lets them die after it has let go of its
// locks: while one of them is dying, a close above it, which takes those
// locks on its way down, is answered.
TEST_F(CInterfaceConcurrency, ChildrenClosedWithTheirParentDieOutsideItsLock)
{
    IF_HANDLE hIf = nullptr;
    ASSERT_EQ(p.TLOpenInterface(hTL, "if0", &hIf), GC_ERR_SUCCESS);
    struct Case {
        const char* point; // the child's destructor
        std::function<GC_ERROR()> open_child;
        std::function<GC_ERROR()> close_parent;
        std::function<GC_ERROR()> close_above;
    };
    const Case cases[] = {
        {"~FakeDevice",
         [&] {
             DEV_HANDLE h = nullptr;
             return p.IFOpenDevice(hIf, "dev0", DEVICE_ACCESS_EXCLUSIVE, &h);
         },
         [&] { return p.IFClose(hIf); }, [&] { return p.TLClose(hTL); }},
        {"~FakeInterface",
         [&] {
             if (GC_ERROR e = p.TLOpen(&hTL); e != GC_ERR_SUCCESS)
                 return e;
             return p.TLOpenInterface(hTL, "if0", &hIf);
         },
         [&] { return p.TLClose(hTL); }, [&] { return p.GCCloseLib(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        ASSERT_EQ(c.open_child(), GC_ERR_SUCCESS);
        HeldCall close(p, c.point, c.close_parent);
        ASSERT_TRUE(close.held());
        std::atomic<bool> answered{false};
        GC_ERROR used = GC_ERR_ERROR;
        std::thread user([&] {
            used = c.close_above();
            answered = true;
        });
        EXPECT_TRUE(vd_test::eventually([&] { return answered.load(); }))
            << "the parent held its lock while its child died";
        EXPECT_EQ(close.finish(), GC_ERR_SUCCESS);
        user.join();
        EXPECT_EQ(used, GC_ERR_SUCCESS);
    }
}
