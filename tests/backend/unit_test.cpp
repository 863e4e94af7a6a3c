// The backend's pure parts: the frame copy (bottom-up images turned top row
// first, never a byte outside the frame or the buffer), the buffer info a
// frame leaves, the serial number and identity texts, and the listener
// removal's patience as the environment may shorten it.
#include "FrameCopy.hpp"
#include "GrabberCache.hpp"
#include "Identity.hpp"
#include "ListenerRelay.hpp"
#include "PixelFormats.hpp"
#include "dynamic_library.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace VDGenTL;
namespace st = VidorraLib::subtype;

namespace {

constexpr uint8_t guard_byte = 0xEE;

VidorraLib::FrameTypeInfo frame_type(const VidorraLib::GUID& subtype, int32_t width, int32_t height, uint64_t size)
{
    VidorraLib::FrameTypeInfo t;
    t.subtype = subtype;
    t.width = width;
    t.height = height;
    t.buffer_size = size;
    return t;
}

// Every byte names its own offset, so a wrong source row shows.
std::vector<uint8_t> numbered(size_t size)
{
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i)
        v[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return v;
}

// The frame's bytes sit in a larger block whose surroundings a read past
// the frame would take; the destination has guard bytes behind n.
struct Copy {
    std::vector<uint8_t> out;
    std::vector<uint8_t> source;

    Copy(const VidorraLib::FrameTypeInfo& type, uint64_t n, size_t frame_bytes)
    {
        std::vector<uint8_t> block(frame_bytes + 64, 0xAB);
        const auto image = numbered(frame_bytes);
        std::memcpy(block.data() + 32, image.data(), frame_bytes);
        source = image;
        out.assign(n + 16, guard_byte);
        copy_frame_data(type, block.data() + 32, out.data(), n);
        for (size_t i = n; i < out.size(); ++i)
            EXPECT_EQ(out[i], guard_byte) << "written past n at " << i;
    }
};

} // namespace

TEST(FrameCopy, BottomUpRowsArriveTopRowFirst)
{
    // RGB24, 4 x 3: lines of 12 bytes.
    const auto type = frame_type(st::RGB24, 4, 3, 36);
    Copy c(type, 36, 36);
    for (int row = 0; row < 3; ++row)
        for (int o = 0; o < 12; ++o)
            EXPECT_EQ(c.out[size_t(row * 12 + o)], c.source[size_t((2 - row) * 12 + o)]) << row << "," << o;
}

TEST(FrameCopy, SubtypesCopiedInOnePieceKeepTheirOrder)
{
    for (const auto& subtype : {st::Y800, st::Y8, st::Y16, st::YUY2, st::UYVY, st::BY8}) {
        const auto type = frame_type(subtype, 8, 4, 64);
        Copy c(type, 64, 64);
        EXPECT_EQ(std::vector<uint8_t>(c.out.begin(), c.out.begin() + 64), c.source);
    }
}

TEST(FrameCopy, ASmallBufferGetsTheStartOfTheTopRow)
{
    // RGB24 640 x 480 into 1000 bytes: the first 1000 bytes of the source's last line.
    const uint64_t line = 1920;
    const auto type = frame_type(st::RGB24, 640, 480, line * 480);
    Copy c(type, 1000, line * 480);
    EXPECT_TRUE(std::equal(c.out.begin(), c.out.begin() + 1000, c.source.begin() + std::ptrdiff_t(line * 479)));
}

TEST(FrameCopy, ABufferThatEndsInsideARowGetsTheWholeRowsAboveIt)
{
    // RGB24 4 x 5 (lines of 12 bytes) into 30 bytes: two whole rows and half
    // of the third, each from its mirrored source row.
    const auto type = frame_type(st::RGB24, 4, 5, 60);
    Copy c(type, 30, 60);
    for (size_t i = 0; i < 30; ++i)
        EXPECT_EQ(c.out[i], c.source[(4 - i / 12) * 12 + i % 12]) << i;
}

