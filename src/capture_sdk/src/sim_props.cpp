// The COM-style property objects: collection, categories, items, elements
// and their value interfaces.
#include "sim.hpp"

#include <algorithm>
#include <cmath>

// Implements a simulated property tree that callers walk through reference-counted vd_com handles.
// The walk starts at the items collection from make_items_object and leads to categories, items,
// elements, interfaces and string lists. Each child handle is built from its parent by make, which
// copies every shared pointer, and the one new node is then set on it; so the parent of an element
// or an interface is rebuilt from those copies. Every typed entry (i32, f64, text, GUID, object,
// invoke) opens with a Call, which holds the simulator lock for the whole call, then dispatches on
// the method code and the handle's type. fill_props_api publishes these entries, each wrapped in
// safe or safe_hr.
struct vd_com {
    // The node a handle stands for. Entries check it before they dereference the matching pointer,
    // and answer VD_E_NOINTERFACE on a mismatch.
    enum Type { items, categories, strings, item, elements, element, iface };
    // Starts at 1 for the reference that make hands back; com_release deletes the object when the
    // count reaches 0.
    std::atomic<uint32_t> refs{1};
    Type type = items;
    std::shared_ptr<vdsim::Camera> cam;
    std::shared_ptr<vdsim::OpenSession> session;
    // Set on item handles and inherited by their elements and interfaces, which lets an element's
    // get_parent rebuild the item handle.
    std::shared_ptr<vdsim::PropItem> prop_item;
    std::shared_ptr<vdsim::PropElement> prop_element;
    std::shared_ptr<vdsim::PropIface> prop_iface;
    // Filled only on strings handles: category names, item id texts or a string list's entries,
    // read 1-based.
    std::vector<std::u16string> texts;
};

