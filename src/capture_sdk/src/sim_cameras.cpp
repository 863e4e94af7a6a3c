// The simulated camera models: formats, frame rates, norms, channels and
// property sets of each kind.
#include "sim.hpp"

#include <algorithm>
#include <cmath>

namespace vdsim {

using VidorraLib::make_guid;
namespace st = VidorraLib::subtype;

// ---- Formats -------------------------------------------------------------------

namespace {
// v must lie within [lo, hi] and sit a whole number of steps from lo. A step of 1 or less allows
// any value in range. With lo 16 and step 16, 1280 passes and 1272 fails. The int64_t subtraction
// cannot overflow.
bool on_grid(int32_t v, int32_t lo, int32_t hi, int32_t step)
{
    return v >= lo && v <= hi && (step <= 1 || (int64_t(v) - lo) % step == 0);
}
// Widens each decimal character into UTF-16. The text holds only digits and a possible minus sign.
u16 num(int32_t v)
{
    const auto s = std::to_string(v);
    return u16(s.begin(), s.end());
}
} // namespace

bool FormatDesc::holds(int32_t w, int32_t h) const
{
    return on_grid(w, min.cx, max.cx, step.cx) && on_grid(h, min.cy, max.cy, step.cy);
}

// The size is not compared. Subtype and all four binning and skipping factors must be equal.
bool FormatDesc::same_kind(const vd_format& f) const
{
    return GUID::from_c(f.subtype) == subtype && f.binning_h == bh && f.binning_v == bv && f.skipping_h == sh &&
           f.skipping_v == sv;
}

// The size is not checked against the grid, so callers pass a size that holds() accepts.
vd_format FormatDesc::at(int32_t w, int32_t h) const
{
    vd_format f{};
    f.valid = 1;
    f.subtype = subtype.to_c();
    f.size = {w, h};
    f.binning_h = bh;
    f.binning_v = bv;
    f.skipping_h = sh;
    f.skipping_v = sv;
    return f;
}

// A single size prints as " (640x480)" and a range as " (16x8-1280x960)". The factors text is
// appended after it.
u16 FormatDesc::text() const
{
    u16 t = st::name(subtype);
    if (min.cx == max.cx && min.cy == max.cy)
        t += u" (" + num(max.cx) + u"x" + num(max.cy) + u")";
    else
        t += u" (" + num(min.cx) + u"x" + num(min.cy) + u"-" + num(max.cx) + u"x" + num(max.cy) + u")";
    return t + VidorraLib::detail::factors_text(bh, bv, sh, sv);
}

// Searches only the current norm's descriptions and returns the first that matches both kind and
// size.
const FormatDesc* Camera::find_desc(const vd_format& f) const
{
    if (!f.valid)
        return nullptr;
    for (const auto& d : norm().formats)
        if (d.same_kind(f) && d.holds(f.size.cx, f.size.cy))
            return &d;
    return nullptr;
}

// An override always wins. Cameras with norms offer half and full norm rate, so 29.97 gives
// {14.985, 29.97}.
std::vector<double> Camera::fps_list(const vd_format& f) const
{
    if (!fps_override.empty())
        return fps_override;
    if (has_norms) {
        const double r = norm().fps;
        return {r / 2, r};
    }
    // Rates of the usual ladder that the pixel rate allows at that size.
    static constexpr double ladder[] = {1.875, 3.75, 7.5, 15, 30, 60, 120, 240};
    // The pixel count is at least 1. At 1280x960 with a pixel rate of 80e6, 60 fits (about 73.7e6)
    // but 120 does not, so the list runs from 1.875 to 60.
    const double pixels = std::max<double>(1.0, double(f.size.cx) * double(f.size.cy));
    std::vector<double> out;
    for (double r : ladder)
        if (r * pixels <= pixel_rate)
            out.push_back(r);
    // When even the lowest rate exceeds the pixel rate, the lowest rate is still offered.
    if (out.empty())
        out.push_back(ladder[0]);
    return out;
}

void Camera::clamp_fps()
{
    const auto list = fps_list(format);
    if (list.empty())
        return;
    const auto [lo, hi] = std::minmax_element(list.begin(), list.end());
    // The rate is clamped between the list's extremes, not snapped to an entry, so 25 with {7.5,
    // 15, 30} stays 25.
    fps = std::clamp(fps, *lo, *hi);
}

// Returns the first interface carrying the role, in item, then element, then interface order.
std::shared_ptr<PropIface> Camera::find_role(Role r) const
{
    for (const auto& item : props.items)
        for (const auto& e : item->elements)
            for (const auto& i : e->ifaces)
                if (i->role == r)
                    return i;
    return nullptr;
}

// True only if a trigger_mode interface exists and its value equals VD_VARIANT_TRUE.
bool Camera::trigger_mode() const
{
    const auto t = find_role(Role::trigger_mode);
    return t && t->value == VidorraLib::VD_VARIANT_TRUE;
}

std::shared_ptr<PropItem> PropertySet::find_item(const GUID& id) const
{
    for (const auto& i : items)
        if (i->id == id)
            return i;
    return nullptr;
}

// Any kind not listed maps to the absolute-value interface.
GUID iface_iid(int32_t kind)
{
    switch (kind) {
    case VDSIM_IFACE_RANGE: return VidorraLib::IVCDRangeProperty::IID;
    case VDSIM_IFACE_SWITCH: return VidorraLib::IVCDSwitchProperty::IID;
    case VDSIM_IFACE_BUTTON: return VidorraLib::IVCDButtonProperty::IID;
    case VDSIM_IFACE_STRING_LIST: return VidorraLib::IVCDStringListProperty::IID;
    default: return VidorraLib::IVCDAbsoluteValueProperty::IID;
    }
}

// ---- Property sets ---------------------------------------------------------------

namespace {

namespace id {
// Item IDs. Several of them match the IDs assign_role tests in sim_api.cpp.
constexpr GUID exposure = make_guid("{90D5702E-E43B-4366-AAEB-7A7A10B448B4}");
constexpr GUID trigger = make_guid("{90D57031-E43B-4366-AAEB-7A7A10B448B4}");
constexpr GUID gain = make_guid("{284C0E0F-010B-45BF-8291-09D90A459B28}");
constexpr GUID brightness = make_guid("{284C0E0B-010B-45BF-8291-09D90A459B28}");
constexpr GUID gamma = make_guid("{284C0E06-010B-45BF-8291-09D90A459B28}");
constexpr GUID white_balance = make_guid("{284C0E0D-010B-45BF-8291-09D90A459B28}");
constexpr GUID contrast = make_guid("{7E1A0001-5D3C-4E8B-9A61-2F4C8B0D1E01}");
constexpr GUID saturation = make_guid("{7E1A0002-5D3C-4E8B-9A61-2F4C8B0D1E01}");
constexpr GUID flip_h = make_guid("{E33B9C58-0BF8-442D-8035-B4ABD7AF44AA}");
constexpr GUID flip_v = make_guid("{E33B9C58-0BF8-442D-8035-B4ABD7AF44AB}");
constexpr GUID partial_scan = make_guid("{2CED6FD6-AB4D-4C74-904C-D682E53B9CC5}");
constexpr GUID binning = make_guid("{4F95A06D-9C15-407B-96AB-CF3FED047BA4}");
constexpr GUID gpio = make_guid("{86D89D69-9880-4618-9BF6-DED5E8383449}");
constexpr GUID strobe = make_guid("{DC320EDE-DF2E-4A90-B926-71417C71C57C}");

// Element IDs. These are shared between items, so an element is identified by its item together
// with its own id.
constexpr GUID value = make_guid("{B57D3000-0AC6-4819-A609-272A33140ACA}");
constexpr GUID automatic = make_guid("{B57D3001-0AC6-4819-A609-272A33140ACA}");
constexpr GUID auto_reference = make_guid("{6519038C-1AD8-4E91-9021-66D64090CC85}");
constexpr GUID auto_max = make_guid("{6519038F-1AD8-4E91-9021-66D64090CC85}");
constexpr GUID auto_max_auto = make_guid("{65190390-1AD8-4E91-9021-66D64090CC85}");
constexpr GUID software_trigger = make_guid("{FDB4003C-552C-4FAA-B87B-42E888D54147}");
constexpr GUID polarity = make_guid("{B6E013CA-76C7-4DDD-9AC8-A17E07C5E3F1}");
constexpr GUID exposure_mode = make_guid("{7685BF04-C9C9-4AE2-BA69-1278B77F97F6}");
constexpr GUID trigger_source = make_guid("{859A76B9-E289-472B-AB05-C9B3F26DCAA0}");
constexpr GUID trigger_delay = make_guid("{C337CFB8-EA08-4E69-A655-586937B6AFEC}");
constexpr GUID wb_red = make_guid("{6519038B-1AD8-4E91-9021-66D64090CC85}");
constexpr GUID wb_green = make_guid("{8407E480-175A-498C-8171-08BD987CC1AC}");
constexpr GUID wb_blue = make_guid("{6519038A-1AD8-4E91-9021-66D64090CC85}");
constexpr GUID auto_center = make_guid("{36EAA683-3321-44BE-9D73-E1FD4C3FDB87}");
constexpr GUID offset_x = make_guid("{5E59F654-7B47-4458-B4C6-5D4F0D175FC1}");
constexpr GUID offset_y = make_guid("{87FB6C02-98A8-46B0-B18D-6442D9775CD3}");
constexpr GUID line0_value = make_guid("{7D006621-761D-4B88-9C5F-8B906857A500}");
constexpr GUID line1_value = make_guid("{7D006621-761D-4B88-9C5F-8B906857A501}");
constexpr GUID line1_write = make_guid("{7D006621-761D-4B88-9C5F-8B906857A502}");
constexpr GUID line0_read = make_guid("{7D006621-761D-4B88-9C5F-8B906857A503}");
} // namespace id

// item() selects the item that later calls add to, creating it or reusing one with the same id,
// and files it under its category once. item() must therefore come first, or item_ is empty.
class Props {
public:
    explicit Props(PropertySet& ps) : ps_(ps) {}

