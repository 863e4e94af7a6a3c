#pragma once
// The object through which a module declares the features of its port: every
// feature node goes into a GenApi document (standard nodes taken from the
// module's reference description by Name), every register both into that
// document and into the port's register map. build_xml writes the document,
// serves it from the register map and names it with a "local:" URL.
#include "Error.hpp"
#include "RegisterDescriptionInfo.hpp"
#include "RegisterMap.hpp"

#include "Nodes.hpp"
#include "ReferenceXml.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace GenTL::Producer::Util {

// The register node kind behind a value of type T: FloatReg for double, IntReg otherwise.
template <class T>
using RegisterKindOf = std::conditional_t<std::is_same_v<T, double>, genicam_gen::FloatReg, genicam_gen::IntReg>;

struct GenApiInterfaceBuilder {
    RegisterMap* register_map;                            // the port's; outlives the builder
    genicam_gen::Document document;                       // generated nodes in XML order
    std::unique_ptr<genicam_gen::ReferenceXml> reference; // the module's reference description
    std::string port_node_name;                           // pPort of every register made here
    std::string extra_xml;                                // merged into the text when not empty
    RegisterDescriptionInfo info;

    // Parses the reference text (a broken text leaves only what parsed) and
    // adds the Port node of the given name.
    GenApiInterfaceBuilder(RegisterMap& map, const void* reference_xml, std::size_t reference_size,
                           std::string_view port_name, const RegisterDescriptionInfo& description_info);
    GenApiInterfaceBuilder(const GenApiInterfaceBuilder&) = delete;
    GenApiInterfaceBuilder& operator=(const GenApiInterfaceBuilder&) = delete;

    // ------------------------------------------------------------ node adders
    // The reference's node of that Name with its category chain, or a new
    // node holding only the Name (in no category). Adding a Name twice
    // appends two nodes.
    genicam_gen::Port& add_port(std::string_view name);
    genicam_gen::Boolean& add_boolean(std::string_view name);
    genicam_gen::Command& add_command(std::string_view name); // new: Value 0, CommandValue 1
    genicam_gen::String& add_string(std::string_view name);
    genicam_gen::Enumeration& add_enumeration(std::string_view name);
    genicam_gen::Float& add_float(std::string_view name);
    genicam_gen::Integer& add_integer(std::string_view name);

    // Append a finished node unchanged (no import, no category chain).
    genicam_gen::Boolean& add_boolean_node(genicam_gen::Boolean node);
    genicam_gen::Category& add_category_node(genicam_gen::Category node);
    genicam_gen::Enumeration& add_enumeration_node(genicam_gen::Enumeration node);
    // A new Port holding only its Name (for module event ports).
    genicam_gen::Port& add_port_node(std::string_view name);
    // A module event's data: Port "Event{name}Port" with the event id, a
    // 2-byte RO register "Event{name}Register" on it and the Integer
    // "Event{name}" reading that register.
    genicam_gen::Integer& add_event_feature(std::string_view name, std::uint64_t event_id);

    // Files name under its reference category, importing the categories the
    // document lacks up to the first one it has (or the root).
    void ensure_category_chain(std::string_view name);

