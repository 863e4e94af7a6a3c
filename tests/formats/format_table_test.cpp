// The format table of the camera's current norm and its look-ups.
#include "PixelFormats.hpp"
#include "StreamFormatHandler.hpp"

#include "sdk_fixture.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace VDGenTL::GenICam;
using VidorraLib::GUID;
namespace st = VidorraLib::subtype;

constexpr uint32_t kMono8 = 0x01080001;
constexpr uint32_t kMono16 = 0x01100007;

// Builds one simulator format entry from a media subtype's FourCC text, a size range and a step.
// The four trailing factors are horizontal and vertical binning, then horizontal and vertical
// skipping, and all default to 1.
vdsim_format_def format_range(const char* subtype, int32_t min_w, int32_t min_h, int32_t max_w, int32_t max_h,
                              int32_t step_w, int32_t step_h, int32_t bh = 1, int32_t bv = 1, int32_t sh = 1,
                              int32_t sv = 1)
{
    return vdsim_format_def{subtype, min_w, min_h, max_w, max_h, step_w, step_h, bh, bv, sh, sv};
}

// Each test opens one simulated camera through a shared grabber and builds the handler's table by
// hand. The tests then read and set the handler's table, current description and pixel format
// directly.
class FormatTable : public sdk_test::SdkTest {
protected:
    // The handler was built from grabber.get(), so it is reset before the grabber it points at is
    // destroyed.
    void TearDown() override
    {
        handler.reset();
        grabber.reset();
        SdkTest::TearDown();
    }
    void open_camera(const char* name, std::vector<vdsim_format_def> formats = {})
    {
        // An empty list keeps the camera's own formats. A failed ASSERT here only leaves this
        // helper, so the test body still runs after it.
        if (!formats.empty()) {
            ASSERT_EQ(sdk_test::ctl().set_formats(name, 0, formats.data(), uint32_t(formats.size())), VDSIM_OK);
        }
        grabber = std::make_unique<VDGenTL::SharedGrabber>();
        grabber->step([&](VidorraLib::Grabber& g) { open(g, name); });
        // The handler gets a non-owning pointer; the fixture keeps the grabber alive.
        handler = std::make_unique<StreamFormatHandler>(grabber.get());
    }
    // Builds the handler's table as the description build does.
    void build_table()
    {
        // build_format_table only adds factors to the sets it is given, so they are cleared first;
        // otherwise factors from an earlier build would stay in them.
        sets = FactorSets{};
        // current_desc and pixel_format are passed in as well, and the tests show that building
        // can replace both.
        handler->format_table =
            StreamFormatHandler::build_format_table(*grabber, handler->current_desc, handler->pixel_format, sets);
    }
    std::vector<FormatKey> keys() const
    {
        std::vector<FormatKey> out;
        // The table is ordered by key, so keys come out sorted by pixel format, then by binning
        // horizontal, binning vertical, skipping horizontal and skipping vertical, as the expected
        // lists are written.
        for (const auto& [k, d] : handler->format_table)
            out.push_back(k);
        return out;
    }

    std::unique_ptr<VDGenTL::SharedGrabber> grabber;
    std::unique_ptr<StreamFormatHandler> handler;
    FactorSets sets;
};

// The default mono camera has six descriptions. The factor sets are the union over all of them,
// and the current description is the one that holds the running 1280x960 Mono8 format.
TEST_F(FormatTable, HoldsEveryDescriptionOfTheNormByKey)
{
    open_camera(sdk_test::kMono);
    build_table();
    EXPECT_EQ(keys(), (std::vector<FormatKey>{{kMono8, 1, 1, 1, 1},
                                              {kMono8, 1, 1, 2, 2},
                                              {kMono8, 2, 2, 1, 1},
                                              {kMono8, 4, 4, 1, 1},
                                              {kMono16, 1, 1, 1, 1},
                                              {kMono16, 2, 2, 1, 1}}));
    EXPECT_EQ(sets.binning_horizontal, (std::set<int32_t>{1, 2, 4}));
    EXPECT_EQ(sets.binning_vertical, (std::set<int32_t>{1, 2, 4}));
    EXPECT_EQ(sets.skipping_horizontal, (std::set<int32_t>{1, 2}));
    EXPECT_EQ(sets.skipping_vertical, (std::set<int32_t>{1, 2}));
    ASSERT_TRUE(handler->current_desc);
    EXPECT_EQ(handler->current_desc->getMaxSize(), (VidorraLib::SIZE{1280, 960}));
    EXPECT_EQ(handler->current_desc->getBinningH(), 1);
    EXPECT_EQ(handler->pixel_format, kMono8);
}

TEST_F(FormatTable, TheLaterDescriptionOfAKeyWinsButTheCurrentOneIsTheLastThatMatches)
{
    // Both are Y800 at factor 1: one key. The camera runs 1280x960, which
    // only the first holds.
    open_camera(sdk_test::kMono,
                {format_range("Y800", 16, 8, 1280, 960, 16, 8), format_range("Y800", 320, 240, 320, 240, 1, 1)});
    build_table();
    // The second entry overwrote the first under the shared key (Mono8, 1, 1, 1, 1), so the table
    // holds only the 320x240 one.
    ASSERT_EQ(handler->format_table.size(), 1u);
    EXPECT_EQ(handler->format_table.begin()->second->getMaxSize(), (VidorraLib::SIZE{320, 240}));
    ASSERT_TRUE(handler->current_desc);
    EXPECT_EQ(handler->current_desc->getMaxSize(), (VidorraLib::SIZE{1280, 960}));

    // Two that both hold the running format: the later one is current.
    grabber.reset();
    handler.reset();
    open_camera(sdk_test::kMono,
                {format_range("Y800", 16, 8, 1280, 960, 16, 8), format_range("Y800", 32, 16, 1280, 960, 16, 8)});
    build_table();
    ASSERT_TRUE(handler->current_desc);
    EXPECT_EQ(handler->current_desc->getMinSize(), (VidorraLib::SIZE{32, 16}));
}