namespace vdsim {

void fill_props_api(vidorra_api_table& t);

namespace {

// Maps a method code to the name under which failures are injected and that property_call_names
// lists; every code without a case shares one fallback name.
const char* method_name(uint32_t m)
{
    switch (m) {
    case VD_M_ITEMS_COUNT: return "IVCDPropertyItems::get_count";
    case VD_M_ITEMS_ITEM: return "IVCDPropertyItems::get_item";
    case VD_M_ITEMS_FIND: return "IVCDPropertyItems::find_item";
    case VD_M_ITEMS_CATEGORIES: return "IVCDPropertyItems::get_categories";
    case VD_M_CATEGORIES_NAMES: return "IVCDCategoryMap::get_names";
    case VD_M_CATEGORIES_ITEM_IDS: return "IVCDCategoryMap::get_item_ids";
    case VD_M_STRINGS_COUNT: return "IVCDStringCollection::get_count";
    case VD_M_STRINGS_ITEM: return "IVCDStringCollection::get_item";
    case VD_M_ITEM_NAME: return "IVCDPropertyItem::get_name";
    case VD_M_ITEM_ID: return "IVCDPropertyItem::get_id";
    case VD_M_ITEM_ELEMENTS: return "IVCDPropertyItem::get_elements";
    case VD_M_ELEMENTS_COUNT: return "IVCDPropertyElements::get_count";
    case VD_M_ELEMENTS_ITEM: return "IVCDPropertyElements::get_item";
    case VD_M_ELEMENTS_FIND: return "IVCDPropertyElements::find_element";
    case VD_M_ELEMENT_NAME: return "IVCDPropertyElement::get_name";
    case VD_M_ELEMENT_ID: return "IVCDPropertyElement::get_id";
    case VD_M_ELEMENT_PARENT: return "IVCDPropertyElement::get_parent";
    case VD_M_ELEMENT_IFACE_COUNT: return "IVCDPropertyElement::get_interface_count";
    case VD_M_ELEMENT_IFACE: return "IVCDPropertyElement::get_interface";
    case VD_M_ELEMENT_FIND_IFACE: return "IVCDPropertyElement::find_interface";
    case VD_M_IFACE_ID: return "IVCDPropertyInterface::get_interface_id";
    case VD_M_IFACE_PARENT: return "IVCDPropertyInterface::get_parent";
    case VD_M_IFACE_AVAILABLE: return "IVCDPropertyInterface::get_available";
    case VD_M_IFACE_READ_ONLY: return "IVCDPropertyInterface::get_read_only";
    case VD_M_RANGE_VALUE: return "IVCDRangeProperty::get_value";
    case VD_M_RANGE_SET_VALUE: return "IVCDRangeProperty::set_value";
    case VD_M_RANGE_MIN: return "IVCDRangeProperty::get_min";
    case VD_M_RANGE_MAX: return "IVCDRangeProperty::get_max";
    case VD_M_RANGE_STEP: return "IVCDRangeProperty::get_step";
    case VD_M_RANGE_DEFAULT: return "IVCDRangeProperty::get_default";
    case VD_M_ABS_VALUE: return "IVCDAbsoluteValueProperty::get_value";
    case VD_M_ABS_SET_VALUE: return "IVCDAbsoluteValueProperty::set_value";
    case VD_M_ABS_MIN: return "IVCDAbsoluteValueProperty::get_min";
    case VD_M_ABS_MAX: return "IVCDAbsoluteValueProperty::get_max";
    case VD_M_ABS_DEFAULT: return "IVCDAbsoluteValueProperty::get_default";
    case VD_M_ABS_UNIT: return "IVCDAbsoluteValueProperty::get_unit";
    case VD_M_SWITCH_VALUE: return "IVCDSwitchProperty::get_value";
    case VD_M_SWITCH_SET_VALUE: return "IVCDSwitchProperty::set_value";
    case VD_M_BUTTON_PUSH: return "IVCDButtonProperty::push";
    case VD_M_STRLIST_STRINGS: return "IVCDStringListProperty::get_strings";
    case VD_M_STRLIST_VALUE_TEXT: return "IVCDStringListProperty::get_value_text";
    case VD_M_STRLIST_SET_VALUE_TEXT: return "IVCDStringListProperty::set_value_text";
    case VD_M_QUERY_INTERFACE: return "IVCDPropertyInterface::QueryInterface";
    default: return "IVCD::unknown";
    }
}

// The new handle owns one reference, and the caller sets the pointer of the child node.
// com_objects counts live handles and is decremented in com_release.
vd_com* make(vd_com::Type type, const vd_com& from)
{
    auto* o = new vd_com();
    o->type = type;
    o->cam = from.cam;
    o->session = from.session;
    o->prop_item = from.prop_item;
    o->prop_element = from.prop_element;
    o->prop_iface = from.prop_iface;
    sim().com_objects.fetch_add(1, std::memory_order_relaxed);
    return o;
}

// Common entry of a property call: counts it, applies injected failures
// and the device's validity.
struct Call {
    Sim& s = sim();
    // Held for the Call object's lifetime, so every read and write of property state in an entry
    // happens under s.m.
    Lock lk{s.m};
    vd_hresult hr = VD_S_OK;

