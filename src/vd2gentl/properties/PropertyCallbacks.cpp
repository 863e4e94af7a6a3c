/*
 * Turns SDK property interfaces into GenTL feature callbacks. Each builder moves its interface
 * into a lambda, which reports SDK failures by throwing through throw_if_failed, and wrapped hands
 * that lambda to wrap_catch_hr. error_from_current_exception maps an exception in flight to a
 * GenTL error. Reads of range and absolute values are clamped into the property's own limits.
 * Switches become bools, numbers or auto-enumeration values, and a scale factor converts between
 * SDK and feature units.
 */
#include "PropertyCallbacks.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <new>

namespace VDGenTL::GenICam {

namespace vl = VidorraLib;
using Util::throw_if_failed;

GenTL::Error hr_error(long hr)
{
    // The code is printed as unsigned hexadecimal, so a negative code such as -2147467259 appears
    // as 80004005.
    return {GenTL::GC_ERR_IO, fmt::format("Operation failed with hr = {:X}", static_cast<std::uint32_t>(hr))};
}

GenTL::Error error_from_current_exception() noexcept
{
    // Valid only inside a catch handler, because the bare throw rethrows the exception in flight.
    // The inner handlers map it by type, the most specific first.
    try {
        try {
            throw;
        } catch (Util::SdkFailure hr) {
            return hr_error(hr);
        } catch (const std::bad_alloc&) {
            return {GenTL::GC_ERR_OUT_OF_MEMORY, "Out of memory"};
        } catch (const std::exception& e) {
            return {GenTL::GC_ERR_ERROR, e.what()};
        } catch (...) {
            return {GenTL::GC_ERR_ERROR, "Unknown exception"};
        }
    } catch (...) {
        // Building the message itself failed.
        return GenTL::Error{GenTL::GC_ERR_OUT_OF_MEMORY};
    }
}

namespace {

constexpr vl::VARIANT_BOOL to_variant(bool on) { return on ? vl::VD_VARIANT_TRUE : vl::VD_VARIANT_FALSE; }

// Minimum, maximum, value; the value clamped with the maximum tested first.
// A range whose minimum lies above its maximum holds only the maximum.
template <class I, class V>
V read_clamped(const I& iface)
{
    // Example: min 0, max 100 and value 150 give 100, and value -3 gives 0. Min 10, max 5 and
    // value 7 give 5, because the max test comes first.
    V lo{}, hi{}, value{};
    throw_if_failed(iface->get_min(&lo));
    throw_if_failed(iface->get_max(&hi));
    throw_if_failed(iface->get_value(&value));
    if (value > hi || lo > hi)
        return hi;
    if (value < lo)
        return lo;
    return value;
}

bool read_switch(const smart_com<vl::IVCDSwitchProperty>& iface)
{
    vl::VARIANT_BOOL v = vl::VD_VARIANT_FALSE;
    throw_if_failed(iface->get_value(&v));
    return v == vl::VD_VARIANT_TRUE;
}

template <class T>
std::function<GenTL::Error(T)> wrapped(std::function<GenTL::Error(T)> f)
{
    return wrap_catch_hr<T>(std::move(f));
}

// A switch read as a number: on_value when on, else 0.
std::function<GenTL::Error(unsigned int&)> switch_as_number(smart_com<vl::IVCDSwitchProperty> iface,
                                                            unsigned int on_value)
{
    // The lambda owns the moved interface handle, so the callback does not depend on the caller
    // keeping it.
    return wrapped<unsigned int&>([iface = std::move(iface), on_value](unsigned int& out) -> GenTL::Error {
        out = read_switch(iface) ? on_value : 0u;
        return {};
    });
}

} // namespace

std::function<GenTL::Error(double&)> build_get_absolute(smart_com<vl::IVCDAbsoluteValueProperty> iface, double scale)
{
    return wrapped<double&>([iface = std::move(iface), scale](double& out) -> GenTL::Error {
        const double v = read_clamped<smart_com<vl::IVCDAbsoluteValueProperty>, double>(iface);
        // The setter divides by the same scale, so the two round-trip. With scale 1e6, a raw 0.01
        // reads as 10000, and writing 10000 stores 0.01.
        out = v * scale;
        return {};
    });
}

std::function<GenTL::Error(double)> build_set_absolute(smart_com<vl::IVCDAbsoluteValueProperty> iface, double scale)
{
    return wrapped<double>([iface = std::move(iface), scale](double value) -> GenTL::Error {
        throw_if_failed(iface->set_value(value / scale));
        return {};
    });
}

std::function<GenTL::Error(unsigned int&)> build_get_range(smart_com<vl::IVCDRangeProperty> iface)
{
    return wrapped<unsigned int&>([iface = std::move(iface)](unsigned int& out) -> GenTL::Error {
        // A negative clamped value wraps in the cast; -1 reads as 4294967295.
        out = static_cast<unsigned int>(read_clamped<smart_com<vl::IVCDRangeProperty>, int32_t>(iface));
        return {};
    });
}

std::function<GenTL::Error(unsigned int)> build_set_range(smart_com<vl::IVCDRangeProperty> iface)
{
    return wrapped<unsigned int>([iface = std::move(iface)](unsigned int value) -> GenTL::Error {
        throw_if_failed(iface->set_value(static_cast<int32_t>(value)));
        return {};
    });
}

std::function<GenTL::Error(bool&)> build_get_switch(smart_com<vl::IVCDSwitchProperty> iface)
{
    return wrapped<bool&>([iface = std::move(iface)](bool& out) -> GenTL::Error {
        out = read_switch(iface);
        return {};
    });
}

std::function<GenTL::Error(bool)> build_set_switch(smart_com<vl::IVCDSwitchProperty> iface)
{
    return wrapped<bool>([iface = std::move(iface)](bool on) -> GenTL::Error {
        throw_if_failed(iface->set_value(to_variant(on)));
        return {};
    });
}

std::function<GenTL::Error(unsigned int)> build_command(smart_com<vl::IVCDButtonProperty> iface)
{
    return wrapped<unsigned int>([iface = std::move(iface)](unsigned int) -> GenTL::Error {
        // The written value is ignored; any write pushes the button once.
        throw_if_failed(iface->push());
        return {};
    });
}

std::function<GenTL::Error(bool&)> build_get_islocked(smart_com<vl::IVCDPropertyInterface> iface)
{
    return wrapped<bool&>([iface = std::move(iface)](bool& out) -> GenTL::Error {
        // Writable only when the SDK says so: a query that fails leaves it locked.
        vl::VARIANT_BOOL available = vl::VD_VARIANT_FALSE;
        vl::VARIANT_BOOL read_only = vl::VD_VARIANT_TRUE;
        // Because of the || order, read_only is queried only once available has read true. The
        // callback itself never fails.
        out = iface->get_available(&available) < 0 || available != vl::VD_VARIANT_TRUE ||
              iface->get_read_only(&read_only) < 0 || read_only != vl::VD_VARIANT_FALSE;
        return {};
    });
}

std::function<GenTL::Error(unsigned int&)> build_get_range_uint32(smart_com<vl::IVCDRangeProperty> iface)
{
    return build_get_range(std::move(iface));
}

std::function<GenTL::Error(double&)> build_get_range_float(smart_com<vl::IVCDRangeProperty> iface)
{
    return wrapped<double&>([iface = std::move(iface)](double& out) -> GenTL::Error {
        // The range is integral, so the double always holds a whole number.
        out = read_clamped<smart_com<vl::IVCDRangeProperty>, int32_t>(iface);
        return {};
    });
}

std::function<GenTL::Error(double)> build_set_range_float(smart_com<vl::IVCDRangeProperty> iface)
{
    return wrapped<double>([iface = std::move(iface)](double value) -> GenTL::Error {
        // Truncation goes toward zero: 2.9 writes 2 and -2.9 writes -2. 3e9 lies outside int32 and
        // is rejected.
        const double t = std::trunc(value);
        // Converting a value outside int32 (or NaN) would be undefined.
        if (!(t >= -2147483648.0 && t <= 2147483647.0))
            return {GenTL::GC_ERR_INVALID_VALUE, "Value out of the 32-bit range"};
        throw_if_failed(iface->set_value(static_cast<int32_t>(t)));
        return {};
    });
}

std::function<GenTL::Error(unsigned int&)> build_get_switch_uint32(smart_com<vl::IVCDSwitchProperty> iface)
{
    // On reads as 1 and off as 0.
    return switch_as_number(std::move(iface), 1u);
}

std::function<GenTL::Error(unsigned int)> build_set_switch_uint32(smart_com<vl::IVCDSwitchProperty> iface)
{
    return wrapped<unsigned int>([iface = std::move(iface)](unsigned int value) -> GenTL::Error {
        throw_if_failed(iface->set_value(to_variant(value != 0)));
        return {};
    });
}

std::function<GenTL::Error(unsigned int&)> build_get_auto_enum(smart_com<vl::IVCDSwitchProperty> iface)
{
    // Auto on reads as 2 and off as 0.
    return switch_as_number(std::move(iface), 2u);
}

std::function<GenTL::Error(unsigned int)> build_set_auto_enum(smart_com<vl::IVCDSwitchProperty> iface)
{
    // Any nonzero value turns the switch on, so both 1 and 2 enable auto; only 0 turns it off.
    return build_set_switch_uint32(std::move(iface));
}

} // namespace VDGenTL::GenICam
