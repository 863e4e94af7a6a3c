#pragma once
// Records the backend fills and the framework reports.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace GenTL::Producer {

struct TransportLayerInfo {
    std::string id;
    std::string vendor;
    std::string model;
    std::string version;
    std::string tl_type;
    std::string display_name;
    friend bool operator==(const TransportLayerInfo&, const TransportLayerInfo&) = default;
};

// One subnet of an interface's GigE Vision features.
struct GEVSubnet {
    uint32_t ip_address = 0;
    uint32_t subnet_mask = 0;
    friend bool operator==(const GEVSubnet&, const GEVSubnet&) = default;
};

struct InterfaceInfo {
    std::string id; // also the name of the interface's port
    std::string display_name;
    std::string tl_type;
    int64_t mac_address = 0;
    uint32_t ip_address = 0;
    uint32_t subnet_mask = 0;
    uint32_t gateway = 0;
    std::vector<uint32_t> gateways;
    std::vector<GEVSubnet> subnets;
    friend bool operator==(const InterfaceInfo&, const InterfaceInfo&) = default;
};

struct DeviceInfo {
    std::string id; // unique on its interface
    std::string vendor;
    std::string model;
    std::string tl_type;
    uint32_t tl_version_major = 0;
    uint32_t tl_version_minor = 0;
    std::string display_name;
    std::string serial_number; // may be empty
    std::string version;       // may be empty
    std::optional<std::string> user_defined_name;
    std::optional<std::string> manufacturer_info;
    std::optional<std::string> family_name;
    int32_t access_status = 0; // DEVICE_ACCESS_STATUS
    uint32_t ip_address = 0;
    uint32_t subnet_mask = 0;
    uint32_t gateway = 0;
    int64_t mac_address = 0;
    friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

} // namespace GenTL::Producer
