#pragma once
// A module's registrable event types. The module holds one event_ptr<T> per
// type it offers; each slot enters itself in the module's EventSourceImpl
// list on construction. A registered event is shared by its slot and by the
// export calls that resolved its handle; the handle map holds it weakly.
#include "Error.hpp"
#include "EventImpl.hpp"
#include "HandleMap.hpp"
#include "ModuleInterfaces.hpp"
#include "gentl_base/expected.hpp"
#include "gentl_base/lock_order.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace GenTL::Producer {

class EventSourceImpl : public IEventSource {
public:
    // One registrable event type.
    class event_ptr_base {
    public:
        event_ptr_base(EventSourceImpl& owner, EVENT_TYPE type);
        event_ptr_base(const event_ptr_base&) = delete;
        event_ptr_base& operator=(const event_ptr_base&) = delete;
        virtual ~event_ptr_base() = default;

        EVENT_TYPE event_type() const { return event_type_; }
        // True while no event is registered.
        bool empty() const;

        // Registers: makes the event and enters it in the handle map. -1004
        // when an event is registered already, -1006 once the module has
        // closed.
        nonstd::expected<void*, Error> create_event();
        // Unregisters: removes the handle, closes the event (waking its
        // waiters). False when none was registered.
        bool destroy_event();
        // The module has closed: as destroy_event, and nothing registers
        // from now on.
        void close_for_good();

    protected:
        // The caller holds lock_ exclusively.
        virtual bool holds_event() const = 0;
        virtual void* create() = 0;
        virtual void reset() = 0;

        mutable Sync::SharedMutex lock_{Sync::LockRank::event_slot};

    private:
        const EVENT_TYPE event_type_;
        bool closed_ = false; // under lock_
    };

    template <class T>
    class event_ptr final : public event_ptr_base {
    public:
        using Factory = std::function<std::shared_ptr<T>()>;

        event_ptr(EventSourceImpl& owner, EVENT_TYPE type, Factory factory)
            : event_ptr_base(owner, type), factory_(std::move(factory))
        {
        }
        // A module that dies with an event registered closes it.
        ~event_ptr() override
        {
            std::unique_lock lock(lock_);
            reset();
        }

        // A shared copy of the registered event (empty when none), taken
        // under the slot's shared lock; push into it after this returns.
        std::shared_ptr<T> get() const
        {
            std::shared_lock lock(lock_);
            return event_;
        }

    protected:
        bool holds_event() const override { return static_cast<bool>(event_); }
        void* create() override
        {
            if (!factory_)
                throw std::bad_function_call();
            // Kept only once it has a handle: a failed add leaves the slot free.
            std::shared_ptr<T> event = factory_();
            void* handle = g_handleMap.add("Event", std::static_pointer_cast<IHandleTarget>(event));
            event_ = std::move(event);
            return handle;
        }
        void reset() override
        {
            std::shared_ptr<T> event = std::move(event_);
            event_.reset();
            if (!event)
                return;
            g_handleMap.remove(event->handle());
            event->close_by_parent();
        }

    private:
        std::shared_ptr<T> event_;
        Factory factory_;
    };

    EventSourceImpl() = default;
    EventSourceImpl(const EventSourceImpl&) = delete;
    EventSourceImpl& operator=(const EventSourceImpl&) = delete;

    // The source's handle does not matter here; a module whose openings
    // outlive their handles checks it before it calls these.
    Error register_event(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) override;
    Error unregister_event(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID) override;

    // The module has closed: every registered event closes (its waiters
    // return -1012, its handle goes) and no event registers any more.
    void close_events();

private:
    event_ptr_base* find_slot(EVENT_TYPE type) const;

    // Filled while the module is constructed, read-only afterwards.
    std::vector<event_ptr_base*> slots_;
};

} // namespace GenTL::Producer
