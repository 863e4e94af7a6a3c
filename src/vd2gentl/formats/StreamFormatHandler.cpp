/*
 * Serves a camera's image-format features: pixel format, binning and decimation, width and height
 * with bounds and step, frame rate, payload size, and video norm and input channel when the SDK
 * lists them. build_register_map reads the running format and the SDK's lists, fills format_table
 * with one description per key of pixel format and factors, and adds registers whose getters and
 * setters call back here; link_invalidators then ties those registers together. On each access,
 * follow_running_format keeps current_desc, pixel_format and followed_ in step with what the
 * camera runs. Writes change the camera through apply_video_format, one grabber step, and adopt
 * records the result.
 */
#include "StreamFormatHandler.hpp"

#include "PixelFormats.hpp"

#include "GenApiInterfaceBuilder.hpp"
#include "Logger.hpp"
#include "XmlWriter.hpp"
#include "platform.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace VDGenTL::GenICam {

namespace VL = VidorraLib;
namespace gg = genicam_gen;
using GenTL::Error;
using GenTL::Producer::Util::GenApiInterfaceBuilder;

namespace {

// Converts the SDK's wide text to UTF-8 for error messages and enumeration display names.
std::string utf8(const VL::dstringw& text) { return GenTL::Platform::utf16_to_utf8(text.c_str()); }

// The answer of a read that needs the current description when no description matches the running
// format.
Error no_matching_description()
{
    return Error{GenTL::GC_ERR_ERROR, "No video format description matches the camera's format"};
}

// Registers whose change alters the frame-rate bounds and the size bounds.
constexpr const char* factor_registers[] = {"BinningHorizontalRegister", "BinningVerticalRegister",
                                            "DecimationHorizontalRegister", "DecimationVerticalRegister"};

// Appends each named node as an invalidator link of the register or node that owns the list.
void add_invalidators(gg::links& list, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        list.push_back(gg::link_elem{n});
}
// Appends the four binning and decimation registers, whose writes move the size and frame-rate
// bounds.
void add_factor_invalidators(gg::links& list)
{
    for (const char* n : factor_registers)
        list.push_back(gg::link_elem{n});
}

gg::link_elem link(std::string name) { return gg::link_elem{std::move(name)}; }

// Writes only when get_logger gives a logger at warning level; where defaults to the caller's
// source location.
void log_format_warning(std::string_view message, std::source_location where = std::source_location::current())
{
    using namespace GenTL::Producer;
    if (spdlog::logger* logger = get_logger(LogLevel::warn))
        log_line(logger, LogLevel::warn, where, message);
}

} // namespace

// The grabber is not owned here; every read and write below reaches the camera through it.
StreamFormatHandler::StreamFormatHandler(SharedGrabber* g) : grabber(g) {}

Error StreamFormatHandler::device_check() const { return check_device(*grabber); }

nonstd::expected<VL::VideoFormatItem, Error> StreamFormatHandler::running_format() const
{
    return read_running_format(*grabber);
}

nonstd::expected<VL::VideoFormatItem, Error> StreamFormatHandler::device_format() const
{
    return read_device_format(*grabber);
}

namespace {
// The format table of the list; see build_format_table.
FormatTable fill_format_table(const BackendList<FormatDescPtr>& list, const VL::VideoFormatItem& running,
                              FormatDescPtr& current_desc, std::uint32_t& pixel_format, FactorSets& factor_sets);
} // namespace

nonstd::expected<VL::VideoFormatItem, Error> StreamFormatHandler::follow_running_format()
{
    // Three cases return at once: the read failed, the running format is invalid, or it is the
    // format already followed, so repeated reads of an unchanged camera cost one SDK call.
    auto running = running_format();
    if (!running || !running->isValid() || *running == followed_)
        return running;
    // The kept description still yields the running format at its size: only followed_ moves, and
    // the table and pixel format stay.
    if (current_desc && current_desc->createVideoFormat(running->getSize()) == *running) {
        followed_ = *running;
        return running;
    }
    // Another kind of format than the one kept, or one the kept description
    // no longer holds: the norm's descriptions may have changed with it.
    // Without the list the kept description and pixel format may be another
    // format's: they stay, and the read answers the list's failure.
    const auto list = get_available_format_descs(*grabber);
    if (!list)
        return nonstd::unexpected(list.error());
    FormatDescPtr desc;
    std::uint32_t code = 0;
    FactorSets unused;
    // The factor sets are dropped because the factor features already carry the values collected
    // at build time; only the table, current_desc and pixel_format are renewed.
    format_table = fill_format_table(*list, *running, desc, code, unused);
    // A running format without a description of its own has no pixel format
    // either; remembered all the same, so that the next read does not look again.
    current_desc = std::move(desc);
    pixel_format = code;
    followed_ = *running;
    return running;
}

// A description whose subtype the table leaves out, or no description at all, clears current_desc
// and sets pixel_format to 0; followed_ takes the format in either case, so the next read does not
// look again.
void StreamFormatHandler::adopt(const FormatDescPtr& desc, const VL::VideoFormatItem& format)
{
    const auto code = desc ? format_table_pixel_format(desc->getSubtype()) : std::nullopt;
    current_desc = code ? desc : FormatDescPtr{};
    pixel_format = code.value_or(0);
    followed_ = format;
}

// ====================================================================== format table
FormatTable StreamFormatHandler::build_format_table(const SharedGrabber& grabber, FormatDescPtr& current_desc,
                                                    std::uint32_t& pixel_format, FactorSets& factor_sets)
{
    // A running format the SDK cannot tell matches no description; a list
    // it cannot give leaves the table empty.
    const VL::VideoFormatItem running = grabber.call(&VL::Grabber::getVideoFormat);
    // A failed list is turned into an empty one, so the table comes back empty and current_desc
    // and pixel_format keep their previous values.
    const auto list = get_available_format_descs(grabber);
    return fill_format_table(list.value_or(BackendList<FormatDescPtr>{}), running, current_desc, pixel_format,
                             factor_sets);
}

