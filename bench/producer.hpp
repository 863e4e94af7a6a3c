#pragma once
// The producer as the benchmarks load it (VD_PRODUCER_PATH): every export
// resolved by name, once per program; and the addresses of registers, read
// from a port's own description.
#include "gentl_base/GenTL.h"
#include "gentl_exports.hpp"

#include <dlfcn.h>
#include <pugixml.hpp>

#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

struct Producer {
#define BENCH_MEMBER(name) GenTL::P##name name = nullptr;
    VD_TEST_GENTL_EXPORTS(BENCH_MEMBER)
#undef BENCH_MEMBER
    Producer()
    {
        void* h = dlopen(VD_PRODUCER_PATH, RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr)
            throw std::runtime_error(dlerror());
#define BENCH_RESOLVE(name) name = reinterpret_cast<GenTL::P##name>(dlsym(h, #name));
        VD_TEST_GENTL_EXPORTS(BENCH_RESOLVE)
#undef BENCH_RESOLVE
    }
    // The calling thread's last error text.
    std::string last_error() const
    {
        GenTL::GC_ERROR code = 0;
        char text[512] = {};
        size_t size = sizeof text;
        GCGetLastError(&code, text, &size);
        return text;
    }
};

inline Producer& producer()
{
    static Producer p;
    return p;
}

// Throws with the producer's last error text unless e is a success.
inline void check(GenTL::GC_ERROR e, const char* what)
{
    if (e != GenTL::GC_ERR_SUCCESS)
        throw std::runtime_error(std::string(what) + ": " + producer().last_error());
}

// The description behind a port's first URL ("local:name;address;length").
inline pugi::xml_document port_description(GenTL::PORT_HANDLE port)
{
    Producer& p = producer();
    char url[512] = {};
    size_t size = sizeof url;
    check(p.GCGetPortURL(port, url, &size), "GCGetPortURL");
    const std::string u(url);
    const auto s1 = u.find(';'), s2 = u.find(';', s1 + 1), q = u.find('?', s2 + 1);
    uint64_t address = 0, length = 0;
    std::from_chars(u.data() + s1 + 1, u.data() + s2, address, 16);
    std::from_chars(u.data() + s2 + 1, u.data() + (q == std::string::npos ? u.size() : q), length, 16);
    std::string xml(length, '\0');
    size = xml.size();
    check(p.GCReadPort(port, address, xml.data(), &size), "GCReadPort");
    pugi::xml_document doc;
    doc.load_buffer(xml.data(), xml.size());
    return doc;
}

// The node of that name in a description; throws when there is none.
inline pugi::xml_node named_node(const pugi::xml_document& doc, std::string_view name)
{
    const auto node = doc.child("RegisterDescription").find_node([&](pugi::xml_node n) {
        return name == n.attribute("Name").as_string();
    });
    if (!node)
        throw std::runtime_error("no node " + std::string(name));
    return node;
}

// The address of a register of a port's description.
inline uint64_t register_address(GenTL::PORT_HANDLE port, const char* reg)
{
    return std::strtoull(named_node(port_description(port), reg).child("Address").text().as_string(), nullptr, 0);
}
