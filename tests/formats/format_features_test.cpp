// The format, frame-rate and analog-video features of the remote device,
// built into a register map over the device reference description and
// driven through register reads and writes, the way a consumer reaches them.
#include "StreamFormatHandler.hpp"

#include "GenApiInterfaceBuilder.hpp"
#include "VCDPropertyTree.hpp"
#include "builder_fixture.hpp"
#include "schema_check.hpp"
#include "sdk_fixture.hpp"
#include "sfnc/reference_documents.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace VDGenTL::GenICam;
using GenTL::Producer::Util::GenApiInterfaceBuilder;
using GenTL::Producer::Util::RegisterMap;
namespace gg = genicam_gen;
namespace st = VidorraLib::subtype;
using sdk_test::kAnalog;
using sdk_test::kColor;
using sdk_test::kMono;

// Pixel format codes as the PixelFormatRegister reads and writes them and as the PixelFormat
// entries hold them. Every check compares them with a register value or an entry Value, so a wrong
// constant shows up as a mismatch and not as a crash.
constexpr uint32_t kMono8 = 0x01080001;
constexpr uint32_t kMono16 = 0x01100007;
constexpr uint32_t kBGR8 = 0x02180015;
// Textual GUID of the binning property item. It is turned into a GUID with make_guid and looked up
// in every tree category, to check that binning is left out of the camera-property tree.
constexpr const char* kBinningItem = "{4F95A06D-9C15-407B-96AB-CF3FED047BA4}";

// Adapts the builder tests' name extraction, so link lists such as pInvalidator or pFeature can be
// compared with a plain vector of strings.
std::vector<std::string> names(const gg::links& l) { return builder_test::names(l); }

// One remote-device port's worth of format features over an opened camera.
struct Port {
    // Every SDK access in these tests goes through step() or call() on this grabber, both for the
    // handler and for the direct checks such as running() and live().
    VDGenTL::SharedGrabber grabber;
    // The one register map that the builder fills and that read() and write() address. Reads and
    // writes reach the handler only through it.
    RegisterMap map;
    // Owns the gg::Document that doc() returns. It is created after the grabber has opened the
    // camera.
    std::unique_ptr<GenApiInterfaceBuilder> builder;
    // The camera's property tree, built from getAvailableVCDProperties. The handler removes the
    // partial-scan and binning items from it.
    std::unique_ptr<VDGenTL::Util::VCDPropertyTree> tree;
    // Declared after grabber and gets grabber's address. Members are destroyed in reverse order,
    // so the handler is always gone before the grabber it points to.
    std::unique_ptr<StreamFormatHandler> handler;
    std::string xml;
    // Filled by build() from every register node with an address. read(), write() and the snapshot
    // lambda find addresses only here, so a name missing from it reads as GC_ERR_INVALID_ADDRESS.
    std::map<std::string, std::pair<uint64_t, uint64_t>> registers; // name -> {address, length}

    // Shortcut used by every structural check: find, find_any, find_node, iteration.
    gg::Document& doc() { return builder->document; }
};

// Fixture that builds one camera's format features and gives typed register access. In table tests
// each case calls build() and then next_case().
class Features : public sdk_test::SdkTest {
protected:
    void TearDown() override
    {
        // The port is released first, so its grabber and handler are gone before the base
        // fixture's own teardown runs.
        port.reset();
        SdkTest::TearDown();
    }

    // Back to the default cameras for the next case of a table.
    void next_case()
    {
        // The old Port must go before ExitLibrary, or its grabber would still be open when the
        // library shuts down. Simulator faults and format lists set by a case are undone by the
        // scenario reset. An ASSERT here aborts only this helper, not the calling test.
        port.reset();
        VidorraLib::ExitLibrary();
        ASSERT_EQ(sdk_test::ctl().reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
        ASSERT_TRUE(VidorraLib::InitLibrary(0));
    }

    // Opens the camera and builds its features as the remote device port does.
    void build(const char* camera)
    {
        port = std::make_unique<Port>();
        // The lambda captures camera by reference; step() is expected to run it before build()
        // returns, while camera is still alive.
        port->grabber.step([&](VidorraLib::Grabber& g) { open(g, camera); });
        const auto& ref = GenTL::Producer::Sfnc::remote_device_reference();
        port->builder = std::make_unique<GenApiInterfaceBuilder>(
            port->map, ref.data, ref.size, "Device",
            GenTL::Producer::RegisterDescriptionInfo{"Kestrovia", "Model", ""});
        // Added before build_register_map, because the handler is given a link to this node as the
        // lock of PixelFormat, the factor features and AcquisitionFrameRate. Without it the
        // dangling-link check would report that link.
        port->builder->add_integer("TLParamsLocked");
        port->tree = std::make_unique<VDGenTL::Util::VCDPropertyTree>(
            port->grabber.call(&VidorraLib::Grabber::getAvailableVCDProperties));
        port->handler = std::make_unique<StreamFormatHandler>(&port->grabber);
        // A failed build stops this helper through ASSERT. The caller goes on with a half-built
        // port, so later checks fail as well.
        const GenTL::Error built =
            port->handler->build_register_map(*port->builder, *port->tree, gg::link_elem{"TLParamsLocked"});
        ASSERT_TRUE(built.ok()) << built.message;
        // Each node is visited through its variant, and only types derived from RegisterBase that
        // carry an address are recorded, keyed by name with the first address and the length. For
        // example, WidthRegister gets a 4-byte entry and OffsetAutoCenterRegister a 1-byte one.
        for (auto& node : port->doc()) {
            std::visit(
                [&](auto& k) {
                    if constexpr (std::is_base_of_v<gg::RegisterBase, std::decay_t<decltype(k)>>)
                        if (!k.Address.empty())
                            port->registers[k.Name] = {uint64_t(k.Address.front()), k.Length.value};
                },
                static_cast<gg::NodeVariant&>(node));
        }
        // Addresses were collected before this call, and the XML is taken from the map only after
        // it, so port->xml holds the finished description.
        port->builder->build_xml(0xF0000000);
        port->xml = port->map.xml();
    }

    // Sends a typed read through the register map by feature-register name. The length recorded
    // for the register must equal sizeof(T): uint32_t for 4-byte integers, double for 8-byte
    // floats, bool for 1-byte booleans. A mismatch is flagged without stopping the read.
    template <class T>
    GenTL::Error read(const std::string& reg, T& value)
    {
        const auto it = port->registers.find(reg);
        if (it == port->registers.end())
            return GenTL::Error{GenTL::GC_ERR_INVALID_ADDRESS, "no register " + reg};
        // The size is passed by pointer, so the map may update it. Only the returned Error is
        // checked.
        uint64_t size = it->second.second;
        EXPECT_EQ(size, sizeof(T)) << reg;
        return port->map.read(it->second.first, &value, &size);
    }
    // Same lookup and size rule as read(). The value is taken by copy, and its bytes are handed to
    // the map at the register's address.
    template <class T>
    GenTL::Error write(const std::string& reg, T value)
    {
        const auto it = port->registers.find(reg);
        if (it == port->registers.end())
            return GenTL::Error{GenTL::GC_ERR_INVALID_ADDRESS, "no register " + reg};
        uint64_t size = it->second.second;
        EXPECT_EQ(size, sizeof(T)) << reg;
        return port->map.write(it->second.first, &value, &size);
    }
    uint32_t read_u32(const std::string& reg)
    {
        // Filled with a recognisable pattern first, so a failed read returns that pattern instead
        // of a plausible size or code. The failure itself is recorded non-fatally, and the test
        // goes on.
        uint32_t v = 0xDEADBEEF;
        const auto e = read(reg, v);
        EXPECT_TRUE(e.ok()) << reg << ": " << e.code << " " << e.message;
        return v;
    }
    double read_double(const std::string& reg)
    {
        // Starts at -1 for the same reason as in read_u32: a failed read cannot pass as a valid
        // frame rate.
        double v = -1;
        const auto e = read(reg, v);
        EXPECT_TRUE(e.ok()) << reg << ": " << e.code << " " << e.message;
        return v;
    }
    void write_ok(const std::string& reg, uint32_t v)
    {
        const auto e = write(reg, v);
        // ASSERT inside a helper only returns from the helper, so the calling test goes on after a
        // refused write, with the failure already recorded.
        ASSERT_TRUE(e.ok()) << reg << " = " << v << ": " << e.code << " " << e.message;
    }

    // These helpers ask the grabber directly and bypass the registers, so the tests can compare
    // what a register answers with what the camera really runs.
    VidorraLib::VideoFormatItem running() { return port->grabber.call(&VidorraLib::Grabber::getVideoFormat); }
    VidorraLib::SIZE running_size() { return running().getSize(); }
    bool live() { return port->grabber.call(&VidorraLib::Grabber::isLive); }
    double fps() { return port->grabber.call(&VidorraLib::Grabber::getFPS); }
    void start_live()
    {
        // The ASSERT is inside the lambda, so a failed start ends only the lambda. The SDK's last
        // error is added to the failure text.
        port->grabber.step([](VidorraLib::Grabber& g) { ASSERT_TRUE(g.startLive(false)) << sdk_test::last_error(g); });
    }

    // Null until build() runs. next_case() and TearDown() reset it.
    std::unique_ptr<Port> port;
};

// ====================================================================== description
TEST_F(Features, TheDescriptionIsValidForEveryCamera)
{
    // Five cameras in turn. For each: no link may point to a node missing from the XML, node names
    // must be unique (set::insert returns false on a duplicate), and the XML must pass the schema
    // check.
    for (const char* camera : {kMono, kColor, kAnalog, sdk_test::kGige, sdk_test::kUsb3}) {
        SCOPED_TRACE(camera);
        build(camera);
        EXPECT_EQ(builder_test::dangling_links(port->xml), std::vector<std::string>{});
        std::set<std::string> seen;
        for (const auto& n : port->doc())
            EXPECT_TRUE(seen.insert(std::string(n.name())).second) << "duplicate node " << n.name();
        schema_check::expect_valid(port->xml, camera);
        // Each camera needs a fresh library and default scenario, so the next build() opens a
        // clean camera.
        next_case();
    }
}

TEST_F(Features, PixelFormatListsTheCameraFormatsInSignedOrder)
{
    struct Case {
        const char* camera;
        std::vector<std::pair<std::string, int64_t>> entries;
    };
    // Expected PixelFormat entries, each a name with a code and in the exact order given. The
    // colour camera offers four formats; the USB3 camera offers three once its Bayer format is
    // dropped.
    const Case cases[] = {
        {kMono, {{"Mono8", kMono8}, {"Mono16", kMono16}}},
        {kColor,
         {{"YCbCr422_8", 0x0210003B}, {"YCbCr422_8_CbYCrY", 0x02100043}, {"BGR8", kBGR8}, {"BGRa8", 0x02200017}}},
        // The Bayer format of the USB3 camera has no code: left out.
        {sdk_test::kUsb3, {{"YCbCr422_8", 0x0210003B}, {"BGR8", kBGR8}, {"BGRa8", 0x02200017}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.camera);
        build(c.camera);
        const auto* pf = port->doc().find<gg::Enumeration>("PixelFormat");
        ASSERT_NE(pf, nullptr);
        std::vector<std::pair<std::string, int64_t>> entries;
        for (const auto& e : pf->EnumEntry) {
            entries.emplace_back(e.Name, e.Value);
            // PixelFormat entries carry no display name; their names alone identify them.
            EXPECT_TRUE(e.DisplayName.empty());
        }
        EXPECT_EQ(entries, c.entries);
        // PixelFormat reads and writes through PixelFormatRegister, is locked by TLParamsLocked,
        // and is marked Streamable.
        EXPECT_EQ(pf->Value.link.Name, "PixelFormatRegister");
        EXPECT_EQ(pf->pIsLocked.Name, "TLParamsLocked");
        EXPECT_EQ(pf->Streamable, gg::YesNo::Yes);
        next_case();
    }
}

TEST_F(Features, FactorFeaturesSpanEveryFormatOfTheNorm)
{
    struct Case {
        const char* camera;
        const char* feature;
        std::vector<int64_t> values;
        gg::Visibility visibility;
    };
    // The mono camera offers binning 1, 2 and 4 and decimation 1 and 2, shown as Expert features.
    // The colour camera offers only 1 and the features are Invisible. Min and Max must equal the
    // first and last entries of ValidValueSet.
    const Case cases[] = {
        {kMono, "BinningHorizontal", {1, 2, 4}, gg::Visibility::Expert},
        {kMono, "BinningVertical", {1, 2, 4}, gg::Visibility::Expert},
        {kMono, "DecimationHorizontal", {1, 2}, gg::Visibility::Expert},
        {kColor, "BinningHorizontal", {1}, gg::Visibility::Invisible},
        {kColor, "DecimationVertical", {1}, gg::Visibility::Invisible},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.camera) + " " + c.feature);
        build(c.camera);
        const auto* n = port->doc().find<gg::Integer>(c.feature);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->ValidValueSet, c.values);
        EXPECT_EQ(n->Min.value, c.values.front());
        EXPECT_EQ(n->Max.value, c.values.back());
        EXPECT_EQ(n->Visibility, c.visibility);
        // Each factor feature is backed by a register of the same name plus "Register", for
        // example BinningHorizontal by BinningHorizontalRegister.
        EXPECT_EQ(n->Value.link.Name, std::string(c.feature) + "Register");
        EXPECT_EQ(n->pIsLocked.Name, "TLParamsLocked");
        next_case();
    }
}

