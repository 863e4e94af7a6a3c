#pragma once
// Every string register of a port's description held against its text:
// read whole it holds the text, then zeros; every part reads as the same
// bytes of the whole; a text that may be missing (none in the table) has an
// availability register, which reads 0. The table names every string
// register of the description. The port is reached in process or through
// a loaded producer, as the caller's functions do.
#include "port_description.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace vd_test {

using StringTexts = std::map<std::string, std::optional<std::string>>;

// read(address, buffer, size): empty on success, else what failed.
// length(reg): the register's length (its Length or its pLength's value).
template <class Read, class Length>
void expect_string_registers(const Description& d, const StringTexts& texts, Read&& read, Length&& length)
{
    size_t found = 0;
    for (const auto& node : d.root.select_nodes("//StringReg")) {
        const std::string reg = node.node().attribute("Name").as_string();
        SCOPED_TRACE(reg);
        const auto it = texts.find(reg);
        if (it == texts.end()) {
            ADD_FAILURE() << "a string register without a text in the table";
            continue;
        }
        ++found;
        if (!it->second) {
            const auto feature = d.root.select_node(("//*[pValue='" + reg + "']").c_str()).node();
            const std::string available = feature.child("pIsAvailable").text().as_string();
            ASSERT_FALSE(available.empty()) << "a text that may be missing has an availability";
            uint8_t value = 1;
            EXPECT_EQ(read(d.address(available), &value, 1), "");
            EXPECT_EQ(value, 0u) << available;
            continue;
        }
        const std::string& text = *it->second;
        const uint64_t n_bytes = length(reg);
        ASSERT_GT(n_bytes, text.size());
        std::string whole(n_bytes, '\xEE');
        ASSERT_EQ(read(d.address(reg), whole.data(), whole.size()), "");
        EXPECT_EQ(whole, text + std::string(n_bytes - text.size(), '\0'));
        const std::pair<uint64_t, uint64_t> parts[] = {
            {0, 1},          {0, n_bytes - 1}, {1, 3}, {n_bytes / 2, n_bytes - n_bytes / 2}, {text.size() - 1, 2},
            {n_bytes - 1, 1}};
        for (const auto& [offset, n] : parts) {
            std::string part(n, '\xEE');
            ASSERT_EQ(read(d.address(reg) + offset, part.data(), part.size()), "") << "+" << offset << " size " << n;
            EXPECT_EQ(part, whole.substr(offset, n)) << "+" << offset << " size " << n;
        }
    }
    EXPECT_EQ(found, texts.size()) << "every register of the table is in the description";
}

} // namespace vd_test
