/*
 * Implements the system module over a backend that lists and creates interfaces. The constructor
 * builds the port from the transport-layer record, which is kept by pointer and queried again for
 * every info request. The interface list in interfaces_ is replaced only by update_interface_list
 * and read under list_mutex_. open_interface looks an id up in that list and hands creation to
 * opened_interfaces_ while holding both the list mutex and the opened-map mutex. close and
 * close_interface pass the module's shutdown and the forgetting of a child to the same
 * OpenedChildren object.
 */
#include "SystemImpl.hpp"

#include "HandleMap.hpp"
#include "InfoWriters.hpp"
#include "ModuleInfo.hpp"

#include <utility>

namespace GenTL::Producer {

namespace {

TransportLayerTexts texts_of(const TransportLayerInfo& info)
{
    // Copies five fields of the record, in the order that TransportLayerTexts takes them.
    return TransportLayerTexts{info.tl_type, info.version, info.vendor, info.model, info.display_name};
}

// Error texts that opened_interfaces_.open uses for an id that is already open and for a creation
// that returns no object.
constexpr OpenTexts interface_texts{"Interface already opened", "Interface creation gave no object"};

} // namespace

SystemImpl::SystemImpl(const TransportLayerInfo& info)
    : VirtualPortImpl(make_tl_id(info), make_port_info(PortModule::system, "TLPort", texts_of(info)),
                      &Sfnc::system_module_reference()),
      Util::TrackedObject("SystemImpl"),
      module_event_(*this, EVENT_MODULE, [] { return std::make_shared<GenApiEvent>(EVENT_MODULE); }),
      tl_info_(&info)
{
}

SystemImpl::~SystemImpl()
{
    // Only a system that never closed (a refused one) has interfaces left.
    opened_interfaces_.close_all();
    // Runs after close_all, so the handle stops resolving only once the interfaces are gone.
    g_handleMap.remove(handle());
}

Error SystemImpl::get_info(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    // Answers straight from the record, with no lock, because the record never changes after
    // construction.
    return query_tl_info(*tl_info_, iInfoCmd, piType, pBuffer, piSize);
}

Error SystemImpl::get_num_interfaces(uint32_t* piNumIfaces)
{
    // A null pointer is refused before the mutex is taken.
    if (piNumIfaces == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "piNumIfaces == nullptr"};
    std::lock_guard lock(list_mutex_);
    *piNumIfaces = static_cast<uint32_t>(interfaces_.size());
    return {};
}

Error SystemImpl::get_interface_id(uint32_t iIndex, char* sID, size_t* piSize)
{
    std::lock_guard lock(list_mutex_);
    // The bound check and the read happen under one lock, so a concurrent refresh cannot shrink
    // the list between them.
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
    // The lookup goes by id text, not by index, so a refresh that reorders the list keeps earlier
    // ids valid.
    const InterfaceInfo* info = find_listed(interfaces_, sIfaceID);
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
    // Tested under open_map_mutex_, so an open cannot slip in after close has marked the system
    // closed.
    if (closed_)
        return Error{GC_ERR_INVALID_HANDLE, "hTL is invalid"};
    const InterfaceInfo* info = find_listed(interfaces_, sIfaceID);
    if (info == nullptr)
        return Error{GC_ERR_INVALID_ID, "Unknown sIfaceID"};
    // The first device enumeration uses timeout 0 and runs while both locks are still held.
    auto opened = opened_interfaces_.open(
        info->id, interface_texts, [&] { return create_interface(*info); },
        [](IInterface& iface) { return iface.update_device_list(nullptr, 0); });
    // On failure the error from open is passed on unchanged, and *phIface is left as it was.
    if (!opened)
        return opened.error();
    *phIface = opened->handle;
    return {};
}

Error SystemImpl::update_interface_list(bool8_t* pbChanged, uint64_t iTimeout)
{
    // The backend enumeration is an argument, so it finishes before refresh_list is entered, and
    // this function holds no lock while it runs.
    return refresh_list(list_mutex_, interfaces_, enumerate_interfaces(iTimeout), pbChanged);
}

bool SystemImpl::close()
{
    // The empty lambda means the system has no step of its own before its port closes.
    return opened_interfaces_.close_module(
        close_mutex_, closed_, close_line_, handle(), [] {}, [this] { close_port(); }, [this] { close_events(); });
}

Error SystemImpl::close_interface(IInterface& iface)
{
    // Forgotten only once closed, as the interface forgets a device.
    if (!opened_interfaces_.close_and_forget(iface))
        return Error{GC_ERR_INVALID_HANDLE, "Unknown hIface"};
    return {};
}

TransportLayerTexts SystemImpl::get_transport_layer_info() const { return texts_of(*tl_info_); }

void SystemImpl::fire_module_event(uint64_t event_id, const void* data, size_t length)
{
    // No push happens while no module event has been registered.
    if (auto event = module_event_.get())
        event->push(event_id, data, length);
}

RegisterDescriptionInfo SystemImpl::get_register_description_info()
{
    // Vendor, model and display name of the record describe the port's register description.
    return RegisterDescriptionInfo{tl_info_->vendor, tl_info_->model, tl_info_->display_name};
}

} // namespace GenTL::Producer
