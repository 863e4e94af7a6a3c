// The format model's pure operations (size snapping, choice of a format for
// a requested size, filtering) and its readers of the SDK's lists.
#include "VideoFormats.hpp"

#include "sdk_fixture.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace {

using namespace VDGenTL::GenICam;
using VidorraLib::SIZE;
using VidorraLib::VideoFormatDesc;
using VidorraLib::VideoFormatItem;
namespace st = VidorraLib::subtype;

// Wraps a C description in a shared VideoFormatDesc. Step and factors default to 1.
FormatDescPtr desc(const VidorraLib::GUID& subtype, int32_t min_w, int32_t min_h, int32_t max_w, int32_t max_h,
                   int32_t step_w = 1, int32_t step_h = 1, int32_t bh = 1, int32_t bv = 1, int32_t sh = 1,
                   int32_t sv = 1)
{
    vd_format_desc d{};
    d.subtype = subtype.to_c();
    d.min_size = {min_w, min_h};
    d.max_size = {max_w, max_h};
    d.step_size = {step_w, step_h};
    d.binning_h = bh;
    d.binning_v = bv;
    d.skipping_h = sh;
    d.skipping_v = sv;
    return VidorraLib::make_smart<VideoFormatDesc>(VideoFormatDesc::from_c(d));
}
// Minimum equals maximum, so the description holds exactly one size.
FormatDescPtr fixed(int32_t w, int32_t h) { return desc(st::Y800, w, h, w, h); }

// An invalid format becomes nullopt, so a failed choice compares equal to an expected
// std::nullopt.
std::optional<SIZE> size_of(const VideoFormatItem& f)
{
    if (!f.isValid())
        return std::nullopt;
    return f.getSize();
}

// The grid starts at the minimum. A value rounds up only when it has grown past the reference, and
// otherwise rounds down. The result is clamped into [min, max].
TEST(SnapToRange, ClampsAndRoundsTowardTheDirectionOfChange)
{
    struct Case {
        int32_t min, max, step, value;
        std::optional<int32_t> reference;
        int32_t expected;
    };
    constexpr int32_t big = std::numeric_limits<int32_t>::max();
    constexpr int32_t small = std::numeric_limits<int32_t>::min();
    // For example, in 16..1280 with step 16, the value 100 lies between 96 and 112. With reference
    // 64 it has grown, so it becomes 112; with no reference it becomes 96. In the int32 cases, big
    // minus small is 4294967295, which is a multiple of 3, so big itself lies on the step-3 grid.
    const Case cases[] = {
        {16, 1280, 16, 100, std::nullopt, 96},
        {16, 1280, 16, 100, 64, 112}, // grew beyond the reference: up
        {16, 1280, 16, 100, 100, 96}, // not beyond: down
        {16, 1280, 16, 100, 120, 96},
        {16, 1280, 16, 112, 0, 112}, // on the grid
        {16, 1280, 16, 8, 0, 16},
        {16, 1280, 16, 2000, 0, 1280},
        {16, 1280, 16, 1280, 0, 1280},
        // A maximum off the grid: rounding up would leave the range.
        {0, 100, 30, 95, 0, 90},
        {0, 100, 30, 70, 0, 90},
        // A step below 1 leaves every value on the grid.
        {0, 100, 0, 37, 0, 37},
        {0, 100, -4, 37, 0, 37},
        // The whole int32 range without overflow.
        {small, big, 3, big - 1, 0, big},
        {small, big, 2, big, small, big - 1},
    };
    // The failure message shows each case's inputs; a missing reference prints as -1.
    for (const auto& c : cases)
        EXPECT_EQ(snap_to_range(c.min, c.max, c.step, c.value, c.reference), c.expected)
            << c.min << ".." << c.max << " step " << c.step << " value " << c.value << " ref "
            << c.reference.value_or(-1);
}

