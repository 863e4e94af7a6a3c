#pragma once
// The backend's process-wide objects. They are defined in LibraryEntry.cpp,
// right after the factory's registration, so that they come to life before
// the API layer's globals and are destroyed after them at unload.
#include "ModuleRecords.hpp"

#include <source_location>
#include <string>
#include <string_view>

namespace VDGenTL {

class GrabberCache;

// Device id -> opened grabber; grabbers stay open between opens of a device.
GrabberCache& grabber_cache();
// Port name of every remote device port: "Device".
const std::string& remote_port_name();
// The transport-layer record: GCGetInfo's answer and the system's record.
const GenTL::Producer::TransportLayerInfo& transport_layer_info();

// The capture SDK's file, looked for in the producer's own folder only.
inline constexpr std::string_view sdk_library_name = "KSV_VXGRB12_x64.dll";

// Sees to it that unloading a library that is still open ends every SDK
// registration of the producer, stops and closes its cameras
// (Attachments.hpp) and frees the module tree, ahead of every other unload
// step. Called once the SDK is in use.
void arm_unload_detach();

// Diagnostic lines on the producer's logger.
void log_backend_warning(std::string_view message, std::source_location where = std::source_location::current());
void log_backend_info(std::string_view message, std::source_location where = std::source_location::current());

} // namespace VDGenTL
