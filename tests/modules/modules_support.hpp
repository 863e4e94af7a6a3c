#pragma once
// Helpers of the module tests: reading a port's description, finding a
// register's address in it and reading or writing registers by name.
#include "ModuleInterfaces.hpp"
#include "producer_port.hpp"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modules_test {

using vd_test::Description;
using vd_test::LocalUrl;
using vd_test::parse_local_url;
using vd_test::parse_number;
using vd_test::port_url;
using vd_test::port_xml;

// Register access by name, through the port.
class Registers {
public:
    Registers(GenTL::Producer::IPort& port) : port_(port), desc_(port_xml(port)) {}

    const Description& description() const { return desc_; }

    GenTL::Error read_bytes(std::string_view reg, void* buffer, size_t size, uint64_t offset = 0)
    {
        return port_.read_port(nullptr, desc_.address(reg) + offset, buffer, &size);
    }
    GenTL::Error read_at(uint64_t address, void* buffer, size_t size)
    {
        return port_.read_port(nullptr, address, buffer, &size);
    }
    template <class T>
    GenTL::Error read(std::string_view reg, T& value)
    {
        size_t size = sizeof(T);
        return port_.read_port(nullptr, desc_.address(reg), &value, &size);
    }
    template <class T>
    T value(std::string_view reg)
    {
        T v{};
        const GenTL::Error e = read(reg, v);
        EXPECT_TRUE(e.ok()) << reg << ": " << e.code << " " << e.message;
        return v;
    }
    // The register's length: its Length, or the value of the register its
    // pLength names.
    uint64_t length(std::string_view reg)
    {
        const std::string length_register = desc_.child_text(reg, "pLength");
        return length_register.empty() ? desc_.length(reg) : value<uint64_t>(length_register);
    }
    // As an engine reads a string: its length first, whose failure is the
    // answer.
    GenTL::Error read_string(std::string_view reg, std::string& out)
    {
        uint64_t n = desc_.length(reg);
        const std::string length_register = desc_.child_text(reg, "pLength");
        if (!length_register.empty())
            if (GenTL::Error e = read(length_register, n); !e.ok())
                return e;
        std::string buffer(n, '\0');
        size_t size = buffer.size();
        GenTL::Error e = port_.read_port(nullptr, desc_.address(reg), buffer.data(), &size);
        out = buffer.c_str();
        return e;
    }
    std::string string(std::string_view reg)
    {
        std::string s;
        const GenTL::Error e = read_string(reg, s);
        EXPECT_TRUE(e.ok()) << reg << ": " << e.code << " " << e.message;
        return s;
    }
    template <class T>
    GenTL::Error write(std::string_view reg, T value)
    {
        size_t size = sizeof(T);
        return port_.write_port(nullptr, desc_.address(reg), &value, &size);
    }

private:
    GenTL::Producer::IPort& port_;
    Description desc_;
};

} // namespace modules_test
