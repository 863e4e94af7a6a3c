// The library's two exported entry points: the SDK table and the test
// control table.
#include "sim.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace vdsim {

// Defined in other files; api_table calls both on the table it is building, after it has set the
// memory entries.
void fill_grabber_api(vidorra_api_table& t);
void fill_props_api(vidorra_api_table& t);

namespace {

// Wraps F in Safe with VDSIM_E_STATE as its second argument. control_table uses it for every entry
// that returns an int32_t status. Entries that return counts, names or nothing use plain safe<>
// instead.
template <auto F>
inline constexpr auto safe_ctl = &Safe<F, VDSIM_E_STATE>::call;

// ---- Memory entries -------------------------------------------------------------

void* api_mem_alloc(uint64_t size) { return mem_alloc(size); }
void api_mem_free(void* p) { mem_free(p); }
vd_char16* api_bstr_alloc(const vd_char16* s, uint32_t len) { return bstr_alloc(s, len); }
void api_bstr_free(vd_char16* s) { bstr_free(s); }
// The string must sit just after a 4-byte prefix that holds its length in bytes. The result is
// that byte count divided by the character size, so a prefix of 10 gives 5 characters. A null
// string gives 0.
uint32_t api_bstr_length(const vd_char16* s)
{
    if (s == nullptr)
        return 0;
    uint32_t bytes = 0;
    // Copying the prefix bytes avoids an unaligned or type-punned uint32_t read at s - 4.
    std::memcpy(&bytes, reinterpret_cast<const char*>(s) - 4, 4);
    return bytes / uint32_t(sizeof(vd_char16));
}

// ---- Control ----------------------------------------------------------------------

const std::vector<std::string>& known_calls()
{
    // Built once, on first use, and shared by ctl_inject_failure (which rejects any name not in
    // it) and ctl_call_names (which joins it). The fixed names come first, then the names from
    // property_call_names in their own order.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n = {
            "InitLibrary",
            "ExitLibrary",
            "Grabber::getAvailableVideoCaptureDevices_",
            "Grabber::openDev",
            "Grabber::closeDev",
            "Grabber::isDevOpen",
            "Grabber::isDevValid",
            "Grabber::getDev",
            "Grabber::addListener",
            "Grabber::removeListener",
            "Grabber::isListenerRegistered",
            "Grabber::setOverlayBitmapPathPosition",
            "Grabber::setSinkType",
            "Grabber::isLive",
            "Grabber::startLive",
            "Grabber::stopLive",
            "Grabber::getVideoFormat",
            "Grabber::setVideoFormat",
            "Grabber::getAvailableVideoFormatDescs_",
            "Grabber::getFPS",
            "Grabber::setFPS",
            "Grabber::getAvailableFPS_",
            "Grabber::getVideoNorm",
            "Grabber::setVideoNorm",
            "Grabber::getAvailableVideoNorms_",
            "Grabber::getInputChannel",
            "Grabber::setInputChannel",
            "Grabber::getAvailableInputChannels_",
            "Grabber::getAvailableVCDProperties",
            "VideoCaptureDeviceItem::getUniqueName_",
            "VideoCaptureDeviceItem::getBaseName_",
            "VideoCaptureDeviceItem::getSerialNumber",
            "VideoCaptureDeviceItem::execKsPropGet",
            "AnalogChannelItem::toString_",
        };
        for (auto& p : property_call_names())
            n.push_back(std::move(p));
        return n;
    }();
    return names;
}

// Null text fails before parsing. Otherwise g is filled by parse_guid and its result is returned.
bool parse_id(const char* text, GUID& g)
{
    return text != nullptr && VidorraLib::text::parse_guid(std::string_view(text), g);
}

// Exact, case-sensitive names from the RGB table win first. Any other 4-character text is taken as
// a FOURCC and is accepted only when getBitsPerPixel reports a nonzero depth for it, so "Y800"
// passes only if the library knows that code. All other lengths fail. On a failed FOURCC, g is
// still overwritten.
bool parse_subtype(std::string_view s, GUID& g)
{
    namespace st = VidorraLib::subtype;
    // Checked before the FOURCC path because "RGB8" has 4 characters and would otherwise be built
    // as a FOURCC.
    static const std::pair<std::string_view, GUID> rgb[] = {
        {"RGB8", st::RGB8}, {"RGB565", st::RGB565}, {"RGB555", st::RGB555}, {"RGB24", st::RGB24}, {"RGB32", st::RGB32}};
    for (const auto& [name, guid] : rgb) {
        if (s == name) {
            g = guid;
            return true;
        }
    }
    if (s.size() == 4) {
        g = st::fourcc(s[0], s[1], s[2], s[3]);
        return VidorraLib::getBitsPerPixel(g) != 0;
    }
    return false;
}