namespace {
// Skips null descriptions and subtypes the table leaves out. Every factor value seen goes into
// factor_sets, and current_desc and pixel_format are written only when a description at the
// running size makes exactly the running format; with no match they keep what the caller passed
// in.
FormatTable fill_format_table(const BackendList<FormatDescPtr>& list, const VL::VideoFormatItem& running,
                              FormatDescPtr& current_desc, std::uint32_t& pixel_format, FactorSets& factor_sets)
{
    const VL::SIZE size = running.getSize();
    FormatTable table;
    if (!list)
        return table;
    for (const auto& desc : *list) {
        if (!desc)
            continue;
        const auto pf = format_table_pixel_format(desc->getSubtype());
        if (!pf)
            continue;
        const FormatKey key = make_format_key(*pf, *desc);
        // Two descriptions with the same key share one entry, and the later one in the list
        // replaces the earlier.
        table[key] = desc;
        factor_sets.binning_horizontal.insert(key.binning_horizontal);
        factor_sets.binning_vertical.insert(key.binning_vertical);
        factor_sets.skipping_horizontal.insert(key.skipping_horizontal);
        factor_sets.skipping_vertical.insert(key.skipping_vertical);
        if (running.isValid() && desc->createVideoFormat(size) == running) {
            current_desc = desc;
            pixel_format = *pf;
        }
    }
    return table;
}
} // namespace

// The entry with the current description's factors and another pixel format; empty without a
// current description or without such an entry.
FormatDescPtr StreamFormatHandler::find_format(std::uint32_t pf) const
{
    if (!current_desc)
        return {};
    const auto it = format_table.find(make_format_key(pf, *current_desc));
    return it == format_table.end() ? FormatDescPtr{} : it->second;
}

// Among entries of pixel format pf, a given factor must match exactly, and each open factor adds
// its distance from the current one. For example, with current factors (2,2,1,1) and bh=4 given,
// entry (4,4,1,1) costs 2 and entry (4,2,1,1) costs 0, so the second wins.
FormatDescPtr StreamFormatHandler::find_closest_format(std::uint32_t pf, std::optional<std::int32_t> bh,
                                                       std::optional<std::int32_t> bv, std::optional<std::int32_t> sh,
                                                       std::optional<std::int32_t> sv) const
{
    if (!current_desc)
        return {};
    const FormatKey current = make_format_key(pf, *current_desc);
    // Wide arithmetic: a sum of factor distances cannot overflow.
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    FormatDescPtr result;
    // given narrows the candidates; when it is missing, the distance between entry and cur is
    // added to cost instead.
    const auto part = [](std::optional<std::int32_t> given, std::int32_t entry, std::int32_t cur, bool& ok,
                         std::int64_t& cost) {
        if (given) {
            ok = ok && *given == entry;
        } else {
            const std::int64_t d = std::int64_t(entry) - cur;
            cost += d < 0 ? -d : d;
        }
    };
    for (const auto& [key, desc] : format_table) {
        if (key.pixel_format != pf)
            continue;
        bool ok = true;
        std::int64_t cost = 0;
        part(bh, key.binning_horizontal, current.binning_horizontal, ok, cost);
        part(bv, key.binning_vertical, current.binning_vertical, ok, cost);
        part(sh, key.skipping_horizontal, current.skipping_horizontal, ok, cost);
        part(sv, key.skipping_vertical, current.skipping_vertical, ok, cost);
        // With the strict comparison, the first entry in key order wins a tie of equal cost.
        if (ok && cost < best) {
            best = cost;
            result = desc;
        }
    }
    return result;
}

// ====================================================================== pixel format and factors
Error StreamFormatHandler::get_pixel_format(std::uint32_t& value)
{
    if (Error e = device_check(); !e.ok())
        return e;
    // Following first means a format change made outside the consumer is answered with its own
    // pixel format.
    if (const auto running = follow_running_format(); !running)
        return running.error();
    value = pixel_format;
    return {};
}

Error StreamFormatHandler::set_pixel_format(std::uint32_t value)
{
    if (Error e = device_check(); !e.ok())
        return e;
    const auto running = follow_running_format();
    if (!running)
        return running.error();
    // The current format stays as it is, size included.
    if (current_desc && value == pixel_format)
        return {};
    // Only the pixel format changes; the factors stay those of the current description, and a
    // combination the table lacks is refused.
    FormatDescPtr key_desc = find_format(value);
    if (!key_desc)
        return Error{GenTL::GC_ERR_INVALID_PARAMETER, "Unexpected pixel format value"};
    // The size of the new format nearest to the current one.
    const NearestFormat choice =
        nearest_format(formats_of(value, *key_desc), std::nullopt, std::nullopt, running->getSize());
    // A refused change returns the SDK's error and leaves current_desc, pixel_format and followed_
    // as they were.
    Error e = apply_video_format(choice.format);
    if (!e.ok())
        return e;
    adopt(choice.description, choice.format);
    return {};
}

// The table holds one description per key, so this gathers every description from the SDK's list
// that shares the key of (pf, like), and nearest_format can then choose among all their sizes; a
// failed list gives none.
std::vector<FormatDescPtr> StreamFormatHandler::formats_of(std::uint32_t pf, const VL::VideoFormatDesc& like) const
{
    std::vector<FormatDescPtr> out;
    const auto list = get_available_format_descs(*grabber);
    if (!list)
        return out;
    const FormatKey key = make_format_key(pf, like);
    for (const auto& d : **list) {
        if (!d)
            continue;
        const auto code = format_table_pixel_format(d->getSubtype());
        if (code && make_format_key(*code, *d) == key)
            out.push_back(d);
    }
    return out;
}

Error StreamFormatHandler::factor_of_current(std::uint32_t& value, std::int32_t (VL::VideoFormatDesc::*get)() const)
{
    // A lost camera answers from the kept description; any other failure
    // to tell the format is the read's.
    if (const auto running = follow_running_format(); !running && running.error().code != device_invalid_code)
        return running.error();
    if (!current_desc)
        return no_matching_description();
    // The factor comes from the kept description, so after a lost camera it is the last one
    // followed.
    value = static_cast<std::uint32_t>(((*current_desc).*get)());
    return {};
}

Error StreamFormatHandler::get_binning_horizontal(std::uint32_t& v)
{
    return factor_of_current(v, &VL::VideoFormatDesc::getBinningH);
}
Error StreamFormatHandler::get_binning_vertical(std::uint32_t& v)
{
    return factor_of_current(v, &VL::VideoFormatDesc::getBinningV);
}
Error StreamFormatHandler::get_decimation_horizontal(std::uint32_t& v)
{
    return factor_of_current(v, &VL::VideoFormatDesc::getSkippingH);
}
Error StreamFormatHandler::get_decimation_vertical(std::uint32_t& v)
{
    return factor_of_current(v, &VL::VideoFormatDesc::getSkippingV);
}