TEST_F(Features, InvalidatorsAndLinksOfTheSizeFeatures)
{
    build(kMono);
    auto& doc = port->doc();
    // A factor register is invalidated by the other three factor registers and by
    // PixelFormatRegister, never by itself. For BinningVertical, BinningVerticalRegister is the
    // one left out.
    EXPECT_EQ(names(doc.find<gg::IntReg>("BinningVerticalRegister")->pInvalidator),
              (std::vector<std::string>{"BinningHorizontalRegister", "DecimationHorizontalRegister",
                                        "DecimationVerticalRegister", "PixelFormatRegister"}));
    const std::vector<std::string> factors{"BinningHorizontalRegister", "BinningVerticalRegister",
                                           "DecimationHorizontalRegister", "DecimationVerticalRegister"};
    // WidthMax is invalidated by all four factor registers but not by PixelFormatRegister.
    // HeightMin adds PixelFormatRegister at the end.
    EXPECT_EQ(names(doc.find<gg::Integer>("WidthMax")->pInvalidator), factors);
    auto kind_inv = factors;
    kind_inv.push_back("PixelFormatRegister");
    EXPECT_EQ(names(doc.find<gg::IntReg>("HeightMin")->pInvalidator), kind_inv);
    auto width_inv = factors;
    // WidthRegister's list starts with HeightRegister, then has the four factors, then
    // PixelFormatRegister. Order matters because the lists are compared as vectors.
    width_inv.insert(width_inv.begin(), "HeightRegister");
    width_inv.push_back("PixelFormatRegister");
    EXPECT_EQ(names(doc.find<gg::IntReg>("WidthRegister")->pInvalidator), width_inv);
    // The camera may change its format unasked: an engine reads these every time.
    for (const char* reg : {"WidthRegister", "HeightRegister", "PixelFormatRegister"})
        EXPECT_EQ(doc.find<gg::IntReg>(reg)->Cachable, gg::CachingMode::NoCache) << reg;

    const auto* width = doc.find<gg::Integer>("Width");
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->Value.link.Name, "WidthRegister");
    EXPECT_EQ(width->Min.link.Name, "WidthMin");
    EXPECT_EQ(width->Max.link.Name, "WidthMax");
    EXPECT_EQ(width->Inc.link.Name, "WidthInc");
    EXPECT_EQ(doc.find<gg::Integer>("Height")->Inc.link.Name, "HeightInc");
    // On the mono camera the width step reads 16 and the height step 8; these are the grids the
    // write tests round to.
    EXPECT_EQ(read_u32("WidthInc"), 16u);
    EXPECT_EQ(read_u32("HeightInc"), 8u);
    // WidthMin is in the register table, so read_u32("WidthMin") works, but there is no Integer
    // node of that name.
    EXPECT_EQ(doc.find<gg::Integer>("WidthMin"), nullptr) << "the minimum is a bare register";

    const auto* payload = doc.find<gg::Integer>("PayloadSize");
    ASSERT_NE(payload, nullptr);
    // PayloadSize is invalidated by the Width, Height and PixelFormat feature nodes, not by their
    // registers. Its register is never cached.
    EXPECT_EQ(names(payload->pInvalidator), (std::vector<std::string>{"Width", "Height", "PixelFormat"}));
    EXPECT_EQ(doc.find<gg::IntReg>("PayloadSizeRegister")->Cachable, gg::CachingMode::NoCache);

    const auto* rate = doc.find<gg::Float>("AcquisitionFrameRate");
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->Min.link.Name, "AcquisitionFrameRateMin");
    EXPECT_EQ(rate->Max.link.Name, "AcquisitionFrameRateMax");
    EXPECT_EQ(rate->pIsLocked.Name, "TLParamsLocked");
    // The minimum frame rate depends on the whole format, so all seven format registers invalidate
    // it, in this order.
    EXPECT_EQ(names(doc.find<gg::FloatReg>("AcquisitionFrameRateMin")->pInvalidator),
              (std::vector<std::string>{"PixelFormatRegister", "WidthRegister", "HeightRegister",
                                        "BinningHorizontalRegister", "BinningVerticalRegister",
                                        "DecimationHorizontalRegister", "DecimationVerticalRegister"}));
}

TEST_F(Features, OffsetsComeFromThePartialScanPropertiesAndLeaveTheTree)
{
    build(kMono);
    auto& doc = port->doc();
    // OffsetAutoCenter is a Boolean node with a display name, filed under ImageFormatControl.
    const auto* center = doc.find<gg::Boolean>("OffsetAutoCenter");
    ASSERT_NE(center, nullptr);
    EXPECT_EQ(center->DisplayName, "Offset Auto Center");
    EXPECT_TRUE(doc.find<gg::Category>("ImageFormatControl")->has_feature("OffsetAutoCenter"));
    // For each axis, the offset is locked by its own IsLocked register and not by TLParamsLocked.
    // Its step register reads 2. The IsLocked register shares the offset register's invalidator
    // list, whose last entry is OffsetAutoCenterRegister.
    for (const std::string axis : {"X", "Y"}) {
        const auto* offset = doc.find<gg::Integer>("Offset" + axis);
        ASSERT_NE(offset, nullptr);
        EXPECT_EQ(offset->pIsLocked.Name, "Offset" + axis + "IsLockedRegister");
        EXPECT_EQ(offset->Inc.link.Name, "Offset" + axis + "Inc");
        EXPECT_EQ(read_u32("Offset" + axis + "Inc"), 2u);
        const auto inv = names(doc.find<gg::IntReg>("Offset" + axis + "Register")->pInvalidator);
        EXPECT_EQ(inv.back(), "OffsetAutoCenterRegister");
        EXPECT_EQ(names(doc.find<gg::IntReg>("Offset" + axis + "IsLockedRegister")->pInvalidator), inv);
    }
    // The partial scan and binning properties are described here, not again
    // as camera properties.
    for (const auto& cat : port->tree->categories()) {
        EXPECT_FALSE(cat.items.contains(VidorraLib::make_guid(kBinningItem))) << cat.name;
        EXPECT_FALSE(cat.items.contains(FormatPropertyIds::partial_scan_item)) << cat.name;
    }

    next_case();
    // The colour camera gets none of the offset nodes or registers, so OffsetXRegister is absent
    // from the address table as well.
    build(kColor);
    for (const char* n : {"OffsetAutoCenter", "OffsetX", "OffsetY"})
        EXPECT_EQ(port->doc().find_any(n), nullptr) << n;
    EXPECT_EQ(port->registers.count("OffsetXRegister"), 0u);
}