// Sets a role only for five exact item/element/kind triples, and otherwise leaves i.role as it
// was. These IDs equal id::trigger, id::value, id::software_trigger, id::partial_scan,
// id::auto_center, id::offset_x and id::offset_y in sim_cameras.cpp. Properties added through
// ctl_add_property therefore get the same roles as the built-in trigger and partial-scan
// properties.
void assign_role(const GUID& item, const GUID& element, PropIface& i)
{
    using VidorraLib::make_guid;
    static constexpr GUID trigger = make_guid("{90D57031-E43B-4366-AAEB-7A7A10B448B4}");
    static constexpr GUID value = make_guid("{B57D3000-0AC6-4819-A609-272A33140ACA}");
    static constexpr GUID software = make_guid("{FDB4003C-552C-4FAA-B87B-42E888D54147}");
    static constexpr GUID scan = make_guid("{2CED6FD6-AB4D-4C74-904C-D682E53B9CC5}");
    static constexpr GUID center = make_guid("{36EAA683-3321-44BE-9D73-E1FD4C3FDB87}");
    static constexpr GUID ox = make_guid("{5E59F654-7B47-4458-B4C6-5D4F0D175FC1}");
    static constexpr GUID oy = make_guid("{87FB6C02-98A8-46B0-B18D-6442D9775CD3}");
    // The kind must match too, so a range interface on the trigger Value element gets no
    // trigger_mode role.
    if (item == trigger && element == value && i.kind == VDSIM_IFACE_SWITCH)
        i.role = Role::trigger_mode;
    else if (item == trigger && element == software && i.kind == VDSIM_IFACE_BUTTON)
        i.role = Role::software_trigger;
    else if (item == scan && element == center && i.kind == VDSIM_IFACE_SWITCH)
        i.role = Role::offset_auto;
    else if (item == scan && element == ox && i.kind == VDSIM_IFACE_RANGE)
        i.role = Role::offset_x;
    else if (item == scan && element == oy && i.kind == VDSIM_IFACE_RANGE)
        i.role = Role::offset_y;
}

// Each control entry creates one Ctl, so the whole entry runs with the simulator mutex held.
// Members are initialised in declaration order, so s must stay declared before lk, which locks
// s.m.
struct Ctl {
    Sim& s = sim();
    Lock lk{s.m};
    std::shared_ptr<Camera> find(const char* name, bool present_only = true)
    {
        // A null name yields nullptr, which callers report as VDSIM_E_NOT_FOUND. With present_only
        // true, removed cameras are not found.
        return name ? s.find_camera(name, present_only) : nullptr;
    }
    // Queues a list_changed notice, handing queue the lock this Ctl already holds.
    void list_changed() { s.queue(Notice{Notice::list_changed, 0, {}, {}}, lk); }
};

// Only the default and empty scenarios are accepted, and they are checked before the lock is
// taken.
int32_t ctl_reset(int32_t scenario)
{
    if (scenario != VDSIM_SCENARIO_DEFAULT && scenario != VDSIM_SCENARIO_EMPTY)
        return VDSIM_E_INVALID;
    Ctl c;
    c.s.reset(scenario, c.lk);
    return VDSIM_OK;
}

// When no base name is given, bases[kind] supplies it. The range check keeps kind between
// VDSIM_CAMERA_MONO and VDSIM_CAMERA_USB3.
int32_t ctl_add_camera(int32_t kind, const char* unique_name, const char* base_name)
{
    static const char* const bases[] = {"VXM-1280", "VXC-640", "VXA-4", "VXG-1920", "VXU-2448"};
    if (kind < VDSIM_CAMERA_MONO || kind > VDSIM_CAMERA_USB3)
        return VDSIM_E_INVALID;
    Ctl c;
    auto cam = std::make_shared<Camera>();
    // The id is consumed before the duplicate-name check, so a rejected add still advances
    // next_camera_id.
    cam->id = c.s.next_camera_id++;
    cam->base_name = base_name ? base_name : bases[kind];
    // The default unique name is the base name, " #", then 9000 + id. For example, base "X" with
    // id 3 gives "X #9003".
    cam->unique_name = unique_name ? unique_name : cam->base_name + " #" + std::to_string(9000 + cam->id);
    // The search includes absent cameras, so a removed camera's name stays taken. An empty name is
    // also rejected. The new camera is simply dropped.
    if (cam->unique_name.empty() || c.find(cam->unique_name.c_str(), false))
        return VDSIM_E_INVALID;
    // set_default_identity switches on cam->kind, which build_camera sets, so this order is
    // required.
    build_camera(*cam, kind);
    set_default_identity(*cam);
    c.s.cameras.push_back(cam);
    c.list_changed();
    return VDSIM_OK;
}

