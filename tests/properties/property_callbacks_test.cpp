// Register callbacks over property value interfaces: conversions, clamping,
// the lock test and SDK failures turned into -1010.
#include "property_fixture.hpp"

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

namespace props_test {
namespace {

namespace gc = VDGenTL::GenICam;
namespace vu = VDGenTL::Util;
using VidorraLib::smart_com;

// Builds a tree holding one test property and hands out its typed interface, for testing callbacks
// one builder at a time.
class CallbackTest : public PropertyTest {
protected:
    // The single interface of the test property (item A, element 1).
    template <class I>
    smart_com<I> iface(const PropertyDef& s)
    {
        // Replaces the simulated camera's properties before tree() walks them.
        use_properties({s});
        auto t = tree();
        auto any = t.find_interface(guid(kItemA), guid(kElem1), I::IID);
        smart_com<I> typed;
        if (any)
            any->QueryInterface(I::IID, typed);
        EXPECT_TRUE(typed);
        return typed;
    }
    // Reads the simulated raw value of item A, element 1, for one interface kind.
    static double value(int32_t kind) { return raw(kItemA, kElem1, kind); }
};

TEST(WrapCatchHr, TurnsAnSdkCodeIntoIoErrorAndPassesReferencesOn)
{
    auto f = gc::wrap_catch_hr<unsigned int&>([](unsigned int& v) -> GenTL::Error {
        // The value is written before the throw; v being 7 afterwards shows the caller's reference
        // was passed on.
        v = 7;
        throw vu::SdkFailure(-1);
    });
    unsigned int v = 3;
    auto e = f(v);
    EXPECT_EQ(e.code, GenTL::GC_ERR_IO);
    // The code's 32 bits are printed as unsigned hex: -1 gives FFFFFFFF.
    EXPECT_EQ(e.message, "Operation failed with hr = FFFFFFFF");
    EXPECT_EQ(v, 7u); // the same reference reached the function

    // Subtracting 2^32 gives the negative long with the same low 32 bits, and the message still
    // shows 80004005.
    e = gc::wrap_catch_hr<double>([](double) -> GenTL::Error { throw vu::SdkFailure(0x80004005L - 0x100000000L); })(
        1.0);
    EXPECT_EQ(e.message, "Operation failed with hr = 80004005");
    EXPECT_EQ(gc::hr_error(static_cast<long>(VD_E_ACCESSDENIED)).message, "Operation failed with hr = 80070005");

    // Results pass unchanged.
    e = gc::wrap_catch_hr<bool>([](bool) { return GenTL::Error{GenTL::GC_ERR_BUSY, "busy"}; })(true);
    EXPECT_EQ(e.code, GenTL::GC_ERR_BUSY);
    EXPECT_EQ(e.message, "busy");
}

// No exception of any kind leaves a feature callback.
TEST(WrapCatchHr, OtherExceptionsBecomeErrorsToo)
{
    // bad_alloc becomes GC_ERR_OUT_OF_MEMORY. Another std::exception becomes GC_ERR_ERROR with its
    // what() text, and a non-standard throw such as an int becomes GC_ERR_ERROR as well.
    auto e = gc::wrap_catch_hr<bool>([](bool) -> GenTL::Error { throw std::bad_alloc(); })(true);
    EXPECT_EQ(e.code, GenTL::GC_ERR_OUT_OF_MEMORY);
    e = gc::wrap_catch_hr<bool>([](bool) -> GenTL::Error { throw std::runtime_error("boom"); })(true);
    EXPECT_EQ(e.code, GenTL::GC_ERR_ERROR);
    EXPECT_EQ(e.message, "boom");
    e = gc::wrap_catch_hr<bool>([](bool) -> GenTL::Error { throw 42; })(true);
    EXPECT_EQ(e.code, GenTL::GC_ERR_ERROR);
}

TEST_F(CallbackTest, SwitchIsOnOnlyForVariantTrue)
{
    // The stored value is 1, not variant true (-1), so every getter reads off: false, 0, and 0 for
    // the auto enumeration.
    auto sw = iface<VidorraLib::IVCDSwitchProperty>({.kind = VDSIM_IFACE_SWITCH, .value = 1});
    bool b = true;
    unsigned int u = 9;
    ASSERT_TRUE(gc::build_get_switch(sw)(b).ok());
    EXPECT_FALSE(b);
    ASSERT_TRUE(gc::build_get_switch_uint32(sw)(u).ok());
    EXPECT_EQ(u, 0u);
    ASSERT_TRUE(gc::build_get_auto_enum(sw)(u).ok());
    EXPECT_EQ(u, 0u);

    // Setting true stores -1. The auto enumeration then reads 2 for on, against 0 for off.
    ASSERT_TRUE(gc::build_set_switch(sw)(true).ok());
    EXPECT_EQ(value(VDSIM_IFACE_SWITCH), -1);
    ASSERT_TRUE(gc::build_get_switch(sw)(b).ok());
    EXPECT_TRUE(b);
    ASSERT_TRUE(gc::build_get_switch_uint32(sw)(u).ok());
    EXPECT_EQ(u, 1u);
    ASSERT_TRUE(gc::build_get_auto_enum(sw)(u).ok());
    EXPECT_EQ(u, 2u);

    ASSERT_TRUE(gc::build_set_switch(sw)(false).ok());
    EXPECT_EQ(value(VDSIM_IFACE_SWITCH), 0);
    // Any nonzero uint32 (here 7) turns the switch on, and auto enumeration 0 turns it off.
    ASSERT_TRUE(gc::build_set_switch_uint32(sw)(7).ok());
    EXPECT_EQ(value(VDSIM_IFACE_SWITCH), -1);
    ASSERT_TRUE(gc::build_set_auto_enum(sw)(0).ok());
    EXPECT_EQ(value(VDSIM_IFACE_SWITCH), 0);
}

TEST_F(CallbackTest, RangeClampsAndCarriesTheInt32Bits)
{
    // The range is -10..100 and the value 150 reads as 100. Then -50 reads as -10, passed on as
    // the int32's bits.
    auto r = iface<VidorraLib::IVCDRangeProperty>({.min = -10, .max = 100, .value = 150});
    unsigned int u = 0;
    ASSERT_TRUE(gc::build_get_range(r)(u).ok());
    EXPECT_EQ(u, 100u);
    ctl().set_property_value(kCam, kItemA, kElem1, VDSIM_IFACE_RANGE, -50);
    ASSERT_TRUE(gc::build_get_range_uint32(r)(u).ok());
    EXPECT_EQ(u, static_cast<unsigned int>(-10));
    ctl().set_property_value(kCam, kItemA, kElem1, VDSIM_IFACE_RANGE, -5);
    ASSERT_TRUE(gc::build_get_range(r)(u).ok());
    // -5 lies inside the range and comes out as its bits, 0xFFFFFFFB; the float getter gives -5.0.
    EXPECT_EQ(u, 0xFFFFFFFBu);
    double f = 0;
    ASSERT_TRUE(gc::build_get_range_float(r)(f).ok());
    EXPECT_EQ(f, -5.0);

    // The written bits are taken as an int32: 0xFFFFFFFF stores -1.
    ASSERT_TRUE(gc::build_set_range(r)(0xFFFFFFFFu).ok());
    EXPECT_EQ(value(VDSIM_IFACE_RANGE), -1);
    // The float setter cuts toward zero: 42.9 gives 42 and -2.9 gives -2.
    ASSERT_TRUE(gc::build_set_range_float(r)(42.9).ok());
    EXPECT_EQ(value(VDSIM_IFACE_RANGE), 42);
    ASSERT_TRUE(gc::build_set_range_float(r)(-2.9).ok());
    EXPECT_EQ(value(VDSIM_IFACE_RANGE), -2);
    // Out of int32 or NaN: refused before the SDK is asked.
    const auto before = calls("IVCDRangeProperty::set_value");
    EXPECT_EQ(gc::build_set_range_float(r)(3e9).code, GenTL::GC_ERR_INVALID_VALUE);
    EXPECT_EQ(gc::build_set_range_float(r)(std::numeric_limits<double>::quiet_NaN()).code, GenTL::GC_ERR_INVALID_VALUE);
    EXPECT_EQ(calls("IVCDRangeProperty::set_value"), before);
    EXPECT_EQ(value(VDSIM_IFACE_RANGE), -2);
}

TEST_F(CallbackTest, AbsoluteValueIsScaledBothWays)
{
    auto a = iface<VidorraLib::IVCDAbsoluteValueProperty>(
        {.kind = VDSIM_IFACE_ABSOLUTE, .dmin = 0, .dmax = 2, .dvalue = 0.5});
    double f = 0;
    // The getter multiplies by the scale and the setter divides by it: 0.5 × 1000 = 500, and 1500
    // / 1000 = 1.5.
    ASSERT_TRUE(gc::build_get_absolute(a, 1000.0)(f).ok());
    EXPECT_DOUBLE_EQ(f, 500.0);
    ASSERT_TRUE(gc::build_set_absolute(a, 1000.0)(1500.0).ok());
    EXPECT_DOUBLE_EQ(value(VDSIM_IFACE_ABSOLUTE), 1.5);

    // Readings are clamped to [dmin, dmax] = [0, 2]: 7 reads 2, -1 reads 0, and NaN comes back as
    // NaN.
    ctl().set_property_value(kCam, kItemA, kElem1, VDSIM_IFACE_ABSOLUTE, 7.0);
    ASSERT_TRUE(gc::build_get_absolute(a, 1.0)(f).ok());
    EXPECT_EQ(f, 2.0);
    ctl().set_property_value(kCam, kItemA, kElem1, VDSIM_IFACE_ABSOLUTE, -1.0);
    ASSERT_TRUE(gc::build_get_absolute(a, 1.0)(f).ok());
    EXPECT_EQ(f, 0.0);
    ctl().set_property_value(kCam, kItemA, kElem1, VDSIM_IFACE_ABSOLUTE, std::nan(""));
    ASSERT_TRUE(gc::build_get_absolute(a, 1.0)(f).ok());
    EXPECT_TRUE(std::isnan(f));
}

TEST_F(CallbackTest, AnyWrittenValuePushesTheButtonOnce)
{
    auto b = iface<VidorraLib::IVCDButtonProperty>({.kind = VDSIM_IFACE_BUTTON});
    // The written value is ignored: each write pushes once, so the writes 0 and 7 give a count of
    // 2.
    auto push = gc::build_command(b);
    ASSERT_TRUE(push(0).ok());
    ASSERT_TRUE(push(7).ok());
    EXPECT_EQ(value(VDSIM_IFACE_BUTTON), 2);
}

// Either query failing answers locked: a read-only property never reads
// writable from a failure.
TEST_F(CallbackTest, LockedWhileUnavailableOrReadOnlyAndNeverFailing)
{
    // The {} definition falls back to the default property, a range.
    auto r = iface<VidorraLib::IVCDRangeProperty>({});
    auto locked = gc::build_get_islocked(r);
    struct Case {
        uint32_t flags;
        const char* failing; // injected failure, or null
        bool expected;
    } cases[] = {
        {0, nullptr, false},
        {VDSIM_PROP_READ_ONLY, nullptr, true},
        {VDSIM_PROP_UNAVAILABLE, nullptr, true},
        {0, "IVCDPropertyInterface::get_available", true},
        {VDSIM_PROP_READ_ONLY, "IVCDPropertyInterface::get_available", true},
        {0, "IVCDPropertyInterface::get_read_only", true},
        {VDSIM_PROP_READ_ONLY, "IVCDPropertyInterface::get_read_only", true},
    };
    for (const auto& c : cases) {
        ctl().set_property_flags(kCam, kItemA, kElem1, VDSIM_IFACE_RANGE, c.flags);
        if (c.failing)
            ctl().inject_failure(c.failing, 0, 1, 0);
        // b starts at the opposite of the expected answer, so a getter that never writes it fails
        // the check.
        bool b = !c.expected;
        const auto e = locked(b);
        EXPECT_TRUE(e.ok()) << c.flags << " " << (c.failing ? c.failing : "");
        EXPECT_EQ(b, c.expected) << c.flags << " " << (c.failing ? c.failing : "");
        // The injected failure is cleared, so each case starts with a working SDK.
        ctl().clear_failures();
    }
}

// The first failing SDK call ends the getter with -1010; the out-argument
// keeps the caller's value and later calls are not made.
TEST_F(CallbackTest, AFailingMinimumQueryStopsTheGetter)
{
    auto a = iface<VidorraLib::IVCDAbsoluteValueProperty>({.kind = VDSIM_IFACE_ABSOLUTE});
    // get_min fails with VD_E_POINTER. The unchanged counts for get_max and get_value show the
    // getter stops at the first failure, and f keeps 123.
    ASSERT_EQ(ctl().inject_failure("IVCDAbsoluteValueProperty::get_min", 0, 1, static_cast<int32_t>(VD_E_POINTER)),
              VDSIM_OK);
    const auto max_calls = calls("IVCDAbsoluteValueProperty::get_max");
    const auto value_calls = calls("IVCDAbsoluteValueProperty::get_value");
    double f = 123.0;
    const auto e = gc::build_get_absolute(a, 1.0)(f);
    EXPECT_EQ(e.code, GenTL::GC_ERR_IO);
    EXPECT_EQ(e.message, "Operation failed with hr = 80004003");
    EXPECT_EQ(f, 123.0);
    EXPECT_EQ(calls("IVCDAbsoluteValueProperty::get_max"), max_calls);
    EXPECT_EQ(calls("IVCDAbsoluteValueProperty::get_value"), value_calls);
}

// A lost device answers every property call with a failure code: the
// callbacks report it instead of throwing.
TEST_F(CallbackTest, ALostDeviceGivesIoErrorsFromEveryBuilder)
{
    // Four interfaces on one element, so each kind of builder gets an interface from the same
    // element.
    use_properties({
        {.element_id = kElem1, .kind = VDSIM_IFACE_ABSOLUTE},
        {.element_id = kElem1, .kind = VDSIM_IFACE_RANGE},
        {.element_id = kElem1, .kind = VDSIM_IFACE_SWITCH},
        {.element_id = kElem1, .kind = VDSIM_IFACE_BUTTON},
    });
    auto t = tree();
    // at() throws if the item or element is missing, which ends the test.
    auto el = t.categories().at(0).items.at(guid(kItemA)).elements.at(guid(kElem1)).element;
    // The null pointer argument only chooses I. The interface is looked up by the text form of I's
    // IID and then queried for I.
    auto get = [&]<class I>(I*) {
        smart_com<VidorraLib::IVCDPropertyInterface> any;
        std::u16string text = VidorraLib::text::guid_text(I::IID);
        EXPECT_EQ(el->find_interface(text.c_str(), any), 0);
        smart_com<I> typed;
        any->QueryInterface(I::IID, typed);
        return typed;
    };
    auto a = get(static_cast<VidorraLib::IVCDAbsoluteValueProperty*>(nullptr));
    auto r = get(static_cast<VidorraLib::IVCDRangeProperty*>(nullptr));
    auto s = get(static_cast<VidorraLib::IVCDSwitchProperty*>(nullptr));
    auto b = get(static_cast<VidorraLib::IVCDButtonProperty*>(nullptr));
    // After this, every property call fails with the same code, whose hex form is the lost string
    // below.
    ASSERT_EQ(ctl().lose_camera(kCam), VDSIM_OK);

    double f = 0;
    unsigned int u = 0;
    bool flag = false;
    const std::string lost = "Operation failed with hr = 8007048F";
    // Every builder is made and called at once on the lost interfaces, and all thirteen results
    // have to be GC_ERR_IO with that message.
    for (const auto& e : {gc::build_get_absolute(a, 1)(f), gc::build_set_absolute(a, 1)(1.0), gc::build_get_range(r)(u),
                          gc::build_set_range(r)(1), gc::build_get_range_float(r)(f), gc::build_set_range_float(r)(1.0),
                          gc::build_get_switch(s)(flag), gc::build_set_switch(s)(true),
                          gc::build_get_switch_uint32(s)(u), gc::build_set_switch_uint32(s)(1),
                          gc::build_get_auto_enum(s)(u), gc::build_set_auto_enum(s)(1), gc::build_command(b)(1)}) {
        EXPECT_EQ(e.code, GenTL::GC_ERR_IO);
        EXPECT_EQ(e.message, lost);
    }
    // Unavailable counts as locked.
    flag = false;
    // The lock getter stays ok and reports locked, as it does when a query fails.
    EXPECT_TRUE(gc::build_get_islocked(r)(flag).ok());
    EXPECT_TRUE(flag);
}

} // namespace
} // namespace props_test
