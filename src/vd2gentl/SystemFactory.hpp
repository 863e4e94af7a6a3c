#pragma once
// The camera backend's system factory: the transport-layer record that
// GCGetInfo answers from before any open, the creation of the system for
// TLOpen, and the shut-down at the last GCCloseLib.
#include "ModuleInterfaces.hpp"

namespace VDGenTL {

class SystemFactory final : public GenTL::Producer::ISystemFactory {
public:
    constexpr SystemFactory() = default;

    // The backend's constant record; needs no initialised library and no open system.
    const GenTL::Producer::TransportLayerInfo& get_transport_layer_info() override;
    nonstd::expected<std::shared_ptr<GenTL::Producer::ISystem>, GenTL::Error> create_system() override;
    void shutdown() override;
};

// The one factory of the library, registered while it loads.
SystemFactory& system_factory();

} // namespace VDGenTL
