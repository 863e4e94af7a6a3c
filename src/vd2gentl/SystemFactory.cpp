#include "SystemFactory.hpp"

#include "Backend.hpp"
#include "GrabberCache.hpp"
#include "ListenerRelay.hpp"
#include "LockRanks.hpp"
#include "System.hpp"

#include "platform.hpp"

#include "vidorra/vidorra.hpp"

#include <fmt/format.h>

#include <mutex>
#include <new>

namespace VDGenTL {

namespace {

// Create and shut down come from different exports under different locks.
GenTL::Sync::Mutex g_sdkMutex{LockRanks::sdk_loader};
// The loaded SDK. Never unloaded, not even with the producer: its threads
// and the objects it handed out may outlive any one use of the producer. It
// lives in static storage that is never destroyed (and is no leak either).
alignas(GenTL::Platform::Library) unsigned char g_sdkStorage[sizeof(GenTL::Platform::Library)];
GenTL::Platform::Library* g_sdkLibrary = nullptr;

GenTL::Error missing_library() { return {GenTL::GC_ERR_ERROR, fmt::format("Missing library: {}", sdk_library_name)}; }

// Loads the SDK by absolute path from the producer's folder; no search path
// is consulted and no process-wide setting changes.
GenTL::Error load_sdk_locked()
{
    const std::string folder = GenTL::Platform::own_module_dir();
    if (folder.empty()) {
        log_backend_warning("The producer's own folder is unknown, so the capture SDK cannot be loaded");
        return missing_library();
    }
    const std::string path = GenTL::Platform::join_path(folder, sdk_library_name);
    std::string why;
    GenTL::Platform::Library library = GenTL::Platform::Library::load_absolute(path, &why);
    if (!library.loaded()) {
        log_backend_warning(fmt::format("Loading {} failed: {}", path, why));
        return missing_library();
    }
    if (!VidorraLib::bind_entry(library.symbol(VIDORRA_API_ENTRY))) {
        log_backend_warning(fmt::format("{} has no usable entry point {}", path, VIDORRA_API_ENTRY));
        return {GenTL::GC_ERR_ERROR,
                fmt::format("Unusable library: {} (no entry point {})", sdk_library_name, VIDORRA_API_ENTRY)};
    }
    g_sdkLibrary = new (g_sdkStorage) GenTL::Platform::Library(std::move(library));
    log_backend_info(fmt::format("Capture SDK loaded from {}", path));
    return {};
}

} // namespace

const GenTL::Producer::TransportLayerInfo& SystemFactory::get_transport_layer_info() { return transport_layer_info(); }

nonstd::expected<std::shared_ptr<GenTL::Producer::ISystem>, GenTL::Error> SystemFactory::create_system()
{
    {
        std::lock_guard lock(g_sdkMutex);
        if (g_sdkLibrary == nullptr)
            if (GenTL::Error e = load_sdk_locked(); !e.ok())
                return nonstd::unexpected(std::move(e));
        if (!VidorraLib::InitLibrary(0))
            return nonstd::unexpected(GenTL::Error{GenTL::GC_ERR_ERROR, "VidorraLib::InitLibrary failed"});
        grabber_cache().reopen();
    }
    read_removal_patience();
    arm_unload_detach();
    return std::make_shared<System>();
}

void SystemFactory::shutdown()
{
    clear_grabber_cache();
    std::lock_guard lock(g_sdkMutex);
    if (g_sdkLibrary != nullptr)
        VidorraLib::ExitLibrary();
}

} // namespace VDGenTL
