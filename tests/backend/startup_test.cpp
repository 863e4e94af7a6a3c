// Start-up: GCGetInfo without the capture SDK, the SDK loaded by TLOpen from
// the producer's own folder only (and tried again after a failure), SDK
// initialisation per opened system and one shut-down at the last close.
// Tests that need a folder without the SDK use a copy of the producer in a
// folder of their own.
#include "backend_support.hpp"

#include <filesystem>

using namespace backend_test;
namespace fs = std::filesystem;

TEST(Startup, GCGetInfoAnswersWithoutTheSdkAndTLOpenLoadsItOnceItIsThere)
{
    TempDir dir;
    const fs::path cti = dir.copy_in(VD_PRODUCER_PATH);
    const fs::path sdk = dir.path() / "KSV_VXGRB12_x64.dll";
    {
        Cti p(cti.string());
        ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
        EXPECT_EQ(gc_info(p, TL_INFO_VENDOR), "Kestrovia");
        EXPECT_EQ(gc_info(p, TL_INFO_MODEL), "VD2GenTL");
        EXPECT_EQ(gc_info(p, TL_INFO_VERSION), VD2GENTL_VERSION);
        EXPECT_EQ(gc_info(p, TL_INFO_TLTYPE), "Mixed");
        EXPECT_EQ(gc_info(p, TL_INFO_DISPLAYNAME), "VD GenTL Producer");

        for (int attempt = 0; attempt < 2; ++attempt) {
            TL_HANDLE h = nullptr;
            EXPECT_EQ(p.TLOpen(&h), GC_ERR_ERROR);
            EXPECT_EQ(h, nullptr);
            const auto e = p.last_error();
            EXPECT_EQ(e.code, GC_ERR_ERROR);
            EXPECT_EQ(e.text, "Missing library: KSV_VXGRB12_x64.dll");
        }
        EXPECT_EQ(p.HandleMapCount(), 0u);

        // Put beside the producer, the SDK is loaded by the next TLOpen.
        dir.copy_in(VD_SDK_PATH);
        ASSERT_FALSE(is_loaded(sdk.string()));
        TL_HANDLE hTL = nullptr;
        ASSERT_EQ(p.TLOpen(&hTL), GC_ERR_SUCCESS) << p.last_error_text();
        EXPECT_TRUE(is_loaded(sdk.string()));
        Sim beside(sdk.string());
        EXPECT_EQ(beside.counters().init_calls, 1u);

        uint32_t n = 0;
        ASSERT_EQ(p.TLGetNumInterfaces(hTL, &n), GC_ERR_SUCCESS);
        EXPECT_EQ(n, 1u);
        char id[256] = {};
        size_t size = sizeof(id);
        ASSERT_EQ(p.TLGetInterfaceID(hTL, 0, id, &size), GC_ERR_SUCCESS);
        EXPECT_STREQ(id, "VD2GenTL/itf0");
        EXPECT_EQ(info_text([&](auto t, auto b, auto s) {
                      return p.TLGetInterfaceInfo(hTL, id, INTERFACE_INFO_DISPLAYNAME, t, b, s);
                  }),
                  "VD GenTL Virtual Interface");
        EXPECT_EQ(info_text([&](auto t, auto b, auto s) {
                      return p.TLGetInterfaceInfo(hTL, id, INTERFACE_INFO_TLTYPE, t, b, s);
                  }),
                  "Custom");
        ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
        EXPECT_EQ(beside.counters().exit_calls, 1u);

        // The library stays loaded: a new start initialises it again.
        ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(p.TLOpen(&hTL), GC_ERR_SUCCESS) << p.last_error_text();
        EXPECT_EQ(beside.counters().init_calls, 2u);
        ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
        EXPECT_EQ(beside.counters().exit_calls, 2u);
        EXPECT_EQ(p.ObjectTrackerCount(), 0u);
    }
}

TEST(Startup, AnSdkOfTheSameNameElsewhereIsNeverLoaded)
{
    // A library named like the SDK is already in the process (as one found on
    // a search path would be); the producer's folder has none.
    TempDir producer_dir;
    TempDir planted_dir;
    const fs::path cti = producer_dir.copy_in(VD_PRODUCER_PATH);
    const fs::path planted = planted_dir.copy_in(VD_SDK_PATH);
    Sim planted_sdk(planted.string());
    {
        Cti p(cti.string());
        ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
        TL_HANDLE h = nullptr;
        EXPECT_EQ(p.TLOpen(&h), GC_ERR_ERROR);
        EXPECT_EQ(p.last_error_text(), "Missing library: KSV_VXGRB12_x64.dll");
        EXPECT_EQ(planted_sdk.counters().init_calls, 0u);
        ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
        EXPECT_EQ(planted_sdk.counters().exit_calls, 0u);
    }
}

TEST(Startup, EachSharedOpenInitialisesTheSdkAndTheLastCloseEndsItOnce)
{
    Cti& p = producer();
    Sim& s = sim();
    ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
    const vdsim_counters before = s.counters();
    constexpr int opens = 3;
    std::vector<TL_HANDLE> systems;
    for (int i = 0; i < opens; ++i) {
        ASSERT_EQ(p.GCInitLibShared(), GC_ERR_SUCCESS);
        TL_HANDLE h = nullptr;
        ASSERT_EQ(p.TLOpen(&h), GC_ERR_SUCCESS) << p.last_error_text();
        systems.push_back(h);
    }
    EXPECT_EQ(s.counters().init_calls - before.init_calls, uint64_t(opens));
    // A device opened on one of them leaves its grabber in the cache.
    IF_HANDLE hIF = nullptr;
    ASSERT_EQ(p.TLOpenInterface(systems[0], interface_id, &hIF), GC_ERR_SUCCESS);
    DEV_HANDLE hDev = nullptr;
    ASSERT_EQ(p.IFOpenDevice(hIF, mono_camera, DEVICE_ACCESS_EXCLUSIVE, &hDev), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DevClose(hDev), GC_ERR_SUCCESS);
    EXPECT_EQ(p.TLClose(systems[1]), GC_ERR_SUCCESS);
    for (int i = 0; i < opens - 1; ++i)
        ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(s.counters().exit_calls, before.exit_calls);
    EXPECT_GE(s.counters().grabbers_alive, 1u);
    ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
    const vdsim_counters after = s.counters();
    EXPECT_EQ(after.exit_calls - before.exit_calls, 1u);
    EXPECT_EQ(after.grabbers_alive, 0u);
    EXPECT_EQ(after.initialized, 0u);
    EXPECT_EQ(p.HandleMapCount(), 0u);
}

TEST(Startup, AFailedInitialisationOpensNothingAndTheNextOpenWorks)
{
    Cti& p = producer();
    Sim& s = sim();
    ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
    ASSERT_EQ(s->inject_failure("InitLibrary", 0, 1, 0), VDSIM_OK);
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE h = nullptr;
    EXPECT_EQ(p.TLOpen(&h), GC_ERR_ERROR);
    EXPECT_EQ(p.last_error_text(), "VidorraLib::InitLibrary failed");
    EXPECT_EQ(p.HandleMapCount(), 0u);
    ASSERT_EQ(p.TLOpen(&h), GC_ERR_SUCCESS) << p.last_error_text();
    ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
    s->clear_failures();
}