TEST(SnapToRange, WidthAndHeightUseTheirAxis)
{
    auto d = desc(st::Y800, 16, 8, 1280, 960, 16, 8);
    // The width grid is 16, 32, and so on, and the height grid is 8, 16, and so on. With no
    // reference, 100 becomes 96 and 101 becomes 96; with reference 0, height 101 has grown and
    // becomes 104.
    EXPECT_EQ(snap_width(*d, 100, std::nullopt), 96);
    EXPECT_EQ(snap_height(*d, 101, std::nullopt), 96);
    EXPECT_EQ(snap_height(*d, 101, 0), 104);
    // The reference is the 640x480 running size. 100x101 is smaller on both axes, so it rounds
    // down to 96x96; 700x500 is larger, so it rounds up to 704x504.
    EXPECT_EQ(size_of(make_snapped_format(*d, 100, 101, SIZE{640, 480})), (SIZE{96, 96}));
    EXPECT_EQ(size_of(make_snapped_format(*d, 700, 500, SIZE{640, 480})), (SIZE{704, 504}));
}

// Inside the range the distance is 0; outside, it is the gap to the nearer edge. 100 minus
// INT32_MIN does not fit in an int32, and the result is capped at INT32_MAX.
TEST(Distance, IsHowFarOutsideTheRange)
{
    auto d = desc(st::Y800, 100, 50, 200, 150);
    EXPECT_EQ(width_distance(*d, 40), 60);
    EXPECT_EQ(width_distance(*d, 100), 0);
    EXPECT_EQ(width_distance(*d, 250), 50);
    EXPECT_EQ(height_distance(*d, 10), 40);
    EXPECT_EQ(height_distance(*d, 151), 1);
    EXPECT_EQ(width_distance(*d, std::numeric_limits<int32_t>::min()), std::numeric_limits<int32_t>::max());
}

struct ChoiceCase {
    const char* what;
    bool width; // else height
    int32_t value;
    std::optional<SIZE> expected;
};

// Each case asks for one axis only; the other axis comes from the reference size, unless the
// chosen description fixes it.
void check_choices(const std::vector<FormatDescPtr>& descs, SIZE reference, const std::vector<ChoiceCase>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto f = c.width ? choose_video_format(descs, RequestedWidth{c.value}, reference)
                               : choose_video_format(descs, RequestedHeight{c.value}, reference);
        EXPECT_EQ(size_of(f), c.expected);
    }
}

// When no description holds the requested width, the choice jumps to the nearest edge in the
// direction of change, for example from 640 up to 1000 and on to 1280x960. A width that one
// description holds but that does not fit with the kept height 480, such as 1280 or 320, gives no
// format.
TEST(ChooseVideoFormat, FixedSizesMoveToTheNearestEdgeInTheDirectionOfChange)
{
    check_choices({fixed(320, 240), fixed(640, 480), fixed(1280, 960)}, SIZE{640, 480},
                  {
                      {"width 1000", true, 1000, SIZE{1280, 960}},
                      {"width 500", true, 500, SIZE{320, 240}},
                      {"width 1280: no description holds 1280x480", true, 1280, std::nullopt},
                      {"width 320", true, 320, std::nullopt},
                      {"width 640 stays", true, 640, SIZE{640, 480}},
                      {"height 700", false, 700, SIZE{1280, 960}},
                      {"height 300", false, 300, SIZE{320, 240}},
                  });
}

TEST(ChooseVideoFormat, ARangeSnapsOntoItsGrid)
{
    // 500 is above 480 and rounds up to 504; 470 is below it and rounds down to 464. No edge lies
    // above 2000 or below width 0, so both of those fail.
    check_choices({desc(st::Y800, 16, 8, 1280, 960, 16, 8)}, SIZE{640, 480},
                  {
                      {"height 500 grows: up", false, 500, SIZE{640, 504}},
                      {"height 470 shrinks: down", false, 470, SIZE{640, 464}},
                      {"height 2000", false, 2000, std::nullopt},
                      {"width 1000", true, 1000, SIZE{1008, 480}},
                      {"width 0", true, 0, std::nullopt},
                  });
}