// Only present cameras can be removed. The camera stays in s.cameras marked absent, so
// ctl_replug_camera can bring it back, and listeners get a list_changed notice.
int32_t ctl_remove_camera(const char* name)
{
    Ctl c;
    auto cam = c.find(name);
    if (!cam)
        return VDSIM_E_NOT_FOUND;
    cam->present = false;
    c.s.lose(*cam, true, c.lk);
    c.list_changed();
    return VDSIM_OK;
}

// Same loss handling as removal, but the camera stays present and no list-change notice is queued.
int32_t ctl_lose_camera(const char* name)
{
    Ctl c;
    auto cam = c.find(name);
    if (!cam)
        return VDSIM_E_NOT_FOUND;
    c.s.lose(*cam, true, c.lk);
    return VDSIM_OK;
}

// Looks among absent cameras too. A camera that is already present gives VDSIM_E_STATE.
int32_t ctl_replug_camera(const char* name)
{
    Ctl c;
    auto cam = c.find(name, false);
    if (!cam)
        return VDSIM_E_NOT_FOUND;
    if (cam->present)
        return VDSIM_E_STATE;
    // Rebuilding restores the kind's default formats, norms, channels, frame rate and properties.
    // Serial, vendor, model and version are not touched by build_camera, so they survive the
    // replug.
    build_camera(*cam, cam->kind);
    cam->present = true;
    c.list_changed();
    return VDSIM_OK;
}

// Queues a list-change notice without altering any camera.
int32_t ctl_fire_list_change()
{
    Ctl c;
    c.list_changed();
    return VDSIM_OK;
}

// Works on absent cameras too. Any nonzero has_serial counts as true.
int32_t ctl_set_serial(const char* name, int64_t serial, int32_t has_serial)
{
    Ctl c;
    auto cam = c.find(name, false);
    if (!cam)
        return VDSIM_E_NOT_FOUND;
    cam->serial = serial;
    cam->has_serial = has_serial != 0;
    return VDSIM_OK;
}

// A null text leaves the field unchanged. Otherwise the field is zero-filled and at most N UTF-16
// units are copied. With N = 64, a 70-unit text keeps its first 64 units and leaves no zero after
// them.
template <size_t N>
void set_field(std::array<char16_t, N>& field, const char* text)
{
    if (text == nullptr)
        return;
    const u16 t = to_utf16(text);
    field.fill(0);
    std::copy_n(t.begin(), std::min(t.size(), N), field.begin());
}

// A null vendor or model keeps the old text. interface_type and version are always overwritten.
int32_t ctl_set_identity(const char* name, const char* vendor, const char* model, int32_t interface_type,
                         uint64_t version)
{
    Ctl c;
    auto cam = c.find(name, false);
    if (!cam)
        return VDSIM_E_NOT_FOUND;
    set_field(cam->vendor, vendor);
    set_field(cam->model, model);
    cam->interface_type = interface_type;
    cam->version = version;
    return VDSIM_OK;
}

int32_t ctl_set_ks_supported(const char* name, int32_t supported)
{
    Ctl c;
    auto cam = c.find(name, false);
    if (!cam)
        return VDSIM_E_NOT_FOUND;
    cam->ks_supported = supported != 0;
    return VDSIM_OK;
}

// A camera counts as live only when it has an owner and that owner's live_flag is set.
bool is_live(const Camera& cam) { return cam.owner && cam.owner->live_flag; }

