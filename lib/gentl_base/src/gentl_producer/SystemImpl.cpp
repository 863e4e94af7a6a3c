#include "SystemImpl.hpp"

#include "HandleMap.hpp"
#include "InfoWriters.hpp"
#include "ModuleInfo.hpp"

#include <cstring>
#include <string_view>
#include <utility>

namespace GenTL::Producer {

namespace {

PortInfo make_port_info(const TransportLayerInfo& info)
{
    PortInfo port;
    port.vendor = info.vendor;
    port.model = info.model;
    port.tl_type = info.tl_type;
    port.module = PortModule::system;
    port.version = info.version;
    port.port_name = "TLPort";
    return port;
}

const InterfaceInfo* find_interface(const std::vector<InterfaceInfo>& list, const char* id)
{
    const std::string_view wanted(id);
    for (const InterfaceInfo& info : list)
        if (info.id == wanted)
            return &info;
    return nullptr;
}

} // namespace

SystemImpl::SystemImpl(const TransportLayerInfo& info)
    : VirtualPortImpl(make_tl_id(info), make_port_info(info), &Sfnc::system_module_reference()),
      Util::TrackedObject("SystemImpl"),
      module_event_(*this, EVENT_MODULE, [] { return std::make_shared<GenApiEvent>(EVENT_MODULE); }),
      tl_info_(&info)
{
}

SystemImpl::~SystemImpl()
{
    close();
    g_handleMap.remove(handle());
}

Error SystemImpl::get_info(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return query_tl_info(*tl_info_, iInfoCmd, piType, pBuffer, piSize);
}

Error SystemImpl::get_num_interfaces(uint32_t* piNumIfaces)
{
    if (piNumIfaces == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "piNumIfaces == nullptr"};
    std::lock_guard lock(list_mutex_);
    *piNumIfaces = static_cast<uint32_t>(interfaces_.size());
    return {};
}

Error SystemImpl::get_interface_id(uint32_t iIndex, char* sID, size_t* piSize)
{
    std::lock_guard lock(list_mutex_);
    if (iIndex >= interfaces_.size())
        return Error{GC_ERR_INVALID_INDEX, "iIndex >= numIfaces"};
    return write_info_string_value(sID, piSize, interfaces_[iIndex].id);
}

Error SystemImpl::get_interface_info(const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                     void* pBuffer, size_t* piSize)
{
    if (sIfaceID == nullptr)
        return Error{GC_ERR_INVALID_ID, "sIfaceID == nullptr"};
    std::lock_guard lock(list_mutex_);
    const InterfaceInfo* info = find_interface(interfaces_, sIfaceID);
    if (info == nullptr)
        return Error{GC_ERR_INVALID_ID, "Unknown sIfaceID"};
    return query_interface_info(*info, iInfoCmd, piType, pBuffer, piSize);
}

Error SystemImpl::open_interface(const char* sIfaceID, IF_HANDLE* phIface)
{
    if (sIfaceID == nullptr)
        return Error{GC_ERR_INVALID_ID, "sIfaceID == nullptr"};
    if (phIface == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "phInterface == nullptr"};
    // Both, without deadlock; held through creation and the first enumeration.
    std::scoped_lock lock(list_mutex_, open_map_mutex_);
    const InterfaceInfo* info = find_interface(interfaces_, sIfaceID);
    if (info == nullptr)
        return Error{GC_ERR_INVALID_ID, "Unknown sIfaceID"};
    if (opened_interfaces_.contains(info->id))
        return Error{GC_ERR_RESOURCE_IN_USE, "Interface already opened"};
    auto created = create_interface(*info);
    if (!created)
        return created.error();
    std::shared_ptr<IInterface> iface = std::move(*created);
    if (!iface)
        return Error{GC_ERR_ERROR, "Interface creation gave no object"};
    if (Error e = iface->update_device_list(nullptr, 0); !e.ok())
        return e;
    *phIface = g_handleMap.add(info->id, std::static_pointer_cast<IHandleTarget>(iface));
    opened_interfaces_[info->id] = std::move(iface);
    return {};
}

Error SystemImpl::update_interface_list(bool8_t* pbChanged, uint64_t iTimeout)
{
    auto listed = enumerate_interfaces(iTimeout);
    if (!listed)
        return listed.error();
    std::vector<InterfaceInfo> old; // released after the lock
    {
        std::lock_guard lock(list_mutex_);
        const bool changed = *listed != interfaces_;
        if (changed) {
            old = std::exchange(interfaces_, std::move(*listed));
        }
        if (pbChanged != nullptr)
            *pbChanged = changed ? 1 : 0;
    }
    return {};
}

void SystemImpl::close()
{
    std::map<std::string, std::shared_ptr<IInterface>> closed;
    {
        std::lock_guard lock(open_map_mutex_);
        for (const auto& [id, iface] : opened_interfaces_)
            g_handleMap.remove(iface->handle());
        closed.swap(opened_interfaces_);
    }
    // The interfaces die here, outside the system's locks.
}

Error SystemImpl::close_interface(IInterface& iface)
{
    g_handleMap.remove(iface.handle());
    const std::string id = iface.id();
    std::shared_ptr<IInterface> closed;
    {
        std::lock_guard lock(open_map_mutex_);
        if (auto it = opened_interfaces_.find(id); it != opened_interfaces_.end()) {
            // Only the object asked for; another one opened under the id meanwhile stays.
            if (it->second.get() == &iface) {
                closed = std::move(it->second);
                opened_interfaces_.erase(it);
            }
        }
    }
    return {};
}

TransportLayerTexts SystemImpl::get_transport_layer_info() const
{
    return TransportLayerTexts{tl_info_->tl_type, tl_info_->version, tl_info_->vendor, tl_info_->model,
                               tl_info_->display_name};
}

void SystemImpl::fire_module_event(uint64_t event_id, const void* data, size_t length)
{
    if (auto event = module_event_.get())
        event->push(event_id, data, length);
}

RegisterDescriptionInfo SystemImpl::get_register_description_info()
{
    return RegisterDescriptionInfo{tl_info_->vendor, tl_info_->model, tl_info_->display_name};
}

} // namespace GenTL::Producer
