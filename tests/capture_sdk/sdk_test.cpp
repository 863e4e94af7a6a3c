// The simulated SDK's grabber calls as the camera backend uses them:
// enumeration and identity, open and close, formats, frame rates, norms,
// channels, last errors and injected failures.
#include "sdk_fixture.hpp"

#include <cstring>
#include <functional>
#include <limits>

namespace sdk_test {
namespace {

using namespace VidorraLib;

// Adds nothing to the shared fixture. Each test therefore starts from the default scenario with
// the library initialised and ends with the leak checks.
class Sdk : public SdkTest {};

// ---- Enumeration and identity ---------------------------------------------------

TEST_F(Sdk, DefaultScenarioListsFiveDevicesWithNamesAndSerials)
{
    Grabber g;
    auto list = g.getAvailableVideoCaptureDevices_();
    // The five default devices are listed in the order of the name constants. A successful
    // enumeration also sets the last error code to 0.
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(g.getLastError().getCode(), 0);
    const char* names[] = {kMono, kColor, kAnalog, kGige, kUsb3};
    const char* bases[] = {"VXM-1280", "VXC-640", "VXA-4", "VXG-1920", "VXU-2448"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(utf8(list[i].getUniqueName_()), names[i]);
        EXPECT_EQ(utf8(list[i].getBaseName_()), bases[i]);
    }
    int64_t serial = 0;
    // The mono camera reports a serial number. The analog grabber's getSerialNumber returns false.
    ASSERT_TRUE(list[0].getSerialNumber(serial));
    EXPECT_EQ(serial, 0x00A1B2C3);
    EXPECT_FALSE(list[2].getSerialNumber(serial)) << "the analog grabber has no serial number";
}

// A surrogate written in three bytes reaches the SDK's UTF-16 texts as that
// one unit, unpaired; other malformed bytes become U+FFFD.
TEST_F(Sdk, ASurrogateInThreeBytesReachesTheSdkAsThatOneUnit)
{
    // The arguments are the camera kind, the unique name and the base name. The expected units
    // below show the three-byte sequence arriving as one unpaired surrogate and the stray 0xFF
    // byte becoming U+FFFD.
    ASSERT_EQ(ctl().add_camera(VDSIM_CAMERA_MONO,
                               "Cam \xED\xA0\x80"
                               "1",
                               "Base \xED\xBF\xBF\xFF"),
              VDSIM_OK);
    Grabber g;
    auto list = g.getAvailableVideoCaptureDevices_();
    // The added camera comes after the five default devices, at index 5.
    ASSERT_EQ(list.size(), 6u);
    const std::u16string unique = list[5].getUniqueName_().str();
    const std::u16string base = list[5].getBaseName_().str();
    EXPECT_EQ(unique, (std::u16string{u'C', u'a', u'm', u' ', char16_t(0xD800), u'1'}));
    EXPECT_EQ(base, (std::u16string{u'B', u'a', u's', u'e', u' ', char16_t(0xDFFF), u'\uFFFD'}));
    // Found by the same bytes it was named with.
    EXPECT_EQ(ctl().remove_camera("Cam \xED\xA0\x80"
                                  "1"),
              VDSIM_OK);
}

// The fields are the device's unique name and the expected model text, interface type and version
// of its identity record.
struct KsCase {
    const char* name;
    const char* model;
    int32_t type;
    uint64_t version;
};

TEST_F(Sdk, IdentityQueryFillsTheDriverRecord)
{
    const KsCase cases[] = {
        {kMono, "VXM-1280", 0, 10203},
        {kAnalog, "VXA-4", 0, 0},
        {kGige, "VXG-1920", interface_type_gige_vision, 30001},
        {kUsb3, "VXU-2448", interface_type_usb3_vision, 40002},
    };
    Grabber g;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = find_device(g, c.name);
        ASSERT_TRUE(d);
        KsDeviceInfo info;
        // info is cleared first, and the same buffer is passed as both input and output. The call
        // must return a non-negative result and report that it wrote the whole record.
        std::memset(&info, 0, sizeof info);
        uint32_t returned = 0;
        ASSERT_GE(
            d->execKsPropGet(ks_device_info_set, ks_device_info_id, &info, sizeof info, &info, sizeof info, &returned),
            0);
        EXPECT_EQ(returned, sizeof info);
        EXPECT_EQ(utf8(info.vendor), "Kestrovia Imaging");
        EXPECT_EQ(utf8(info.model), c.model);
        EXPECT_EQ(info.interface_type, c.type);
        EXPECT_EQ(info.version, c.version);
    }
}

TEST_F(Sdk, IdentityQueryRefusesWrongRequestsAndMissingDrivers)
{
    Grabber g;
    auto d = find_device(g, kMono);
    ASSERT_TRUE(d);
    KsDeviceInfo info{};
    // returned starts at 7, so the check can show that a refused call resets it to 0. An output
    // size of 100 is refused as insufficient.
    uint32_t returned = 7;
    EXPECT_EQ(d->execKsPropGet(ks_device_info_set, ks_device_info_id, nullptr, 0, &info, 100, &returned),
              VD_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(returned, 0u);
    // A different property id in the right set fails, and so does a set that is not the identity
    // set.
    EXPECT_LT(d->execKsPropGet(ks_device_info_set, 2, nullptr, 0, &info, sizeof info, &returned), 0);
    EXPECT_LT(d->execKsPropGet(IVCDRangeProperty::IID, 1, nullptr, 0, &info, sizeof info, &returned), 0);

    // With identity queries switched off for the camera, the query returns VD_E_NOTIMPL.
    ASSERT_EQ(ctl().set_ks_supported(kMono, 0), VDSIM_OK);
    EXPECT_EQ(d->execKsPropGet(ks_device_info_set, 1, nullptr, 0, &info, sizeof info, &returned), VD_E_NOTIMPL);

    // An item of an unplugged device: its driver is gone.
    ASSERT_EQ(ctl().remove_camera(kMono), VDSIM_OK);
    EXPECT_EQ(d->execKsPropGet(ks_device_info_set, 1, nullptr, 0, &info, sizeof info, &returned),
              VD_E_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(utf8(d->getUniqueName_()), kMono) << "an item keeps its names";
}

TEST_F(Sdk, IdentityTextsThatFillTheirFieldHaveNoTerminator)
{
    const std::string vendor(70, 'V'); // longer than the 64 units of the field
    const std::string model(70, 'M');  // exactly the 70 units of the field
    ASSERT_EQ(ctl().set_identity(kColor, vendor.c_str(), model.c_str(), 0x12345678, 99), VDSIM_OK);
    Grabber g;
    auto d = find_device(g, kColor);
    ASSERT_TRUE(d);
    KsDeviceInfo info;
    // info is filled with 0xEE bytes, so a written terminator would show up as a 0 unit. Every
    // unit must hold the letter: the 70 'V's are cut to the 64-unit field, and the 70 'M's fill
    // the model field with no room left over.
    std::memset(&info, 0xEE, sizeof info);
    // A null pointer for the returned size is accepted.
    ASSERT_GE(d->execKsPropGet(ks_device_info_set, 1, nullptr, 0, &info, sizeof info, nullptr), 0);
    for (char16_t c : info.vendor)
        EXPECT_EQ(c, u'V');
    for (char16_t c : info.model)
        EXPECT_EQ(c, u'M');
    EXPECT_EQ(info.interface_type, 0x12345678);
    EXPECT_EQ(info.version, 99u);
}

TEST_F(Sdk, SerialNumbersKeepTheTopBit)
{
    // The value has the sign bit set, and it must come back unchanged. Setting the last argument
    // to 0, as for the color camera, makes getSerialNumber return false.
    const int64_t serial = std::numeric_limits<int64_t>::min() | 0x1A2B;
    ASSERT_EQ(ctl().set_serial(kMono, serial, 1), VDSIM_OK);
    ASSERT_EQ(ctl().set_serial(kColor, 5, 0), VDSIM_OK);
    Grabber g;
    int64_t v = 0;
    ASSERT_TRUE(find_device(g, kMono)->getSerialNumber(v));
    EXPECT_EQ(v, serial);
    EXPECT_FALSE(find_device(g, kColor)->getSerialNumber(v));
}

TEST_F(Sdk, EnumerationNeedsAnInitialisedLibrary)
{
    // The library initialised by SetUp is shut down, so enumeration returns an empty list with
    // VD_ERR_NOT_INITIALIZED and a non-empty error text. After InitLibrary, the same grabber lists
    // all five devices again.
    ExitLibrary();
    Grabber g;
    auto list = g.getAvailableVideoCaptureDevices_();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(g.getLastError().getCode(), VD_ERR_NOT_INITIALIZED);
    EXPECT_FALSE(last_error(g).empty());
    ASSERT_TRUE(InitLibrary(0));
    EXPECT_EQ(g.getAvailableVideoCaptureDevices_().size(), 5u);
    EXPECT_EQ(g.getLastError().getCode(), 0);
}

TEST_F(Sdk, EmptyListWithoutErrorAndErrorsClearOnSuccess)
{
    // Once the scenario is reset to empty, InitLibrary is called again before any grabber is used.
    ASSERT_EQ(ctl().reset(VDSIM_SCENARIO_EMPTY), VDSIM_OK);
    ASSERT_TRUE(InitLibrary(0));
    Grabber g;
    EXPECT_TRUE(g.getAvailableVideoCaptureDevices_().empty());
    EXPECT_EQ(g.getLastError().getCode(), 0) << "an empty list is not an error";
    // startLive with no device sets VD_ERR_NO_DEVICE. The next enumeration returns an empty list
    // and resets the code to 0, because an empty result counts as success.
    EXPECT_FALSE(g.startLive());
    EXPECT_EQ(g.getLastError().getCode(), VD_ERR_NO_DEVICE);
    EXPECT_TRUE(g.getAvailableVideoCaptureDevices_().empty());
    EXPECT_EQ(g.getLastError().getCode(), 0);
    // A null base name still yields the color kind's base name. A second camera named "extra" is
    // refused even though it is of a different kind.
    ASSERT_EQ(ctl().add_camera(VDSIM_CAMERA_COLOR, "extra", nullptr), VDSIM_OK);
    auto list = g.getAvailableVideoCaptureDevices_();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(utf8(list[0].getBaseName_()), "VXC-640");
    EXPECT_EQ(ctl().add_camera(VDSIM_CAMERA_MONO, "extra", nullptr), VDSIM_E_INVALID) << "names are unique";
}

// ---- Open and close ----------------------------------------------------------------

TEST_F(Sdk, OneGrabberAtATimeOwnsADevice)
{
    Grabber a;
    open(a, kMono);
    EXPECT_TRUE(a.isDevOpen());
    EXPECT_TRUE(a.isDevValid());
    EXPECT_EQ(utf8(a.getDev().getUniqueName_()), kMono);
    {
        Grabber b;
        auto d = find_device(b, kMono);
        ASSERT_TRUE(d);
        // While a holds the device, b's open fails with VD_ERR_DEVICE_IN_USE and b is left with no
        // device.
        EXPECT_FALSE(b.openDev(*d));
        EXPECT_EQ(b.getLastError().getCode(), VD_ERR_DEVICE_IN_USE);
        EXPECT_FALSE(b.isDevOpen());
        EXPECT_FALSE(b.getDev().isValid());
    }
    ASSERT_TRUE(a.closeDev());
    EXPECT_FALSE(a.isDevOpen());
    Grabber c;
    open(c, kMono);
    // The count is 2 because b's refused open is not counted. Only a's explicit close is counted,
    // since c is still open at this point.
    EXPECT_EQ(counters().opens, 2u);
    EXPECT_EQ(counters().closes, 1u);
}

TEST_F(Sdk, LostAndUnpluggedDevices)
{
    Grabber a;
    open(a, kColor);
    // After the loss, a still reports the device as open, but not as valid. Live mode and the
    // format query both fail.
    ASSERT_EQ(ctl().lose_camera(kColor), VDSIM_OK);
    EXPECT_TRUE(a.isDevOpen());
    EXPECT_FALSE(a.isDevValid());
    EXPECT_FALSE(a.startLive());
    EXPECT_EQ(a.getLastError().getCode(), VD_ERR_DEVICE_INVALID);
    EXPECT_FALSE(a.getVideoFormat().isValid());

    // Lost but still listed: a new grabber opens it again.
    Grabber b;
    // b opens the lost camera even though a never closed it.
    open(b, kColor);

    // The item is taken before the camera is unplugged. Opening it afterwards fails with
    // VD_ERR_DEVICE_NOT_FOUND, and a second replug fails with VDSIM_E_STATE. Once the camera is
    // replugged, the same stale item opens again.
    auto item = find_device(b, kMono);
    ASSERT_TRUE(item);
    ASSERT_EQ(ctl().remove_camera(kMono), VDSIM_OK);
    EXPECT_FALSE(find_device(b, kMono));
    Grabber c;
    EXPECT_FALSE(c.openDev(*item));
    EXPECT_EQ(c.getLastError().getCode(), VD_ERR_DEVICE_NOT_FOUND);
    EXPECT_EQ(ctl().replug_camera(kMono), VDSIM_OK);
    EXPECT_EQ(ctl().replug_camera(kMono), VDSIM_E_STATE);
    EXPECT_TRUE(c.openDev(*item)) << "the same device is back";
}

// ---- Formats -------------------------------------------------------------------------

TEST_F(Sdk, FormatDescriptionsOfTheMonoCamera)
{
    Grabber g;
    open(g, kMono);
    // A camera without norms: the norm query fails, the description list
    // under that (invalid) norm does not.
    EXPECT_FALSE(g.getVideoNorm().isValid());
    // The norm query leaves VD_ERR_NOT_AVAILABLE behind, and the successful description query then
    // resets the code to 0.
    EXPECT_EQ(g.getLastError().getCode(), VD_ERR_NOT_AVAILABLE);
    auto descs = g.getAvailableVideoFormatDescs_(g.getVideoNorm());
    ASSERT_EQ(descs.size(), 6u);
    EXPECT_EQ(g.getLastError().getCode(), 0);
    const auto& d = *descs[0];
    EXPECT_EQ(d.getSubtype(), subtype::Y800);
    EXPECT_EQ(d.getMinSize(), (SIZE{16, 8}));
    EXPECT_EQ(d.getMaxSize(), (SIZE{1280, 960}));
    EXPECT_EQ(d.getStepSize(), (SIZE{16, 8}));
    EXPECT_EQ(utf8(d.toString_()), "Y800 (16x8-1280x960)");
    EXPECT_EQ(descs[1]->getBinningH(), 2);
    EXPECT_EQ(utf8(descs[1]->toString_()), "Y800 (16x8-640x480) [Binning 2x2]");
    EXPECT_EQ(descs[3]->getSkippingV(), 2);
    EXPECT_EQ(descs[4]->getSubtype(), subtype::Y16);

    const VideoFormatItem running = g.getVideoFormat();
    EXPECT_EQ(running, d.createVideoFormat(1280, 960)) << "opened at the first description's largest size";
}

TEST_F(Sdk, CreateVideoFormatHoldsOnlySizesOnTheGrid)
{
    Grabber g;
    open(g, kMono);
    auto descs = g.getAvailableVideoFormatDescs_();
    const auto& d = *descs[0];
    // Sizes must lie between 16x8 and 1280x960 in steps of 16x8. 648 is 8 past the grid point 640,
    // and 484 is 4 past 480. 8 is below the minimum, while 1296 and 968 are above the maximum.
    const struct {
        int32_t w, h;
        bool valid;
    } cases[] = {{640, 480, true},  {16, 8, true},   {1280, 960, true},  {648, 480, false},
                 {640, 484, false}, {8, 480, false}, {1296, 960, false}, {640, 968, false}};
    for (const auto& c : cases) {
        const auto f = d.createVideoFormat(c.w, c.h);
        EXPECT_EQ(f.isValid(), c.valid) << c.w << "x" << c.h;
        if (c.valid) {
            EXPECT_TRUE(g.setVideoFormat(f)) << last_error(g);
        }
    }
}

TEST_F(Sdk, SetVideoFormatChecksTheDescriptionsAndLiveMode)
{
    Grabber g;
    open(g, kMono);
    auto descs = g.getAvailableVideoFormatDescs_();
    const auto binned = descs[1]->createVideoFormat(320, 240);
    ASSERT_TRUE(g.setVideoFormat(binned)) << last_error(g);
    EXPECT_EQ(g.getVideoFormat(), binned);
    EXPECT_EQ(utf8(g.getVideoFormat().toString_()), "Y800 (320x240) [Binning 2x2]");
    // Y800 has one byte per pixel, so the buffer is 320 × 240 bytes.
    EXPECT_EQ(g.getVideoFormat().getFrameType().buffer_size, 320u * 240u);

    EXPECT_FALSE(g.setVideoFormat(VideoFormatItem()));
    EXPECT_EQ(g.getLastError().getCode(), VD_ERR_INVALID_PARAM);
    // 1280x960 exists, but not at binning 2x2.
    vd_format f = descs[0]->createVideoFormat(1280, 960).to_c();
    f.binning_h = f.binning_v = 2;
    EXPECT_FALSE(g.setVideoFormat(VideoFormatItem::from_c(f)));
    EXPECT_EQ(g.getVideoFormat(), binned);
    ASSERT_TRUE(ctl().set_clock(VDSIM_CLOCK_MANUAL) == VDSIM_OK);
    ASSERT_TRUE(g.startLive(false)) << last_error(g);
    EXPECT_FALSE(g.setVideoFormat(descs[0]->createVideoFormat(640, 480)));
    EXPECT_EQ(g.getLastError().getCode(), VD_ERR_NOT_ALLOWED_WHILE_LIVE);
    EXPECT_FALSE(g.startLive(false));
    EXPECT_EQ(g.getLastError().getCode(), VD_ERR_ALREADY_LIVE);
    EXPECT_TRUE(g.stopLive());
    EXPECT_TRUE(g.stopLive()) << "stopping a stopped grabber is harmless";
}

TEST_F(Sdk, FrameTypesGiveTheBufferSizeOfEachSubtype)
{
    // The expected sizes are width × height × bytes per pixel. RGB24 gives 640 × 480 × 3 = 921600,
    // and RGB565 gives 10 × 10 × 2 = 200. UYVY gives 4 × 2 × 2 = 16, and RGB6 gives 2 × 2 × 8 =
    // 32. An unknown fourcc gives 0. Only the RGB subtypes are bottom-up.
    const struct {
        GUID subtype;
        int32_t w, h;
        uint64_t size;
        bool bottom_up;
    } cases[] = {
        {subtype::RGB24, 640, 480, 921600, true}, {subtype::RGB32, 640, 480, 1228800, true},
        {subtype::RGB565, 10, 10, 200, true},     {subtype::RGB8, 10, 10, 100, true},
        {subtype::Y800, 640, 480, 307200, false}, {subtype::Y16, 640, 480, 614400, false},
        {subtype::YUY2, 640, 480, 614400, false}, {subtype::UYVY, 4, 2, 16, false},
        {subtype::RGB6, 2, 2, 32, true},          {subtype::fourcc('A', 'B', 'C', 'D'), 8, 8, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FrameTypeInfo::make(c.subtype, c.w, c.h).buffer_size, c.size) << utf8(subtype::name(c.subtype));
        const vd_guid g = c.subtype.to_c();
        EXPECT_EQ(vd_is_bottom_up(&g) != 0, c.bottom_up) << utf8(subtype::name(c.subtype));
    }
    EXPECT_EQ(utf8(subtype::name(subtype::Y16)), "Y16");
    EXPECT_EQ(utf8(subtype::name(subtype::RGB24)), "RGB24");
}

// ---- Frame rates ---------------------------------------------------------------------

TEST_F(Sdk, FrameRatesFollowTheFormat)
{
    Grabber g;
    open(g, kMono);
    auto descs = g.getAvailableVideoFormatDescs_();
    // At full size the rates run from 1.875 to 60, and the camera opens at 30. At 320x240 the top
    // rate rises to 240.
    auto full = g.getAvailableFPS_(g.getVideoFormat());
    ASSERT_FALSE(full.empty());
    EXPECT_EQ(full[0], 1.875);
    EXPECT_EQ(full[full.size() - 1], 60.0);
    EXPECT_EQ(g.getFPS(), 30.0);
    auto small = g.getAvailableFPS_(descs[0]->createVideoFormat(320, 240));
    EXPECT_EQ(small[small.size() - 1], 240.0) << "smaller images allow higher rates";

    // The mono camera accepts any rate between its bounds, not only the listed ones. A rate that
    // is too high or is NaN is refused and leaves 12.5 in place, and the error text names the
    // refused value.
    EXPECT_TRUE(g.setFPS(12.5)) << "any rate between the bounds";
    EXPECT_EQ(g.getFPS(), 12.5);
    EXPECT_FALSE(g.setFPS(1000));
    EXPECT_EQ(g.getLastError().getCode(), VD_ERR_INVALID_PARAM);
    EXPECT_NE(last_error(g).find("1000"), std::string::npos) << last_error(g);
    EXPECT_FALSE(g.setFPS(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(g.getFPS(), 12.5);

    // An invalid format gives an empty list together with VD_ERR_INVALID_PARAM.
    EXPECT_TRUE(g.getAvailableFPS_(VideoFormatItem()).empty());
    EXPECT_EQ(g.getLastError().getCode(), VD_ERR_INVALID_PARAM);
}

TEST_F(Sdk, FrameRateListsAndForcedRates)
{
    Grabber g;
    open(g, kColor);
    // The color camera offers a list of three rates rather than a range.
    auto rates = g.getAvailableFPS_(g.getVideoFormat());
    ASSERT_EQ(rates.size(), 3u);
    EXPECT_EQ(rates[0], 7.5);
    EXPECT_EQ(rates[1], 15.0);
    EXPECT_EQ(rates[2], 30.0);
    ASSERT_EQ(ctl().force_fps(kColor, 60), VDSIM_OK);
    EXPECT_EQ(g.getFPS(), 60.0) << "a forced rate is reported as it is";
    const double custom[] = {5, 10};
    // The forced rate of 60 is above the new list's top, so it drops to 10.
    ASSERT_EQ(ctl().set_fps_list(kColor, custom, 2), VDSIM_OK);
    EXPECT_EQ(g.getFPS(), 10.0) << "the current rate moves into the new list's bounds";
    EXPECT_EQ(g.getAvailableFPS_(g.getVideoFormat()).size(), 2u);
}

// ---- Norms and channels ------------------------------------------------------------------

TEST_F(Sdk, AnalogNormsChangeTheFormats)
{
    Grabber g;
    open(g, kAnalog);
    // The analog grabber starts at NTSC_M at 29.97 frames per second. Under PAL_B its descriptions
    // have a fixed size of 768x576.
    auto norms = g.getAvailableVideoNorms_();
    ASSERT_EQ(norms.size(), 3u);
    EXPECT_EQ(norms[0].toString_().str(), "NTSC_M");
    EXPECT_EQ(norms[1].toString_().str(), "PAL_B");
    EXPECT_EQ(norms[2].toString_().str(), "625 lines");
    EXPECT_EQ(g.getVideoNorm(), norms[0]);
    EXPECT_EQ(g.getFPS(), 29.97);

    auto pal = g.getAvailableVideoFormatDescs_(norms[1]);
    ASSERT_FALSE(pal.empty());
    EXPECT_EQ(pal[0]->getMaxSize(), (SIZE{768, 576}));
    EXPECT_TRUE(pal[0]->isFixedSize());

    // Changing the norm keeps the RGB24 subtype, moves the size to the new norm's largest, and
    // sets the rate to 25.
    ASSERT_TRUE(g.setVideoFormat(g.getAvailableVideoFormatDescs_()[2]->createVideoFormat(640, 480))); // RGB24
    ASSERT_TRUE(g.setVideoNorm(norms[1])) << last_error(g);
    EXPECT_EQ(g.getVideoNorm().getId(), norms[1].getId());
    const auto f = g.getVideoFormat();
    EXPECT_EQ(f.getSubtype(), subtype::RGB24) << "the same subtype under the new norm";
    EXPECT_EQ(f.getSize(), (SIZE{768, 576})) << "at its largest size";
    EXPECT_EQ(g.getFPS(), 25.0);

    // An unknown norm id is refused both by setVideoNorm and by the description query.
    EXPECT_FALSE(g.setVideoNorm(VideoNormItem(12345, "bogus")));
    EXPECT_EQ(g.getLastError().getCode(), VD_ERR_INVALID_PARAM);
    EXPECT_TRUE(g.getAvailableVideoFormatDescs_(VideoNormItem(12345, "bogus")).empty());
    EXPECT_NE(g.getLastError().getCode(), 0);
}

TEST_F(Sdk, AnalogInputChannels)
{
    Grabber g;
    open(g, kAnalog);
    auto channels = g.getAvailableInputChannels_();
    ASSERT_EQ(channels.size(), 3u);
    EXPECT_EQ(utf8(channels[0].toString_()), "Composite");
    EXPECT_EQ(utf8(channels[1].toString_()), "S-Video");
    // A channel's value is its position in the list, so channels[1] has value 1. Value 7 is out of
    // range.
    EXPECT_EQ(g.getInputChannel().getValue(), 0);
    EXPECT_TRUE(g.setInputChannel(channels[1].getValue()));
    EXPECT_EQ(g.getInputChannel().getValue(), 1);
    EXPECT_EQ(g.getInputChannel(), channels[1]);
    EXPECT_FALSE(g.setInputChannel(7));
    EXPECT_EQ(g.getLastError().getCode(), VD_ERR_INVALID_PARAM);
}

TEST_F(Sdk, DigitalCamerasHaveNoNormsOrChannels)
{
    Grabber g;
    open(g, kMono);
    // The mono camera has no norms or channels, so each list query sets VD_ERR_NOT_AVAILABLE, and
    // both setters fail.
    EXPECT_TRUE(g.getAvailableVideoNorms_().empty());
    EXPECT_EQ(g.getLastError().getCode(), VD_ERR_NOT_AVAILABLE);
    EXPECT_TRUE(g.getAvailableInputChannels_().empty());
    EXPECT_EQ(g.getLastError().getCode(), VD_ERR_NOT_AVAILABLE);
    EXPECT_FALSE(g.setVideoNorm(VideoNormItem(1, "NTSC_M")));
    EXPECT_FALSE(g.setInputChannel(0));
}

TEST_F(Sdk, CustomFormatsReplaceTheList)
{
    const vdsim_format_def format_defs[] = {
        {"RGB565", 64, 48, 64, 48, 1, 1, 0, 0, 0, 0},
        {"Y8  ", 16, 16, 320, 240, 16, 16, 0, 0, 0, 0},
    };
    // The two definitions replace the mono camera's whole format list. The "XXXX" list is refused
    // and leaves the list that was just set in place.
    ASSERT_EQ(ctl().set_formats(kMono, 0, format_defs, 2), VDSIM_OK);
    const vdsim_format_def bad = {"XXXX", 16, 16, 32, 32, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(ctl().set_formats(kMono, 0, &bad, 1), VDSIM_E_INVALID);
    Grabber g;
    open(g, kMono);
    auto descs = g.getAvailableVideoFormatDescs_();
    ASSERT_EQ(descs.size(), 2u);
    EXPECT_EQ(descs[0]->getSubtype(), subtype::RGB565);
    EXPECT_EQ(descs[1]->getSubtype(), subtype::Y8);
    // The default running format is not in the new list, so the camera opens at the first
    // description's format.
    EXPECT_EQ(g.getVideoFormat().getSubtype(), subtype::RGB565) << "the old format no longer fits";
}

// ---- Injected failures ------------------------------------------------------------------------

struct InjectCase {
    const char* call;
    const char* camera;
    // Each case runs the call on an opened grabber. run returns true when the call succeeded.
    std::function<bool(Grabber&)> run; // true when the call succeeded
};

TEST_F(Sdk, InjectedFailuresFailTheCallWithAnIdentifiableText)
{
    const InjectCase cases[] = {
        {"Grabber::getAvailableVideoCaptureDevices_", kMono,
         [](Grabber& g) { return !g.getAvailableVideoCaptureDevices_().empty(); }},
        {"Grabber::startLive", kMono, [](Grabber& g) { return g.startLive(false) && g.stopLive(); }},
        {"Grabber::stopLive", kMono, [](Grabber& g) { return g.stopLive(); }},
        {"Grabber::setFPS", kMono, [](Grabber& g) { return g.setFPS(15); }},
        {"Grabber::getVideoFormat", kMono, [](Grabber& g) { return g.getVideoFormat().isValid(); }},
        {"Grabber::setVideoFormat", kMono, [](Grabber& g) { return g.setVideoFormat(g.getVideoFormat()); }},
        {"Grabber::getAvailableVideoFormatDescs_", kMono,
         [](Grabber& g) { return !g.getAvailableVideoFormatDescs_(VideoNormItem()).empty(); }},
        {"Grabber::getAvailableFPS_", kMono,
         [](Grabber& g) { return !g.getAvailableFPS_(g.getVideoFormat()).empty(); }},
        {"Grabber::getAvailableVideoNorms_", kAnalog, [](Grabber& g) { return !g.getAvailableVideoNorms_().empty(); }},
        {"Grabber::setVideoNorm", kAnalog, [](Grabber& g) { return g.setVideoNorm(g.getVideoNorm()); }},
        {"Grabber::getAvailableInputChannels_", kAnalog,
         [](Grabber& g) { return !g.getAvailableInputChannels_().empty(); }},
        {"Grabber::setInputChannel", kAnalog, [](Grabber& g) { return g.setInputChannel(2); }},
        {"Grabber::getAvailableVCDProperties", kMono, [](Grabber& g) { return bool(g.getAvailableVCDProperties()); }},
        {"Grabber::isDevValid", kMono, [](Grabber& g) { return g.isDevValid(); }},
        {"Grabber::setOverlayBitmapPathPosition", kMono, [](Grabber& g) { return g.setOverlayBitmapPathPosition(0); }},
        {"Grabber::setSinkType", kMono, [](Grabber& g) { return g.setSinkType(nullptr); }},
    };
    // Each call must work once, fail once under injection with VD_ERR_INJECTED and the text
    // "Injected failure: " followed by its name, and then work again. The startLive case also
    // stops live mode, so the next run can start again.
    ASSERT_EQ(ctl().set_clock(VDSIM_CLOCK_MANUAL), VDSIM_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        Grabber g;
        open(g, c.camera);
        ASSERT_TRUE(c.run(g)) << "works without injection: " << last_error(g);
        ASSERT_EQ(ctl().inject_failure(c.call, 0, 1, 0), VDSIM_OK);
        EXPECT_FALSE(c.run(g));
        EXPECT_EQ(g.getLastError().getCode(), VD_ERR_INJECTED);
        EXPECT_EQ(last_error(g), std::string("Injected failure: ") + c.call);
        EXPECT_TRUE(c.run(g)) << "only one call fails";
    }
}

TEST_F(Sdk, InjectionSkipsCountsAndRepeats)
{
    Grabber g;
    open(g, kMono);
    // With a skip of 2 and a count of 1, the first two calls pass, the third fails and the fourth
    // passes. call_count counts all four calls, including the failed one.
    ASSERT_EQ(ctl().inject_failure("Grabber::setFPS", 2, 1, 0), VDSIM_OK);
    const uint64_t before = ctl().call_count("Grabber::setFPS");
    EXPECT_TRUE(g.setFPS(15));
    EXPECT_TRUE(g.setFPS(15));
    EXPECT_FALSE(g.setFPS(15));
    EXPECT_TRUE(g.setFPS(15));
    EXPECT_EQ(ctl().call_count("Grabber::setFPS") - before, 4u);

    // A count of -1 fails every call until clear_failures.
    ASSERT_EQ(ctl().inject_failure("Grabber::openDev", 0, -1, 0), VDSIM_OK);
    for (int i = 0; i < 3; ++i) {
        Grabber h;
        auto d = find_device(h, kColor);
        EXPECT_FALSE(h.openDev(*d));
    }
    ASSERT_EQ(ctl().clear_failures(), VDSIM_OK);
    Grabber h;
    open(h, kColor);

    // Injecting an unknown call name is refused with VDSIM_E_NOT_FOUND. call_names returns every
    // name followed by a newline.
    EXPECT_EQ(ctl().inject_failure("Grabber::noSuchCall", 0, 1, 0), VDSIM_E_NOT_FOUND);
    const std::string names = ctl().call_names();
    EXPECT_NE(names.find("VideoCaptureDeviceItem::execKsPropGet\n"), std::string::npos);
    EXPECT_NE(names.find("IVCDRangeProperty::get_value\n"), std::string::npos);
}

TEST_F(Sdk, InjectedFailuresOfLibraryAndDeviceItems)
{
    ASSERT_EQ(ctl().inject_failure("InitLibrary", 0, 1, 0), VDSIM_OK);
    EXPECT_FALSE(InitLibrary(0));
    EXPECT_TRUE(InitLibrary(0));

    Grabber g;
    auto d = find_device(g, kMono);
    ASSERT_TRUE(d);
    // execKsPropGet returns the injected code unchanged.
    ASSERT_EQ(ctl().inject_failure("VideoCaptureDeviceItem::execKsPropGet", 0, 1, int32_t(0x80070015u)), VDSIM_OK);
    KsDeviceInfo info{};
    EXPECT_EQ(d->execKsPropGet(ks_device_info_set, 1, &info, sizeof info, &info, sizeof info, nullptr),
              int32_t(0x80070015u));
    ASSERT_EQ(ctl().inject_failure("VideoCaptureDeviceItem::getSerialNumber", 0, 1, 0), VDSIM_OK);
    int64_t serial = 0;
    EXPECT_FALSE(d->getSerialNumber(serial));
    // The injected failure makes getUniqueName_ return a null string once. The next call returns
    // the name again.
    ASSERT_EQ(ctl().inject_failure("VideoCaptureDeviceItem::getUniqueName_", 0, 1, 0), VDSIM_OK);
    EXPECT_TRUE(d->getUniqueName_().is_null());
    EXPECT_EQ(utf8(d->getUniqueName_()), kMono);

    const auto c = counters();
    // The count is 3: SetUp's call, the injected failure and the successful retry. The failed call
    // is counted as well.
    EXPECT_EQ(c.init_calls, 3u);
}

} // namespace
} // namespace sdk_test
