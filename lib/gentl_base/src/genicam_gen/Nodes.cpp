/*
 * Implements the edit helpers of the description model and three whole-document passes over it.
 * Enumeration and Category edit their own entry and feature lists, and Document finds nodes by
 * Name with a scan in document order. LinkPruner gathers every node Name into a set, visits each
 * node by kind and tests each link field against that set. In check mode it stops at the first
 * dangling link; in modify mode it clears or drops every such link. names_in and unused_name pick
 * a Name free among nodes and enumeration entries. invalidate_selected_registers follows value
 * links from selectors and selected features down to registers and extends those registers'
 * pInvalidator lists.
 */
#include "Nodes.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace genicam_gen {

const char* kind_name(std::size_t index)
{
    // The order must match the NodeVariant alternatives, because index 9 must give "Integer"; the
    // static_assert checks only the count.
    static constexpr const char* names[] = {"Port",          "IntReg",      "FloatReg", "StringReg",    "MaskedIntReg",
                                            "Register",      "Boolean",     "String",   "Command",      "Integer",
                                            "Float",         "Enumeration", "Category", "IntConverter", "Converter",
                                            "IntSwissKnife", "SwissKnife"};
    static_assert(std::size(names) == std::variant_size_v<NodeVariant>);
    // An index of 17 or more gives null rather than reading past the table.
    return index < std::size(names) ? names[index] : nullptr;
}

// ---------------------------------------------------------------- Enumeration
EnumEntry& Enumeration::add_entry(std::string name, std::string display_name, std::int64_t value)
{
    // The returned reference lasts only until the entry vector next reallocates, for example on a
    // later add.
    return EnumEntry.emplace_back(std::move(name), std::move(display_name), value);
}

EnumEntry& Enumeration::append_entry(std::string name, std::string display_name)
{
    // The value is the current count, not one past the largest value: after add_entry(a, "", 7) on
    // an empty list, append_entry gives 1.
    const auto value = static_cast<std::int64_t>(EnumEntry.size());
    return add_entry(std::move(name), std::move(display_name), value);
}

void Enumeration::retain_entries(std::span<const std::string_view> names)
{
    // Each entry scans all of names, so the cost is entries times names; a name listed twice does
    // no harm.
    auto keep = [&](const ::genicam_gen::EnumEntry& e) {
        return std::find(names.begin(), names.end(), std::string_view{e.Name}) != names.end();
    };
    // stable_partition keeps the surviving entries in their stored order; the order of names has
    // no effect.
    auto tail = std::stable_partition(EnumEntry.begin(), EnumEntry.end(), keep);
    EnumEntry.erase(tail, EnumEntry.end());
}

// ---------------------------------------------------------------- Category
namespace {
links::iterator find_link(links& list, std::string_view name)
{
    return std::find_if(list.begin(), list.end(), [&](const link_elem& l) { return l.Name == name; });
}
} // namespace

void Category::add_feature(const std::string& name)
{
    // Only this path rejects duplicates; the insert_* methods add a name even when it is already
    // listed.
    if (!has_feature(name))
        pFeature.push_back(link_elem{name});
}

bool Category::has_feature(std::string_view name) const
{
    return std::any_of(pFeature.begin(), pFeature.end(), [&](const link_elem& l) { return l.Name == name; });
}

void Category::add_features(const std::vector<std::string>& names)
{
    for (const auto& n : names)
        add_feature(n);
}

void Category::insert_feature_after(std::string_view anchor, const std::string& name)
{
    auto it = find_link(pFeature, anchor);
    // A missing anchor appends at the end, and so does an anchor that is the last element, since
    // next() then yields end.
    pFeature.insert(it == pFeature.end() ? it : std::next(it), link_elem{name});
}

void Category::insert_feature_before(std::string_view anchor, const std::string& name)
{
    pFeature.insert(find_link(pFeature, anchor), link_elem{name});
}

void Category::insert_features_before(std::string_view anchor, const std::vector<std::string>& names)
{
    // Collecting the links first lets one insert place every name in its given order: anchor B in
    // [A,B] with [X,Y] gives [A,X,Y,B].
    links add;
    add.reserve(names.size());
    for (const auto& n : names)
        add.push_back(link_elem{n});
    pFeature.insert(find_link(pFeature, anchor), add.begin(), add.end());
}

// ---------------------------------------------------------------- Document
Node* Document::find_node(std::string_view name)
{
    // With duplicate Names the first node in document order wins; a miss costs a full scan.
    for (auto& n : nodes_)
        if (n.name() == name)
            return &n;
    return nullptr;
}

const Node* Document::find_node(std::string_view name) const { return const_cast<Document*>(this)->find_node(name); }

