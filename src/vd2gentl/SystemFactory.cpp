#include "SystemFactory.hpp"

namespace VDGenTL {

namespace {

// Constant while the library is loaded; outlives every system.
const GenTL::Producer::TransportLayerInfo g_transportLayerInfo{
    .id = "VD2GenTL",
    .vendor = "Kestrovia",
    .model = "VD2GenTL",
    .version = "0.1",
    .tl_type = "Mixed",
    .display_name = "VD GenTL Producer",
};

} // namespace

const GenTL::Producer::TransportLayerInfo& SystemFactory::get_transport_layer_info() { return g_transportLayerInfo; }

nonstd::expected<std::shared_ptr<GenTL::Producer::ISystem>, GenTL::Error> SystemFactory::create_system()
{
    // Loading the capture SDK and making the system come with the camera backend.
    return nonstd::unexpected(
        GenTL::Error{GenTL::GC_ERR_NOT_IMPLEMENTED, "The camera backend is not built yet: no system can be opened"});
}

void SystemFactory::shutdown()
{
    // Nothing to end while no SDK is loaded.
}

} // namespace VDGenTL
