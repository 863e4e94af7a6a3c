#pragma once
// Getter and setter callbacks of feature registers over the SDK's property
// value interfaces. Each callback holds its own reference to the interface,
// caches nothing and asks the SDK on every call; every one comes wrapped by
// wrap_catch_hr, so an SDK failure reaches the register access as
// -1010 "Operation failed with hr = {:X}".
#include "Error.hpp"
#include "VCDPropertyTree.hpp"

#include <functional>
#include <utility>

namespace VDGenTL::GenICam {

using VidorraLib::smart_com;

// -1010 "Operation failed with hr = {:X}" (the code as unsigned 32 bits,
// upper-case hexadecimal, no prefix, no leading zeros).
GenTL::Error hr_error(long hr);

// The GenTL error for the exception in flight; only inside a catch handler.
// An SDK result code gives hr_error, std::bad_alloc -1021, anything else
// -1001 with its text. Never throws.
GenTL::Error error_from_current_exception() noexcept;

// A function that calls `function` and returns its result, turning any
// exception it throws into the error of error_from_current_exception, so
// that none leaves a feature callback. A reference argument is passed on as
// the same reference.
template <class T>
std::function<GenTL::Error(T)> wrap_catch_hr(std::function<GenTL::Error(T)> function)
{
    return [f = std::move(function)](T value) -> GenTL::Error {
        try {
            return f(std::forward<T>(value));
        } catch (...) {
            return error_from_current_exception();
        }
    };
}

// Absolute value: min, max, value read on every call; the value clamped
// (max tested first, NaN passed through), times scale. The
// setter writes the argument divided by scale.
std::function<GenTL::Error(double&)> build_get_absolute(smart_com<VidorraLib::IVCDAbsoluteValueProperty> iface,
                                                        double scale);
std::function<GenTL::Error(double)> build_set_absolute(smart_com<VidorraLib::IVCDAbsoluteValueProperty> iface,
                                                       double scale);
// Range (also a string list through its range operations): the clamped
// int32 value's bits; the setter writes the argument's bits as int32.
std::function<GenTL::Error(unsigned int&)> build_get_range(smart_com<VidorraLib::IVCDRangeProperty> iface);
std::function<GenTL::Error(unsigned int)> build_set_range(smart_com<VidorraLib::IVCDRangeProperty> iface);
// Switch: on only for VARIANT_TRUE.
std::function<GenTL::Error(bool&)> build_get_switch(smart_com<VidorraLib::IVCDSwitchProperty> iface);
std::function<GenTL::Error(bool)> build_set_switch(smart_com<VidorraLib::IVCDSwitchProperty> iface);
// Button: any written value pushes it once.
std::function<GenTL::Error(unsigned int)> build_command(smart_com<VidorraLib::IVCDButtonProperty> iface);
// True while the property is unavailable or read-only; never fails: a
// failed availability or read-only query answers locked, never writable.
std::function<GenTL::Error(bool&)> build_get_islocked(smart_com<VidorraLib::IVCDPropertyInterface> iface);

std::function<GenTL::Error(unsigned int&)> build_get_range_uint32(smart_com<VidorraLib::IVCDRangeProperty> iface);
std::function<GenTL::Error(double&)> build_get_range_float(smart_com<VidorraLib::IVCDRangeProperty> iface);
// Truncates toward zero; a value outside the int32 range (or NaN) is
// refused with -1019 without calling the SDK.
std::function<GenTL::Error(double)> build_set_range_float(smart_com<VidorraLib::IVCDRangeProperty> iface);
// 1 / 0.
std::function<GenTL::Error(unsigned int&)> build_get_switch_uint32(smart_com<VidorraLib::IVCDSwitchProperty> iface);
std::function<GenTL::Error(unsigned int)> build_set_switch_uint32(smart_com<VidorraLib::IVCDSwitchProperty> iface);
// 2 (continuous) / 0 (off).
std::function<GenTL::Error(unsigned int&)> build_get_auto_enum(smart_com<VidorraLib::IVCDSwitchProperty> iface);
std::function<GenTL::Error(unsigned int)> build_set_auto_enum(smart_com<VidorraLib::IVCDSwitchProperty> iface);

} // namespace VDGenTL::GenICam
