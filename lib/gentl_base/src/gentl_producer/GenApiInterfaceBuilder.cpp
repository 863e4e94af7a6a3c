/*
 * Builds a GenApi register description in memory and binds each of its registers to callbacks or
 * variables in a RegisterMap. A named node is copied from the reference XML when that XML has it,
 * along with its chain of parent categories; otherwise a fresh node is made. Most feature adders
 * link the node to a register called "<feature>Register" on the builder's port, and the register's
 * access mode follows which of getter and setter are given. build_xml prunes dangling links and
 * renders the text, merging any extra XML and stamping a GUID derived from the content. It stores
 * the text in the map at an address and returns a local URL carrying that address, the length and
 * a hash. The free helpers hash text, form URLs, compute text lengths and merge two descriptions
 * by node name and merge priority.
 */
#include "GenApiInterfaceBuilder.hpp"

#include "ValueTexts.hpp"
#include "XmlWriter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace GenTL::Producer::Util {

namespace gg = genicam_gen;

namespace {

// Neither callback given still yields RO, the same as a getter alone.
gg::AccessMode access_from(bool has_getter, bool has_setter)
{
    if (has_getter && has_setter)
        return gg::AccessMode::RW;
    if (has_setter)
        return gg::AccessMode::WO;
    return gg::AccessMode::RO;
}

// For example, "Width" gives "WidthRegister"; the feature adders rely on this pairing.
std::string register_name(const std::string& feature) { return feature + "Register"; }

// The placeholder GUID written into every header. description_text later swaps it for one derived
// from the finished text.
constexpr std::string_view blank_guid = "00000000-0000-0000-0000-000000000000";

} // namespace

// ---------------------------------------------------------------- construction
GenApiInterfaceBuilder::GenApiInterfaceBuilder(RegisterMap& map, const void* reference_xml, std::size_t reference_size,
                                               std::string_view port_name,
                                               const RegisterDescriptionInfo& description_info)
    : register_map(&map), reference(gg::load_reference_xml(reference_xml, reference_size)), info(description_info)
{
    // The port is made or imported first, because new_register stamps port_node_name onto every
    // register that is added afterwards.
    port_node_name = add_port(port_name).Name;
}

// ---------------------------------------------------------------- node adders
template <class K>
K& GenApiInterfaceBuilder::take_or_make(std::string_view name)
{
    // An imported node keeps the reference's settings and is hooked into its category chain. A
    // fresh node belongs to no category until add_to_category is called.
    if (auto imported = reference->import_node<K>(name)) {
        K& stored = document.emplace(std::move(*imported));
        ensure_category_chain(stored.Name);
        return stored;
    }
    return document.emplace(gg::make_node<K>(std::string(name)));
}

gg::Port& GenApiInterfaceBuilder::add_port(std::string_view name) { return take_or_make<gg::Port>(name); }
gg::Boolean& GenApiInterfaceBuilder::add_boolean(std::string_view name) { return take_or_make<gg::Boolean>(name); }
gg::Command& GenApiInterfaceBuilder::add_command(std::string_view name) { return take_or_make<gg::Command>(name); }
gg::String& GenApiInterfaceBuilder::add_string(std::string_view name) { return take_or_make<gg::String>(name); }
gg::Enumeration& GenApiInterfaceBuilder::add_enumeration(std::string_view name)
{
    return take_or_make<gg::Enumeration>(name);
}
gg::Float& GenApiInterfaceBuilder::add_float(std::string_view name) { return take_or_make<gg::Float>(name); }
gg::Integer& GenApiInterfaceBuilder::add_integer(std::string_view name) { return take_or_make<gg::Integer>(name); }

gg::Boolean& GenApiInterfaceBuilder::add_boolean_node(gg::Boolean node) { return document.emplace(std::move(node)); }
gg::Category& GenApiInterfaceBuilder::add_category_node(gg::Category node) { return document.emplace(std::move(node)); }
gg::Enumeration& GenApiInterfaceBuilder::add_enumeration_node(gg::Enumeration node)
{
    return document.emplace(std::move(node));
}
gg::Port& GenApiInterfaceBuilder::add_port_node(std::string_view name)
{
    return document.emplace(gg::make_node<gg::Port>(std::string(name)));
}