TEST_F(Features, OffsetRegistersReachTheCameraProperty)
{
    build(kMono);
    // At full width the largest offset is 0 (see OffsetBoundsFollowTheSize). The width is reduced
    // to 640 first, which raises that bound to 640, so the offset of 100 fits.
    write_ok("WidthRegister", 640);
    write_ok("OffsetXRegister", 100);
    EXPECT_EQ(read_u32("OffsetXRegister"), 100u);
    bool locked = true;
    // The IsLocked and AutoCenter registers are one byte wide, so they are read and written as
    // bool to satisfy the size check in read() and write().
    ASSERT_TRUE(read("OffsetXIsLockedRegister", locked).ok());
    EXPECT_FALSE(locked);
    ASSERT_TRUE(write("OffsetAutoCenterRegister", true).ok());
    bool on = false;
    ASSERT_TRUE(read("OffsetAutoCenterRegister", on).ok());
    EXPECT_TRUE(on);
}

TEST_F(Features, AnalogVideoOnlyForCamerasWithNormsAndChannels)
{
    build(kAnalog);
    auto& doc = port->doc();
    int analog = 0;
    // AnalogVideo must appear exactly once among the document's nodes and once among Root's
    // features. A second add would show up as 2 in either count.
    for (const auto& n : doc)
        analog += n.name() == "AnalogVideo";
    EXPECT_EQ(analog, 1);
    const auto* root = doc.find<gg::Category>("Root");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(std::count_if(root->pFeature.begin(), root->pFeature.end(),
                            [](const auto& l) { return l.Name == "AnalogVideo"; }),
              1);
    EXPECT_EQ(names(doc.find<gg::Category>("AnalogVideo")->pFeature),
              (std::vector<std::string>{"VideoNorm", "InputChannel"}));

    const auto* norm = doc.find<gg::Enumeration>("VideoNorm");
    ASSERT_NE(norm, nullptr);
    std::vector<std::tuple<std::string, std::string, int64_t>> entries;
    for (const auto& e : norm->EnumEntry)
        entries.emplace_back(e.Name, e.DisplayName, e.Value);
    // Norm entries pair a name with a display name and a value. "625 lines" cannot be used as a
    // name as it stands, so its entry name is z625_lines; the values are 1, 0x10 and 0x100.
    EXPECT_EQ(entries, (std::vector<std::tuple<std::string, std::string, int64_t>>{
                           {"NTSC_M", "NTSC_M", 1}, {"PAL_B", "PAL_B", 0x10}, {"z625_lines", "625 lines", 0x100}}));
    EXPECT_EQ(norm->pIsLocked.Name, "TLParamsLocked");
    EXPECT_EQ(norm->DisplayName, "Video Norm");

    const auto* channel = doc.find<gg::Enumeration>("InputChannel");
    ASSERT_NE(channel, nullptr);
    entries.clear();
    for (const auto& e : channel->EnumEntry)
        entries.emplace_back(e.Name, e.DisplayName, e.Value);
    // Channel entries use the channel index as value. "S-Video" and "Composite 2" become S_Video
    // and Composite_2 as names, while the display names keep the original text.
    EXPECT_EQ(entries,
              (std::vector<std::tuple<std::string, std::string, int64_t>>{
                  {"Composite", "Composite", 0}, {"S_Video", "S-Video", 1}, {"Composite_2", "Composite 2", 2}}));
    // InputChannel has no lock, unlike VideoNorm, and InputChannelWritesLeaveLiveModeRunning shows
    // that channel writes leave live mode alone.
    EXPECT_TRUE(channel->pIsLocked.empty());

    // A new norm brings other formats: everything that follows the format listens to it.
    const auto lists_norm = [](const gg::links& l) {
        return std::find(l.begin(), l.end(), gg::link_elem{"VideoNormRegister"}) != l.end();
    };
    // WidthMin, WidthInc and HeightInc are looked up as IntReg here, even though WidthMin has no
    // Integer node.
    for (const char* reg : {"PixelFormatRegister", "WidthRegister", "HeightRegister", "WidthMaxRegister", "WidthMin",
                            "WidthInc", "HeightInc", "BinningHorizontalRegister"})
        EXPECT_TRUE(lists_norm(doc.find<gg::IntReg>(reg)->pInvalidator)) << reg;
    for (const char* reg : {"AcquisitionFrameRateMin", "AcquisitionFrameRateMax", "AcquisitionFrameRateRegister"})
        EXPECT_TRUE(lists_norm(doc.find<gg::FloatReg>(reg)->pInvalidator)) << reg;
    // HeightMax is an Integer whose invalidator list ends with VideoNormRegister.
    EXPECT_EQ(names(doc.find<gg::Integer>("HeightMax")->pInvalidator).back(), "VideoNormRegister");

    next_case();
    build(kMono);
    // Without norms or channels, neither the category, the enumerations nor their registers are
    // built.
    for (const char* n : {"AnalogVideo", "VideoNorm", "VideoNormRegister", "InputChannel", "InputChannelRegister"})
        EXPECT_EQ(port->doc().find_any(n), nullptr) << n;
}

TEST_F(Features, AChannelWithoutANameStillGetsAValidEntryName)
{
    // The injected failure leaves the second channel without a name, as the checks on EnumEntry[1]
    // show. Its entry gets the name "Channel" plus its index, with an empty display name, and the
    // list still has three entries.
    ASSERT_EQ(sdk_test::ctl().inject_failure("AnalogChannelItem::toString_", 1, 1, 0), VDSIM_OK);
    build(kAnalog);
    const auto* channel = port->doc().find<gg::Enumeration>("InputChannel");
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(channel->EnumEntry.size(), 3u);
    EXPECT_EQ(channel->EnumEntry[1].Name, "Channel1");
    EXPECT_EQ(channel->EnumEntry[1].DisplayName, "");
}

TEST_F(Features, ACameraWithoutUsableFormatsStillGetsAValidDescription)
{
    // Only a Bayer format, which has no pixel format code: the table is
    // empty and no description is current.
    const vdsim_format_def bayer{"BY8 ", 16, 8, 640, 480, 16, 8, 1, 1, 1, 1};
    // The mono camera's only format is a Bayer one. Since it has no pixel format code, the
    // handler's format table stays empty and no current description is set.
    ASSERT_EQ(sdk_test::ctl().set_formats(kMono, 0, &bayer, 1), VDSIM_OK);
    build(kMono);
    EXPECT_TRUE(port->handler->format_table.empty());
    EXPECT_FALSE(port->handler->current_desc);
    const auto* pf = port->doc().find<gg::Enumeration>("PixelFormat");
    ASSERT_NE(pf, nullptr);
    // The enumeration still gets one entry, InvalidPixelFormat with value 0, so the document stays
    // schema-valid.
    ASSERT_EQ(pf->EnumEntry.size(), 1u);
    EXPECT_EQ(pf->EnumEntry[0].Name, "InvalidPixelFormat");
    EXPECT_EQ(pf->EnumEntry[0].Value, 0);
    // The width step is still read from the camera's format: 16. Binning's Min is left unset
    // because no description gives a value.
    EXPECT_EQ(read_u32("WidthInc"), 16u);
    EXPECT_TRUE(port->doc().find<gg::Integer>("BinningHorizontal")->Min.is_unset());
    schema_check::expect_valid(port->xml);

    // The size registers answer from the Bayer format: max width 640, min width 16, while
    // PixelFormatRegister reads 0. Factor reads fail because no description matches, and factor
    // and pixel-format writes are refused with their own messages.
    EXPECT_EQ(read_u32("PixelFormatRegister"), 0u);
    EXPECT_EQ(read_u32("WidthMaxRegister"), 640u);
    EXPECT_EQ(read_u32("WidthMin"), 16u);
    uint32_t v = 0;
    const auto e = read("BinningHorizontalRegister", v);
    EXPECT_EQ(e.code, GenTL::GC_ERR_ERROR);
    EXPECT_EQ(e.message, "No video format description matches the camera's format");
    EXPECT_EQ(write("BinningHorizontalRegister", uint32_t(1)).message, "Unexpected binning/decimation value");
    EXPECT_EQ(write("PixelFormatRegister", kMono8).message, "Unexpected pixel format value");
}

// The offset bounds are read when they are asked for, not while building.
TEST_F(Features, AFailedRangeReadOfAnOffsetBoundFailsThatReadWithTheSdkCode)
{
    build(kMono);
    // Injected after build(), so the failure hits the first read of OffsetXInc. The failure is
    // consumed by that read, and the second read gives the step of 2, which shows the bound is not
    // stored at build time.
    ASSERT_EQ(sdk_test::ctl().inject_failure("IVCDRangeProperty::get_step", 0, 1, int32_t(0x80004005u)), VDSIM_OK);
    uint32_t v = 0;
    const auto e = read("OffsetXInc", v);
    EXPECT_EQ(e.code, GenTL::GC_ERR_IO);
    // The SDK result is printed in hexadecimal without a prefix. The code is GC_ERR_IO, not
    // GC_ERR_ERROR.
    EXPECT_EQ(e.message, "Operation failed with hr = 80004005");
    EXPECT_EQ(read_u32("OffsetXInc"), 2u);
}