TEST(FrameCopy, RowsThatDoNotFitTheFrameAreNeverRead)
{
    // The type claims 10 rows of 12 bytes but the frame holds 30 bytes: only
    // its two whole rows are copied, the bottom one (in memory) last.
    const auto type = frame_type(st::RGB24, 4, 10, 30);
    Copy c(type, 30, 30);
    for (int o = 0; o < 12; ++o) {
        EXPECT_EQ(c.out[size_t(o)], c.source[size_t(12 + o)]);
        EXPECT_EQ(c.out[size_t(12 + o)], c.source[size_t(o)]);
    }
}

TEST(FrameCopy, NegativeOrEmptySizesReadNothingOutsideTheFrame)
{
    // A negative height is a top-down image: one piece.
    {
        const auto type = frame_type(st::RGB32, 2, -3, 24);
        Copy c(type, 24, 24);
        EXPECT_EQ(std::vector<uint8_t>(c.out.begin(), c.out.begin() + 24), c.source);
    }
    // No width, no rows: nothing copied.
    for (const auto& type :
         {frame_type(st::RGB24, -4, 3, 36), frame_type(st::RGB24, 0, 3, 36), frame_type(st::RGB24, 4, 0, 36)}) {
        Copy c(type, 36, 36);
        for (size_t i = 0; i < 36; ++i)
            EXPECT_EQ(c.out[i], guard_byte);
    }
    // n larger than the frame is cut to the frame.
    {
        const auto type = frame_type(st::Y800, 4, 4, 16);
        std::vector<uint8_t> out(64, guard_byte);
        const auto image = numbered(16);
        copy_frame_data(type, image.data(), out.data(), 64);
        EXPECT_EQ(out[16], guard_byte);
    }
}

TEST(FrameCopy, BufferInfoOfACompleteAndOfACutFrame)
{
    const auto image = numbered(921600);
    VidorraLib::FrameTypeInfo type = frame_type(st::RGB24, 640, 480, 921600);
    vd_frame_type ctype = type.to_c();
    vd_sample_desc sample{};
    sample.frame_number = 42;
    sample.timestamp = 1'234'567'890'123;
    const vd_frame raw{&ctype, image.data(), &sample};
    const VidorraLib::FrameBuffer frame(raw);

    struct Case {
        uint64_t buffer_size;
        uint64_t filled;
        bool complete;
    };
    for (const Case c : {Case{921600, 921600, true}, Case{1000000, 921600, true}, Case{1000, 1000, false}}) {
        std::vector<uint8_t> memory(c.buffer_size);
        GenTL::Producer::Buffer buffer(memory.data(), memory.size(), nullptr, true);
        fill_buffer(buffer, frame, 7);
        EXPECT_EQ(buffer.size_filled, c.filled);
        EXPECT_EQ(buffer.data_size, 921600u);
        EXPECT_EQ(buffer.complete, c.complete);
        EXPECT_EQ(buffer.frame_id, 7u) << "the stream's id, not the SDK's frame number";
        EXPECT_EQ(buffer.timestamp, 1'234'567'890'123u);
        EXPECT_EQ(buffer.width, 640u);
        EXPECT_EQ(buffer.height, 480u);
        EXPECT_EQ(buffer.pixel_format, Pfnc::BGR8);
        EXPECT_EQ(buffer.pixel_format_namespace, GenTL::PIXELFORMAT_NAMESPACE_PFNC_32BIT);
        EXPECT_TRUE(buffer.new_data);
        EXPECT_FALSE(buffer.contains_chunk_data);
        EXPECT_EQ(buffer.x_padding, 0u);
        // Top row first: the source's last line leads.
        EXPECT_EQ(memory[0], image[1920 * 479]);
    }
}

