#pragma once
// What the remote device port of a test backend's device says of itself
// (test backends built into a producer library use it too).
#include "ModuleRecords.hpp"
#include "PortImpl.hpp"

namespace vd_test {

inline GenTL::Producer::PortInfo remote_port_info(const GenTL::Producer::DeviceInfo& d)
{
    GenTL::Producer::PortInfo p;
    p.vendor = d.vendor;
    p.model = d.model;
    p.tl_type = d.tl_type;
    p.module = GenTL::Producer::PortModule::remote_device;
    p.version = "dev_version";
    p.port_name = "Device";
    return p;
}

} // namespace vd_test
