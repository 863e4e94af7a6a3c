#pragma once
// The camera's video-format model as the format features use it: the SDK's
// lists copied into shared vectors, the format table keyed by pixel format
// and factors, and the choice of a description and size for a requested
// width or height.
#include "Error.hpp"
#include "SharedGrabber.hpp"

#include "gentl_base/expected.hpp"
#include "vidorra/vidorra.hpp"

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace VDGenTL::GenICam {

// Code of a feature that needs an open device while the device is gone.
inline constexpr GenTL::GC_ERROR device_invalid_code = -10000;

using FormatDescPtr = VidorraLib::smart_ptr<VidorraLib::VideoFormatDesc>;

// A list the backend copied from the SDK, in the SDK's order.
template <class T>
using BackendList = VidorraLib::smart_ptr<std::vector<T>>;

// ------------------------------------------------------------------ judging SDK calls
// Each works inside one step of the grabber (SharedGrabber::step), right
// after the call it judges, so that the grabber's last error is that call's.

// Why the SDK failed a call: its text of the error, or, when it left none
// (a refusal with the last error clear), that it gave no reason.
std::string sdk_reason(const VidorraLib::Error& error);
// A call the SDK failed: -1001 "<call>(): <sdk_reason>".
GenTL::Error sdk_call_error(std::string_view call, const VidorraLib::Error& error);
// Whether the device is there: no error when it is, -10000 when the SDK
// says it is not (as every read that needs the device answers), -1001
// (sdk_call_error of "Grabber::isDevValid") when the SDK cannot tell.
GenTL::Error device_state(const VidorraLib::Grabber& grabber);
// A failed call: -10000 when the device is gone, else its sdk_call_error.
GenTL::Error sdk_failure(const VidorraLib::Grabber& grabber, std::string_view call, const VidorraLib::Error& error);
// What the call named `call` answered: the answer, or the call's failure
// (sdk_failure) when answered(answer) finds nothing in it and the grabber's
// last error reports one. Nothing without an error is a real answer (no
// device, an empty list).
template <class T, class Answered>
nonstd::expected<T, GenTL::Error> judge_answer(const VidorraLib::Grabber& grabber, std::string_view call, T answer,
                                               Answered answered)
{
    if (std::invoke(answered, std::as_const(answer)))
        return answer;
    if (const VidorraLib::Error error = grabber.getLastError(); error.isError())
        return nonstd::unexpected(sdk_failure(grabber, call, error));
    return answer;
}
// An SDK list copied in its order; null when it is empty and the last
// error read with it reports a failure (an empty list without one is a
// real one).
template <class T, class S>
BackendList<T> copy_sdk_list(const VidorraLib::dvector<S>& list, const VidorraLib::Error& last_error)
{
    if (list.empty() && last_error.isError())
        return {};
    return VidorraLib::make_smart<std::vector<T>>(list.begin(), list.end());
}

// The device check of a feature that needs the device, in a step of its
// own: -10000 when isDevValid is false.
GenTL::Error check_device(const SharedGrabber& grabber);

// What a description build takes from a read: the failure of a lost camera
// (device_invalid_code, as every read that needs the device answers) stands
// as a value-initialised T (an invalid item, a null list), so that the
// camera is described without what it can no longer tell; any other failure
// is the build's.
template <class T>
nonstd::expected<T, GenTL::Error> unless_lost(nonstd::expected<T, GenTL::Error> read)
{
    if (!read && read.error().code == device_invalid_code)
        return T{};
    return read;
}

// ------------------------------------------------------------------ list readers
// A list read from the SDK, never null, or the failure that kept the SDK
// from giving it (sdk_failure). Each reader is one step.
template <class T>
using ListRead = nonstd::expected<BackendList<T>, GenTL::Error>;

ListRead<double> get_fps_list(const SharedGrabber& grabber, const VidorraLib::VideoFormatItem& format);
// Empty for a camera without input channels (the SDK answers
// VD_ERR_NOT_AVAILABLE).
ListRead<VidorraLib::AnalogChannelItem> get_input_channel_list(const SharedGrabber& grabber);
// The descriptions of the grabber's current video norm (any norm for a
// camera without norms). A failure to tell the norm is the read's.
ListRead<FormatDescPtr> get_available_format_descs(const SharedGrabber& grabber);
// Empty for a camera without video norms (VD_ERR_NOT_AVAILABLE).
ListRead<VidorraLib::VideoNormItem> get_available_video_norms(const SharedGrabber& grabber);

// ------------------------------------------------------------------ format table
// Ordered field by field: the pixel format unsigned, the factors signed.
struct FormatKey {
    std::uint32_t pixel_format = 0;
    std::int32_t binning_horizontal = 1;
    std::int32_t binning_vertical = 1;
    std::int32_t skipping_horizontal = 1;
    std::int32_t skipping_vertical = 1;

    friend auto operator<=>(const FormatKey&, const FormatKey&) = default;
};

using FormatTable = std::map<FormatKey, FormatDescPtr>;

// The factor values of every description that entered a format table.
struct FactorSets {
    std::set<std::int32_t> binning_horizontal;
    std::set<std::int32_t> binning_vertical;
    std::set<std::int32_t> skipping_horizontal;
    std::set<std::int32_t> skipping_vertical;
};

FormatKey make_format_key(std::uint32_t pixel_format, const VidorraLib::VideoFormatDesc& desc);

// binning × skipping of a description, per axis.
std::int32_t total_factor_horizontal(const FormatDescPtr& desc);
std::int32_t total_factor_vertical(const FormatDescPtr& desc);

// ------------------------------------------------------------------ size choice
// The descriptions of the list (in list order) with the subtype and the four
// factors of like. A null list gives none.
std::vector<FormatDescPtr> filter_formats_like(const BackendList<FormatDescPtr>& list,
                                               const VidorraLib::VideoFormatItem& like);

struct RequestedWidth {
    std::int32_t value;
};
struct RequestedHeight {
    std::int32_t value;
};

// A format for a requested height (or width) from descriptions in priority
// order, the other axis taken from the running size; an invalid item when
// nothing fits.
VidorraLib::VideoFormatItem choose_video_format(const std::vector<FormatDescPtr>& descriptions, RequestedHeight height,
                                                VidorraLib::SIZE reference);
VidorraLib::VideoFormatItem choose_video_format(const std::vector<FormatDescPtr>& descriptions, RequestedWidth width,
                                                VidorraLib::SIZE reference);

// The description's format at the snapped size (both axes, referenced).
VidorraLib::VideoFormatItem make_snapped_format(const VidorraLib::VideoFormatDesc& description, std::int32_t width,
                                                std::int32_t height, VidorraLib::SIZE reference);
std::int32_t snap_width(const VidorraLib::VideoFormatDesc& description, std::int32_t value,
                        std::optional<std::int32_t> reference);
std::int32_t snap_height(const VidorraLib::VideoFormatDesc& description, std::int32_t value,
                         std::optional<std::int32_t> reference);
// Clamps into [min, max]; a value between two grid points goes up when it
// grew beyond the reference, else down. Never beyond max: when the grid
// point above lies past max, the one below is taken. A step below 1 counts
// as 1.
std::int32_t snap_to_range(std::int32_t min, std::int32_t max, std::int32_t step, std::int32_t value,
                           std::optional<std::int32_t> reference);

// ------------------------------------------------------------------ nearest offered size
// One axis of the sizes some descriptions offer: Min and Max are the
// smallest and largest size offered, and every offered size lies on
// Min + k * Inc (Inc as large as that allows, at least 1).
struct SizeGrid {
    std::int32_t min = 0;
    std::int32_t max = 0;
    std::int32_t inc = 1;
};
// Null when the list holds no description.
std::optional<SizeGrid> width_grid(const std::vector<FormatDescPtr>& descriptions);
std::optional<SizeGrid> height_grid(const std::vector<FormatDescPtr>& descriptions);

// The point of min + k * step (k >= 0, at most max) nearest to value; of two
// equally near ones the smaller. A step below 1 counts as 1.
std::int32_t nearest_on_grid(std::int32_t min, std::int32_t max, std::int32_t step, std::int32_t value);

struct NearestFormat {
    FormatDescPtr description; // null when the list held none
    VidorraLib::VideoFormatItem format;
};
// The size among the descriptions' offered sizes nearest to the request.
// An axis that is not requested aims at the running size. With one axis
// requested, its distance decides and the other axis's breaks ties; with
// both, the sum of the two. Of equally near sizes the earliest description's.
NearestFormat nearest_format(const std::vector<FormatDescPtr>& descriptions, std::optional<std::int32_t> width,
                             std::optional<std::int32_t> height, VidorraLib::SIZE running);

// How far a value lies outside the description's range (0 inside).
std::int32_t width_distance(const VidorraLib::VideoFormatDesc& description, std::int32_t width);
std::int32_t height_distance(const VidorraLib::VideoFormatDesc& description, std::int32_t height);

// Display texts of the descriptions, in order.
std::vector<std::string> format_desc_names(const std::vector<FormatDescPtr>& descriptions);

// The format the grabber runs, in one step. When the SDK cannot tell, its
// failure (sdk_failure). An answer of no format at all is not a failure.
nonstd::expected<VidorraLib::VideoFormatItem, GenTL::Error> read_running_format(const SharedGrabber& grabber);
// The same for a read that needs the device, with its device check
// (check_device) in the same step: one lock for the hot reads.
nonstd::expected<VidorraLib::VideoFormatItem, GenTL::Error> read_device_format(const SharedGrabber& grabber);
// The frame rate the camera runs, in one step; its failure when the SDK
// cannot tell.
nonstd::expected<double, GenTL::Error> read_frame_rate(const SharedGrabber& grabber);

} // namespace VDGenTL::GenICam