// Each setter passes its own factor and leaves the other three open, so find_closest_format may
// move them to the nearest combination that exists.
Error StreamFormatHandler::set_binning_horizontal(std::uint32_t v) { return set_binning_or_decimation(v, {}, {}, {}); }
Error StreamFormatHandler::set_binning_vertical(std::uint32_t v) { return set_binning_or_decimation({}, v, {}, {}); }
Error StreamFormatHandler::set_decimation_horizontal(std::uint32_t v)
{
    return set_binning_or_decimation({}, {}, v, {});
}
Error StreamFormatHandler::set_decimation_vertical(std::uint32_t v) { return set_binning_or_decimation({}, {}, {}, v); }

Error StreamFormatHandler::set_binning_or_decimation(std::optional<std::uint32_t> bh, std::optional<std::uint32_t> bv,
                                                     std::optional<std::uint32_t> sh, std::optional<std::uint32_t> sv)
{
    if (Error e = device_check(); !e.ok())
        return e;
    const auto running = follow_running_format();
    if (!running)
        return running.error();
    const Error unexpected{GenTL::GC_ERR_INVALID_PARAMETER, "Unexpected binning/decimation value"};
    if (!current_desc)
        return unexpected;
    const auto factor = [](std::optional<std::uint32_t> v) -> std::optional<std::int32_t> {
        if (!v)
            return std::nullopt;
        return static_cast<std::int32_t>(*v);
    };
    // Totals of the description before the change, used to scale the running size.
    const std::int64_t old_h = total_factor_horizontal(current_desc);
    const std::int64_t old_v = total_factor_vertical(current_desc);
    // An empty result means no entry of the current pixel format has the given factor; the write
    // is then refused.
    FormatDescPtr desc = find_closest_format(pixel_format, factor(bh), factor(bv), factor(sh), factor(sv));
    if (!desc)
        return unexpected;
    // A factor below 1 would divide by zero; the SDK's factors are at least 1.
    const std::int64_t new_h = std::max(1, total_factor_horizontal(desc));
    const std::int64_t new_v = std::max(1, total_factor_vertical(desc));
    const VL::SIZE size = running->getSize();
    // Clamps a scaled size into the range of int32.
    const auto scaled = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::int32_t>::max()));
    };
    // The scaled size may fall between the sizes the new factors offer:
    // the nearest one is taken.
    const NearestFormat choice = nearest_format(formats_of(pixel_format, *desc), scaled(size.cx * old_h / new_h),
                                                scaled(size.cy * old_v / new_v), size);
    // The new factors yield the format that already runs: the camera is not touched, and only the
    // kept description is updated.
    if (choice.format == *running) {
        adopt(choice.description, *running);
        return {};
    }
    Error e = apply_video_format(choice.format);
    if (!e.ok())
        return e;
    adopt(choice.description, choice.format);
    return {};
}

// ====================================================================== size
nonstd::expected<std::vector<FormatDescPtr>, Error> StreamFormatHandler::current_kind() const
{
    // The descriptions of the same kind as the running format, as filter_formats_like chooses them
    // from the SDK's list.
    const auto running = running_format();
    if (!running)
        return nonstd::unexpected(running.error());
    const auto list = get_available_format_descs(*grabber);
    if (!list)
        return nonstd::unexpected(list.error());
    return filter_formats_like(*list, *running);
}

// Bounds and step come from every description of the running format's kind, so they cover the
// sizes offered by all of those descriptions.
nonstd::expected<SizeGrid, Error> StreamFormatHandler::size_grid(SizeAxis axis) const
{
    const auto grid_of = [axis](const std::vector<FormatDescPtr>& descriptions) {
        return axis == SizeAxis::width ? GenICam::width_grid(descriptions) : GenICam::height_grid(descriptions);
    };
    const auto kind = current_kind();
    if (!kind) {
        // A lost camera answers from the description kept for it.
        if (kind.error().code == device_invalid_code && current_desc)
            if (const auto kept = grid_of({current_desc}))
                return *kept;
        return nonstd::unexpected(kind.error());
    }
    if (const auto grid = grid_of(*kind))
        return *grid;
    return nonstd::unexpected(no_matching_description());
}

// field chooses min, max or inc of the grid, so all six bound getters share this path.
Error StreamFormatHandler::size_bound(SizeAxis axis, std::int32_t SizeGrid::*field, std::uint32_t& value) const
{
    const auto grid = size_grid(axis);
    if (!grid)
        return grid.error();
    value = static_cast<std::uint32_t>((*grid).*field);
    return {};
}

Error StreamFormatHandler::get_width_max(std::uint32_t& v) const
{
    return size_bound(SizeAxis::width, &SizeGrid::max, v);
}
Error StreamFormatHandler::get_width_min(std::uint32_t& v) const
{
    return size_bound(SizeAxis::width, &SizeGrid::min, v);
}
Error StreamFormatHandler::get_width_inc(std::uint32_t& v) const
{
    return size_bound(SizeAxis::width, &SizeGrid::inc, v);
}
Error StreamFormatHandler::get_height_max(std::uint32_t& v) const
{
    return size_bound(SizeAxis::height, &SizeGrid::max, v);
}
Error StreamFormatHandler::get_height_min(std::uint32_t& v) const
{
    return size_bound(SizeAxis::height, &SizeGrid::min, v);
}
Error StreamFormatHandler::get_height_inc(std::uint32_t& v) const
{
    return size_bound(SizeAxis::height, &SizeGrid::inc, v);
}

// The size is read straight from the camera each time, without following, matching the register's
// NoCache mode.
Error StreamFormatHandler::get_width(std::uint32_t& value) const
{
    const auto running = device_format();
    if (!running)
        return running.error();
    value = static_cast<std::uint32_t>(running->getWidth());
    return {};
}

Error StreamFormatHandler::get_height(std::uint32_t& value) const
{
    const auto running = device_format();
    if (!running)
        return running.error();
    value = static_cast<std::uint32_t>(running->getHeight());
    return {};
}

Error StreamFormatHandler::set_width(std::uint32_t value)
{
    if (Error e = device_check(); !e.ok())
        return e;
    return set_size(value, std::nullopt);
}

Error StreamFormatHandler::set_height(std::uint32_t value)
{
    if (Error e = device_check(); !e.ok())
        return e;
    return set_size(std::nullopt, value);
}