TEST(ChooseVideoFormat, OfEqualEdgesTheOneHoldingTheOtherAxisWins)
{
    // Height 300 shrinks from 480. Both descriptions have their edge at 240, but only the range
    // one also holds width 640 (480 + 10*16), so it wins.
    check_choices({fixed(320, 240), desc(st::Y800, 480, 240, 800, 240, 16, 1)}, SIZE{640, 480},
                  {
                      {"height 300", false, 300, SIZE{640, 240}},
                  });
    // Equal in both keys: the earlier description.
    const auto a = desc(st::Y800, 40, 40, 40, 40);
    const auto b = desc(st::Y16, 40, 40, 40, 40);
    // Both orders are checked, to show the tie goes to list position and not to subtype.
    for (const auto& order : {std::vector{a, b}, std::vector{b, a}}) {
        const auto f = choose_video_format(order, RequestedWidth{50}, SIZE{640, 480});
        ASSERT_TRUE(f.isValid());
        EXPECT_EQ(f.getSubtype(), order.front()->getSubtype());
    }
}

TEST(FilterFormatsLike, KeepsListOrderAndDropsOtherKinds)
{
    const BackendList<FormatDescPtr> list = VidorraLib::make_smart<std::vector<FormatDescPtr>>(std::vector{
        desc(st::Y800, 16, 8, 1280, 960, 16, 8),
        desc(st::Y16, 16, 8, 1280, 960, 16, 8),
        desc(st::Y800, 16, 8, 640, 480, 16, 8, 1, 1, 1, 2), // other vertical skipping
        desc(st::Y800, 16, 8, 640, 480, 16, 8, 2, 2),
        desc(st::Y800, 32, 16, 320, 240, 16, 8),
    });
    // The reference format is 640x480 Y800 with all factors 1. Only descriptions with the same
    // subtype and factors are kept, whatever their sizes.
    const auto like = (*list)[0]->createVideoFormat(640, 480);
    ASSERT_TRUE(like.isValid());
    const auto out = filter_formats_like(list, like);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].get(), (*list)[0].get());
    EXPECT_EQ(out[1].get(), (*list)[4].get());
    EXPECT_TRUE(filter_formats_like(BackendList<FormatDescPtr>{}, like).empty());
}

TEST(TotalFactor, IsBinningTimesSkipping)
{
    const auto d = desc(st::Y800, 16, 8, 640, 480, 16, 8, 2, 4, 3, 1);
    // The horizontal factor is 2*3=6 and the vertical one 4*1=4.
    EXPECT_EQ(total_factor_horizontal(d), 6);
    EXPECT_EQ(total_factor_vertical(d), 4);
}

// ---------------------------------------------------------------- list readers
class ListReaders : public sdk_test::SdkTest {
protected:
    static void open_shared(const VDGenTL::SharedGrabber& g, const char* name)
    {
        g.step([&](VidorraLib::Grabber& raw) { open(raw, name); });
    }
};

TEST_F(ListReaders, AListWithElementsIsTakenWholeWhateverTheLastError)
{
    // The SDK list holds 7.5*(i+1) for i = 0..2.
    const auto sdk = VidorraLib::dvector<double>::build(3, [](uint64_t i) { return 7.5 * double(i + 1); });
    const auto list = copy_sdk_list<double>(sdk, VidorraLib::Error(VD_ERR_INJECTED, u"failed"));
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<double>{7.5, 15, 22.5}));
}

TEST_F(ListReaders, AnEmptyListIsNullOnlyWhenTheSdkReportsAnError)
{
    // An empty list with no error is a real empty result and is returned as non-null.
    const auto empty_ok = copy_sdk_list<double>(VidorraLib::dvector<double>{}, VidorraLib::Error{});
    ASSERT_TRUE(empty_ok);
    EXPECT_TRUE(empty_ok->empty());
    EXPECT_FALSE(copy_sdk_list<double>(VidorraLib::dvector<double>{}, VidorraLib::Error(VD_ERR_INJECTED, u"failed")));
}

