/*
 * Implements registering and unregistering a module's events by type. Each slot adds itself to its
 * owner's list when it is built. register_event and unregister_event find the slot whose type
 * matches and ask it, under the slot's own lock, to create or destroy its single event.
 * close_events shuts every slot so that no later registration succeeds.
 */
#include "EventSourceImpl.hpp"

#include <new>

namespace GenTL::Producer {

// Slots enter the list in construction order. find_slot returns the first match, so a later slot
// with the same type is never reached.
EventSourceImpl::event_ptr_base::event_ptr_base(EventSourceImpl& owner, EVENT_TYPE type) : event_type_(type)
{
    owner.slots_.push_back(this);
}

bool EventSourceImpl::event_ptr_base::empty() const
{
    std::shared_lock lock(lock_);
    return !holds_event();
}

nonstd::expected<void*, Error> EventSourceImpl::event_ptr_base::create_event()
{
    std::unique_lock lock(lock_);
    // Closed is tested before occupancy, so after close_events a register call gets -1006 and not
    // -1004.
    if (closed_)
        return nonstd::unexpected(Error{GC_ERR_INVALID_HANDLE, "Unknown hEventSrc"});
    if (holds_event())
        return nonstd::unexpected(Error{GC_ERR_RESOURCE_IN_USE});
    return create();
}

bool EventSourceImpl::event_ptr_base::destroy_event()
{
    std::unique_lock lock(lock_);
    if (!holds_event())
        return false;
    reset();
    return true;
}

void EventSourceImpl::event_ptr_base::close_for_good()
{
    std::unique_lock lock(lock_);
    closed_ = true;
    reset();
}

// The loop takes each slot's own lock in turn, not all at once.
void EventSourceImpl::close_events()
{
    for (event_ptr_base* slot : slots_)
        slot->close_for_good();
}

EventSourceImpl::event_ptr_base* EventSourceImpl::find_slot(EVENT_TYPE type) const
{
    for (event_ptr_base* slot : slots_)
        if (slot->event_type() == type)
            return slot;
    return nullptr;
}

Error EventSourceImpl::register_event(EVENTSRC_HANDLE /*hEventSrc*/, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent)
{
    if (phEvent == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "phEvent == nullptr"};
    event_ptr_base* slot = find_slot(iEventID);
    if (slot == nullptr)
        return Error{GC_ERR_NOT_IMPLEMENTED};
    nonstd::expected<void*, Error> handle;
    // create may allocate, in the factory and in the handle map. A bad_alloc becomes -1021 here;
    // any other exception goes on to the caller.
    try {
        handle = slot->create_event();
    } catch (const std::bad_alloc&) {
        return Error{GC_ERR_OUT_OF_MEMORY, "Out of memory while creating the event"};
    }
    // *phEvent is written only on success; on failure it keeps whatever the caller had in it.
    if (!handle)
        return std::move(handle.error());
    *phEvent = *handle;
    return {};
}

Error EventSourceImpl::unregister_event(EVENTSRC_HANDLE /*hEventSrc*/, EVENT_TYPE iEventID)
{
    event_ptr_base* slot = find_slot(iEventID);
    if (slot == nullptr)
        return Error{GC_ERR_NOT_IMPLEMENTED};
    // An empty slot answers false, which is reported as -1002.
    if (!slot->destroy_event())
        return Error{GC_ERR_NOT_INITIALIZED, "Event was not registered previously"};
    return {};
}

} // namespace GenTL::Producer