gg::Integer& GenApiInterfaceBuilder::add_event_feature(std::string_view name, std::uint64_t event_id)
{
    // For name "Foo" this gives port "EventFooPort", register "EventFooRegister" and integer
    // "EventFoo".
    const std::string port_name = fmt::format("Event{}Port", name);
    const std::string register_name = fmt::format("Event{}Register", name);
    add_port_node(port_name).EventID = event_id;
    // The register is built by hand, not through new_register, so its pPort names the event's own
    // port and not the builder's. Nothing is bound for it in the register map.
    gg::IntReg event_register = gg::make_node<gg::IntReg>(register_name);
    event_register.Length.set_value(2);
    event_register.AccessMode = gg::AccessMode::RO;
    event_register.pPort.Name = port_name;
    event_register.Endianess = gg::Endianess::LittleEndian;
    document.emplace(std::move(event_register));
    gg::Integer& event_value = add_integer(fmt::format("Event{}", name));
    event_value.Value = gg::link_elem{register_name};
    return event_value;
}

void GenApiInterfaceBuilder::ensure_category_chain(std::string_view name)
{
    // Every round either stops or adds a category the document lacked, so a
    // cycle in the reference ends at the first repeated category.
    std::string current(name);
    // For example, if feature A's parent C1 is missing but C1's parent Root is present, the first
    // round imports C1 and the second adds C1 to Root. The loop stops when a parent is empty, when
    // a parent is already present, or when a parent cannot be imported.
    for (;;) {
        // current is copied into a std::string because it is reassigned from parent, which is a
        // view into the reference.
        const std::string_view parent = reference->parent_category_name(current);
        if (parent.empty())
            return;
        if (auto* category = document.find<gg::Category>(parent)) {
            category->add_feature(current);
            return;
        }
        auto imported = reference->import_node<gg::Category>(parent);
        if (!imported)
            return;
        document.emplace(static_cast<const gg::Category&>(*imported));
        current = std::string(parent);
    }
}

// ---------------------------------------------------------------- register adders
template <class Reg>
Reg& GenApiInterfaceBuilder::new_register(std::string name, std::uint64_t length, gg::AccessMode mode)
{
    Reg node = gg::make_node<Reg>(std::move(name));
    // length is in bytes. For the typed adders it is sizeof(T), so a uint32_t register is 4 bytes
    // long and a double register is 8.
    node.Length.set_value(length);
    node.AccessMode = mode;
    Reg& stored = document.emplace(std::move(node));
    stored.pPort.Name = port_node_name;
    return stored;
}

// The register map does the reading and writing. The builder only decides the node's kind, length
// and access mode, and the access mode depends only on whether each callback is empty.
template <class T>
RegisterKindOf<T>& GenApiInterfaceBuilder::add_read_write_register(std::string name, Getter<T> getter, Setter<T> setter)
{
    auto& node = new_register<RegisterKindOf<T>>(std::move(name), sizeof(T), access_from(bool(getter), bool(setter)));
    register_map->bind_read_write<T>(node, std::move(getter), std::move(setter));
    return node;
}

gg::IntReg& GenApiInterfaceBuilder::add_uint_register(std::string name, Getter<std::uint32_t> getter,
                                                      Setter<std::uint32_t> setter)
{
    return add_read_write_register(std::move(name), std::move(getter), std::move(setter));
}

gg::IntReg& GenApiInterfaceBuilder::add_uint_register_ro(std::string name, Getter<std::uint32_t> getter)
{
    // The template argument is spelled out because an empty {} setter leaves T nothing to be
    // deduced from.
    return add_read_write_register<std::uint32_t>(std::move(name), std::move(getter), {});
}

gg::FloatReg& GenApiInterfaceBuilder::add_float_register(std::string name, Getter<double> getter, Setter<double> setter)
{
    return add_read_write_register(std::move(name), std::move(getter), std::move(setter));
}

gg::FloatReg& GenApiInterfaceBuilder::add_float_register_ro(std::string name, Getter<double> getter)
{
    return add_read_write_register<double>(std::move(name), std::move(getter), {});
}