Error StreamFormatHandler::set_size(std::optional<std::uint32_t> width, std::optional<std::uint32_t> height)
{
    const Error unexpected{GenTL::GC_ERR_ERROR, "Unexpected width/height"};
    // Followed first: the SDK may have changed the format since the last read.
    const auto followed = follow_running_format();
    if (!followed)
        return followed.error();
    const VL::VideoFormatItem& running = *followed;
    const auto list = get_available_format_descs(*grabber);
    if (!list)
        return list.error();
    // The grid is built from the descriptions of the running format's kind, the same ones
    // size_grid reports.
    const auto kind = filter_formats_like(*list, running);
    const auto grid = width ? GenICam::width_grid(kind) : GenICam::height_grid(kind);
    const std::uint32_t requested = width ? *width : height.value_or(0);
    // Within the advertised bounds every value is taken: it becomes the
    // nearest size the format offers. Outside them nothing changes.
    if (!grid || requested < static_cast<std::uint32_t>(grid->min) || requested > static_cast<std::uint32_t>(grid->max))
        return unexpected;
    // The value is converted only after the bounds check, so it fits in int32.
    const auto value = static_cast<std::int32_t>(requested);
    // Only the written axis is fixed; the other is left open, with the running size passed as the
    // reference.
    const NearestFormat choice = width ? nearest_format(kind, value, std::nullopt, running.getSize())
                                       : nearest_format(kind, std::nullopt, value, running.getSize());
    if (!choice.format.isValid())
        return unexpected;
    // A value that rounds back to the running format changes nothing, so live mode is not stopped.
    if (choice.format == running)
        return {};
    Error e = apply_video_format(choice.format);
    // The format's kind may differ from the one kept: its pixel format comes along.
    if (e.ok())
        adopt(choice.description, choice.format);
    return e;
}

Error StreamFormatHandler::get_payload_size(std::uint32_t& value) const
{
    const auto running = running_format();
    if (!running)
        return running.error();
    // The SDK's buffer size of the running format's frame type, read afresh on every access.
    value = static_cast<std::uint32_t>(running->getFrameType().buffer_size);
    return {};
}

// Gives an invalid item when no description is kept.
VL::VideoFormatItem StreamFormatHandler::create_current_format(std::int32_t width, std::int32_t height) const
{
    return current_desc ? current_desc->createVideoFormat(width, height) : VL::VideoFormatItem{};
}

VL::VideoFormatItem StreamFormatHandler::create_current_format(VL::SIZE size) const
{
    return create_current_format(size.cx, size.cy);
}

// ====================================================================== format changes
Error StreamFormatHandler::apply_video_format(VL::VideoFormatItem format)
{
    // One step: no other call on the grabber finds the camera half-changed.
    return grabber->step([&](VL::Grabber& g) -> Error {
        // getFPS is judged by the last error right after it, which the step keeps from any other
        // call.
        const double fps = g.getFPS();
        // A rate the SDK could not tell is not restored.
        const bool keep_fps = !g.getLastError().isError();
        const bool was_live = g.isLive();
        // Recorded before stopLive, which runs even when the camera is not live.
        const VL::VideoFormatItem previous = g.getVideoFormat();
        g.stopLive();
        // On refusal the previous format is written back only when the failed call left the camera
        // in another format; then the rate is restored and live mode restarted, and the refusal's
        // error is returned.
        if (!g.setVideoFormat(format)) {
            const std::string why = sdk_reason(g.getLastError());
            Error e{GenTL::GC_ERR_ERROR,
                    fmt::format("Grabber::setVideoFormat('{}'): {}", utf8(format.toString_()), why)};
            // The camera goes on as it was: a refused change must not end the stream.
            if (previous.isValid() && !(g.getVideoFormat() == previous))
                g.setVideoFormat(previous);
            if (keep_fps)
                g.setFPS(fps);
            restore_live(g, was_live);
            return e;
        }
        // The rate read before the change is written back; whether the SDK takes it is not
        // checked.
        if (keep_fps)
            g.setFPS(fps);
        // A failed restart is the write's error even though the format has already changed.
        return restart_live(g, was_live);
    });
}

// Used on refusal paths, where the refusal's error is the answer, so a failed restart is only
// logged.
void StreamFormatHandler::restore_live(VL::Grabber& grabber, bool was_live)
{
    if (const Error e = restart_live(grabber, was_live); !e.ok())
        log_format_warning(fmt::format("Live mode did not resume after a refused change: {}", e.message));
}

// Nothing to do when the camera was not live; otherwise a failed startLive becomes an
// sdk_call_error carrying the grabber's last error.
Error StreamFormatHandler::restart_live(VL::Grabber& grabber, bool was_live)
{
    if (!was_live || grabber.startLive(false))
        return {};
    return sdk_call_error("Grabber::startLive", grabber.getLastError());
}

// ====================================================================== frame rate
nonstd::expected<BackendList<double>, Error> StreamFormatHandler::frame_rates() const
{
    // The rates the SDK lists for the format the device runs.
    const auto running = device_format();
    if (!running)
        return nonstd::unexpected(running.error());
    return get_fps_list(*grabber, *running);
}

// Example: a list of {7.5, 15, 30} gives min 7.5 and max 30.
std::optional<StreamFormatHandler::RateBounds> StreamFormatHandler::bounds_of(const BackendList<double>& rates)
{
    // An empty list gives no bound either.
    if (!rates || rates->empty())
        return std::nullopt;
    const auto [lo, hi] = std::minmax_element(rates->begin(), rates->end());
    return RateBounds{*lo, *hi};
}

// which selects min or max, so both bound getters share this path.
Error StreamFormatHandler::frame_rate_bound(double RateBounds::*which, double& value) const
{
    const auto rates = frame_rates();
    if (!rates)
        return rates.error();
    if (const auto bounds = bounds_of(*rates)) {
        // Listed rates, when there are any, decide the bound.
        value = (*bounds).*which;
        return {};
    }
    // The SDK lists no rate at all: the running one stands in.
    const auto rate = read_frame_rate(*grabber);
    if (!rate)
        return rate.error();
    value = *rate;
    return {};
}

Error StreamFormatHandler::get_frame_rate_min(double& value) const { return frame_rate_bound(&RateBounds::min, value); }

Error StreamFormatHandler::get_frame_rate_max(double& value) const { return frame_rate_bound(&RateBounds::max, value); }

Error StreamFormatHandler::get_frame_rate(double& value) const
{
    const auto running = device_format();
    if (!running)
        return running.error();
    const auto rate = read_frame_rate(*grabber);
    if (!rate)
        return rate.error();
    double v = *rate;
    // Without a list from the SDK the rate it runs goes unclamped.
    if (const auto rates = get_fps_list(*grabber, *running)) {
        if (const auto bounds = bounds_of(*rates)) {
            // Example: with listed rates {15, 30}, a running rate of 30.5 reads as 30.
            if (v > bounds->max)
                v = bounds->max;
            if (v < bounds->min)
                v = bounds->min;
        }
    }
    value = v;
    return {};
}

