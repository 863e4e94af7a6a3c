/*
 * Writes a GenApi register description as XML from one set of templated writers that run on either
 * of two element kinds: a pugixml node through DomElement, or a string written front to back
 * through TextOut and TextElement. Each node kind's writer calls start, which clears the element
 * and writes the NodeBase part, then appends that kind's child elements in a fixed order, and
 * any_node picks the writer from the node's variant. fill_xml_document builds a fresh tree,
 * update_xml_document rewrites or appends nodes in an existing one, and to_xml_string produces the
 * printed text directly. Every text and attribute value passes through with_safe_text, which
 * replaces what XML 1.0 cannot carry with U+FFFD.
 */
#include "XmlWriter.hpp"

#include "ReferenceXml.hpp"
#include "ValueTexts.hpp"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace genicam_gen {

namespace {

// Length of the character at the start of s when it is well-formed UTF-8 and
// a character that XML 1.0 allows; 0 otherwise.
std::size_t xml_char_length(std::string_view s)
{
    // b reads bytes as unsigned so that the comparisons with 0x80 and above hold where char is
    // signed. continuation also checks the bound, so a sequence cut short at the end of s gives 0
    // instead of reading past it.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto continuation = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    // s must not be empty because b(0) is read without a check; both callers pass the suffix at an
    // index below the text's size.
    const unsigned char c = b(0);
    // Below 0x80 only the control characters under 0x20 fail, except tab, line feed and carriage
    // return; "\x01" gives 0, "A" gives 1, and 0x7F passes.
    if (c < 0x80)
        return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
    // 0xC0 and 0xC1 are left out because they could only start an overlong two-byte form; C3 A9
    // gives 2, C3 41 gives 0.
    if (c >= 0xC2 && c <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!continuation(1) || !continuation(2))
            return 0;
        // E0 followed by a byte below A0 would encode a value under U+0800, and ED followed by A0
        // to BF would encode U+D800 to U+DFFF.
        if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F)) // overlong form, surrogate
            return 0;
        // EF BF BE and EF BF BF are the two noncharacters at the top of the BMP; EF BF BD, U+FFFD
        // itself, still gives 3.
        if (c == 0xEF && b(1) == 0xBF && b(2) >= 0xBE) // U+FFFE, U+FFFF
            return 0;
        return 3;
    }
    // Lead bytes F5 to FF and stray continuation bytes 80 to BF match no branch and end at the
    // final 0.
    if (c >= 0xF0 && c <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        // F0 with a second byte below 90 would encode below U+10000; F4 with 90 or more would go
        // past U+10FFFF.
        if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) > 0x8F)) // overlong form, above U+10FFFF
            return 0;
        return 4;
    }
    return 0;
}

// Steps one whole character at a time and stops at the first that gives 0; an empty text is safe.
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

// A text as XML 1.0 can carry it: unchanged when it can, else repaired.
template <class F>
void with_safe_text(std::string_view text, F use)
{
    // Only an unsafe text pays for a repaired copy. safe lives only until the end of this branch,
    // so use must not keep the view it is given.
    if (is_xml_safe(text)) {
        use(text);
    } else {
        const std::string safe = xml_safe_text(text);
        use(std::string_view(safe));
    }
}

// The writers below work on either of two element kinds: a pugixml node
// (DomElement), or a place in a text written front to back (TextElement),
// which to_xml_string uses: the same text without building a document tree
// first. A TextElement takes its attributes before its content, and its
// children one after the other; the writers keep to that.
struct DomElement {
    // mutable so the const member functions can call pugixml's non-const setters; the writers pass
    // elements by const reference.
    mutable pugi::xml_node node; // a handle: changing the element leaves the handle as it is

    DomElement append_child(const char* name) const { return {node.append_child(name)}; }
    // Copied into a std::string because a string_view need not end in a terminating zero.
    void set_name(std::string_view name) const { node.set_name(std::string(name).c_str()); }
    void set_text(std::string_view text) const
    {
        // The text goes in with its length, so the view needs no terminating zero.
        with_safe_text(text, [&](std::string_view t) { node.text().set(t.data(), t.size()); });
    }
    void add_attribute(const char* name, std::string_view value) const
    {
        // Each call appends a new attribute, so giving the same name twice writes it twice.
        with_safe_text(value, [&](std::string_view v) { node.append_attribute(name).set_value(v.data(), v.size()); });
    }
    // Empties an existing element so that it can be rewritten.
    void clear() const
    {
        // The attributes and children go, but the element's name stays until set_name runs; that
        // lets an element found in an existing tree be rewritten in place.
        while (node.first_attribute())
            node.remove_attribute(node.first_attribute());
        while (node.first_child())
            node.remove_child(node.first_child());
    }
};