gg::IntReg& GenApiInterfaceBuilder::add_int64_register(std::string name, Getter<std::int64_t> getter,
                                                       Setter<std::int64_t> setter)
{
    return add_read_write_register(std::move(name), std::move(getter), std::move(setter));
}

gg::IntReg& GenApiInterfaceBuilder::add_uint64_register(std::string name, Getter<std::uint64_t> getter,
                                                        Setter<std::uint64_t> setter)
{
    return add_read_write_register(std::move(name), std::move(getter), std::move(setter));
}

gg::IntReg& GenApiInterfaceBuilder::add_bool_register(std::string name, Getter<bool> getter, Setter<bool> setter)
{
    return add_read_write_register(std::move(name), std::move(getter), std::move(setter));
}

gg::IntReg& GenApiInterfaceBuilder::add_bool_register_ro(std::string name, Getter<bool> getter)
{
    return add_read_write_register<bool>(std::move(name), std::move(getter), {});
}

gg::IntReg& GenApiInterfaceBuilder::add_command_register(std::string name, CommandFunction execute)
{
    // A command register is one byte long and write-only, so it can be executed but never read.
    auto& node = new_register<gg::IntReg>(std::move(name), 1, gg::AccessMode::WO);
    register_map->bind_command(node, std::move(execute));
    return node;
}

gg::Register& GenApiInterfaceBuilder::add_span_register(std::string name, std::uint64_t length, SpanReader read,
                                                        SpanWriter write)
{
    auto& node = new_register<gg::Register>(std::move(name), length, access_from(bool(read), bool(write)));
    register_map->bind_read_write_span(node, std::move(read), std::move(write));
    return node;
}

gg::StringReg& GenApiInterfaceBuilder::add_string_func_register(std::string name, std::uint64_t length,
                                                                StringGetter getter, StringViewSetter setter)
{
    auto& node = new_register<gg::StringReg>(std::move(name), length, access_from(bool(getter), bool(setter)));
    register_map->bind_read_write_string_func(node, std::move(getter), std::move(setter));
    return node;
}

gg::StringReg& GenApiInterfaceBuilder::add_string_register_ro(std::string name, std::uint64_t length,
                                                              StringBufferGetter getter)
{
    auto& node = new_register<gg::StringReg>(std::move(name), length, gg::AccessMode::RO);
    register_map->bind_read_write_string_ro(node, std::move(getter));
    return node;
}

gg::StringReg& GenApiInterfaceBuilder::add_string_register(std::string name, std::uint64_t length,
                                                           StringBufferGetter getter, StringBufferSetter setter)
{
    auto& node = new_register<gg::StringReg>(std::move(name), length, gg::AccessMode::RW);
    register_map->bind_read_write_string(node, std::move(getter), std::move(setter));
    return node;
}

// Value registers are marked NoCache because the bound variable can change without going through
// the register, so a cached read could be stale.
template <class T>
gg::IntReg& GenApiInterfaceBuilder::add_value_register(std::string name, T& value, WriteHook on_write)
{
    auto& node = new_register<gg::IntReg>(std::move(name), sizeof(T), gg::AccessMode::RW);
    node.Cachable = gg::CachingMode::NoCache;
    // Only uint64_t is marked unsigned here, so a uint32_t or bool register keeps the node's
    // default sign.
    if constexpr (std::is_same_v<T, std::uint64_t>)
        node.Sign = gg::Sign::Unsigned;
    register_map->bind_value<T>(node, value, std::move(on_write));
    return node;
}

gg::IntReg& GenApiInterfaceBuilder::add_uint_value_register(std::string name, std::uint32_t& value, WriteHook on_write)
{
    return add_value_register(std::move(name), value, std::move(on_write));
}

gg::IntReg& GenApiInterfaceBuilder::add_int64_value_register(std::string name, std::int64_t& value, WriteHook on_write)
{
    return add_value_register(std::move(name), value, std::move(on_write));
}

gg::IntReg& GenApiInterfaceBuilder::add_uint64_value_register(std::string name, std::uint64_t& value,
                                                              WriteHook on_write)
{
    return add_value_register(std::move(name), value, std::move(on_write));
}

gg::IntReg& GenApiInterfaceBuilder::add_bool_value_register(std::string name, bool& value, WriteHook on_write)
{
    return add_value_register(std::move(name), value, std::move(on_write));
}

