#pragma once
// Reads GenApi elements back into nodes: the parsed reference document that a
// builder takes standard nodes from by Name, and one reader per node kind.
#include "Nodes.hpp"

#include <pugixml.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace genicam_gen {

template <class K>
concept ImportableKind = std::is_same_v<K, Boolean> || std::is_same_v<K, Category> || std::is_same_v<K, Command> ||
    std::is_same_v<K, Enumeration> || std::is_same_v<K, Float> || std::is_same_v<K, Integer> ||
    std::is_same_v<K, Port> || std::is_same_v<K, Register> || std::is_same_v<K, String>;
template <class K>
concept ReadableKind =
    ImportableKind<K> || std::is_same_v<K, FloatReg> || std::is_same_v<K, IntReg> || std::is_same_v<K, StringReg>;

// One parsed reference document. Look-ups give what a walk from the root in
// document order (descending into Groups) finds first; an index built once at
// load time answers them.
class ReferenceXml {
public:
    pugi::xml_document document;
    pugi::xml_node root; // top-level RegisterDescription; null when absent

    // The reference's node of kind K and that Name (the first such element;
    // nothing when its reader declines it).
    template <ImportableKind K>
    std::optional<K> import_node(std::string_view name) const;

    template <ReadableKind K>
    std::optional<std::pair<K, pugi::xml_node>> find_and_read(std::string_view name) const;

    // Name of the first Category that lists name in a pFeature; empty when none.
    std::string_view parent_category_name(std::string_view name) const;

    // The first element of that element name and Name (null when none).
    pugi::xml_node find(std::string_view element_name, std::string_view name) const;

    void build_index();

private:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::pair<std::string_view, std::string_view> k) const noexcept;
    };
    // (element name, Name) -> first element; feature Name -> first Category listing it.
    std::unordered_map<std::pair<std::string_view, std::string_view>, pugi::xml_node, KeyHash> elements_;
    std::unordered_map<std::string_view, pugi::xml_node> parents_;
};

// Parses the text (never fails: a broken text leaves whatever tree the parser built).
std::unique_ptr<ReferenceXml> load_reference_xml(const void* text, std::size_t size);

// The walks the index stands for (Group children searched recursively, first match).
pugi::xml_node find_element(pugi::xml_node parent, std::string_view element_name, std::string_view name);
pugi::xml_node find_parent_category(pugi::xml_node parent, std::string_view name);
// The first child element of parent of any kind whose Name equals name
// (Groups searched in place, document order); null when none.
pugi::xml_node find_named_child(pugi::xml_node parent, std::string_view name);
// As find_named_child, but starts inside a first child named RegisterDescription.
pugi::xml_node find_element_by_name(pugi::xml_node node, std::string_view name);

std::optional<int> node_kind_from_name(std::string_view element_name); // index 0-16
std::optional<int> element_kind_by_name(pugi::xml_node node, std::string_view name);

void read_node_base(pugi::xml_node element, NodeBase& node);
void read_register_base(pugi::xml_node element, RegisterBase& node);

std::optional<Port> read_port(pugi::xml_node element);
std::optional<IntReg> read_int_reg(pugi::xml_node element);
std::optional<FloatReg> read_float_reg(pugi::xml_node element);
std::optional<StringReg> read_string_reg(pugi::xml_node element);
std::optional<MaskedIntReg> read_masked_int_reg(pugi::xml_node element);
std::optional<Register> read_register(pugi::xml_node element);
std::optional<Boolean> read_boolean(pugi::xml_node element);
std::optional<String> read_string(pugi::xml_node element);
std::optional<Command> read_command(pugi::xml_node element);
std::optional<Integer> read_integer(pugi::xml_node element);
std::optional<Float> read_float(pugi::xml_node element);
std::optional<Enumeration> read_enumeration(pugi::xml_node element);
std::optional<Category> read_category(pugi::xml_node element);
std::optional<IntConverter> read_int_converter(pugi::xml_node element);
std::optional<Converter> read_converter(pugi::xml_node element);
std::optional<IntSwissKnife> read_int_swiss_knife(pugi::xml_node element);
std::optional<SwissKnife> read_swiss_knife(pugi::xml_node element);

std::optional<Node> read_any_node(pugi::xml_node element);
std::optional<Node> find_and_read_any(pugi::xml_node node, std::string_view name);
// Rewrites the element as the node (the writer of the node's kind).
void write_any_node(pugi::xml_node element, const Node& node);

} // namespace genicam_gen
