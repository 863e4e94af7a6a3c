// Event exports: each on the IEvent behind hEvent.
#include "ExportFrame.hpp"

namespace GenTL::Producer {

void link_event_unit() {}

Error check_event_handle(EVENT_HANDLE hEvent, std::shared_ptr<IEvent>& event)
{
    return check_handle(hEvent, event, "hEvent == nullptr", "Unknown hEvent");
}

namespace {
constexpr uint32_t kCategory = TraceCategory::event;
}

} // namespace GenTL::Producer

namespace GenTL {

using namespace GenTL::Producer;

GC_ERROR GC_CALLTYPE EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout)
{
    constexpr ExportName api{"GenTL::EventGetData", kCategory | TraceCategory::per_buffer};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hEvent", hEvent, "pBuffer", pBuffer, "piSize", piSize, "iTimeout", iTimeout);
        });
        std::shared_ptr<IEvent> event;
        Error result = check_event_handle(hEvent, event);
        // No lock of this layer is held while the operation waits: only the
        // reference that keeps the event alive.
        if (result.ok())
            result = event->get_data(pBuffer, piSize, iTimeout);
        return finish_call(api, result, [&] {
            return Debug::dump_value(Debug::dump_buffer("Debug::dump_buffer(pBuffer, *piSize)", pBuffer,
                                                        piSize != nullptr ? *piSize : 0),
                                     "piSize", piSize);
        });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE EventGetDataInfo(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize,
                                      EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pOutBuffer,
                                      size_t* piOutSize)
{
    constexpr ExportName api{"GenTL::EventGetDataInfo", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hEvent", hEvent, "pInBuffer", pInBuffer, "iInSize", iInSize, "iInfoCmd",
                                     Debug::as_enum<EVENT_DATA_INFO_CMD_LIST>(iInfoCmd), "piType",
                                     Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType), "pOutBuffer", pOutBuffer,
                                     "piOutSize", piOutSize);
        });
        std::shared_ptr<IEvent> event;
        Error result = check_event_handle(hEvent, event);
        if (result.ok())
            result = event->get_data_info(pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize);
        return finish_call(api, result, [&] {
            return Debug::dump_value("piType", Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType),
                                     Debug::dump_void_ptr("Debug::dump_void_ptr(pOutBuffer, piType)", pOutBuffer,
                                                          piType),
                                     "piOutSize", piOutSize);
        });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                  size_t* piSize)
{
    constexpr ExportName api{"GenTL::EventGetInfo", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hEvent", hEvent, "iInfoCmd", Debug::as_enum<EVENT_INFO_CMD_LIST>(iInfoCmd),
                                     "piType", Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType), "pBuffer", pBuffer,
                                     "piSize", piSize);
        });
        std::shared_ptr<IEvent> event;
        Error result = check_event_handle(hEvent, event);
        if (result.ok())
            result = event->get_info(iInfoCmd, piType, pBuffer, piSize);
        return finish_call(api, result, [&] { return dump_info_result(piType, pBuffer, piSize); });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE EventFlush(EVENT_HANDLE hEvent)
{
    constexpr ExportName api{"GenTL::EventFlush", kCategory};
    try {
        trace_enter(api, [&] { return Debug::dump_value("hEvent", hEvent); });
        std::shared_ptr<IEvent> event;
        Error result = check_event_handle(hEvent, event);
        if (result.ok())
            result = event->flush();
        return finish_call(api, result, no_outs);
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE EventKill(EVENT_HANDLE hEvent)
{
    constexpr ExportName api{"GenTL::EventKill", kCategory};
    try {
        trace_enter(api, [&] { return Debug::dump_value("hEvent", hEvent); });
        std::shared_ptr<IEvent> event;
        Error result = check_event_handle(hEvent, event);
        if (result.ok())
            result = event->kill();
        return finish_call(api, result, no_outs);
    } catch (...) {
        return result_from_exception(api);
    }
}

} // namespace GenTL
