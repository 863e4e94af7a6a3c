/*
 * Turns the camera property tree into GenICam feature nodes. build_vcd_properties adds the
 * "VCDProperties" category under "Root" and one category per tree category. Each item is built
 * once, by build_item_features: it first queries every element's interfaces and claims a name,
 * then builds one feature per element from the first interface found in a fixed order. Each
 * feature gets a value register with SDK callbacks, an IsLocked register and a node in its
 * category; exposure and trigger elements may also get standard nodes. One NameSet, shared through
 * Context, keeps every name unique, and an SDK failure throws out of the whole build.
 */
#include "VCDPropertyFeatures.hpp"

#include "platform.hpp"
#include "PropertyCallbacks.hpp"
#include "VCDPropertyIds.hpp"
#include "XmlWriter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <new>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace VDGenTL::GenICam {

namespace vl = VidorraLib;
namespace gg = genicam_gen;
namespace ids = Util::PropertyIds;
using GenTL::Producer::Util::GenApiInterfaceBuilder;
using Util::throw_if_failed;
using Util::VCDPropertyTree;
using vl::GUID;

std::u16string guid_to_string(const GUID& id) { return vl::text::guid_text(id); }

namespace {

// ---------------------------------------------------------------- names
// Every name of the document (nodes and enumeration entries), so that the
// names made from camera texts never repeat one: a GenApi engine refuses a
// description with two nodes of the same Name. Reserved names are kept for
// standard nodes that may come later; camera features never take them.
class NameSet {
public:
    // Seeded with every name already in the document, so camera names also avoid nodes added
    // before this build; the reserved set starts empty.
    explicit NameSet(const gg::Document& doc) : used_(gg::names_in(doc)) {}
    // In the document already.
    bool used(std::string_view name) const { return used_.contains(std::string(name)); }
    void add(std::string name) { used_.insert(std::move(name)); }
    // Reserved names block claim() but are not reported by used(), so a standard node checked with
    // standard_names_free can still take them later.
    void reserve(std::string name) { reserved_.insert(std::move(name)); }

