#pragma once
// Loads the simulated SDK by absolute path, binds its table to the
// VidorraLib wrapper and reaches the same instance through the control
// table. Every test starts from the default scenario with the library
// initialised, and ends by checking that nothing the SDK handed out leaked.
#include "platform.hpp"
#include "vidorra/vidorra.hpp"
#include "vidorra/vidorra_sim_control.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sdk_test {

struct Loaded {
    GenTL::Platform::Library lib;
    const vdsim_control_table* ctl = nullptr;
};

inline Loaded& loaded()
{
    static Loaded* l = [] {
        auto* x = new Loaded();
        std::string error;
        x->lib = GenTL::Platform::Library::load_absolute(VD_CAPTURE_SDK_PATH, &error);
        if (!x->lib.loaded())
            return x;
        auto get_ctl = reinterpret_cast<vdsim_get_control_fn>(x->lib.symbol(VDSIM_CONTROL_ENTRY));
        const vdsim_control_table* t = get_ctl ? get_ctl() : nullptr;
        // The tests call the newest controls: an older or shorter table is no use.
        if (t && t->version >= VDSIM_CONTROL_VERSION && t->struct_size >= sizeof(vdsim_control_table) &&
            VidorraLib::bind_entry(x->lib.symbol(VIDORRA_API_ENTRY)))
            x->ctl = t;
        return x;
    }();
    return *l;
}

inline const vdsim_control_table& ctl() { return *loaded().ctl; }

inline vdsim_counters counters()
{
    vdsim_counters c{};
    ctl().get_counters(&c);
    return c;
}

inline std::string utf8(const VidorraLib::dstringw& s) { return GenTL::Platform::utf16_to_utf8(s.c_str()); }
inline std::string utf8(std::u16string_view s) { return GenTL::Platform::utf16_to_utf8(s); }
inline std::string last_error(const VidorraLib::Grabber& g) { return utf8(g.getLastError().toString_()); }

// Names of the default scenario.
inline constexpr const char* kMono = "VXM-1280 #1001";
inline constexpr const char* kColor = "VXC-640 #2001";
inline constexpr const char* kAnalog = "VXA-4 #3001";
inline constexpr const char* kGige = "VXG-1920 #4001";
inline constexpr const char* kUsb3 = "VXU-2448 #5001";

class SdkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(loaded().ctl, nullptr) << "cannot load " << VD_CAPTURE_SDK_PATH << " or its control table is too old";
        ASSERT_EQ(ctl().reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
        ASSERT_TRUE(VidorraLib::InitLibrary(0));
    }
    void TearDown() override
    {
        VidorraLib::ExitLibrary();
        ctl().reset(VDSIM_SCENARIO_DEFAULT);
        const auto c = counters();
        EXPECT_EQ(c.grabbers_alive, 0u);
        EXPECT_EQ(c.device_items_alive, 0u);
        EXPECT_EQ(c.com_objects_alive, 0u);
        EXPECT_EQ(c.task_mem_outstanding, 0u);
        EXPECT_EQ(c.bstr_outstanding, 0u);
    }

    // The device item of that unique name, from a fresh enumeration.
    static std::optional<VidorraLib::VideoCaptureDeviceItem> find_device(const VidorraLib::Grabber& g,
                                                                         std::string_view name)
    {
        auto list = g.getAvailableVideoCaptureDevices_();
        for (const auto& d : list)
            if (utf8(d.getUniqueName_()) == name)
                return d;
        return std::nullopt;
    }
    static void open(VidorraLib::Grabber& g, std::string_view name)
    {
        auto d = find_device(g, name);
        ASSERT_TRUE(d.has_value()) << name;
        ASSERT_TRUE(g.openDev(*d)) << last_error(g);
    }
};

} // namespace sdk_test
