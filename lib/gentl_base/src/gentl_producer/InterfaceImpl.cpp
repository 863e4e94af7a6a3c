#include "InterfaceImpl.hpp"

#include "HandleMap.hpp"
#include "InfoWriters.hpp"
#include "ModuleInfo.hpp"

#include <string_view>
#include <utility>

namespace GenTL::Producer {

namespace {

PortInfo make_port_info(ISystem& parent)
{
    const TransportLayerTexts tl = parent.get_transport_layer_info();
    PortInfo port;
    port.vendor = std::string(tl.vendor);
    port.model = std::string(tl.model);
    port.tl_type = std::string(tl.tl_type);
    port.module = PortModule::interface_;
    port.version = std::string(tl.version);
    port.port_name = "InterfacePort";
    return port;
}

const DeviceInfo* find_device(const std::vector<DeviceInfo>& list, const char* id)
{
    const std::string_view wanted(id);
    for (const DeviceInfo& info : list)
        if (info.id == wanted)
            return &info;
    return nullptr;
}

} // namespace

InterfaceImpl::InterfaceImpl(ISystem& parent, InterfaceInfo info)
    : VirtualPortImpl(info.id, make_port_info(parent), &Sfnc::interface_module_reference()),
      Util::TrackedObject("InterfaceImpl"),
      interface_info_(std::move(info)),
      parent_(&parent),
      parent_weak_(parent.weak_from_this()),
      module_event_(*this, EVENT_MODULE, [] { return std::make_shared<GenApiEvent>(EVENT_MODULE); })
{
}

InterfaceImpl::~InterfaceImpl()
{
    close();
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
    auto listed = enumerate_devices(iTimeout);
    if (!listed)
        return listed.error();
    std::vector<DeviceInfo> old; // released after the lock
    {
        std::lock_guard lock(mutex_);
        const bool changed = *listed != devices_;
        if (changed)
            old = std::exchange(devices_, std::move(*listed));
        if (pbChanged != nullptr)
            *pbChanged = changed ? 1 : 0;
    }
    return {};
}

Error InterfaceImpl::get_device_info(const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                     void* pBuffer, size_t* piSize)
{
    if (sDeviceID == nullptr)
        return Error{GC_ERR_INVALID_ID, "sDeviceID == nullptr"};
    std::shared_ptr<IDevice> opened;
    {
        std::lock_guard lock(mutex_);
        const DeviceInfo* info = find_device(devices_, sDeviceID);
        if (info == nullptr)
            return Error{GC_ERR_INVALID_ID, "Unknown sDeviceID"};
        if (iInfoCmd == DEVICE_INFO_ACCESS_STATUS) {
            if (auto it = opened_devices_.find(info->id); it != opened_devices_.end())
                opened = it->second;
        }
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
    // Held through creation, so two opens of one id give one device.
    std::lock_guard lock(mutex_);
    const DeviceInfo* info = find_device(devices_, sDeviceID);
    if (info == nullptr)
        return Error{GC_ERR_INVALID_ID, "Unknown sDeviceID"};
    if (opened_devices_.contains(info->id))
        return Error{GC_ERR_RESOURCE_IN_USE, "Device already opened"};
    auto created = create_device(*info, iOpenFlags);
    if (!created)
        return created.error();
    std::shared_ptr<IDevice> device = std::move(*created);
    if (!device)
        return Error{GC_ERR_ERROR, "Device creation gave no object"};
    *phDevice = g_handleMap.add(sDeviceID, std::static_pointer_cast<IHandleTarget>(device));
    opened_devices_.emplace(info->id, std::move(device));
    return {};
}

Error InterfaceImpl::get_parent_tl(TL_HANDLE* phSystem)
{
    if (phSystem == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "phSystem == nullptr"};
    *phSystem = parent_->handle();
    return {};
}

std::string InterfaceImpl::id() const { return interface_info_.id; }

std::shared_ptr<ISystem> InterfaceImpl::lock_parent_system() const
{
    return std::static_pointer_cast<ISystem>(parent_weak_.lock());
}

void InterfaceImpl::close()
{
    std::map<std::string, std::shared_ptr<IDevice>> closed;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, device] : opened_devices_)
            g_handleMap.remove(device->handle());
        closed.swap(opened_devices_);
    }
    // The devices die here, outside the interface's lock.
}

Error InterfaceImpl::close_device(IDevice& device)
{
    g_handleMap.remove(device.handle());
    const std::string id = device.id();
    std::shared_ptr<IDevice> closed;
    {
        std::lock_guard lock(mutex_);
        if (auto it = opened_devices_.find(id); it != opened_devices_.end() && it->second.get() == &device) {
            closed = std::move(it->second);
            opened_devices_.erase(it);
        }
    }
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