// Every description is converted and validated before the lock is taken, so one bad entry leaves
// the camera untouched. Widths and heights must be at least 1, each minimum must not exceed its
// maximum, and no maximum may exceed 16384.
int32_t ctl_set_formats(const char* name, int32_t norm_id, const vdsim_format_def* descriptions, uint32_t count)
{
    if (descriptions == nullptr || count == 0)
        return VDSIM_E_INVALID;
    std::vector<FormatDesc> formats;
    for (uint32_t i = 0; i < count; ++i) {
        const auto& sp = descriptions[i];
        FormatDesc d;
        if (sp.subtype == nullptr || !parse_subtype(sp.subtype, d.subtype))
            return VDSIM_E_INVALID;
        d.min = {sp.min_width, sp.min_height};
        d.max = {sp.max_width, sp.max_height};
        // Steps of 0 or less become 1. Binning and skipping factors of 0 or less also become 1.
        d.step = {std::max(1, sp.step_width), std::max(1, sp.step_height)};
        d.bh = sp.binning_h > 0 ? sp.binning_h : 1;
        d.bv = sp.binning_v > 0 ? sp.binning_v : 1;
        d.sh = sp.skipping_h > 0 ? sp.skipping_h : 1;
        d.sv = sp.skipping_v > 0 ? sp.skipping_v : 1;
        if (d.min.cx < 1 || d.min.cy < 1 || d.min.cx > d.max.cx || d.min.cy > d.max.cy || d.max.cx > 16384 ||
            d.max.cy > 16384)
            return VDSIM_E_INVALID;
        formats.push_back(d);
    }
    Ctl c;
    auto cam = c.find(name, false);
    if (!cam)
        return VDSIM_E_NOT_FOUND;
    // Refused while the camera is live, because the current format could disappear from the list.
    if (is_live(*cam))
        return VDSIM_E_STATE;
    // Norms are matched by id. If two norms share an id, the last one wins.
    Norm* norm = nullptr;
    for (auto& n : cam->norms)
        if (n.id == norm_id)
            norm = &n;
    if (norm == nullptr)
        return VDSIM_E_NOT_FOUND;
    norm->formats = std::move(formats);
    // Only when the replaced norm is the current one and the current format no longer fits does
    // the format move. For example, if a 1280x960 Y800 format is left with only Y800 up to
    // 640x480, it becomes Y800 at 640x480, the first description at its maximum size.
    if (&cam->norm() == norm && cam->find_desc(cam->format) == nullptr) {
        const auto& first = norm->formats.front();
        cam->format = first.at(first.max.cx, first.max.cy);
    }
    // fps_list depends on the format and the override, so the rate is re-clamped after either may
    // have changed.
    cam->clamp_fps();
    return VDSIM_OK;
}

// A null rates pointer is allowed only when count is 0. Every rate must be finite and positive.
int32_t ctl_set_fps_list(const char* name, const double* rates, uint32_t count)
{
    if (count > 0 && rates == nullptr)
        return VDSIM_E_INVALID;
    for (uint32_t i = 0; i < count; ++i)
        if (!std::isfinite(rates[i]) || rates[i] <= 0)
            return VDSIM_E_INVALID;
    Ctl c;
    auto cam = c.find(name, false);
    if (!cam)
        return VDSIM_E_NOT_FOUND;
    // A count of 0 clears the override, so fps_list falls back to norm or pixel-rate rates.
    cam->fps_override.assign(rates, rates + count);
    cam->clamp_fps();
    return VDSIM_OK;
}

// Unlike the other setters, this does not clamp, so the rate may lie outside fps_list.
int32_t ctl_force_fps(const char* name, double fps)
{
    if (!std::isfinite(fps) || fps <= 0)
        return VDSIM_E_INVALID;
    Ctl c;
    auto cam = c.find(name, false);
    if (!cam)
        return VDSIM_E_NOT_FOUND;
    cam->fps = fps;
    return VDSIM_OK;
}

// Replaces the whole property set, including any roles, with an empty one, then calls changed().
int32_t ctl_clear_properties(const char* name)
{
    Ctl c;
    auto cam = c.find(name, false);
    if (!cam)
        return VDSIM_E_NOT_FOUND;
    cam->props = PropertySet{};
    c.s.changed();
    return VDSIM_OK;
}

