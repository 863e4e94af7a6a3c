#pragma once
// The generic transport-layer module: the interface list, the interfaces
// opened through it, the transport-layer info, its port with the system
// features and its module event. The backend lists and creates interfaces.
#include "EventImpl.hpp"
#include "EventSourceImpl.hpp"
#include "ModuleChildren.hpp"
#include "ModuleInterfaces.hpp"
#include "ObjectTracker.hpp"
#include "PortImpl.hpp"
#include "gentl_base/lock_order.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace GenTL::Producer {

class SystemImpl : public ISystem, public VirtualPortImpl, public EventSourceImpl, public Util::TrackedObject {
public:
    // A module's handle reaches its own port and event source.
    IPort* handle_port() noexcept override { return this; }
    IEventSource* handle_event_source() noexcept override { return this; }
    const CloseLine* close_line() const noexcept override { return &close_line_; }

    // Event id and data of the module event "interface list changed".
    static constexpr uint64_t interface_list_changed_event_id = 0x4001;

    ~SystemImpl() override;

    Error get_info(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    Error get_num_interfaces(uint32_t* piNumIfaces) override;
    Error get_interface_id(uint32_t iIndex, char* sID, size_t* piSize) override;
    Error get_interface_info(const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                             size_t* piSize) override;
    Error open_interface(const char* sIfaceID, IF_HANDLE* phIface) override;
    Error update_interface_list(bool8_t* pbChanged, uint64_t iTimeout) override;
    // The system's handle stops resolving with those of its interfaces,
    // its port closes, every interface it opened closes
    // (InterfaceImpl::close), then its events close.
    bool close() override;
    // Closes the interface, then forgets it: its id opens again. -1006 when
    // the interface had closed already.
    Error close_interface(IInterface& iface) override;
    TransportLayerTexts get_transport_layer_info() const override;

    // Pushes into the registered module event, if any. Nothing calls it:
    // the interface list changes only on request.
    void fire_module_event(uint64_t event_id, const void* data, size_t length);

    const TransportLayerInfo& transport_layer_record() const { return *tl_info_; }

protected:
    // The record must outlive the system.
    explicit SystemImpl(const TransportLayerInfo& info);

    virtual nonstd::expected<std::vector<InterfaceInfo>, Error> enumerate_interfaces(uint64_t timeout) = 0;
    virtual nonstd::expected<std::shared_ptr<IInterface>, Error> create_interface(const InterfaceInfo& info) = 0;

    RegisterDescriptionInfo get_register_description_info() override;
    void build_register_map(Util::GenApiInterfaceBuilder& builder) override;

private:
    // Getter of one field of the selected interface, under the list mutex.
    template <class T>
    std::function<Error(T&)> build_query_if_info_value(std::function<T(const InterfaceInfo&)> field);

    // Held through close(), so that a second close returns once the system is closed.
    // Every system is a line of its own below the library.
    const CloseLine close_line_ = CloseLine{}.below();
    Sync::Mutex close_mutex_{Sync::LockRank::system_close};
    Sync::Mutex list_mutex_{Sync::LockRank::interface_list};
    std::vector<InterfaceInfo> interfaces_;
    Sync::Mutex open_map_mutex_{Sync::LockRank::opened_interfaces};
    OpenedChildren<IInterface> opened_interfaces_{open_map_mutex_};
    bool closed_ = false; // under open_map_mutex_, also written under close_mutex_
    event_ptr<GenApiEvent> module_event_;
    const TransportLayerInfo* tl_info_;
    uint32_t interface_selector_ = 0; // read and written under the port's lock
};

} // namespace GenTL::Producer