NodeBase* Document::find_any(std::string_view name)
{
    Node* n = find_node(name);
    return n ? &n->base() : nullptr;
}

const NodeBase* Document::find_any(std::string_view name) const
{
    const Node* n = find_node(name);
    return n ? &n->base() : nullptr;
}

// ---------------------------------------------------------------- header
void set_guid(Guid& field, const char* text)
{
    // Clearing first means that null, short text or a later return all leave the all-zero field
    // that guid_text reads as empty.
    field.fill('\0');
    if (text == nullptr)
        return;
    // strnlen reads at most 36 characters, so a longer text is cut to its first 36 and a shorter
    // one is not copied.
    const std::size_t len = ::strnlen(text, field.size());
    if (len == field.size())
        std::memcpy(field.data(), text, field.size());
}

std::string_view guid_text(const Guid& field)
{
    if (std::all_of(field.begin(), field.end(), [](char c) { return c == '\0'; }))
        return {};
    // A field that is only partly zero still yields all 36 characters, embedded zeros included.
    return {field.data(), field.size()};
}

namespace {
RegisterDescription test_header(std::string model, std::string vendor)
{
    RegisterDescription h;
    h.ModelName = std::move(model);
    h.VendorName = std::move(vendor);
    h.StandardNameSpace = StandardNameSpace::None;
    h.MajorVersion = 1;
    h.MinorVersion = 0;
    h.SubMinorVersion = 0;
    set_guid(h.ProductGuid, "0A3E0E66-BB08-4FA1-B58F-03215305DDFE");
    set_guid(h.VersionGuid, "06C692DE-385C-4C1C-A997-C68F8CF841E7");
    return h;
}
} // namespace

RegisterDescription make_test_description_header() { return test_header("TestModel", "TestVendor"); }

RegisterDescription make_minimal_description_header() { return test_header("M", "V"); }

// ---------------------------------------------------------------- link checks
namespace {

// One walk serves both the check and the clean-up: with modify == false it
// only records whether anything dangles.
class LinkPruner {
public:
    // The set stores views into the nodes' Name strings, so node Names must stay unchanged while
    // the pruner lives; only link fields are edited. Enumeration entry Names are not collected, so
    // a link that names only an entry counts as dangling.
    LinkPruner(const Document& doc, bool modify) : modify_(modify)
    {
        names_.reserve(doc.size());
        for (const auto& n : doc)
            names_.insert(n.name());
    }

    bool found() const { return found_; }

    void run(Document& doc)
    {
        for (auto& n : doc) {
            std::visit([this](auto& k) { visit(k); }, static_cast<NodeVariant&>(n));
            // Check mode stops after the first node that holds a dangling link, since found_ can
            // no longer change.
            if (found_ && !modify_)
                return;
        }
    }

private:
    // An empty Name is never present; callers for single fields test emptiness first, because
    // there empty means no link.
    bool present(const link_elem& l) const { return !l.Name.empty() && names_.contains(l.Name); }

    // Drops the entries that pred marks; check mode leaves the list as it is.
    template <class V, class Pred>
    void drop_if(V& v, Pred pred)
    {
        // any_of runs first so that found_ is set only on a match and check mode never writes.
        if (!std::any_of(v.begin(), v.end(), pred))
            return;
        found_ = true;
        if (modify_)
            v.erase(std::remove_if(v.begin(), v.end(), pred), v.end());
    }

    void list(links& l)
    {
        // List entries with an empty Name are dropped as well, since present() is false for them.
        drop_if(l, [this](const link_elem& e) { return !present(e); });
    }

    void single(link_elem& l)
    {
        if (!l.Name.empty() && !present(l)) {
            found_ = true;
            if (modify_)
                l.Name.clear();
        }
    }

    // An optional field simply loses a dangling link.
    template <class T>
    void optional_value(ValueOrLink<T>& v)
    {
        // reset() returns the field to Unset and discards any stored literal as well.
        if (v.is_link() && !present(v.link)) {
            found_ = true;
            if (modify_)
                v.reset();
        }
    }

    // A required field keeps its literal part instead, so the element stays.
    template <class T>
    void required_value(ValueOrLink<T>& v)
    {
        if (v.is_link() && !present(v.link)) {
            found_ = true;
            if (modify_) {
                // Whatever literal was stored remains, T{} if none was ever set; for example, a
                // Length linked to a missing node becomes Length 0.
                v.link.Name.clear();
                v.state = ValueState::Value;
            }
        }
    }

    void base(NodeBase& b)
    {
        single(b.pIsImplemented);
        single(b.pIsAvailable);
        single(b.pIsLocked);
        single(b.pBlockPolling);
        list(b.pError);
        single(b.pAlias);
        single(b.pCastAlias);
    }