// ====================================================================== reading
TEST_F(Features, RegistersReadTheRunningFormat)
{
    struct Case {
        const char* camera;
        std::map<std::string, uint32_t> values;
    };
    // Expected register values per camera. Mono runs Mono8 at 1280x960, so PayloadSize =
    // 1280*960*1 = 1228800. Colour runs BGR8 at 320x240 with 3 bytes per pixel: 230400.
    const Case cases[] = {
        {kMono,
         {{"PixelFormatRegister", kMono8},
          {"WidthRegister", 1280},
          {"HeightRegister", 960},
          {"WidthMaxRegister", 1280},
          {"WidthMin", 16},
          {"HeightMaxRegister", 960},
          {"HeightMin", 8},
          {"BinningHorizontalRegister", 1},
          {"DecimationVerticalRegister", 1},
          {"PayloadSizeRegister", 1280 * 960}}},
        // Fixed sizes 640x480 and 320x240: the bounds and step reach exactly those.
        {kAnalog,
         {{"PixelFormatRegister", kMono8},
          {"WidthRegister", 640},
          {"WidthMaxRegister", 640},
          {"WidthMin", 320},
          {"WidthInc", 320},
          {"HeightMaxRegister", 480},
          {"HeightMin", 240},
          {"HeightInc", 240},
          {"VideoNormRegister", 1},
          {"InputChannelRegister", 0}}},
        {kColor, {{"PixelFormatRegister", kBGR8}, {"WidthRegister", 320}, {"PayloadSizeRegister", 320 * 240 * 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.camera);
        build(c.camera);
        for (const auto& [reg, v] : c.values)
            EXPECT_EQ(read_u32(reg), v) << reg;
        next_case();
    }
}

TEST_F(Features, ReadOnlyRegistersRefuseWrites)
{
    build(kMono);
    // The minimum, maximum and payload registers are read-only, so any write gets
    // GC_ERR_ACCESS_DENIED whatever its value. The float minimum is written as a double to match
    // its 8-byte length.
    for (const char* reg : {"WidthMin", "WidthMaxRegister", "PayloadSizeRegister"})
        EXPECT_EQ(write(reg, uint32_t(1)).code, GenTL::GC_ERR_ACCESS_DENIED) << reg;
    EXPECT_EQ(write("AcquisitionFrameRateMin", 1.0).code, GenTL::GC_ERR_ACCESS_DENIED);
}

TEST_F(Features, ALostDeviceAnswersMinus10000WhereTheFeatureNeedsIt)
{
    build(kMono);
    // After the camera is lost, every register that needs the device answers -10000 with an empty
    // message, for reads and writes alike.
    ASSERT_EQ(sdk_test::ctl().lose_camera(kMono), VDSIM_OK);
    uint32_t u = 0;
    double f = 0;
    for (const char* reg : {"PixelFormatRegister", "WidthRegister", "HeightRegister"}) {
        const auto e = read(reg, u);
        EXPECT_EQ(e.code, -10000) << reg;
        EXPECT_EQ(e.message, "") << reg;
    }
    for (const char* reg : {"AcquisitionFrameRateMin", "AcquisitionFrameRateMax", "AcquisitionFrameRateRegister"})
        EXPECT_EQ(read(reg, f).code, -10000) << reg;
    for (const char* reg : {"PixelFormatRegister", "WidthRegister", "HeightRegister", "BinningHorizontalRegister",
                            "DecimationVerticalRegister"}) {
        const auto e = write(reg, uint32_t(2));
        EXPECT_EQ(e.code, -10000) << reg;
        EXPECT_EQ(e.message, "") << reg;
    }
    EXPECT_EQ(write("AcquisitionFrameRateRegister", 15.0).code, -10000);
    // No device check on these.
    EXPECT_EQ(read_u32("BinningHorizontalRegister"), 1u);
    EXPECT_EQ(read_u32("WidthMaxRegister"), 1280u);
}

// Width and Height read the camera's size after every write, whether the
// camera took it or refused it, and a lost camera still answers its error.
TEST_F(Features, WidthAndHeightReadTheCamerasSizeAfterEveryWrite)
{
    struct Write {
        const char* camera;
        const char* reg;
        uint32_t value;
        const char* inject; // an SDK call made to fail once, if any
    };
    // Consecutive entries for the same camera share one build and one live start. Entries with
    // inject make that SDK call fail once, so the write must fail while the size reads must still
    // match the camera.
    const Write writes[] = {
        {kMono, "WidthRegister", 640, nullptr},
        {kMono, "WidthRegister", 320, "Grabber::setVideoFormat"},
        {kMono, "BinningHorizontalRegister", 2, nullptr},
        {kMono, "BinningHorizontalRegister", 1, "Grabber::setVideoFormat"},
        {kMono, "DecimationVerticalRegister", 2, nullptr},
        {kMono, "HeightRegister", 120, nullptr},
        {kMono, "DecimationVerticalRegister", 1, nullptr},
        {kMono, "PixelFormatRegister", kMono16, nullptr},
        {kAnalog, "VideoNormRegister", 0x10, nullptr},
        {kAnalog, "VideoNormRegister", 1, "Grabber::setVideoNorm"},
        {kAnalog, "PixelFormatRegister", kBGR8, nullptr},
        {kAnalog, "InputChannelRegister", 1, nullptr},
        {kAnalog, "VideoNormRegister", 1, nullptr},
    };
    const char* camera = nullptr;
    for (const auto& w : writes) {
        SCOPED_TRACE(std::string(w.camera) + " " + w.reg + " = " + std::to_string(w.value));
        // The pointers are compared, which works because all entries use the same kMono and
        // kAnalog constants. A change of camera rebuilds and starts live again.
        if (camera != w.camera) {
            if (camera != nullptr)
                next_case();
            camera = w.camera;
            build(w.camera);
            start_live();
        }
        if (w.inject != nullptr) {
            ASSERT_EQ(sdk_test::ctl().inject_failure(w.inject, 0, 1, 0), VDSIM_OK);
        }
        const auto e = write(w.reg, w.value);
        EXPECT_EQ(e.ok(), w.inject == nullptr) << e.message;
        // Cleared after each write, so an unused injection cannot hit a later read.
        sdk_test::ctl().clear_failures();
        std::set<std::pair<uint32_t, uint32_t>> sizes;
        // Three reads of width and height go into one set. The set must hold exactly the grabber's
        // running size, so repeated reads agree with each other and with the camera.
        for (int i = 0; i < 3; ++i)
            sizes.insert({read_u32("WidthRegister"), read_u32("HeightRegister")});
        const std::pair<uint32_t, uint32_t> size(running_size().cx, running_size().cy);
        EXPECT_EQ(sizes, std::set{size});
    }
    // The last camera built is the analog one. Once it is lost, width and height reads give -10000
    // instead of a stored size.
    ASSERT_EQ(sdk_test::ctl().lose_camera(kAnalog), VDSIM_OK);
    uint32_t width = 0;
    EXPECT_EQ(read("WidthRegister", width).code, -10000);
    EXPECT_EQ(read("HeightRegister", width).code, -10000);
}

// The SDK may change the running format on its own (the simulator's format
// control stands for it): every format feature reads the camera's format,
// the size agrees with PayloadSize, and the next write starts from it.
TEST_F(Features, TheFormatFeaturesFollowAFormatTheSdkChanges)
{
    struct Change {
        const char* what;
        vdsim_format_def format;
        uint32_t pixel_format, bytes_per_pixel, width, height, binning;
        const char* pixel_format_write; // its result after the change
    };
    // Each change replaces the mono camera's format list after build, and the camera follows it.
    // With Y16 at 320x240 and 2 bytes per pixel, PayloadSize must read 320*240*2 = 153600. With
    // the binned Y800 format, both binning registers read 2.
    const Change changes[] = {
        {"a smaller maximum size", {"Y800", 16, 8, 640, 480, 16, 8, 1, 1, 1, 1}, kMono8, 1, 640, 480, 1, ""},
        // Mono8 was the pixel format the producer knew: no longer available.
        {"another subtype",
         {"Y16 ", 16, 8, 320, 240, 16, 8, 1, 1, 1, 1},
         kMono16,
         2,
         320,
         240,
         1,
         "Unexpected pixel format value"},
        {"binning", {"Y800", 16, 8, 640, 480, 16, 8, 2, 2, 1, 1}, kMono8, 1, 640, 480, 2, ""},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        build(kMono);
        EXPECT_EQ(read_u32("WidthRegister"), 1280u);
        EXPECT_EQ(read_u32("PixelFormatRegister"), kMono8);
        EXPECT_EQ(read_u32("BinningHorizontalRegister"), 1u);
        ASSERT_EQ(sdk_test::ctl().set_formats(kMono, 0, &c.format, 1), VDSIM_OK);
        EXPECT_EQ(read_u32("WidthRegister"), c.width);
        EXPECT_EQ(read_u32("HeightRegister"), c.height);
        EXPECT_EQ(read_u32("PixelFormatRegister"), c.pixel_format);
        EXPECT_EQ(read_u32("BinningHorizontalRegister"), c.binning);
        EXPECT_EQ(read_u32("BinningVerticalRegister"), c.binning);
        EXPECT_EQ(read_u32("PayloadSizeRegister"), c.width * c.height * c.bytes_per_pixel);
        // A Mono8 write afterwards succeeds only if Mono8 is still offered. When it is refused,
        // the running subtype stays Y16.
        EXPECT_EQ(write("PixelFormatRegister", kMono8).message, c.pixel_format_write);
        EXPECT_EQ(running().getSubtype(), c.pixel_format == kMono8 ? st::Y800 : st::Y16);
        next_case();
    }
}

// A format the SDK changes on its own while its list cannot be read: what
// was kept for the format before is another format's, so the reads that
// need the new one answer the list's failure, and follow it once the list
// reads again.
TEST_F(Features, AFormatTheSdkChangesIsNotAnsweredFromWhatWasKeptWhileTheListFails)
{
    build(kMono);
    EXPECT_EQ(read_u32("PixelFormatRegister"), kMono8);
    EXPECT_EQ(read_u32("BinningHorizontalRegister"), 1u);
    const vdsim_format_def binned{"Y16 ", 16, 8, 640, 480, 16, 8, 2, 2, 1, 1};
    ASSERT_EQ(sdk_test::ctl().set_formats(kMono, 0, &binned, 1), VDSIM_OK);
    // A count of -1 makes the format-list call fail on every attempt until clear_failures().
    ASSERT_EQ(sdk_test::ctl().inject_failure("Grabber::getAvailableVideoFormatDescs_", 0, -1, 0), VDSIM_OK);
    // Each read that needs the new format's description fails with the list's error text, and the
    // output value keeps its fill pattern, so no stale Mono8 value leaks out.
    for (const char* reg : {"PixelFormatRegister", "BinningHorizontalRegister", "DecimationVerticalRegister",
                            "WidthMaxRegister", "WidthInc"}) {
        uint32_t v = 0xDEADBEEF;
        const auto e = read(reg, v);
        EXPECT_EQ(e.code, GenTL::GC_ERR_ERROR) << reg;
        EXPECT_EQ(e.message,
                  "Grabber::getAvailableVideoFormatDescs_(): Injected failure: Grabber::getAvailableVideoFormatDescs_")
            << reg;
        EXPECT_EQ(v, 0xDEADBEEF) << reg;
    }
    sdk_test::ctl().clear_failures();
    // Once the list reads again, the new binned Y16 format is followed: Mono16, binning 2, maximum
    // width 640.
    EXPECT_EQ(read_u32("PixelFormatRegister"), kMono16);
    EXPECT_EQ(read_u32("BinningHorizontalRegister"), 2u);
    EXPECT_EQ(read_u32("WidthMaxRegister"), 640u);
}

// A size write right after the SDK changed the format on its own: PixelFormat
// names the pixel format the camera now runs, and Width × Height × its bytes
// per pixel is PayloadSize.
TEST_F(Features, ASizeWriteAfterAFormatTheSdkChangesKeepsThePixelFormatTrue)
{
    struct Case {
        const char* what;
        const char* camera;
        vdsim_format_def format;
        const char* reg;
        uint32_t value;
        uint32_t pixel_format, bytes_per_pixel, width, height;
    };
    // Each case narrows the camera to one format of another pixel type and then writes one size.
    // Mono16 at 808x1536 gives PayloadSize 808*1536*2 = 2482176; YUY2 at 320x480 gives 320*480*2 =
    // 307200.
    const Case cases[] = {
        {"Mono16 only, Width",
         kMono,
         {"Y16 ", 16, 8, 1280, 1536, 8, 8, 1, 1, 1, 1},
         "WidthRegister",
         808,
         kMono16,
         2,
         808,
         1536},
        {"Mono16 only, Height",
         kMono,
         {"Y16 ", 16, 8, 1280, 1536, 8, 8, 1, 1, 1, 1},
         "HeightRegister",
         480,
         kMono16,
         2,
         1280,
         480},
        {"YCbCr422_8 only, Width",
         kColor,
         {"YUY2", 16, 8, 640, 480, 4, 2, 1, 1, 1, 1},
         "WidthRegister",
         320,
         0x0210003B,
         2,
         320,
         480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        build(c.camera);
        // The starting pixel format must differ from the case's, or the check after the write
        // would prove nothing.
        EXPECT_NE(read_u32("PixelFormatRegister"), c.pixel_format);
        ASSERT_EQ(sdk_test::ctl().set_formats(c.camera, 0, &c.format, 1), VDSIM_OK);
        write_ok(c.reg, c.value);
        EXPECT_EQ(read_u32("WidthRegister"), c.width);
        EXPECT_EQ(read_u32("HeightRegister"), c.height);
        EXPECT_EQ(read_u32("PixelFormatRegister"), c.pixel_format);
        EXPECT_EQ(read_u32("PayloadSizeRegister"), c.width * c.height * c.bytes_per_pixel);
        next_case();
    }
}

// A running format without a pixel-format code has no description of its
// own; reads find that out once, not by reading the format list again each
// time.
TEST_F(Features, ARunningFormatWithoutACodeIsLookedUpOnce)
{
    build(kMono);
    // The running format no longer fits: the camera moves to the Bayer one.
    const vdsim_format_def formats[] = {{"BY8 ", 16, 8, 1280, 960, 16, 8, 1, 1, 1, 1},
                                        {"Y800", 16, 8, 640, 480, 16, 8, 1, 1, 1, 1}};
    ASSERT_EQ(sdk_test::ctl().set_formats(kMono, 0, formats, 2), VDSIM_OK);
    ASSERT_EQ(running().getSubtype(), st::BY8);
    EXPECT_EQ(read_u32("PixelFormatRegister"), 0u);
    // The call count is taken after the first lookup. Three more PixelFormat and binning reads
    // must not increase it, so "no description" is found once and kept.
    const uint64_t lists = sdk_test::ctl().call_count("Grabber::getAvailableVideoFormatDescs_");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read_u32("PixelFormatRegister"), 0u);
        uint32_t v = 0;
        EXPECT_EQ(read("BinningHorizontalRegister", v).message,
                  "No video format description matches the camera's format");
    }
    EXPECT_EQ(sdk_test::ctl().call_count("Grabber::getAvailableVideoFormatDescs_"), lists);
    // A size write still works on the Bayer format; PixelFormatRegister goes on reading 0.
    write_ok("WidthRegister", 640);
    EXPECT_EQ(read_u32("WidthRegister"), 640u);
    EXPECT_EQ(read_u32("PixelFormatRegister"), 0u);
    // A format with a code is followed again.
    ASSERT_EQ(sdk_test::ctl().set_formats(kMono, 0, &formats[1], 1), VDSIM_OK);
    EXPECT_EQ(read_u32("PixelFormatRegister"), kMono8);
    EXPECT_EQ(read_u32("BinningHorizontalRegister"), 1u);
    EXPECT_EQ(read_u32("PayloadSizeRegister"), 640u * 480u);
}

// ====================================================================== writing
TEST_F(Features, FormatWritesChangeTheCamera)
{
    struct Step {
        const char* reg;
        uint32_t value;
        VidorraLib::GUID subtype;
        VidorraLib::SIZE size;
        int32_t binning_h, skipping_h;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // Rounding on the mono grid (min 16, step 16): 1000 lies 8 from 992 and 8 from 1008, and the
    // tie goes down to 992. 601 is 7 from 608 and 9 from 592, so it becomes 608. Height 500 on the
    // step-8 grid ties between 496 and 504 and gives 496.
    const Case cases[] = {
        {"pixel format", {{"PixelFormatRegister", kMono16, st::Y16, {1280, 960}, 1, 1}}},
        {"binning 2 halves the size, 1 restores it",
         {{"BinningHorizontalRegister", 2, st::Y800, {640, 480}, 2, 1},
          {"BinningHorizontalRegister", 1, st::Y800, {1280, 960}, 1, 1}}},
        {"binning 4 from 2",
         {{"BinningVerticalRegister", 2, st::Y800, {640, 480}, 2, 1},
          {"BinningHorizontalRegister", 4, st::Y800, {320, 240}, 4, 1}}},
        {"decimation", {{"DecimationHorizontalRegister", 2, st::Y800, {640, 480}, 1, 2}}},
        {"width down rounds down", {{"WidthRegister", 1000, st::Y800, {992, 960}, 1, 1}}},
        {"height down rounds down", {{"HeightRegister", 500, st::Y800, {1280, 496}, 1, 1}}},
        {"width to the nearest step",
         {{"WidthRegister", 600, st::Y800, {592, 960}, 1, 1},
          {"WidthRegister", 601, st::Y800, {608, 960}, 1, 1},
          {"WidthRegister", 641, st::Y800, {640, 960}, 1, 1}}},
        {"binning at a smaller size",
         {{"WidthRegister", 320, st::Y800, {320, 960}, 1, 1},
          {"BinningHorizontalRegister", 2, st::Y800, {160, 480}, 2, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        build(kMono);
        for (const auto& s : c.steps) {
            write_ok(s.reg, s.value);
            const auto f = running();
            EXPECT_EQ(f.getSubtype(), s.subtype) << s.reg << "=" << s.value;
            EXPECT_EQ(f.getSize(), s.size)
                << s.reg << "=" << s.value << " gave " << f.getWidth() << "x" << f.getHeight();
            EXPECT_EQ(f.getBinningH(), s.binning_h);
            EXPECT_EQ(f.getSkippingH(), s.skipping_h);
            EXPECT_EQ(read_u32("WidthRegister"), uint32_t(s.size.cx));
            EXPECT_EQ(read_u32("BinningHorizontalRegister"), uint32_t(s.binning_h));
            // PayloadSize must equal the frame type's buffer size for every step, not a product
            // computed here.
            EXPECT_EQ(read_u32("PayloadSizeRegister"), uint32_t(f.getFrameType().buffer_size));
        }
        next_case();
    }
}

TEST_F(Features, RefusedWritesLeaveTheFormatAlone)
{
    struct Case {
        const char* what;
        const char* reg;
        uint32_t value;
        GenTL::GC_ERROR code;
        const char* message;
    };
    // The cases run one after another on one build without a reset, so each refusal must leave the
    // format as it was for the next case. 0xFFFFFFFF does not fit a signed 32-bit width and is
    // refused like an oversized width.
    const Case cases[] = {
        {"a pixel format the camera lacks", "PixelFormatRegister", kBGR8, GenTL::GC_ERR_INVALID_PARAMETER,
         "Unexpected pixel format value"},
        {"a binning no format has", "BinningHorizontalRegister", 3, GenTL::GC_ERR_INVALID_PARAMETER,
         "Unexpected binning/decimation value"},
        {"a width beyond every format", "WidthRegister", 1290, GenTL::GC_ERR_ERROR, "Unexpected width/height"},
        {"a height beyond every format", "HeightRegister", 2000, GenTL::GC_ERR_ERROR, "Unexpected width/height"},
        {"a width that does not fit in 32 signed bits", "WidthRegister", 0xFFFFFFFF, GenTL::GC_ERR_ERROR,
         "Unexpected width/height"},
        {"a width below every format", "WidthRegister", 8, GenTL::GC_ERR_ERROR, "Unexpected width/height"},
    };
    build(kMono);
    const auto before = running();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto e = write(c.reg, c.value);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.message, c.message);
        EXPECT_TRUE(running() == before);
        EXPECT_EQ(read_u32("PixelFormatRegister"), kMono8);
    }
}

TEST_F(Features, ABinningOfAnotherPixelFormatOnlyIsRefused)
{
    build(kMono);
    write_ok("PixelFormatRegister", kMono16);
    // Only Y800 offers binning 4, so after the switch to Y16 the value is refused. Subtype, size
    // and binning stay as they were.
    const auto e = write("BinningHorizontalRegister", uint32_t(4)); // Y800 only
    EXPECT_EQ(e.code, GenTL::GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(e.message, "Unexpected binning/decimation value");
    EXPECT_EQ(running().getSubtype(), st::Y16);
    EXPECT_EQ(running_size(), (VidorraLib::SIZE{1280, 960}));
    EXPECT_EQ(read_u32("BinningHorizontalRegister"), 1u);
}

TEST_F(Features, APixelFormatWithSmallerSizesClampsTheSize)
{
    // Y16 is offered only up to 640x480, so switching from Y800 at 1280x960 clamps the size.
    // WidthMax follows the new format.
    const vdsim_format_def format_defs[] = {{"Y800", 16, 8, 1280, 960, 16, 8, 1, 1, 1, 1},
                                            {"Y16 ", 16, 8, 640, 480, 16, 8, 1, 1, 1, 1}};
    ASSERT_EQ(sdk_test::ctl().set_formats(kMono, 0, format_defs, 2), VDSIM_OK);
    build(kMono);
    write_ok("PixelFormatRegister", kMono16);
    EXPECT_EQ(read_u32("WidthRegister"), 640u);
    EXPECT_EQ(read_u32("HeightRegister"), 480u);
    EXPECT_EQ(read_u32("WidthMaxRegister"), 640u);
}

// What Width and Height advertise is what the camera takes: the bounds and
// step reach exactly the sizes the running format's descriptions offer, and
// each of them written reads back as written.
TEST_F(Features, SizeBoundsDescribeTheSizesTheRunningFormatOffers)
{
    struct Grid {
        uint32_t min, max, inc;
    };
    struct Case {
        const char* what;
        const char* camera;
        std::vector<std::pair<const char*, uint32_t>> before; // writes that pick the format
        Grid width, height;
    };
    // Each case gives the expected min, max and step per axis after the writes in before. The
    // fixed colour sizes 320 and 640 give a step of 320, and analog YUY2 widths 640 and 720 give a
    // step of 80.
    const Case cases[] = {
        {"mono 16..1280 step 16", kMono, {}, {16, 1280, 16}, {8, 960, 8}},
        {"mono binned", kMono, {{"BinningHorizontalRegister", 2}}, {16, 640, 16}, {8, 480, 8}},
        {"colour fixed 320x240 and 640x480", kColor, {}, {320, 640, 320}, {240, 480, 240}},
        {"colour YUY2 16..640 step 4", kColor, {{"PixelFormatRegister", 0x0210003B}}, {16, 640, 4}, {8, 480, 2}},
        {"analog YUY2 720x480 and 640x480",
         kAnalog,
         {{"PixelFormatRegister", 0x0210003B}},
         {640, 720, 80},
         {480, 480, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        build(c.camera);
        for (const auto& [reg, v] : c.before)
            write_ok(reg, v);
        for (const auto& [axis, grid] : {std::pair{"Width", c.width}, std::pair{"Height", c.height}}) {
            SCOPED_TRACE(axis);
            const std::string a = axis;
            EXPECT_EQ(read_u32(a + "Min"), grid.min);
            EXPECT_EQ(read_u32(a + "MaxRegister"), grid.max);
            EXPECT_EQ(read_u32(a + "Inc"), grid.inc);
            // The ends, the first step, one in the middle (every size of a coarse grid).
            std::set<uint32_t> sizes{grid.min, grid.max, std::min(grid.max, grid.min + grid.inc), 168};
            for (uint32_t v = grid.min; v <= grid.max; v += grid.inc) {
                // Coarse grids (step 64 or more) add every size. Finer ones add only the middle
                // one: for width 16..1280/16, (1280-16)/16/2*16 = 624, so 640 is added.
                if (grid.inc >= 64 || v - grid.min == (grid.max - grid.min) / grid.inc / 2 * grid.inc)
                    sizes.insert(v);
            }
            for (const uint32_t v : sizes) {
                // Keeps only sizes on the grid. A height grid of 480..480 step 1 writes just 480.
                if (v < grid.min || v > grid.max || (v - grid.min) % grid.inc != 0)
                    continue;
                write_ok(a + "Register", v);
                EXPECT_EQ(read_u32(a + "Register"), v);
            }
        }
        next_case();
    }
}

// A value within the bounds that no description offers becomes the nearest
// offered size; the other axis comes along where it must.
TEST_F(Features, AnInRangeSizeBetweenOfferedSizesBecomesTheNearest)
{
    // Three fixed RGB24 sizes, so the width grid is 320..1280 with a step of 320 that also allows
    // 960, which no format offers.
    const vdsim_format_def format_defs[] = {{"RGB24", 320, 240, 320, 240, 1, 1, 1, 1, 1, 1},
                                            {"RGB24", 640, 480, 640, 480, 1, 1, 1, 1, 1, 1},
                                            {"RGB24", 1280, 960, 1280, 960, 1, 1, 1, 1, 1, 1}};
    ASSERT_EQ(sdk_test::ctl().set_formats(kColor, 0, format_defs, 3), VDSIM_OK);
    build(kColor);
    EXPECT_EQ(running_size(), (VidorraLib::SIZE{320, 240}));
    EXPECT_EQ(read_u32("WidthInc"), 320u);
    struct Step {
        const char* reg;
        uint32_t value;
        VidorraLib::SIZE size;
    };
    // Width 960 is 320 from both 640 and 1280. The running height of 240 is nearer 480, which
    // picks 640x480. Height 300 is 60 from 240 and 180 from 480, so it goes back to 320x240.
    const Step steps[] = {
        {"WidthRegister", 960, {640, 480}}, // as near to 640 as to 1280: the height decides
        {"WidthRegister", 1000, {1280, 960}},
        {"HeightRegister", 300, {320, 240}},
        {"HeightRegister", 700, {640, 480}},
    };
    for (const auto& st : steps) {
        write_ok(st.reg, st.value);
        EXPECT_EQ(running_size(), st.size) << st.reg << "=" << st.value;
        EXPECT_EQ(read_u32("WidthRegister"), uint32_t(st.size.cx));
        EXPECT_EQ(read_u32("HeightRegister"), uint32_t(st.size.cy));
    }
}

// Writing the value a format feature already has changes nothing: not the
// size (the table keeps one description per pixel format, which need not be
// the running one's) and not live mode.
TEST_F(Features, WritingTheCurrentValueChangesNothing)
{
    struct Case {
        const char* camera;
        const char* reg;
        VidorraLib::SIZE size;
    };
    // Each register is written with the value it reads. The size must stay as it was and live mode
    // must never be stopped, even for a pixel format whose stored description has another size.
    const Case cases[] = {
        {kAnalog, "PixelFormatRegister", {640, 480}},      {kColor, "PixelFormatRegister", {320, 240}},
        {kMono, "BinningHorizontalRegister", {1280, 960}}, {kMono, "WidthRegister", {1280, 960}},
        {kAnalog, "VideoNormRegister", {640, 480}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.camera) + " " + c.reg);
        build(c.camera);
        start_live();
        const auto before = sdk_test::counters();
        write_ok(c.reg, read_u32(c.reg));
        EXPECT_EQ(running_size(), c.size);
        EXPECT_TRUE(live());
        EXPECT_EQ(sdk_test::counters().live_stops, before.live_stops);
        next_case();
    }
    build(kColor);
    start_live();
    const auto stops = sdk_test::counters().live_stops;
    // The same holds for the frame rate: writing the rate the register reads does not stop live
    // mode.
    ASSERT_TRUE(write("AcquisitionFrameRateRegister", read_double("AcquisitionFrameRateRegister")).ok());
    EXPECT_EQ(sdk_test::counters().live_stops, stops);
}

// Binning scales the size; a scaled size off the new grid becomes the
// nearest one on it instead of a format the SDK cannot make.
TEST_F(Features, ABinningChangeOffTheGridTakesTheNearestSize)
{
    build(kMono);
    // 1264 is on the step-16 grid. Binning 2 halves it to 632, which is off the grid and 8 from
    // both 624 and 640; the lower size is taken, and the height goes from 960 to 480.
    write_ok("WidthRegister", 1264);
    write_ok("BinningHorizontalRegister", 2); // 632 lies between 624 and 640
    EXPECT_EQ(running_size(), (VidorraLib::SIZE{624, 480}));
    EXPECT_EQ(running().getBinningH(), 2);
}

// Formats outside the subtype table carry their subtype's first 32 bits as
// code; the register reads them unsigned, and so the entries hold them. A
// "Y8  " format is Mono8, as its frames say.
TEST_F(Features, PixelFormatReadsAsOneOfItsEntriesForEverySubtype)
{
    // Each subtype is the colour camera's only format, so PixelFormat has exactly one entry. Its
    // Value must equal the register read widened from uint32_t to int64_t, with no sign extension.
    for (const char* subtype : {"RGB565", "RGB555", "RGB8", "Y8  ", "Y800", "RGB24"}) {
        SCOPED_TRACE(subtype);
        const vdsim_format_def format{subtype, 64, 6, 64, 6, 1, 1, 1, 1, 1, 1};
        ASSERT_EQ(sdk_test::ctl().set_formats(kColor, 0, &format, 1), VDSIM_OK);
        build(kColor);
        const uint32_t code = read_u32("PixelFormatRegister");
        const auto* pf = port->doc().find<gg::Enumeration>("PixelFormat");
        ASSERT_NE(pf, nullptr);
        ASSERT_EQ(pf->EnumEntry.size(), 1u);
        EXPECT_EQ(pf->EnumEntry[0].Value, int64_t(code));
        // Both "Y8  " and "Y800" must be named Mono8.
        if (std::string_view(subtype).starts_with("Y8")) {
            EXPECT_EQ(pf->EnumEntry[0].Name, "Mono8");
        }
        next_case();
    }
}

// The offsets' bounds are registers that follow the image size.
TEST_F(Features, OffsetBoundsFollowTheSize)
{
    build(kMono);
    // The offset maximum is the maximum size minus the current size: at full size 1280-1280 = 0.
    // At 640x480 it is 1280-640 = 640 and 960-480 = 480, and an offset of 640 reads back.
    EXPECT_EQ(read_u32("OffsetXMax"), 0u);
    EXPECT_EQ(read_u32("OffsetYMax"), 0u);
    write_ok("WidthRegister", 640);
    write_ok("HeightRegister", 480);
    EXPECT_EQ(read_u32("OffsetXMin"), 0u);
    EXPECT_EQ(read_u32("OffsetXMax"), 640u);
    EXPECT_EQ(read_u32("OffsetYMax"), 480u);
    write_ok("OffsetXRegister", 640);
    EXPECT_EQ(read_u32("OffsetXRegister"), 640u);
}

// Each write is followed by a read of every register: a register whose
// value the write changed must list the written register among its
// invalidators, or an engine's register cache keeps the old value.
TEST_F(Features, EveryRegisterAWriteChangesListsThatWrite)
{
    struct Case {
        const char* camera;
        std::vector<std::pair<const char*, uint32_t>> writes;
    };
    const Case cases[] = {
        {kMono,
         {{"PixelFormatRegister", kMono16},
          {"PixelFormatRegister", kMono8},
          {"WidthRegister", 640},
          {"HeightRegister", 480},
          {"OffsetXRegister", 100},
          {"BinningHorizontalRegister", 2},
          {"DecimationVerticalRegister", 2},
          {"BinningHorizontalRegister", 1},
          {"OffsetAutoCenterRegister", 1}}},
        {kColor, {{"PixelFormatRegister", 0x0210003B}, {"WidthRegister", 320}, {"PixelFormatRegister", kBGR8}}},
        {kAnalog,
         {{"VideoNormRegister", 0x10},
          {"PixelFormatRegister", kBGR8},
          {"WidthRegister", 384},
          {"VideoNormRegister", 0x100}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.camera);
        build(c.camera);
        // Reads every register of 8 bytes or fewer into raw bytes. Registers whose read fails are
        // left out, so a later successful read shows up as a change.
        const auto snapshot = [&] {
            std::map<std::string, std::vector<uint8_t>> values;
            for (const auto& [name, at] : port->registers) {
                if (at.second > 8)
                    continue;
                std::vector<uint8_t> bytes(at.second);
                uint64_t size = at.second;
                if (port->map.read(at.first, bytes.data(), &size).ok())
                    values[name] = bytes;
            }
            return values;
        };
        auto before = snapshot();
        for (const auto& [reg, value] : c.writes) {
            const uint64_t length = port->registers.at(reg).second;
            // One-byte registers such as OffsetAutoCenterRegister get the value as bool, to
            // satisfy the size check in write().
            const auto e = length == 1 ? write(reg, bool(value)) : write(reg, value);
            ASSERT_TRUE(e.ok()) << reg << " = " << value << ": " << e.message;
            auto after = snapshot();
            for (const auto& [name, bytes] : after) {
                // before[name] inserts an empty vector for a name that was not there, so a
                // register that only now reads counts as changed. The written register itself is
                // skipped.
                if (name == reg || before[name] == bytes)
                    continue;
                const auto* node = port->doc().find_node(name);
                ASSERT_NE(node, nullptr) << name;
                // Every changed register must be an IntReg or a FloatReg. NoCache ones are skipped
                // because they are read afresh every time anyway.
                const gg::RegisterBase* r = node->get_if<gg::IntReg>();
                if (r == nullptr)
                    r = node->get_if<gg::FloatReg>();
                ASSERT_NE(r, nullptr) << name;
                if (r->Cachable == gg::CachingMode::NoCache)
                    continue;
                EXPECT_NE(std::find(r->pInvalidator.begin(), r->pInvalidator.end(), gg::link_elem{reg}),
                          r->pInvalidator.end())
                    << name << " changed with " << reg << " = " << value;
            }
            // Each write is judged against the state after the previous write, not against the
            // state at build.
            before = std::move(after);
        }
        next_case();
    }
}

// Every change of format, frame rate or norm stops live mode and restarts
// it only when it ran before.
TEST_F(Features, ChangesStopLiveModeAndRestartItOnlyWhenItRan)
{
    struct Case {
        const char* camera;
        const char* reg;
        uint32_t value; // float registers get it as a double
        bool is_float;
    };
    const Case cases[] = {
        {kMono, "PixelFormatRegister", kMono16, false},     {kMono, "WidthRegister", 640, false},
        {kMono, "BinningHorizontalRegister", 2, false},     {kMono, "DecimationVerticalRegister", 2, false},
        {kColor, "AcquisitionFrameRateRegister", 15, true}, {kAnalog, "VideoNormRegister", 0x10, false},
    };
    for (const auto& c : cases) {
        // Each case runs once stopped and once live, with a fresh build each time. Starts and
        // stops must each grow by exactly 1 when live and by 0 when stopped, and live mode must
        // end as it began.
        for (const bool was_live : {false, true}) {
            SCOPED_TRACE(std::string(c.camera) + " " + c.reg + (was_live ? " live" : " stopped"));
            build(c.camera);
            if (was_live)
                start_live();
            const auto starts = sdk_test::counters().live_starts;
            const auto stops = sdk_test::counters().live_stops;
            const auto e = c.is_float ? write(c.reg, double(c.value)) : write(c.reg, c.value);
            ASSERT_TRUE(e.ok()) << e.message;
            EXPECT_EQ(live(), was_live);
            EXPECT_EQ(sdk_test::counters().live_starts, starts + (was_live ? 1 : 0));
            EXPECT_EQ(sdk_test::counters().live_stops, stops + (was_live ? 1 : 0));
            next_case();
        }
    }
}

// A refused change must not end the stream: the camera goes on live in the
// format it had.
TEST_F(Features, AFailedChangeKeepsALiveCameraLiveInItsFormat)
{
    struct Case {
        const char* camera;
        const char* inject;
        const char* reg;
        uint32_t value;
        bool is_float;
        const char* message;
    };
    // The expected texts name the format the handler asked for. The width write shows 'Y800
    // (640x960)', so only the written axis changes; binning 2 shows 640x480 with the binning
    // added.
    const Case cases[] = {
        {kMono, "Grabber::setVideoFormat", "PixelFormatRegister", kMono16, false,
         "Grabber::setVideoFormat('Y16 (1280x960)'): Injected failure: Grabber::setVideoFormat"},
        {kMono, "Grabber::setVideoFormat", "BinningHorizontalRegister", 2, false,
         "Grabber::setVideoFormat('Y800 (640x480) [Binning 2x2]'): Injected failure: Grabber::setVideoFormat"},
        {kMono, "Grabber::setVideoFormat", "WidthRegister", 640, false,
         "Grabber::setVideoFormat('Y800 (640x960)'): Injected failure: Grabber::setVideoFormat"},
        {kColor, "Grabber::setFPS", "AcquisitionFrameRateRegister", 15, true,
         "Grabber::setFPS('15'): Injected failure: Grabber::setFPS"},
        {kAnalog, "Grabber::setVideoNorm", "VideoNormRegister", 0x10, false,
         "Grabber::setVideoNorm('PAL_B'): Injected failure: Grabber::setVideoNorm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reg);
        build(c.camera);
        start_live();
        const auto before = running();
        uint32_t pf_before = read_u32("PixelFormatRegister");
        ASSERT_EQ(sdk_test::ctl().inject_failure(c.inject, 0, 1, 0), VDSIM_OK);
        const auto e = c.is_float ? write(c.reg, double(c.value)) : write(c.reg, c.value);
        EXPECT_EQ(e.code, GenTL::GC_ERR_ERROR);
        EXPECT_EQ(e.message, c.message);
        EXPECT_TRUE(live());
        // After the refused change, the format, the pixel format code and the binning register
        // must all match the camera as it was before the write.
        EXPECT_TRUE(running() == before);
        EXPECT_EQ(read_u32("PixelFormatRegister"), pf_before);
        EXPECT_EQ(read_u32("BinningHorizontalRegister"), uint32_t(before.getBinningH()));
        sdk_test::ctl().clear_failures();
        next_case();
    }
}

TEST_F(Features, AFailedRestartIsReportedAfterTheChange)
{
    build(kMono);
    start_live();
    // Here the change itself succeeds and only the restart fails. The write reports the startLive
    // error, live mode stays off, and the camera runs Y16.
    ASSERT_EQ(sdk_test::ctl().inject_failure("Grabber::startLive", 0, 1, 0), VDSIM_OK);
    const auto e = write("PixelFormatRegister", kMono16);
    EXPECT_EQ(e.code, GenTL::GC_ERR_ERROR);
    EXPECT_EQ(e.message, "Grabber::startLive(): Injected failure: Grabber::startLive");
    EXPECT_FALSE(live());
    EXPECT_EQ(running().getSubtype(), st::Y16);
}

TEST_F(Features, AFormatChangeKeepsTheFrameRate)
{
    build(kMono);
    // 7.5 is one of the mono camera's rates. It must survive the binning change, so the handler
    // keeps the rate across a format change.
    ASSERT_TRUE(write("AcquisitionFrameRateRegister", 7.5).ok());
    write_ok("BinningHorizontalRegister", 2);
    EXPECT_EQ(fps(), 7.5);
}

// ====================================================================== frame rate
TEST_F(Features, FrameRateBoundsComeFromTheFormatsRates)
{
    build(kColor); // rates 7.5, 15 and 30
    EXPECT_EQ(read_double("AcquisitionFrameRateMin"), 7.5);
    EXPECT_EQ(read_double("AcquisitionFrameRateMax"), 30.0);
    // The forced rate is clamped into the listed bounds when read: 60 reads 30, 5 reads 7.5, and
    // 15 stays 15.
    const std::pair<double, double> clamps[] = {{60, 30}, {5, 7.5}, {15, 15}};
    for (const auto& [forced, reads] : clamps) {
        ASSERT_EQ(sdk_test::ctl().force_fps(kColor, forced), VDSIM_OK);
        EXPECT_EQ(read_double("AcquisitionFrameRateRegister"), reads) << forced;
    }
    // A list the SDK cannot give leaves the bounds unknown: the running rate
    // is no bound. The rate itself is the SDK's, unclamped.
    ASSERT_EQ(sdk_test::ctl().force_fps(kColor, 60), VDSIM_OK);
    // With the rate list failing on every call, both bounds return the list's error and leave the
    // output at -1. The rate register then gives the forced 60 unclamped.
    ASSERT_EQ(sdk_test::ctl().inject_failure("Grabber::getAvailableFPS_", 0, -1, 0), VDSIM_OK);
    for (const char* bound : {"AcquisitionFrameRateMin", "AcquisitionFrameRateMax"}) {
        double v = -1;
        const auto e = read(bound, v);
        EXPECT_EQ(e.code, GenTL::GC_ERR_ERROR) << bound;
        EXPECT_EQ(e.message, "Grabber::getAvailableFPS_(): Injected failure: Grabber::getAvailableFPS_") << bound;
        EXPECT_EQ(v, -1) << bound;
    }
    EXPECT_EQ(read_double("AcquisitionFrameRateRegister"), 60.0);
}

// A rate within the bounds goes to the SDK unchanged; one outside them is
// refused before the camera is touched, so live mode is not restarted.
TEST_F(Features, FrameRateWritesWithinTheBoundsPassUnchangedOthersAreRefused)
{
    build(kColor); // rates 7.5, 15 and 30
    ASSERT_TRUE(write("AcquisitionFrameRateRegister", 15.0).ok());
    EXPECT_EQ(fps(), 15.0);
    // 20 is not a listed rate but lies inside 7.5..30, so it goes to setFPS unchanged.
    ASSERT_TRUE(write("AcquisitionFrameRateRegister", 20.0).ok());
    EXPECT_EQ(fps(), 20.0) << "the SDK decides within the bounds";
    start_live();
    const auto calls = sdk_test::ctl().call_count("Grabber::setFPS");
    const auto starts = sdk_test::counters().live_starts;
    const auto stops = sdk_test::counters().live_stops;
    // 1000 and 2.5 are outside the bounds. They are refused before any setFPS call and before any
    // live stop or start, and the message prints the value and both bounds.
    for (const auto& [value, text] : {std::pair{1000.0, "1000"}, std::pair{2.5, "2.5"}}) {
        const auto e = write("AcquisitionFrameRateRegister", value);
        EXPECT_EQ(e.code, GenTL::GC_ERR_ERROR);
        EXPECT_EQ(e.message, std::string("Unexpected frame rate ") + text + ": the running format takes 7.5 to 30")
            << e.message;
    }
    EXPECT_EQ(sdk_test::ctl().call_count("Grabber::setFPS"), calls);
    EXPECT_EQ(sdk_test::counters().live_starts, starts);
    EXPECT_EQ(sdk_test::counters().live_stops, stops);
    EXPECT_TRUE(live()) << "a refused rate keeps the stream going";
    EXPECT_EQ(fps(), 20.0);
}

// A rate read as a 4-byte float, or typed as a decimal text, is still the
// listed rate: it sets that very rate, so the bounds read back can be
// written back.
TEST_F(Features, ARateWithinRoundingDistanceOfAListedRateSetsIt)
{
    build(kAnalog); // NTSC: 14.985 and 29.97
    const double min = read_double("AcquisitionFrameRateMin");
    // The NTSC minimum is 29.97/2 = 14.985. Rounding it through float changes its last bits, yet
    // writing it sets exactly the listed rate, and so does the typed 29.970001 for 29.97.
    EXPECT_EQ(min, 29.97 / 2);
    ASSERT_TRUE(write("AcquisitionFrameRateRegister", double(float(min))).ok());
    EXPECT_EQ(fps(), min);
    ASSERT_TRUE(write("AcquisitionFrameRateRegister", 29.970001).ok());
    EXPECT_EQ(fps(), 29.97);
    ASSERT_TRUE(write("AcquisitionFrameRateRegister", min).ok());
    EXPECT_EQ(read_double("AcquisitionFrameRateRegister"), min);
}

// ====================================================================== video norm and input channel
TEST_F(Features, ANormChangeKeepsTheKindOfFormatAtItsLargestSize)
{
    build(kAnalog); // NTSC_M, Y800 640x480
    // PAL_B keeps Y800 and moves to that norm's largest size, 768x576, and WidthMax follows.
    write_ok("VideoNormRegister", 0x10);
    EXPECT_EQ(read_u32("VideoNormRegister"), 0x10u);
    EXPECT_EQ(running().getSubtype(), st::Y800);
    EXPECT_EQ(running_size(), (VidorraLib::SIZE{768, 576}));
    EXPECT_EQ(read_u32("WidthMaxRegister"), 768u);
    // The pixel format list of the description stays; writes use the new
    // norm's formats, at the size nearest the running one.
    write_ok("PixelFormatRegister", kBGR8);
    EXPECT_EQ(running().getSubtype(), st::RGB24);
    EXPECT_EQ(running_size(), (VidorraLib::SIZE{768, 576}));

    // The 625-lines norm keeps RGB24, and PixelFormatRegister reads the BGR8 code for it.
    write_ok("VideoNormRegister", 0x100); // "625 lines": Y800 and RGB24 at 768x576
    EXPECT_EQ(running().getSubtype(), st::RGB24);
    EXPECT_EQ(read_u32("PixelFormatRegister"), kBGR8);
}

TEST_F(Features, AnUnknownNormIsRefusedWithoutStoppingLiveMode)
{
    build(kAnalog);
    start_live();
    // 5 is not one of the entries 1, 0x10 or 0x100. It is refused with GC_ERR_INVALID_VALUE before
    // live mode is touched, and the norm stays 1.
    const auto e = write("VideoNormRegister", uint32_t(5));
    EXPECT_EQ(e.code, GenTL::GC_ERR_INVALID_VALUE);
    EXPECT_EQ(e.message, "Unexpected video norm");
    EXPECT_TRUE(live());
    EXPECT_EQ(read_u32("VideoNormRegister"), 1u);
}

TEST_F(Features, NormsAreNotSupportedWithoutANormList)
{
    build(kMono);
    // The mono camera has no norm register, so set_video_norm is called on the handler directly.
    const auto e = port->handler->set_video_norm(1);
    EXPECT_EQ(e.code, GenTL::GC_ERR_ERROR);
    EXPECT_EQ(e.message, "Video norms are not supported");
}

TEST_F(Features, InputChannelWritesLeaveLiveModeRunning)
{
    build(kAnalog);
    start_live();
    const auto starts = sdk_test::counters().live_starts;
    // A channel change neither stops nor restarts live mode. An unknown channel 7 fails with
    // GC_ERR_IO and the SDK's message, and the camera stays live.
    write_ok("InputChannelRegister", 1);
    EXPECT_EQ(read_u32("InputChannelRegister"), 1u);
    EXPECT_TRUE(live());
    EXPECT_EQ(sdk_test::counters().live_starts, starts);
    const auto e = write("InputChannelRegister", uint32_t(7));
    EXPECT_EQ(e.code, GenTL::GC_ERR_IO);
    EXPECT_EQ(e.message, "Grabber::setInputChannel(7): Unknown input channel");
    EXPECT_TRUE(live());
}

} // namespace
