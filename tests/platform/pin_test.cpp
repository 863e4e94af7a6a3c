// Pinning the library that holds the code: pinned before its unload, it
// stays mapped after its last unload and its code can still be called;
// pinned from inside its unload, the answer says whether it stays.
#include "dynamic_library.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using Probe = int (*)();
using PinAtUnload = void (*)(void (*)(int));

// Windows' loader honours a pin asked from a library's own unload (Wine's
// does; real Windows is not tested here); glibc has settled that the
// library goes before its destructors run.
#ifdef _WIN32
constexpr bool pin_holds_from_unload = true;
#else
constexpr bool pin_holds_from_unload = false;
#endif

int g_pinnedAtUnload = -1;

TEST(PinOwnModule, ALibraryStaysAfterItsLastUnloadExactlyWhenItsPinHeld)
{
    enum class Pin { never, before_unload, inside_unload };
    const struct {
        const char* name;
        Pin pin;
        bool stays;
    } cases[] = {
        {"never pinned", Pin::never, false},
        {"pinned before its unload", Pin::before_unload, true},
        {"pinned inside its unload", Pin::inside_unload, pin_holds_from_unload},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of its own: a pinned library stays for the whole program.
        const vd_test::LibraryCopy copy(VD_PIN_PROBE_PATH);
        const std::string& path = copy.path();
        g_pinnedAtUnload = -1;
        Probe value = nullptr;
        {
            vd_test::DynamicLibrary probe(path);
            value = reinterpret_cast<Probe>(probe.symbol("pin_probe_value"));
            const auto pin_now = reinterpret_cast<Probe>(probe.symbol("pin_probe_pin"));
            const auto pin_at_unload = reinterpret_cast<PinAtUnload>(probe.symbol("pin_probe_pin_at_unload"));
            ASSERT_NE(value, nullptr);
            ASSERT_NE(pin_now, nullptr);
            ASSERT_NE(pin_at_unload, nullptr);
            if (c.pin == Pin::before_unload) {
                ASSERT_EQ(pin_now(), 1);
            } else if (c.pin == Pin::inside_unload) {
                pin_at_unload([](int pinned) { g_pinnedAtUnload = pinned; });
            }
        }
        if (c.pin == Pin::inside_unload) {
            EXPECT_EQ(g_pinnedAtUnload, c.stays ? 1 : 0) << "the pin answers what the loader does";
        }
        ASSERT_EQ(vd_test::is_loaded(path), c.stays);
        if (c.stays) {
            EXPECT_EQ(value(), 42);
        }
    }
}

// A copy is its holder's while it lives: the clean-up of leftovers that the
// next copy makes beside it leaves it alone.
TEST(LibraryCopy, ACopyInUseIsNoLeftover)
{
    const vd_test::LibraryCopy held(VD_PIN_PROBE_PATH);
    const vd_test::LibraryCopy next(VD_PIN_PROBE_PATH);
    EXPECT_TRUE(std::filesystem::exists(held.path()));
}

} // namespace