    // ------------------------------------------------------------ register adders
    // Each appends a register node (pPort = port_node_name, the next free
    // address) and binds it in the register map. AccessMode follows the
    // callbacks: both RW, getter only RO, setter only WO, none RO.
    genicam_gen::IntReg& add_uint_register(std::string name, Getter<std::uint32_t> getter,
                                           Setter<std::uint32_t> setter);
    genicam_gen::IntReg& add_uint_register_ro(std::string name, Getter<std::uint32_t> getter);
    // Float registers are 8 bytes: a double carries every bound and value
    // an engine reads exactly, so what it reads it can write back.
    genicam_gen::FloatReg& add_float_register(std::string name, Getter<double> getter, Setter<double> setter);
    genicam_gen::FloatReg& add_float_register_ro(std::string name, Getter<double> getter);
    genicam_gen::IntReg& add_int64_register(std::string name, Getter<std::int64_t> getter, Setter<std::int64_t> setter);
    genicam_gen::IntReg& add_uint64_register(std::string name, Getter<std::uint64_t> getter,
                                             Setter<std::uint64_t> setter);
    genicam_gen::IntReg& add_bool_register(std::string name, Getter<bool> getter, Setter<bool> setter);
    genicam_gen::IntReg& add_bool_register_ro(std::string name, Getter<bool> getter);
    genicam_gen::IntReg& add_command_register(std::string name, CommandFunction execute); // WO, Length 1
    genicam_gen::Register& add_span_register(std::string name, std::uint64_t length, SpanReader read, SpanWriter write);
    genicam_gen::StringReg& add_string_func_register(std::string name, std::uint64_t length, StringGetter getter,
                                                     StringViewSetter setter = {});
    genicam_gen::StringReg& add_string_register_ro(std::string name, std::uint64_t length, StringBufferGetter getter);
    genicam_gen::StringReg& add_string_register(std::string name, std::uint64_t length, StringBufferGetter getter,
                                                StringBufferSetter setter); // always RW
    // Value registers: RW, NoCache, over a variable that must outlive the port.
    genicam_gen::IntReg& add_uint_value_register(std::string name, std::uint32_t& value, WriteHook on_write);
    genicam_gen::IntReg& add_int64_value_register(std::string name, std::int64_t& value, WriteHook on_write);
    genicam_gen::IntReg& add_uint64_value_register(std::string name, std::uint64_t& value, WriteHook on_write);
    genicam_gen::IntReg& add_bool_value_register(std::string name, bool& value, WriteHook on_write);
    genicam_gen::StringReg& add_string_value_register(std::string name, std::uint64_t length, std::string& value,
                                                      WriteHook on_write);

    // ------------------------------------------------------------ feature adders
    // The feature node, then a read-only register "<name>Register" over the
    // getter, the node's value linked to it.
    genicam_gen::Boolean& add_boolean_feature(std::string name, Getter<bool> getter);
    genicam_gen::Integer& add_integer_feature(std::string name, Getter<std::uint32_t> getter);
    genicam_gen::Integer& add_uint64_feature(std::string name, Getter<std::uint64_t> getter);
    genicam_gen::Integer& add_ipv4_feature(std::string name, Getter<std::uint32_t> getter);
    genicam_gen::Integer& add_mac_address_feature(std::string name, Getter<std::int64_t> getter);
    genicam_gen::Enumeration& add_enumeration_feature(std::string name, Getter<std::uint32_t> getter);
    genicam_gen::String& add_string_feature(std::string name, std::uint64_t length, StringBufferGetter getter);
    // For a text of any length that may change (a selected entry's text):
    // the String, then "<name>LengthRegister" (8 bytes, the text's size
    // with its NUL, never below min_length) and "<name>Register" (pLength
    // that register, in a range wide enough for any text). When the getter
    // fails, the length register answers its error too, except for
    // GC_ERR_NOT_AVAILABLE (the entry lacks that text): min_length then.
    genicam_gen::String& add_open_length_string_feature(std::string name, std::uint64_t min_length,
                                                        StringGetter getter);
    // The two registers of such a feature alone, under names of the caller's.
    genicam_gen::StringReg& add_open_length_string_register(std::string name, std::string length_name,
                                                            std::uint64_t min_length, StringGetter getter);
    genicam_gen::Float& add_float_feature(std::string name, Getter<double> getter);
    // The write-only register first, then the Command; returns the register.
    genicam_gen::IntReg& add_command_feature(std::string name, CommandFunction execute);

