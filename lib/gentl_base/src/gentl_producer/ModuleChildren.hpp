#pragma once
// The children a module opens, by id: the system's interfaces, an
// interface's devices, a device's data streams. The three keep them one way:
// a listed entry is found by its id and the list is refreshed by a swap; two
// opens of one id give one child (the system's interfaces and a device's
// streams are made under the module's lock; a device is made outside it,
// its id taken meanwhile, since making one waits for its camera, and no
// other camera's open may wait for that); a close takes out only the object
// it closes, never one opened under the id since; and closing them all takes
// them out under the lock and closes them, or lets them die, once it is
// released (their closes and destructors take their own locks and wait for
// the SDK).
//
// The module owns the mutexes and decides what each one guards: the caller
// holds the children's mutex around contains, find and open (with whatever
// else it guards); the closes take it themselves.
#include "CloseLine.hpp"
#include "CloseWork.hpp"
#include "Error.hpp"
#include "HandleMap.hpp"
#include "gentl_base/GenTL.h"
#include "gentl_base/expected.hpp"
#include "gentl_base/lock_order.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace GenTL::Producer {

namespace detail {
inline std::string_view listed_id(const std::string& id) { return id; }
template <class Entry>
std::string_view listed_id(const Entry& entry)
{
    return entry.id;
}
} // namespace detail

// The entry of `list` (records with an id, or the ids themselves) with this
// id; null when there is none.
template <class Entry>
const Entry* find_listed(const std::vector<Entry>& list, std::string_view id)
{
    for (const Entry& entry : list)
        if (detail::listed_id(entry) == id)
            return &entry;
    return nullptr;
}

// Refreshes `list` from the backend's enumeration under `mutex`: a failed
// enumeration changes nothing, a fresh list that differs takes the place of
// the old one, whose entries are released after the mutex. *pbChanged (if
// given) tells whether it did.
template <class Entry>
Error refresh_list(Sync::Mutex& mutex, std::vector<Entry>& list, nonstd::expected<std::vector<Entry>, Error> listed,
                   bool8_t* pbChanged)
{
    if (!listed)
        return std::move(listed.error());
    std::vector<Entry> old;
    std::lock_guard lock(mutex);
    const bool changed = *listed != list;
    if (changed)
        old = std::exchange(list, std::move(*listed));
    if (pbChanged != nullptr)
        *pbChanged = changed ? 1 : 0;
    return {};
}

// Marks a module closed under the mutex its opens check the mark under:
// false when it was closed already.
inline bool mark_closed(Sync::Mutex& mutex, bool& closed)
{
    std::lock_guard lock(mutex);
    return !std::exchange(closed, true);
}

// The messages of an open that gives no child.
struct OpenTexts {
    const char* in_use;    // the id is open already; null: the code's own text
    const char* no_object; // the backend's creation gave a null object
};

// The children a module has opened, by id, under a mutex of the module. Ref
// is how the module holds them: std::shared_ptr<Child> owns them (the
// system's interfaces, an interface's devices), std::weak_ptr<Child> only
// knows them (a device's streams are members of the derived device and share
// its owner).
template <class Child, class Ref = std::shared_ptr<Child>>
class OpenedChildren {
public:
    static constexpr bool owning = std::is_same_v<Ref, std::shared_ptr<Child>>;
    static_assert(owning || std::is_same_v<Ref, std::weak_ptr<Child>>);

    struct Opened {
        std::shared_ptr<Child> child;
        void* handle = nullptr;
    };

    explicit OpenedChildren(Sync::Mutex& mutex) : mutex_(mutex) {}
    OpenedChildren(const OpenedChildren&) = delete;
    OpenedChildren& operator=(const OpenedChildren&) = delete;

    // The caller holds the mutex. An id stays taken until its child is
    // removed, also when a child held by weak reference has died.
    bool contains(const std::string& id) const { return children_.contains(id); }
    std::shared_ptr<Child> find(const std::string& id) const
    {
        const auto it = children_.find(id);
        return it == children_.end() ? nullptr : strong(it->second);
    }