gg::StringReg& GenApiInterfaceBuilder::add_string_value_register(std::string name, std::uint64_t length,
                                                                 std::string& value, WriteHook on_write)
{
    auto& node = new_register<gg::StringReg>(std::move(name), length, gg::AccessMode::RW);
    node.Cachable = gg::CachingMode::NoCache;
    register_map->bind_value<std::string>(node, value, std::move(on_write));
    return node;
}

// ---------------------------------------------------------------- feature adders
gg::Boolean& GenApiInterfaceBuilder::add_boolean_feature(std::string name, Getter<bool> getter)
{
    // The register gets no setter, so the feature is read-only whatever the reference says about
    // its node.
    auto& node = add_boolean(name);
    auto& reg = add_bool_register(register_name(name), std::move(getter), {});
    node.Value = gg::link_elem{reg.Name};
    return node;
}

gg::Integer& GenApiInterfaceBuilder::add_integer_feature(std::string name, Getter<std::uint32_t> getter)
{
    auto& node = add_integer(name);
    auto& reg = add_uint_register_ro(register_name(name), std::move(getter));
    node.Value = gg::link_elem{reg.Name};
    return node;
}

gg::Integer& GenApiInterfaceBuilder::add_uint64_feature(std::string name, Getter<std::uint64_t> getter)
{
    auto& node = add_integer(name);
    auto& reg = add_uint64_register(register_name(name), std::move(getter), {});
    node.Value = gg::link_elem{reg.Name};
    return node;
}

gg::Integer& GenApiInterfaceBuilder::add_ipv4_feature(std::string name, Getter<std::uint32_t> getter)
{
    // Builds the plain integer feature, then changes only how it is shown.
    auto& node = add_integer_feature(std::move(name), std::move(getter));
    node.Representation = gg::IntRepresentation::IPV4Address;
    return node;
}

gg::Integer& GenApiInterfaceBuilder::add_mac_address_feature(std::string name, Getter<std::int64_t> getter)
{
    auto& node = add_integer(name);
    auto& reg = add_int64_register(register_name(name), std::move(getter), {});
    node.Value = gg::link_elem{reg.Name};
    node.Representation = gg::IntRepresentation::MACAddress;
    return node;
}

gg::Enumeration& GenApiInterfaceBuilder::add_enumeration_feature(std::string name, Getter<std::uint32_t> getter)
{
    auto& node = add_enumeration(name);
    auto& reg = add_uint_register_ro(register_name(name), std::move(getter));
    node.Value = gg::link_elem{reg.Name};
    return node;
}

gg::String& GenApiInterfaceBuilder::add_string_feature(std::string name, std::uint64_t length,
                                                       StringBufferGetter getter)
{
    auto& node = add_string(name);
    auto& reg = add_string_register_ro(register_name(name), length, std::move(getter));
    node.Value = gg::link_elem{reg.Name};
    // The link alone is kept as the node's value source: any plain value stored in Value is
    // dropped.
    node.Value.value.clear();
    return node;
}

gg::String& GenApiInterfaceBuilder::add_open_length_string_feature(std::string name, std::uint64_t min_length,
                                                                   StringGetter getter)
{
    auto& node = add_string(name);
    const gg::StringReg& reg =
        add_open_length_string_register(register_name(name), name + "LengthRegister", min_length, std::move(getter));
    node.Value = gg::link_elem{reg.Name};
    node.Value.value.clear();
    return node;
}