// Returns the first listed rate within a relative distance of 1e-6 of value, otherwise value
// unchanged. Example: 29.9999999 is 1e-7 from 30, within 30e-6, so it becomes 30.
double snap_to_listed_rate(double value, const std::vector<double>& rates)
{
    // Rounding distance: a rate that went through a 4-byte float or a
    // decimal text on its way is still that rate.
    constexpr double tolerance = 1e-6;
    for (const double r : rates)
        if (std::abs(value - r) <= std::abs(r) * tolerance)
            return r;
    return value;
}

Error StreamFormatHandler::set_frame_rate(double value)
{
    const auto running = device_format();
    if (!running)
        return running.error();
    // Without a list from the SDK the SDK decides.
    if (const auto rates = get_fps_list(*grabber, *running)) {
        if (const auto bounds = bounds_of(*rates)) {
            // Snapped first, so a rate that arrives just outside a bound through rounding still
            // counts as that bound.
            value = snap_to_listed_rate(value, **rates);
            // Refused before the camera is touched, as a size outside the
            // bounds is: the SDK's refusal would come only after live mode stopped.
            if (!(value >= bounds->min && value <= bounds->max))
                return Error{GenTL::GC_ERR_ERROR,
                             fmt::format("Unexpected frame rate {}: the running format takes {} to {}", value,
                                         bounds->min, bounds->max)};
        }
    }
    return grabber->step([&](VL::Grabber& g) -> Error {
        // An unchanged rate skips the stop and restart; the comparison counts only when getFPS
        // left no error.
        if (const double current = g.getFPS(); !g.getLastError().isError() && value == current)
            return {};
        const bool was_live = g.isLive();
        // Live mode is stopped before setFPS and restored on both paths.
        g.stopLive();
        if (!g.setFPS(value)) {
            Error e{GenTL::GC_ERR_ERROR, fmt::format("Grabber::setFPS('{}'): {}", value, sdk_reason(g.getLastError()))};
            restore_live(g, was_live);
            return e;
        }
        return restart_live(g, was_live);
    });
}

// ====================================================================== video norm and input channel
std::string video_norm_text(const VL::VideoNormItem& norm) { return norm.toString_().str(); }

// The norm is read and judged by the last error in one step, so no other call's error can be
// mistaken for this one's.
Error StreamFormatHandler::get_video_norm(std::uint32_t& value) const
{
    return grabber->step([&](const VL::Grabber& g) -> Error {
        const VL::VideoNormItem norm = g.getVideoNorm();
        if (const VL::Error error = g.getLastError(); error.isError())
            return sdk_failure(g, "Grabber::getVideoNorm", error);
        value = static_cast<std::uint32_t>(norm.getId());
        return {};
    });
}

Error StreamFormatHandler::set_video_norm(std::uint32_t value)
{
    // norm_list is filled by build_register_map, so a write before the build, or on a camera
    // without norms, is refused.
    if (!norm_list || norm_list->empty())
        return Error{GenTL::GC_ERR_ERROR, "Video norms are not supported"};
    const auto id = static_cast<std::int32_t>(value);
    const auto it = std::find_if(norm_list->begin(), norm_list->end(),
                                 [id](const VL::VideoNormItem& n) { return n.getId() == id; });
    // Only ids from the list read at build time are taken.
    if (it == norm_list->end())
        return Error{GenTL::GC_ERR_INVALID_VALUE, "Unexpected video norm"};
    const VL::VideoNormItem norm = *it;
    struct Changed {
        bool was_live;
        VL::VideoFormatItem before;
    };
    // The step gives nullopt when the camera already runs that norm, and otherwise gives the live
    // state and the format from before the change; a refused norm restores live mode inside the
    // step.
    const auto changed = grabber->step([&](VL::Grabber& g) -> nonstd::expected<std::optional<Changed>, Error> {
        // The current norm stays as it is, and so does the format.
        if (g.getVideoNorm().getId() == id)
            return std::nullopt;
        const bool was_live = g.isLive();
        g.stopLive();
        // Read after stopLive and before the norm changes: it is the kind of format to keep.
        const VL::VideoFormatItem before = g.getVideoFormat();
        if (!g.setVideoNorm(norm)) {
            Error e{GenTL::GC_ERR_ERROR, fmt::format("Grabber::setVideoNorm('{}'): {}", video_norm_text(norm),
                                                     sdk_reason(g.getLastError()))};
            restore_live(g, was_live);
            return nonstd::unexpected(std::move(e));
        }
        return Changed{was_live, before};
    });
    if (!changed)
        return changed.error();
    if (!*changed)
        return {};
    // Keep the kind of format the camera ran, at the new norm's largest size.
    const auto list = get_available_format_descs(*grabber);
    // A list the SDK cannot give leaves no candidates, and then the format is not set.
    const auto candidates = filter_formats_like(list.value_or(BackendList<FormatDescPtr>{}), (*changed)->before);
    const VL::VideoFormatDesc* best = nullptr;
    std::int64_t best_area = 0;
    for (const auto& d : candidates) {
        const std::int64_t area = std::int64_t(d->getMaxSize().cx) * d->getMaxSize().cy;
        // Example: among candidates of 640x480 and 768x576 the second wins with the larger area;
        // on equal areas the first found stays.
        if (best == nullptr || area > best_area) {
            best = d.get();
            best_area = area;
        }
    }
    if (best != nullptr)
        grabber->call(&VL::Grabber::setVideoFormat, best->createVideoFormat(best->getMaxSize()));
    // The description keeps the entries it was built with; writes use the new norm's formats.
    FactorSets unused;
    // current_desc and pixel_format are written here only when a description of the new table
    // makes the running format.
    format_table = build_format_table(*grabber, current_desc, pixel_format, unused);
    // Worked out again at the next read, against the new norm's table.
    followed_ = {};
    const bool was_live = (*changed)->was_live;
    // Live mode restarts in a step of its own, after the format and table work.
    return grabber->step([was_live](VL::Grabber& g) { return restart_live(g, was_live); });
}

// Read and judged by the last error in one step, as the norm is.
Error StreamFormatHandler::get_input_channel(std::uint32_t& value) const
{
    return grabber->step([&](const VL::Grabber& g) -> Error {
        const VL::AnalogChannelItem channel = g.getInputChannel();
        if (const VL::Error error = g.getLastError(); error.isError())
            return sdk_failure(g, "Grabber::getInputChannel", error);
        value = static_cast<std::uint32_t>(channel.getValue());
        return {};
    });
}