// Writes elements as pugixml prints a document with one tab per level and
// format_indent: each element on a line of its own, an element with only a
// text on one line, an empty one as <Name />; pugixml's escapes.
class TextOut {
public:
    // Only a reference to out is kept, so the string must outlive the writer; all output is
    // appended to its end.
    explicit TextOut(std::string& out) : out_(out) {}

    // A new child of the element at `depth` (0: the document); its name may
    // follow with name(). What is open deeper is closed first.
    std::size_t open(std::size_t depth, std::string_view name)
    {
        // Example: open(1, "X") while two elements are open writes the end of the depth-2 element,
        // closes the start tag of the depth-1 element with '>', pushes X and returns 2.
        close_to(depth);
        if (depth > 0)
            start_content(depth);
        open_.push_back(Open{});
        // An empty name leaves the start tag unwritten until name() is called; the root and each
        // node element are opened this way and named later by register_description or node_base.
        if (!name.empty())
            this->name(depth + 1, name);
        return depth + 1;
    }
    void name(std::size_t depth, std::string_view name)
    {
        Open& e = innermost(depth);
        // append_child("EnumEntry") names the element, and node_base then calls set_name with the
        // same name, which must do nothing.
        if (e.name == name)
            return; // named when it was made
        if (!e.name.empty())
            throw std::logic_error("XML text writer: an element is named twice");
        // The start tag goes on a new line with depth - 1 tabs, so the root follows the
        // declaration on a line of its own with no indentation.
        e.name = name;
        out_ += '\n';
        out_.append(depth - 1, '\t');
        out_ += '<';
        out_ += name;
    }
    void attribute(std::size_t depth, std::string_view name, std::string_view value)
    {
        Open& e = innermost(depth);
        // Once '>' has been written, an attribute can no longer be placed inside the start tag.
        if (e.content)
            throw std::logic_error("XML text writer: an attribute after the content");
        out_ += ' ';
        out_ += name;
        out_ += "=\"";
        escape(value, true);
        out_ += '"';
    }
    void text(std::size_t depth, std::string_view text)
    {
        Open& e = innermost(depth);
        if (e.content)
            throw std::logic_error("XML text writer: a text beside other content");
        // The text follows the '>' on the same line, and the text flag makes close_to put the end
        // tag right after it.
        start_content(depth);
        e.text = true;
        escape(text, false);
    }
    // Closes every element deeper than `depth`.
    void close_to(std::size_t depth)
    {
        // Example for an element at depth 2: with no content it ends as " />"; with children its
        // end tag is "\n\t</Name>"; with a text it is "</Name>" on the same line.
        while (open_.size() > depth) {
            const Open& e = open_.back();
            if (!e.content) {
                out_ += " />";
            } else {
                if (!e.text) {
                    out_ += '\n';
                    out_.append(open_.size() - 1, '\t');
                }
                out_ += "</";
                out_ += e.name;
                out_ += '>';
            }
            open_.pop_back();
        }
    }

private:
    struct Open {
        std::string name;
        bool content = false; // the start tag is closed
        bool text = false;
    };

    // Only the deepest open element can be written to: after a child is opened, an attribute or
    // text for its parent throws until the child is closed.
    Open& innermost(std::size_t depth)
    {
        if (depth == 0 || depth != open_.size())
            throw std::logic_error("XML text writer: an element written out of order");
        return open_.back();
    }
    void start_content(std::size_t depth)
    {
        Open& e = innermost(depth);
        // An element holding a text cannot also take children.
        if (e.text)
            throw std::logic_error("XML text writer: an element beside a text");
        // The start tag is closed once, by the first child or text.
        if (!e.content)
            out_ += '>';
        e.content = true;
    }
    // pugixml's escapes: & < > in texts; & < " and tab, line feed, carriage
    // return in attribute values. The text is XML-safe: no other control
    // characters are left.
    void escape(std::string_view text, bool attribute)
    {
        // plain marks the start of the run not yet copied. Example: the text "a<b" appends "a",
        // then "&lt;", then the "b" left after the loop.
        std::size_t plain = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            const char* replacement = nullptr;
            switch (c) {
            case '&': replacement = "&amp;"; break;
            case '<': replacement = "&lt;"; break;
            // '>' stays raw in attribute values; '"', tab, line feed and carriage return stay raw
            // in texts.
            case '>': replacement = attribute ? nullptr : "&gt;"; break;
            case '"': replacement = attribute ? "&quot;" : nullptr; break;
            case '\t': replacement = attribute ? "&#09;" : nullptr; break;
            case '\n': replacement = attribute ? "&#10;" : nullptr; break;
            case '\r': replacement = attribute ? "&#13;" : nullptr; break;
            default: break;
            }
            if (replacement == nullptr)
                continue;
            out_.append(text, plain, i - plain);
            out_ += replacement;
            plain = i + 1;
        }
        out_.append(text, plain, text.size() - plain);
    }

    std::string& out_;
    // Its size is the current depth; open, innermost and close_to all depend on that.
    std::vector<Open> open_; // open_[d - 1] is the open element at depth d
};

