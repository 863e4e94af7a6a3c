/*
 * Turns GenApi XML elements back into typed node values and answers by-Name look-ups in a parsed
 * reference document. Each kind reader begins with start, which builds the node from its Name
 * attribute and reads the shared NodeBase children, then adds its own fields. read_any_node maps
 * an element name to a NodeVariant index and dispatches through a table of per-index readers.
 * build_index walks the document once, recording the first element per (element name, Name) and
 * the first Category listing each feature, so find and parent_category_name return what the
 * recursive walks would. load_reference_xml must parse the document and set root before
 * build_index runs, because the index keys view text owned by the document.
 */
#include "ReferenceXml.hpp"

#include "ValueTexts.hpp"
#include "XmlWriter.hpp"

#include <array>
#include <functional>

namespace genicam_gen {

namespace {

// Maps a null pointer to an empty view, so callers can compare the result with == without a null
// check.
std::string_view sv(const char* s) { return s ? std::string_view{s} : std::string_view{}; }

// A missing Name attribute reads as empty, so all unnamed elements share the empty Name in
// look-ups.
std::string_view name_of(pugi::xml_node e) { return sv(e.attribute("Name").as_string("")); }

// Empty for an element without text and for a null node, since pugixml then gives the default.
std::string_view text_of(pugi::xml_node e) { return sv(e.text().as_string("")); }

// Text of the first child element X; empty when there is none.
std::string_view child_text(pugi::xml_node e, const char* name) { return text_of(e.child(name)); }

// Strips space, tab, newline and carriage return from both ends, but not vertical tab or form
// feed; "  true\n" becomes "true".
std::string_view trim(std::string_view t)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!t.empty() && blank(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && blank(t.back()))
        t.remove_suffix(1);
    return t;
}

// One link per child element of that name, in document order with duplicates kept; an element with
// empty text still gives an entry with an empty Name.
links read_text_list(pugi::xml_node e, const char* name)
{
    links out;
    for (auto c : e.children(name))
        out.push_back(link_elem{std::string(text_of(c))});
    return out;
}

// Overwrites the Name in every case, so an absent child clears it to empty.
void read_link(pugi::xml_node e, const char* name, link_elem& l) { l.Name = std::string(child_text(e, name)); }

// Overwrites the field even when the child is absent: the parser then gets empty text, which the
// parsers used here reject, and its nullopt replaces any earlier value.
template <class T, class Parser>
void read_optional(pugi::xml_node e, const char* name, std::optional<T>& field, Parser parse)
{
    field = parse(child_text(e, name));
}

// Unlike read_optional, keeps the value the field already holds when the child is absent or its
// text is rejected, so an AccessMode of "rw" leaves the field unchanged.
template <class T, class Parser>
void read_if_accepted(pugi::xml_node e, const char* name, T& field, Parser parse)
{
    if (auto v = parse(child_text(e, name)))
        field = *v;
}

// An absent child and unreadable text both give nullopt; to_int64 accepts decimal or 0x-prefixed
// text after blanks and signs.
void read_int(pugi::xml_node e, const char* name, std::optional<std::int64_t>& field)
{
    field = e.child(name) ? to_int64(text_of(e.child(name))) : std::nullopt;
}

// Negative text such as "-3" also gives nullopt, because to_uint64 rejects it.
void read_uint(pugi::xml_node e, const char* name, std::optional<std::uint64_t>& field)
{
    field = e.child(name) ? to_uint64(text_of(e.child(name))) : std::nullopt;
}

// Conversions of a ValueOrLink literal.
bool conv_bool(pugi::xml_node c)
{
    // xs:boolean texts as well as numbers.
    if (auto b = parse_boolean(trim(text_of(c))))
        return *b;
    // Fallback for text parse_boolean does not accept: pugixml's integer reading, so "2" is true
    // while "yes" or empty text read as 0 and become false.
    return c.text().as_llong(0) != 0;
}
// pugixml's integer conversion, which gives 0 for text it cannot read.
std::int64_t conv_int(pugi::xml_node c) { return c.text().as_llong(0); }
// Negative or unreadable text becomes 0, so "-1" gives 0 and not a wrapped value.
std::uint64_t conv_uint(pugi::xml_node c) { return to_uint64(text_of(c)).value_or(0); }
double conv_double(pugi::xml_node c) { return to_double(text_of(c)).value_or(0.0); }
std::string conv_string(pugi::xml_node c) { return std::string(text_of(c)); }

// The literal child wins over the link child: when it exists its converted value is stored and any
// link cleared. Otherwise the link element's name comes from link_element_name, and its text
// becomes the link with the value reset to T{}. When neither exists the field, including its
// state, stays as it was.
template <class T, class Conv>
void read_value_or_link(pugi::xml_node e, const char* name, ValueOrLink<T>& field, Conv conv)
{
    if (auto c = e.child(name)) {
        field.value = conv(c);
        field.link.Name.clear();
        field.state = ValueState::Value;
        return;
    }
    const std::string pname = link_element_name(name);
    if (auto c = e.child(pname.c_str())) {
        field.value = T{};
        field.link.Name = std::string(text_of(c));
        field.state = ValueState::Link;
    }
}

// Appends to the lists without clearing them, in document order. Constants whose text conv rejects
// are dropped, while variables and expressions are kept whatever their text.
template <class C, class Conv>
void read_formula_lists(pugi::xml_node e, std::vector<FormulaVariable>& vars, std::vector<C>& constants,
                        std::vector<FormulaExpression>& expressions, Conv conv)
{
    for (auto c : e.children("pVariable"))
        vars.push_back({std::string(name_of(c)), link_elem{std::string(text_of(c))}});
    for (auto c : e.children("Constant"))
        if (auto v = conv(text_of(c)))
            constants.push_back({std::string(name_of(c)), *v});
    for (auto c : e.children("Expression"))
        expressions.push_back({std::string(name_of(c)), std::string(text_of(c))});
}

// Every kind reader begins here, so the Name attribute and the common NodeBase children are always
// read before kind-specific fields.
template <class K>
K start(pugi::xml_node e)
{
    K k = make_node<K>(std::string(name_of(e)));
    read_node_base(e, k);
    return k;
}

// The walk of find_element / find_parent_category: Group children are searched
// in place, every other element is offered to visit, which returns true to stop.
template <class Visit>
bool walk(pugi::xml_node parent, const Visit& visit)
{
    // Only direct children are offered; text, comments and other non-element nodes are skipped. A
    // Group is entered depth-first at its own position, so document order holds across Groups, and
    // a true from a nested walk also stops the outer loop.
    for (auto c : parent.children()) {
        if (c.type() != pugi::node_element)
            continue;
        if (sv(c.name()) == "Group") {
            if (walk(c, visit))
                return true;
            continue;
        }
        if (visit(c))
            return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------- walks
pugi::xml_node find_element(pugi::xml_node parent, std::string_view element_name, std::string_view name)
{
    // Element name and Name must both match exactly; the first hit in walk order stops the search,
    // so a later duplicate is never returned.
    pugi::xml_node found;
    walk(parent, [&](pugi::xml_node c) {
        if (sv(c.name()) == element_name && name_of(c) == name) {
            found = c;
            return true;
        }
        return false;
    });
    return found;
}

// Only Category elements are inspected, and only their direct pFeature children; the first
// Category in walk order that lists name wins.
pugi::xml_node find_parent_category(pugi::xml_node parent, std::string_view name)
{
    pugi::xml_node found;
    walk(parent, [&](pugi::xml_node c) {
        if (sv(c.name()) != "Category")
            return false;
        for (auto f : c.children("pFeature"))
            if (text_of(f) == name) {
                found = c;
                return true;
            }
        return false;
    });
    return found;
}

// The element name is not checked, so a Category and an Integer with the same Name compete and the
// earlier one in document order wins.
pugi::xml_node find_named_child(pugi::xml_node parent, std::string_view name)
{
    pugi::xml_node found;
    walk(parent, [&](pugi::xml_node c) {
        if (name_of(c) == name) {
            found = c;
            return true;
        }
        return false;
    });
    return found;
}

// Lets callers pass either the document or the RegisterDescription element itself: the search
// moves inside only when the node's first child is named RegisterDescription.
pugi::xml_node find_element_by_name(pugi::xml_node node, std::string_view name)
{
    if (sv(node.first_child().name()) == "RegisterDescription")
        return find_named_child(node.first_child(), name);
    return find_named_child(node, name);
}

// Linear search over kind_name for each NodeVariant index; the index returned is the variant
// position that read_by_index dispatches on.
std::optional<int> node_kind_from_name(std::string_view element_name)
{
    for (std::size_t i = 0; i < std::variant_size_v<NodeVariant>; ++i)
        if (element_name == kind_name(i))
            return static_cast<int>(i);
    return std::nullopt;
}

// Nullopt both when no element has that Name and when the element found is not of a node kind.
std::optional<int> element_kind_by_name(pugi::xml_node node, std::string_view name)
{
    auto e = find_element_by_name(node, name);
    if (!e)
        return std::nullopt;
    return node_kind_from_name(sv(e.name()));
}

// ---------------------------------------------------------------- common parts
void read_node_base(pugi::xml_node e, NodeBase& n)
{
    // A missing attribute reads as empty text, which these parsers reject, so the field gets the
    // parser's nullopt.
    n.NameSpace = parse_name_space(sv(e.attribute("NameSpace").as_string("")));
    n.MergePriority = parse_merge_priority(sv(e.attribute("MergePriority").as_string("")));
    n.ExposeStatic = parse_yes_no(sv(e.attribute("ExposeStatic").as_string("")));
    // Cleared first so that reading into a reused node does not append to old entries.
    n.Extension.clear();
    if (auto ext = e.child("Extension")) {
        // Only child elements are entries; text between them is not.
        for (auto c : ext.children())
            if (c.type() == pugi::node_element)
                n.Extension.push_back({c.name(), std::string(text_of(c))});
    }
    n.ToolTip = std::string(child_text(e, "ToolTip"));
    n.Description = std::string(child_text(e, "Description"));
    n.DisplayName = std::string(child_text(e, "DisplayName"));
    read_optional(e, "Visibility", n.Visibility, parse_visibility);
    n.DocuURL = std::string(child_text(e, "DocuURL"));
    read_optional(e, "IsDeprecated", n.IsDeprecated, parse_yes_no);
    // EventID is read as bare hexadecimal with no 0x prefix; an absent child, or text not starting
    // with a hex digit, gives nullopt.
    n.EventID = e.child("EventID") ? parse_hex_uint64(child_text(e, "EventID")) : std::nullopt;
    read_link(e, "pIsImplemented", n.pIsImplemented);
    read_link(e, "pIsAvailable", n.pIsAvailable);
    read_link(e, "pIsLocked", n.pIsLocked);
    read_link(e, "pBlockPolling", n.pBlockPolling);
    read_optional(e, "ImposedAccessMode", n.ImposedAccessMode, parse_access_mode);
    n.pError = read_text_list(e, "pError");
    read_link(e, "pAlias", n.pAlias);
    read_link(e, "pCastAlias", n.pCastAlias);
}

void read_register_base(pugi::xml_node e, RegisterBase& r)
{
    read_optional(e, "Streamable", r.Streamable, parse_yes_no);
    // Addresses are kept in document order; entries whose text to_int64 rejects are skipped, not
    // stored as 0.
    r.Address.clear();
    for (auto c : e.children("Address"))
        if (auto a = to_int64(text_of(c)))
            r.Address.push_back(*a);
    r.pAddress = read_text_list(e, "pAddress");
    r.pIndex.clear();
    // Each pIndex child gives one entry: its text is the index link, an Offset attribute is parsed
    // only when present (nullopt if unreadable), and a missing pOffset attribute leaves an empty
    // link Name.
    for (auto c : e.children("pIndex")) {
        IndexEntry entry;
        entry.pIndex.Name = std::string(text_of(c));
        if (auto off = c.attribute("Offset"))
            entry.Offset = to_int64(sv(off.as_string("")));
        entry.pOffset.Name = std::string(sv(c.attribute("pOffset").as_string("")));
        r.pIndex.push_back(std::move(entry));
    }
    // Length may be a literal or its link form; read_value_or_link takes whichever child exists,
    // preferring the literal.
    read_value_or_link(e, "Length", r.Length, conv_uint);
    // Keeps the node's existing AccessMode when the child is absent or its text is not RW, RO or
    // WO.
    read_if_accepted(e, "AccessMode", r.AccessMode, parse_access_mode);
    read_link(e, "pPort", r.pPort);
    read_optional(e, "Cachable", r.Cachable, parse_caching_mode);
    read_uint(e, "PollingTime", r.PollingTime);
    r.pInvalidator = read_text_list(e, "pInvalidator");
}

// ---------------------------------------------------------------- kinds
std::optional<Port> read_port(pugi::xml_node e)
{
    auto n = start<Port>(e);
    n.pInvalidator = read_text_list(e, "pInvalidator");
    // ChunkID is written as bare hexadecimal, so it is read as such.
    read_value_or_link(e, "ChunkID", n.ChunkID,
                       [](pugi::xml_node c) { return parse_hex_uint64(trim(text_of(c))).value_or(0); });
    read_optional(e, "CacheChunkData", n.CacheChunkData, parse_yes_no);
    return n;
}

namespace {

// The readers of the pieces that the writer shares between kinds.

template <class K>
void read_int_reg_tail(pugi::xml_node e, K& n)
{
    // Shared by IntReg and MaskedIntReg. Endianess keeps its existing value when absent or
    // unknown, whereas Sign and Representation are reset to nullopt.
    read_optional(e, "Sign", n.Sign, parse_sign);
    read_if_accepted(e, "Endianess", n.Endianess, parse_endianess);
    n.Unit = std::string(child_text(e, "Unit"));
    read_optional(e, "Representation", n.Representation, parse_int_representation);
    n.pSelected = read_text_list(e, "pSelected");
}

template <class K>
void read_float_display(pugi::xml_node e, K& n)
{
    // Shared by FloatReg, Float, Converter and SwissKnife.
    n.Unit = std::string(child_text(e, "Unit"));
    read_optional(e, "Representation", n.Representation, parse_float_representation);
    read_optional(e, "DisplayNotation", n.DisplayNotation, parse_display_notation);
    read_int(e, "DisplayPrecision", n.DisplayPrecision);
}

template <class K, class Conv>
void read_formula_start(pugi::xml_node e, K& n, Conv conv_constant)
{
    // Shared by the four formula kinds; the conversion passed in decides the constants' type.
    n.pInvalidator = read_text_list(e, "pInvalidator");
    read_optional(e, "Streamable", n.Streamable, parse_yes_no);
    read_formula_lists(e, n.pVariable, n.Constant, n.Expression, conv_constant);
}

template <class K>
void read_converter_formulas(pugi::xml_node e, K& n)
{
    // Both formulas are kept as raw text; nothing here evaluates or checks them.
    n.FormulaTo = std::string(child_text(e, "FormulaTo"));
    n.FormulaFrom = std::string(child_text(e, "FormulaFrom"));
    read_link(e, "pValue", n.pValue);
}

} // namespace

std::optional<IntReg> read_int_reg(pugi::xml_node e)
{
    auto n = start<IntReg>(e);
    read_register_base(e, n);
    read_int_reg_tail(e, n);
    return n;
}

std::optional<FloatReg> read_float_reg(pugi::xml_node e)
{
    auto n = start<FloatReg>(e);
    read_register_base(e, n);
    // FloatReg takes only Endianess from the integer fields; Sign, Unit representation and
    // pSelected come from elsewhere or not at all.
    read_if_accepted(e, "Endianess", n.Endianess, parse_endianess);
    read_float_display(e, n);
    return n;
}

std::optional<StringReg> read_string_reg(pugi::xml_node e)
{
    auto n = start<StringReg>(e);
    read_register_base(e, n);
    return n;
}

std::optional<MaskedIntReg> read_masked_int_reg(pugi::xml_node e)
{
    auto n = start<MaskedIntReg>(e);
    read_register_base(e, n);
    // A Bit child takes precedence over LSB and MSB. Otherwise LSB defaults to 0 and an MSB makes
    // a range: LSB 4 with MSB 7 gives BitRange{4, 7}, LSB 4 alone gives bit 4, neither gives bit
    // 0. Negative or unreadable text counts as absent.
    if (auto bit = to_uint64(child_text(e, "Bit"))) {
        n.bits = *bit;
    } else {
        const std::uint64_t lsb = to_uint64(child_text(e, "LSB")).value_or(0);
        if (auto msb = to_uint64(child_text(e, "MSB")))
            n.bits = BitRange{lsb, *msb};
        else
            n.bits = lsb;
    }
    read_int_reg_tail(e, n);
    return n;
}

std::optional<Register> read_register(pugi::xml_node e)
{
    auto n = start<Register>(e);
    read_register_base(e, n);
    return n;
}

std::optional<Boolean> read_boolean(pugi::xml_node e)
{
    auto n = start<Boolean>(e);
    n.pInvalidator = read_text_list(e, "pInvalidator");
    read_optional(e, "Streamable", n.Streamable, parse_yes_no);
    // Accepts true, false, 1, 0 or any integer; the link form is read only when no Value child
    // exists.
    read_value_or_link(e, "Value", n.Value, conv_bool);
    // Nullopt when the child is absent or its text is unreadable.
    read_int(e, "OnValue", n.OnValue);
    read_int(e, "OffValue", n.OffValue);
    n.pSelected = read_text_list(e, "pSelected");
    return n;
}

std::optional<String> read_string(pugi::xml_node e)
{
    auto n = start<String>(e);
    n.pInvalidator = read_text_list(e, "pInvalidator");
    read_optional(e, "Streamable", n.Streamable, parse_yes_no);
    read_value_or_link(e, "Value", n.Value, conv_string);
    return n;
}

std::optional<Command> read_command(pugi::xml_node e)
{
    auto n = start<Command>(e);
    n.pInvalidator = read_text_list(e, "pInvalidator");
    read_value_or_link(e, "Value", n.Value, conv_int);
    read_value_or_link(e, "CommandValue", n.CommandValue, conv_int);
    read_uint(e, "PollingTime", n.PollingTime);
    return n;
}

std::optional<Integer> read_integer(pugi::xml_node e)
{
    // Declines any Integer whose first pIndex child has non-empty text, so callers get nullopt,
    // not a partial node; an empty pIndex element does not trigger this.
    if (!child_text(e, "pIndex").empty())
        return std::nullopt; // indexed values are not modelled
    auto n = start<Integer>(e);
    n.pInvalidator = read_text_list(e, "pInvalidator");
    read_optional(e, "Streamable", n.Streamable, parse_yes_no);
    // A Value child wins over pValue; unreadable Value text becomes 0.
    if (auto v = e.child("Value")) {
        // Signed, as the writer writes it.
        n.Value.set_value(to_int64(text_of(v)).value_or(0));
    } else if (auto p = e.child("pValue")) {
        // Collects the run of pValueCopy siblings directly before pValue, walking backwards and
        // inserting at the front to keep document order, then the run directly after. Any other
        // sibling, including a comment, ends a run. For pValueCopy A, pValueCopy B, pValue P,
        // pValueCopy C this gives pValueCopy [A, B] and pValueCopyAfter [C].
        for (auto s = p.previous_sibling(); s && s.type() == pugi::node_element && sv(s.name()) == "pValueCopy";
             s = s.previous_sibling())
            n.pValueCopy.insert(n.pValueCopy.begin(), link_elem{std::string(text_of(s))});
        // Zeroed before set_link so a linked Value carries no earlier literal.
        n.Value.value = 0;
        n.Value.set_link(std::string(text_of(p)));
        for (auto s = p.next_sibling(); s && s.type() == pugi::node_element && sv(s.name()) == "pValueCopy";
             s = s.next_sibling())
            n.pValueCopyAfter.push_back(link_elem{std::string(text_of(s))});
    }
    read_value_or_link(e, "Min", n.Min, conv_int);
    read_value_or_link(e, "Max", n.Max, conv_int);
    read_value_or_link(e, "Inc", n.Inc, conv_int);
    n.Unit = std::string(child_text(e, "Unit"));
    read_optional(e, "Representation", n.Representation, parse_int_representation);
    // Entries go through the unsigned list parser and are cast back, so "-1" returns as -1 and
    // "0x10" as 16; unreadable entries are left out.
    if (auto s = e.child("ValidValueSet")) {
        for (auto v : parse_uint64_list(text_of(s)))
            n.ValidValueSet.push_back(static_cast<std::int64_t>(v));
    }
    n.pSelected = read_text_list(e, "pSelected");
    return n;
}

std::optional<Float> read_float(pugi::xml_node e)
{
    // Declines a Float with a non-empty first pValueCopy or pIndex child.
    if (!child_text(e, "pValueCopy").empty() || !child_text(e, "pIndex").empty())
        return std::nullopt;
    auto n = start<Float>(e);
    n.pInvalidator = read_text_list(e, "pInvalidator");
    read_optional(e, "Streamable", n.Streamable, parse_yes_no);
    read_value_or_link(e, "Value", n.Value, conv_double);
    read_value_or_link(e, "Min", n.Min, conv_double);
    read_value_or_link(e, "Max", n.Max, conv_double);
    read_value_or_link(e, "Inc", n.Inc, conv_double);
    read_float_display(e, n);
    return n;
}

std::optional<Enumeration> read_enumeration(pugi::xml_node e)
{
    auto n = start<Enumeration>(e);
    n.pInvalidator = read_text_list(e, "pInvalidator");
    read_optional(e, "Streamable", n.Streamable, parse_yes_no);
    // Only direct EnumEntry children are read, in document order; each gets the full NodeBase
    // reading plus its own fields.
    for (auto c : e.children("EnumEntry")) {
        EnumEntry entry(std::string(name_of(c)));
        read_node_base(c, entry);
        entry.pInvalidator = read_text_list(c, "pInvalidator");
        // pugixml's integer reading (0 if unreadable); an absent child leaves the entry's own
        // initial value.
        if (auto v = c.child("Value"))
            entry.Value = v.text().as_llong(0);
        if (auto v = c.child("NumericValue"))
            entry.NumericValue = to_double(text_of(v)).value_or(0.0);
        entry.Symbolic = std::string(child_text(c, "Symbolic"));
        read_optional(c, "IsSelfClearing", entry.IsSelfClearing, parse_yes_no);
        n.EnumEntry.push_back(std::move(entry));
    }
    read_value_or_link(e, "Value", n.Value, conv_int);
    n.pSelected = read_text_list(e, "pSelected");
    read_uint(e, "PollingTime", n.PollingTime);
    return n;
}

std::optional<Category> read_category(pugi::xml_node e)
{
    auto n = start<Category>(e);
    n.pInvalidator = read_text_list(e, "pInvalidator");
    n.pFeature = read_text_list(e, "pFeature");
    return n;
}

std::optional<IntConverter> read_int_converter(pugi::xml_node e)
{
    auto n = start<IntConverter>(e);
    // Constants are integers here, so a Constant "1.5" is read only up to the point and gives 1.
    read_formula_start(e, n, to_int64);
    read_converter_formulas(e, n);
    n.Unit = std::string(child_text(e, "Unit"));
    read_optional(e, "Representation", n.Representation, parse_int_representation);
    read_optional(e, "Slope", n.Slope, parse_slope);
    return n;
}

std::optional<Converter> read_converter(pugi::xml_node e)
{
    auto n = start<Converter>(e);
    // Constants are doubles here, so "1.5" is kept whole and "0x10" reads as 16.
    read_formula_start(e, n, to_double);
    read_converter_formulas(e, n);
    read_float_display(e, n);
    read_optional(e, "Slope", n.Slope, parse_slope);
    read_optional(e, "IsLinear", n.IsLinear, parse_yes_no);
    return n;
}

std::optional<IntSwissKnife> read_int_swiss_knife(pugi::xml_node e)
{
    auto n = start<IntSwissKnife>(e);
    read_formula_start(e, n, to_int64);
    // Kept as raw text without evaluation.
    n.Formula = std::string(child_text(e, "Formula"));
    n.Unit = std::string(child_text(e, "Unit"));
    read_optional(e, "Representation", n.Representation, parse_int_representation);
    return n;
}

std::optional<SwissKnife> read_swiss_knife(pugi::xml_node e)
{
    auto n = start<SwissKnife>(e);
    read_formula_start(e, n, to_double);
    n.Formula = std::string(child_text(e, "Formula"));
    read_float_display(e, n);
    return n;
}

namespace {
template <class K>
std::optional<K> read_kind(pugi::xml_node e)
{
    // Compile-time map from kind type to reader. Any K not listed in an earlier branch goes to
    // read_swiss_knife, so each NodeVariant alternative needs its own branch above that one.
    if constexpr (std::is_same_v<K, Port>)
        return read_port(e);
    else if constexpr (std::is_same_v<K, IntReg>)
        return read_int_reg(e);
    else if constexpr (std::is_same_v<K, FloatReg>)
        return read_float_reg(e);
    else if constexpr (std::is_same_v<K, StringReg>)
        return read_string_reg(e);
    else if constexpr (std::is_same_v<K, MaskedIntReg>)
        return read_masked_int_reg(e);
    else if constexpr (std::is_same_v<K, Register>)
        return read_register(e);
    else if constexpr (std::is_same_v<K, Boolean>)
        return read_boolean(e);
    else if constexpr (std::is_same_v<K, String>)
        return read_string(e);
    else if constexpr (std::is_same_v<K, Command>)
        return read_command(e);
    else if constexpr (std::is_same_v<K, Integer>)
        return read_integer(e);
    else if constexpr (std::is_same_v<K, Float>)
        return read_float(e);
    else if constexpr (std::is_same_v<K, Enumeration>)
        return read_enumeration(e);
    else if constexpr (std::is_same_v<K, Category>)
        return read_category(e);
    else if constexpr (std::is_same_v<K, IntConverter>)
        return read_int_converter(e);
    else if constexpr (std::is_same_v<K, Converter>)
        return read_converter(e);
    else if constexpr (std::is_same_v<K, IntSwissKnife>)
        return read_int_swiss_knife(e);
    else
        return read_swiss_knife(e);
}

template <std::size_t I>
std::optional<Node> read_as(pugi::xml_node e)
{
    using K = std::variant_alternative_t<I, NodeVariant>;
    if (auto k = read_kind<K>(e))
        return Node{std::in_place_index<I>, std::move(*k)};
    return std::nullopt;
}

// A static table of one read_as<I> per NodeVariant index, indexed by kind; kind must lie within
// the variant's size, which node_kind_from_name ensures for read_any_node.
template <std::size_t... I>
std::optional<Node> read_by_index(int kind, pugi::xml_node e, std::index_sequence<I...>)
{
    using Reader = std::optional<Node> (*)(pugi::xml_node);
    static constexpr Reader readers[] = {&read_as<I>...};
    return readers[kind](e);
}
} // namespace

std::optional<Node> read_any_node(pugi::xml_node e)
{
    // An element name that matches no kind gives nullopt without reading anything.
    auto kind = node_kind_from_name(sv(e.name()));
    if (!kind)
        return std::nullopt;
    return read_by_index(*kind, e, std::make_index_sequence<std::variant_size_v<NodeVariant>>{});
}

std::optional<Node> find_and_read_any(pugi::xml_node node, std::string_view name)
{
    // Searches by Name only, so the found element's own name decides which kind is read.
    auto e = find_element_by_name(node, name);
    if (!e)
        return std::nullopt;
    return read_any_node(e);
}

void write_any_node(pugi::xml_node element, const Node& node) { write_node(element, node); }

// ---------------------------------------------------------------- ReferenceXml
std::size_t ReferenceXml::KeyHash::operator()(std::pair<std::string_view, std::string_view> k) const noexcept
{
    // Combines the two string hashes asymmetrically, so (a, b) and (b, a) usually hash
    // differently; the shifts of a mix it into b's term.
    const std::size_t a = std::hash<std::string_view>{}(k.first);
    const std::size_t b = std::hash<std::string_view>{}(k.second);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

void ReferenceXml::build_index()
{
    // Both maps are rebuilt from scratch, so a call after root changes drops entries for the old
    // tree; with a null root both stay empty.
    elements_.clear();
    parents_.clear();
    if (!root)
        return;
    // The same walk as find_element and find_parent_category; the first entry
    // of a key wins, so the index gives what those walks give.
    walk(root, [this](pugi::xml_node c) {
        // Keys are views into the document's own strings, so the index is valid only while
        // document holds this tree; try_emplace keeps the first element for a repeated key.
        const std::string_view kind = sv(c.name());
        elements_.try_emplace({kind, name_of(c)}, c);
        // A feature listed by several Categories maps to the first one walked.
        if (kind == "Category")
            for (auto f : c.children("pFeature"))
                parents_.try_emplace(text_of(f), c);
        return false;
    });
}

pugi::xml_node ReferenceXml::find(std::string_view element_name, std::string_view name) const
{
    // Looks up with a pair of views, so no strings are built for the query.
    auto it = elements_.find(std::pair{element_name, name});
    return it == elements_.end() ? pugi::xml_node{} : it->second;
}

std::string_view ReferenceXml::parent_category_name(std::string_view name) const
{
    auto it = parents_.find(name);
    // Empty when no Category lists name, and also when that Category has no Name attribute.
    return it == parents_.end() ? std::string_view{} : name_of(it->second);
}

template <ReadableKind K>
std::optional<std::pair<K, pugi::xml_node>> ReferenceXml::find_and_read(std::string_view name) const
{
    // The element name comes from kind_name<K>, so an element of another kind with the same Name
    // is not found; a reader declining the element also gives nullopt.
    auto e = find(kind_name<K>(), name);
    if (!e)
        return std::nullopt;
    auto k = read_kind<K>(e);
    if (!k)
        return std::nullopt;
    // The element is a handle into document and stays valid only as long as this ReferenceXml.
    return std::pair<K, pugi::xml_node>{std::move(*k), e};
}

template <ImportableKind K>
std::optional<K> ReferenceXml::import_node(std::string_view name) const
{
    auto r = find_and_read<K>(name);
    if (!r)
        return std::nullopt;
    return std::move(r->first);
}

// Explicit instantiations: import_node and find_and_read for each of the nine importable kinds,
// then find_and_read alone for FloatReg, IntReg and StringReg. Since the templates are defined in
// this file, a kind added to either concept needs a line here before other files can use it.
#define VD_GENICAM_IMPORT(K)                                                                                           \
    template std::optional<K> ReferenceXml::import_node<K>(std::string_view) const;                                    \
    template std::optional<std::pair<K, pugi::xml_node>> ReferenceXml::find_and_read<K>(std::string_view) const;
VD_GENICAM_IMPORT(Boolean)
VD_GENICAM_IMPORT(Category)
VD_GENICAM_IMPORT(Command)
VD_GENICAM_IMPORT(Enumeration)
VD_GENICAM_IMPORT(Float)
VD_GENICAM_IMPORT(Integer)
VD_GENICAM_IMPORT(Port)
VD_GENICAM_IMPORT(Register)
VD_GENICAM_IMPORT(String)
#undef VD_GENICAM_IMPORT
template std::optional<std::pair<FloatReg, pugi::xml_node>>
    ReferenceXml::find_and_read<FloatReg>(std::string_view) const;
template std::optional<std::pair<IntReg, pugi::xml_node>> ReferenceXml::find_and_read<IntReg>(std::string_view) const;
template std::optional<std::pair<StringReg, pugi::xml_node>>
    ReferenceXml::find_and_read<StringReg>(std::string_view) const;


std::unique_ptr<ReferenceXml> load_reference_xml(const void* text, std::size_t size)
{
    auto ref = std::make_unique<ReferenceXml>();
    // Null or zero-length text skips parsing and leaves an empty document; the parse result is not
    // checked, so broken XML still gives whatever tree pugixml built.
    if (text != nullptr && size != 0)
        ref->document.load_buffer(text, size, pugi::parse_default, pugi::encoding_auto);
    // Without a top-level RegisterDescription root stays null and the index empty; build_index
    // must run after root is set.
    ref->root = ref->document.child("RegisterDescription");
    ref->build_index();
    return ref;
}

} // namespace genicam_gen