    // base, or base + "_2", "_3", ... such that base + every suffix is
    // neither used nor reserved; all of them are taken then.
    std::string claim(const std::string& base, std::initializer_list<std::string_view> suffixes = {""})
    {
        // Example with suffixes {"", "Register", "IsLockedRegister"}: if "GainRegister" exists,
        // "Gain" is refused and "Gain_2", "Gain_2Register" and "Gain_2IsLockedRegister" are tested
        // next, then "Gain_3", and so on.
        std::string name = base;
        for (unsigned n = 2; !free(name, suffixes); ++n)
            name = base + "_" + std::to_string(n);
        // Every suffixed form is recorded as used, so later claims and standard_names_free see
        // them as taken.
        for (auto s : suffixes)
            add(name + std::string(s));
        return name;
    }

private:
    // A candidate is free only when none of its suffixed forms is in either set; the empty suffix
    // tests the bare name.
    bool free(const std::string& name, std::initializer_list<std::string_view> suffixes) const
    {
        for (auto s : suffixes) {
            const std::string n = name + std::string(s);
            if (used_.contains(n) || reserved_.contains(n))
                return false;
        }
        return true;
    }
    std::unordered_set<std::string> used_;
    std::unordered_set<std::string> reserved_;
};

// make_identifier, with "z" for an empty text (an empty Name is no name).
std::string identifier(std::string_view text)
{
    std::string id = gg::make_identifier(text);
    return id.empty() ? std::string("z") : id;
}

// Each name becomes one link element, keeping the order of the input.
gg::links to_links(const std::vector<std::string>& names)
{
    gg::links out;
    out.reserve(names.size());
    for (const auto& n : names)
        out.push_back(gg::link_elem{n});
    return out;
}

template <class Call>
std::string read_text(Call&& call)
{
    // The lambda hands the SDK the BSTR out-pointer; a failed result throws before any conversion,
    // otherwise the UTF-16 text is returned as UTF-8.
    vl::bstr_ptr text;
    throw_if_failed(call(text.out()));
    return GenTL::Platform::utf16_to_utf8(text.str());
}

// The GUID of an SDK object; a failed query throws (the GUID picks names).
template <class I>
GUID read_guid(const smart_com<I>& object)
{
    GUID id;
    throw_if_failed(object->get_id(&id));
    return id;
}

// ---------------------------------------------------------------- interface queries
// The element's interface I; null when the SDK answers that the element
// has none (VD_E_NOINTERFACE). Any other failure throws: a feature left out
// for a failed query would be missing from the description.
template <class I>
smart_com<I> query_property(const smart_com<vl::IVCDPropertyElement>& element)
{
    // find_interface takes the interface's GUID as registry text; an empty bstr_ptr here means the
    // text could not be allocated.
    vl::bstr_ptr text(guid_to_string(I::IID));
    if (!text)
        throw std::bad_alloc();
    smart_com<vl::IVCDPropertyInterface> iface;
    // Two steps: find the element's generic interface by its GUID text, then ask it for the typed
    // interface; either answering VD_E_NOINTERFACE yields null, any other failure throws.
    if (!Util::found_or_throw(element->find_interface(text.get(), iface), VD_E_NOINTERFACE))
        return {};
    smart_com<I> typed;
    if (!Util::found_or_throw(iface->QueryInterface(I::IID, typed), VD_E_NOINTERFACE))
        return {};
    return typed;
}

smart_com<vl::IVCDAbsoluteValueProperty> query_absolute_value_property(const smart_com<vl::IVCDPropertyElement>& e)
{
    return query_property<vl::IVCDAbsoluteValueProperty>(e);
}
smart_com<vl::IVCDSwitchProperty> query_switch_property(const smart_com<vl::IVCDPropertyElement>& e)
{
    return query_property<vl::IVCDSwitchProperty>(e);
}
smart_com<vl::IVCDStringListProperty> query_string_list_property(const smart_com<vl::IVCDPropertyElement>& e)
{
    return query_property<vl::IVCDStringListProperty>(e);
}
smart_com<vl::IVCDRangeProperty> query_range_property(const smart_com<vl::IVCDPropertyElement>& e)
{
    return query_property<vl::IVCDRangeProperty>(e);
}
smart_com<vl::IVCDButtonProperty> query_button_property(const smart_com<vl::IVCDPropertyElement>& e)
{
    return query_property<vl::IVCDButtonProperty>(e);
}

// One slot per supported interface kind; any() false means the element offers none of them and
// gets no feature.
struct ElementInterfaces {
    smart_com<vl::IVCDAbsoluteValueProperty> absolute;
    smart_com<vl::IVCDSwitchProperty> toggle;
    smart_com<vl::IVCDStringListProperty> strings;
    smart_com<vl::IVCDRangeProperty> range;
    smart_com<vl::IVCDButtonProperty> button;