// A plain value that addresses one element by its TextOut and depth; copies write to the same
// element.
struct TextElement {
    TextOut* out;
    std::size_t depth;

    // Opens the child at depth + 1, closing whatever was open deeper first.
    TextElement append_child(const char* name) const { return {out, out->open(depth, name)}; }
    void set_name(std::string_view name) const { out->name(depth, name); }
    void set_text(std::string_view text) const
    {
        with_safe_text(text, [&](std::string_view t) { out->text(depth, t); });
    }
    void add_attribute(const char* name, std::string_view value) const
    {
        with_safe_text(value, [&](std::string_view v) { out->attribute(depth, name, v); });
    }
    // Nothing to empty, since every TextElement comes fresh from open.
    void clear() const {} // always a new element
};

template <class E>
void add_text(const E& parent, const char* name, std::string_view text)
{
    // The child is appended even for an empty text, so add_text always writes the element.
    auto e = parent.append_child(name);
    if (!text.empty()) // no empty text node: an empty element prints as <X />
        e.set_text(text);
}

template <class E>
void add_text(const E& parent, const std::string& name, std::string_view text)
{
    // For names held in std::string, such as the entries of an Extension list.
    add_text(parent, name.c_str(), text);
}

template <class E>
void text_if(const E& e, const char* name, std::string_view text)
{
    // Unlike add_text, an empty text writes no element at all.
    if (!text.empty())
        add_text(e, name, text);
}

template <class E>
void link_if(const E& e, const char* name, const link_elem& l)
{
    // An unset link, with an empty Name, writes nothing.
    text_if(e, name, l.Name);
}

template <class E>
void link_list(const E& e, const char* name, const links& list)
{
    // One element per entry, written in the list's order; entries with an empty Name still give an
    // empty element.
    for (const auto& l : list)
        add_text(e, name, l.Name);
}

template <class E, class V>
void enum_if(const E& e, const char* name, const std::optional<V>& v)
{
    // A value outside its type's row has an empty text and prints as <Name />.
    if (v)
        add_text(e, name, to_text(*v));
}

template <class E>
void int_if(const E& e, const char* name, const std::optional<std::int64_t>& v)
{
    if (v)
        add_text(e, name, format_decimal(*v));
}

template <class E>
void uint_if(const E& e, const char* name, const std::optional<std::uint64_t>& v)
{
    if (v)
        add_text(e, name, format_decimal(*v));
}

// Boolean values print as "1" and "0", one of the two forms parse_boolean accepts.
std::string bool_text(bool v) { return v ? "1" : "0"; }
std::string int_text(std::int64_t v) { return format_decimal(v); }
std::string double_text(double v) { return format_double_precise(v); }
std::string string_text(const std::string& v) { return v; }

template <class E, class T, class F>
void value_or_link(const E& e, const char* name, const ValueOrLink<T>& v, F format)
{
    // A link wins over a value and gets the name with a leading "p", so "Value" becomes "pValue";
    // with neither set nothing is written.
    if (v.is_link())
        add_text(e, link_element_name(name), v.link.Name);
    else if (v.is_value())
        add_text(e, name, format(v.value));
}

// The node's Extension list plus its Default, when it has one.
template <class T, class F>
std::vector<ExtensionEntry> with_default(const NodeBase& node, const ValueOrLink<T>& def, F format)
{
    // A copy, so the node's own list is unchanged; the Default entry goes after the existing
    // entries.
    std::vector<ExtensionEntry> ext = node.Extension;
    if (def.is_link())
        ext.push_back({"pDefault", def.link.Name});
    else if (def.is_value())
        ext.push_back({"Default", format(def.value)});
    return ext;
}

