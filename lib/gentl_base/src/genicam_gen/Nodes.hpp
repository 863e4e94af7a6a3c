#pragma once
// In-memory model of a GenApi description: one plain value type per node
// kind, a Node variant over them and a Document that keeps the nodes in the
// order of the XML elements. Nodes refer to each other by Name only.
//
// Field names follow the GenApi element names on purpose, so that a field and
// its type may share a name; inside the structs the types are therefore
// spelled with their namespace.
#include <array>
#include <cstdint>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace genicam_gen {

// ---------------------------------------------------------------- enumerations
// Each value is its position; the XML texts are in ValueTexts.hpp.
enum class AccessMode : std::uint8_t { RW, RO, WO };
enum class CachingMode : std::uint8_t { WriteThrough, WriteAround, NoCache };
enum class Sign : std::uint8_t { Signed, Unsigned };
enum class Endianess : std::uint8_t { LittleEndian, BigEndian };
enum class DisplayNotation : std::uint32_t { Automatic, Fixed, Scientific };
enum class FloatRepresentation : std::uint32_t { Linear, Logarithmic, PureNumber };
enum class IntRepresentation : std::uint32_t {
    Linear,
    Logarithmic,
    Boolean,
    PureNumber,
    HexNumber,
    IPV4Address,
    MACAddress
};
// Written "-1", "0", "+1".
enum class MergePriority : std::uint32_t { MinusOne, Zero, PlusOne };
enum class NameSpace : std::uint32_t { Custom, Standard };
enum class Slope : std::uint32_t { Increasing, Decreasing, Varying, Automatic };
enum class StandardNameSpace : std::uint32_t { None, IIDC, GEV, CL, U3V, CXP, CLHS };
enum class Visibility : std::uint32_t { Beginner, Expert, Guru, Invisible };
enum class YesNo : std::uint32_t { Yes, No };

// ---------------------------------------------------------------- shared records
// The Name of another node; empty means no link.
struct link_elem {
    std::string Name;

    bool empty() const { return Name.empty(); }
    friend bool operator==(const link_elem&, const link_elem&) = default;
};

enum class ValueState : std::uint32_t { Unset = 0, Link = 1, Value = 2 };

// A field that holds either a literal or the Name of the node that supplies it
// (element X or "p" + X in the XML).
template <class T>
struct ValueOrLink {
    T value{};
    link_elem link;
    ValueState state = ValueState::Unset;

    ValueOrLink() = default;
    ValueOrLink(link_elem l) : link(std::move(l)), state(ValueState::Link) {} // NOLINT: a link is a valid field

    static ValueOrLink literal(T v)
    {
        ValueOrLink r;
        r.set_value(std::move(v));
        return r;
    }

    void set_value(T v)
    {
        value = std::move(v);
        state = ValueState::Value;
    }
    void set_link(std::string name)
    {
        link.Name = std::move(name);
        state = ValueState::Link;
    }
    void reset() { *this = ValueOrLink{}; }

    bool is_unset() const { return state == ValueState::Unset; }
    bool is_link() const { return state == ValueState::Link; }
    bool is_value() const { return state == ValueState::Value; }
};

struct ExtensionEntry {
    std::string name;
    std::string text;
    friend bool operator==(const ExtensionEntry&, const ExtensionEntry&) = default;
};

struct IndexEntry {
    link_elem pIndex;
    std::optional<std::int64_t> Offset;
    link_elem pOffset;
};

struct FormulaVariable {
    std::string name;
    link_elem node;
};

template <class T>
struct FormulaConstant {
    std::string name;
    T value{};
};

struct FormulaExpression {
    std::string name;
    std::string text;
};

struct BitRange {
    std::uint64_t LSB = 0;
    std::uint64_t MSB = 0;
};

using links = std::vector<link_elem>;

// ---------------------------------------------------------------- common parts
struct NodeBase {
    std::string Name;
    std::optional<::genicam_gen::NameSpace> NameSpace;
    std::optional<::genicam_gen::MergePriority> MergePriority;
    std::optional<YesNo> ExposeStatic;
    std::vector<ExtensionEntry> Extension;
    std::string ToolTip;
    std::string Description;
    std::string DisplayName;
    std::optional<::genicam_gen::Visibility> Visibility;
    std::string DocuURL;
    std::optional<YesNo> IsDeprecated;
    std::optional<std::uint64_t> EventID;
    link_elem pIsImplemented;
    link_elem pIsAvailable;
    link_elem pIsLocked;
    link_elem pBlockPolling;
    std::optional<::genicam_gen::AccessMode> ImposedAccessMode;
    links pError;
    link_elem pAlias;
    link_elem pCastAlias;
};