    bool any() const { return absolute || toggle || strings || range || button; }
};

ElementInterfaces query_interfaces(const smart_com<vl::IVCDPropertyElement>& e)
{
    // All five queries run for every element, and any one of them can throw.
    return {query_absolute_value_property(e), query_switch_property(e), query_string_list_property(e),
            query_range_property(e), query_button_property(e)};
}

// ---------------------------------------------------------------- naming
std::string make_feature_name(const smart_com<vl::IVCDPropertyElement>& element)
{
    // The name is the item name's identifier, plus "_" and the element name's identifier unless
    // the element is the value element. Example: item "Exposure", element "Auto" gives
    // "Exposure_Auto"; its value element gives "Exposure". It is not yet unique: the caller claims
    // it.
    smart_com<vl::IVCDPropertyItem> item;
    throw_if_failed(element->get_parent(item));
    const std::string item_name = read_text([&](vl::BSTR* out) { return item->get_name(out); });
    std::string element_name = read_text([&](vl::BSTR* out) { return element->get_name(out); });
    const GUID id = read_guid(element);
    // This element's SDK text is replaced by a fixed one before it is made an identifier.
    if (id == ids::auto_max_auto_element)
        element_name = "AutoMaxValueAuto";
    if (id == ids::value_element)
        return identifier(item_name);
    // The element part uses make_identifier without the "z" fallback; the item part before it is
    // never empty.
    return identifier(item_name) + "_" + gg::make_identifier(element_name);
}

std::string make_display_name(const smart_com<vl::IVCDPropertyInterface>& iface)
{
    // Same choices as make_feature_name but with the raw SDK texts, joined by a space; a display
    // name need not be unique.
    smart_com<vl::IVCDPropertyElement> element;
    throw_if_failed(iface->get_parent(element));
    smart_com<vl::IVCDPropertyItem> item;
    throw_if_failed(element->get_parent(item));
    const std::string item_name = read_text([&](vl::BSTR* out) { return item->get_name(out); });
    const std::string element_name = read_text([&](vl::BSTR* out) { return element->get_name(out); });
    const GUID id = read_guid(element);
    if (id == ids::auto_max_auto_element)
        return item_name + "Auto Max Value Auto";
    if (id == ids::value_element)
        return item_name;
    return item_name + " " + element_name;
}

// The element and item GUIDs of an element interface.
struct Place {
    GUID element;
    GUID item;
};

Place place_of(const smart_com<vl::IVCDPropertyInterface>& iface)
{
    // Walks interface to element to item, reading both GUIDs, which decide the standard nodes
    // added beside a feature.
    smart_com<vl::IVCDPropertyElement> element;
    throw_if_failed(iface->get_parent(element));
    Place p;
    p.element = read_guid(element);
    smart_com<vl::IVCDPropertyItem> item;
    throw_if_failed(element->get_parent(item));
    p.item = read_guid(item);
    return p;
}

// ---------------------------------------------------------------- one element
struct Context {
    // Shared by every item's build, so names claimed for one item are seen by all later ones.
    GenApiInterfaceBuilder& builder;
    NameSet& names;
    // The entries the standard TriggerMode brings from the reference.
    std::vector<std::string> trigger_entries;
};

// claim() in build_item_features reserves exactly these suffixes, so these register names never
// collide.
std::string register_name(const std::string& n) { return n + "Register"; }
std::string locked_name(const std::string& n) { return n + "IsLockedRegister"; }

// The IsLocked register of a feature, after its value register.
void add_locked_register(Context& cx, const std::string& n, const smart_com<vl::IVCDPropertyInterface>& iface,
                         const std::vector<std::string>& item_registers)
{
    // The lock register is invalidated by every register of the item, so a write to any sibling
    // element makes clients re-read the lock state.
    auto& reg = cx.builder.add_bool_register_ro(locked_name(n), build_get_islocked(iface));
    reg.pInvalidator = to_links(item_registers);
}

template <class K>
void finish_node(Context& cx, K& node, const std::string& n, const smart_com<vl::IVCDPropertyInterface>& iface,
                 std::string_view category)
{
    // Links by naming convention: each builder adds the register under register_name(n) before
    // calling this.
    node.Value.set_link(register_name(n));
    node.DisplayName = make_display_name(iface);
    node.pIsLocked = gg::link_elem{locked_name(n)};
    cx.builder.add_to_category(node, category);
}

// A standard node may stand only once in the document; a row whose names are
// taken already (by this element's own node or by anything else) is skipped.
bool standard_names_free(const Context& cx, std::initializer_list<std::string_view> names)
{
    // Checks used names only; reserved names do not count as taken here.
    for (auto n : names)
        if (cx.names.used(n))
            return false;
    return true;
}

void add_converter(Context& cx, std::string name, const std::string& value)
{
    // The node's value is the register's times 1e6: register 0.01 reads as 10000, and writing
    // 20000 writes 0.02.
    gg::Converter c = gg::make_node<gg::Converter>(std::move(name));
    c.FormulaFrom = "TO * 1e6";
    c.FormulaTo = "FROM / 1e6";
    c.pValue = gg::link_elem{value};
    cx.builder.document.emplace(std::move(c));
}

void build_absolute_value_interface(Context& cx, smart_com<vl::IVCDAbsoluteValueProperty> iface, const std::string& n,
                                    std::string_view category, const std::vector<std::string>& item_registers)
{
    vl::bstr_ptr unit_text;
    throw_if_failed(iface->get_unit(unit_text.out()));
    std::u16string unit = unit_text.str();
    // Only the micro sign is rewritten, e.g. "µs" becomes "us"; other characters pass to the UTF-8
    // conversion unchanged.
    for (auto& c : unit)
        if (c == u'\u00B5')
            c = u'u';

    // A scale of 1.0 passes SDK values to the register unchanged.
    auto setter = build_set_absolute(iface, 1.0);
    auto getter = build_get_absolute(iface, 1.0);
    auto& reg = cx.builder.add_float_register(register_name(n), std::move(getter), std::move(setter));
    reg.pInvalidator = to_links(item_registers);
    add_locked_register(cx, n, iface, item_registers);

    gg::Float& node = cx.builder.document.emplace(gg::make_node<gg::Float>(n));
    node.Streamable = gg::YesNo::Yes;
    // Bounds are read once here, when the description is built; the getter reads them again on
    // every call.
    double lo = 0, hi = 0;
    throw_if_failed(iface->get_min(&lo));
    throw_if_failed(iface->get_max(&hi));
    // Bounds an engine can read: not a number or infinite is the widest
    // finite bound; an inverted range holds one value (the maximum, which
    // the register then reads).
    constexpr double widest = std::numeric_limits<double>::max();
    // Examples: a NaN minimum becomes -DBL_MAX, an infinite maximum becomes DBL_MAX, and min 5
    // with max 2 becomes a read-only node with Min = Max = 2.
    lo = std::isnan(lo) ? -widest : std::clamp(lo, -widest, widest);
    hi = std::isnan(hi) ? widest : std::clamp(hi, -widest, widest);
    if (lo > hi) {
        lo = hi;
        node.ImposedAccessMode = gg::AccessMode::RO;
    }
    node.Min.set_value(lo);
    node.Max.set_value(hi);
    node.Unit = GenTL::Platform::utf16_to_utf8(unit);
    finish_node(cx, node, n, iface, category);

    const Place p = place_of(iface);
    // Only the exposure item gets standard float nodes.
    if (p.item != ids::exposure_item)
        return;
    // Both names must be free; ExposureTime reads through the converter and shares the camera
    // feature's IsLocked register.
    if (p.element == ids::value_element && standard_names_free(cx, {"ExposureTime", "ExposureTimeConverter"})) {
        add_converter(cx, "ExposureTimeConverter", n);
        gg::Float& std_node = cx.builder.add_float("ExposureTime");
        std_node.Value.set_link("ExposureTimeConverter");
        std_node.pIsLocked = gg::link_elem{locked_name(n)};
        std_node.Representation = gg::FloatRepresentation::Logarithmic;
        std_node.Streamable = gg::YesNo::No;
        // Marking them used makes any later row asking for these names skip.
        cx.names.add("ExposureTimeConverter");
        cx.names.add("ExposureTime");
    } else if (p.element == ids::auto_max_element &&
               standard_names_free(cx, {"ExposureAutoUpperLimit", "ExposureAutoUpperLimitConverter"})) {
        add_converter(cx, "ExposureAutoUpperLimitConverter", n);
        // Built by hand with its texts and unit, then listed in "AcquisitionControl".
        gg::Float f = gg::make_node<gg::Float>("ExposureAutoUpperLimit");
        f.DisplayName = "Exposure Auto Upper Limit";
        f.ToolTip = "Upper limit for the ExposureAuto function";
        f.Description = "Upper limit for the ExposureAuto function.";
        f.Value.set_link("ExposureAutoUpperLimitConverter");
        f.Unit = "us";
        f.Representation = gg::FloatRepresentation::Logarithmic;
        f.pIsLocked = gg::link_elem{locked_name(n)};
        f.Streamable = gg::YesNo::No;
        gg::Float& std_node = cx.builder.document.emplace(std::move(f));
        cx.builder.add_to_category(std_node, "AcquisitionControl");
        cx.names.add("ExposureAutoUpperLimitConverter");
        cx.names.add("ExposureAutoUpperLimit");
    }
}

void build_switch_interface(Context& cx, smart_com<vl::IVCDSwitchProperty> iface, const std::string& n,
                            std::string_view category, const std::vector<std::string>& item_registers)
{
    // The switch becomes a bool register and a Boolean node.
    auto setter = build_set_switch(iface);
    auto getter = build_get_switch(iface);
    auto& reg = cx.builder.add_bool_register(register_name(n), std::move(getter), std::move(setter));
    reg.pInvalidator = to_links(item_registers);
    add_locked_register(cx, n, iface, item_registers);

    gg::Boolean& node = cx.builder.document.emplace(gg::make_node<gg::Boolean>(n));
    node.Streamable = gg::YesNo::Yes;
    finish_node(cx, node, n, iface, category);

    const Place p = place_of(iface);
    // TriggerMode's entry names come from the reference; they are reserved so camera features
    // never claim them, but nodes already in the document could hold them.
    const auto entries_free = [&] {
        return std::none_of(cx.trigger_entries.begin(), cx.trigger_entries.end(),
                            [&](const std::string& e) { return cx.names.used(e); });
    };
    if (p.item == ids::trigger_item && p.element == ids::value_element && standard_names_free(cx, {"TriggerMode"}) &&
        entries_free()) {
        // The enumeration is linked to this switch's register; its entries' names are recorded as
        // used right after.
        gg::Enumeration& std_node = cx.builder.add_enumeration("TriggerMode");
        std_node.Value.set_link(register_name(n));
        std_node.pIsLocked = gg::link_elem{locked_name(n)};
        std_node.Streamable = gg::YesNo::No;
        cx.names.add("TriggerMode");
        for (const auto& entry : std_node.EnumEntry)
            cx.names.add(entry.Name);
    } else if (p.item == ids::exposure_item && p.element == ids::auto_max_auto_element &&
               standard_names_free(cx, {"ExposureAutoUpperLimitAuto"})) {
        // Linked to the same switch register as the generic node and listed in
        // "AcquisitionControl".
        gg::Boolean b = gg::make_node<gg::Boolean>("ExposureAutoUpperLimitAuto");
        b.DisplayName = "Exposure Auto Upper Limit Auto";
        b.ToolTip = "Auto-select ExposureAutoUpperLimit";
        b.Description = "Automatically sets the upper limit to match the Acquisition Frame Rate.";
        b.Value.set_link(register_name(n));
        b.pIsLocked = gg::link_elem{locked_name(n)};
        b.Streamable = gg::YesNo::No;
        gg::Boolean& std_node = cx.builder.add_boolean_node(std::move(b));
        cx.builder.add_to_category(std_node, "AcquisitionControl");
        cx.names.add("ExposureAutoUpperLimitAuto");
    }
}

// A string list without strings has no value to show or choose: an
// Enumeration needs at least one entry, so it becomes a read-only empty String.
void build_empty_list_interface(Context& cx, const smart_com<vl::IVCDStringListProperty>& iface, const std::string& n,
                                std::string_view category, const std::vector<std::string>& item_registers)
{
    // Only a lock register is added: the String holds a fixed empty value, so finish_node, which
    // links a value register, is not used.
    add_locked_register(cx, n, iface, item_registers);
    gg::String& node = cx.builder.document.emplace(gg::make_node<gg::String>(n));
    node.Value.set_value("");
    node.ImposedAccessMode = gg::AccessMode::RO;
    node.DisplayName = make_display_name(iface);
    node.pIsLocked = gg::link_elem{locked_name(n)};
    cx.builder.add_to_category(node, category);
}

void build_enumeration_interface(Context& cx, smart_com<vl::IVCDStringListProperty> iface, const std::string& n,
                                 std::string_view category, const std::vector<std::string>& item_registers)
{
    smart_com<vl::IVCDStringCollection> texts;
    throw_if_failed(iface->get_strings(texts));
    int32_t count = 0;
    // A count of zero or below takes the empty-String path instead of an Enumeration.
    throw_if_failed(texts->get_count(&count));
    if (count <= 0) {
        build_empty_list_interface(cx, iface, n, category, item_registers);
        return;
    }

    // A string list is read and written through its range operations, as a uint register carrying
    // the int32's bits.
    auto setter = build_set_range(iface);
    auto getter = build_get_range(iface);
    auto& reg = cx.builder.add_uint_register(register_name(n), std::move(getter), std::move(setter));
    reg.pInvalidator = to_links(item_registers);
    add_locked_register(cx, n, iface, item_registers);

    gg::Enumeration& node = cx.builder.document.emplace(gg::make_node<gg::Enumeration>(n));
    node.Streamable = gg::YesNo::Yes;
    finish_node(cx, node, n, iface, category);

    for (int32_t k = 0; k < count; ++k) {
        // The SDK collection is indexed from 1, so entry k reads string k + 1.
        const std::string text = read_text([&](vl::BSTR* out) { return texts->get_item(k + 1, out); });
        int32_t lo = 0;
        throw_if_failed(iface->get_min(&lo));
        // minimum + k in 32 bits, as the register reads it (unsigned).
        const std::uint32_t value = static_cast<std::uint32_t>(lo) + static_cast<std::uint32_t>(k);
        // Entry names are claimed with the bare suffix only; two texts giving the same identifier
        // get "_2".
        const std::string entry = cx.names.claim(n + "_" + gg::make_identifier(text));
        node.add_entry(entry, text, static_cast<std::int64_t>(value));
    }
}

void build_range_interface(Context& cx, smart_com<vl::IVCDRangeProperty> iface, const std::string& n,
                           std::string_view category, const std::vector<std::string>& item_registers)
{
    auto setter = build_set_range(iface);
    auto getter = build_get_range(iface);
    auto& reg = cx.builder.add_uint_register(register_name(n), std::move(getter), std::move(setter));
    reg.pInvalidator = to_links(item_registers);
    add_locked_register(cx, n, iface, item_registers);

    gg::Integer& node = cx.builder.document.emplace(gg::make_node<gg::Integer>(n));
    node.Streamable = gg::YesNo::Yes;
    int32_t lo = 0, hi = 0;
    throw_if_failed(iface->get_min(&lo));
    throw_if_failed(iface->get_max(&hi));
    // A range with its minimum above its maximum holds one value, which the
    // register reads (the maximum): a fixed value.
    if (lo > hi) {
        lo = hi;
        node.ImposedAccessMode = gg::AccessMode::RO;
    }
    node.Min.set_value(lo);
    node.Max.set_value(hi);
    node.Representation = gg::IntRepresentation::Linear;
    // The register carries the int32's bits: a range reaching below zero
    // must be read signed, or -1 would show as 4294967295, above Max.
    if (lo < 0)
        reg.Sign = gg::Sign::Signed;
    finish_node(cx, node, n, iface, category);
}

void build_interface(Context& cx, smart_com<vl::IVCDButtonProperty> iface, const std::string& n,
                     std::string_view category, const std::vector<std::string>& item_registers)
{
    auto setter = build_command(iface);
    // The button has no state to read: the getter succeeds and leaves the value as it was.
    GenTL::Producer::Util::Getter<std::uint32_t> getter = [](std::uint32_t&) { return GenTL::Error{}; };
    auto& reg = cx.builder.add_uint_register(register_name(n), std::move(getter), std::move(setter));
    reg.pInvalidator = to_links(item_registers);
    add_locked_register(cx, n, iface, item_registers);

    gg::Command& node = cx.builder.document.emplace(gg::make_node<gg::Command>(n));
    finish_node(cx, node, n, iface, category);

    const Place p = place_of(iface);
    // TriggerSoftware shares the button's register and lock register.
    if (p.item == ids::trigger_item && p.element == ids::software_trigger_element &&
        standard_names_free(cx, {"TriggerSoftware"})) {
        gg::Command& std_node = cx.builder.add_command("TriggerSoftware");
        std_node.Value.set_link(register_name(n));
        std_node.pIsLocked = gg::link_elem{locked_name(n)};
        cx.names.add("TriggerSoftware");
    }
}

void build_element_feature(Context& cx, ElementInterfaces ifaces, const std::string& n, std::string_view category,
                           const std::vector<std::string>& item_registers)
{
    // Only the first interface found is built, in the order absolute, switch, string list, range,
    // button; an element offering several gets one feature.
    if (ifaces.absolute)
        build_absolute_value_interface(cx, std::move(ifaces.absolute), n, category, item_registers);
    else if (ifaces.toggle)
        build_switch_interface(cx, std::move(ifaces.toggle), n, category, item_registers);
    else if (ifaces.strings)
        build_enumeration_interface(cx, std::move(ifaces.strings), n, category, item_registers);
    else if (ifaces.range)
        build_range_interface(cx, std::move(ifaces.range), n, category, item_registers);
    else if (ifaces.button)
        build_interface(cx, std::move(ifaces.button), n, category, item_registers);
}

// The features of one item into the category; returns their node names.
std::vector<std::string> build_item_features(Context& cx, std::string_view category, const VCDPropertyTree::Item& item)
{
    // Holds an element's interfaces and claimed name between the two passes.
    struct Planned {
        ElementInterfaces ifaces;
        std::string name;
    };
    std::vector<Planned> planned;
    std::vector<std::string> item_registers;
    // First pass: claim every name and collect every register name, so each register's invalidator
    // list names all the item's registers, including those built later.
    for (const auto& [id, element] : item.elements) {
        ElementInterfaces ifaces = query_interfaces(element.element);
        // The name is read before the interface check, so a failing name query throws even for an
        // element that gets no feature.
        std::string n = make_feature_name(element.element);
        if (!ifaces.any())
            continue;
        n = cx.names.claim(n, {"", "Register", "IsLockedRegister"});
        item_registers.push_back(register_name(n));
        item_registers.push_back(locked_name(n));
        planned.push_back({std::move(ifaces), std::move(n)});
    }
    std::vector<std::string> features;
    // Second pass: builds the features in the order planned and returns their node names.
    for (auto& p : planned) {
        build_element_feature(cx, std::move(p.ifaces), p.name, category, item_registers);
        features.push_back(p.name);
    }
    return features;
}

} // namespace