// Variables, then constants, then expressions; in each one the Name attribute is added before the
// text, the order a TextElement needs.
template <class E, class C, class F>
void formula_lists(const E& e, const std::vector<FormulaVariable>& vars, const std::vector<C>& constants,
                   const std::vector<FormulaExpression>& expressions, F format)
{
    for (const auto& v : vars) {
        auto c = e.append_child("pVariable");
        c.add_attribute("Name", v.name);
        c.set_text(v.node.Name);
    }
    for (const auto& k : constants) {
        auto c = e.append_child("Constant");
        c.add_attribute("Name", k.name);
        c.set_text(format(k.value));
    }
    for (const auto& x : expressions) {
        auto c = e.append_child("Expression");
        c.add_attribute("Name", x.name);
        c.set_text(x.text);
    }
}


// Pieces that several kinds write in the same order.

// Sign, Endianess, Unit, Representation, pSelected: IntReg and MaskedIntReg after their bits.
template <class E, class K>
void int_reg_tail(const E& e, const K& n)
{
    // Endianess is always written, while the optional members beside it are only written when set.
    enum_if(e, "Sign", n.Sign);
    add_text(e, "Endianess", to_text(n.Endianess));
    text_if(e, "Unit", n.Unit);
    enum_if(e, "Representation", n.Representation);
    link_list(e, "pSelected", n.pSelected);
}

// Unit, Representation, DisplayNotation, DisplayPrecision of the floating kinds.
template <class E, class K>
void float_display(const E& e, const K& n)
{
    text_if(e, "Unit", n.Unit);
    enum_if(e, "Representation", n.Representation);
    enum_if(e, "DisplayNotation", n.DisplayNotation);
    int_if(e, "DisplayPrecision", n.DisplayPrecision);
}

// pInvalidator, Streamable and the formula lists: the start of the converters and swiss knives.
template <class E, class K, class F>
void formula_start(const E& e, const K& n, F format_constant)
{
    // Example for an IntConverter: pInvalidator elements, Streamable, then pVariable, Constant and
    // Expression, before FormulaTo.
    link_list(e, "pInvalidator", n.pInvalidator);
    enum_if(e, "Streamable", n.Streamable);
    formula_lists(e, n.pVariable, n.Constant, n.Expression, format_constant);
}

// FormulaTo, FormulaFrom, pValue of the two converters.
template <class E, class K>
void converter_formulas(const E& e, const K& n)
{
    // Both formulas are written even when empty, as empty elements.
    add_text(e, "FormulaTo", n.FormulaTo);
    add_text(e, "FormulaFrom", n.FormulaFrom);
    link_if(e, "pValue", n.pValue);
}

} // namespace

// ---------------------------------------------------------------- small helpers
std::string xml_safe_text(std::string_view text)
{
    // U+FFFD encoded in UTF-8, three bytes.
    static constexpr std::string_view replacement = "\xEF\xBF\xBD"; // U+FFFD
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = xml_char_length(text.substr(i));
        // Only one byte is skipped per replacement. Example: E2 82 41 gives U+FFFD for E2, since
        // its third byte is no continuation, another for the lone 82, then "A".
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

// Example: "Value" gives "pValue", "Length" gives "pLength".
std::string link_element_name(std::string_view element_name)
{
    std::string r;
    r.reserve(element_name.size() + 1);
    r += 'p';
    r += element_name;
    return r;
}

// Negative values print in decimal, so -16 gives "-16"; others print as "0x" with upper-case hex,
// so 4096 gives "0x1000".
std::string format_address(std::int64_t v)
{
    if (v < 0)
        return format_decimal(v);
    return "0x" + format_upper_hex(static_cast<std::uint64_t>(v));
}

std::string format_hex_bytes(std::uint64_t v)
{
    std::string t = format_upper_hex(v);
    // Padded to whole bytes: 0xABC gives "0ABC".
    if (t.size() % 2 != 0)
        t.insert(t.begin(), '0');
    return t;
}

// Example: "3D Cam" gives "z3D_Cam"; "_x" also gets the 'z', since '_' is no letter; each byte of
// a non-ASCII character becomes its own '_'; an empty text stays empty.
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
    // Called by pugixml for each piece of printed output; the pieces accumulate in result.
    result.append(static_cast<const char*>(data), size);
}

std::string serialize_to_string(const pugi::xml_document& doc)
{
    xml_string_writer w;
    // One tab per level, with format_indent, in UTF-8, starting at depth 0.
    doc.print(w, "\t", pugi::format_indent, pugi::encoding_utf8, 0);
    return std::move(w.result);
}

