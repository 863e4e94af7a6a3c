#pragma once
// The register space behind one virtual port: entries that answer reads and
// writes on an address range (callbacks, bound variables, commands, strings)
// and the port's XML text at its own address.
#include "Error.hpp"
#include "Nodes.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace GenTL::Producer::Util {

template <class T>
using Getter = std::function<GenTL::Error(T&)>;
template <class T>
using Setter = std::function<GenTL::Error(T)>;
using CommandFunction = std::function<GenTL::Error()>;
using WriteHook = std::function<void()>;
// Fills a character buffer of the given size.
using StringBufferGetter = std::function<GenTL::Error(char*, std::size_t)>;
// Receives the written characters and their count.
using StringBufferSetter = std::function<GenTL::Error(const char*, std::size_t)>;
using StringGetter = std::function<GenTL::Error(std::string&)>;
using StringViewSetter = std::function<GenTL::Error(std::string_view)>;
// Receive the accessed byte range of a span register.
using SpanReader = std::function<GenTL::Error(void*, std::size_t)>;
using SpanWriter = std::function<GenTL::Error(const void*, std::size_t)>;

// One register's behaviour. offset is the distance from the entry's first
// address; size holds the requested byte count. An access transfers every
// byte or fails.
struct RegisterMapEntry {
    virtual ~RegisterMapEntry() = default;
    virtual GenTL::Error read(std::uint64_t offset, void* buffer, std::uint64_t* size) = 0;
    virtual GenTL::Error write(std::uint64_t offset, const void* buffer, std::uint64_t* size) = 0;
};

class RegisterMap {
public:
    static constexpr std::uint64_t register_space_start = 0x120000;
    // Registers whose length another register gives (pLength) each get a
    // range of this width above the fixed registers and the XML: room for
    // any text they may have to hold.
    static constexpr std::uint64_t open_length_space_start = 0x1'0000'0000;
    static constexpr std::uint64_t open_length_span = 0x1'0000'0000;

    struct Record {
        std::uint64_t address = 0;
        std::uint64_t size = 0;
        std::unique_ptr<RegisterMapEntry> entry;
        bool exact_access = false;
    };

    RegisterMap() = default;
    RegisterMap(const RegisterMap&) = delete;
    RegisterMap& operator=(const RegisterMap&) = delete;

    // First entry, in insertion order, that covers the address; null when none.
    const Record* find(std::uint64_t address) const;

    // -1015 when no entry covers the address, -1009 for an exact entry
    // accessed at another start or size, else the entry's own answer.
    GenTL::Error read(std::uint64_t address, void* buffer, std::uint64_t* size);
    GenTL::Error write(std::uint64_t address, const void* buffer, std::uint64_t* size);

    // Hands out the next free address; the following one starts on a 4-byte boundary.
    std::uint64_t allocate(std::uint64_t n);
    // Allocates an address for a node without one; returns {address, Length value}.
    std::pair<std::uint64_t, std::uint64_t> node_address(genicam_gen::RegisterBase& node);
    // No overlap check: where entries overlap, the one added first answers.
    void add_entry(std::uint64_t address, std::uint64_t size, std::unique_ptr<RegisterMapEntry> entry,
                   bool exact_access);

    // T = uint32_t, double, int64_t, uint64_t, bool; Length defaults to the
    // size of T. Either callback may be empty (access then answers -1005).
    template <class T>
    void bind_read_write(genicam_gen::RegisterBase& node, Getter<T> getter, Setter<T> setter);
    // T = uint32_t, int64_t, uint64_t, bool, std::string. The variable must
    // outlive the map; the hook (may be empty) runs after every write.
    template <class T>
    void bind_value(genicam_gen::RegisterBase& node, T& variable, WriteHook on_write);
    // A write of the register's whole length runs execute; reads answer
    // -1005. Exact access, as for the value registers.
    void bind_command(genicam_gen::RegisterBase& node, CommandFunction execute);
    void bind_read_write_span(genicam_gen::RegisterBase& node, SpanReader read, SpanWriter write);
    // String kinds: the node must carry its Length, the maximum text length.
    void bind_read_write_string_func(genicam_gen::RegisterBase& node, StringGetter getter, StringViewSetter setter);
    void bind_read_write_string(genicam_gen::RegisterBase& node, StringBufferGetter getter, StringBufferSetter setter);
    void bind_read_write_string_ro(genicam_gen::RegisterBase& node, StringBufferGetter getter);
    // A read-only string register whose Length is a link: a node without
    // an address gets the next range of open_length_span bytes.
    void bind_open_length_string_ro(genicam_gen::RegisterBase& node, StringGetter getter);

    // Keeps the text and serves it read-only at the address, with its
    // terminating zero (size = length + 1).
    void set_xml(std::uint64_t address, std::string text);

    const std::string& xml() const { return xml_; }
    std::uint64_t next_free() const { return next_free_; }
    const std::vector<Record>& entries() const { return entries_; }

private:
    std::vector<Record> entries_;
    // Positions in entries_ ordered by address (entries of size 0 left out).
    std::vector<std::size_t> by_address_;
    bool overlapping_ = false; // then find() scans entries_ in insertion order
    // The entry the last find() gave; a register is mostly read again and again.
    mutable std::atomic<std::size_t> last_found_{0};
    std::uint64_t next_free_ = register_space_start;
    std::uint64_t next_open_length_ = open_length_space_start;
    std::string xml_;
    std::size_t xml_entry_ = static_cast<std::size_t>(-1);
};

} // namespace GenTL::Producer::Util
