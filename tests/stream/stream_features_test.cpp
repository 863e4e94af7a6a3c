// The stream port's description: schema validity, the feature set, and
// features that read the stream's live state.
#include "stream_fakes.hpp"
#include "stream_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace stream_test;

namespace {

// Each test gets a fresh StreamWorld, so every test starts with camera "dev0" opened exclusively
// and its stream open under a live handle.
class StreamFeaturesTest : public ::testing::Test {
protected:
    // `world` must be declared before `s`: members are built in declaration order, and `s` binds
    // to the stream that `world` owns.
    StreamWorld world;
    TestStream& s = world.stream();
    std::vector<BUFFER_HANDLE> hs;

    // A failed ASSERT here returns from this helper only, so the test goes on with fewer than five
    // handles in `hs`.
    void announce_five()
    {
        for (int i = 0; i < 5; ++i) {
            BUFFER_HANDLE h = nullptr;
            ASSERT_TRUE(s.alloc_and_announce_buffer(256, nullptr, &h).ok());
            hs.push_back(h);
        }
    }
    // Throws std::invalid_argument when the handle no longer resolves to a live buffer.
    static Buffer& buf(BUFFER_HANDLE h) { return buffer_at(h); }

    // The feature's register, read as the consumer's GenApi would read it.
    Error read_feature(const Description& d, std::string_view feature, uint64_t& value)
    {
        // `first` is the register's address and `second` its length in bytes, and both are used as
        // such below.
        const auto reg = d.register_of(feature);
        EXPECT_TRUE(reg.has_value()) << feature;
        if (!reg)
            return Error{GC_ERR_ERROR};
        // The destination is cleared so that bytes the read does not write stay zero. The size
        // check below guards the 8-byte destination against a longer register.
        value = 0;
        size_t size = reg->second;
        EXPECT_LE(size, sizeof(value));
        // The port handle is null, and the read passes the "GCReadPort(stream)" gate before
        // reaching DataStreamImpl.
        return s.read_port(nullptr, reg->first, &value, &size);
    }
    // Returns 0 after recording a failure when the feature is missing or its read fails.
    uint64_t feature(const Description& d, std::string_view name)
    {
        uint64_t value = 0;
        const Error e = read_feature(d, name, value);
        EXPECT_TRUE(e.ok()) << name << ": " << e.code;
        return value;
    }
};

TEST_F(StreamFeaturesTest, DescriptionIsValidAgainstTheGenApiSchema)
{
    const std::string xml = port_xml(s);
    ASSERT_FALSE(xml.empty());
    schema_check::expect_valid(xml);
}

TEST_F(StreamFeaturesTest, DescriptionHoldsExactlyTheStreamFeatures)
{
    const Description d(port_xml(s));
    ASSERT_TRUE(d.loaded());
    const auto list = d.features();
    const std::set<std::string> got(list.begin(), list.end());
    const std::set<std::string> expected = {"StreamID",
                                            "StreamType",
                                            "StreamAnnouncedBufferCount",
                                            "StreamBufferHandlingMode",
                                            "StreamAnnounceBufferMinimum",
                                            "StreamDeliveredFrameCount",
                                            "StreamInputBufferCount",
                                            "StreamOutputBufferCount",
                                            "StreamStartedFrameCount",
                                            "PayloadSize",
                                            "StreamIsGrabbing",
                                            "StreamBufferAlignment",
                                            "StreamLostFrameCount"};
    // Set equality shows the right names; the size check below catches a name listed twice, since
    // the set drops duplicates.
    EXPECT_EQ(got, expected);
    EXPECT_EQ(list.size(), got.size()) << "a feature is listed twice";

    // StreamType is the device's type, not the transport layer's "Mixed".
    const pugi::xml_node type = d.node("StreamType");
    ASSERT_STREQ(type.name(), "Enumeration");
    std::vector<std::string> entries;
    for (pugi::xml_node e : type.children("EnumEntry"))
        entries.push_back(e.attribute("Name").value());
    EXPECT_EQ(entries, std::vector<std::string>{"Custom"});
    // The enumeration's current value equals the value of its single entry, so it reads as
    // "Custom".
    EXPECT_STREQ(type.child("EnumEntry").child_value("Value"), "5");
    EXPECT_STREQ(type.child_value("Value"), "5");

    const pugi::xml_node mode = d.node("StreamBufferHandlingMode");
    entries.clear();
    for (pugi::xml_node e : mode.children("EnumEntry"))
        entries.push_back(e.attribute("Name").value());
    EXPECT_EQ(entries, std::vector<std::string>{"OldestFirst"});
    EXPECT_STREQ(mode.child_value("Value"), "0");
    EXPECT_STREQ(mode.child_value("ImposedAccessMode"), "RO");
}

TEST_F(StreamFeaturesTest, FeaturesReadTheLiveCounters)
{
    // Set before the reads: PayloadSize is answered live through get_payload_size, so 777 comes
    // back.
    s.payload_size = 777;
    const Description d(port_xml(s));
    ASSERT_TRUE(d.loaded());
    EXPECT_EQ(feature(d, "StreamAnnounceBufferMinimum"), 5U);
    EXPECT_EQ(feature(d, "StreamBufferAlignment"), 16U);
    EXPECT_EQ(feature(d, "PayloadSize"), 777U);
    EXPECT_EQ(feature(d, "StreamAnnouncedBufferCount"), 0U);
    EXPECT_EQ(feature(d, "StreamStartedFrameCount"), 0U);

    // Five buffers are announced and two of them queued, so the input count is 2 and the output
    // count is 0.
    announce_five();
    ASSERT_TRUE(s.queue_buffer(buf(hs[0])).ok());
    ASSERT_TRUE(s.queue_buffer(buf(hs[1])).ok());
    EXPECT_EQ(feature(d, "StreamAnnouncedBufferCount"), 5U);
    EXPECT_EQ(feature(d, "StreamInputBufferCount"), 2U);
    EXPECT_EQ(feature(d, "StreamOutputBufferCount"), 0U);
    EXPECT_EQ(feature(d, "StreamIsGrabbing"), 0U);

    ASSERT_TRUE(s.start_acquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).ok());
    EXPECT_EQ(feature(d, "StreamIsGrabbing"), 1U);
    // No new-buffer event is registered, so the frame counts as lost. Its buffer goes back to the
    // input pool, and the input count stays 2.
    ASSERT_TRUE(s.deliver(Frame{})); // no event: the frame is lost, the buffer kept
    EXPECT_EQ(feature(d, "StreamLostFrameCount"), 1U);
    EXPECT_EQ(feature(d, "StreamStartedFrameCount"), 1U) << "a buffer was filled all the same";
    EXPECT_EQ(feature(d, "StreamInputBufferCount"), 2U);