void build_vcd_properties(GenApiInterfaceBuilder& builder, const VCDPropertyTree& tree)
{
    // The NameSet starts from the document as it is and lives only for this build.
    NameSet names(builder.document);
    Context cx{builder, names, {}};
    // The trigger item's standard TriggerMode brings its reference entries
    // ("Off", "On"): no camera property may take their names before it comes.
    if (auto trigger = builder.reference->import_node<gg::Enumeration>("TriggerMode"))
        for (const auto& entry : trigger->EnumEntry) {
            cx.trigger_entries.push_back(entry.Name);
            names.reserve(entry.Name);
        }

    // The root category's name is marked used so no camera name takes it.
    gg::Category& root = builder.add_category_node(gg::make_node<gg::Category>("VCDProperties"));
    names.add("VCDProperties");
    builder.add_to_category(root, "Root");

    // Items listed under several categories are described once; the later
    // categories list the same features.
    std::map<GUID, std::vector<std::string>, Util::GuidLess> built;
    for (const auto& category : tree.categories()) {
        // Example: category "Exposure" becomes "ExposureCategory", and a second one of the same
        // name "ExposureCategory_2".
        gg::Category c = gg::make_node<gg::Category>(names.claim(gg::make_identifier(category.name) + "Category"));
        c.DisplayName = category.name;
        gg::Category& node = builder.add_category_node(std::move(c));
        builder.add_to_category(node, "VCDProperties");
        // The claimed name, which may carry a "_N" suffix, is the category the features are added
        // to.
        const std::string category_name = node.Name;
        for (const auto& [id, item] : category.items) {
            // The first listing builds the item, whose nodes add themselves to this category;
            // later listings only add the same feature names, so standard nodes are never made
            // twice.
            auto done = built.find(id);
            if (done == built.end())
                done = built.emplace(id, build_item_features(cx, category_name, item)).first;
            else
                for (const auto& f : done->second)
                    node.add_feature(f);
        }
    }
}

} // namespace VDGenTL::GenICam