    // Checks run in a fixed order: null handle, then injection, then session validity. An injected
    // result therefore wins over a lost device, and an injected result that is not negative lets
    // the call go on.
    Call(vd_com* o, uint32_t method)
    {
        if (o == nullptr) {
            hr = VD_E_POINTER;
            return;
        }
        if (s.inject(method_name(method), &hr))
            return;
        if (!o->session || !o->session->valid.load())
            hr = VD_E_DEVICE_NOT_CONNECTED;
    }
    bool failed() const { return hr < 0; }
};

// A string list also serves as a range: its value is an index offset by min. This lets get_value,
// get_min and get_max work on it, and com_query grants IVCDRangeProperty for it.
bool is_range_kind(const PropIface& i) { return i.kind == VDSIM_IFACE_RANGE || i.kind == VDSIM_IFACE_STRING_LIST; }

// Offsets depend on the format: 0 .. sensor width - width, on a step.
void offset_bounds(const Camera& c, const PropIface& i, int32_t& lo, int32_t& hi)
{
    // sensor is the largest dimension among formats of the current format's kind; with no such
    // format it stays 0, which gives hi 0. Example: sensor width 1920, format width 1280 and step
    // 16 give hi = 640/16*16 = 640. A step of 0 counts as 1, and a format wider than the sensor
    // gives hi 0.
    lo = 0;
    int32_t sensor = 0;
    const bool x = i.role == Role::offset_x;
    for (const auto& d : c.norm().formats)
        if (d.same_kind(c.format))
            sensor = std::max(sensor, x ? d.max.cx : d.max.cy);
    const int32_t size = x ? c.format.size.cx : c.format.size.cy;
    const int32_t step = std::max(1, i.step);
    hi = std::max(0, sensor - size) / step * step;
}

// True when the camera has an offset_auto item whose value is VARIANT_TRUE. Offsets are then read
// as centered and refuse writes.
bool offset_locked(const Camera& c)
{
    const auto a = c.find_role(Role::offset_auto);
    return a && a->value == VidorraLib::VD_VARIANT_TRUE;
}

bool is_offset(const PropIface& i) { return i.role == Role::offset_x || i.role == Role::offset_y; }

// A locked offset reads as the center rounded down to the step. Example: hi 624 with step 16 gives
// 312/16*16 = 304. Otherwise the stored value is clamped, because a format change can move hi
// below a value stored earlier.
int32_t range_value(const Camera& c, const PropIface& i)
{
    if (!is_offset(i))
        return i.value;
    int32_t lo, hi;
    offset_bounds(c, i, lo, hi);
    if (offset_locked(c))
        return hi / 2 / std::max(1, i.step) * std::max(1, i.step);
    return std::clamp(i.value, lo, hi);
}

// ---- Reference counts --------------------------------------------------------------

uint32_t com_addref(vd_com* o) { return o ? o->refs.fetch_add(1) + 1 : 0; }

// fetch_sub returns the previous count, so only the call that takes the count to 0 deletes the
// handle.
uint32_t com_release(vd_com* o)
{
    if (o == nullptr)
        return 0;
    const uint32_t left = o->refs.fetch_sub(1) - 1;
    if (left == 0) {
        delete o;
        sim().com_objects.fetch_sub(1, std::memory_order_relaxed);
    }
    return left;
}

vd_hresult com_query(vd_com* o, const vd_guid* iid, vd_com** out)
{
    // Cleared before any check, so every failing path leaves the output null.
    if (out)
        *out = nullptr;
    Call c(o, VD_M_QUERY_INTERFACE);
    if (c.failed())
        return c.hr;
    if (iid == nullptr || out == nullptr)
        return VD_E_POINTER;
    // Only interface handles answer. On a match the same object comes back with one more
    // reference, not a new handle.
    if (o->type != vd_com::iface)
        return VD_E_NOINTERFACE;
    const GUID want = GUID::from_c(*iid);
    const auto& i = *o->prop_iface;
    const bool match =
        want == iface_iid(i.kind) || (i.kind == VDSIM_IFACE_STRING_LIST && want == VidorraLib::IVCDRangeProperty::IID);
    if (!match)
        return VD_E_NOINTERFACE;
    o->refs.fetch_add(1);
    *out = o;
    return VD_S_OK;
}

// ---- Values -----------------------------------------------------------------------------

vd_hresult com_get_i32(vd_com* o, uint32_t m, int32_t* v)
{
    // Works in three stages: collection counts, then interface flags and switch values, then range
    // values. A count asked of the wrong handle type falls through and ends in VD_E_NOINTERFACE,
    // or in VD_E_NOTIMPL on a range interface.
    Call c(o, m);
    if (c.failed())
        return c.hr;
    if (v == nullptr)
        return VD_E_POINTER;
    const Camera& cam = *o->cam;
    switch (m) {
    case VD_M_ITEMS_COUNT:
        if (o->type != vd_com::items)
            break;
        *v = int32_t(cam.props.items.size());
        return VD_S_OK;
    case VD_M_STRINGS_COUNT:
        if (o->type != vd_com::strings)
            break;
        *v = int32_t(o->texts.size());
        return VD_S_OK;
    case VD_M_ELEMENTS_COUNT:
        if (o->type != vd_com::elements)
            break;
        *v = int32_t(o->prop_item->elements.size());
        return VD_S_OK;
    case VD_M_ELEMENT_IFACE_COUNT:
        if (o->type != vd_com::element)
            break;
        *v = int32_t(o->prop_element->ifaces.size());
        return VD_S_OK;
    default: break;
    }
    if (o->type != vd_com::iface)
        return VD_E_NOINTERFACE;
    const PropIface& i = *o->prop_iface;
    switch (m) {
    case VD_M_IFACE_AVAILABLE:
        *v = i.available ? VidorraLib::VD_VARIANT_TRUE : VidorraLib::VD_VARIANT_FALSE;
        return VD_S_OK;
    // An offset also reads as read-only while auto offset is on, in line with what writable
    // refuses.
    case VD_M_IFACE_READ_ONLY:
        *v = i.read_only || (is_offset(i) && offset_locked(cam)) ? VidorraLib::VD_VARIANT_TRUE
                                                                 : VidorraLib::VD_VARIANT_FALSE;
        return VD_S_OK;
    // The value is returned as a 16-bit VARIANT_BOOL, so only its low half reaches the caller.
    case VD_M_SWITCH_VALUE:
        if (i.kind != VDSIM_IFACE_SWITCH)
            return VD_E_NOINTERFACE;
        *v = int16_t(i.value);
        return VD_S_OK;
    default: break;
    }
    if (!is_range_kind(i))
        return VD_E_NOINTERFACE;
    // Offsets replace the stored min and max with bounds derived from the format; every other
    // range kind uses its stored ones.
    int32_t lo = i.min, hi = i.max;
    if (is_offset(i))
        offset_bounds(cam, i, lo, hi);
    switch (m) {
    case VD_M_RANGE_VALUE: *v = range_value(cam, i); return VD_S_OK;
    case VD_M_RANGE_MIN: *v = lo; return VD_S_OK;
    case VD_M_RANGE_MAX: *v = hi; return VD_S_OK;
    case VD_M_RANGE_STEP: *v = i.step; return VD_S_OK;
    case VD_M_RANGE_DEFAULT: *v = i.def; return VD_S_OK;
    default: return VD_E_NOTIMPL;
    }
}

// Shared by every setter and by push. An unavailable interface fails with VD_E_FAIL before
// read-only is checked, and read-only gives VD_E_ACCESSDENIED.
vd_hresult writable(const PropIface& i, const Camera& cam)
{
    if (!i.available)
        return VD_E_FAIL;
    if (i.read_only || (is_offset(i) && offset_locked(cam)))
        return VD_E_ACCESSDENIED;
    return VD_S_OK;
}

vd_hresult com_set_i32(vd_com* o, uint32_t m, int32_t v)
{
    Call c(o, m);
    if (c.failed())
        return c.hr;
    if (o->type != vd_com::iface)
        return VD_E_NOINTERFACE;
    PropIface& i = *o->prop_iface;
    const Camera& cam = *o->cam;
    if (m == VD_M_SWITCH_SET_VALUE) {
        if (i.kind != VDSIM_IFACE_SWITCH)
            return VD_E_NOINTERFACE;
        if (const vd_hresult hr = writable(i, cam); hr < 0)
            return hr;
        i.value = int16_t(v); // kept as given: only VARIANT_TRUE counts as on
        // Only a trigger-mode switch notifies the simulator through changed(); other switches just
        // store their value.
        if (i.role == Role::trigger_mode)
            c.s.changed();
        return VD_S_OK;
    }
    if (m != VD_M_RANGE_SET_VALUE)
        return VD_E_NOTIMPL;
    if (!is_range_kind(i))
        return VD_E_NOINTERFACE;
    if (const vd_hresult hr = writable(i, cam); hr < 0)
        return hr;
    int32_t lo = i.min, hi = i.max;
    if (is_offset(i))
        offset_bounds(cam, i, lo, hi);
    // Bounds are inclusive and alignment to the step is not checked. Example: with hi 640, 640 is
    // taken and 641 is refused.
    if (v < lo || v > hi)
        return VD_E_INVALIDARG;
    i.value = v;
    return VD_S_OK;
}

vd_hresult com_get_f64(vd_com* o, uint32_t m, double* v)
{
    Call c(o, m);
    if (c.failed())
        return c.hr;
    if (v == nullptr)
        return VD_E_POINTER;
    // Only absolute interfaces answer here; their unit is read through com_get_text.
    if (o->type != vd_com::iface || o->prop_iface->kind != VDSIM_IFACE_ABSOLUTE)
        return VD_E_NOINTERFACE;
    const PropIface& i = *o->prop_iface;
    switch (m) {
    case VD_M_ABS_VALUE: *v = i.dvalue; return VD_S_OK;
    case VD_M_ABS_MIN: *v = i.dmin; return VD_S_OK;
    case VD_M_ABS_MAX: *v = i.dmax; return VD_S_OK;
    case VD_M_ABS_DEFAULT: *v = i.ddef; return VD_S_OK;
    default: return VD_E_NOTIMPL;
    }
}

vd_hresult com_set_f64(vd_com* o, uint32_t m, double v)
{
    Call c(o, m);
    if (c.failed())
        return c.hr;
    if (o->type != vd_com::iface || o->prop_iface->kind != VDSIM_IFACE_ABSOLUTE)
        return VD_E_NOINTERFACE;
    if (m != VD_M_ABS_SET_VALUE)
        return VD_E_NOTIMPL;
    PropIface& i = *o->prop_iface;
    if (const vd_hresult hr = writable(i, *o->cam); hr < 0)
        return hr;
    // isfinite comes first because NaN fails both comparisons and would otherwise pass the range
    // test.
    if (!std::isfinite(v) || v < i.dmin || v > i.dmax)
        return VD_E_INVALIDARG;
    i.dvalue = v;
    return VD_S_OK;
}

vd_hresult com_get_text(vd_com* o, uint32_t m, int32_t index, vd_char16** out)
{
    if (out)
        *out = nullptr;
    Call c(o, m);
    if (c.failed())
        return c.hr;
    if (out == nullptr)
        return VD_E_POINTER;
    u16 text;
    switch (m) {
    case VD_M_STRINGS_ITEM:
        if (o->type != vd_com::strings)
            return VD_E_NOINTERFACE;
        // 1-based: index 1 reads texts[0], and 0 or anything past the size gives VD_E_INVALIDARG.
        if (index < 1 || size_t(index) > o->texts.size())
            return VD_E_INVALIDARG;
        text = o->texts[size_t(index) - 1];
        break;
    case VD_M_ITEM_NAME:
        if (o->type != vd_com::item)
            return VD_E_NOINTERFACE;
        text = o->prop_item->name;
        break;
    case VD_M_ELEMENT_NAME:
        if (o->type != vd_com::element)
            return VD_E_NOINTERFACE;
        text = o->prop_element->name;
        break;
    case VD_M_ABS_UNIT:
        if (o->type != vd_com::iface || o->prop_iface->kind != VDSIM_IFACE_ABSOLUTE)
            return VD_E_NOINTERFACE;
        text = o->prop_iface->unit;
        break;
    case VD_M_STRLIST_VALUE_TEXT: {
        if (o->type != vd_com::iface || o->prop_iface->kind != VDSIM_IFACE_STRING_LIST)
            return VD_E_NOINTERFACE;
        const PropIface& i = *o->prop_iface;
        // Computed in 64 bits so that extreme value and min cannot overflow. Example: min 1 and
        // value 3 select strings[2]; an index outside the list gives VD_E_FAIL.
        const int64_t k = int64_t(i.value) - i.min;
        if (k < 0 || size_t(k) >= i.strings.size())
            return VD_E_FAIL;
        text = i.strings[size_t(k)];
        break;
    }
    default: return VD_E_NOTIMPL;
    }
    *out = bstr_of(text);
    // bstr_of gets a copy of the text, and a null result is reported as out of memory.
    return *out ? VD_S_OK : VD_E_OUTOFMEMORY;
}

vd_hresult com_set_text(vd_com* o, uint32_t m, const vd_char16* t)
{
    Call c(o, m);
    if (c.failed())
        return c.hr;
    if (m != VD_M_STRLIST_SET_VALUE_TEXT)
        return VD_E_NOTIMPL;
    if (o->type != vd_com::iface || o->prop_iface->kind != VDSIM_IFACE_STRING_LIST)
        return VD_E_NOINTERFACE;
    if (t == nullptr)
        return VD_E_POINTER;
    PropIface& i = *o->prop_iface;
    if (const vd_hresult hr = writable(i, *o->cam); hr < 0)
        return hr;
    // Matching is exact and the first equal entry wins. The value becomes min plus its index, so
    // entry 2 with min 1 stores 3; an unknown text gives VD_E_INVALIDARG.
    const std::u16string_view want(t);
    for (size_t k = 0; k < i.strings.size(); ++k) {
        if (i.strings[k] == want) {
            i.value = i.min + int32_t(k);
            return VD_S_OK;
        }
    }
    return VD_E_INVALIDARG;
}

vd_hresult com_get_guid(vd_com* o, uint32_t m, vd_guid* v)
{
    Call c(o, m);
    if (c.failed())
        return c.hr;
    if (v == nullptr)
        return VD_E_POINTER;
    // Any method and type pair outside these three gives VD_E_NOINTERFACE, even for a method this
    // entry never serves.
    if (m == VD_M_ITEM_ID && o->type == vd_com::item) {
        *v = o->prop_item->id.to_c();
        return VD_S_OK;
    }
    if (m == VD_M_ELEMENT_ID && o->type == vd_com::element) {
        *v = o->prop_element->id.to_c();
        return VD_S_OK;
    }
    if (m == VD_M_IFACE_ID && o->type == vd_com::iface) {
        *v = iface_iid(o->prop_iface->kind).to_c();
        return VD_S_OK;
    }
    return VD_E_NOINTERFACE;
}

// ---- Objects ----------------------------------------------------------------------------

std::shared_ptr<PropIface> find_iface(const PropElement& e, const GUID& iid)
{
    // Returns the first interface whose kind maps to iid. Unlike com_query, a string list is not
    // found by the range IID here.
    for (const auto& i : e.ifaces)
        if (iface_iid(i->kind) == iid)
            return i;
    return nullptr;
}

// One entry of a collection: by its 1-based index, or by the GUID that the
// key's text names (find gives null for an unknown one: not_found).
template <class T, class Find>
vd_hresult pick(bool by_index, int32_t index, const vd_char16* key, const std::vector<std::shared_ptr<T>>& list,
                Find&& find, vd_hresult not_found, std::shared_ptr<T>& out)
{
    // The caller picks index or key from the method code; index is ignored for a find. Key text
    // that fails to parse gives VD_E_INVALIDARG, and an unknown GUID gives the caller's not_found
    // code.
    if (by_index) {
        if (index < 1 || size_t(index) > list.size())
            return VD_E_INVALIDARG;
        out = list[size_t(index) - 1];
        return VD_S_OK;
    }
    GUID g;
    if (key == nullptr || !VidorraLib::text::parse_guid(std::u16string_view(key), g))
        return VD_E_INVALIDARG;
    out = find(g);
    return out ? VD_S_OK : not_found;
}

vd_hresult com_get_obj(vd_com* o, uint32_t m, int32_t index, const vd_char16* key, vd_com** out)
{
    if (out)
        *out = nullptr;
    Call c(o, m);
    if (c.failed())
        return c.hr;
    if (out == nullptr)
        return VD_E_POINTER;
    const Camera& cam = *o->cam;
    // Each object returned is a new handle whose single reference belongs to the caller. Parents
    // are rebuilt, not cached, so two get_parent calls yield two distinct handles.
    switch (m) {
    case VD_M_ITEMS_ITEM:
    case VD_M_ITEMS_FIND: {
        if (o->type != vd_com::items)
            return VD_E_NOINTERFACE;
        std::shared_ptr<PropItem> item;
        const auto find = [&](const GUID& g) { return cam.props.find_item(g); };
        if (const vd_hresult hr = pick(m == VD_M_ITEMS_ITEM, index, key, cam.props.items, find, VD_E_NOT_FOUND, item);
            hr < 0)
            return hr;
        vd_com* r = make(vd_com::item, *o);
        r->prop_item = std::move(item);
        *out = r;
        return VD_S_OK;
    }
    case VD_M_ITEMS_CATEGORIES:
        if (o->type != vd_com::items)
            return VD_E_NOINTERFACE;
        *out = make(vd_com::categories, *o);
        return VD_S_OK;
    case VD_M_CATEGORIES_NAMES:
    case VD_M_CATEGORIES_ITEM_IDS: {
        if (o->type != vd_com::categories)
            return VD_E_NOINTERFACE;
        std::vector<u16> texts;
        if (m == VD_M_CATEGORIES_NAMES) {
            for (const auto& cat : cam.props.categories)
                texts.push_back(cat.name);
        } else {
            // The key names a category by exact name. The loop does not stop, so with duplicate
            // names the last one wins.
            if (key == nullptr)
                return VD_E_POINTER;
            const PropCategory* found = nullptr;
            for (const auto& cat : cam.props.categories)
                if (cat.name == key)
                    found = &cat;
            if (found == nullptr)
                return VD_E_NOT_FOUND;
            // Ids go out as GUID text, the form find_item accepts back through pick.
            for (const auto& id : found->item_ids)
                texts.push_back(VidorraLib::text::guid_text(id));
        }
        vd_com* r = make(vd_com::strings, *o);
        r->texts = std::move(texts);
        *out = r;
        return VD_S_OK;
    }
    case VD_M_ITEM_ELEMENTS:
        if (o->type != vd_com::item)
            return VD_E_NOINTERFACE;
        *out = make(vd_com::elements, *o);
        return VD_S_OK;
    case VD_M_ELEMENTS_ITEM:
    case VD_M_ELEMENTS_FIND: {
        if (o->type != vd_com::elements)
            return VD_E_NOINTERFACE;
        const auto& list = o->prop_item->elements;
        std::shared_ptr<PropElement> e;
        // The loop does not stop, so with duplicate ids the last matching element wins.
        const auto find = [&](const GUID& g) {
            std::shared_ptr<PropElement> found;
            for (const auto& x : list)
                if (x->id == g)
                    found = x;
            return found;
        };
        if (const vd_hresult hr = pick(m == VD_M_ELEMENTS_ITEM, index, key, list, find, VD_E_NOT_FOUND, e); hr < 0)
            return hr;
        vd_com* r = make(vd_com::element, *o);
        r->prop_element = std::move(e);
        *out = r;
        return VD_S_OK;
    }
    case VD_M_ELEMENT_PARENT:
        if (o->type != vd_com::element)
            return VD_E_NOINTERFACE;
        *out = make(vd_com::item, *o);
        return VD_S_OK;
    case VD_M_ELEMENT_IFACE:
    case VD_M_ELEMENT_FIND_IFACE: {
        if (o->type != vd_com::element)
            return VD_E_NOINTERFACE;
        std::shared_ptr<PropIface> i;
        const auto find = [&](const GUID& g) { return find_iface(*o->prop_element, g); };
        // An unknown interface GUID gives VD_E_NOINTERFACE, where unknown items and elements give
        // VD_E_NOT_FOUND.
        if (const vd_hresult hr =
                pick(m == VD_M_ELEMENT_IFACE, index, key, o->prop_element->ifaces, find, VD_E_NOINTERFACE, i);
            hr < 0)
            return hr;
        vd_com* r = make(vd_com::iface, *o);
        r->prop_iface = std::move(i);
        *out = r;
        return VD_S_OK;
    }
    case VD_M_IFACE_PARENT:
        if (o->type != vd_com::iface)
            return VD_E_NOINTERFACE;
        *out = make(vd_com::element, *o);
        return VD_S_OK;
    case VD_M_STRLIST_STRINGS: {
        if (o->type != vd_com::iface || o->prop_iface->kind != VDSIM_IFACE_STRING_LIST)
            return VD_E_NOINTERFACE;
        vd_com* r = make(vd_com::strings, *o);
        // The vector is copied into the new handle, so later changes to the list do not reach a
        // strings object already handed out.
        r->texts = o->prop_iface->strings;
        *out = r;
        return VD_S_OK;
    }
    default: return VD_E_NOTIMPL;
    }
}

vd_hresult com_invoke(vd_com* o, uint32_t m)
{
    Call c(o, m);
    if (c.failed())
        return c.hr;
    if (m != VD_M_BUTTON_PUSH)
        return VD_E_NOTIMPL;
    if (o->type != vd_com::iface || o->prop_iface->kind != VDSIM_IFACE_BUTTON)
        return VD_E_NOINTERFACE;
    PropIface& i = *o->prop_iface;
    if (const vd_hresult hr = writable(i, *o->cam); hr < 0)
        return hr;
    // The push count rises on every permitted push. A frame trigger is queued only for a
    // software_trigger button while trigger mode is on and the owner has a live state; notify_all
    // then wakes whatever waits on that state's condition variable.
    ++i.pushes;
    Camera& cam = *o->cam;
    if (i.role == Role::software_trigger && cam.trigger_mode() && cam.owner && cam.owner->live_flag &&
        cam.owner->live) {
        ++cam.owner->live->pending_triggers;
        cam.owner->live->cv.notify_all();
    }
    return VD_S_OK;
}

} // namespace

// The root handle. base is a temporary: make copies only its camera and session pointers.
vd_com* make_items_object(const std::shared_ptr<Camera>& cam, const std::shared_ptr<OpenSession>& session)
{
    vd_com base;
    base.cam = cam;
    base.session = session;
    return make(vd_com::items, base);
}

// Each entry is wrapped in safe or safe_hr before it is stored in the table.
void fill_props_api(vidorra_api_table& t)
{
    t.com_addref = safe<com_addref>;
    t.com_release = safe<com_release>;
    t.com_query = safe_hr<com_query>;
    t.com_get_i32 = safe_hr<com_get_i32>;
    t.com_set_i32 = safe_hr<com_set_i32>;
    t.com_get_f64 = safe_hr<com_get_f64>;
    t.com_set_f64 = safe_hr<com_set_f64>;
    t.com_get_text = safe_hr<com_get_text>;
    t.com_set_text = safe_hr<com_set_text>;
    t.com_get_guid = safe_hr<com_get_guid>;
    t.com_get_obj = safe_hr<com_get_obj>;
    t.com_invoke = safe_hr<com_invoke>;
}

// Names every code from VD_M_ITEMS_COUNT up to, but not including, VD_M_COUNT_; codes that
// method_name lacks a case for appear under its fallback name.
std::vector<std::string> property_call_names()
{
    std::vector<std::string> names;
    for (uint32_t m = VD_M_ITEMS_COUNT; m < VD_M_COUNT_; ++m)
        names.emplace_back(method_name(m));
    return names;
}

} // namespace vdsim