// The SDK numbers each live run's frames from 0; a stream's ids follow on
// across runs, and a frame the SDK skipped stays a gap.
TEST(FrameCopy, FrameIdsRiseAcrossLiveRuns)
{
    struct Case {
        const char* what;
        std::vector<uint64_t> numbers;
        std::vector<uint64_t> ids;
    };
    const Case cases[] = {
        {"one run", {0, 1, 2}, {0, 1, 2}},
        {"three runs", {0, 1, 2, 0, 1, 0}, {0, 1, 2, 3, 4, 5}},
        {"a run that delivered one frame", {0, 0, 0, 1}, {0, 1, 2, 3}},
        {"gaps within runs", {0, 2, 3, 0, 5}, {0, 2, 3, 4, 9}},
        {"an opening while a run goes on", {57, 58, 0}, {57, 58, 59}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameIds ids;
        std::vector<uint64_t> out;
        for (const uint64_t n : c.numbers)
            out.push_back(ids.next(n));
        EXPECT_EQ(out, c.ids);
        ids.reset();
        EXPECT_EQ(ids.next(3), 3u) << "a new opening takes the SDK's numbers again";
    }
}

TEST(Identity, SerialNumbersAreUpperCaseHexOfAtLeastEightDigits)
{
    struct Case {
        int64_t serial;
        const char* text;
    };
    for (const Case c : {
             Case{0x1A2B, "00001A2B"},
             Case{0, "00000000"},
             Case{0xA1B2C3, "00A1B2C3"},
             Case{0x123456789, "123456789"},
             // A 32-bit serial with its top bit set, sign-extended by the SDK.
             Case{-1, "FFFFFFFF"},
             Case{int64_t(int32_t(0x80000001)), "80000001"},
             Case{std::numeric_limits<int64_t>::min(), "8000000000000000"},
         })
        EXPECT_EQ(format_serial_number(c.serial), c.text) << c.serial;
}

TEST(Identity, IdentityTextsStopAtTheirNulOrTheEndOfTheirField)
{
    const char16_t field[6] = {u'K', u'e', u's', u't', u'r', u'o'}; // no NUL
    EXPECT_EQ(identity_text(field, 6), "Kestro");
    const char16_t short_field[6] = {u'K', u'e', 0, u'X', u'X', u'X'};
    EXPECT_EQ(identity_text(short_field, 6), "Ke");
    const char16_t umlaut[4] = {u'K', u'\u00F6', u'r', 0};
    EXPECT_EQ(identity_text(umlaut, 4), "K\xC3\xB6r");
    EXPECT_EQ(to_utf8(std::u16string_view()), "");
}

namespace {
// An entry over a grabber that never opened a camera.
GrabberCache::Entry bare_entry()
{
    GrabberCache::Entry entry;
    entry.relay = std::make_shared<FrameRelay>();
    entry.grabber = std::make_shared<SharedGrabber>();
    return entry;
}

using Outcome = GrabberCache::Claim::Outcome;

// Stores a grabber under `id` as an open of a new grabber does; the device
// made over it has gone again, so the grabber is free.
std::shared_ptr<SharedGrabber> store_free(GrabberCache& cache, const std::string& id)
{
    GrabberCache::Claim claim = cache.look_up(id);
    if (claim.outcome == Outcome::ask)
        claim = cache.take(id, claim.entry, false);
    EXPECT_EQ(claim.outcome, Outcome::reserved);
    if (claim.outcome != Outcome::reserved)
        return nullptr;
    const GrabberCache::Entry entry = bare_entry();
    EXPECT_TRUE(cache.store(*claim.reservation, entry));
    EXPECT_TRUE(entry.in_use->load()) << "stored claimed";
    entry.in_use->store(false);
    return entry.grabber;
}
} // namespace

TEST(GrabberCache, TheLastCloseDropsEveryGrabberAndTakesNoneUntilTheNextOpen)
{
    GrabberCache cache;
    std::weak_ptr<SharedGrabber> dropped = store_free(cache, "a");
    // As a device that is still alive holds it.
    const std::shared_ptr<SharedGrabber> held = store_free(cache, "b");
    cache.close();
    EXPECT_TRUE(dropped.expired());
    EXPECT_EQ(held.use_count(), 1) << "a device's grabber lives on with the device";
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.look_up("a").outcome, Outcome::closing);
    cache.reopen();
    dropped = store_free(cache, "a");
    // A grabber found lost is replaced, and dies with the store.
    EXPECT_NE(store_free(cache, "a"), nullptr);
    EXPECT_TRUE(dropped.expired());
    EXPECT_EQ(cache.size(), 1u);
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
}