// An existing item or element with the same id is reused, and its stored name is kept. A new
// interface is always appended, so repeating a call adds a second interface of the same kind, and
// find_iface returns only the first one.
int32_t ctl_add_property(const char* name, const vdsim_property_def* sp)
{
    GUID item_id, element_id;
    if (sp == nullptr || !parse_id(sp->item_id, item_id) || !parse_id(sp->element_id, element_id) ||
        sp->category == nullptr || sp->kind < VDSIM_IFACE_RANGE || sp->kind > VDSIM_IFACE_ABSOLUTE ||
        (sp->string_count > 0 && sp->strings == nullptr))
        return VDSIM_E_INVALID;
    Ctl c;
    auto cam = c.find(name, false);
    if (!cam)
        return VDSIM_E_NOT_FOUND;
    PropertySet& ps = cam->props;
    // Item and category are resolved independently, so one item can be filed under several
    // categories.
    auto item = ps.find_item(item_id);
    if (!item) {
        item = std::make_shared<PropItem>();
        item->id = item_id;
        item->name = to_utf16(sp->item_name ? sp->item_name : "");
        ps.items.push_back(item);
    }
    const u16 category = to_utf16(sp->category);
    PropCategory* cat = nullptr;
    for (auto& x : ps.categories)
        if (x.name == category)
            cat = &x;
    if (cat == nullptr) {
        ps.categories.push_back(PropCategory{category, {}});
        cat = &ps.categories.back();
    }
    // An item is listed once per category unless VDSIM_PROP_LIST_AGAIN asks for another entry.
    if ((sp->flags & VDSIM_PROP_LIST_AGAIN) != 0 ||
        std::find(cat->item_ids.begin(), cat->item_ids.end(), item_id) == cat->item_ids.end())
        cat->item_ids.push_back(item_id);
    std::shared_ptr<PropElement> element;
    for (const auto& e : item->elements)
        if (e->id == element_id)
            element = e;
    if (!element) {
        element = std::make_shared<PropElement>();
        element->id = element_id;
        element->name = to_utf16(sp->element_name ? sp->element_name : "");
        item->elements.push_back(element);
    }
    auto i = std::make_shared<PropIface>();
    i->kind = sp->kind;
    i->min = sp->min;
    i->max = sp->max;
    // A step of 0 or less becomes 1.
    i->step = sp->step > 0 ? sp->step : 1;
    i->value = i->def = sp->value;
    i->dmin = sp->dmin;
    i->dmax = sp->dmax;
    i->dvalue = i->ddef = sp->dvalue;
    if (sp->unit)
        i->unit = to_utf16(sp->unit);
    for (uint32_t k = 0; k < sp->string_count; ++k)
        i->strings.push_back(to_utf16(sp->strings[k] ? sp->strings[k] : ""));
    // A string list whose max is below its min gets max from the string count. For example, min 0
    // with three strings gives max 2.
    if (sp->kind == VDSIM_IFACE_STRING_LIST && sp->max < sp->min)
        i->max = sp->min + int32_t(i->strings.size()) - 1;
    i->read_only = (sp->flags & VDSIM_PROP_READ_ONLY) != 0;
    i->available = (sp->flags & VDSIM_PROP_UNAVAILABLE) == 0;
    // Runs after kind is set, because roles depend on the kind.
    assign_role(item_id, element_id, *i);
    element->ifaces.push_back(std::move(i));
    c.s.changed();
    return VDSIM_OK;
}

// Returns nullptr for null or unparsable IDs. Otherwise it returns the first interface of that
// kind under the first matching element.
std::shared_ptr<PropIface> find_iface(const Camera& cam, const char* item_text, const char* element_text, int32_t kind)
{
    GUID item_id, element_id;
    if (!parse_id(item_text, item_id) || !parse_id(element_text, element_id))
        return nullptr;
    auto item = cam.props.find_item(item_id);
    if (!item)
        return nullptr;
    for (const auto& e : item->elements)
        if (e->id == element_id)
            for (const auto& i : e->ifaces)
                if (i->kind == kind)
                    return i;
    return nullptr;
}

// Runs f on the camera's interface of that kind, under the simulator's lock.
template <class F>
int32_t with_iface(const char* name, const char* item, const char* element, int32_t kind, F&& f)
{
    // Absent cameras are included.
    Ctl c;
    auto cam = c.find(name, false);
    if (!cam)
        return VDSIM_E_NOT_FOUND;
    auto i = find_iface(*cam, item, element, kind);
    if (!i)
        return VDSIM_E_NOT_FOUND;
    f(*i);
    c.s.changed(); // a live run may follow a trigger mode
    return VDSIM_OK;
}

// Doubles are stored as-is for absolute interfaces. Buttons take a push count, where negatives
// become 0 and fractions are truncated, so 2.7 gives 2. Switches are cast to int16_t, and every
// other kind is truncated to int32_t.
int32_t ctl_set_property_value(const char* name, const char* item, const char* element, int32_t kind, double value)
{
    return with_iface(name, item, element, kind, [&](PropIface& i) {
        switch (kind) {
        case VDSIM_IFACE_ABSOLUTE: i.dvalue = value; break;
        case VDSIM_IFACE_BUTTON: i.pushes = uint64_t(std::max(0.0, value)); break;
        case VDSIM_IFACE_SWITCH: i.value = int16_t(value); break;
        default: i.value = int32_t(value); break;
        }
    });
}