struct RegisterBase {
    std::optional<YesNo> Streamable;
    std::vector<std::int64_t> Address;
    links pAddress;
    std::vector<IndexEntry> pIndex;
    ValueOrLink<std::uint64_t> Length;
    ::genicam_gen::AccessMode AccessMode = ::genicam_gen::AccessMode::RW;
    link_elem pPort; // empty: written as "Device"
    std::optional<CachingMode> Cachable;
    std::optional<std::uint64_t> PollingTime;
    links pInvalidator;
};

struct EnumEntry : NodeBase {
    links pInvalidator;
    std::int64_t Value = 0;
    std::optional<double> NumericValue;
    std::string Symbolic;
    std::optional<YesNo> IsSelfClearing;

    EnumEntry() = default;
    explicit EnumEntry(std::string name) { Name = std::move(name); }
    EnumEntry(std::string name, std::string display_name, std::int64_t value) : Value(value)
    {
        Name = std::move(name);
        DisplayName = std::move(display_name);
    }
};

// ---------------------------------------------------------------- node kinds
struct Port : NodeBase {
    links pInvalidator;
    ValueOrLink<std::uint64_t> ChunkID;
    std::optional<YesNo> CacheChunkData;
};

struct IntReg : NodeBase, RegisterBase {
    std::optional<::genicam_gen::Sign> Sign;
    ::genicam_gen::Endianess Endianess = ::genicam_gen::Endianess::LittleEndian;
    std::string Unit;
    std::optional<IntRepresentation> Representation;
    links pSelected;
};

struct FloatReg : NodeBase, RegisterBase {
    ::genicam_gen::Endianess Endianess = ::genicam_gen::Endianess::LittleEndian;
    std::string Unit;
    std::optional<FloatRepresentation> Representation;
    std::optional<::genicam_gen::DisplayNotation> DisplayNotation;
    std::optional<std::int64_t> DisplayPrecision;
};

struct StringReg : NodeBase, RegisterBase {};

struct MaskedIntReg : NodeBase, RegisterBase {
    std::variant<std::uint64_t, BitRange> bits{std::uint64_t{0}};
    std::optional<::genicam_gen::Sign> Sign;
    ::genicam_gen::Endianess Endianess = ::genicam_gen::Endianess::LittleEndian;
    std::string Unit;
    std::optional<IntRepresentation> Representation;
    links pSelected;
};

struct Register : NodeBase, RegisterBase {};

struct Boolean : NodeBase {
    links pInvalidator;
    std::optional<YesNo> Streamable;
    ValueOrLink<bool> Value;
    std::optional<std::int64_t> OnValue;
    std::optional<std::int64_t> OffValue;
    links pSelected;
    ValueOrLink<bool> Default;
};

struct String : NodeBase {
    links pInvalidator;
    std::optional<YesNo> Streamable;
    ValueOrLink<std::string> Value;
};

struct Command : NodeBase {
    links pInvalidator;
    ValueOrLink<std::int64_t> Value = ValueOrLink<std::int64_t>::literal(0);
    ValueOrLink<std::int64_t> CommandValue = ValueOrLink<std::int64_t>::literal(1);
    std::optional<std::uint64_t> PollingTime;
};

struct Integer : NodeBase {
    links pInvalidator;
    std::optional<YesNo> Streamable;
    links pValueCopy; // written before Value
    ValueOrLink<std::int64_t> Value;
    links pValueCopyAfter; // written after Value
    ValueOrLink<std::int64_t> Min;
    ValueOrLink<std::int64_t> Max;
    ValueOrLink<std::int64_t> Inc;
    std::string Unit;
    std::optional<IntRepresentation> Representation;
    std::vector<std::int64_t> ValidValueSet;
    links pSelected;
    ValueOrLink<std::int64_t> Default;
};

struct Float : NodeBase {
    links pInvalidator;
    std::optional<YesNo> Streamable;
    ValueOrLink<double> Value;
    ValueOrLink<double> Min;
    ValueOrLink<double> Max;
    ValueOrLink<double> Inc;
    std::string Unit;
    std::optional<FloatRepresentation> Representation;
    std::optional<::genicam_gen::DisplayNotation> DisplayNotation;
    std::optional<std::int64_t> DisplayPrecision;
    ValueOrLink<double> Default;
};

struct Enumeration : NodeBase {
    links pInvalidator;
    std::optional<YesNo> Streamable;
    std::vector<::genicam_gen::EnumEntry> EnumEntry;
    ValueOrLink<std::int64_t> Value;
    links pSelected;
    std::optional<std::uint64_t> PollingTime;
    ValueOrLink<std::int64_t> Default;

