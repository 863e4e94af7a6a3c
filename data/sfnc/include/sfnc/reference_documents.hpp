#pragma once

// The six GenICam SFNC reference documents, embedded at build time. Each module
// port hands its entry to the description builder, which imports standard nodes
// from it by Name.

#include <array>
#include <cstddef>
#include <string_view>

namespace GenTL::Producer::Sfnc {

// One embedded document. `size` counts every byte of the XML text (which ends
// with a line feed after the closing tag) and no terminating NUL; a NUL does
// follow the last byte, so `data` may also be read as a C string.
struct ReferenceDocument {
    const char* data;
    std::size_t size;
    const char* file_name; // name of the source file under data/sfnc/

    [[nodiscard]] std::string_view text() const noexcept { return {data, size}; }
};

inline constexpr std::size_t reference_document_count = 6;

// Table indices. The order is fixed: modules keep a pointer to their entry.
inline constexpr std::size_t remote_device_index = 0;      // Device SFNC 2.6.0: the remote device port
inline constexpr std::size_t buffer_module_index = 1;      // GenTL SFNC 1.2.0 buffer module: used by no port
inline constexpr std::size_t data_stream_module_index = 2; // GenTL SFNC 1.2.0 data stream module
inline constexpr std::size_t device_module_index = 3;      // GenTL SFNC 1.2.0 device module
inline constexpr std::size_t interface_module_index = 4;   // GenTL SFNC 1.2.0 interface module
inline constexpr std::size_t system_module_index = 5;      // GenTL SFNC 1.2.0 system module

// Constant-initialised, so it is usable from static initialisers of other units.
extern const std::array<ReferenceDocument, reference_document_count> reference_xml_table;

inline const ReferenceDocument& remote_device_reference() noexcept { return reference_xml_table[remote_device_index]; }
inline const ReferenceDocument& buffer_module_reference() noexcept { return reference_xml_table[buffer_module_index]; }
inline const ReferenceDocument& data_stream_module_reference() noexcept
{
    return reference_xml_table[data_stream_module_index];
}
inline const ReferenceDocument& device_module_reference() noexcept { return reference_xml_table[device_module_index]; }
inline const ReferenceDocument& interface_module_reference() noexcept
{
    return reference_xml_table[interface_module_index];
}
inline const ReferenceDocument& system_module_reference() noexcept { return reference_xml_table[system_module_index]; }

} // namespace GenTL::Producer::Sfnc
