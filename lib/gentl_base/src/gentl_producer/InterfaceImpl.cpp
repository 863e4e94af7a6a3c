#include "InterfaceImpl.hpp"

#include "CloseWork.hpp"
#include "HandleMap.hpp"
#include "InfoWriters.hpp"
#include "ModuleInfo.hpp"

#include <utility>

namespace GenTL::Producer {

namespace {

constexpr OpenTexts device_texts{"Device already opened", "Device creation gave no object"};

} // namespace

InterfaceImpl::InterfaceImpl(ISystem& parent, InterfaceInfo info)
    : VirtualPortImpl(info.id,
                      make_port_info(PortModule::interface_, "InterfacePort", parent.get_transport_layer_info()),
                      &Sfnc::interface_module_reference()),
      Util::TrackedObject("InterfaceImpl"),
      interface_info_(std::move(info)),
      parent_weak_(parent.weak_from_this()),
      close_line_(close_line_below(parent)),
      module_event_(*this, EVENT_MODULE, [] { return std::make_shared<GenApiEvent>(EVENT_MODULE); })
{
}

InterfaceImpl::~InterfaceImpl()
{
    // Only an interface that never closed (a refused one) has devices left:
    // they go with their handles, without the close's waits.
    opened_devices_.close_all();
    g_handleMap.remove(handle());
}

Error InterfaceImpl::get_info(INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return query_interface_info(interface_info_, iInfoCmd, piType, pBuffer, piSize);
}

Error InterfaceImpl::get_num_devices(uint32_t* piNumDevices)
{
    if (piNumDevices == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "piNumDevices == nullptr"};
    std::lock_guard lock(mutex_);
    *piNumDevices = static_cast<uint32_t>(devices_.size());
    return {};
}

Error InterfaceImpl::get_device_id(uint32_t iIndex, char* sIDeviceID, size_t* piSize)
{
    std::lock_guard lock(mutex_);
    if (iIndex >= devices_.size())
        return Error{GC_ERR_INVALID_INDEX, "iIndex >= numDevices"};
    return write_info_string_value(sIDeviceID, piSize, devices_[iIndex].id);
}

Error InterfaceImpl::update_device_list(bool8_t* pbChanged, uint64_t iTimeout)
{
    // The list is right without the notices; a module event registered
    // later hears them.
    (void)listen_for_device_list_changes();
    return refresh_list(mutex_, devices_, enumerate_devices(iTimeout), pbChanged);
}

Error InterfaceImpl::register_event(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent)
{
    if (iEventID == EVENT_MODULE && phEvent != nullptr)
        if (Error listening = listen_for_device_list_changes(); !listening.ok())
            return listening;
    return EventSourceImpl::register_event(hEventSrc, iEventID, phEvent);
}

Error InterfaceImpl::get_device_info(const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                     void* pBuffer, size_t* piSize)
{
    if (sDeviceID == nullptr)
        return Error{GC_ERR_INVALID_ID, "sDeviceID == nullptr"};
    std::shared_ptr<IDevice> opened;
    {
        std::lock_guard lock(mutex_);
        const DeviceInfo* info = find_listed(devices_, sDeviceID);
        if (info == nullptr)
            return Error{GC_ERR_INVALID_ID, "Unknown sDeviceID"};
        if (iInfoCmd == DEVICE_INFO_ACCESS_STATUS)
            opened = opened_devices_.find(info->id);
        if (!opened)
            return query_device_info(*info, iInfoCmd, piType, pBuffer, piSize);
    }
    // An opened device answers its own access status (and, once lost, its error).
    return opened->get_info(iInfoCmd, piType, pBuffer, piSize);
}

Error InterfaceImpl::open_device(const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE* phDevice)
{
    if (sDeviceID == nullptr)
        return Error{GC_ERR_INVALID_ID, "sDeviceID == nullptr"};
    if (phDevice == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "phDevice == nullptr"};
    // A new device reads the system while it is built, and another thread may
    // be closing the system right now: hold it for the call. Declared before
    // the lock, so that a last reference is dropped outside it.
    const std::shared_ptr<ISystem> system = lock_parent_system();
    if (!system)
        return Error{GC_ERR_INVALID_HANDLE, "Unknown hIface"};
    std::unique_lock lock(mutex_);
    if (closed_)
        return Error{GC_ERR_INVALID_HANDLE, "Unknown hIface"};
    const DeviceInfo* listed = find_listed(devices_, sDeviceID);
    if (listed == nullptr)
        return Error{GC_ERR_INVALID_ID, "Unknown sDeviceID"};
    // Made without the list's lock (the backend waits for the camera, never
    // for another's), so the list may change meanwhile: a copy.
    const DeviceInfo info = *listed;
    auto opened = opened_devices_.open_unlocked(lock, info.id, device_texts, closed_,
                                                Error{GC_ERR_INVALID_HANDLE, "Unknown hIface"},
                                                [&] { return create_device(info, iOpenFlags); });
    if (!opened)
        return opened.error();
    *phDevice = opened->handle;
    return {};
}

Error InterfaceImpl::get_parent_tl(TL_HANDLE* phSystem)
{
    if (phSystem == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "phSystem == nullptr"};
    // Held for the call: another thread may be closing the system. An
    // interface that has closed no longer has one.
    const std::shared_ptr<ISystem> system = lock_parent_system();
    {
        std::lock_guard lock(mutex_);
        if (closed_ || !system)
            return Error{GC_ERR_INVALID_HANDLE, "Unknown hIface"};
    }
    *phSystem = system->handle();
    return {};
}

std::string InterfaceImpl::id() const { return interface_info_.id; }

std::shared_ptr<ISystem> InterfaceImpl::lock_parent_system() const
{
    return std::static_pointer_cast<ISystem>(parent_weak_.lock());
}

bool InterfaceImpl::close()
{
    return opened_devices_.close_module(
        close_mutex_, closed_, close_line_, handle(), [] {}, [this] { close_port(); },
        [this] {
            CloseSteps steps;
            steps.run([&] { close_events(); });
            steps.run([&] { end_interface(); });
            steps.finish();
        });
}

Error InterfaceImpl::close_device(IDevice& device)
{
    // Forgotten only once closed: the camera is free when its id opens again.
    if (!opened_devices_.close_and_forget(device))
        return Error{GC_ERR_INVALID_HANDLE, "Unknown hDevice"};
    return {};
}

void InterfaceImpl::fire_device_list_changed()
{
    const uint8_t data[2] = {static_cast<uint8_t>(device_list_changed_event_id & 0xFF),
                             static_cast<uint8_t>(device_list_changed_event_id >> 8)};
    fire_module_event(device_list_changed_event_id, data, sizeof(data));
}

void InterfaceImpl::fire_module_event(uint64_t event_id, const void* data, size_t length)
{
    if (auto event = module_event_.get())
        event->push(event_id, data, length);
}

std::optional<DeviceInfo> InterfaceImpl::selected_device_info() const
{
    std::lock_guard lock(mutex_);
    if (device_selector_ >= devices_.size())
        return std::nullopt;
    return devices_[device_selector_];
}

RegisterDescriptionInfo InterfaceImpl::get_register_description_info()
{
    const std::shared_ptr<ISystem> system = lock_parent_system();
    if (!system)
        return {};
    const TransportLayerTexts tl = system->get_transport_layer_info();
    return RegisterDescriptionInfo{std::string(tl.vendor), std::string(tl.model), std::string(tl.display_name)};
}

} // namespace GenTL::Producer