    // The caller holds the mutex through the whole open. create() gives the
    // new child (expected<shared_ptr<Child>, Error>); prepare(Child&) may
    // still refuse it. Then the child gets its handle, named by its id, and
    // is kept. A refused child dies here, under the caller's lock.
    template <class Create, class Prepare>
    nonstd::expected<Opened, Error> open(const std::string& id, const OpenTexts& texts, Create&& create,
                                         Prepare&& prepare)
    {
        if (children_.contains(id))
            return nonstd::unexpected(Error{GC_ERR_RESOURCE_IN_USE, texts.in_use != nullptr ? texts.in_use : ""});
        auto created = create();
        if (!created)
            return nonstd::unexpected(std::move(created.error()));
        std::shared_ptr<Child> child = std::move(*created);
        if (!child)
            return nonstd::unexpected(Error{GC_ERR_ERROR, texts.no_object});
        if (Error e = prepare(*child); !e.ok())
            return nonstd::unexpected(std::move(e));
        void* handle = g_handleMap.add(id, std::static_pointer_cast<IHandleTarget>(child));
        children_.emplace(id, child);
        return Opened{std::move(child), handle};
    }
    template <class Create>
    nonstd::expected<Opened, Error> open(const std::string& id, const OpenTexts& texts, Create&& create)
    {
        return open(id, texts, std::forward<Create>(create), [](Child&) { return Error{}; });
    }

    // As open, but create() runs with the mutex released (`lock` holds it
    // on the way in and out): it may wait for what belongs to this child
    // alone. Meanwhile the id is taken (a second open answers in_use) and a
    // close of the module waits for the open to end. The child is kept
    // unless `closed` (under the mutex) was set meanwhile: then it closes
    // here and the open answers `closed_error`.
    template <class Create>
    nonstd::expected<Opened, Error> open_unlocked(std::unique_lock<Sync::Mutex>& lock, const std::string& id,
                                                  const OpenTexts& texts, const bool& closed, const Error& closed_error,
                                                  Create&& create)
    {
        if (children_.contains(id) || std::find(opening_.begin(), opening_.end(), id) != opening_.end())
            return nonstd::unexpected(Error{GC_ERR_RESOURCE_IN_USE, texts.in_use != nullptr ? texts.in_use : ""});
        opening_.push_back(id);
        lock.unlock();
        std::shared_ptr<Child> child;
        try {
            auto created = create();
            if (!created) {
                end_opening(lock, id);
                return nonstd::unexpected(std::move(created.error()));
            }
            child = std::move(*created);
        } catch (...) {
            end_opening(lock, id);
            throw;
        }
        if (!child) {
            end_opening(lock, id);
            return nonstd::unexpected(Error{GC_ERR_ERROR, texts.no_object});
        }
        // A child not kept is closed, and gone (it may end its camera in
        // the SDK), outside the mutex and before a close of the module,
        // which waits for this open, returns.
        const auto not_kept = [&] {
            lock.unlock();
            CloseSteps steps;
            steps.run([&] { (void)child->close(); });
            steps.run([&] { child.reset(); });
            steps.run([&] { end_opening(lock, id); });
            steps.finish();
        };
        lock.lock();
        if (closed) {
            not_kept();
            return nonstd::unexpected(closed_error);
        }
        void* handle = nullptr;
        try {
            handle = g_handleMap.add(id, std::static_pointer_cast<IHandleTarget>(child));
            children_.emplace(id, child);
        } catch (...) {
            g_handleMap.remove(handle);
            not_kept();
            throw;
        }
        forget_opening(id);
        return Opened{std::move(child), handle};
    }

    // Forgets the child if its id still names this very object: a close that
    // comes late leaves an object opened under the id since alone. Takes the
    // mutex and allocates nothing (it runs at the end of a close); the child
    // dies, if this was its last owner, after the mutex is released.
    void remove_if_same(const Child& child) noexcept
    {
        Ref named; // released after the mutex
        std::lock_guard lock(mutex_);
        for (auto it = children_.begin(); it != children_.end(); ++it) {
            if (strong(it->second).get() == &child) {
                named = std::move(it->second);
                children_.erase(it);
                return;
            }
        }
    }

