#pragma once
// Turns a Document and its header into GenApi schema 1.1 XML text. This is
// the one place that fixes the generated format; ReferenceXml reads it back.
#include "Nodes.hpp"

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace genicam_gen {

inline constexpr std::string_view genapi_namespace_uri = "http://www.genicam.org/GenApi/Version_1_1";
inline constexpr std::string_view xsi_namespace_uri = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr std::string_view genapi_schema_location =
    "http://www.genicam.org/GenApi/Version_1_1 http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd";

// The whole text: declaration, root element, one element per node. Written
// straight away, it is byte for byte what serialize_to_string prints of the
// tree that fill_xml_document builds.
std::string to_xml_string(const Document& doc, const RegisterDescription& header);
void fill_xml_document(const Document& doc, const RegisterDescription& header, pugi::xml_document& out);
void write_register_description(pugi::xml_node element, const RegisterDescription& header);

// Each writer clears the element and rewrites it as the node.
void write_port(pugi::xml_node element, const Port& node);
void write_int_reg(pugi::xml_node element, const IntReg& node);
void write_float_reg(pugi::xml_node element, const FloatReg& node);
void write_string_reg(pugi::xml_node element, const StringReg& node);
void write_masked_int_reg(pugi::xml_node element, const MaskedIntReg& node);
void write_register(pugi::xml_node element, const Register& node);
void write_boolean(pugi::xml_node element, const Boolean& node);
void write_string(pugi::xml_node element, const String& node);
void write_command(pugi::xml_node element, const Command& node);
void write_integer(pugi::xml_node element, const Integer& node);
void write_float(pugi::xml_node element, const Float& node);
void write_enumeration(pugi::xml_node element, const Enumeration& node);
void write_category(pugi::xml_node element, const Category& node);
void write_int_converter(pugi::xml_node element, const IntConverter& node);
void write_converter(pugi::xml_node element, const Converter& node);
void write_int_swiss_knife(pugi::xml_node element, const IntSwissKnife& node);
void write_swiss_knife(pugi::xml_node element, const SwissKnife& node);
// Writer of whichever kind the node holds.
void write_node(pugi::xml_node element, const Node& node);
// Appends a new child element to parent and writes the node into it.
pugi::xml_node append_node(pugi::xml_node parent, const Node& node);

void write_node_base(pugi::xml_node element, std::string_view kind_name, const NodeBase& node,
                     const std::vector<ExtensionEntry>& extension);
void write_register_base(pugi::xml_node element, const RegisterBase& node);

std::string link_element_name(std::string_view element_name); // "p" + name
// "0x{:X}" for 0 and above, signed decimal below.
std::string format_address(std::int64_t v);
// EventID and ChunkID: upper-case hexadecimal, padded to an even number of
// digits (the schema's hex type is a sequence of bytes).
std::string format_hex_bytes(std::uint64_t v);

// The text as XML 1.0 can carry it: every control character other than tab,
// line feed and carriage return, U+FFFE, U+FFFF and every byte that is no
// part of well-formed UTF-8 becomes U+FFFD. The writer passes every text and
// attribute value through it, so that an odd camera text never makes the
// whole description unreadable.
std::string xml_safe_text(std::string_view text);

// A valid GenApi name: "z" before a first byte that is no ASCII letter, every
// byte other than a letter, digit or "_" becomes "_". Idempotent.
std::string make_identifier(std::string_view text);

// Collects everything pugixml prints into one string.
struct xml_string_writer : pugi::xml_writer {
    std::string result;
    void write(const void* data, std::size_t size) override;
};
std::string serialize_to_string(const pugi::xml_document& doc);

// Rewrites the elements of an existing description in place (found by Name,
// also inside Groups) and appends those it lacks.
void update_xml_document(const Document& doc, pugi::xml_node node);

// Writes bytes to a file; does nothing when it cannot be opened.
void write_file_narrow(const std::string& path, const void* data, std::size_t size);

} // namespace genicam_gen