    // Appends {name, display name, value}; returns the stored entry.
    ::genicam_gen::EnumEntry& add_entry(std::string name, std::string display_name, std::int64_t value);
    // As add_entry with Value = number of entries before the call.
    ::genicam_gen::EnumEntry& append_entry(std::string name, std::string display_name);
    // Keeps only the entries whose Name is one of names, in their order.
    void retain_entries(std::span<const std::string_view> names);
};

struct Category : NodeBase {
    links pInvalidator;
    links pFeature; // features and sub-categories in display order

    void add_feature(const std::string& name); // no-op when listed already
    bool has_feature(std::string_view name) const;
    void add_features(const std::vector<std::string>& names);
    void insert_feature_after(std::string_view anchor, const std::string& name);
    void insert_feature_before(std::string_view anchor, const std::string& name);
    void insert_features_before(std::string_view anchor, const std::vector<std::string>& names);
};

struct IntConverter : NodeBase {
    links pInvalidator;
    std::optional<YesNo> Streamable;
    std::vector<FormulaVariable> pVariable;
    std::vector<FormulaConstant<std::int64_t>> Constant;
    std::vector<FormulaExpression> Expression;
    std::string FormulaTo;
    std::string FormulaFrom;
    link_elem pValue;
    std::string Unit;
    std::optional<IntRepresentation> Representation;
    std::optional<::genicam_gen::Slope> Slope;
};

struct Converter : NodeBase {
    links pInvalidator;
    std::optional<YesNo> Streamable;
    std::vector<FormulaVariable> pVariable;
    std::vector<FormulaConstant<double>> Constant;
    std::vector<FormulaExpression> Expression;
    std::string FormulaTo;
    std::string FormulaFrom;
    link_elem pValue;
    std::string Unit;
    std::optional<FloatRepresentation> Representation;
    std::optional<::genicam_gen::DisplayNotation> DisplayNotation;
    std::optional<std::int64_t> DisplayPrecision;
    std::optional<::genicam_gen::Slope> Slope;
    std::optional<YesNo> IsLinear;
};

struct IntSwissKnife : NodeBase {
    links pInvalidator;
    std::optional<YesNo> Streamable;
    std::vector<FormulaVariable> pVariable;
    std::vector<FormulaConstant<std::int64_t>> Constant;
    std::vector<FormulaExpression> Expression;
    std::string Formula;
    std::string Unit;
    std::optional<IntRepresentation> Representation;
};

struct SwissKnife : NodeBase {
    links pInvalidator;
    std::optional<YesNo> Streamable;
    std::vector<FormulaVariable> pVariable;
    std::vector<FormulaConstant<double>> Constant;
    std::vector<FormulaExpression> Expression;
    std::string Formula;
    std::string Unit;
    std::optional<FloatRepresentation> Representation;
    std::optional<::genicam_gen::DisplayNotation> DisplayNotation;
    std::optional<std::int64_t> DisplayPrecision;
};

using NodeVariant =
    std::variant<Port, IntReg, FloatReg, StringReg, MaskedIntReg, Register, Boolean, String, Command, Integer, Float,
                 Enumeration, Category, IntConverter, Converter, IntSwissKnife, SwissKnife>;

template <class... Ks>
inline constexpr bool is_node_kind_of = false;
template <class K, class... Ks>
inline constexpr bool is_node_kind_of<K, std::variant<Ks...>> = (std::is_same_v<K, Ks> || ...);
template <class K>
concept NodeKind = is_node_kind_of<K, NodeVariant>;

template <class K>
concept RegisterKind = NodeKind<K> && std::is_base_of_v<RegisterBase, K>;

namespace detail {
template <class K, class... Ts>
constexpr std::size_t index_in(const std::variant<Ts...>*)
{
    constexpr bool same[] = {std::is_same_v<K, Ts>...};
    for (std::size_t i = 0; i < sizeof...(Ts); ++i)
        if (same[i])
            return i;
    return sizeof...(Ts);
}
} // namespace detail

// Position of a kind in Node (0 Port ... 16 SwissKnife).
template <NodeKind K>
inline constexpr std::size_t kind_index = detail::index_in<K>(static_cast<const NodeVariant*>(nullptr));

// XML element name of a kind by its index ("Port" ... "SwissKnife"); null out of range.
const char* kind_name(std::size_t index);
template <NodeKind K>
const char* kind_name()
{
    return kind_name(kind_index<K>);
}

// A node of a kind made from a Name alone (every other field at its default).
template <NodeKind K>
K make_node(std::string name)
{
    K k;
    k.Name = std::move(name);
    return k;
}

// One node of any of the seventeen kinds (index = kind position).
struct Node : NodeVariant {
    using NodeVariant::NodeVariant;

