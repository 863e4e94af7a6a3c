/*
 * Makes the system module list one fixed virtual interface record and create an Interface, bound
 * to this system, for the record it is handed.
 */
#include "System.hpp"

#include "Backend.hpp"
#include "Interface.hpp"

namespace VDGenTL {

System::System() : SystemImpl(transport_layer_info()) {}

nonstd::expected<std::vector<GenTL::Producer::InterfaceInfo>, GenTL::Error>
System::enumerate_interfaces(uint64_t /*timeout*/)
{
    GenTL::Producer::InterfaceInfo info;
    info.id = "VD2GenTL/itf0";
    info.display_name = "VD GenTL Virtual Interface";
    info.tl_type = "Custom";
    // Every call gives this same single record, whatever timeout is passed.
    return std::vector<GenTL::Producer::InterfaceInfo>{std::move(info)};
}

nonstd::expected<std::shared_ptr<GenTL::Producer::IInterface>, GenTL::Error>
System::create_interface(const GenTL::Producer::InterfaceInfo& info)
{
    return std::make_shared<Interface>(*this, info);
}

} // namespace VDGenTL
