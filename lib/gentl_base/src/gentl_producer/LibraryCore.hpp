#pragma once
// Library-wide state: the registered system factory, the init count and
// mode, and the registry that owns every system between TLOpen and TLClose
// (or the last GCCloseLib).
//
// Lock order for the whole producer: the core mutex (library state), then
// the registry mutex (opened systems), then any lock of a module object,
// then the handle map's lock.
#include "Error.hpp"
#include "ModuleInterfaces.hpp"

#include <memory>

namespace spdlog {
class logger;
}

namespace GenTL::Producer {

// Called once while the library loads, by the backend's static
// initialiser: creates the logger `loggerName` and registers the factory
// with it in both logger slots. Never throws.
void register_system_factory(ISystemFactory& factory, const char* loggerName);
void set_system_factory(ISystemFactory* factory, const std::shared_ptr<spdlog::logger>& mainLogger,
                        const std::shared_ptr<spdlog::logger>& apiLogger);

// The init count is above 0; an atomic read without a lock.
bool is_library_initialized();
// Initialised by GCInitLib (not GCInitLibShared); takes the core mutex.
bool is_exclusive_mode();

// Worker of TLOpen: creates, registers and enumerates a system and writes
// its handle. `phTL` is not null.
Error open_system_module(TL_HANDLE* phTL);
// Worker of TLClose: closes the system, takes it out of the registry and
// the handle map. Always succeeds.
Error close_system_module(std::shared_ptr<ISystem> system);

// The library unloads while still initialised (a consumer that never
// called the last GCCloseLib): ends the library state and frees every
// opened system with everything below it, as the last GCCloseLib does, but
// without the factory's shutdown: the backend ends its own part. Runs from
// the backend's unload guard, before any global of the library is gone.
void release_library_at_unload();

// Worker of GCGetLastError: the calling thread's last error into the
// caller's code and text buffer.
Error get_last_error_info(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize);

} // namespace GenTL::Producer
