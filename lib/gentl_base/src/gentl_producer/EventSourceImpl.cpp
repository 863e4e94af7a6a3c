#include "EventSourceImpl.hpp"

#include <new>

namespace GenTL::Producer {

EventSourceImpl::event_ptr_base::event_ptr_base(EventSourceImpl& owner, EVENT_TYPE type) : event_type_(type)
{
    owner.slots_.push_back(this);
}

bool EventSourceImpl::event_ptr_base::empty() const
{
    std::shared_lock lock(lock_);
    return !holds_event();
}

void* EventSourceImpl::event_ptr_base::create_event()
{
    std::unique_lock lock(lock_);
    if (holds_event())
        return nullptr;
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
    void* handle = nullptr;
    try {
        handle = slot->create_event();
    } catch (const std::bad_alloc&) {
        return Error{GC_ERR_OUT_OF_MEMORY, "Out of memory while creating the event"};
    }
    if (handle == nullptr)
        return Error{GC_ERR_RESOURCE_IN_USE};
    *phEvent = handle;
    return {};
}

Error EventSourceImpl::unregister_event(EVENTSRC_HANDLE /*hEventSrc*/, EVENT_TYPE iEventID)
{
    event_ptr_base* slot = find_slot(iEventID);
    if (slot == nullptr)
        return Error{GC_ERR_NOT_IMPLEMENTED};
    if (!slot->destroy_event())
        return Error{GC_ERR_NOT_INITIALIZED, "Event was not registered previously"};
    return {};
}

} // namespace GenTL::Producer
