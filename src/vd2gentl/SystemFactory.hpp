#pragma once
// The camera backend's system factory: the transport-layer record that
// GCGetInfo answers from before any open, the creation of the system for
// TLOpen (the first one loads the capture SDK), and the shut-down at the
// last GCCloseLib.
#include "ModuleInterfaces.hpp"

namespace VDGenTL {

class SystemFactory final : public GenTL::Producer::ISystemFactory {
public:
    constexpr SystemFactory() = default;

    // The backend's constant record; needs no initialised library and no open system.
    const GenTL::Producer::TransportLayerInfo& get_transport_layer_info() override;
    // Loads the SDK from the producer's own folder while it is not loaded
    // (-1001 "Missing library: KSV_VXGRB12_x64.dll", tried again next time),
    // initialises it and makes a system.
    nonstd::expected<std::shared_ptr<GenTL::Producer::ISystem>, GenTL::Error> create_system() override;
    // Destroys the cached grabbers and ends the SDK; the library stays loaded.
    void shutdown() override;
};

// The one factory of the library, registered while it loads.
SystemFactory& system_factory();

} // namespace VDGenTL
