/*
 * Turns the capture SDK's answers into GenTL results and works out which video format the Width,
 * Height and size-bound features should use. Each SDK read and the check of its last error run
 * together in one grabber step, so the error that is judged belongs to that call. A lost device is
 * reported as device_invalid_code ahead of the failing call's own error. The size helpers work on
 * a list of descriptions. choose_video_format and nearest_format pick one of them and snap a
 * requested size onto its step grid, and width_grid and height_grid merge their ranges into the
 * Min, Max and Inc that the handler shows.
 */
#include "VideoFormats.hpp"

#include "platform.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <numeric>

namespace VDGenTL::GenICam {

namespace VL = VidorraLib;

namespace {

// The SDK's text is UTF-16, and every name and reason leaving this file is UTF-8.
std::string utf8(const VL::dstringw& text) { return GenTL::Platform::utf16_to_utf8(text.c_str()); }

// Saturates a 64-bit result into int32, so products and differences of extreme SDK values cannot
// wrap.
std::int32_t clamp_to_int32(std::int64_t v)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Zero when x lies in [min, max], otherwise the gap to the nearer end, worked out in 64 bits; for
// example min 640, max 1280 and x 1300 give 20.
std::int32_t distance_outside(std::int32_t min, std::int32_t max, std::int32_t x)
{
    if (x < min)
        return clamp_to_int32(std::int64_t(min) - x);
    if (x > max)
        return clamp_to_int32(std::int64_t(x) - max);
    return 0;
}

// One axis of choose_video_format: which size component is requested and
// which is carried along from the running format.
struct Axis {
    // Reads the requested component's smallest offered size; hi reads its largest.
    std::int32_t (*lo)(const VL::VideoFormatDesc&);
    std::int32_t (*hi)(const VL::VideoFormatDesc&);
    // How far the carried component lies outside a description's range, with 0 meaning the
    // description holds it.
    std::int32_t (*other_distance)(const VL::VideoFormatDesc&, std::int32_t);
};

// First it looks for a description that holds both the requested value and the carried running
// value. When none does, it moves toward the request, to the description whose range starts beyond
// it on the far side of the running size. For example, running height 480 and request 600, with
// ranges 240..480 and 720..1080, pick the second, and snapping turns 600 into 720. When nothing
// lies beyond, the result is an invalid format.
VL::VideoFormatItem choose(const std::vector<FormatDescPtr>& descriptions, std::int32_t requested, std::int32_t running,
                           std::int32_t other_running, const Axis& axis,
                           VL::VideoFormatItem (*make)(const VL::VideoFormatDesc&, std::int32_t, VL::SIZE),
                           VL::SIZE reference)
{
    const auto holds = [](std::int32_t lo, std::int32_t hi, std::int32_t v) { return lo <= v && v <= hi; };
    const auto other_holds = [&](const VL::VideoFormatDesc& d) { return axis.other_distance(d, other_running) == 0; };

    for (const auto& d : descriptions) {
        if (d && holds(axis.lo(*d), axis.hi(*d), requested) && other_holds(*d)) {
            auto f = make(*d, requested, reference);
            if (f.isValid())
                return f;
            // Only the first holding description is tried; an invalid format from it goes on to
            // the search beyond rather than to a later holding one.
            break;
        }
    }

    // A request equal to the running size counts as a decrease.
    const bool increase = requested > running;
    std::vector<const VL::VideoFormatDesc*> candidates;
    for (const auto& d : descriptions) {
        if (!d)
            continue;
        // When increasing, only ranges that start above the request count, and when decreasing
        // only those ending below it, so a range that holds the request but not the carried size
        // is never a candidate.
        if (increase ? axis.lo(*d) > requested : axis.hi(*d) < requested)
            candidates.push_back(d.get());
    }
    if (candidates.empty())
        return {};
    // Stable: of candidates equal in both keys the earliest in the given order wins.
    std::stable_sort(candidates.begin(), candidates.end(), [&](const auto* a, const auto* b) {
        // Each candidate is ranked by its edge nearest the request (lo when increasing, hi when
        // decreasing), then by how far the carried size lies outside it.
        const std::int32_t ea = increase ? axis.lo(*a) : axis.hi(*a);
        const std::int32_t eb = increase ? axis.lo(*b) : axis.hi(*b);
        if (ea != eb)
            return increase ? ea < eb : ea > eb;
        return axis.other_distance(*a, other_running) < axis.other_distance(*b, other_running);
    });
    // make snaps the request into the winner's range, so the chosen size becomes that edge.
    return make(*candidates.front(), requested, reference);
}

} // namespace

// ------------------------------------------------------------------ judging SDK calls
std::string sdk_reason(const VL::Error& error)
{
    // An SDK error without text still gets a readable reason.
    std::string text = utf8(error.toString_());
    if (text.empty())
        text = "the SDK refused without giving a reason";
    return text;
}

GenTL::Error sdk_call_error(std::string_view call, const VL::Error& error)
{
    // Every failed SDK call becomes GC_ERR_ERROR with a message of the form "Call(): reason".
    return GenTL::Error{GenTL::GC_ERR_ERROR, fmt::format("{}(): {}", call, sdk_reason(error))};
}

// A valid device gives success. An invalid device with no SDK error gives device_invalid_code, and
// one whose validity check itself failed gives that failure.
GenTL::Error device_state(const VL::Grabber& grabber)
{
    if (grabber.isDevValid())
        return {};
    const VL::Error error = grabber.getLastError();
    if (!error.isError())
        return GenTL::Error{device_invalid_code};
    return sdk_call_error("Grabber::isDevValid", error);
}

// A lost device takes precedence over the call's own error, so callers see device_invalid_code
// rather than a generic failure.
GenTL::Error sdk_failure(const VL::Grabber& grabber, std::string_view call, const VL::Error& error)
{
    if (GenTL::Error device = device_state(grabber); device.code == device_invalid_code)
        return device;
    return sdk_call_error(call, error);
}

// Asks only isDevValid, without reading the last error, so any invalid device answers
// device_invalid_code.
GenTL::Error check_device(const SharedGrabber& grabber)
{
    if (grabber.call(&VL::Grabber::isDevValid))
        return {};
    return GenTL::Error{device_invalid_code};
}

// ------------------------------------------------------------------ list readers
namespace {
// Whether the SDK's error says that the device has no such feature at all:
// an answer, not a failure.
bool not_available(const VL::Error& error) { return error.getCode() == VD_ERR_NOT_AVAILABLE; }

// The list the call named `call` just gave in this step, copied in its
// order (copy_sdk_list), or the call's failure when it is empty and the last
// error reports one. none_if_not_available: a device without the feature
// has an empty list.
template <class T, class S>
ListRead<T> judge_list(const VL::Grabber& g, std::string_view call, const VL::dvector<S>& list,
                       bool none_if_not_available = false)
{
    // Only an empty list consults the last error; a non-empty list is an answer in itself.
    const VL::Error error = list.empty() ? g.getLastError() : VL::Error{};
    // With the flag set, a "not available" error is replaced by no error, so the empty list is
    // copied as a genuine empty answer.
    if (auto copy = copy_sdk_list<T>(list, none_if_not_available && not_available(error) ? VL::Error{} : error))
        return copy;
    return nonstd::unexpected(sdk_failure(g, call, error));
}

// The list `fetch` gives, judged in the same step.
template <class T, class Fetch>
ListRead<T> read_list(const SharedGrabber& grabber, std::string_view call, Fetch fetch,
                      bool none_if_not_available = false)
{
    // Fetching and judging share one step, so getLastError cannot belong to another thread's call.
    return grabber.step([&](const VL::Grabber& g) { return judge_list<T>(g, call, fetch(g), none_if_not_available); });
}
} // namespace

ListRead<double> get_fps_list(const SharedGrabber& grabber, const VL::VideoFormatItem& format)
{
    // The rates the SDK offers for that particular format, not necessarily the running one.
    return read_list<double>(grabber, "Grabber::getAvailableFPS_",
                             [&](const VL::Grabber& g) { return g.getAvailableFPS_(format); });
}

ListRead<VL::AnalogChannelItem> get_input_channel_list(const SharedGrabber& grabber)
{
    // A device without input channels answers an empty list, not a failure.
    return read_list<VL::AnalogChannelItem>(
        grabber, "Grabber::getAvailableInputChannels_",
        [](const VL::Grabber& g) { return g.getAvailableInputChannels_(); }, true);
}

ListRead<FormatDescPtr> get_available_format_descs(const SharedGrabber& grabber)
{
    // The norm and the format list are read in the same step, so the list matches the norm that
    // was read.
    return grabber.step([](const VL::Grabber& g) -> ListRead<FormatDescPtr> {
        // A camera without norms answers getVideoNorm "not available" and
        // takes any norm for its list; any other failure leaves the norm,
        // and so the list, unknown.
        const VL::VideoNormItem norm = g.getVideoNorm();
        if (const VL::Error error = g.getLastError(); error.isError() && !not_available(error))
            return nonstd::unexpected(sdk_failure(g, "Grabber::getVideoNorm", error));
        return judge_list<FormatDescPtr>(g, "Grabber::getAvailableVideoFormatDescs_",
                                         g.getAvailableVideoFormatDescs_(norm));
    });
}

ListRead<VL::VideoNormItem> get_available_video_norms(const SharedGrabber& grabber)
{
    // A device without norms answers an empty list, not a failure.
    return read_list<VL::VideoNormItem>(
        grabber, "Grabber::getAvailableVideoNorms_", [](const VL::Grabber& g) { return g.getAvailableVideoNorms_(); },
        true);
}

// ------------------------------------------------------------------ format table helpers
FormatKey make_format_key(std::uint32_t pixel_format, const VL::VideoFormatDesc& desc)
{
    // The key holds the pixel format and the four factors but no size, so descriptions differing
    // only in size share a key.
    return FormatKey{pixel_format, desc.getBinningH(), desc.getBinningV(), desc.getSkippingH(), desc.getSkippingV()};
}

std::int32_t total_factor_horizontal(const FormatDescPtr& desc)
{
    // Binning times skipping in 64 bits, then saturated; binning 2 with skipping 2 gives 4.
    return clamp_to_int32(std::int64_t(desc->getBinningH()) * desc->getSkippingH());
}

std::int32_t total_factor_vertical(const FormatDescPtr& desc)
{
    return clamp_to_int32(std::int64_t(desc->getBinningV()) * desc->getSkippingV());
}

// ------------------------------------------------------------------ size choice
std::vector<FormatDescPtr> filter_formats_like(const BackendList<FormatDescPtr>& list, const VL::VideoFormatItem& like)
{
    std::vector<FormatDescPtr> out;
    // A missing list yields no descriptions, not an error.
    if (!list)
        return out;
    for (const auto& d : *list) {
        // Subtype and all four factors must match exactly; size is not compared, since the result
        // is searched for a size.
        if (d && d->getSubtype() == like.getSubtype() && d->getBinningH() == like.getBinningH() &&
            d->getBinningV() == like.getBinningV() && d->getSkippingH() == like.getSkippingH() &&
            d->getSkippingV() == like.getSkippingV())
            out.push_back(d);
    }
    return out;
}

VL::VideoFormatItem choose_video_format(const std::vector<FormatDescPtr>& descriptions, RequestedHeight height,
                                        VL::SIZE reference)
{
    // Height is requested, width is carried from the reference, and a description's fit for the
    // carried width is measured by width_distance.
    static constexpr Axis axis{[](const VL::VideoFormatDesc& d) { return d.getMinSize().cy; },
                               [](const VL::VideoFormatDesc& d) { return d.getMaxSize().cy; }, &width_distance};
    return choose(
        descriptions, height.value, reference.cy, reference.cx, axis,
        [](const VL::VideoFormatDesc& d, std::int32_t h, VL::SIZE r) { return make_snapped_format(d, r.cx, h, r); },
        reference);
}

VL::VideoFormatItem choose_video_format(const std::vector<FormatDescPtr>& descriptions, RequestedWidth width,
                                        VL::SIZE reference)
{
    // The mirror image: width is requested and height is carried, measured by height_distance.
    static constexpr Axis axis{[](const VL::VideoFormatDesc& d) { return d.getMinSize().cx; },
                               [](const VL::VideoFormatDesc& d) { return d.getMaxSize().cx; }, &height_distance};
    return choose(
        descriptions, width.value, reference.cx, reference.cy, axis,
        [](const VL::VideoFormatDesc& d, std::int32_t w, VL::SIZE r) { return make_snapped_format(d, w, r.cy, r); },
        reference);
}

VL::VideoFormatItem make_snapped_format(const VL::VideoFormatDesc& description, std::int32_t width, std::int32_t height,
                                        VL::SIZE reference)
{
    // Both components are snapped; the reference only decides which way an off-step value rounds.
    return description.createVideoFormat(snap_width(description, width, reference.cx),
                                         snap_height(description, height, reference.cy));
}

std::int32_t snap_width(const VL::VideoFormatDesc& d, std::int32_t value, std::optional<std::int32_t> reference)
{
    return snap_to_range(d.getMinSize().cx, d.getMaxSize().cx, d.getStepSize().cx, value, reference);
}

std::int32_t snap_height(const VL::VideoFormatDesc& d, std::int32_t value, std::optional<std::int32_t> reference)
{
    return snap_to_range(d.getMinSize().cy, d.getMaxSize().cy, d.getStepSize().cy, value, reference);
}

// Clamps the value to [min, max], treats a step below 1 as 1 and keeps on-step values. Otherwise
// it rounds down, or up when the value grew past the reference and the step above still fits.
// Example: min 640, max 1280, step 16 and value 650 give 656 with reference 640, but 640 with
// reference 700.
std::int32_t snap_to_range(std::int32_t min, std::int32_t max, std::int32_t step, std::int32_t value,
                           std::optional<std::int32_t> reference)
{
    if (value < min)
        return min;
    if (value > max)
        return max;
    const std::int64_t s = step < 1 ? 1 : step;
    const std::int64_t offset = std::int64_t(value) - min;
    if (offset % s == 0)
        return value;
    const std::int64_t lower = min + (offset / s) * s;
    const std::int64_t upper = lower + s;
    if (reference && value > *reference && upper <= max)
        return static_cast<std::int32_t>(upper);
    return static_cast<std::int32_t>(lower);
}

// ------------------------------------------------------------------ nearest offered size
namespace {

struct AxisOf {
    // One axis of a description: its smallest size, its largest size and its step.
    std::int32_t lo, hi, step;
};
AxisOf x_axis(const VL::VideoFormatDesc& d) { return {d.getMinSize().cx, d.getMaxSize().cx, d.getStepSize().cx}; }
AxisOf y_axis(const VL::VideoFormatDesc& d) { return {d.getMinSize().cy, d.getMaxSize().cy, d.getStepSize().cy}; }

// The largest size of the axis's grid (a maximum off the grid is not offered).
std::int64_t grid_top(const AxisOf& a)
{
    const std::int64_t step = std::max(1, a.step);
    // For example lo 100, hi 250 and step 40 give 100 + 120 = 220.
    return a.lo + (std::int64_t(a.hi) - a.lo) / step * step;
}

// Min is the smallest lo and Max the largest grid top of the descriptions that offer any size. Inc
// is the gcd of each lo's distance from Min and of the step of each description offering more than
// one size. For example lo 640 step 16 and lo 320 step 8 give Min 320, then gcd(320, 16, 0, 8) =
// 8.
std::optional<SizeGrid> grid_of(const std::vector<FormatDescPtr>& descriptions,
                                AxisOf (*axis)(const VL::VideoFormatDesc&))
{
    std::optional<SizeGrid> grid;
    for (const auto& d : descriptions) {
        if (!d)
            continue;
        const AxisOf a = axis(*d);
        if (a.hi < a.lo)
            continue; // offers nothing
        const auto top = static_cast<std::int32_t>(grid_top(a));
        if (!grid)
            grid = SizeGrid{a.lo, top, 0};
        grid->min = std::min(grid->min, a.lo);
        grid->max = std::max(grid->max, top);
    }
    if (!grid)
        return grid;
    // Inc: the greatest common divisor of every offered size's distance from Min.
    std::int64_t inc = 0;
    for (const auto& d : descriptions) {
        if (!d)
            continue;
        const AxisOf a = axis(*d);
        if (a.hi < a.lo)
            continue;
        inc = std::gcd(inc, std::int64_t(a.lo) - grid->min);
        if (grid_top(a) > a.lo)
            inc = std::gcd(inc, std::int64_t(std::max(1, a.step)));
    }
    // When every description offers only a size equal to Min, the gcd stays 0, and Inc becomes 1
    // so it stays positive.
    grid->inc =
        inc < 1 ? 1 : static_cast<std::int32_t>(std::min<std::int64_t>(inc, std::numeric_limits<std::int32_t>::max()));
    return grid;
}

} // namespace

std::optional<SizeGrid> width_grid(const std::vector<FormatDescPtr>& descriptions)
{
    return grid_of(descriptions, &x_axis);
}

std::optional<SizeGrid> height_grid(const std::vector<FormatDescPtr>& descriptions)
{
    return grid_of(descriptions, &y_axis);
}

std::int32_t nearest_on_grid(std::int32_t min, std::int32_t max, std::int32_t step, std::int32_t value)
{
    const AxisOf a{min, max, step};
    const std::int64_t top = grid_top(a);
    // A value at or below min, or a grid offering only min, gives min.
    if (value <= min || top <= min)
        return min;
    if (value >= top)
        return static_cast<std::int32_t>(top);
    const std::int64_t s = std::max(1, step);
    const std::int64_t below = min + (std::int64_t(value) - min) / s * s;
    const std::int64_t above = below + s;
    // A tie goes to the lower grid point; min 0, step 10 and value 15 give 10.
    return static_cast<std::int32_t>(above - value < value - below ? above : below);
}

NearestFormat nearest_format(const std::vector<FormatDescPtr>& descriptions, std::optional<std::int32_t> width,
                             std::optional<std::int32_t> height, VL::SIZE running)
{
    // An axis that is not requested aims at the running size.
    const std::int32_t want_w = width.value_or(running.cx);
    const std::int32_t want_h = height.value_or(running.cy);
    NearestFormat best;
    std::int64_t best_cost[2] = {0, 0};
    for (const auto& d : descriptions) {
        if (!d)
            continue;
        const AxisOf x = x_axis(*d);
        const AxisOf y = y_axis(*d);
        if (x.hi < x.lo || y.hi < y.lo)
            continue;
        const std::int32_t w = nearest_on_grid(x.lo, x.hi, x.step, want_w);
        const std::int32_t h = nearest_on_grid(y.lo, y.hi, y.step, want_h);
        const std::int64_t dw = std::llabs(std::int64_t(w) - want_w);
        const std::int64_t dh = std::llabs(std::int64_t(h) - want_h);
        // With both axes requested, or neither, the cost is the summed distance. With one axis
        // requested, its distance ranks first and the other axis only breaks ties.
        std::int64_t cost[2] = {dw + dh, 0};
        if (width && !height)
            cost[0] = dw, cost[1] = dh;
        else if (height && !width)
            cost[0] = dh, cost[1] = dw;
        // Only a strictly nearer size replaces the earlier one.
        if (best.description && !std::lexicographical_compare(cost, cost + 2, best_cost, best_cost + 2))
            continue;
        best.description = d;
        // With no usable description, best keeps a null description and a default format.
        best.format = d->createVideoFormat(w, h);
        best_cost[0] = cost[0];
        best_cost[1] = cost[1];
    }
    return best;
}

std::int32_t width_distance(const VL::VideoFormatDesc& d, std::int32_t width)
{
    return distance_outside(d.getMinSize().cx, d.getMaxSize().cx, width);
}

std::int32_t height_distance(const VL::VideoFormatDesc& d, std::int32_t height)
{
    return distance_outside(d.getMinSize().cy, d.getMaxSize().cy, height);
}

// A null entry yields an empty name, so the names stay at the same positions as the descriptions.
std::vector<std::string> format_desc_names(const std::vector<FormatDescPtr>& descriptions)
{
    std::vector<std::string> out;
    out.reserve(descriptions.size());
    for (const auto& d : descriptions)
        out.push_back(d ? utf8(d->toString_()) : std::string());
    return out;
}

namespace {
// Inside a step of the grabber.
nonstd::expected<VL::VideoFormatItem, GenTL::Error> running_format_of(const VL::Grabber& g)
{
    // An answer counts as good only when isValid holds; otherwise judge_answer checks it against
    // the SDK's error.
    return judge_answer(g, "Grabber::getVideoFormat", g.getVideoFormat(), &VL::VideoFormatItem::isValid);
}
} // namespace

nonstd::expected<VL::VideoFormatItem, GenTL::Error> read_running_format(const SharedGrabber& grabber)
{
    return grabber.step(running_format_of);
}

nonstd::expected<VL::VideoFormatItem, GenTL::Error> read_device_format(const SharedGrabber& grabber)
{
    return grabber.step([](const VL::Grabber& g) -> nonstd::expected<VL::VideoFormatItem, GenTL::Error> {
        // A lost device answers device_invalid_code without asking for the format, and the check
        // and the read share one step.
        if (!g.isDevValid())
            return nonstd::unexpected(GenTL::Error{device_invalid_code});
        return running_format_of(g);
    });
}

nonstd::expected<double, GenTL::Error> read_frame_rate(const SharedGrabber& grabber)
{
    return grabber.step([](const VL::Grabber& g) -> nonstd::expected<double, GenTL::Error> {
        const double fps = g.getFPS();
        // The rate is only trusted after the last error of the same step shows that getFPS did not
        // fail.
        if (const VL::Error error = g.getLastError(); error.isError())
            return nonstd::unexpected(sdk_failure(g, "Grabber::getFPS", error));
        return fps;
    });
}

} // namespace VDGenTL::GenICam
