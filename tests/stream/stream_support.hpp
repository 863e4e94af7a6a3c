#pragma once
// Test helpers: typed answers of info queries, and a port's description
// with its registers found by feature name.
#include "ModuleInterfaces.hpp"
#include "gentl_base/GenTL.h"
#include "producer_port.hpp"
#include "schema_check.hpp"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace stream_test {

// One info answer: the code, the type, and the value (numbers zero-extended
// from the bytes written, texts up to their NUL).
struct Answer {
    GenTL::GC_ERROR code = 0;
    GenTL::INFO_DATATYPE type = 0;
    size_t size = 0;
    uint64_t value = 0;
    std::string text;
};

template <class Query>
Answer answer_of(Query&& query)
{
    Answer a;
    unsigned char bytes[512] = {};
    a.size = sizeof(bytes);
    a.code = query(&a.type, bytes, &a.size).code;
    if (a.code != 0)
        return a;
    if (a.type == GenTL::INFO_DATATYPE_STRING)
        a.text = reinterpret_cast<const char*>(bytes);
    else
        std::memcpy(&a.value, bytes, std::min<size_t>(a.size, sizeof(a.value)));
    return a;
}

inline uint64_t as_value(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

using vd_test::LocalUrl;
using vd_test::parse_local_url;
using vd_test::port_xml;

// The generated document, with its nodes found by Name.
class Description {
public:
    explicit Description(const std::string& xml) { loaded_ = static_cast<bool>(doc_.load_string(xml.c_str())); }
    bool loaded() const { return loaded_; }

    pugi::xml_node node(std::string_view name) const
    {
        for (pugi::xml_node n : doc_.document_element().children())
            if (name == n.attribute("Name").value())
                return n;
        return {};
    }
    // The feature nodes (what the categories list), in document order.
    std::vector<std::string> features() const
    {
        std::vector<std::string> out;
        for (pugi::xml_node n : doc_.document_element().children())
            for (pugi::xml_node f : n.children("pFeature"))
                if (node(f.text().get()).name() != std::string_view("Category"))
                    out.push_back(f.text().get());
        return out;
    }
    // Address and length of the register behind a feature (its pValue).
    std::optional<std::pair<uint64_t, uint64_t>> register_of(std::string_view feature) const
    {
        pugi::xml_node reg = node(node(feature).child_value("pValue"));
        if (!reg)
            return std::nullopt;
        const std::string address = reg.child_value("Address");
        const std::string length = reg.child_value("Length");
        uint64_t a = 0;
        uint64_t l = 0;
        const bool hex = address.starts_with("0x") || address.starts_with("0X");
        const char* first = address.c_str() + (hex ? 2 : 0);
        if (std::from_chars(first, address.c_str() + address.size(), a, hex ? 16 : 10).ec != std::errc{} ||
            std::from_chars(length.c_str(), length.c_str() + length.size(), l).ec != std::errc{})
            return std::nullopt;
        return std::make_pair(a, l);
    }

private:
    pugi::xml_document doc_;
    bool loaded_ = false;
};

} // namespace stream_test