    std::string_view name() const { return base().Name; }
    NodeBase& base()
    {
        return std::visit([](auto& k) -> NodeBase& { return k; }, static_cast<NodeVariant&>(*this));
    }
    const NodeBase& base() const
    {
        return std::visit([](const auto& k) -> const NodeBase& { return k; }, static_cast<const NodeVariant&>(*this));
    }
    template <NodeKind K>
    K* get_if()
    {
        return std::get_if<K>(static_cast<NodeVariant*>(this));
    }
    template <NodeKind K>
    const K* get_if() const
    {
        return std::get_if<K>(static_cast<const NodeVariant*>(this));
    }
};

// The nodes of one description in XML element order. Nodes never move once
// stored, so references handed out stay valid for the document's life. A
// stored node keeps its kind (its Name and fields may change freely).
class Document {
public:
    using container = std::list<Node>;
    using iterator = container::iterator;
    using const_iterator = container::const_iterator;

    Document() = default;
    Document(Document&&) noexcept = default;
    Document& operator=(Document&&) noexcept = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    template <NodeKind K>
    K& emplace(K&& node)
    {
        return std::get<K>(stored(nodes_.emplace_back(std::in_place_type<K>, std::move(node))));
    }
    template <NodeKind K>
    K& emplace(const K& node)
    {
        return std::get<K>(stored(nodes_.emplace_back(std::in_place_type<K>, node)));
    }
    Node& emplace(Node&& node) { return stored(nodes_.emplace_back(std::move(node))); }
    Node& emplace(const Node& node) { return stored(nodes_.emplace_back(node)); }

    // First node of kind K, in document order, whose Name equals name.
    template <NodeKind K>
    K* find(std::string_view name)
    {
        for (Node* n : by_kind_[kind_index<K>])
            if (auto* k = n->get_if<K>(); k && k->Name == name)
                return k;
        return nullptr;
    }
    template <NodeKind K>
    const K* find(std::string_view name) const
    {
        return const_cast<Document*>(this)->find<K>(name);
    }

    NodeBase* find_any(std::string_view name);
    const NodeBase* find_any(std::string_view name) const;
    Node* find_node(std::string_view name);
    const Node* find_node(std::string_view name) const;
    bool contains(std::string_view name) const { return find_node(name) != nullptr; }

    iterator begin() { return nodes_.begin(); }
    iterator end() { return nodes_.end(); }
    const_iterator begin() const { return nodes_.begin(); }
    const_iterator end() const { return nodes_.end(); }
    std::size_t size() const { return nodes_.size(); }
    bool empty() const { return nodes_.empty(); }

private:
    Node& stored(Node& n)
    {
        by_kind_[n.index()].push_back(&n);
        return n;
    }

    container nodes_;
    // The nodes of each kind in document order: look-ups by kind scan only these.
    std::array<std::vector<Node*>, std::variant_size_v<NodeVariant>> by_kind_;
};

// ---------------------------------------------------------------- header
using Guid = std::array<char, 36>; // text form, not terminated; all zero = empty

// Copies the first 36 characters of a terminated text; a shorter text leaves
// the field all zero.
void set_guid(Guid& field, const char* text);
std::string_view guid_text(const Guid& field); // empty when all zero

struct RegisterDescription {
    std::string ModelName;
    std::string VendorName;
    std::string ToolTip; // empty: no attribute
    ::genicam_gen::StandardNameSpace StandardNameSpace = ::genicam_gen::StandardNameSpace::None;
    std::uint64_t MajorVersion = 0;
    std::uint64_t MinorVersion = 0;
    std::uint64_t SubMinorVersion = 0;
    Guid ProductGuid{};
    Guid VersionGuid{};
};

RegisterDescription make_test_description_header();
RegisterDescription make_minimal_description_header();

// ---------------------------------------------------------------- link checks
// Removes every link that names a node the document does not hold (see the
// definition for what a required link turns into).
void prune_dangling_links(Document& doc);
// True when prune_dangling_links would change something.
bool has_dangling_links(const Document& doc);

// ---------------------------------------------------------------- names
// Every Name of the document: its nodes' and its enumeration entries' (a
// GenApi engine knows both as nodes, so they share one name space).
std::unordered_set<std::string> names_in(const Document& doc);
// base when it is not in `taken`, else the first free of base_2, base_3, ...
std::string unused_name(const std::string& base, const std::unordered_set<std::string>& taken);

// A register cache must not outlive the selector's value: the register
// behind every feature a selector lists in pSelected gets the selector's
// register, and what invalidates that, among its invalidators.
void invalidate_selected_registers(Document& doc);

} // namespace genicam_gen