// A refusal answers GC_ERR_IO with the SDK's reason and the value that was written.
Error StreamFormatHandler::set_input_channel(std::uint32_t value)
{
    return grabber->step([&](VL::Grabber& g) -> Error {
        if (g.setInputChannel(static_cast<std::int32_t>(value)))
            return {};
        return Error{GenTL::GC_ERR_IO,
                     fmt::format("Grabber::setInputChannel({}): {}", value, sdk_reason(g.getLastError()))};
    });
}

// ====================================================================== description
gg::EnumEntry make_value_entry(std::string name, std::int64_t value)
{
    // An entry with a name and a value but no display name.
    gg::EnumEntry e(std::move(name));
    e.Value = value;
    return e;
}

gg::EnumEntry make_enum_entry(std::string name, std::string display_name, std::int64_t value)
{
    return gg::EnumEntry(std::move(name), std::move(display_name), value);
}

std::vector<std::string> pixel_format_names(FormatTable& table)
{
    std::vector<std::string> out;
    out.reserve(table.size());
    for (const auto& [key, desc] : table)
        out.push_back(pixel_format_name(static_cast<std::int32_t>(key.pixel_format)));
    table.clear();
    return out;
}

// A failed read returns before the first node is added, leaving the builder untouched; afterwards
// the table, factor sets, current description and norm list come from this one build's reads.
Error StreamFormatHandler::build_register_map(GenApiInterfaceBuilder& builder, VDGenTL::Util::VCDPropertyTree& tree,
                                              gg::link_elem locked)
{
    // Every list before the first node: a failure adds nothing.
    const auto running = unless_lost(read_running_format(*grabber));
    if (!running)
        return running.error();
    const auto formats = unless_lost(get_available_format_descs(*grabber));
    if (!formats)
        return formats.error();
    const auto norms = unless_lost(get_available_video_norms(*grabber));
    if (!norms)
        return norms.error();
    const auto channels = unless_lost(get_input_channel_list(*grabber));
    if (!channels)
        return channels.error();

    FactorSets sets;
    format_table = fill_format_table(*formats, *running, current_desc, pixel_format, sets);
    // Cleared so that the first access follows the running format against the new table.
    followed_ = {};
    // Kept for set_video_norm's lookup and for build_video_norm below.
    norm_list = *norms;
    build_pixel_format(builder, locked);
    // Binning is served by the factor features, not as a camera property.
    remove_binning_property(tree);
    build_factors(builder, sets, locked);
    build_size(builder, locked);
    build_frame_rate(builder, locked);
    build_offsets(builder, tree);
    build_payload_size(builder);
    build_video_norm(builder, locked);
    build_input_channel(builder, *channels);
    // Runs last, after every register it may link has been added; targets or writes that are
    // missing are skipped.
    link_invalidators(builder);
    return {};
}

void StreamFormatHandler::link_invalidators(GenApiInterfaceBuilder& builder)
{
    // The writes that change the running format's kind (and with it the
    // size bounds), those that change the size, and those that move the
    // offsets. A register that one of them can change lists it, so that an
    // engine's register cache never outlives the change.
    std::vector<const char*> kind_writes{"PixelFormatRegister", "VideoNormRegister"};
    // The write lists nest: size writes include kind writes, and offset writes include size
    // writes.
    kind_writes.insert(kind_writes.end(), std::begin(factor_registers), std::end(factor_registers));
    std::vector<const char*> size_writes = kind_writes;
    size_writes.insert(size_writes.end(), {"WidthRegister", "HeightRegister"});
    std::vector<const char*> offset_writes = size_writes;
    offset_writes.push_back("OffsetAutoCenterRegister");

    struct Rule {
        std::vector<const char*> targets;
        const std::vector<const char*>* writes;
    };
    std::vector<const char*> kind_targets{"PixelFormatRegister", "WidthMaxRegister", "WidthMin", "WidthInc",
                                          "HeightMaxRegister",   "HeightMin",        "HeightInc"};
    kind_targets.insert(kind_targets.end(), std::begin(factor_registers), std::end(factor_registers));
    // Example: WidthRegister is a target of the size rule, so it gains PixelFormatRegister,
    // VideoNormRegister when that exists, and the factor registers, but not itself; links already
    // present from build_size are not added twice.
    const Rule rules[] = {
        {kind_targets, &kind_writes},
        {{"WidthRegister", "HeightRegister", "AcquisitionFrameRateMin", "AcquisitionFrameRateMax",
          "AcquisitionFrameRateRegister"},
         &size_writes},
        {{"OffsetXRegister", "OffsetXIsLockedRegister", "OffsetXMin", "OffsetXMax", "OffsetXInc", "OffsetYRegister",
          "OffsetYIsLockedRegister", "OffsetYMin", "OffsetYMax", "OffsetYInc"},
         &offset_writes},
    };
    auto& doc = builder.document;
    for (const Rule& rule : rules) {
        for (const char* target : rule.targets) {
            // Integer registers are tried first, then float registers, which hold the frame-rate
            // targets.
            gg::RegisterBase* reg = doc.find<gg::IntReg>(target);
            if (reg == nullptr)
                reg = doc.find<gg::FloatReg>(target);
            if (reg == nullptr)
                continue;
            for (const char* write : *rule.writes) {
                const gg::link_elem l{write};
                // A register does not invalidate itself, a write absent from the document is not
                // linked, and no link is listed twice.
                if (std::string_view(write) != target && doc.contains(write) &&
                    std::find(reg->pInvalidator.begin(), reg->pInvalidator.end(), l) == reg->pInvalidator.end())
                    reg->pInvalidator.push_back(l);
            }
        }
    }
}

void StreamFormatHandler::build_pixel_format(GenApiInterfaceBuilder& builder, const gg::link_elem& locked)
{
    gg::IntReg& reg = builder.add_uint_register(
        "PixelFormatRegister", [this](std::uint32_t& v) { return get_pixel_format(v); },
        [this](std::uint32_t v) { return set_pixel_format(v); });
    // Read every time, as Width and Height are: the camera may change it.
    reg.Cachable = gg::CachingMode::NoCache;
    gg::Enumeration& node = builder.add_enumeration("PixelFormat");
    node.EnumEntry.clear();
    // A set, so each code gives one entry, in ascending order.
    std::set<std::int32_t> codes;
    for (const auto& [key, desc] : format_table)
        codes.insert(static_cast<std::int32_t>(key.pixel_format));
    std::set<std::string> used;
    // Only UnknownPixelFormat can repeat, since the name table holds each code once; the smallest
    // such code keeps the plain name, and a later one, such as 0x12345678, becomes
    // UnknownPixelFormat_12345678.
    for (const std::int32_t code : codes) {
        std::string name = pixel_format_name(code);
        // Entry names must be unique: a second code without a PFNC name
        // carries its value in the name.
        if (used.contains(name))
            name = fmt::format("{}_{:08X}", name, static_cast<std::uint32_t>(code));
        used.insert(name);
        // The register is unsigned: so is every entry's value.
        node.EnumEntry.push_back(make_value_entry(std::move(name), static_cast<std::uint32_t>(code)));
    }
    // GenApi needs at least one entry; a camera without a usable format
    // offers the invalid pixel format, which the register then reads.
    if (node.EnumEntry.empty())
        node.EnumEntry.push_back(make_value_entry(pixel_format_name(0), 0));
    // The feature reads and writes through PixelFormatRegister, which answers from the followed
    // running format.
    node.Value.set_link("PixelFormatRegister");
    node.Streamable = gg::YesNo::Yes;
    node.pIsLocked = locked;
}

