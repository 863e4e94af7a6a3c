#include "XmlWriter.hpp"

#include "ReferenceXml.hpp"
#include "ValueTexts.hpp"

#include <cstdio>
#include <memory>

namespace genicam_gen {

namespace {

// Length of the character at the start of s when it is well-formed UTF-8 and
// a character that XML 1.0 allows; 0 otherwise.
std::size_t xml_char_length(std::string_view s)
{
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto continuation = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    if (c < 0x80)
        return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
    if (c >= 0xC2 && c <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!continuation(1) || !continuation(2))
            return 0;
        if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F)) // overlong form, surrogate
            return 0;
        if (c == 0xEF && b(1) == 0xBF && b(2) >= 0xBE) // U+FFFE, U+FFFF
            return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) > 0x8F)) // overlong form, above U+10FFFF
            return 0;
        return 4;
    }
    return 0;
}

bool is_xml_safe(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = xml_char_length(text.substr(i));
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

// Sets the text of t, repaired only when it needs it.
void set_text(pugi::xml_text t, std::string_view text)
{
    if (is_xml_safe(text)) {
        t.set(text.data(), text.size());
    } else {
        const std::string safe = xml_safe_text(text);
        t.set(safe.data(), safe.size());
    }
}

void add_text(pugi::xml_node parent, const char* name, std::string_view text)
{
    auto e = parent.append_child(name);
    if (!text.empty()) // no empty text node: an empty element prints as <X />
        set_text(e.text(), text);
}

void add_text(pugi::xml_node parent, const std::string& name, std::string_view text)
{
    add_text(parent, name.c_str(), text);
}

void add_attribute(pugi::xml_node e, const char* name, std::string_view value)
{
    auto a = e.append_attribute(name);
    if (is_xml_safe(value)) {
        a.set_value(value.data(), value.size());
    } else {
        const std::string safe = xml_safe_text(value);
        a.set_value(safe.data(), safe.size());
    }
}

// Clears an element so that an existing one can be rewritten.
void clear(pugi::xml_node e)
{
    while (e.first_attribute())
        e.remove_attribute(e.first_attribute());
    while (e.first_child())
        e.remove_child(e.first_child());
}

void text_if(pugi::xml_node e, const char* name, std::string_view text)
{
    if (!text.empty())
        add_text(e, name, text);
}

void link_if(pugi::xml_node e, const char* name, const link_elem& l) { text_if(e, name, l.Name); }

void link_list(pugi::xml_node e, const char* name, const links& list)
{
    for (const auto& l : list)
        add_text(e, name, l.Name);
}

template <class E>
void enum_if(pugi::xml_node e, const char* name, const std::optional<E>& v)
{
    if (v)
        add_text(e, name, to_text(*v));
}

void int_if(pugi::xml_node e, const char* name, const std::optional<std::int64_t>& v)
{
    if (v)
        add_text(e, name, format_decimal(*v));
}

void uint_if(pugi::xml_node e, const char* name, const std::optional<std::uint64_t>& v)
{
    if (v)
        add_text(e, name, format_decimal(*v));
}

std::string bool_text(bool v) { return v ? "1" : "0"; }
std::string int_text(std::int64_t v) { return format_decimal(v); }
std::string double_text(double v) { return format_double_precise(v); }
std::string string_text(const std::string& v) { return v; }

template <class T, class F>
void value_or_link(pugi::xml_node e, const char* name, const ValueOrLink<T>& v, F format)
{
    if (v.is_link())
        add_text(e, link_element_name(name), v.link.Name);
    else if (v.is_value())
        add_text(e, name, format(v.value));
}

// The node's Extension list plus its Default, when it has one.
template <class T, class F>
std::vector<ExtensionEntry> with_default(const NodeBase& node, const ValueOrLink<T>& def, F format)
{
    std::vector<ExtensionEntry> ext = node.Extension;
    if (def.is_link())
        ext.push_back({"pDefault", def.link.Name});
    else if (def.is_value())
        ext.push_back({"Default", format(def.value)});
    return ext;
}

template <class C, class F>
void formula_lists(pugi::xml_node e, const std::vector<FormulaVariable>& vars, const std::vector<C>& constants,
                   const std::vector<FormulaExpression>& expressions, F format)
{
    for (const auto& v : vars) {
        auto c = e.append_child("pVariable");
        add_attribute(c, "Name", v.name);
        set_text(c.text(), v.node.Name);
    }
    for (const auto& k : constants) {
        auto c = e.append_child("Constant");
        add_attribute(c, "Name", k.name);
        set_text(c.text(), format(k.value));
    }
    for (const auto& x : expressions) {
        auto c = e.append_child("Expression");
        add_attribute(c, "Name", x.name);
        set_text(c.text(), x.text);
    }
}

void start(pugi::xml_node e, const char* kind, const NodeBase& node, const std::vector<ExtensionEntry>& ext)
{
    clear(e);
    write_node_base(e, kind, node, ext);
}

// Pieces that several kinds write in the same order.

// Sign, Endianess, Unit, Representation, pSelected: IntReg and MaskedIntReg after their bits.
template <class K>
void int_reg_tail(pugi::xml_node e, const K& n)
{
    enum_if(e, "Sign", n.Sign);
    add_text(e, "Endianess", to_text(n.Endianess));
    text_if(e, "Unit", n.Unit);
    enum_if(e, "Representation", n.Representation);
    link_list(e, "pSelected", n.pSelected);
}

// Unit, Representation, DisplayNotation, DisplayPrecision of the floating kinds.
template <class K>
void float_display(pugi::xml_node e, const K& n)
{
    text_if(e, "Unit", n.Unit);
    enum_if(e, "Representation", n.Representation);
    enum_if(e, "DisplayNotation", n.DisplayNotation);
    int_if(e, "DisplayPrecision", n.DisplayPrecision);
}

// pInvalidator, Streamable and the formula lists: the start of the converters and swiss knives.
template <class K, class F>
void formula_start(pugi::xml_node e, const K& n, F format_constant)
{
    link_list(e, "pInvalidator", n.pInvalidator);
    enum_if(e, "Streamable", n.Streamable);
    formula_lists(e, n.pVariable, n.Constant, n.Expression, format_constant);
}

// FormulaTo, FormulaFrom, pValue of the two converters.
template <class K>
void converter_formulas(pugi::xml_node e, const K& n)
{
    add_text(e, "FormulaTo", n.FormulaTo);
    add_text(e, "FormulaFrom", n.FormulaFrom);
    link_if(e, "pValue", n.pValue);
}

} // namespace

