// Event exports: each on the IEvent behind hEvent.
#include "ExportFrame.hpp"

namespace GenTL::Producer {

// Resolves hEvent with event-specific messages. The IEvent owner it fills is what keeps the event
// alive during a waiting call.
Error check_event_handle(EVENT_HANDLE hEvent, std::shared_ptr<IEvent>& event)
{
    return check_handle(hEvent, event, "hEvent == nullptr", "Unknown hEvent");
}

namespace {
// The same category as the event-source exports, so register, get-data and kill calls all show up
// under one trace switch.
constexpr uint32_t kCategory = TraceCategory::event;
}

} // namespace GenTL::Producer

namespace GenTL {

using namespace GenTL::Producer;

GC_ERROR GC_CALLTYPE EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout)
{
    // per_buffer is added because data is fetched once per event. This lets frequent get-data
    // traces be filtered apart from setup calls.
    return run_export(
        {"GenTL::EventGetData", kCategory | TraceCategory::per_buffer},
        [&] { return Debug::dump_value("hEvent", hEvent, "pBuffer", pBuffer, "piSize", piSize, "iTimeout", iTimeout); },
        [&] {
            // No lock of this layer is held while the operation waits: only
            // the reference that keeps the event alive.
            return on_handle(check_event_handle, hEvent,
                             [&](IEvent& event) { return event.get_data(pBuffer, piSize, iTimeout); });
        },
        [&] {
            // The dump length comes from *piSize after the call. A null piSize dumps zero bytes,
            // so it is never dereferenced. For example, piSize pointing at 16 traces 16 bytes of
            // pBuffer.
            return Debug::dump_value(
                Debug::dump_buffer("Debug::dump_buffer(pBuffer, *piSize)", pBuffer, piSize != nullptr ? *piSize : 0),
                "piSize", piSize);
        });
}

GC_ERROR GC_CALLTYPE EventGetDataInfo(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize,
                                      EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pOutBuffer,
                                      size_t* piOutSize)
{
    return run_export(
        {"GenTL::EventGetDataInfo", kCategory},
        [&] {
            return Debug::dump_value("hEvent", hEvent, "pInBuffer", pInBuffer, "iInSize", iInSize, "iInfoCmd",
                                     Debug::as_enum<EVENT_DATA_INFO_CMD_LIST>(iInfoCmd), "piType",
                                     Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType), "pOutBuffer", pOutBuffer,
                                     "piOutSize", piOutSize);
        },
        [&] {
            return on_handle(check_event_handle, hEvent, [&](IEvent& event) {
                // The event decodes pInBuffer of iInSize bytes according to iInfoCmd, and writes
                // the type, data and size through the out-pointers.
                return event.get_data_info(pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize);
            });
        },
        [&] {
            // The labels are given explicitly because this call's output parameters are named
            // pOutBuffer and piOutSize.
            return dump_info_result(piType, pOutBuffer, piOutSize, "Debug::dump_void_ptr(pOutBuffer, piType)",
                                    "piOutSize");
        });
}

GC_ERROR GC_CALLTYPE EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                  size_t* piSize)
{
    return run_export(
        {"GenTL::EventGetInfo", kCategory},
        [&] {
            return Debug::dump_value("hEvent", hEvent, "iInfoCmd", Debug::as_enum<EVENT_INFO_CMD_LIST>(iInfoCmd),
                                     "piType", Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType), "pBuffer", pBuffer,
                                     "piSize", piSize);
        },
        [&] {
            return on_handle(check_event_handle, hEvent,
                             [&](IEvent& event) { return event.get_info(iInfoCmd, piType, pBuffer, piSize); });
        },
        [&] { return dump_info_result(piType, pBuffer, piSize); });
}

GC_ERROR GC_CALLTYPE EventFlush(EVENT_HANDLE hEvent)
{
    return run_export(
        {"GenTL::EventFlush", kCategory}, [&] { return Debug::dump_value("hEvent", hEvent); },
        [&] { return on_handle(check_event_handle, hEvent, [](IEvent& event) { return event.flush(); }); }, no_outs);
}

GC_ERROR GC_CALLTYPE EventKill(EVENT_HANDLE hEvent)
{
    return run_export(
        {"GenTL::EventKill", kCategory}, [&] { return Debug::dump_value("hEvent", hEvent); },
        [&] { return on_handle(check_event_handle, hEvent, [](IEvent& event) { return event.kill(); }); }, no_outs);
}

} // namespace GenTL