    void reg(RegisterBase& r)
    {
        list(r.pAddress);
        // Entries are dropped before their pOffset is checked; in modify mode the removed entries'
        // offsets are therefore never visited.
        drop_if(r.pIndex, [this](const IndexEntry& e) { return !present(e.pIndex); });
        for (auto& e : r.pIndex)
            single(e.pOffset);
        required_value(r.Length);
        list(r.pInvalidator);
    }

    void visit(Port& k)
    {
        base(k);
        list(k.pInvalidator);
        optional_value(k.ChunkID);
    }
    void visit(IntReg& k)
    {
        base(k);
        reg(k);
        list(k.pSelected);
    }
    void visit(FloatReg& k)
    {
        base(k);
        reg(k);
    }
    void visit(StringReg& k)
    {
        base(k);
        reg(k);
    }
    void visit(MaskedIntReg& k)
    {
        base(k);
        reg(k);
        list(k.pSelected);
    }
    void visit(Register& k)
    {
        base(k);
        reg(k);
    }
    void visit(Boolean& k)
    {
        base(k);
        list(k.pInvalidator);
        required_value(k.Value);
        list(k.pSelected);
        optional_value(k.Default);
    }
    void visit(String& k)
    {
        base(k);
        list(k.pInvalidator);
        required_value(k.Value);
    }
    void visit(Command& k)
    {
        base(k);
        list(k.pInvalidator);
        required_value(k.Value);
        required_value(k.CommandValue);
    }
    void visit(Integer& k)
    {
        base(k);
        list(k.pInvalidator);
        list(k.pValueCopy);
        required_value(k.Value);
        list(k.pValueCopyAfter);
        // Copies belong to a pValue only; with a literal they would make the element invalid.
        if (!k.Value.is_link() && (!k.pValueCopy.empty() || !k.pValueCopyAfter.empty())) {
            found_ = true;
            if (modify_) {
                k.pValueCopy.clear();
                k.pValueCopyAfter.clear();
            }
        }
        optional_value(k.Min);
        optional_value(k.Max);
        optional_value(k.Inc);
        list(k.pSelected);
        optional_value(k.Default);
    }
    void visit(Float& k)
    {
        base(k);
        list(k.pInvalidator);
        required_value(k.Value);
        optional_value(k.Min);
        optional_value(k.Max);
        optional_value(k.Inc);
        optional_value(k.Default);
    }
    void visit(Enumeration& k)
    {
        base(k);
        list(k.pInvalidator);
        // Entry links are checked like node links, but the entries' own Names are not in the set.
        for (auto& e : k.EnumEntry) {
            base(e);
            list(e.pInvalidator);
        }
        required_value(k.Value);
        list(k.pSelected);
        optional_value(k.Default);
    }
    void visit(Category& k)
    {
        base(k);
        list(k.pInvalidator);
        list(k.pFeature);
    }
    // Formula variables and the converters' pValue belong to the formula and
    // are left to the node's author.
    template <class K>
    requires std::is_same_v<K, IntConverter> || std::is_same_v<K, Converter> || std::is_same_v<K, IntSwissKnife> ||
        std::is_same_v<K, SwissKnife>
    void visit(K& k)
    {
        base(k);
        list(k.pInvalidator);
    }

    std::unordered_set<std::string_view> names_;
    bool modify_;
    bool found_ = false;
};

} // namespace

void prune_dangling_links(Document& doc)
{
    LinkPruner p(doc, true);
    p.run(doc);
}

bool has_dangling_links(const Document& doc)
{
    LinkPruner p(doc, false);
    // Check mode never writes, so the const document is not changed.
    p.run(const_cast<Document&>(doc));
    return p.found();
}

// ---------------------------------------------------------------- names
std::unordered_set<std::string> names_in(const Document& doc)
{
    std::unordered_set<std::string> names;
    for (const auto& node : doc) {
        // emplace and insert ignore repeats, so a Name shared by a node and an entry appears once.
        names.emplace(node.name());
        if (const auto* e = node.get_if<Enumeration>())
            for (const auto& entry : e->EnumEntry)
                names.insert(entry.Name);
    }
    return names;
}

std::string unused_name(const std::string& base, const std::unordered_set<std::string>& taken)
{
    std::string name = base;
    // The counter begins at 2: with "Gain" and "Gain_2" taken, the result is "Gain_3".
    for (unsigned n = 2; taken.contains(name); ++n)
        name = base + "_" + std::to_string(n);
    return name;
}