TEST_F(ListReaders, ComposedReadersFollowTheCurrentNorm)
{
    VDGenTL::SharedGrabber mono;
    open_shared(mono, sdk_test::kMono);
    const auto descs = get_available_format_descs(mono);
    ASSERT_TRUE(descs);
    // The mono camera's six descriptions in SDK order: Y800 at index 0 and Y16 at index 4.
    ASSERT_EQ((*descs)->size(), 6u);
    EXPECT_EQ((**descs)[0]->getSubtype(), st::Y800);
    EXPECT_EQ((**descs)[4]->getSubtype(), st::Y16);
    // A camera without norms or channels has empty lists: that is no failure.
    const auto no_norms = get_available_video_norms(mono);
    ASSERT_TRUE(no_norms);
    EXPECT_TRUE((*no_norms)->empty());
    const auto no_channels = get_input_channel_list(mono);
    ASSERT_TRUE(no_channels);
    EXPECT_TRUE((*no_channels)->empty());

    VDGenTL::SharedGrabber analog;
    open_shared(analog, sdk_test::kAnalog);
    const auto norms = get_available_video_norms(analog);
    ASSERT_TRUE(norms);
    ASSERT_EQ((*norms)->size(), 3u);
    EXPECT_EQ((**norms)[0].getId(), 1);
    EXPECT_EQ((**norms)[2].getId(), 0x100);
    // The description list depends on the current norm: 7 entries before norm [2] is set and 2
    // after.
    EXPECT_EQ((*get_available_format_descs(analog))->size(), 7u);
    ASSERT_TRUE(analog.call(&VidorraLib::Grabber::setVideoNorm, (**norms)[2]));
    EXPECT_EQ((*get_available_format_descs(analog))->size(), 2u);
    const auto channels = get_input_channel_list(analog);
    ASSERT_TRUE(channels);
    EXPECT_EQ((*channels)->size(), 3u);
}

TEST_F(ListReaders, FormatDescriptionNamesAreTheirTexts)
{
    VDGenTL::SharedGrabber g;
    open_shared(g, sdk_test::kColor);
    const auto descs = get_available_format_descs(g);
    ASSERT_TRUE(descs);
    const auto names = format_desc_names(**descs);
    ASSERT_EQ(names.size(), (*descs)->size());
    // The name is the subtype followed by the maximum size.
    EXPECT_EQ(names[0], "RGB24 (320x240)");
}

// A list the SDK cannot give names the call and the SDK's text; a lost
// device answers as every read that needs the device does.
TEST_F(ListReaders, AFailedListAnswersWhyAndALostDeviceAnswersMinus10000)
{
    VDGenTL::SharedGrabber g;
    open_shared(g, sdk_test::kAnalog);
    ASSERT_EQ(sdk_test::ctl().inject_failure("Grabber::getAvailableVideoNorms_", 0, 1, 0), VDSIM_OK);
    const auto failed = get_available_video_norms(g);
    ASSERT_FALSE(failed);
    // An SDK failure maps to GC_ERR_ERROR, and the message is the call name followed by "(): " and
    // the SDK's text.
    EXPECT_EQ(failed.error().code, GenTL::GC_ERR_ERROR);
    EXPECT_EQ(failed.error().message,
              "Grabber::getAvailableVideoNorms_(): Injected failure: Grabber::getAvailableVideoNorms_");

    ASSERT_EQ(sdk_test::ctl().lose_camera(sdk_test::kAnalog), VDSIM_OK);
    // A successful read maps to GC_ERR_SUCCESS, so success and failure can be compared by code
    // alone.
    const auto code = [](const auto& read) { return read ? GenTL::GC_ERR_SUCCESS : read.error().code; };
    EXPECT_EQ(code(get_available_format_descs(g)), device_invalid_code);
    EXPECT_EQ(code(get_available_video_norms(g)), device_invalid_code);
    EXPECT_EQ(code(read_running_format(g)), device_invalid_code);
    EXPECT_EQ(code(read_frame_rate(g)), device_invalid_code);
}

} // namespace