gg::StringReg& GenApiInterfaceBuilder::add_open_length_string_register(std::string name, std::string length_name,
                                                                       std::uint64_t min_length, StringGetter getter)
{
    // Both registers ask for the text: an engine reads the length first.
    auto text = std::make_shared<StringGetter>(std::move(getter));
    add_uint64_register(length_name,
                        [text, min_length](std::uint64_t& length) -> Error {
                            std::string value;
                            const Error e = (*text)(value);
                            // A text the entry lacks keeps the least length, as a register
                            // of a fixed length does; any other failure (the selected entry
                            // is gone) is the length's answer too, so both registers say it.
                            if (e.code == GC_ERR_NOT_AVAILABLE) {
                                // For example, with min_length 16 a missing text reports a length
                                // of 16.
                                length = min_length;
                                return {};
                            }
                            if (!e.ok())
                                return e;
                            // The length counts the NUL and is kept between min_length and
                            // RegisterMap::open_length_span. With min_length 16, "abc" gives 16
                            // and a 40-character text gives 41, as long as that stays within the
                            // span.
                            length =
                                std::clamp<std::uint64_t>(value.size() + 1, min_length, RegisterMap::open_length_span);
                            return {};
                        },
                        {});
    gg::StringReg reg = gg::make_node<gg::StringReg>(std::move(name));
    // The text register's length is a link to the length register, not a fixed value, so an engine
    // learns the size at read time.
    reg.Length.set_link(length_name);
    reg.AccessMode = gg::AccessMode::RO;
    reg.pPort.Name = port_node_name;
    gg::StringReg& stored = document.emplace(std::move(reg));
    register_map->bind_open_length_string_ro(stored, [text](std::string& value) { return (*text)(value); });
    return stored;
}

gg::Float& GenApiInterfaceBuilder::add_float_feature(std::string name, Getter<double> getter)
{
    auto& node = add_float(name);
    auto& reg = add_float_register(register_name(name), std::move(getter), {});
    node.Value = gg::link_elem{reg.Name};
    return node;
}

gg::IntReg& GenApiInterfaceBuilder::add_command_feature(std::string name, CommandFunction execute)
{
    // The register is added before the command node, and the register is what gets returned, not
    // the command.
    auto& reg = add_command_register(register_name(name), std::move(execute));
    auto& command = add_command(name);
    command.Value = gg::link_elem{reg.Name};
    return reg;
}

// ---------------------------------------------------------------- constants
gg::Integer& GenApiInterfaceBuilder::add_constant_integer(std::string name, std::uint64_t value)
{
    auto& node = add_integer(name);
    // A value above INT64_MAX wraps to a negative number; 2^63, for instance, is stored as
    // INT64_MIN.
    node.Value.set_value(static_cast<std::int64_t>(value));
    node.ImposedAccessMode = gg::AccessMode::RO;
    return node;
}

gg::String& GenApiInterfaceBuilder::add_constant_string(std::string name, std::string value)
{
    auto& node = add_string(name);
    // The link is cleared first, so the constant replaces whatever source an imported node had.
    node.Value.link = {};
    node.Value.set_value(std::move(value));
    node.ImposedAccessMode = gg::AccessMode::RO;
    return node;
}

void GenApiInterfaceBuilder::add_constant_enumeration(std::string name, std::string_view entry)
{
    auto& node = add_enumeration(name);
    node.ImposedAccessMode = gg::AccessMode::RO;
    const std::string_view keep[] = {entry};
    // If the reference listed the entry, that entry and its own value survive. Otherwise the list
    // ends up empty and a new entry with value 0 is added below.
    node.retain_entries(keep);
    if (!node.EnumEntry.empty()) {
        node.Value.set_value(node.EnumEntry.front().Value);
        return;
    }
    const auto& added = node.add_entry(std::string(entry), std::string(entry), 0);
    // A new enumeration has no value of its own; without one it is no valid element.
    if (node.Value.is_unset())
        node.Value.set_value(added.Value);
}

gg::EnumEntry& GenApiInterfaceBuilder::add_fixed_enumeration(std::string name, std::string_view entry)
{
    auto& node = add_enumeration(name);
    node.ImposedAccessMode = gg::AccessMode::RO;
    // Unlike add_constant_enumeration, this drops every imported entry, including one that has the
    // same name.
    node.EnumEntry.clear();
    auto& added = node.add_entry(std::string(entry), std::string(entry), 0);
    if (node.Value.is_unset())
        node.Value.set_value(added.Value);
    return added;
}

void GenApiInterfaceBuilder::make_registers_uncached()
{
    // Only node kinds derived from RegisterBase are changed; features and categories are left as
    // they are.
    for (auto& node : document)
        std::visit(
            []<class K>(K& k) {
                if constexpr (std::is_base_of_v<gg::RegisterBase, K>)
                    k.Cachable = gg::CachingMode::NoCache;
            },
            static_cast<gg::NodeVariant&>(node));
}

