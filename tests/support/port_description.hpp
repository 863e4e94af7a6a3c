/*
 * Turns a port's "local:" URL into a file name, a hex address and a hex length. It reads that many
 * bytes through the port with the C interface and parses them with pugixml into a Description,
 * which finds nodes by their Name attribute. port_xml relies on parse_local_url, and Description's
 * address and length rely on parse_number. Problems are reported through gtest failures rather
 * than exceptions, and the function then returns empty text.
 */
#pragma once
// A port's GenApi description: its "local:" URL, the text read through the
// port, and look-ups of nodes by Name.
#include "gentl_consumer.hpp"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd_test {

struct LocalUrl {
    std::string file;
    uint64_t address = 0;
    uint64_t length = 0;
};

// "local:<file>;<hex address>;<hex length>?SchemaVersion=1.1.0"
inline std::optional<LocalUrl> parse_local_url(std::string_view url)
{
    constexpr std::string_view prefix = "local:";
    if (url.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    url.remove_prefix(prefix.size());
    const auto semi1 = url.find(';');
    // If semi1 is npos, semi1 + 1 wraps to 0, so these searches stay in range; the check below
    // still rejects the URL.
    const auto semi2 = url.find(';', semi1 + 1);
    const auto query = url.find('?', semi2 + 1);
    if (semi1 == url.npos || semi2 == url.npos || query == url.npos)
        return std::nullopt;
    LocalUrl out;
    out.file = std::string(url.substr(0, semi1));
    const auto a = url.substr(semi1 + 1, semi2 - semi1 - 1);
    const auto l = url.substr(semi2 + 1, query - semi2 - 1);
    // from_chars stops at the first non-hex character without an error, so only an empty field or
    // one that does not start with a hex digit fails. For example,
    // "local:cam.xml;1000;2A0?SchemaVersion=1.1.0" gives address 0x1000 and length 672.
    if (std::from_chars(a.data(), a.data() + a.size(), out.address, 16).ec != std::errc{})
        return std::nullopt;
    if (std::from_chars(l.data(), l.data() + l.size(), out.length, 16).ec != std::errc{})
        return std::nullopt;
    return out;
}

// The port's description text read through the C interface; empty (with a
// failure) when it cannot be read.
inline std::string port_xml(const Cti& p, void* port)
{
    char url[1024] = {};
    size_t size = sizeof(url);
    const GenTL::GC_ERROR e = p.GCGetPortURL(port, url, &size);
    if (e != GenTL::GC_ERR_SUCCESS) {
        ADD_FAILURE() << "GCGetPortURL: " << e << " " << p.last_error_text();
        return {};
    }
    const auto local = parse_local_url(url);
    if (!local) {
        ADD_FAILURE() << "not a local URL: " << url;
        return {};
    }
    // The buffer is zero-filled to the length the URL declares, so a shorter reply still ends in a
    // NUL.
    std::string xml(local->length, '\0');
    size = xml.size();
    EXPECT_EQ(p.GCReadPort(port, local->address, xml.data(), &size), GenTL::GC_ERR_SUCCESS) << p.last_error_text();
    // Cuts the text at its first NUL, which drops the unused zero padding.
    xml.resize(std::strlen(xml.c_str()));
    return xml;
}

// A decimal or "0x" hexadecimal number of the description.
inline uint64_t parse_number(std::string_view text)
{
    int base = 10;
    // A bare "0x" (size 2) is not stripped, so it parses in base 10 as 0.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    // The result of from_chars is ignored, so unparsable or empty text gives 0.
    std::from_chars(text.data(), text.data() + text.size(), value, base);
    return value;
}

// A parsed description and look-ups by node Name.
struct Description {
    pugi::xml_document doc;
    pugi::xml_node root;

    explicit Description(const std::string& xml)
    {
        const auto result = doc.load_buffer(xml.data(), xml.size());
        EXPECT_TRUE(result) << result.description();
        // If there is no RegisterDescription element, root is a null node and every lookup returns
        // a null node or empty text.
        root = doc.child("RegisterDescription");
    }
    pugi::xml_node node(std::string_view name) const
    {
        // The search is depth-first, so if two nodes share a Name, the first one in document order
        // wins.
        return root.find_node([&](pugi::xml_node n) { return n.attribute("Name").as_string() == name; });
    }
    bool has(std::string_view name) const { return static_cast<bool>(node(name)); }
    std::string kind(std::string_view name) const { return node(name).name(); }
    std::string child_text(std::string_view name, const char* child) const
    {
        return node(name).child(child).text().as_string();
    }
    std::vector<std::string> children_text(std::string_view name, const char* child) const
    {
        std::vector<std::string> out;
        for (auto c : node(name).children(child))
            out.emplace_back(c.text().as_string());
        return out;
    }
    uint64_t address(std::string_view reg) const { return parse_number(child_text(reg, "Address")); }
    uint64_t length(std::string_view reg) const { return parse_number(child_text(reg, "Length")); }
    // The register behind a feature (its pValue).
    std::string register_of(std::string_view feature) const { return child_text(feature, "pValue"); }
    // Names of every feature node (not registers, categories, ports, entries).
    std::vector<std::string> feature_names() const
    {
        static const std::vector<std::string> kinds = {"Integer", "String",  "Enumeration",
                                                       "Command", "Boolean", "Float"};
        std::vector<std::string> out;
        // Searches every named element in the document; only the six element names above count, so
        // registers such as IntReg are left out.
        for (auto n : root.select_nodes("//*[@Name]")) {
            const std::string k = n.node().name();
            for (const auto& kk : kinds)
                if (k == kk)
                    out.emplace_back(n.node().attribute("Name").as_string());
        }
        return out;
    }
};

} // namespace vd_test
