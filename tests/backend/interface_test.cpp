// The interface: every simulated camera as a DeviceInfo (identity from the
// device list and the driver's identity record), GigE Vision and USB3 Vision
// cameras only after their enumeration switch is written, and the
// device-list-changed event for the switches and for changes of the camera set.
#include "backend_support.hpp"

#include <algorithm>
#include <functional>

using namespace backend_test;

namespace {

bool contains(const std::vector<std::string>& ids, const std::string& id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

class InterfaceTest : public BackendTest {
protected:
    bool update_list()
    {
        bool8_t changed = 0;
        EXPECT_EQ(p.IFUpdateDeviceList(hIF, &changed, 1000), GC_ERR_SUCCESS) << p.last_error_text();
        return changed != 0;
    }
    EVENT_HANDLE module_event()
    {
        EVENT_HANDLE h = nullptr;
        EXPECT_EQ(p.GCRegisterEvent(hIF, EVENT_MODULE, &h), GC_ERR_SUCCESS);
        return h;
    }
    // The next module event within a few seconds: its id.
    std::string next_module_event(EVENT_HANDLE h)
    {
        const EventRecord r = wait_event(p, h, hang_limit_ms);
        if (r.result != GC_ERR_SUCCESS)
            return "none (" + std::to_string(r.result) + ")";
        return module_event_id(p, h, r);
    }
};

} // namespace

TEST_F(InterfaceTest, DeviceInfoFromTheDeviceListAndTheDriversIdentityRecord)
{
    struct Case {
        const char* name;
        std::function<void(Sim&)> setup;
        const char* vendor;
        const char* model;
        const char* serial;  // null: no serial number
        const char* version; // null: no version
    };
    const std::string long_vendor(64, 'V'); // fills its field: no NUL behind it
    const std::string long_model(70, 'M');
    const Case cases[] = {
        {"default", [](Sim&) {}, "Kestrovia Imaging", "VXM-1280", "00A1B2C3", "10203"},
        {"driver without identity record", [](Sim& control) { control->set_ks_supported(mono_camera, 0); }, "Unknown",
         "VXM-1280", "00A1B2C3", nullptr},
        {"identity query fails",
         [](Sim& control) { control->inject_failure("VideoCaptureDeviceItem::execKsPropGet", 0, -1, 0); }, "Unknown",
         "VXM-1280", "00A1B2C3", nullptr},
        {"identity texts",
         [](Sim& control) { control->set_identity(mono_camera, "Optik Kr\xC3\xB6ger", "Eagle 7", 0, 7); },
         "Optik Kr\xC3\xB6ger", "Eagle 7", "00A1B2C3", "7"},
        {"texts that fill their fields",
         [&](Sim& control) { control->set_identity(mono_camera, long_vendor.c_str(), long_model.c_str(), 0, 10203); },
         long_vendor.c_str(), long_model.c_str(), "00A1B2C3", "10203"},
        {"version 0", [](Sim& control) { control->set_identity(mono_camera, nullptr, nullptr, 0, 0); },
         "Kestrovia Imaging", "VXM-1280", "00A1B2C3", nullptr},
        {"short serial", [](Sim& control) { control->set_serial(mono_camera, 0x1A2B, 1); }, "Kestrovia Imaging",
         "VXM-1280", "00001A2B", "10203"},
        {"wide serial", [](Sim& control) { control->set_serial(mono_camera, 0x123456789, 1); }, "Kestrovia Imaging",
         "VXM-1280", "123456789", "10203"},
        {"serial with its top bit set", [](Sim& control) { control->set_serial(mono_camera, int32_t(0xFFFFFFF0), 1); },
         "Kestrovia Imaging", "VXM-1280", "FFFFFFF0", "10203"},
        {"no serial", [](Sim& control) { control->set_serial(mono_camera, 0, 0); }, "Kestrovia Imaging", "VXM-1280",
         nullptr, "10203"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(s->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
        c.setup(s);
        update_list();
        const std::string id = mono_camera;
        ASSERT_TRUE(contains(device_ids(), id));
        EXPECT_EQ(device_info(id, DEVICE_INFO_ID), id);
        EXPECT_EQ(device_info(id, DEVICE_INFO_VENDOR), c.vendor);
        EXPECT_EQ(device_info(id, DEVICE_INFO_MODEL), c.model);
        EXPECT_EQ(device_info(id, DEVICE_INFO_DISPLAYNAME), "VXM-1280");
        EXPECT_EQ(device_info(id, DEVICE_INFO_TLTYPE), "Custom");
        if (c.serial != nullptr) {
            EXPECT_EQ(device_info(id, DEVICE_INFO_SERIAL_NUMBER), c.serial);
        } else {
            device_info(id, DEVICE_INFO_SERIAL_NUMBER, GC_ERR_NOT_AVAILABLE);
            EXPECT_EQ(p.last_error_text(), "Device without serial number");
        }
        if (c.version != nullptr) {
            EXPECT_EQ(device_info(id, DEVICE_INFO_VERSION), c.version);
        } else {
            device_info(id, DEVICE_INFO_VERSION, GC_ERR_NOT_AVAILABLE);
            EXPECT_EQ(p.last_error_text(), "Device without version");
        }
        // No camera has a user-defined name: not available, like a missing serial number.
        device_info(id, DEVICE_INFO_USER_DEFINED_NAME, GC_ERR_NOT_AVAILABLE);
        EXPECT_EQ(info_value<int32_t>([&](auto t, auto b, auto sz) {
                      return p.IFGetDeviceInfo(hIF, id.c_str(), DEVICE_INFO_ACCESS_STATUS, t, b, sz);
                  }),
                  DEVICE_ACCESS_STATUS_READWRITE);
        s->clear_failures();
    }
}

TEST_F(InterfaceTest, ACameraWhoseDriverDoesNotAnswerCountsAsNeitherGigEVisionNorUsb3Vision)
{
    EXPECT_EQ(device_ids(), (std::vector<std::string>{mono_camera, color_camera, analog_camera}));
    ASSERT_EQ(s->set_ks_supported(gige_camera, 0), VDSIM_OK);
    update_list();
    EXPECT_EQ(device_ids(), (std::vector<std::string>{mono_camera, color_camera, analog_camera, gige_camera}));
    EXPECT_EQ(device_info(gige_camera, DEVICE_INFO_VENDOR), "Unknown");
}

TEST_F(InterfaceTest, GigEVisionAndUsb3VisionCamerasAppearOnlyAfterTheirSwitchIsWritten)
{
    const Description d(port_xml(p, hIF));
    // The category and its two switches, each over a one-byte register.
    EXPECT_EQ(d.kind("EnumerationControl"), "Category");
    EXPECT_EQ(d.children_text("EnumerationControl", "pFeature"),
              (std::vector<std::string>{"EnumerationGigEVisionEnable", "EnumerationUSB3VisionEnable"}));
    const auto root_features = d.children_text("Root", "pFeature");
    EXPECT_TRUE(contains(root_features, "EnumerationControl"));
    for (const char* feature : {"EnumerationGigEVisionEnable", "EnumerationUSB3VisionEnable"}) {
        EXPECT_EQ(d.kind(feature), "Boolean");
        EXPECT_EQ(d.register_of(feature), std::string(feature) + "Register");
        EXPECT_EQ(d.length(d.register_of(feature)), 1u);
        EXPECT_EQ(d.child_text(d.register_of(feature), "AccessMode"), "RW");
    }

    EVENT_HANDLE event = module_event();
    EXPECT_EQ(device_ids(), (std::vector<std::string>{mono_camera, color_camera, analog_camera}));

    struct Step {
        const char* feature;
        uint8_t value;
        std::vector<std::string> listed;
    };
    const Step steps[] = {
        {"EnumerationGigEVisionEnable", 1, {mono_camera, color_camera, analog_camera, gige_camera}},
        {"EnumerationUSB3VisionEnable", 1, {mono_camera, color_camera, analog_camera, gige_camera, usb3_camera}},
        {"EnumerationGigEVisionEnable", 0, {mono_camera, color_camera, analog_camera, usb3_camera}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.feature) + " = " + std::to_string(step.value));
        ASSERT_EQ(write_feature(p, hIF, d, step.feature, step.value), GC_ERR_SUCCESS) << p.last_error_text();
        uint8_t back = 0xFF;
        ASSERT_EQ(read_feature(p, hIF, d, step.feature, back), GC_ERR_SUCCESS);
        EXPECT_EQ(back, step.value);
        EXPECT_EQ(next_module_event(event), "3001");
        // The switch takes effect at the next update, which the event invites.
        EXPECT_TRUE(update_list());
        EXPECT_EQ(device_ids(), step.listed);
    }
    EXPECT_EQ(p.GCUnregisterEvent(hIF, EVENT_MODULE), GC_ERR_SUCCESS);
}

TEST_F(InterfaceTest, AChangeOfTheCameraSetFiresTheDeviceListChangedEvent)
{
    EVENT_HANDLE event = module_event();
    ASSERT_EQ(s->add_camera(VDSIM_CAMERA_MONO, "VXM-1280 #1002", "VXM-1280"), VDSIM_OK);
    EXPECT_EQ(next_module_event(event), "3001");
    EXPECT_TRUE(update_list());
    EXPECT_TRUE(contains(device_ids(), "VXM-1280 #1002"));

    ASSERT_EQ(p.EventFlush(event), GC_ERR_SUCCESS);
    ASSERT_EQ(s->remove_camera(color_camera), VDSIM_OK);
    EXPECT_EQ(next_module_event(event), "3001");
    EXPECT_TRUE(update_list());
    EXPECT_FALSE(contains(device_ids(), color_camera));

    ASSERT_EQ(p.EventFlush(event), GC_ERR_SUCCESS);
    ASSERT_EQ(s->fire_list_change(), VDSIM_OK);
    EXPECT_EQ(next_module_event(event), "3001");
    EXPECT_FALSE(update_list());
}

// The SDK refuses the interface's listener as the interface opens. The
// interface opens all the same (its list works without the SDK's notices),
// but no module event registers while the SDK would tell it of no change:
// each registration, and each list update, asks again, and once the SDK has
// taken the listener the changes reach the event.
TEST_F(InterfaceTest, AListenerRefusedAtTheOpenIsAskedForAgainUntilTheModuleEventHearsChanges)
{
    const struct {
        const char* name;
        int32_t refusals;  // from the open on; -1: until they are cleared
        bool at_the_event; // still refused when the module event registers
        bool after_open;   // registered once TLOpenInterface returns
    } cases[] = {
        // The open's own first list update asks again.
        {"refused once", 1, false, true},
        {"refused until the event registers", -1, false, false},
        {"refused at the event's registration", -1, true, false},
    };
    ASSERT_EQ(p.IFClose(hIF), GC_ERR_SUCCESS);
    const uint64_t registered = s.counters().listeners_registered;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(s->inject_failure("Grabber::addListener", 0, c.refusals, 0), VDSIM_OK);
        ASSERT_EQ(p.TLOpenInterface(hTL, interface_id, &hIF), GC_ERR_SUCCESS) << p.last_error_text();
        EXPECT_EQ(s.counters().listeners_registered, registered + (c.after_open ? 1 : 0));
        if (c.at_the_event) {
            const uint64_t handles = p.HandleMapCount();
            EVENT_HANDLE refused = nullptr;
            EXPECT_EQ(p.GCRegisterEvent(hIF, EVENT_MODULE, &refused), GC_ERR_ERROR);
            EXPECT_EQ(p.last_error_text(), "Grabber::addListener(): Injected failure: Grabber::addListener");
            EXPECT_EQ(refused, nullptr);
            EXPECT_EQ(p.HandleMapCount(), handles);
            update_list();
            EXPECT_EQ(s.counters().listeners_registered, registered);
        }
        ASSERT_EQ(s->clear_failures(), VDSIM_OK);
        if (c.at_the_event) {
            update_list();
            EXPECT_EQ(s.counters().listeners_registered, registered + 1) << "the list update asked again";
        }
        EVENT_HANDLE event = module_event();
        ASSERT_NE(event, nullptr);
        const std::string added = std::string("VXM-1280 #9") + std::to_string(&c - cases);
        ASSERT_EQ(s->add_camera(VDSIM_CAMERA_MONO, added.c_str(), "VXM-1280"), VDSIM_OK);
        EXPECT_EQ(next_module_event(event), "3001");
        ASSERT_EQ(p.IFClose(hIF), GC_ERR_SUCCESS);
        EXPECT_EQ(s.counters().listeners_registered, registered);
    }
}

// The device list, or a device's name, that the SDK cannot give: the list
// stays as it was, with no device of a made-up id.
TEST_F(InterfaceTest, AFailedEnumerationKeepsTheListAndSaysWhy)
{
    struct Case {
        const char* call;
        const char* message;
    };
    const Case cases[] = {
        {"Grabber::getAvailableVideoCaptureDevices_",
         "Grabber::getAvailableVideoCaptureDevices(): Injected failure: Grabber::getAvailableVideoCaptureDevices_"},
        {"VideoCaptureDeviceItem::getUniqueName_", "VideoCaptureDeviceItem::getUniqueName_: the SDK gave no name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const auto before = device_ids();
        ASSERT_EQ(s->inject_failure(c.call, 0, 1, 0), VDSIM_OK);
        bool8_t changed = 0;
        EXPECT_EQ(p.IFUpdateDeviceList(hIF, &changed, 1000), GC_ERR_ERROR);
        EXPECT_EQ(p.last_error_text(), c.message);
        EXPECT_EQ(device_ids(), before);
        EXPECT_FALSE(update_list());
        s->clear_failures();
    }
}

TEST_F(InterfaceTest, AnEmptyCameraSetIsAnEmptyList)
{
    ASSERT_EQ(s->reset(VDSIM_SCENARIO_EMPTY), VDSIM_OK);
    EXPECT_TRUE(update_list());
    EXPECT_TRUE(device_ids().empty());
}

// Every SDK text is converted by one rule: each unit of an unpaired
// surrogate becomes U+FFFD and the rest stays, so two cameras whose texts
// differ only after such a unit keep apart, and both open.
TEST_F(InterfaceTest, TextsThatDifferOnlyAfterAnUnpairedSurrogateStayApart)
{
    // In the simulator's texts, ED A0 80 is the lone unit D800 and ED B0 80
    // the lone unit DC00.
    const std::string lone_high = "\xED\xA0\x80", lone_low = "\xED\xB0\x80", fffd = "\xEF\xBF\xBD";
    for (const char* suffix : {"A", "B"}) {
        const std::string name = "Cam " + lone_high + suffix;
        ASSERT_EQ(s->add_camera(VDSIM_CAMERA_MONO, name.c_str(), ("Base " + lone_low + suffix).c_str()), VDSIM_OK);
        ASSERT_EQ(s->set_identity(name.c_str(), ("Vendor " + lone_high + suffix).c_str(),
                                  ("Model " + lone_low + lone_high + suffix).c_str(), 0, 1),
                  VDSIM_OK);
    }
    update_list();
    const std::vector<std::string> ids = device_ids();
    std::vector<DEV_HANDLE> opened;
    for (const char* suffix : {"A", "B"}) {
        SCOPED_TRACE(suffix);
        const std::string id = "Cam " + fffd + suffix;
        ASSERT_TRUE(contains(ids, id));
        EXPECT_EQ(device_info(id, DEVICE_INFO_DISPLAYNAME), "Base " + fffd + suffix);
        EXPECT_EQ(device_info(id, DEVICE_INFO_VENDOR), "Vendor " + fffd + suffix);
        EXPECT_EQ(device_info(id, DEVICE_INFO_MODEL), "Model " + fffd + fffd + suffix);
        opened.push_back(open_device(id.c_str()));
        ASSERT_NE(opened.back(), nullptr);
        EXPECT_EQ(
            info_text([&](auto t, auto b, auto sz) { return p.DevGetInfo(opened.back(), DEVICE_INFO_ID, t, b, sz); }),
            id);
    }
    EXPECT_EQ(s.counters().opens, 2u) << "each id opens its own camera";
}