// A null output is rejected before the lock is taken. Because with_iface always calls changed(), a
// read also signals a change.
int32_t ctl_get_property_value(const char* name, const char* item, const char* element, int32_t kind, double* value)
{
    if (value == nullptr)
        return VDSIM_E_INVALID;
    return with_iface(name, item, element, kind, [&](const PropIface& i) {
        switch (kind) {
        case VDSIM_IFACE_ABSOLUTE: *value = i.dvalue; break;
        case VDSIM_IFACE_BUTTON: *value = double(i.pushes); break;
        default: *value = i.value; break;
        }
    });
}

// Both states are replaced, so flags of 0 make the interface writable and available.
int32_t ctl_set_property_flags(const char* name, const char* item, const char* element, int32_t kind, uint32_t flags)
{
    return with_iface(name, item, element, kind, [&](PropIface& i) {
        i.read_only = (flags & VDSIM_PROP_READ_ONLY) != 0;
        i.available = (flags & VDSIM_PROP_UNAVAILABLE) == 0;
    });
}

// The name must exactly match one of known_calls. Setting a call again replaces its earlier
// injection. skip, times and hr are stored unchanged.
int32_t ctl_inject_failure(const char* call, uint32_t skip, int32_t times, int32_t hr)
{
    if (call == nullptr)
        return VDSIM_E_INVALID;
    const auto& known = known_calls();
    if (std::find(known.begin(), known.end(), call) == known.end())
        return VDSIM_E_NOT_FOUND;
    Ctl c;
    c.s.injections[call] = Injection{skip, times, hr};
    return VDSIM_OK;
}

int32_t ctl_clear_failures()
{
    Ctl c;
    c.s.injections.clear();
    return VDSIM_OK;
}

// Returns 0 for a null name or one never counted. The name is not checked against known_calls.
uint64_t ctl_call_count(const char* call)
{
    if (call == nullptr)
        return 0;
    Ctl c;
    auto it = c.s.calls.find(std::string_view(call));
    return it == c.s.calls.end() ? 0 : it->second;
}

// Joined once. Every name, including the last, is followed by a newline. The static string keeps
// the returned pointer valid for the life of the program.
const char* ctl_call_names()
{
    static const std::string joined = [] {
        std::string s;
        for (const auto& n : known_calls())
            s += n + "\n";
        return s;
    }();
    return joined.c_str();
}

// changed() is called so that waiters can see the new clock mode.
int32_t ctl_set_clock(int32_t mode)
{
    if (mode < VDSIM_CLOCK_PACED || mode > VDSIM_CLOCK_MANUAL)
        return VDSIM_E_INVALID;
    Ctl c;
    c.s.clock = mode;
    c.s.changed();
    return VDSIM_OK;
}

// Only present cameras with a live owner and a running live object are accepted.
int32_t ctl_step_frames(const char* name, uint32_t count, uint32_t timeout_ms)
{
    Ctl c;
    auto cam = c.find(name);
    if (!cam)
        return VDSIM_E_NOT_FOUND;
    if (!is_live(*cam) || !cam->owner->live)
        return VDSIM_E_STATE;
    auto run = cam->owner->live;
    run->pending_steps += count;
    // The target counts all pending steps, not just this call's. For example, 10 produced, 2
    // already pending and count 3 give a target of 15.
    const uint64_t target = run->produced + run->pending_steps;
    run->cv.notify_all();
    // A timeout of 0 only queues the steps and returns.
    if (timeout_ms == 0)
        return VDSIM_OK;
    const bool done = c.s.wait_for(c.lk, std::chrono::milliseconds(timeout_ms),
                                   [&] { return run->produced >= target || run->finished; });
    if (!done)
        return VDSIM_E_TIMEOUT;
    // The wait also ends if the run finishes early. Falling short of the target then gives
    // VDSIM_E_STATE rather than a timeout.
    return run->produced >= target ? VDSIM_OK : VDSIM_E_STATE;
}