// ---------------------------------------------------------------- the writers, for both element kinds
namespace {

template <class E>
void node_base(const E& e, std::string_view kind_name, const NodeBase& node,
               const std::vector<ExtensionEntry>& extension)
{
    // Name first, then the attributes, then the children: a TextElement takes no attribute once a
    // child has been opened.
    e.set_name(kind_name);
    e.add_attribute("Name", node.Name);
    if (node.NameSpace)
        e.add_attribute("NameSpace", to_text(*node.NameSpace));
    if (node.MergePriority)
        e.add_attribute("MergePriority", to_text(*node.MergePriority));
    if (node.ExposeStatic)
        e.add_attribute("ExposeStatic", to_text(*node.ExposeStatic));
    // The Extension element is only written when there are entries; each entry becomes a child
    // named by the entry's name.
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
    // EventID is written in hex padded to whole bytes, without "0x".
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

template <class E>
void start(const E& e, const char* kind, const NodeBase& node, const std::vector<ExtensionEntry>& ext)
{
    // Clearing first lets update_xml_document rewrite an existing element instead of adding to it.
    e.clear();
    node_base(e, kind, node, ext);
}

template <class E>
void register_base(const E& e, const RegisterBase& r)
{
    enum_if(e, "Streamable", r.Streamable);
    // With no Address, pAddress or pIndex, a single Address of 0x0 is written.
    if (r.Address.empty() && r.pAddress.empty() && r.pIndex.empty()) {
        add_text(e, "Address", "0x0");
    } else {
        for (auto a : r.Address)
            add_text(e, "Address", format_address(a));
        link_list(e, "pAddress", r.pAddress);
        for (const auto& i : r.pIndex) {
            auto c = e.append_child("pIndex");
            if (i.Offset)
                c.add_attribute("Offset", format_address(*i.Offset));
            if (!i.pOffset.empty())
                c.add_attribute("pOffset", i.pOffset.Name);
            c.set_text(i.pIndex.Name);
        }
    }
    // When Length is not a link its value is written, so every register has a Length or a pLength.
    if (r.Length.is_link())
        add_text(e, "pLength", r.Length.link.Name);
    else
        add_text(e, "Length", format_decimal(r.Length.value));
    add_text(e, "AccessMode", to_text(r.AccessMode));
    // An empty pPort is written as "Device".
    add_text(e, "pPort", r.pPort.empty() ? std::string_view{"Device"} : std::string_view{r.pPort.Name});
    enum_if(e, "Cachable", r.Cachable);
    uint_if(e, "PollingTime", r.PollingTime);
    link_list(e, "pInvalidator", r.pInvalidator);
}

template <class E>
void port(const E& e, const Port& n)
{
    start(e, "Port", n, n.Extension);
    link_list(e, "pInvalidator", n.pInvalidator);
    value_or_link(e, "ChunkID", n.ChunkID, format_hex_bytes);
    enum_if(e, "CacheChunkData", n.CacheChunkData);
}

template <class E>
void int_reg(const E& e, const IntReg& n)
{
    start(e, "IntReg", n, n.Extension);
    register_base(e, n);
    int_reg_tail(e, n);
}

template <class E>
void float_reg(const E& e, const FloatReg& n)
{
    start(e, "FloatReg", n, n.Extension);
    register_base(e, n);
    // FloatReg writes Endianess after the register part and before the display elements.
    add_text(e, "Endianess", to_text(n.Endianess));
    float_display(e, n);
}

template <class E>
void string_reg(const E& e, const StringReg& n)
{
    start(e, "StringReg", n, n.Extension);
    register_base(e, n);
}

template <class E>
void masked_int_reg(const E& e, const MaskedIntReg& n)
{
    start(e, "MaskedIntReg", n, n.Extension);
    register_base(e, n);
    // Bit, LSB and MSB print as "0x" with upper-case hex: 5 gives "0x5".
    auto hex = [](std::uint64_t v) { return "0x" + format_upper_hex(v); };
    // bits holds either one bit number or a BitRange; the range writes LSB before MSB.
    if (const auto* bit = std::get_if<std::uint64_t>(&n.bits)) {
        add_text(e, "Bit", hex(*bit));
    } else {
        const auto& range = std::get<BitRange>(n.bits);
        add_text(e, "LSB", hex(range.LSB));
        add_text(e, "MSB", hex(range.MSB));
    }
    int_reg_tail(e, n);
}

template <class E>
void register_(const E& e, const Register& n)
{
    start(e, "Register", n, n.Extension);
    register_base(e, n);
}

template <class E>
void boolean(const E& e, const Boolean& n)
{
    // The Default goes into the Extension element, written as "1" or "0" like the Value.
    start(e, "Boolean", n, with_default(n, n.Default, bool_text));
    link_list(e, "pInvalidator", n.pInvalidator);
    enum_if(e, "Streamable", n.Streamable);
    value_or_link(e, "Value", n.Value, bool_text);
    int_if(e, "OnValue", n.OnValue);
    int_if(e, "OffValue", n.OffValue);
    link_list(e, "pSelected", n.pSelected);
}

template <class E>
void string(const E& e, const String& n)
{
    start(e, "String", n, n.Extension);
    link_list(e, "pInvalidator", n.pInvalidator);
    enum_if(e, "Streamable", n.Streamable);
    value_or_link(e, "Value", n.Value, string_text);
}

template <class E>
void command(const E& e, const Command& n)
{
    start(e, "Command", n, n.Extension);
    link_list(e, "pInvalidator", n.pInvalidator);
    value_or_link(e, "Value", n.Value, int_text);
    value_or_link(e, "CommandValue", n.CommandValue, int_text);
    uint_if(e, "PollingTime", n.PollingTime);
}

template <class E>
void integer(const E& e, const Integer& n)
{
    start(e, "Integer", n, with_default(n, n.Default, int_text));
    link_list(e, "pInvalidator", n.pInvalidator);
    enum_if(e, "Streamable", n.Streamable);
    // pValueCopyAfter is also written as pValueCopy elements, after the Value, so the two lists
    // are told apart only by their position.
    link_list(e, "pValueCopy", n.pValueCopy);
    value_or_link(e, "Value", n.Value, int_text);
    link_list(e, "pValueCopy", n.pValueCopyAfter);
    value_or_link(e, "Min", n.Min, int_text);
    value_or_link(e, "Max", n.Max, int_text);
    value_or_link(e, "Inc", n.Inc, int_text);
    text_if(e, "Unit", n.Unit);
    enum_if(e, "Representation", n.Representation);
    if (!n.ValidValueSet.empty()) {
        // Joined with ';' and no spaces: {1, 2, 3} gives "1;2;3".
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

template <class E>
void float_(const E& e, const Float& n)
{
    // The Default is formatted with "%f" while Value, Min, Max and Inc use "%.17g": 0.1 gives
    // "0.100000" in Extension but "0.10000000000000001" in Value.
    start(e, "Float", n, with_default(n, n.Default, format_double_fixed));
    link_list(e, "pInvalidator", n.pInvalidator);
    enum_if(e, "Streamable", n.Streamable);
    value_or_link(e, "Value", n.Value, double_text);
    value_or_link(e, "Min", n.Min, double_text);
    value_or_link(e, "Max", n.Max, double_text);
    value_or_link(e, "Inc", n.Inc, double_text);
    float_display(e, n);
}

template <class E>
void enumeration(const E& e, const Enumeration& n)
{
    start(e, "Enumeration", n, with_default(n, n.Default, int_text));
    link_list(e, "pInvalidator", n.pInvalidator);
    enum_if(e, "Streamable", n.Streamable);
    for (const auto& entry : n.EnumEntry) {
        auto c = e.append_child("EnumEntry");
        // The entry goes through the same node_base as any node; the name given by append_child
        // matches, so set_name has nothing to change.
        node_base(c, "EnumEntry", entry, entry.Extension);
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

template <class E>
void category(const E& e, const Category& n)
{
    start(e, "Category", n, n.Extension);
    link_list(e, "pInvalidator", n.pInvalidator);
    link_list(e, "pFeature", n.pFeature);
}

template <class E>
void int_converter(const E& e, const IntConverter& n)
{
    start(e, "IntConverter", n, n.Extension);
    formula_start(e, n, int_text);
    converter_formulas(e, n);
    text_if(e, "Unit", n.Unit);
    enum_if(e, "Representation", n.Representation);
    enum_if(e, "Slope", n.Slope);
}

template <class E>
void converter(const E& e, const Converter& n)
{
    start(e, "Converter", n, n.Extension);
    formula_start(e, n, format_double_fixed);
    converter_formulas(e, n);
    float_display(e, n);
    enum_if(e, "Slope", n.Slope);
    enum_if(e, "IsLinear", n.IsLinear);
}

template <class E>
void int_swiss_knife(const E& e, const IntSwissKnife& n)
{
    start(e, "IntSwissKnife", n, n.Extension);
    formula_start(e, n, int_text);
    add_text(e, "Formula", n.Formula);
    text_if(e, "Unit", n.Unit);
    enum_if(e, "Representation", n.Representation);
}

template <class E>
void swiss_knife(const E& e, const SwissKnife& n)
{
    start(e, "SwissKnife", n, n.Extension);
    formula_start(e, n, format_double_fixed);
    add_text(e, "Formula", n.Formula);
    float_display(e, n);
}

template <class E>
void any_node(const E& e, const Node& node)
{
    // Chooses the writer for the alternative held; the last branch takes every alternative not
    // named above.
    std::visit(
        [&e](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Port>)
                port(e, k);
            else if constexpr (std::is_same_v<K, IntReg>)
                int_reg(e, k);
            else if constexpr (std::is_same_v<K, FloatReg>)
                float_reg(e, k);
            else if constexpr (std::is_same_v<K, StringReg>)
                string_reg(e, k);
            else if constexpr (std::is_same_v<K, MaskedIntReg>)
                masked_int_reg(e, k);
            else if constexpr (std::is_same_v<K, Register>)
                register_(e, k);
            else if constexpr (std::is_same_v<K, Boolean>)
                boolean(e, k);
            else if constexpr (std::is_same_v<K, String>)
                string(e, k);
            else if constexpr (std::is_same_v<K, Command>)
                command(e, k);
            else if constexpr (std::is_same_v<K, Integer>)
                integer(e, k);
            else if constexpr (std::is_same_v<K, Float>)
                float_(e, k);
            else if constexpr (std::is_same_v<K, Enumeration>)
                enumeration(e, k);
            else if constexpr (std::is_same_v<K, Category>)
                category(e, k);
            else if constexpr (std::is_same_v<K, IntConverter>)
                int_converter(e, k);
            else if constexpr (std::is_same_v<K, Converter>)
                converter(e, k);
            else if constexpr (std::is_same_v<K, IntSwissKnife>)
                int_swiss_knife(e, k);
            else
                swiss_knife(e, k);
        },
        static_cast<const NodeVariant&>(node));
}

template <class E>
void register_description(const E& e, const RegisterDescription& h)
{
    // Clearing first lets an existing root element be rewritten in place.
    e.clear();
    e.set_name("RegisterDescription");
    // The schema wants a name here, so an empty one gets the "z" that
    // make_identifier puts before any text that starts with no letter.
    const auto root_name = [](const std::string& text) {
        // Example: an empty ModelName gives "z", "My Cam" gives "My_Cam".
        return text.empty() ? std::string("z") : make_identifier(text);
    };
    e.add_attribute("ModelName", root_name(h.ModelName));
    e.add_attribute("VendorName", root_name(h.VendorName));
    if (!h.ToolTip.empty())
        e.add_attribute("ToolTip", h.ToolTip);
    e.add_attribute("StandardNameSpace", to_text(h.StandardNameSpace));
    // The schema versions are fixed texts, not taken from h.
    e.add_attribute("SchemaMajorVersion", "1");
    e.add_attribute("SchemaMinorVersion", "1");
    e.add_attribute("SchemaSubMinorVersion", "0");
    e.add_attribute("MajorVersion", format_decimal(h.MajorVersion));
    e.add_attribute("MinorVersion", format_decimal(h.MinorVersion));
    e.add_attribute("SubMinorVersion", format_decimal(h.SubMinorVersion));
    e.add_attribute("ProductGuid", guid_text(h.ProductGuid));
    e.add_attribute("VersionGuid", guid_text(h.VersionGuid));
    // The namespace attributes go last, after every value attribute.
    e.add_attribute("xmlns", genapi_namespace_uri);
    e.add_attribute("xmlns:xsi", xsi_namespace_uri);
    e.add_attribute("xsi:schemaLocation", genapi_schema_location);
}

} // namespace

// ---------------------------------------------------------------- common parts
void write_node_base(pugi::xml_node e, std::string_view kind_name, const NodeBase& node,
                     const std::vector<ExtensionEntry>& extension)
{
    // Each public writer wraps the pugixml handle in a DomElement and runs the shared template on
    // it.
    node_base(DomElement{e}, kind_name, node, extension);
}

void write_register_base(pugi::xml_node e, const RegisterBase& r) { register_base(DomElement{e}, r); }

// ---------------------------------------------------------------- kinds
void write_port(pugi::xml_node e, const Port& n) { port(DomElement{e}, n); }
void write_int_reg(pugi::xml_node e, const IntReg& n) { int_reg(DomElement{e}, n); }
void write_float_reg(pugi::xml_node e, const FloatReg& n) { float_reg(DomElement{e}, n); }
void write_string_reg(pugi::xml_node e, const StringReg& n) { string_reg(DomElement{e}, n); }
void write_masked_int_reg(pugi::xml_node e, const MaskedIntReg& n) { masked_int_reg(DomElement{e}, n); }
void write_register(pugi::xml_node e, const Register& n) { register_(DomElement{e}, n); }
void write_boolean(pugi::xml_node e, const Boolean& n) { boolean(DomElement{e}, n); }
void write_string(pugi::xml_node e, const String& n) { string(DomElement{e}, n); }
void write_command(pugi::xml_node e, const Command& n) { command(DomElement{e}, n); }
void write_integer(pugi::xml_node e, const Integer& n) { integer(DomElement{e}, n); }
void write_float(pugi::xml_node e, const Float& n) { float_(DomElement{e}, n); }
void write_enumeration(pugi::xml_node e, const Enumeration& n) { enumeration(DomElement{e}, n); }
void write_category(pugi::xml_node e, const Category& n) { category(DomElement{e}, n); }
void write_int_converter(pugi::xml_node e, const IntConverter& n) { int_converter(DomElement{e}, n); }
void write_converter(pugi::xml_node e, const Converter& n) { converter(DomElement{e}, n); }
void write_int_swiss_knife(pugi::xml_node e, const IntSwissKnife& n) { int_swiss_knife(DomElement{e}, n); }
void write_swiss_knife(pugi::xml_node e, const SwissKnife& n) { swiss_knife(DomElement{e}, n); }
void write_node(pugi::xml_node e, const Node& node) { any_node(DomElement{e}, node); }

// The new element has no name yet; start gives it the kind's name through set_name.
pugi::xml_node append_node(pugi::xml_node parent, const Node& node)
{
    auto e = parent.append_child(pugi::node_element);
    write_node(e, node);
    return e;
}

// ---------------------------------------------------------------- document
void write_register_description(pugi::xml_node e, const RegisterDescription& h)
{
    register_description(DomElement{e}, h);
}

void fill_xml_document(const Document& doc, const RegisterDescription& header, pugi::xml_document& out)
{
    // The declaration carries only version="1.0".
    auto decl = out.append_child(pugi::node_declaration);
    decl.set_name("xml");
    decl.append_attribute("version").set_value("1.0");
    // The root element is appended after the declaration and named by write_register_description.
    auto root = out.append_child(pugi::node_element);
    write_register_description(root, header);
    for (const auto& n : doc)
        append_node(root, n);
}

// The declaration, the root with its attributes, and each node as one child of the root, in doc's
// order.
std::string to_xml_string(const Document& doc, const RegisterDescription& header)
{
    // The text serialize_to_string would print of fill_xml_document's tree,
    // written straight away: a remote device's description of several
    // hundred features builds in a fraction of the time.
    std::string text;
    // Only a first capacity, about 512 bytes per node; the string still grows beyond it.
    text.reserve(4096 + 512 * doc.size());
    text += "<?xml version=\"1.0\"?>";
    TextOut out(text);
    // Opened unnamed at depth 0, so root.depth is 1; register_description then names it and adds
    // its attributes.
    const TextElement root{&out, out.open(0, {})};
    register_description(root, header);
    for (const auto& n : doc)
        any_node(TextElement{&out, out.open(root.depth, {})}, n);
    // Closes every element still open, the root last; the final line feed follows the root's end
    // tag.
    out.close_to(0);
    text += '\n';
    return text;
}

void update_xml_document(const Document& doc, pugi::xml_node node)
{
    // The search starts at node's first child; when that child's own first child is named
    // RegisterDescription, the search moves there.
    pugi::xml_node root = node.first_child();
    pugi::xml_node search = root;
    if (root && std::string_view{root.first_child().name()} == "RegisterDescription")
        search = root.first_child();
    // A node with a matching element is rewritten in place, keeping its position; one without is
    // appended at the end of root, not of search.
    for (const auto& n : doc) {
        if (auto e = find_named_child(search, n.name()))
            write_node(e, n);
        else
            append_node(root, n);
    }
}

void write_file_narrow(const std::string& path, const void* data, std::size_t size)
{
    // The file is closed by fclose when f leaves the function; when it cannot be opened, the
    // function returns without writing or reporting anything.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f)
        return;
    std::fwrite(data, 1, size, f.get());
}

} // namespace genicam_gen
