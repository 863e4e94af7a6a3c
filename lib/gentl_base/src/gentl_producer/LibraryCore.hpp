#pragma once
// Library-wide state: the registered system factory, the init count and
// mode, and the registry that owns every system between TLOpen and TLClose
// (or the last GCCloseLib).
//
// The backend's calls into this state (registering its factory, the unload
// of a library still open) are declared in ModuleInterfaces.hpp. The core
// and registry mutexes head the one lock order of docs/concurrency.md.
#include "Error.hpp"
#include "ModuleInterfaces.hpp"

#include <memory>

namespace spdlog {
class logger;
}

namespace GenTL::Producer {

// The factory and the two loggers; register_system_factory's worker.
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

// Worker of GCGetLastError: the calling thread's last error into the
// caller's code and text buffer.
Error get_last_error_info(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize);

} // namespace GenTL::Producer