// Adds count to the camera's free-buffer balance and wakes the live run, if there is one.
int32_t ctl_queue_buffers(const char* name, uint32_t count)
{
    Ctl c;
    auto cam = c.find(name, false);
    if (!cam)
        return VDSIM_E_NOT_FOUND;
    // A negative balance is reset to 0 before adding, so -2 plus 5 gives 5, while 3 plus 5 gives
    // 8.
    cam->free_buffers = std::max<int64_t>(cam->free_buffers, 0) + count;
    if (cam->owner != nullptr && cam->owner->live)
        cam->owner->live->cv.notify_all();
    return VDSIM_OK;
}

// Returns 0 for a null output, an unknown camera or an empty timing buffer.
uint32_t ctl_frame_timings(const char* name, vdsim_frame_timing* out, uint32_t capacity)
{
    if (out == nullptr)
        return 0;
    Ctl c;
    auto cam = c.find(name, false);
    if (!cam || cam->timings.empty())
        return 0;
    // timings is a ring indexed by timings_written modulo its size. Only min(written, size)
    // entries are valid.
    const uint64_t kept = std::min<uint64_t>(cam->timings_written, cam->timings.size());
    const uint64_t n = std::min<uint64_t>(kept, capacity);
    for (uint64_t k = 0; k < n; ++k)
        out[k] = cam->timings[(cam->timings_written - n + k) % cam->timings.size()];
    return uint32_t(n);
}

// Only stores the value on the camera. Absent cameras are accepted.
int32_t ctl_set_reference_copies(const char* name, uint32_t blocks)
{
    Ctl c;
    auto cam = c.find(name, false);
    if (!cam)
        return VDSIM_E_NOT_FOUND;
    cam->reference_blocks = blocks;
    return VDSIM_OK;
}

// Returns 0 for an unknown camera, as well as for one that has produced nothing.
uint64_t ctl_frames_produced(const char* name)
{
    Ctl c;
    auto cam = c.find(name, false);
    return cam ? cam->frames_produced : 0;
}

// Covers every gate from VDSIM_GATE_FRAME to VDSIM_GATE_CALL.
bool known_gate(int32_t gate) { return gate >= VDSIM_GATE_FRAME && gate <= VDSIM_GATE_CALL; }

// The call gate is excluded here because it needs a call name, which ctl_gate_hold_call supplies.
int32_t ctl_gate_hold(int32_t gate)
{
    if (gate != VDSIM_GATE_FRAME && gate != VDSIM_GATE_LISTENER)
        return VDSIM_E_INVALID;
    Ctl c;
    c.s.gates[gate].held = true;
    return VDSIM_OK;
}

// Records which call to hold, clears call_gate_taken and then holds the gate. The name is not
// checked against known_calls.
int32_t ctl_gate_hold_call(const char* call)
{
    if (call == nullptr)
        return VDSIM_E_INVALID;
    Ctl c;
    c.s.call_gate_name = call;
    c.s.call_gate_taken = false;
    c.s.gates[VDSIM_GATE_CALL].held = true;
    return VDSIM_OK;
}

// changed() is called so that threads blocked at the gate can see it released.
int32_t ctl_gate_release(int32_t gate)
{
    if (!known_gate(gate))
        return VDSIM_E_INVALID;
    Ctl c;
    c.s.gates[gate].held = false;
    c.s.changed();
    return VDSIM_OK;
}

// Waits until at least one thread is waiting at the gate, or until the timeout passes.
int32_t ctl_gate_wait_held(int32_t gate, uint32_t timeout_ms)
{
    if (!known_gate(gate))
        return VDSIM_E_INVALID;
    Ctl c;
    const bool held =
        c.s.wait_for(c.lk, std::chrono::milliseconds(timeout_ms), [&] { return c.s.gates[gate].waiting > 0; });
    return held ? VDSIM_OK : VDSIM_E_TIMEOUT;
}

// Any other value also returns 0, which cannot be told apart from nobody waiting.
uint32_t ctl_waiting(int32_t what)
{
    if (what != VDSIM_WAIT_NOTIFIER && what != VDSIM_WAIT_CALLBACK)
        return 0;
    Ctl c;
    return c.s.waiting[what];
}

// Does nothing for a null output.
void ctl_get_counters(vdsim_counters* out)
{
    if (out == nullptr)
        return;
    Ctl c;
    // Starts from the stored counters. The fields below are then recomputed from current state or
    // read from the atomic counters.
    vdsim_counters r = c.s.counters;
    r.initialized = c.s.initialized ? 1 : 0;
    r.grabbers_alive = c.s.grabbers.size();
    r.live_running = 0;
    r.listeners_registered = 0;
    for (const auto& [id, g] : c.s.grabbers) {
        r.live_running += g->live_flag ? 1 : 0;
        r.listeners_registered += g->listeners.size();
    }
    r.device_items_alive = c.s.device_items.load();
    r.com_objects_alive = c.s.com_objects.load();
    r.task_mem_outstanding = c.s.task_mem.load();
    r.bstr_outstanding = c.s.bstrs.load();
    *out = r;
}

} // namespace

