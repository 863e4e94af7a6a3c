#pragma once
// What the remote device port of a test backend's device says of itself
// (test backends built into a producer library use it too).
#include "ModuleRecords.hpp"
#include "PortImpl.hpp"

namespace vd_test {

inline GenTL::Producer::PortInfo remote_port_info(const GenTL::Producer::DeviceInfo& d)
{
    return GenTL::Producer::make_port_info(GenTL::Producer::PortModule::remote_device, "Device", {},
                                           {d.vendor, d.model, d.tl_type, "dev_version"});
}

} // namespace vd_test
