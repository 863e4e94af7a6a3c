// Event-source exports: register and unregister an event type on the
// module behind hEventSrc.
#include "ExportFrame.hpp"

namespace GenTL::Producer {

// Resolves hEventSrc to whichever module implements IEventSource, so one pair of exports serves
// every kind of module that can raise events.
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
    return run_export(
        {"GenTL::GCRegisterEvent", kCategory},
        [&] {
            return Debug::dump_value("hEventSrc", hEventSrc, "iEventID", Debug::as_enum<EVENT_TYPE_LIST>(iEventID),
                                     "phEvent", phEvent);
        },
        [&] {
            return on_handle(check_event_source_handle, hEventSrc,
                             [&](IEventSource& source) { return source.register_event(hEventSrc, iEventID, phEvent); });
        },
        [&] { return Debug::dump_value("phEvent", phEvent); });
}

GC_ERROR GC_CALLTYPE GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID)
{
    return run_export(
        {"GenTL::GCUnregisterEvent", kCategory},
        [&] {
            return Debug::dump_value("hEventSrc", hEventSrc, "iEventID", Debug::as_enum<EVENT_TYPE_LIST>(iEventID));
        },
        [&] {
            return on_handle(check_event_source_handle, hEventSrc,
                             [&](IEventSource& source) { return source.unregister_event(hEventSrc, iEventID); });
        },
        no_outs);
}

} // namespace GenTL