// The steps of an open: a camera that a device uses is in use, lost or not;
// an id is reserved for one new grabber at a time, and no open takes the
// old grabber meanwhile; a grabber that another open replaced since the
// look-up is looked up again.
TEST(GrabberCache, AnOpenGetsTheCameraOnlyWhenNoDeviceAndNoOtherOpenHasIt)
{
    GrabberCache cache;
    {
        SCOPED_TRACE("no grabber yet");
        GrabberCache::Claim first = cache.look_up("x");
        ASSERT_EQ(first.outcome, Outcome::reserved);
        EXPECT_EQ(cache.look_up("x").outcome, Outcome::in_use) << "a second open while the first opens";
        EXPECT_EQ(cache.look_up("y").outcome, Outcome::reserved) << "another camera";
        first.reservation.reset();
        EXPECT_EQ(cache.look_up("x").outcome, Outcome::reserved) << "a failed open gives the id back";
    }
    const std::shared_ptr<SharedGrabber> grabber = store_free(cache, "x");
    {
        SCOPED_TRACE("a free grabber");
        const GrabberCache::Claim looked = cache.look_up("x");
        ASSERT_EQ(looked.outcome, Outcome::ask);
        EXPECT_EQ(looked.entry.grabber, grabber);
        const GrabberCache::Claim other = cache.look_up("x");
        const GrabberCache::Claim taken = cache.take("x", looked.entry, true);
        ASSERT_EQ(taken.outcome, Outcome::claimed);
        EXPECT_EQ(cache.take("x", other.entry, true).outcome, Outcome::in_use) << "claimed by one open only";
        EXPECT_EQ(cache.take("x", other.entry, false).outcome, Outcome::in_use) << "lost under a device";
        EXPECT_EQ(cache.look_up("x").outcome, Outcome::in_use) << "a device uses the camera, lost or not";
        taken.entry.in_use->store(false);
        EXPECT_EQ(cache.take("x", other.entry, false).outcome, Outcome::reserved) << "lost, and free again";
    }
    {
        SCOPED_TRACE("an id reserved through a grabber that answered lost");
        const GrabberCache::Claim looked = cache.look_up("x");
        const GrabberCache::Claim other = cache.look_up("x");
        ASSERT_EQ(other.outcome, Outcome::ask);
        GrabberCache::Claim reserved = cache.take("x", looked.entry, false);
        ASSERT_EQ(reserved.outcome, Outcome::reserved);
        EXPECT_EQ(cache.look_up("x").outcome, Outcome::in_use) << "while the camera opens on a new grabber";
        EXPECT_EQ(cache.take("x", other.entry, true).outcome, Outcome::in_use) << "the old grabber says it is there";
        reserved.reservation.reset();
        const GrabberCache::Claim taken = cache.take("x", other.entry, true);
        ASSERT_EQ(taken.outcome, Outcome::claimed) << "the open that failed gave the id back";
        taken.entry.in_use->store(false);
    }
    {
        SCOPED_TRACE("a grabber replaced since the look-up");
        const GrabberCache::Claim looked = cache.look_up("x");
        ASSERT_EQ(looked.outcome, Outcome::ask);
        const std::shared_ptr<SharedGrabber> replacement = store_free(cache, "x");
        EXPECT_EQ(cache.take("x", looked.entry, false).outcome, Outcome::changed);
        EXPECT_EQ(cache.take("x", looked.entry, true).outcome, Outcome::changed);
        EXPECT_EQ(cache.look_up("x").entry.grabber, replacement);
    }
    {
        SCOPED_TRACE("the library closing");
        const GrabberCache::Claim looked = cache.look_up("x");
        GrabberCache::Claim reserved = cache.look_up("z");
        ASSERT_EQ(reserved.outcome, Outcome::reserved);
        cache.close();
        EXPECT_EQ(cache.take("x", looked.entry, true).outcome, Outcome::closing);
        EXPECT_FALSE(cache.store(*reserved.reservation, bare_entry())) << "nothing stored once closing";
        EXPECT_EQ(cache.size(), 0u);
    }
}

