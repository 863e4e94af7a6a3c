// Library exports: init and close, library info before any open, the last
// error; and the library state behind them.
#include "ExportFrame.hpp"
#include "InfoWriters.hpp"
#include "LibraryCore.hpp"
#include "Logger.hpp"
#include "ModuleInfo.hpp"
#include "gentl_base/lock_order.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace GenTL::Producer {

namespace {

// All constant-initialised: the backend registers its factory from a
// static initialiser that may run before this unit's own.
ISystemFactory* g_pSystemFactory = nullptr;
std::atomic<int32_t> g_initCount{0};
bool g_exclusiveMode = false; // guarded by g_coreMutex
Sync::Mutex g_coreMutex{Sync::LockRank::library_core};
Sync::Mutex g_registryMutex{Sync::LockRank::system_registry};
// Owning references to the opened systems, in opening order; guarded by
// g_registryMutex. Created on first use, deleted by the last GCCloseLib.
std::vector<std::shared_ptr<ISystem>>* g_systemRegistry = nullptr;

constexpr ExportName kGCInitLib{"GenTL::GCInitLib", TraceCategory::core};
constexpr ExportName kGCInitLibShared{"GenTL::GCInitLibShared", TraceCategory::core};
constexpr ExportName kGCCloseLib{"GenTL::GCCloseLib", TraceCategory::core};
constexpr ExportName kGCGetInfo{"GenTL::GCGetInfo", TraceCategory::core};
constexpr ExportName kGCGetLastError{"GenTL::GCGetLastError", TraceCategory::core};

// Caller holds g_registryMutex.
void ensure_system_registry()
{
    if (g_systemRegistry == nullptr)
        g_systemRegistry = new std::vector<std::shared_ptr<ISystem>>();
}

// Caller holds g_coreMutex. Drops the registry and closes its systems with
// everything below them; a system that another thread holds for a running
// call lives on as memory only.
void release_systems()
{
    std::vector<std::shared_ptr<ISystem>>* registry = nullptr;
    {
        std::lock_guard registryLock(g_registryMutex);
        registry = std::exchange(g_systemRegistry, nullptr);
        if (registry != nullptr)
            for (const auto& system : *registry)
                g_handleMap.remove(system->handle());
    }
    CloseSteps steps;
    if (registry != nullptr)
        for (const auto& system : *registry)
            steps.run([&] { (void)system->close(); });
    delete registry;
    steps.finish();
}

// The success line of the three state exports.
void trace_state_success(const ExportName& api, const std::source_location& where = std::source_location::current())
{
    if (spdlog::logger* logger = api_result_gate(api.category))
        trace_call_succeeded(logger, api.name, no_outs(), where);
}

} // namespace

void register_system_factory(ISystemFactory& factory, const char* loggerName)
{
    // Runs while the library loads: nothing may escape.
    std::shared_ptr<spdlog::logger> logger;
    try {
        logger = create_logger(loggerName != nullptr ? loggerName : "vd2gentl");
    } catch (...) {
        // No logger: the producer works, it only cannot log.
    }
    set_system_factory(&factory, logger, logger);
}

void set_system_factory(ISystemFactory* factory, const std::shared_ptr<spdlog::logger>& mainLogger,
                        const std::shared_ptr<spdlog::logger>& apiLogger)
{
    g_pSystemFactory = factory;
    set_loggers(mainLogger, apiLogger);
}

bool is_library_initialized() { return g_initCount.load() > 0; }

bool is_exclusive_mode()
{
    std::lock_guard lock(g_coreMutex);
    return g_initCount.load() > 0 && g_exclusiveMode;
}

Error open_system_module(TL_HANDLE* phTL)
{
    // Read before the registry lock: the two are never nested here.
    const bool exclusive = is_exclusive_mode();

    std::lock_guard lock(g_registryMutex);
    // A GCCloseLib that ran since the caller's initialised test has dropped
    // the registry (or will, once it gets this lock): a system made now
    // would outlive the library's close.
    if (!is_library_initialized())
        return Error{GC_ERR_NOT_INITIALIZED};
    ensure_system_registry();
    if (exclusive && !g_systemRegistry->empty())
        return Error{GC_ERR_RESOURCE_IN_USE, "Module already opened"};

    auto created = g_pSystemFactory->create_system();
    if (!created)
        return std::move(created.error());
    std::shared_ptr<ISystem> system = std::move(*created);
    if (!system)
        return Error{GC_ERR_ERROR, "Internal Error: the system factory returned no system"};

    g_systemRegistry->push_back(system);
    void* handle = nullptr;
    try {
        // Entered first, so that the first enumeration already runs on a
        // system with its handle; the caller sees the handle only at the end.
        handle = g_handleMap.add("system", system);
        // A failed first enumeration does not fail the open.
        (void)system->update_interface_list(nullptr, 0);
    } catch (...) {
        // Leave no half-opened system behind.
        g_handleMap.remove(handle);
        std::erase(*g_systemRegistry, system);
        throw;
    }
    *phTL = handle;
    return {};
}

Error close_system_module(std::shared_ptr<ISystem> system)
{
    // Another thread's close of this system (a TLClose or the last
    // GCCloseLib) has ended once this returns.
    if (!system->close())
        return Error{GC_ERR_INVALID_HANDLE, "hTL is invalid"};
    {
        std::lock_guard lock(g_registryMutex);
        // A registry that a concurrent last GCCloseLib has dropped holds
        // nothing to erase; making a new one here would outlive the library.
        if (g_systemRegistry != nullptr)
            std::erase(*g_systemRegistry, system);
        g_handleMap.remove(system->handle());
    }
    // The passed reference goes here; the system dies with it when it was the last one.
    return {};
}

