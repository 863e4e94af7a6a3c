/*
 * Declares the system module, whose framework base is built from the backend's transport-layer
 * record and which overrides interface listing and creation.
 */
#pragma once
// The system module: one virtual interface, "VD2GenTL/itf0".
#include "SystemImpl.hpp"

namespace VDGenTL {

class System final : public GenTL::Producer::SystemImpl {
public:
    System();

protected:
    nonstd::expected<std::vector<GenTL::Producer::InterfaceInfo>, GenTL::Error>
    enumerate_interfaces(uint64_t timeout) override;
    nonstd::expected<std::shared_ptr<GenTL::Producer::IInterface>, GenTL::Error>
    create_interface(const GenTL::Producer::InterfaceInfo& info) override;
};

} // namespace VDGenTL
