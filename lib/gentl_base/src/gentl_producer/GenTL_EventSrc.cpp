// Event-source exports: register and unregister an event type on the
// module behind hEventSrc.
#include "ExportFrame.hpp"

namespace GenTL::Producer {

void link_event_source_unit() {}

Error check_event_source_handle(EVENTSRC_HANDLE hEventSrc, std::shared_ptr<IEventSource>& source)
{
    return check_handle(hEventSrc, source, "hEventSrc == nullptr", "Unknown hEventSrc");
}

namespace {
constexpr uint32_t kCategory = TraceCategory::event;
}

} // namespace GenTL::Producer

namespace GenTL {

using namespace GenTL::Producer;

GC_ERROR GC_CALLTYPE GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent)
{
    constexpr ExportName api{"GenTL::GCRegisterEvent", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hEventSrc", hEventSrc, "iEventID", Debug::as_enum<EVENT_TYPE_LIST>(iEventID),
                                     "phEvent", phEvent);
        });
        std::shared_ptr<IEventSource> source;
        Error result = check_event_source_handle(hEventSrc, source);
        if (result.ok())
            result = source->register_event(iEventID, phEvent);
        return finish_call(api, result, [&] { return Debug::dump_value("phEvent", phEvent); });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID)
{
    constexpr ExportName api{"GenTL::GCUnregisterEvent", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hEventSrc", hEventSrc, "iEventID", Debug::as_enum<EVENT_TYPE_LIST>(iEventID));
        });
        std::shared_ptr<IEventSource> source;
        Error result = check_event_source_handle(hEventSrc, source);
        if (result.ok())
            result = source->unregister_event(iEventID);
        return finish_call(api, result, no_outs);
    } catch (...) {
        return result_from_exception(api);
    }
}

} // namespace GenTL