// ---------------------------------------------------------------- small helpers
std::string xml_safe_text(std::string_view text)
{
    static constexpr std::string_view replacement = "\xEF\xBF\xBD"; // U+FFFD
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = xml_char_length(text.substr(i));
        if (n == 0) {
            out += replacement;
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

std::string link_element_name(std::string_view element_name)
{
    std::string r;
    r.reserve(element_name.size() + 1);
    r += 'p';
    r += element_name;
    return r;
}

std::string format_address(std::int64_t v)
{
    if (v < 0)
        return format_decimal(v);
    return "0x" + format_upper_hex(static_cast<std::uint64_t>(v));
}

std::string format_hex_bytes(std::uint64_t v)
{
    std::string t = format_upper_hex(v);
    if (t.size() % 2 != 0)
        t.insert(t.begin(), '0');
    return t;
}

std::string make_identifier(std::string_view text)
{
    std::string r;
    if (text.empty())
        return r;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto keep = [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_'; };
    r.reserve(text.size() + 1);
    if (!letter(text.front()))
        r += 'z';
    for (char c : text)
        r += keep(c) ? c : '_';
    return r;
}

void xml_string_writer::write(const void* data, std::size_t size)
{
    result.append(static_cast<const char*>(data), size);
}

std::string serialize_to_string(const pugi::xml_document& doc)
{
    xml_string_writer w;
    doc.print(w, "\t", pugi::format_indent, pugi::encoding_utf8, 0);
    return std::move(w.result);
}

// ---------------------------------------------------------------- common parts
void write_node_base(pugi::xml_node e, std::string_view kind_name, const NodeBase& node,
                     const std::vector<ExtensionEntry>& extension)
{
    e.set_name(std::string(kind_name).c_str());
    add_attribute(e, "Name", node.Name);
    if (node.NameSpace)
        add_attribute(e, "NameSpace", to_text(*node.NameSpace));
    if (node.MergePriority)
        add_attribute(e, "MergePriority", to_text(*node.MergePriority));
    if (node.ExposeStatic)
        add_attribute(e, "ExposeStatic", to_text(*node.ExposeStatic));
    if (!extension.empty()) {
        auto ext = e.append_child("Extension");
        for (const auto& x : extension)
            add_text(ext, x.name, x.text);
    }
    text_if(e, "ToolTip", node.ToolTip);
    text_if(e, "Description", node.Description);
    text_if(e, "DisplayName", node.DisplayName);
    enum_if(e, "Visibility", node.Visibility);
    text_if(e, "DocuURL", node.DocuURL);
    enum_if(e, "IsDeprecated", node.IsDeprecated);
    if (node.EventID)
        add_text(e, "EventID", format_hex_bytes(*node.EventID));
    link_if(e, "pIsImplemented", node.pIsImplemented);
    link_if(e, "pIsAvailable", node.pIsAvailable);
    link_if(e, "pIsLocked", node.pIsLocked);
    link_if(e, "pBlockPolling", node.pBlockPolling);
    enum_if(e, "ImposedAccessMode", node.ImposedAccessMode);
    link_list(e, "pError", node.pError);
    link_if(e, "pAlias", node.pAlias);
    link_if(e, "pCastAlias", node.pCastAlias);
}

void write_register_base(pugi::xml_node e, const RegisterBase& r)
{
    enum_if(e, "Streamable", r.Streamable);
    if (r.Address.empty() && r.pAddress.empty() && r.pIndex.empty()) {
        add_text(e, "Address", "0x0");
    } else {
        for (auto a : r.Address)
            add_text(e, "Address", format_address(a));
        link_list(e, "pAddress", r.pAddress);
        for (const auto& i : r.pIndex) {
            auto c = e.append_child("pIndex");
            set_text(c.text(), i.pIndex.Name);
            if (i.Offset)
                add_attribute(c, "Offset", format_address(*i.Offset));
            if (!i.pOffset.empty())
                add_attribute(c, "pOffset", i.pOffset.Name);
        }
    }
    if (r.Length.is_link())
        add_text(e, "pLength", r.Length.link.Name);
    else
        add_text(e, "Length", format_decimal(r.Length.value));
    add_text(e, "AccessMode", to_text(r.AccessMode));
    add_text(e, "pPort", r.pPort.empty() ? std::string_view{"Device"} : std::string_view{r.pPort.Name});
    enum_if(e, "Cachable", r.Cachable);
    uint_if(e, "PollingTime", r.PollingTime);
    link_list(e, "pInvalidator", r.pInvalidator);
}

// ---------------------------------------------------------------- kinds
void write_port(pugi::xml_node e, const Port& n)
{
    start(e, "Port", n, n.Extension);
    link_list(e, "pInvalidator", n.pInvalidator);
    value_or_link(e, "ChunkID", n.ChunkID, format_hex_bytes);
    enum_if(e, "CacheChunkData", n.CacheChunkData);
}

void write_int_reg(pugi::xml_node e, const IntReg& n)
{
    start(e, "IntReg", n, n.Extension);
    write_register_base(e, n);
    int_reg_tail(e, n);
}

void write_float_reg(pugi::xml_node e, const FloatReg& n)
{
    start(e, "FloatReg", n, n.Extension);
    write_register_base(e, n);
    add_text(e, "Endianess", to_text(n.Endianess));
    float_display(e, n);
}

void write_string_reg(pugi::xml_node e, const StringReg& n)
{
    start(e, "StringReg", n, n.Extension);
    write_register_base(e, n);
}

void write_masked_int_reg(pugi::xml_node e, const MaskedIntReg& n)
{
    start(e, "MaskedIntReg", n, n.Extension);
    write_register_base(e, n);
    auto hex = [](std::uint64_t v) { return "0x" + format_upper_hex(v); };
    if (const auto* bit = std::get_if<std::uint64_t>(&n.bits)) {
        add_text(e, "Bit", hex(*bit));
    } else {
        const auto& range = std::get<BitRange>(n.bits);
        add_text(e, "LSB", hex(range.LSB));
        add_text(e, "MSB", hex(range.MSB));
    }
    int_reg_tail(e, n);
}

void write_register(pugi::xml_node e, const Register& n)
{
    start(e, "Register", n, n.Extension);
    write_register_base(e, n);
}

void write_boolean(pugi::xml_node e, const Boolean& n)
{
    start(e, "Boolean", n, with_default(n, n.Default, bool_text));
    link_list(e, "pInvalidator", n.pInvalidator);
    enum_if(e, "Streamable", n.Streamable);
    value_or_link(e, "Value", n.Value, bool_text);
    int_if(e, "OnValue", n.OnValue);
    int_if(e, "OffValue", n.OffValue);
    link_list(e, "pSelected", n.pSelected);
}

void write_string(pugi::xml_node e, const String& n)
{
    start(e, "String", n, n.Extension);
    link_list(e, "pInvalidator", n.pInvalidator);
    enum_if(e, "Streamable", n.Streamable);
    value_or_link(e, "Value", n.Value, string_text);
}

void write_command(pugi::xml_node e, const Command& n)
{
    start(e, "Command", n, n.Extension);
    link_list(e, "pInvalidator", n.pInvalidator);
    value_or_link(e, "Value", n.Value, int_text);
    value_or_link(e, "CommandValue", n.CommandValue, int_text);
    uint_if(e, "PollingTime", n.PollingTime);
}

void write_integer(pugi::xml_node e, const Integer& n)
{
    start(e, "Integer", n, with_default(n, n.Default, int_text));
    link_list(e, "pInvalidator", n.pInvalidator);
    enum_if(e, "Streamable", n.Streamable);
    link_list(e, "pValueCopy", n.pValueCopy);
    value_or_link(e, "Value", n.Value, int_text);
    link_list(e, "pValueCopy", n.pValueCopyAfter);
    value_or_link(e, "Min", n.Min, int_text);
    value_or_link(e, "Max", n.Max, int_text);
    value_or_link(e, "Inc", n.Inc, int_text);
    text_if(e, "Unit", n.Unit);
    enum_if(e, "Representation", n.Representation);
    if (!n.ValidValueSet.empty()) {
        std::string set;
        for (auto v : n.ValidValueSet) {
            if (!set.empty())
                set += ';';
            set += format_decimal(v);
        }
        add_text(e, "ValidValueSet", set);
    }
    link_list(e, "pSelected", n.pSelected);
}

void write_float(pugi::xml_node e, const Float& n)
{
    start(e, "Float", n, with_default(n, n.Default, format_double_fixed));
    link_list(e, "pInvalidator", n.pInvalidator);
    enum_if(e, "Streamable", n.Streamable);
    value_or_link(e, "Value", n.Value, double_text);
    value_or_link(e, "Min", n.Min, double_text);
    value_or_link(e, "Max", n.Max, double_text);
    value_or_link(e, "Inc", n.Inc, double_text);
    float_display(e, n);
}

void write_enumeration(pugi::xml_node e, const Enumeration& n)
{
    start(e, "Enumeration", n, with_default(n, n.Default, int_text));
    link_list(e, "pInvalidator", n.pInvalidator);
    enum_if(e, "Streamable", n.Streamable);
    for (const auto& entry : n.EnumEntry) {
        auto c = e.append_child("EnumEntry");
        write_node_base(c, "EnumEntry", entry, entry.Extension);
        link_list(c, "pInvalidator", entry.pInvalidator);
        add_text(c, "Value", format_decimal(entry.Value));
        if (entry.NumericValue)
            add_text(c, "NumericValue", format_double_fixed(*entry.NumericValue));
        text_if(c, "Symbolic", entry.Symbolic);
        enum_if(c, "IsSelfClearing", entry.IsSelfClearing);
    }
    value_or_link(e, "Value", n.Value, int_text);
    link_list(e, "pSelected", n.pSelected);
    uint_if(e, "PollingTime", n.PollingTime);
}

void write_category(pugi::xml_node e, const Category& n)
{
    start(e, "Category", n, n.Extension);
    link_list(e, "pInvalidator", n.pInvalidator);
    link_list(e, "pFeature", n.pFeature);
}

void write_int_converter(pugi::xml_node e, const IntConverter& n)
{
    start(e, "IntConverter", n, n.Extension);
    formula_start(e, n, int_text);
    converter_formulas(e, n);
    text_if(e, "Unit", n.Unit);
    enum_if(e, "Representation", n.Representation);
    enum_if(e, "Slope", n.Slope);
}

void write_converter(pugi::xml_node e, const Converter& n)
{
    start(e, "Converter", n, n.Extension);
    formula_start(e, n, format_double_fixed);
    converter_formulas(e, n);
    float_display(e, n);
    enum_if(e, "Slope", n.Slope);
    enum_if(e, "IsLinear", n.IsLinear);
}

void write_int_swiss_knife(pugi::xml_node e, const IntSwissKnife& n)
{
    start(e, "IntSwissKnife", n, n.Extension);
    formula_start(e, n, int_text);
    add_text(e, "Formula", n.Formula);
    text_if(e, "Unit", n.Unit);
    enum_if(e, "Representation", n.Representation);
}

void write_swiss_knife(pugi::xml_node e, const SwissKnife& n)
{
    start(e, "SwissKnife", n, n.Extension);
    formula_start(e, n, format_double_fixed);
    add_text(e, "Formula", n.Formula);
    float_display(e, n);
}

void write_node(pugi::xml_node e, const Node& node)
{
    std::visit(
        [e](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Port>) write_port(e, k);
            else if constexpr (std::is_same_v<K, IntReg>) write_int_reg(e, k);
            else if constexpr (std::is_same_v<K, FloatReg>) write_float_reg(e, k);
            else if constexpr (std::is_same_v<K, StringReg>) write_string_reg(e, k);
            else if constexpr (std::is_same_v<K, MaskedIntReg>) write_masked_int_reg(e, k);
            else if constexpr (std::is_same_v<K, Register>) write_register(e, k);
            else if constexpr (std::is_same_v<K, Boolean>) write_boolean(e, k);
            else if constexpr (std::is_same_v<K, String>) write_string(e, k);
            else if constexpr (std::is_same_v<K, Command>) write_command(e, k);
            else if constexpr (std::is_same_v<K, Integer>) write_integer(e, k);
            else if constexpr (std::is_same_v<K, Float>) write_float(e, k);
            else if constexpr (std::is_same_v<K, Enumeration>) write_enumeration(e, k);
            else if constexpr (std::is_same_v<K, Category>) write_category(e, k);
            else if constexpr (std::is_same_v<K, IntConverter>) write_int_converter(e, k);
            else if constexpr (std::is_same_v<K, Converter>) write_converter(e, k);
            else if constexpr (std::is_same_v<K, IntSwissKnife>) write_int_swiss_knife(e, k);
            else write_swiss_knife(e, k);
        },
        static_cast<const NodeVariant&>(node));
}

pugi::xml_node append_node(pugi::xml_node parent, const Node& node)
{
    auto e = parent.append_child(pugi::node_element);
    write_node(e, node);
    return e;
}

// ---------------------------------------------------------------- document
void write_register_description(pugi::xml_node e, const RegisterDescription& h)
{
    clear(e);
    e.set_name("RegisterDescription");
    // The schema wants a name here, so an empty one gets the "z" that
    // make_identifier puts before any text that starts with no letter.
    const auto root_name = [](const std::string& text) {
        return text.empty() ? std::string("z") : make_identifier(text);
    };
    add_attribute(e, "ModelName", root_name(h.ModelName));
    add_attribute(e, "VendorName", root_name(h.VendorName));
    if (!h.ToolTip.empty())
        add_attribute(e, "ToolTip", h.ToolTip);
    add_attribute(e, "StandardNameSpace", to_text(h.StandardNameSpace));
    add_attribute(e, "SchemaMajorVersion", "1");
    add_attribute(e, "SchemaMinorVersion", "1");
    add_attribute(e, "SchemaSubMinorVersion", "0");
    add_attribute(e, "MajorVersion", format_decimal(h.MajorVersion));
    add_attribute(e, "MinorVersion", format_decimal(h.MinorVersion));
    add_attribute(e, "SubMinorVersion", format_decimal(h.SubMinorVersion));
    add_attribute(e, "ProductGuid", guid_text(h.ProductGuid));
    add_attribute(e, "VersionGuid", guid_text(h.VersionGuid));
    add_attribute(e, "xmlns", genapi_namespace_uri);
    add_attribute(e, "xmlns:xsi", xsi_namespace_uri);
    add_attribute(e, "xsi:schemaLocation", genapi_schema_location);
}

void fill_xml_document(const Document& doc, const RegisterDescription& header, pugi::xml_document& out)
{
    auto decl = out.append_child(pugi::node_declaration);
    decl.set_name("xml");
    decl.append_attribute("version").set_value("1.0");
    auto root = out.append_child(pugi::node_element);
    write_register_description(root, header);
    for (const auto& n : doc)
        append_node(root, n);
}

std::string to_xml_string(const Document& doc, const RegisterDescription& header)
{
    pugi::xml_document out;
    fill_xml_document(doc, header, out);
    return serialize_to_string(out);
}

void update_xml_document(const Document& doc, pugi::xml_node node)
{
    pugi::xml_node root = node.first_child();
    pugi::xml_node search = root;
    if (root && std::string_view{root.first_child().name()} == "RegisterDescription")
        search = root.first_child();
    for (const auto& n : doc) {
        if (auto e = find_named_child(search, n.name()))
            write_node(e, n);
        else
            append_node(root, n);
    }
}

void write_file_narrow(const std::string& path, const void* data, std::size_t size)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f)
        return;
    std::fwrite(data, 1, size, f.get());
}

} // namespace genicam_gen