void StreamFormatHandler::build_factors(GenApiInterfaceBuilder& builder, const FactorSets& sets,
                                        const gg::link_elem& locked)
{
    struct Factor {
        const char* feature;
        const char* reg;
        GenTL::Producer::Util::Getter<std::uint32_t> get;
        GenTL::Producer::Util::Setter<std::uint32_t> set;
        const std::set<std::int32_t>* values;
    };
    const Factor factors[] = {
        {"BinningHorizontal", "BinningHorizontalRegister",
         [this](std::uint32_t& v) { return get_binning_horizontal(v); },
         [this](std::uint32_t v) { return set_binning_horizontal(v); }, &sets.binning_horizontal},
        {"BinningVertical", "BinningVerticalRegister", [this](std::uint32_t& v) { return get_binning_vertical(v); },
         [this](std::uint32_t v) { return set_binning_vertical(v); }, &sets.binning_vertical},
        {"DecimationHorizontal", "DecimationHorizontalRegister",
         [this](std::uint32_t& v) { return get_decimation_horizontal(v); },
         [this](std::uint32_t v) { return set_decimation_horizontal(v); }, &sets.skipping_horizontal},
        {"DecimationVertical", "DecimationVerticalRegister",
         [this](std::uint32_t& v) { return get_decimation_vertical(v); },
         [this](std::uint32_t v) { return set_decimation_vertical(v); }, &sets.skipping_vertical},
    };
    gg::IntReg* regs[4];
    for (int i = 0; i < 4; ++i)
        regs[i] = &builder.add_uint_register(factors[i].reg, factors[i].get, factors[i].set);
    // Each factor register lists the other three, because a write to one may bring a description
    // with other values for the open factors.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (j != i)
                regs[i]->pInvalidator.push_back(link(factors[j].reg));
    for (const Factor& f : factors) {
        gg::Integer& node = builder.add_integer(f.feature);
        node.Streamable = gg::YesNo::Yes;
        if (!f.values->empty()) {
            // The sets are ordered, so the first value is the minimum and the last the maximum.
            node.Min = gg::ValueOrLink<std::int64_t>::literal(*f.values->begin());
            node.Max = gg::ValueOrLink<std::int64_t>::literal(*f.values->rbegin());
        }
        // Example: when every description has horizontal binning 1, the set is {1}, Min and Max
        // are 1, and the feature is hidden.
        node.Visibility = f.values->size() == 1 ? gg::Visibility::Invisible : gg::Visibility::Expert;
        node.pIsLocked = locked;
        node.Value.set_link(f.reg);
        // Only values some description offers are valid.
        node.ValidValueSet.assign(f.values->begin(), f.values->end());
    }
}

void StreamFormatHandler::build_size(GenApiInterfaceBuilder& builder, const gg::link_elem& locked)
{
    gg::Integer& width_max =
        builder.add_integer_feature("WidthMax", [this](std::uint32_t& v) { return get_width_max(v); });
    gg::IntReg& width_min =
        builder.add_uint_register_ro("WidthMin", [this](std::uint32_t& v) { return get_width_min(v); });
    gg::Integer& height_max =
        builder.add_integer_feature("HeightMax", [this](std::uint32_t& v) { return get_height_max(v); });
    gg::IntReg& height_min =
        builder.add_uint_register_ro("HeightMin", [this](std::uint32_t& v) { return get_height_min(v); });
    builder.add_uint_register_ro("WidthInc", [this](std::uint32_t& v) { return get_width_inc(v); });
    builder.add_uint_register_ro("HeightInc", [this](std::uint32_t& v) { return get_height_inc(v); });
    // The bounds are invalidated by factor writes, and the video norm register is added to
    // WidthMax and HeightMax in build_video_norm when there is one.
    add_factor_invalidators(width_max.pInvalidator);
    add_factor_invalidators(width_min.pInvalidator);
    add_factor_invalidators(height_max.pInvalidator);
    add_factor_invalidators(height_min.pInvalidator);

    gg::IntReg& width_reg = builder.add_uint_register(
        "WidthRegister", [this](std::uint32_t& v) { return get_width(v); },
        [this](std::uint32_t v) { return set_width(v); });
    gg::IntReg& height_reg = builder.add_uint_register(
        "HeightRegister", [this](std::uint32_t& v) { return get_height(v); },
        [this](std::uint32_t v) { return set_height(v); });
    // A width write may land on a format of another height, and a height write on another width,
    // so each register lists the other.
    add_invalidators(width_reg.pInvalidator, {"HeightRegister"});
    add_factor_invalidators(width_reg.pInvalidator);
    add_invalidators(height_reg.pInvalidator, {"WidthRegister"});
    add_factor_invalidators(height_reg.pInvalidator);
    // The camera's format can change without a write of the consumer's (the
    // SDK, another input): an engine must read the size every time, as it
    // reads PayloadSize, or the two disagree.
    width_reg.Cachable = gg::CachingMode::NoCache;
    height_reg.Cachable = gg::CachingMode::NoCache;

    // Bounds and step follow the running format.
    const auto size_feature = [&](const char* name, const char* reg, const char* min, const char* max,
                                  const char* inc) {
        gg::Integer& node = builder.add_integer(name);
        node.Value.set_link(reg);
        node.Streamable = gg::YesNo::Yes;
        node.Min.set_link(min);
        node.Max.set_link(max);
        node.Inc.set_link(inc);
        node.pIsLocked = locked;
    };
    // Both features take their bounds and step from the registers above, so they follow the
    // running format's kind.
    size_feature("Width", "WidthRegister", "WidthMin", "WidthMax", "WidthInc");
    size_feature("Height", "HeightRegister", "HeightMin", "HeightMax", "HeightInc");
}