    // The name is set only when the item is created. A reused item keeps its first name.
    Props& item(const char16_t* category, const GUID& item_id, const char16_t* name)
    {
        auto it = ps_.find_item(item_id);
        if (!it) {
            it = std::make_shared<PropItem>();
            it->id = item_id;
            it->name = name;
            ps_.items.push_back(it);
        }
        item_ = it;
        PropCategory* cat = nullptr;
        for (auto& c : ps_.categories)
            if (c.name == category)
                cat = &c;
        if (!cat) {
            ps_.categories.push_back(PropCategory{category, {}});
            cat = &ps_.categories.back();
        }
        if (std::find(cat->item_ids.begin(), cat->item_ids.end(), item_id) == cat->item_ids.end())
            cat->item_ids.push_back(item_id);
        return *this;
    }
    // An element with a matching id is reused, and a new interface is always appended to it.
    PropIface& add(const GUID& element_id, const char16_t* element_name, int32_t kind)
    {
        std::shared_ptr<PropElement> e;
        for (const auto& x : item_->elements)
            if (x->id == element_id)
                e = x;
        if (!e) {
            e = std::make_shared<PropElement>();
            e->id = element_id;
            e->name = element_name;
            item_->elements.push_back(e);
        }
        auto i = std::make_shared<PropIface>();
        i->kind = kind;
        e->ifaces.push_back(i);
        return *i;
    }
    Props& range(const GUID& e, const char16_t* n, int32_t lo, int32_t hi, int32_t v, int32_t step = 1,
                 Role role = Role::none)
    {
        auto& i = add(e, n, VDSIM_IFACE_RANGE);
        i.min = lo, i.max = hi, i.value = i.def = v, i.step = step, i.role = role;
        return *this;
    }
    Props& absolute(const GUID& e, const char16_t* n, double lo, double hi, double v, const char16_t* unit)
    {
        auto& i = add(e, n, VDSIM_IFACE_ABSOLUTE);
        i.dmin = lo, i.dmax = hi, i.dvalue = i.ddef = v, i.unit = unit;
        return *this;
    }
    Props& toggle(const GUID& e, const char16_t* n, bool on, Role role = Role::none)
    {
        auto& i = add(e, n, VDSIM_IFACE_SWITCH);
        i.value = i.def = on ? VidorraLib::VD_VARIANT_TRUE : VidorraLib::VD_VARIANT_FALSE;
        i.role = role;
        return *this;
    }
    Props& button(const GUID& e, const char16_t* n, Role role = Role::none)
    {
        add(e, n, VDSIM_IFACE_BUTTON).role = role;
        return *this;
    }
    Props& strings(const GUID& e, const char16_t* n, std::vector<u16> texts, int32_t v = 0)
    {
        auto& i = add(e, n, VDSIM_IFACE_STRING_LIST);
        i.min = 0;
        i.max = int32_t(texts.size()) - 1;
        i.value = i.def = v;
        i.strings = std::move(texts);
        return *this;
    }
    // Marks the last interface of the item's last element, which is the one just added only if
    // that element was new or already last.
    Props& read_only()
    {
        item_->elements.back()->ifaces.back()->read_only = true;
        return *this;
    }

private:
    PropertySet& ps_;
    std::shared_ptr<PropItem> item_;
};

void exposure_and_gain(Props& p, double max_exposure)
{
    // add reuses the Value element, so it carries both an absolute interface and a range
    // interface.
    p.item(u"Exposure", id::exposure, u"Exposure")
        .absolute(id::value, u"Value", 1e-5, max_exposure, 0.01, u"s")
        .range(id::value, u"Value", -13, 2, -7)
        .toggle(id::automatic, u"Auto", false)
        .range(id::auto_reference, u"Auto Reference", 0, 255, 128)
        .absolute(id::auto_max, u"Auto Max Value", 1e-4, max_exposure, 0.5, u"s")
        .toggle(id::auto_max_auto, u"Auto Max Auto", true);
    p.item(u"Exposure", id::gain, u"Gain")
        .absolute(id::value, u"Value", 0, 24, 0, u"dB")
        .range(id::value, u"Value", 0, 240, 0)
        .toggle(id::automatic, u"Auto", false);
}

// The Enable switch carries Role::trigger_mode, which Camera::trigger_mode reads. The button
// carries Role::software_trigger. Polarity defaults to index 1.
void trigger(Props& p)
{
    p.item(u"Special", id::trigger, u"Trigger")
        .toggle(id::value, u"Enable", false, Role::trigger_mode)
        .strings(id::polarity, u"Polarity", {u"Falling Edge", u"Rising Edge"}, 1)
        .strings(id::exposure_mode, u"Exposure Mode", {u"Timed", u"Trigger Width"})
        .strings(id::trigger_source, u"Source", {u"Line 1", u"Software"})
        .button(id::software_trigger, u"Software Trigger", Role::software_trigger)
        .absolute(id::trigger_delay, u"Delay", 0, 1e6, 0, u"\u00B5s");
}

void image(Props& p)
{
    p.item(u"Image", id::brightness, u"Brightness").range(id::value, u"Value", 0, 255, 0);
    p.item(u"Image", id::gamma, u"Gamma").range(id::value, u"Value", 1, 500, 100);
    p.item(u"Image", id::flip_h, u"Flip Horizontal").toggle(id::value, u"Enable", false);
    p.item(u"Image", id::flip_v, u"Flip Vertical").toggle(id::value, u"Enable", false);
}

void white_balance(Props& p)
{
    p.item(u"Color", id::white_balance, u"White Balance")
        .toggle(id::automatic, u"Auto", true)
        .absolute(id::wb_red, u"Red", 0, 4, 1, u"")
        .range(id::wb_red, u"Red", 0, 255, 64)
        .absolute(id::wb_green, u"Green", 0, 4, 1, u"")
        .range(id::wb_green, u"Green", 0, 255, 64)
        .absolute(id::wb_blue, u"Blue", 0, 4, 1, u"")
        .range(id::wb_blue, u"Blue", 0, 255, 64);
}

// The four factor arguments default to 1.
FormatDesc fd(const GUID& subtype, int32_t minw, int32_t minh, int32_t maxw, int32_t maxh, int32_t stepw, int32_t steph,
              int32_t bh = 1, int32_t bv = 1, int32_t sh = 1, int32_t sv = 1)
{
    FormatDesc d;
    d.subtype = subtype;
    d.min = {minw, minh};
    d.max = {maxw, maxh};
    d.step = {stepw, steph};
    d.bh = bh, d.bv = bv, d.sh = sh, d.sv = sv;
    return d;
}
// Setting min equal to max with step 1 makes holds() accept only this one size.
FormatDesc fixed(const GUID& subtype, int32_t w, int32_t h) { return fd(subtype, w, h, w, h, 1, 1); }

void set_identity_text(std::array<char16_t, 64>& field, std::u16string_view s);

} // namespace

// Resets all kind-dependent state, then fills it for the kind. The camera's id, names, presence
// and identity fields are left alone.
void build_camera(Camera& c, int32_t kind)
{
    c.kind = kind;
    c.has_norms = false;
    c.norms.clear();
    c.norm_index = 0;
    c.channels.clear();
    c.channel = 0;
    c.fps_override.clear();
    // Cleared before Props binds to c.props.
    c.props = PropertySet{};
    Props p(c.props);
    // Only used by kinds without norms. It becomes the single norm after the switch.
    Norm n;
    switch (kind) {
    case VDSIM_CAMERA_MONO:
        c.pixel_rate = 80e6;
        n.formats = {fd(st::Y800, 16, 8, 1280, 960, 16, 8),      fd(st::Y800, 16, 8, 640, 480, 16, 8, 2, 2),
                     fd(st::Y800, 16, 8, 320, 240, 16, 8, 4, 4), fd(st::Y800, 16, 8, 640, 480, 16, 8, 1, 1, 2, 2),
                     fd(st::Y16, 16, 8, 1280, 960, 16, 8),       fd(st::Y16, 16, 8, 640, 480, 16, 8, 2, 2)};
        exposure_and_gain(p, 4.0);
        image(p);
        p.item(u"Image", id::binning, u"Binning factor").strings(id::value, u"Value", {u"1x", u"2x", u"4x"});
        trigger(p);
        p.item(u"Partial scan", id::partial_scan, u"Partial scan")
            .toggle(id::auto_center, u"Auto-center", false, Role::offset_auto)
            .range(id::offset_x, u"X Offset", 0, 0, 0, 2, Role::offset_x)
            .range(id::offset_y, u"Y Offset", 0, 0, 0, 2, Role::offset_y);
        p.item(u"Digital I/O", id::gpio, u"GPIO")
            .range(id::line0_value, u"GP IN", 0, 1, 0)
            .read_only()
            .button(id::line0_read, u"Read")
            .range(id::line1_value, u"GP Out", 0, 1, 0)
            .button(id::line1_write, u"Write");
        p.item(u"Digital I/O", id::strobe, u"Strobe").toggle(id::value, u"Enable", false);
        break;
    case VDSIM_CAMERA_COLOR:
        c.pixel_rate = 40e6;
        n.formats = {fixed(st::RGB24, 320, 240), fixed(st::RGB24, 640, 480), fd(st::RGB32, 16, 8, 640, 480, 16, 8),
                     fd(st::YUY2, 16, 8, 640, 480, 4, 2), fixed(st::UYVY, 640, 480)};
        // Makes fps_list return these rates whatever the pixel rate is.
        c.fps_override = {7.5, 15, 30};
        exposure_and_gain(p, 2.0);
        white_balance(p);
        image(p);
        break;
    case VDSIM_CAMERA_ANALOG: {
        // No pixel_rate is set here, because fps_list uses the norm rate for cameras with norms.
        // norm_index 0 makes NTSC current.
        c.has_norms = true;
        Norm ntsc{1,
                  "NTSC_M",
                  29.97,
                  {fixed(st::Y800, 640, 480), fixed(st::Y800, 320, 240), fixed(st::RGB24, 640, 480),
                   fixed(st::RGB24, 320, 240), fixed(st::YUY2, 720, 480), fixed(st::YUY2, 640, 480),
                   fixed(st::UYVY, 640, 480)}};
        Norm pal{0x10,
                 "PAL_B",
                 25,
                 {fixed(st::Y800, 768, 576), fixed(st::Y800, 384, 288), fixed(st::RGB24, 768, 576),
                  fixed(st::RGB24, 384, 288), fixed(st::YUY2, 720, 576), fixed(st::YUY2, 768, 576),
                  fixed(st::UYVY, 768, 576)}};
        Norm lines{0x100, "625 lines", 25, {fixed(st::Y800, 768, 576), fixed(st::RGB24, 768, 576)}};
        c.norms = {ntsc, pal, lines};
        c.channels = {{0, u"Composite"}, {1, u"S-Video"}, {2, u"Composite 2"}};
        p.item(u"Video", id::brightness, u"Brightness").range(id::value, u"Value", 0, 255, 128);
        p.item(u"Video", id::contrast, u"Contrast").range(id::value, u"Value", 0, 255, 128);
        p.item(u"Video", id::saturation, u"Saturation").range(id::value, u"Value", 0, 255, 128);
        break;
    }
    case VDSIM_CAMERA_GIGE:
        c.pixel_rate = 140e6;
        n.formats = {fd(st::Y800, 16, 8, 1920, 1200, 16, 8), fd(st::Y16, 16, 8, 1920, 1200, 16, 8),
                     fd(st::Y800, 16, 8, 960, 600, 16, 8, 2, 2)};
        exposure_and_gain(p, 10.0);
        trigger(p);
        break;
    // Any kind not matched above gets the USB3 setup.
    default: // USB3 Vision
        c.pixel_rate = 160e6;
        n.formats = {fd(st::RGB32, 16, 8, 2448, 2048, 16, 8), fd(st::RGB24, 16, 8, 2448, 2048, 16, 8),
                     fd(st::BY8, 16, 8, 2448, 2048, 16, 8), fd(st::YUY2, 16, 8, 2448, 2048, 4, 2)};
        exposure_and_gain(p, 10.0);
        white_balance(p);
        break;
    }
    // Cameras without norms get one norm, so norm() works for every camera.
    if (!c.has_norms)
        c.norms = {n};
    const FormatDesc& first = c.norm().formats.front();
    c.format = first.at(first.max.cx, first.max.cy);
    // The starting rate is the NTSC rate of 29.97 for analog cameras and 30 otherwise, then
    // clamped. For example, 30 stays 30 in the colour override {7.5, 15, 30}.
    c.fps = c.has_norms ? c.norm().fps : 30;
    c.clamp_fps();
}

namespace {
// Zero-fills the field, then copies at most 64 units.
void set_identity_text(std::array<char16_t, 64>& field, std::u16string_view s)
{
    field.fill(0);
    std::copy_n(s.begin(), std::min(s.size(), field.size()), field.begin());
}
} // namespace

// The model is copied from base_name, truncated to 64 units. Every kind except analog reports a
// serial number. Serial, version and interface type are chosen per kind, with the default branch
// covering every other kind.
void set_default_identity(Camera& c)
{
    set_identity_text(c.vendor, u"Kestrovia Imaging");
    c.model.fill(0);
    const u16 model = to_utf16(c.base_name);
    std::copy_n(model.begin(), std::min(model.size(), c.model.size()), c.model.begin());
    c.has_serial = true;
    c.ks_supported = true;
    switch (c.kind) {
    case VDSIM_CAMERA_MONO:
        c.serial = 0x00A1B2C3;
        c.version = 10203;
        c.interface_type = 0;
        break;
    case VDSIM_CAMERA_COLOR:
        c.serial = 0x2001;
        c.version = 10001;
        c.interface_type = 0;
        break;
    case VDSIM_CAMERA_ANALOG:
        // An old frame grabber: no serial number, no version.
        c.has_serial = false;
        c.serial = 0;
        c.version = 0;
        c.interface_type = 0;
        break;
    case VDSIM_CAMERA_GIGE:
        c.serial = 0x4001;
        c.version = 30001;
        c.interface_type = VidorraLib::interface_type_gige_vision;
        break;
    default:
        c.serial = 0x5001;
        c.version = 40002;
        c.interface_type = VidorraLib::interface_type_usb3_vision;
        break;
    }
}

} // namespace vdsim