// ---------------------------------------------------------------- selector invalidation
namespace {

// The node that holds a feature's value, when the value is a link.
const link_elem* value_link(const Node& n)
{
    // Converters keep pValue as a plain link; kinds whose Value is a ValueOrLink report its link;
    // kinds without Value, such as registers, Port and the SwissKnives, give null.
    return std::visit(
        []<class K>(const K& k) -> const link_elem* {
            if constexpr (std::is_same_v<K, Converter> || std::is_same_v<K, IntConverter>)
                return k.pValue.empty() ? nullptr : &k.pValue;
            else if constexpr (requires { k.Value.is_link(); })
                return k.Value.is_link() ? &k.Value.link : nullptr;
            else
                return nullptr;
        },
        static_cast<const NodeVariant&>(n));
}

// A non-null result marks the node as a register; value_register and length_register rely on this
// as their register test.
links* register_invalidators(Node& n)
{
    return std::visit(
        []<class K>(K& k) -> links* {
            if constexpr (std::is_base_of_v<RegisterBase, K>)
                return &k.pInvalidator;
            else
                return nullptr;
        },
        static_cast<NodeVariant&>(n));
}

const links* selected_features(const Node& n)
{
    // Only Integer and Enumeration selectors are recognised; pSelected on Boolean, IntReg or
    // MaskedIntReg is not read here.
    if (const auto* i = n.get_if<Integer>())
        return &i->pSelected;
    if (const auto* e = n.get_if<Enumeration>())
        return &e->pSelected;
    return nullptr;
}

// The register behind a feature, following value links; null when the
// value is no register's (a literal, or a chain longer than any we make).
Node* value_register(const std::unordered_map<std::string_view, Node*>& by_name, std::string_view name)
{
    // The walk starts at the named node itself, so a register name returns at once. Integer "Gain"
    // with pValue "GainReg" resolves in two steps; eight steps bound both long chains and cycles.
    for (int depth = 0; depth < 8; ++depth) {
        const auto it = by_name.find(name);
        if (it == by_name.end())
            return nullptr;
        if (register_invalidators(*it->second) != nullptr)
            return it->second;
        const link_elem* next = value_link(*it->second);
        if (next == nullptr)
            return nullptr;
        name = next->Name;
    }
    return nullptr;
}

void add_link_once(links& list, const std::string& name)
{
    // link_elem equality compares Name only, so each name is added once.
    if (std::find(list.begin(), list.end(), link_elem{name}) == list.end())
        list.push_back(link_elem{name});
}

// The register that gives a register's length (pLength); null when its
// Length is a value.
Node* length_register(const std::unordered_map<std::string_view, Node*>& by_name, const Node& reg)
{
    const std::string* name = std::visit(
        []<class K>(const K& k) -> const std::string* {
            if constexpr (std::is_base_of_v<RegisterBase, K>)
                return k.Length.is_link() ? &k.Length.link.Name : nullptr;
            else
                return nullptr;
        },
        static_cast<const NodeVariant&>(reg));
    if (name == nullptr)
        return nullptr;
    const auto it = by_name.find(*name);
    // Only a direct register counts; a pLength that names an Integer or converter yields null and
    // is not followed further.
    return it == by_name.end() || register_invalidators(*it->second) == nullptr ? nullptr : it->second;
}

} // namespace

void invalidate_selected_registers(Document& doc)
{
    // emplace keeps the first node for a duplicated Name, matching find_node.
    std::unordered_map<std::string_view, Node*> by_name;
    for (auto& n : doc)
        by_name.emplace(n.name(), &n);
    for (auto& selector : doc) {
        const links* selected = selected_features(selector);
        if (selected == nullptr || selected->empty())
            continue;
        Node* selector_register = value_register(by_name, selector.name());
        if (selector_register == nullptr)
            continue;
        // The selector's register and whatever invalidates it (a list
        // update changes the selected entries as well).
        std::vector<std::string> sources{std::string(selector_register->name())};
        for (const auto& l : *register_invalidators(*selector_register))
            sources.push_back(l.Name);
        // Example: selector S with pValue SReg, where SReg's pInvalidator is [X], lists Gain; Gain
        // resolves to GainReg, whose Length links LenReg. GainReg and LenReg each gain SReg and X.
        for (const auto& feature : *selected) {
            Node* reg = value_register(by_name, feature.Name);
            // A feature resolving to the selector's own register is skipped, so a register never
            // invalidates itself through its own selector.
            if (reg == nullptr || reg == selector_register)
                continue;
            // A length read from a register changes with the selection too.
            for (Node* r : {reg, length_register(by_name, *reg)}) {
                if (r == nullptr)
                    continue;
                // This cannot be null, since r comes from value_register or length_register, and
                // both return only nodes that pass the register test.
                links& list = *register_invalidators(*r);
                for (const auto& source : sources)
                    if (source != r->name())
                        add_link_once(list, source);
            }
        }
    }
}

} // namespace genicam_gen
