#pragma once
// The test producer as a consumer sees it: loaded with dlopen, every export
// resolved by name, plus the ModTest_* controls.
#include "gentl_consumer.hpp"

#include <gtest/gtest.h>

namespace modules_test {

class Cti : public vd_test::Cti {
public:
    // Never closed: the library stays for the program.
    explicit Cti(const char* path) : vd_test::Cti(path, true)
    {
        Reset = resolve<void (*)(int)>("ModTest_Reset");
        SetDevices = resolve<void (*)(const char*, const char*)>("ModTest_SetDevices");
        SetInterfaces = resolve<void (*)(const char*)>("ModTest_SetInterfaces");
        AddTextsOfLength = resolve<void (*)(uint32_t)>("ModTest_AddTextsOfLength");
        DropSerialNumber = resolve<void (*)(const char*, const char*)>("ModTest_DropSerialNumber");
        LoseDevice = resolve<int (*)(void*)>("ModTest_LoseDevice");
        FireDeviceListChanged = resolve<int (*)(void*)>("ModTest_FireDeviceListChanged");
        EventWaiters = resolve<int (*)(void*)>("ModTest_EventWaiters");
        Hold = resolve<void (*)(const char*)>("ModTest_Hold");
        WaitHeld = resolve<int (*)()>("ModTest_WaitHeld");
        Release = resolve<void (*)()>("ModTest_Release");
    }

    void (*Reset)(int gev) = nullptr;
    void (*SetDevices)(const char* iface, const char* ids) = nullptr;
    void (*SetInterfaces)(const char* ids) = nullptr;
    void (*AddTextsOfLength)(uint32_t length) = nullptr;
    void (*DropSerialNumber)(const char* iface, const char* id) = nullptr;
    int (*LoseDevice)(void* hDevice) = nullptr;
    int (*FireDeviceListChanged)(void* hIface) = nullptr;
    int (*EventWaiters)(void* hEvent) = nullptr;
    void (*Hold)(const char* point) = nullptr;
    int (*WaitHeld)() = nullptr;
    void (*Release)() = nullptr;
};

inline Cti& cti()
{
    static Cti library(MODULES_TEST_PRODUCER_PATH);
    return library;
}

// The test producer reset to its default devices, initialised, with the
// system open; nothing may be left behind after the last close.
class CtiTest : public ::testing::Test {
protected:
    Cti& p = cti();
    GenTL::TL_HANDLE hTL = nullptr;

    void SetUp() override
    {
        p.Reset(0);
        ASSERT_EQ(p.GCInitLib(), GenTL::GC_ERR_SUCCESS);
        ASSERT_EQ(p.TLOpen(&hTL), GenTL::GC_ERR_SUCCESS);
    }
    void TearDown() override
    {
        p.GCCloseLib();
        EXPECT_EQ(p.HandleMapCount(), 0u);
        EXPECT_EQ(p.ObjectTrackerCount(), 0u);
    }
};

} // namespace modules_test