// An open that asked a grabber while another open gave the camera a new one
// asks the new one: it neither takes the id for a third grabber (the SDK
// would refuse it) nor answers what the old grabber said.
TEST(GrabberCache, AGrabberReplacedWhileItWasAskedIsAskedAnew)
{
    GrabberCache cache;
    const std::shared_ptr<SharedGrabber> first = store_free(cache, "x");
    std::shared_ptr<SharedGrabber> second;
    std::vector<std::shared_ptr<SharedGrabber>> asked;
    const GrabberCache::Claim claim = cache.claim("x", [&](const GrabberCache::Entry& entry) {
        asked.push_back(entry.grabber);
        if (asked.size() == 1) {
            // Meanwhile another open found the camera lost and opened it anew.
            second = store_free(cache, "x");
            return false;
        }
        return true;
    });
    ASSERT_EQ(claim.outcome, Outcome::claimed);
    EXPECT_EQ(claim.entry.grabber, second);
    EXPECT_EQ(asked, (std::vector{first, second}));
}

// A grabber that cannot say whether its camera is there gives the open that
// failure: it neither claims the grabber nor takes the id for a new one, so
// the next open asks the same grabber again.
TEST(GrabberCache, AnUnansweredQuestionClaimsNothing)
{
    GrabberCache cache;
    const std::shared_ptr<SharedGrabber> grabber = store_free(cache, "x");
    const GrabberCache::Claim claim =
        cache.claim("x", [](const GrabberCache::Entry&) -> nonstd::expected<bool, GenTL::Error> {
            return nonstd::unexpected(GenTL::Error{GenTL::GC_ERR_ERROR, "no answer"});
        });
    EXPECT_EQ(claim.outcome, Outcome::unanswered);
    EXPECT_EQ(claim.error.message, "no answer");
    EXPECT_FALSE(claim.reservation.has_value());
    const GrabberCache::Claim next = cache.look_up("x");
    ASSERT_EQ(next.outcome, Outcome::ask) << "neither claimed nor reserved";
    EXPECT_EQ(next.entry.grabber, grabber);
}

TEST(RemovalPatience, TheEnvironmentCanOnlyShortenIt)
{
    struct Case {
        const char* value; // null: not set
        int64_t patience_ms;
    };
    const Case cases[] = {{nullptr, 2000}, {"100", 100},   {"0", 0},      {"1999", 1999},
                          {"2000", 2000},  {"5000", 2000}, {"-5", 2000},  {"", 2000},
                          {"100ms", 2000}, {" 100", 2000}, {"abc", 2000}, {"99999999999999999999", 2000}};
    for (const Case& c : cases) {
        vd_test::set_environment_variable(removal_patience_variable, c.value);
        read_removal_patience();
        EXPECT_EQ(removal_patience().count(), c.patience_ms) << (c.value != nullptr ? c.value : "(not set)");
    }
    vd_test::set_environment_variable(removal_patience_variable, nullptr);
    read_removal_patience();
    EXPECT_EQ(removal_patience(), default_removal_patience);
}
