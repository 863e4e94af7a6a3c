// Pinning the library that holds the code: once pinned, it stays mapped
// after its last unload, and its code can still be called.
#include "dynamic_library.hpp"

#include <gtest/gtest.h>

namespace {

using Probe = int (*)();

TEST(PinOwnModule, APinnedLibraryStaysAfterItsLastUnload)
{
    // In this order: once pinned, the library never goes.
    for (const bool pin : {false, true}) {
        SCOPED_TRACE(pin ? "pinned" : "not pinned");
        Probe value = nullptr;
        {
            vd_test::DynamicLibrary probe(VD_PIN_PROBE_PATH);
            value = reinterpret_cast<Probe>(probe.symbol("pin_probe_value"));
            const auto pin_it = reinterpret_cast<Probe>(probe.symbol("pin_probe_pin"));
            ASSERT_NE(value, nullptr);
            ASSERT_NE(pin_it, nullptr);
            if (pin) {
                ASSERT_EQ(pin_it(), 1);
            }
        }
        ASSERT_EQ(vd_test::is_loaded(VD_PIN_PROBE_PATH), pin);
        if (pin) {
            EXPECT_EQ(value(), 42);
        }
    }
}

} // namespace
