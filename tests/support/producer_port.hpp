#pragma once
// For tests that use the producer's module classes in process: a port's
// description read through the port.
#include "ModuleInterfaces.hpp"
#include "port_description.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vd_test {

inline std::string port_url(GenTL::Producer::IPort& port)
{
    size_t size = 0;
    EXPECT_TRUE(port.get_port_url(nullptr, &size).ok());
    std::string text(size, '\0');
    EXPECT_TRUE(port.get_port_url(text.data(), &size).ok());
    return std::string(text.c_str());
}

// The port's description text, read at the address and length of its URL.
inline std::string port_xml(GenTL::Producer::IPort& port)
{
    const std::string url = port_url(port);
    const auto local = parse_local_url(url);
    if (!local) {
        ADD_FAILURE() << "not a local URL: " << url;
        return {};
    }
    std::string xml(local->length, '\0');
    size_t size = xml.size();
    const GenTL::Error e = port.read_port(nullptr, local->address, xml.data(), &size);
    EXPECT_TRUE(e.ok()) << e.code << " " << e.message;
    return xml;
}

} // namespace vd_test
