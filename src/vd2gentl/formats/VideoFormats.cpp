#include "VideoFormats.hpp"

#include <algorithm>
#include <limits>

namespace VDGenTL::GenICam {

namespace VL = VidorraLib;

namespace {

std::string utf8(const VL::dstringw& text) { return VL::text::utf16_to_utf8(text.c_str()); }

// Copies an SDK list; an empty one stands for a failure when the grabber
// reports an error.
template <class T, class S>
BackendList<T> read_sdk_list(const VL::Grabber& grabber, const VL::dvector<S>& list)
{
    if (list.empty() && grabber.getLastError().getCode() != 0)
        return {};
    return VL::make_smart<std::vector<T>>(list.begin(), list.end());
}

std::int32_t clamp_to_int32(std::int64_t v)
{
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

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
    std::int32_t (*lo)(const VL::VideoFormatDesc&);
    std::int32_t (*hi)(const VL::VideoFormatDesc&);
    std::int32_t (*other_distance)(const VL::VideoFormatDesc&, std::int32_t);
};

VL::VideoFormatItem choose(const std::vector<FormatDescPtr>& descriptions, std::int32_t requested,
                           std::int32_t running, std::int32_t other_running, const Axis& axis,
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
            break;
        }
    }

    const bool increase = requested > running;
    std::vector<const VL::VideoFormatDesc*> candidates;
    for (const auto& d : descriptions) {
        if (!d)
            continue;
        if (increase ? axis.lo(*d) > requested : axis.hi(*d) < requested)
            candidates.push_back(d.get());
    }
    if (candidates.empty())
        return {};
    // Stable: of candidates equal in both keys the earliest in the given order wins.
    std::stable_sort(candidates.begin(), candidates.end(), [&](const auto* a, const auto* b) {
        const std::int32_t ea = increase ? axis.lo(*a) : axis.hi(*a);
        const std::int32_t eb = increase ? axis.lo(*b) : axis.hi(*b);
        if (ea != eb)
            return increase ? ea < eb : ea > eb;
        return axis.other_distance(*a, other_running) < axis.other_distance(*b, other_running);
    });
    return make(*candidates.front(), requested, reference);
}

} // namespace

// ------------------------------------------------------------------ list readers
BackendList<double> get_fps_list(const VL::Grabber& grabber, const VL::dvector<double>& list)
{
    return read_sdk_list<double>(grabber, list);
}

BackendList<FormatDescPtr> get_format_desc_list(const VL::Grabber& grabber, const VL::dvector<FormatDescPtr>& list)
{
    return read_sdk_list<FormatDescPtr>(grabber, list);
}

BackendList<VL::AnalogChannelItem> get_input_channel_list(const VL::Grabber& grabber,
                                                          const VL::dvector<VL::AnalogChannelItem>& list)
{
    return read_sdk_list<VL::AnalogChannelItem>(grabber, list);
}

BackendList<VL::VideoNormItem> get_video_norm_list(const VL::Grabber& grabber,
                                                   const VL::dvector<VL::VideoNormItem>& list)
{
    return read_sdk_list<VL::VideoNormItem>(grabber, list);
}

BackendList<FormatDescPtr> get_available_format_descs(const VL::Grabber& grabber)
{
    const VL::VideoNormItem norm = grabber.getVideoNorm();
    const auto list = grabber.getAvailableVideoFormatDescs_(norm);
    return get_format_desc_list(grabber, list);
}

BackendList<VL::VideoNormItem> get_available_video_norms(const VL::Grabber& grabber)
{
    const auto list = grabber.getAvailableVideoNorms_();
    return get_video_norm_list(grabber, list);
}

// ------------------------------------------------------------------ format table helpers
FormatKey make_format_key(std::uint32_t pixel_format, const VL::VideoFormatDesc& desc)
{
    return FormatKey{pixel_format, desc.getBinningH(), desc.getBinningV(), desc.getSkippingH(), desc.getSkippingV()};
}

std::int32_t total_factor_horizontal(const FormatDescPtr& desc)
{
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
    if (!list)
        return out;
    for (const auto& d : *list) {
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
    static constexpr Axis axis{[](const VL::VideoFormatDesc& d) { return d.getMinSize().cx; },
                               [](const VL::VideoFormatDesc& d) { return d.getMaxSize().cx; }, &height_distance};
    return choose(
        descriptions, width.value, reference.cx, reference.cy, axis,
        [](const VL::VideoFormatDesc& d, std::int32_t w, VL::SIZE r) { return make_snapped_format(d, w, r.cy, r); },
        reference);
}

VL::VideoFormatItem make_snapped_format(const VL::VideoFormatDesc& description, std::int32_t width,
                                        std::int32_t height, VL::SIZE reference)
{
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

std::int32_t width_distance(const VL::VideoFormatDesc& d, std::int32_t width)
{
    return distance_outside(d.getMinSize().cx, d.getMaxSize().cx, width);
}

std::int32_t height_distance(const VL::VideoFormatDesc& d, std::int32_t height)
{
    return distance_outside(d.getMinSize().cy, d.getMaxSize().cy, height);
}

std::vector<std::string> format_desc_names(const std::vector<FormatDescPtr>& descriptions)
{
    std::vector<std::string> out;
    out.reserve(descriptions.size());
    for (const auto& d : descriptions)
        out.push_back(d ? utf8(d->toString_()) : std::string());
    return out;
}

std::string sdk_error_text(const VL::Error& error) { return utf8(error.toString_()); }

} // namespace VDGenTL::GenICam