void GenApiInterfaceBuilder::add_to_category(const gg::NodeBase& node, std::string_view category)
{
    // Does nothing when the category does not exist.
    if (auto* c = document.find<gg::Category>(category))
        c->add_feature(node.Name);
}

// ---------------------------------------------------------------- finishing
std::string GenApiInterfaceBuilder::build_xml(std::uint64_t address)
{
    // Pruning and invalidation happen before the text is rendered, so the stored XML and the URL's
    // hash and length all describe the same final document.
    gg::prune_dangling_links(document);
    gg::invalidate_selected_registers(document);
    std::string text = description_text();
    // The URL is computed from the exact text that is then moved into the map, so its hash and
    // length match what a reader will fetch at address.
    std::string url = make_local_url(port_node_name, address, text);
    register_map->set_xml(address, std::move(text));
    return url;
}

void GenApiInterfaceBuilder::dump_xml_file(const std::string& prefix) const
{
    const std::string text = description_text();
    // The file name is "<prefix>-<port>-<hash>.xml", with the hash in decimal, so texts that
    // differ land in different files. The write's result is discarded.
    const std::uint64_t hash = fnv1a_64(text);
    const std::string file = fmt::format("{}-{}-{}.xml", prefix, port_node_name, hash);
    (void)write_bytes_to_file(std::filesystem::path(file), text.data(), text.size());
}

std::string GenApiInterfaceBuilder::description_text() const
{
    gg::RegisterDescription header = make_description_header(info);
    gg::set_guid(header.VersionGuid, std::string(blank_guid).c_str());
    std::string text = gg::to_xml_string(document, header);
    // merge_xml returns an empty string when either text fails to parse, and then the whole
    // description is empty.
    if (!extra_xml.empty())
        text = merge_xml(text, extra_xml);

    // The VersionGuid names this very content, so a consumer that caches
    // descriptions by it never mixes up two of them.
    const std::string marker = fmt::format("VersionGuid=\"{}\"", blank_guid);
    // The text is hashed while it still holds the placeholder, so the GUID does not depend on
    // itself. The replacement counts back guid.size() characters from the closing quote, so the
    // new GUID ends right before it.
    if (const auto at = text.find(marker); at != std::string::npos) {
        const gg::Guid guid = content_guid(text);
        text.replace(at + marker.size() - 1 - guid.size(), guid.size(), guid.data(), guid.size());
    }
    return text;
}

// ---------------------------------------------------------------- free helpers
std::uint64_t queried_text_register_length(const std::function<Error(char* buffer, std::size_t* size)>& query,
                                           std::uint64_t least)
{
    std::size_t size = 0; // with its NUL
    // The query is only asked for its size. A failure or a zero size counts as an empty text;
    // otherwise the NUL is removed, so a size of 6 means 5 characters.
    const bool answered = query(nullptr, &size).ok() && size > 0;
    return text_register_length(answered ? size - 1 : 0, least);
}

gg::RegisterDescription make_description_header(const RegisterDescriptionInfo& info)
{
    gg::RegisterDescription h;
    h.ModelName = gg::make_identifier(info.model_name);
    h.VendorName = gg::make_identifier(info.vendor_name);
    // An empty tooltip falls back to the model name.
    h.ToolTip = info.tooltip.empty() ? info.model_name : info.tooltip;
    h.StandardNameSpace = gg::StandardNameSpace::None;
    h.MajorVersion = 1;
    h.MinorVersion = 0;
    h.SubMinorVersion = 0;
    gg::set_guid(h.ProductGuid, std::string(product_guid).c_str());
    return h;
}