// Built once, on first call. Fields not assigned stay zero from the value-initialised table, and
// every caller receives the same table.
const vidorra_api_table* api_table()
{
    static const vidorra_api_table table = [] {
        vidorra_api_table t{};
        t.struct_size = sizeof t;
        t.version = VIDORRA_API_VERSION;
        t.mem_alloc = safe<api_mem_alloc>;
        t.mem_free = safe<api_mem_free>;
        t.bstr_alloc = safe<api_bstr_alloc>;
        t.bstr_free = safe<api_bstr_free>;
        t.bstr_length = safe<api_bstr_length>;
        fill_grabber_api(t);
        fill_props_api(t);
        return t;
    }();
    return &table;
}

// Built once, like api_table. Every control entry is wrapped, and status-returning ones map to
// VDSIM_E_STATE through safe_ctl.
const vdsim_control_table* control_table()
{
    static const vdsim_control_table table = [] {
        vdsim_control_table t{};
        t.struct_size = sizeof t;
        t.version = VDSIM_CONTROL_VERSION;
        t.reset = safe_ctl<ctl_reset>;
        t.add_camera = safe_ctl<ctl_add_camera>;
        t.remove_camera = safe_ctl<ctl_remove_camera>;
        t.lose_camera = safe_ctl<ctl_lose_camera>;
        t.replug_camera = safe_ctl<ctl_replug_camera>;
        t.fire_list_change = safe_ctl<ctl_fire_list_change>;
        t.set_serial = safe_ctl<ctl_set_serial>;
        t.set_identity = safe_ctl<ctl_set_identity>;
        t.set_ks_supported = safe_ctl<ctl_set_ks_supported>;
        t.set_formats = safe_ctl<ctl_set_formats>;
        t.set_fps_list = safe_ctl<ctl_set_fps_list>;
        t.force_fps = safe_ctl<ctl_force_fps>;
        t.clear_properties = safe_ctl<ctl_clear_properties>;
        t.add_property = safe_ctl<ctl_add_property>;
        t.set_property_value = safe_ctl<ctl_set_property_value>;
        t.get_property_value = safe_ctl<ctl_get_property_value>;
        t.set_property_flags = safe_ctl<ctl_set_property_flags>;
        t.inject_failure = safe_ctl<ctl_inject_failure>;
        t.clear_failures = safe_ctl<ctl_clear_failures>;
        t.call_count = safe<ctl_call_count>;
        t.call_names = safe<ctl_call_names>;
        t.set_clock = safe_ctl<ctl_set_clock>;
        t.step_frames = safe_ctl<ctl_step_frames>;
        t.frames_produced = safe<ctl_frames_produced>;
        t.gate_hold = safe_ctl<ctl_gate_hold>;
        t.gate_release = safe_ctl<ctl_gate_release>;
        t.gate_wait_held = safe_ctl<ctl_gate_wait_held>;
        t.get_counters = safe<ctl_get_counters>;
        t.queue_buffers = safe_ctl<ctl_queue_buffers>;
        t.frame_timings = safe<ctl_frame_timings>;
        t.set_reference_copies = safe_ctl<ctl_set_reference_copies>;
        t.gate_hold_call = safe_ctl<ctl_gate_hold_call>;
        t.waiting = safe<ctl_waiting>;
        return t;
    }();
    return &table;
}

} // namespace vdsim

// The library's two entry points, found by name.
VDSIM_EXPORT const vidorra_api_table* vidorra_get_api(uint32_t version);
VDSIM_EXPORT const vdsim_control_table* vdsim_get_control(void);

// Version 0 and versions above VIDORRA_API_VERSION get nullptr. Every accepted version receives
// the same table.
VDSIM_EXPORT const vidorra_api_table* vidorra_get_api(uint32_t version)
{
    if (version == 0 || version > VIDORRA_API_VERSION)
        return nullptr;
    return vdsim::api_table();
}

// No version check is made. The control table carries its own version field.
VDSIM_EXPORT const vdsim_control_table* vdsim_get_control(void) { return vdsim::control_table(); }
