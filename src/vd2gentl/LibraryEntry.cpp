// Start-up of the producer library. The factory is constant-initialised;
// its registration is the first dynamic initialiser of the library (this
// unit is linked first), so it runs before every global of the API layer
// that needs one. The backend's own globals follow in this unit, so they
// too are created before the API layer's globals and destroyed after them.
#include "Attachments.hpp"
#include "Backend.hpp"
#include "GrabberCache.hpp"
#include "Logger.hpp"
#include "ModuleInterfaces.hpp"
#include "SystemFactory.hpp"

#include "platform.hpp"

#include <source_location>

namespace VDGenTL {

namespace {

constinit SystemFactory g_systemFactory;

struct FactoryRegistration {
    FactoryRegistration() { GenTL::Producer::register_system_factory(g_systemFactory, "vd2gentl"); }
};
const FactoryRegistration g_factoryRegistration;

// Before the cache: a grabber the cache destroys at unload leaves it.
Attachments g_attachments;
GrabberCache g_grabberCache;
const std::string g_remotePortName = "Device";

// Constant while the library is loaded; outlives every system.
const GenTL::Producer::TransportLayerInfo g_transportLayerInfo{
    .id = "VD2GenTL",
    .vendor = "Kestrovia",
    .model = "VD2GenTL",
    .version = VD2GENTL_VERSION,
    .tl_type = "Mixed",
    .display_name = "VD GenTL Producer",
};

void log_at(int level, std::string_view message, const std::source_location& where)
{
    if (auto* logger = GenTL::Producer::get_logger(level))
        GenTL::Producer::log_line(logger, level, where, message);
}

// Unloading a library that is still open: ends every registration the SDK
// could call the producer through, stops and closes its cameras, and frees
// the module tree, in that order: once no SDK thread can reach us and no
// camera runs, the tree's destructors find nothing to wait for. Made by the
// first TLOpen, so that it is the first of the library's objects to go at
// unload, ahead of everything it uses; at the end of the process it leaves
// the SDK alone.
struct UnloadDetach {
    ~UnloadDetach()
    {
        if (GenTL::Platform::process_exiting())
            return;
        // Under Windows' loader lock: a camera still live stays so, and the
        // tree that uses it stays too (docs/windows.md).
        const Attachments::Left left = g_attachments.end_all(!GenTL::Platform::unload_blocks_thread_exit());
        if (!left.cameras) {
            try {
                // Destroying a grabber ends every registration on it, also
                // those the SDK would not end one by one.
                GenTL::Producer::release_library_at_unload();
                g_grabberCache.close();
            } catch (...) {
                // Nothing may leave an unload.
            }
        }
        // A registration the SDK still keeps on a grabber that stays: its
        // notices stop at a relay that lives as long as the grabber, but they
        // still run the relay's code.
        if (!g_attachments.empty())
            keep_code_mapped();
    }

    static void keep_code_mapped()
    {
        const bool pinned = GenTL::Platform::pin_own_module();
        try {
            log_at(GenTL::Producer::LogLevel::warn,
                   pinned ? "The capture SDK keeps a registration of the producer: the producer stays loaded"
                          : "The capture SDK keeps a registration of the producer, which could not stay loaded",
                   std::source_location::current());
        } catch (...) {
            // Nothing may leave an unload.
        }
    }
};

} // namespace

void arm_unload_detach() { static const UnloadDetach detach; }

SystemFactory& system_factory() { return g_systemFactory; }
Attachments& attachments() { return g_attachments; }
GrabberCache& grabber_cache() { return g_grabberCache; }
void clear_grabber_cache() { g_grabberCache.close(); }
const std::string& remote_port_name() { return g_remotePortName; }
const GenTL::Producer::TransportLayerInfo& transport_layer_info() { return g_transportLayerInfo; }

void log_backend_warning(std::string_view message, std::source_location where)
{
    log_at(GenTL::Producer::LogLevel::warn, message, where);
}
void log_backend_info(std::string_view message, std::source_location where)
{
    log_at(GenTL::Producer::LogLevel::info, message, where);
}

} // namespace VDGenTL