std::uint64_t fnv1a_64(const void* data, std::size_t size)
{
    // Each byte is XORed into the hash and then multiplied, so every byte affects all the bits
    // that follow it.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= p[i];
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

namespace {

// Every call in this file passes 27, 31 or 33, which keeps both shifts in the defined range of 1
// to 63.
std::uint64_t rotl(std::uint64_t v, int n) { return (v << n) | (v >> (64 - n)); }

std::uint64_t final_mix(std::uint64_t v)
{
    v ^= v >> 33;
    v *= 0xFF51AFD7ED558CCDULL;
    v ^= v >> 33;
    v *= 0xC4CEB9FE1A85EC53ULL;
    return v ^ (v >> 33);
}

// A 128-bit hash of the text, 16 bytes a step in two lanes (the shape of
// MurmurHash3's x64 128-bit variant): a description's text is hashed
// twice per build, and byte by byte that was a tenth of the build.
std::pair<std::uint64_t, std::uint64_t> content_hash(std::string_view text)
{
    constexpr std::uint64_t c1 = 0x87C37B91114253D5ULL;
    constexpr std::uint64_t c2 = 0x4CF5AD432745937FULL;
    // Seeding the two lanes with the length and its complement separates texts that differ only by
    // trailing zero bytes.
    std::uint64_t h1 = text.size();
    std::uint64_t h2 = ~text.size();
    const auto mix_k1 = [&](std::uint64_t k) { return rotl(k * c1, 31) * c2; };
    const auto mix_k2 = [&](std::uint64_t k) { return rotl(k * c2, 33) * c1; };
    std::size_t i = 0;
    for (; i + 16 <= text.size(); i += 16) {
        std::uint64_t k1 = 0, k2 = 0;
        // memcpy reads the bytes in the host's byte order, so the resulting hash, and with it the
        // GUID, depends on the platform's endianness.
        std::memcpy(&k1, text.data() + i, 8);
        std::memcpy(&k2, text.data() + i + 8, 8);
        h1 ^= mix_k1(k1);
        h1 = (rotl(h1, 27) + h2) * 5 + 0x52DCE729;
        h2 ^= mix_k2(k2);
        h2 = (rotl(h2, 31) + h1) * 5 + 0x38495AB5;
    }
    // The last 0 to 15 bytes are zero-padded to a full block. A 37-byte text, for example, makes
    // two 16-byte rounds and then a 5-byte tail.
    unsigned char tail[16] = {};
    std::memcpy(tail, text.data() + i, text.size() - i);
    std::uint64_t k1 = 0, k2 = 0;
    std::memcpy(&k1, tail, 8);
    std::memcpy(&k2, tail + 8, 8);
    h1 ^= mix_k1(k1);
    h2 ^= mix_k2(k2);
    // The lanes are added into each other before and after final_mix, so each half of the result
    // depends on both lanes.
    h1 += h2;
    h2 += h1;
    h1 = final_mix(h1);
    h2 = final_mix(h2);
    h1 += h2;
    h2 += h1;
    return {h1, h2};
}

} // namespace

gg::Guid content_guid(std::string_view text)
{
    const auto [high, low] = content_hash(text);
    // Two 16-digit upper-case hex numbers give 32 digits. The dashes below split them 8-4-4-4-12,
    // for 36 characters.
    std::string hex = fmt::format("{:016X}{:016X}", high, low);
    // Version nibble 8 (vendor-defined) and the RFC variant bits.
    hex[12] = '8';
    const char v = hex[16];
    // The low two bits of the nibble are kept and the top two are forced to 10. For example, 'F'
    // (15) gives 15&3=3, which is 'B', and '4' gives 0, which is '8'.
    hex[16] = "89AB"[(v <= '9' ? v - '0' : v - 'A' + 10) & 3];
    const std::string text36 = fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                                           hex.substr(16, 4), hex.substr(20, 12));
    gg::Guid g{};
    // Copies the first g.size() characters of the formatted text into the Guid.
    std::memcpy(g.data(), text36.data(), g.size());
    return g;
}

std::string make_local_url(std::string_view port_name, std::uint64_t address, std::string_view xml)
{
    return make_local_url(port_name, address, xml.size(), fnv1a_64(xml));
}

std::string make_local_url(std::string_view port_name, std::uint64_t address, std::uint64_t length, std::uint64_t hash)
{
    // For port "Device", address 0x1000 and length 0x2A0, this gives
    // "local:Device_<hash>.xml;1000;2A0?SchemaVersion=1.1.0". Every number is written in
    // upper-case hex.
    return fmt::format("local:{}_{:X}.xml;{:X};{:X}?SchemaVersion=1.1.0", port_name, hash, address, length);
}