    // Closes the child and forgets it (as remove_if_same), also when its
    // close throws: a close that throws has still closed what it could
    // (CloseSteps), and its id must open again. The close's answer; true
    // for a close that answers nothing.
    bool close_and_forget(Child& child)
    {
        bool closed = true;
        CloseSteps steps;
        steps.run([&] {
            if constexpr (std::is_void_v<decltype(child.close())>)
                child.close();
            else
                closed = child.close();
        });
        steps.run([&] { remove_if_same(child); });
        steps.finish();
        return closed;
    }

    // The one close of every module that keeps children, once: under
    // `closing`, held through all of it, `closed` is set under the
    // children's mutex; then, each step run whatever an earlier one threw
    // (CloseSteps), the module's handle goes with its children's handles
    // and `extra_handles` (what else the module hands out), `close_ports`
    // closes the module's ports once an access in progress has left, every
    // child closes, and `finish` closes the module's events and ends its
    // backend part. The children die after every lock. False when the
    // module had closed already; it returns only once that close is done.
    // Nothing is allocated once the module is marked closed.
    // `line` is the module's (CloseLine). An open in progress outside the
    // mutex (open_unlocked) has closed its child before this returns.
    template <class ExtraHandles, class ClosePorts, class Finish>
    bool close_module(Sync::Mutex& closing, bool& closed, const CloseLine& line, void* handle,
                      ExtraHandles&& extra_handles, ClosePorts&& close_ports, Finish&& finish)
    {
        std::map<std::string, Ref> taken;
        std::lock_guard close_lock(closing);
        // Counted before the mark: a close that finds a handle of this
        // module gone from now on waits until this one is done.
        CloseWork work(line);
        if (!mark_closed(mutex_, closed))
            return false;
        CloseSteps steps;
        steps.run([&] { g_handleMap.remove(handle); });
        steps.run([&] {
            // A swap, which cannot fail: every child is closed below.
            std::lock_guard lock(mutex_);
            taken.swap(children_);
        });
        for (const auto& [id, ref] : taken)
            steps.run([&] {
                if (const std::shared_ptr<Child> child = strong(ref))
                    g_handleMap.remove(child->handle());
            });
        steps.run(extra_handles);
        steps.run(close_ports);
        for (const auto& [id, ref] : taken)
            steps.run([&] {
                if (const std::shared_ptr<Child> child = strong(ref))
                    (void)child->close();
            });
        steps.run([&] {
            // An open that began before the mark finds it and closes its child.
            std::unique_lock lock(mutex_);
            if (opening_.empty())
                return;
            const CloseWork::OpenWait counted;
            opened_.wait(lock, [&] { return opening_.empty(); });
        });
        steps.run(finish);
        steps.finish();
        return true;
    }

    // Takes every child out under the mutex and removes its handle; they die
    // after the mutex is released. For a module that dies without a close.
    void close_all() requires owning
    {
        std::map<std::string, Ref> closed;
        std::lock_guard lock(mutex_);
        for (const auto& [id, child] : children_)
            g_handleMap.remove(child->handle());
        closed.swap(children_);
    }

    // The children alive now, for a module that closes them one by one
    // outside the mutex.
    std::vector<std::shared_ptr<Child>> alive() const
    {
        std::vector<std::shared_ptr<Child>> out;
        std::lock_guard lock(mutex_);
        for (const auto& [id, ref] : children_)
            if (auto child = strong(ref))
                out.push_back(std::move(child));
        return out;
    }

private:
    static std::shared_ptr<Child> strong(const Ref& ref)
    {
        if constexpr (owning)
            return ref;
        else
            return ref.lock();
    }

    // The end of an open_unlocked that keeps no child; takes the mutex.
    void end_opening(std::unique_lock<Sync::Mutex>& lock, const std::string& id) noexcept
    {
        if (!lock.owns_lock())
            lock.lock();
        forget_opening(id);
    }
    // The caller holds the mutex.
    void forget_opening(const std::string& id) noexcept
    {
        if (const auto it = std::find(opening_.begin(), opening_.end(), id); it != opening_.end())
            opening_.erase(it);
        opened_.notify_all();
    }

    Sync::Mutex& mutex_;
    std::map<std::string, Ref> children_;
    // Ids being opened outside the mutex (open_unlocked), and the close that
    // waits for them to end.
    std::vector<std::string> opening_;
    Sync::ConditionVariable opened_;
};

} // namespace GenTL::Producer