    // ------------------------------------------------------------ constants
    // Literal Value, ImposedAccessMode RO, no register.
    genicam_gen::Integer& add_constant_integer(std::string name, std::uint64_t value);
    genicam_gen::String& add_constant_string(std::string name, std::string value);
    // Reduced to the one entry of that Name (made with value 0 when missing);
    // the Value is that entry's.
    void add_constant_enumeration(std::string name, std::string_view entry);
    genicam_gen::EnumEntry& add_fixed_enumeration(std::string name, std::string_view entry);

    // Every register added so far becomes NoCache: for modules whose values
    // change through the module's own work, not through writes to its port.
    void make_registers_uncached();

    // Appends node's Name to the document's Category of that Name (once);
    // nothing when the document has no such Category.
    void add_to_category(const genicam_gen::NodeBase& node, std::string_view category);

    // ------------------------------------------------------------ finishing
    // Drops links to absent nodes, writes the text, stores it in the register
    // map at address and returns its "local:" URL.
    std::string build_xml(std::uint64_t address);
    // Writes the current text (links not yet pruned) to
    // "<prefix>-<port>-<hash>.xml" for inspection.
    void dump_xml_file(const std::string& prefix) const;

private:
    // The document as XML text: the header from info, the extra XML merged
    // in, and a VersionGuid derived from the content.
    std::string description_text() const;
    template <class K>
    K& take_or_make(std::string_view name);
    template <class Reg>
    Reg& new_register(std::string name, std::uint64_t length, genicam_gen::AccessMode mode);
    // The register of sizeof(T) bytes over a getter and a setter of T.
    template <class T>
    RegisterKindOf<T>& add_read_write_register(std::string name, Getter<T> getter, Setter<T> setter);
    // The RW, NoCache register of sizeof(T) bytes over a variable (uint64_t: Sign Unsigned).
    template <class T>
    genicam_gen::IntReg& add_value_register(std::string name, T& value, WriteHook on_write);
};

// The length of a string register for a text of that size fixed for the
// port's life: room for the text and its NUL, and never less than `least`
// (the usual 256 bytes).
constexpr std::uint64_t text_register_length(std::size_t text_size, std::uint64_t least = 256)
{
    const std::uint64_t needed = static_cast<std::uint64_t>(text_size) + 1;
    return needed < least ? least : needed;
}

// The same for the text a string query (buffer, size) answers now, asked
// for its size; a query that answers no text counts as an empty one.
std::uint64_t queried_text_register_length(const std::function<Error(char* buffer, std::size_t* size)>& query,
                                           std::uint64_t least = 256);

// ProductGuid of every generated description.
inline constexpr std::string_view product_guid = "C8DD6F1C-A5F0-420C-A3FC-E95F877B734E";

// The root element's fields from a module's info. VersionGuid is left blank:
// build_xml derives it from the text.
genicam_gen::RegisterDescription make_description_header(const RegisterDescriptionInfo& info);

// 64-bit FNV-1a.
std::uint64_t fnv1a_64(const void* data, std::size_t size);
inline std::uint64_t fnv1a_64(std::string_view text) { return fnv1a_64(text.data(), text.size()); }

// A GUID (8-4-4-4-12, upper case) that depends on every byte of the text.
genicam_gen::Guid content_guid(std::string_view text);

// "local:<port>_<hash>.xml;<address>;<length>?SchemaVersion=1.1.0", numbers in hexadecimal.
std::string make_local_url(std::string_view port_name, std::uint64_t address, std::string_view xml);
std::string make_local_url(std::string_view port_name, std::uint64_t address, std::uint64_t length, std::uint64_t hash);

// Merges a second description into the generated one; empty on failure.
std::string merge_xml(const std::string& generated, const std::string& extra);
bool merge_register_description(pugi::xml_document& generated, const pugi::xml_document& extra);

// Writes bytes to a file (created or truncated); -1001 when it cannot be opened.
GenTL::Error write_bytes_to_file(const std::filesystem::path& path, const void* data, std::size_t size);

} // namespace GenTL::Producer::Util