TEST_F(FormatTable, UnlistedSubtypesEnterByTheirFirst32BitsAndBayerStaysOut)
{
    open_camera(sdk_test::kMono,
                {format_range("Y800", 16, 8, 1280, 960, 16, 8), format_range("YGB0", 16, 8, 640, 480, 16, 8, 3, 3),
                 format_range("BY8 ", 16, 8, 640, 480, 16, 8, 8, 8)});
    build_table();
    // YGB0 is not in the subtype map, so its key uses the subtype's first 32 bits, with binning 3.
    // BY8 maps to no table format and is left out, so its binning 8 never reaches the sets.
    EXPECT_EQ(keys(), (std::vector<FormatKey>{{kMono8, 1, 1, 1, 1}, {st::YGB0.data1, 3, 3, 1, 1}}));
    EXPECT_EQ(sets.binning_horizontal, (std::set<int32_t>{1, 3}));
}

TEST_F(FormatTable, WithoutAMatchTheCurrentDescriptionStays)
{
    open_camera(sdk_test::kMono);
    build_table();
    const FormatDescPtr before = handler->current_desc;
    // Once the camera is lost the SDK list reads as empty. Nothing matches, so the build leaves
    // current_desc and pixel_format as they were.
    ASSERT_EQ(sdk_test::ctl().lose_camera(sdk_test::kMono), VDSIM_OK);
    build_table();
    EXPECT_TRUE(handler->format_table.empty());
    EXPECT_EQ(handler->current_desc.get(), before.get());
    EXPECT_EQ(handler->pixel_format, kMono8);
}

TEST_F(FormatTable, FindFormatKeepsTheCurrentFactors)
{
    open_camera(sdk_test::kMono);
    EXPECT_FALSE(handler->find_format(kMono8)) << "no table, no current description";
    build_table();
    // find_format looks up the key that has the current description's four factors and the given
    // pixel format.
    auto d = handler->find_format(kMono16);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getSubtype(), st::Y16);
    EXPECT_EQ(d->getBinningH(), 1);
    // at() throws on a missing key; both keys used here are in the default table.
    handler->current_desc = handler->format_table.at({kMono8, 4, 4, 1, 1});
    EXPECT_FALSE(handler->find_format(kMono16)) << "Mono16 has no binning 4";
    handler->current_desc = handler->format_table.at({kMono8, 2, 2, 1, 1});
    d = handler->find_format(kMono16);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getBinningH(), 2);
    // The mono camera's table has no entry for this pixel format at any factor.
    EXPECT_FALSE(handler->find_format(0x02180015));
}

TEST_F(FormatTable, FindClosestFormatPrefersTheSmallerKeyOfEqualCost)
{
    open_camera(sdk_test::kMono,
                {format_range("Y800", 16, 8, 1280, 960, 16, 8), format_range("Y800", 16, 8, 640, 480, 16, 8, 2, 2),
                 format_range("Y800", 16, 8, 640, 480, 16, 8, 2, 1, 1, 2),
                 format_range("Y16 ", 16, 8, 640, 480, 16, 8, 2, 1, 1, 1)});
    build_table();
    ASSERT_EQ(handler->current_desc->getBinningH(), 1);
    // Binning 2 given: (2,2,1,1) and (2,1,1,2) both differ in one factor by
    // 1; (2,1,1,2) has the smaller key. Y16's (2,1,1,1) is of another format.
    auto d = handler->find_closest_format(kMono8, 2, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(d);
    EXPECT_EQ(make_format_key(kMono8, *d), (FormatKey{kMono8, 2, 1, 1, 2}));
    d = handler->find_closest_format(kMono8, 2, 2, std::nullopt, std::nullopt);
    ASSERT_TRUE(d);
    EXPECT_EQ(make_format_key(kMono8, *d), (FormatKey{kMono8, 2, 2, 1, 1}));
    // No Mono8 entry has binning 3.
    EXPECT_FALSE(handler->find_closest_format(kMono8, 3, std::nullopt, std::nullopt, std::nullopt));
    // No Mono8 entry has both vertical binning 2 and vertical skipping 2.
    EXPECT_FALSE(handler->find_closest_format(kMono8, std::nullopt, 2, std::nullopt, 2));
}

TEST_F(FormatTable, FindClosestFormatNeedsACurrentDescription)
{
    open_camera(sdk_test::kMono);
    build_table();
    handler->current_desc.reset();
    // The table still holds (Mono8,1,1,1,1); the lookup fails only because no current description
    // exists to measure costs from.
    EXPECT_FALSE(handler->find_closest_format(kMono8, 1, std::nullopt, std::nullopt, std::nullopt));
}

} // namespace