void StreamFormatHandler::build_frame_rate(GenApiInterfaceBuilder& builder, const gg::link_elem& locked)
{
    // The listed rates belong to the running format, so pixel format, size and factor writes all
    // make the rate and its bounds stale.
    const auto invalidate = [](gg::links& list) {
        add_invalidators(list, {"PixelFormatRegister", "WidthRegister", "HeightRegister"});
        add_factor_invalidators(list);
    };
    gg::FloatReg& min =
        builder.add_float_register_ro("AcquisitionFrameRateMin", [this](double& v) { return get_frame_rate_min(v); });
    gg::FloatReg& max =
        builder.add_float_register_ro("AcquisitionFrameRateMax", [this](double& v) { return get_frame_rate_max(v); });
    invalidate(min.pInvalidator);
    invalidate(max.pInvalidator);
    gg::FloatReg& reg = builder.add_float_register(
        "AcquisitionFrameRateRegister", [this](double& v) { return get_frame_rate(v); },
        [this](double v) { return set_frame_rate(v); });
    invalidate(reg.pInvalidator);
    // A written rate may become the listed rate it stands for: read it back.
    reg.Cachable = gg::CachingMode::WriteAround;

    gg::Float& node = builder.add_float("AcquisitionFrameRate");
    node.Value.set_link("AcquisitionFrameRateRegister");
    node.Streamable = gg::YesNo::Yes;
    node.Min.set_link("AcquisitionFrameRateMin");
    node.Max.set_link("AcquisitionFrameRateMax");
    node.pIsLocked = locked;
}

void StreamFormatHandler::build_payload_size(GenApiInterfaceBuilder& builder)
{
    gg::IntReg& reg =
        builder.add_uint_register_ro("PayloadSizeRegister", [this](std::uint32_t& v) { return get_payload_size(v); });
    // Never cached, so the size is read afresh every time, in step with the uncached Width and
    // Height registers.
    reg.Cachable = gg::CachingMode::NoCache;
    gg::Integer& node = builder.add_integer("PayloadSize");
    node.Value.set_link("PayloadSizeRegister");
    // The node is invalidated by the Width, Height and PixelFormat features, while its register
    // holds no cache.
    add_invalidators(node.pInvalidator, {"Width", "Height", "PixelFormat"});
}

namespace {
// Created only once, so the norm and channel features share one category under Root.
void ensure_analog_category(GenApiInterfaceBuilder& builder)
{
    if (builder.document.find<gg::Category>("AnalogVideo") != nullptr)
        return;
    gg::Category category;
    category.Name = "AnalogVideo";
    category.DisplayName = "Analog Video";
    builder.add_to_category(builder.add_category_node(std::move(category)), "Root");
}
} // namespace

void StreamFormatHandler::build_video_norm(GenApiInterfaceBuilder& builder, const gg::link_elem& locked)
{
    // No norms means no register, enumeration or category.
    if (!norm_list || norm_list->empty())
        return;
    ensure_analog_category(builder);
    builder.add_uint_register(
        "VideoNormRegister", [this](std::uint32_t& v) { return get_video_norm(v); },
        [this](std::uint32_t v) { return set_video_norm(v); });
    gg::Enumeration node;
    node.Name = "VideoNorm";
    node.Description = "Select the analog video standard of the video source. This value has to match the received "
                       "video signal, otherwise the image will not be captured correctly.";
    node.DisplayName = "Video Norm";
    node.Streamable = gg::YesNo::Yes;
    node.Value.set_link("VideoNormRegister");
    node.pIsLocked = locked;
    // Names made from the camera's texts must not repeat a name of the document.
    auto names = gg::names_in(builder.document);
    names.insert(node.Name);
    for (const auto& norm : *norm_list) {
        const std::string text = video_norm_text(norm);
        // Each name is checked against the names already in the document and those taken before
        // it, so two norms with the same text get different names; the text itself becomes the
        // display name.
        std::string name = gg::unused_name(gg::make_identifier(text), names);
        names.insert(name);
        node.EnumEntry.push_back(make_enum_entry(std::move(name), text, norm.getId()));
    }
    builder.add_to_category(builder.add_enumeration_node(std::move(node)), "AnalogVideo");

    // A new norm brings other sizes and frame rates.
    auto& doc = builder.document;
    // find gives null for a node that was not built, and that node is skipped.
    const auto invalidate = [](auto* invalidated) {
        if (invalidated != nullptr)
            invalidated->pInvalidator.push_back(link("VideoNormRegister"));
    };
    invalidate(doc.find<gg::Integer>("WidthMax"));
    invalidate(doc.find<gg::Integer>("HeightMax"));
    invalidate(doc.find<gg::IntReg>("WidthRegister"));
    invalidate(doc.find<gg::IntReg>("HeightRegister"));
    invalidate(doc.find<gg::FloatReg>("AcquisitionFrameRateMin"));
    invalidate(doc.find<gg::FloatReg>("AcquisitionFrameRateMax"));
    invalidate(doc.find<gg::FloatReg>("AcquisitionFrameRateRegister"));
}

void StreamFormatHandler::build_input_channel(GenApiInterfaceBuilder& builder,
                                              const BackendList<VL::AnalogChannelItem>& list)
{
    // No channels means no register, enumeration or category.
    if (!list || list->empty())
        return;
    ensure_analog_category(builder);
    builder.add_uint_register(
        "InputChannelRegister", [this](std::uint32_t& v) { return get_input_channel(v); },
        [this](std::uint32_t v) { return set_input_channel(v); });
    gg::Enumeration node;
    node.Name = "InputChannel";
    node.Description = "Select the input channel to capture analog video from";
    node.DisplayName = "Input Channel";
    node.Streamable = gg::YesNo::Yes;
    node.Value.set_link("InputChannelRegister");
    auto names = gg::names_in(builder.document);
    names.insert(node.Name);
    for (const auto& channel : *list) {
        // The SDK answers a name it cannot give as no name: the entry is
        // then named after the channel's number, which stays true.
        const std::string text = utf8(channel.toString_());
        std::string name =
            gg::unused_name(text.empty() ? gg::make_identifier(fmt::format("Channel{}", channel.getValue()))
                                         : gg::make_identifier(text),
                            names);
        names.insert(name);
        // The display name keeps the SDK's text, which is empty for a channel named after its
        // number.
        node.EnumEntry.push_back(make_enum_entry(std::move(name), text, channel.getValue()));
    }
    builder.add_to_category(builder.add_enumeration_node(std::move(node)), "AnalogVideo");
}

} // namespace VDGenTL::GenICam