    EVENT_HANDLE h = nullptr;
    ASSERT_TRUE(s.register_event(EVENT_NEW_BUFFER, &h).ok());
    ASSERT_TRUE(s.deliver(Frame{}));
    ASSERT_TRUE(s.deliver(Frame{}));
    // Both pooled buffers are now in the output queue, so the third frame finds no buffer and
    // deliver returns false.
    ASSERT_FALSE(s.deliver(Frame{})); // underrun
    EXPECT_EQ(feature(d, "StreamDeliveredFrameCount"), 2U);
    EXPECT_EQ(feature(d, "StreamOutputBufferCount"), 2U);
    EXPECT_EQ(feature(d, "StreamInputBufferCount"), 0U);
    EXPECT_EQ(feature(d, "StreamLostFrameCount"), 2U);
    // Lost frames here are the one without an event plus this one underrun, so num_underrun() must
    // be 1.
    EXPECT_EQ(feature(d, "StreamLostFrameCount"), s.num_underrun() + 1);
    // Started frames are 1 + 2 filled buffers; the underrun frame adds none.
    EXPECT_EQ(feature(d, "StreamStartedFrameCount"), 3U) << "the frame without a buffer started none";

    ASSERT_TRUE(s.stop_acquisition(ACQ_STOP_FLAGS_DEFAULT).ok());
    EXPECT_EQ(feature(d, "StreamIsGrabbing"), 0U);
    EXPECT_EQ(feature(d, "StreamLostFrameCount"), 2U); // kept after a stop
    ASSERT_TRUE(s.start_acquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).ok());
    // A new start zeroes the frame counters that the stop kept.
    EXPECT_EQ(feature(d, "StreamLostFrameCount"), 0U); // reset by a start
    EXPECT_EQ(feature(d, "StreamDeliveredFrameCount"), 0U);
    EXPECT_EQ(feature(d, "StreamStartedFrameCount"), 0U);

    // StreamID: the id, zeros after it.
    const auto reg = d.register_of("StreamID");
    ASSERT_TRUE(reg.has_value());
    // Prefilled with 'x' so any byte the read leaves unwritten shows up. "dev0/Stream0" is 12
    // characters, so every byte from offset 12 on must be NUL.
    std::string text(reg->second, 'x');
    size_t size = text.size();
    ASSERT_TRUE(s.read_port(nullptr, reg->first, text.data(), &size).ok());
    EXPECT_EQ(std::string(text.c_str()), "dev0/Stream0");
    EXPECT_TRUE(std::all_of(text.begin() + 12, text.end(), [](char c) { return c == '\0'; }));
}

TEST_F(StreamFeaturesTest, PortInfoIsTheStreamPorts)
{
    const auto text = [&](PORT_INFO_CMD cmd) {
        // answer_of runs the query and gives back its text.
        return answer_of([&](INFO_DATATYPE* t, void* b, size_t* n) { return s.get_port_info(cmd, t, b, n); }).text;
    };
    EXPECT_EQ(text(PORT_INFO_ID), "dev0/Stream0");
    EXPECT_EQ(text(PORT_INFO_MODULE), "TLDataStream");
    EXPECT_EQ(text(PORT_INFO_PORTNAME), "StreamPort");
    // Vendor, model and version come from stream_test_layer, but the TL type is the device's
    // "Custom", not the layer's "Mixed".
    EXPECT_EQ(text(PORT_INFO_VENDOR), "Kestrovia");
    EXPECT_EQ(text(PORT_INFO_MODEL), "VD2GenTL");
    EXPECT_EQ(text(PORT_INFO_VERSION), "1.5");
    EXPECT_EQ(text(PORT_INFO_TLTYPE), "Custom");
    // The stream port serves exactly one description URL.
    uint32_t urls = 0;
    ASSERT_TRUE(s.get_num_port_urls(&urls).ok());
    EXPECT_EQ(urls, 1U);
}

} // namespace