// ---------------------------------------------------------------- merge
namespace {

std::string_view name_attribute(pugi::xml_node e) { return e.attribute("Name").as_string(""); }

void split_children(pugi::xml_node parent, std::vector<pugi::xml_node>& categories, std::vector<pugi::xml_node>& nodes)
{
    // Only elements count, so comments and text between them are skipped. Group elements are
    // opened recursively and their contents are treated as direct children.
    for (auto c : parent.children()) {
        if (c.type() != pugi::node_element)
            continue;
        const std::string_view kind = c.name();
        if (kind == "Category")
            categories.push_back(c);
        else if (kind == "Group")
            split_children(c, categories, nodes);
        else
            nodes.push_back(c);
    }
}

void merge_category_features(pugi::xml_node generated, pugi::xml_node extra)
{
    // A feature is added only when the generated category does not list its name yet.
    std::vector<std::string> have;
    for (auto f : generated.children("pFeature"))
        have.emplace_back(f.text().as_string(""));
    for (auto f : extra.children("pFeature")) {
        const std::string_view name = f.text().as_string("");
        if (std::find(have.begin(), have.end(), name) == have.end())
            generated.append_child("pFeature").text().set(name.data(), name.size());
    }
}

int merge_priority(pugi::xml_node e)
{
    const std::string_view text = e.attribute("MergePriority").as_string("");
    // A missing attribute counts as 0. A named priority maps to its parsed value minus one, and
    // anything else is read as an integer, with text that cannot be read counting as 0.
    if (text.empty())
        return 0;
    if (auto p = genicam_gen::parse_merge_priority(text))
        return static_cast<int>(*p) - 1;
    return static_cast<int>(genicam_gen::to_int64(text).value_or(0));
}

void merge_by_priority(pugi::xml_node generated, pugi::xml_node extra)
{
    // Only a strictly higher priority wins, so on a tie the generated node stays. The copy is
    // inserted right after the old node before that node is removed, so the position is kept.
    if (merge_priority(extra) > merge_priority(generated)) {
        generated.parent().insert_copy_after(extra, generated);
        generated.parent().remove_child(generated);
    }
}

} // namespace

bool merge_register_description(pugi::xml_document& generated, const pugi::xml_document& extra)
{
    auto groot = generated.child("RegisterDescription");
    auto xroot = extra.child("RegisterDescription");
    if (!groot || !xroot)
        return false;
    std::vector<pugi::xml_node> categories;
    std::vector<pugi::xml_node> nodes;
    split_children(xroot, categories, nodes);
    // Categories are merged before the other nodes, and the nodes are matched by their Name
    // attribute. An unmatched category or node is appended at the end of the root.
    for (auto c : categories) {
        if (auto g = gg::find_named_child(groot, name_attribute(c)))
            merge_category_features(g, c);
        else
            groot.append_copy(c);
    }
    for (auto n : nodes) {
        if (auto g = gg::find_named_child(groot, name_attribute(n)))
            merge_by_priority(g, n);
        else
            groot.append_copy(n);
    }
    return true;
}

std::string merge_xml(const std::string& generated, const std::string& extra)
{
    pugi::xml_document x;
    // Any parse or merge failure gives an empty string, and the generated text is not returned in
    // its place.
    if (!x.load_buffer(extra.data(), extra.size(), pugi::parse_default, pugi::encoding_utf8))
        return {};
    pugi::xml_document g;
    if (!g.load_buffer(generated.data(), generated.size(), pugi::parse_default, pugi::encoding_utf8))
        return {};
    if (!merge_register_description(g, x))
        return {};
    return gg::serialize_to_string(g);
}

GenTL::Error write_bytes_to_file(const std::filesystem::path& path, const void* data, std::size_t size)
{
    // errno is cleared first so that a value left over from an earlier call is not reported as the
    // reason the open failed.
    errno = 0;
    // trunc replaces any existing file. The function checks only whether the file opened; the
    // result of the write itself is not checked.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        const int err = errno;
        return {GC_ERR_ERROR, fmt::format("Failed to open file '{}'. Err: {}:{}.", path.string(),
                                          std::generic_category().name(), err)};
    }
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return {};
}

} // namespace GenTL::Producer::Util
