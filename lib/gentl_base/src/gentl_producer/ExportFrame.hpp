#pragma once
// The frame every export runs: entry trace, the export's own argument
// checks, the handle check, the module operation, result trace, and the
// result turned into the return code and the thread's last error.
//
// Trace helpers take the caller's source location as a defaulted argument,
// so every line names the export's own unit and line.
#include "ApiTrace.hpp"
#include "CloseWork.hpp"
#include "Error.hpp"
#include "HandleMap.hpp"
#include "LibraryCore.hpp"
#include "ModuleInterfaces.hpp"

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>

namespace GenTL::Producer {

// An export's trace name ("GenTL::DSGetInfo") and trace category.
struct ExportName {
    const char* name;
    uint32_t category;
};

// Step 1: the entry line. `args` builds the argument text and is called
// only when the gate yields a logger.
template <class ArgsText>
void trace_enter(const ExportName& api, ArgsText&& args,
                 const std::source_location& where = std::source_location::current())
{
    if (spdlog::logger* logger = api_trace_gate(api.category))
        trace_call_enter(logger, api.name, args(), where);
}

// For exports whose success line lists no out-values.
inline std::string no_outs() { return {}; }

// Steps 5 and 6: the result line (the success line lists `outs`), then the
// failure stored as the thread's last error and the code returned.
template <class OutsText>
GC_ERROR finish_call(const ExportName& api, const Error& result, OutsText&& outs,
                     const std::source_location& where = std::source_location::current())
{
    if (spdlog::logger* logger = api_result_gate(api.category)) {
        if (result.ok())
            trace_call_succeeded(logger, api.name, outs(), where);
        else
            trace_call_failed(logger, api.name, result, where);
    }
    return return_error(result);
}

// Early exit of an export: the failure line named by the function of
// `where`, then the error stored and its code returned.
GC_ERROR return_failure(uint32_t category, const Error& error, const char* apiName,
                        const std::source_location& where = std::source_location::current());

// Only inside a catch handler of an export: turns the exception in flight
// into the export's result, so that none crosses the C boundary.
// std::bad_alloc gives -1021 "Out of memory in <export>", any other
// exception -1001 with its what(). The error is stored as the last error
// and traced. Never throws.
GC_ERROR result_from_exception(const ExportName& api,
                               const std::source_location& where = std::source_location::current()) noexcept;

// The whole frame of a module export, in its order: the entry line (`args`
// builds the argument text, only when the call is traced); `checks`, the
// export's own argument checks, whose failure leaves at once through
// return_failure (no result line; the failure line is named by the
// export's signature); `body`, which makes the handle check, calls the
// module operation and gives the result; the result line (`outs` builds
// the out-values of a success); the result stored as the last error and
// its code returned. An exception out of any step becomes the result, so
// none crosses the C boundary. Every line names `where`, the export's own
// place.
template <class ArgsText, class Checks, class Body, class OutsText>
GC_ERROR run_export(const ExportName& api, ArgsText&& args, Checks&& checks, Body&& body, OutsText&& outs,
                    const std::source_location& where = std::source_location::current()) noexcept
{
    try {
        trace_enter(api, args, where);
        if (Error failure = checks(); !failure.ok())
            return return_failure(api.category, failure, api.name, where);
        const Error result = body();
        return finish_call(api, result, outs, where);
    } catch (...) {
        return result_from_exception(api, where);
    }
}

// The frame of an export without checks of its own.
template <class ArgsText, class Body, class OutsText>
GC_ERROR run_export(const ExportName& api, ArgsText&& args, Body&& body, OutsText&& outs,
                    const std::source_location& where = std::source_location::current()) noexcept
{
    return run_export(
        api, args, [] { return Error{}; }, body, outs, where);
}

// The handle test of every check, first failure wins: library not
// initialised -1002 (empty message); null handle -1006 `nullText`; a
// handle that does not resolve to a live T -1006 `unknownText`. On
// success `out` keeps the object alive until the export returns.
template <class T>
Error check_handle(const void* handle, std::shared_ptr<T>& out, const char* nullText, const char* unknownText)
{
    if (!is_library_initialized())
        return Error{GC_ERR_NOT_INITIALIZED};
    if (handle == nullptr)
        return Error{GC_ERR_INVALID_HANDLE, nullText};
    if (!g_handleMap.lookup(handle, out))
        return Error{GC_ERR_INVALID_HANDLE, unknownText};
    return {};
}

// The checks of the export units (each defined in its unit).
Error check_system_handle(TL_HANDLE hTL, std::shared_ptr<ISystem>& system);
Error check_interface_handle(IF_HANDLE hIface, std::shared_ptr<IInterface>& iface);
Error check_device_handle(DEV_HANDLE hDevice, std::shared_ptr<IDevice>& device);
Error check_stream_handle(DS_HANDLE hDataStream, std::shared_ptr<IDataStream>& stream);
Error check_stream_and_buffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, std::shared_ptr<IDataStream>& stream,
                              std::shared_ptr<Buffer>& buffer);
Error check_port_handle(PORT_HANDLE hPort, std::shared_ptr<IPort>& port);
Error check_event_source_handle(EVENTSRC_HANDLE hEventSrc, std::shared_ptr<IEventSource>& source);
Error check_event_handle(EVENT_HANDLE hEvent, std::shared_ptr<IEvent>& event);

// Steps 3 and 4 of the frame: `check` resolves the handle, and only when it
// did, `op` runs on the object, which the check's reference keeps alive
// until `op` returns. The check's failure or the operation's result.
template <class T, class Op>
Error on_handle(Error (*check)(void*, std::shared_ptr<T>&), void* handle, Op&& op)
{
    std::shared_ptr<T> object;
    if (Error failure = check(handle, object); !failure.ok())
        return failure;
    return op(*object);
}

// Declared first in the body of every close export: whatever the close
// answers, also when it throws, it returns only once every close that was
// at work when its own part had ended, and that meets its module, is done
// (CloseWork).
class AfterEarlierCloses {
public:
    // GCCloseLib: none, unless it is the last (meet_every_close). One that is
    // not the last closes nothing, and the last holds the library core for
    // its whole close, so one that answers -1002 comes after it.
    AfterEarlierCloses() noexcept { wait_.meeting = CloseWait::Meeting::nothing; }
    // The close of the module behind `handle`, looked at before the close
    // begins. Once its entry has gone (another close took it out) the map
    // still knows its line for a while (HandleMap::close_line_of). A stale
    // handle it can no longer place waits for every earlier close; a value
    // that does not decode to a slot the map has made, and the live handle
    // of a buffer, event or port, wait for none.
    explicit AfterEarlierCloses(const void* handle) noexcept;
    AfterEarlierCloses(const AfterEarlierCloses&) = delete;
    AfterEarlierCloses& operator=(const AfterEarlierCloses&) = delete;
    ~AfterEarlierCloses() { CloseWork::wait_for_earlier(wait_); }

    // The last GCCloseLib covers every module.
    void meet_every_close() noexcept { wait_ = CloseWait{}; }

private:
    CloseWait wait_;
};

// The success info group of the trace: *piType, the value by its type, *piSize.
std::string dump_info_result(const INFO_DATATYPE* piType, const void* pBuffer, const size_t* piSize,
                             const char* callText = "Debug::dump_void_ptr(pBuffer, piType)",
                             const char* sizeName = "piSize");

} // namespace GenTL::Producer