void release_library_at_unload()
{
    std::lock_guard coreLock(g_coreMutex);
    g_initCount = 0;
    g_exclusiveMode = false;
    release_systems();
}

Error get_last_error_info(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize)
{
    if (piErrorCode == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "piErrorCode == nullptr"};
    const Error last = get_last_error();
    *piErrorCode = last.code;
    // Only a thread's untouched record has an empty text: code 0, "No Error".
    const std::string text = last.message_or_default();
    return write_info_string_value(sErrText, piSize, text);
}

} // namespace GenTL::Producer

namespace GenTL {

using namespace GenTL::Producer;

GC_ERROR GC_CALLTYPE GCInitLib(void)
{
    try {
        trace_enter(kGCInitLib, no_outs);
        Error result;
        {
            std::lock_guard lock(g_coreMutex);
            if (g_initCount.load() > 0) {
                result = Error{GC_ERR_RESOURCE_IN_USE, "GCInitLib called twice"};
            } else if (g_pSystemFactory == nullptr) {
                result = Error{GC_ERR_ERROR, "Internal Error: g_pSystemFactory == nullptr"};
            } else {
                ++g_initCount;
                g_exclusiveMode = true;
            }
        }
        if (!result.ok())
            return return_error(result);
        trace_state_success(kGCInitLib);
        return GC_ERR_SUCCESS;
    } catch (...) {
        return result_from_exception(kGCInitLib);
    }
}

GC_ERROR GC_CALLTYPE GCInitLibShared(void)
{
    try {
        trace_enter(kGCInitLibShared, no_outs);
        Error result;
        {
            std::lock_guard lock(g_coreMutex);
            if (g_exclusiveMode) {
                result = Error{GC_ERR_RESOURCE_IN_USE, "GCInitLib has been called, initialized in exclusive mode"};
            } else if (g_pSystemFactory == nullptr) {
                result = Error{GC_ERR_ERROR, "Internal Error: g_pSystemFactory == nullptr"};
            } else {
                ++g_initCount;
            }
        }
        if (!result.ok())
            return return_error(result);
        trace_state_success(kGCInitLibShared);
        return GC_ERR_SUCCESS;
    } catch (...) {
        return result_from_exception(kGCInitLibShared);
    }
}

GC_ERROR GC_CALLTYPE GCCloseLib(void)
{
    try {
        trace_enter(kGCCloseLib, no_outs);
        {
            AfterEarlierCloses after;
            std::lock_guard coreLock(g_coreMutex);
            if (g_initCount.load() == 0)
                return return_error(Error{GC_ERR_NOT_INITIALIZED});
            if (g_initCount.load() == 1) {
                // It closes everything: it returns once every earlier close is done.
                after.meet_every_close();
                // At work before the count drops: a close that finds the
                // library closing from then on waits until it is done.
                const CloseWork work{CloseLine{}};
                --g_initCount;
                g_exclusiveMode = false;
                CloseSteps steps;
                steps.run([] { release_systems(); });
                steps.run([] { g_pSystemFactory->shutdown(); });
                steps.finish();
            } else {
                --g_initCount;
            }
        }
        trace_state_success(kGCCloseLib);
        return GC_ERR_SUCCESS;
    } catch (...) {
        return result_from_exception(kGCCloseLib);
    }
}

GC_ERROR GC_CALLTYPE GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return run_export(
        kGCGetInfo,
        [&] {
            return Debug::dump_value("iInfoCmd", Debug::as_enum<TL_INFO_CMD_LIST>(iInfoCmd), "piType",
                                     Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType), "pBuffer", pBuffer, "piSize",
                                     piSize);
        },
        [&] {
            if (!is_library_initialized())
                return Error{GC_ERR_NOT_INITIALIZED};
            // The factory never changes after loading and its record is
            // constant: no lock, and no system needs to be open.
            return query_tl_info(g_pSystemFactory->get_transport_layer_info(), iInfoCmd, piType, pBuffer, piSize);
        },
        [&] { return dump_info_result(piType, pBuffer, piSize); });
}

GC_ERROR GC_CALLTYPE GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize)
{
    // Its own failures are returned, never stored: a failed query leaves
    // the error it asks about as it was.
    try {
        trace_enter(kGCGetLastError, [&] {
            return Debug::dump_value("piErrorCode", Debug::as_enum_ptr<GC_ERROR_LIST>(piErrorCode),
                                     "static_cast<void*>(sErrText)", static_cast<void*>(sErrText), "piSize", piSize);
        });
        Error result;
        if (!is_library_initialized())
            result = Error{GC_ERR_NOT_INITIALIZED};
        else
            result = get_last_error_info(piErrorCode, sErrText, piSize);
        if (spdlog::logger* logger = api_result_gate(kGCGetLastError.category)) {
            if (result.ok())
                trace_call_succeeded(logger, kGCGetLastError.name,
                                     Debug::dump_value("piErrorCode", Debug::as_enum_ptr<GC_ERROR_LIST>(piErrorCode),
                                                       "sErrText", static_cast<const char*>(sErrText), "piSize",
                                                       piSize));
            else
                trace_call_failed(logger, kGCGetLastError.name, result);
        }
        return result.code;
    } catch (const std::bad_alloc&) {
        return GC_ERR_OUT_OF_MEMORY;
    } catch (...) {
        return GC_ERR_ERROR;
    }
}

} // namespace GenTL
