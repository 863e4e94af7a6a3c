#pragma once
// Module ports. PortImpl answers the port and URL info; VirtualPortImpl adds
// the register map and builds the module's GenApi description the first
// time the port is used (URL queries, register accesses), never for port
// info. RemoteDevicePortImpl is the camera's port, a handle of its own.
#include "Error.hpp"
#include "GenApiInterfaceBuilder.hpp"
#include "HandleMap.hpp"
#include "ModuleInterfaces.hpp"
#include "ObjectTracker.hpp"
#include "RegisterDescriptionInfo.hpp"
#include "RegisterMap.hpp"
#include "gentl_base/expected.hpp"
#include "gentl_base/lock_order.hpp"

#include <sfnc/reference_documents.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace GenTL::Producer {

// Module kinds of PortInfo::module.
namespace PortModule {
inline constexpr int32_t system = 0;
inline constexpr int32_t interface_ = 1;
inline constexpr int32_t device = 2;
inline constexpr int32_t data_stream = 3;
inline constexpr int32_t buffer = 4;
inline constexpr int32_t remote_device = 5;
} // namespace PortModule

struct PortInfo {
    std::string vendor;
    std::string model;
    std::string tl_type;
    int32_t module = PortModule::system;
    std::string version;
    std::string port_name; // also the GenApi Port node and the URL's file-name stem
    bool little_endian = true;
    bool access_read = true;
    bool access_write = true;
    bool access_na = false;
    bool access_ni = false;
};

// What a module's port says in place of the transport layer's texts.
struct OwnPortTexts {
    std::optional<std::string_view> vendor;
    std::optional<std::string_view> model;
    std::optional<std::string_view> tl_type;
    std::optional<std::string_view> version;
};

// The info of a module's port: its kind (PortModule), its name, and the texts
// of the transport layer it belongs to, each where the module has none of its
// own.
PortInfo make_port_info(int32_t module, std::string_view port_name, const TransportLayerTexts& tl,
                        const OwnPortTexts& own = {});

struct UrlInfo {
    std::string url;
    int32_t schema_version_major = 1;
    int32_t schema_version_minor = 1;
    int32_t file_version_major = 1;
    int32_t file_version_minor = 0;
    int32_t file_version_subminor = 0;
    std::optional<int32_t> scheme;
    std::optional<std::array<uint8_t, 20>> sha1_hash;
    std::optional<uint64_t> register_address;
    std::optional<uint64_t> file_size;
    std::optional<std::string> file_name;
};

// Text of PORT_INFO_MODULE for a module kind.
const char* port_module_name(int32_t module);

class PortImpl : public IPort {
public:
    PortImpl(std::string name, PortInfo info);
    PortImpl(const PortImpl&) = delete;
    PortImpl& operator=(const PortImpl&) = delete;

    Error get_port_url(char* sURL, size_t* piSize) override;
    Error get_port_info(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    Error get_num_port_urls(uint32_t* piNumURLs) override;
    Error get_port_url_info(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                            size_t* piSize) override;
    // Entry by entry through read_port / write_port; at the first failure
    // *piNumEntries becomes the number of entries done and that failure is
    // returned.
    Error read_port_stacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;
    Error write_port_stacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;
    void close_port() override;

    const std::string& port_id() const { return name_; }
    const PortInfo& port_info() const { return info_; }

protected:
    // The port's URLs; called with port_mutex() held, until it succeeds once.
    virtual nonstd::expected<std::vector<std::string>, Error> get_urls() = 0;

    // -1006 once the port has closed. The caller holds port_mutex().
    Error check_port_open() const;
    // The module opens again (a data stream): accesses through the handle
    // of its new opening are served; no lock is taken, so that the module's
    // own locks may be held.
    void reopen_port() noexcept;
    // Fills the URL list on first use. The caller holds port_mutex().
    Error load_url_list();
    // The URL list is filled (and the description built). The caller holds port_mutex().
    bool url_list_loaded() const { return !urls_.empty(); }

    // Serialises the first-touch build, the URL list and register accesses.
    Sync::Mutex& port_mutex() const { return port_mutex_; }

private:
    const std::string name_;
    const PortInfo info_;
    std::vector<UrlInfo> urls_;
    mutable Sync::Mutex port_mutex_{Sync::LockRank::port};
    std::atomic<bool> closed_{false}; // set under port_mutex_
};

class VirtualPortImpl : public PortImpl {
public:
    static constexpr uint64_t xml_address = 0xF0000000;

    VirtualPortImpl(const std::string& name, PortInfo info, const Sfnc::ReferenceDocument* reference_xml);

    Error read_port(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize) override;
    Error write_port(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize) override;

protected:
    nonstd::expected<std::vector<std::string>, Error> get_urls() override;
    // Whether a register access through hPort (null: from within the
    // producer) reaches this port's module as it is now; checked under the
    // port's lock. A module that is opened again under new handles answers
    // only its open opening.
    virtual bool serves_handle(PORT_HANDLE /*hPort*/) const { return true; }
    virtual RegisterDescriptionInfo get_register_description_info() = 0;
    virtual void build_register_map(Util::GenApiInterfaceBuilder& builder) = 0;

private:
    // Argument checks, first-touch build and the port lock around one
    // read or write of the register map.
    template <class Access>
    Error access_register_map(PORT_HANDLE hPort, const void* pBuffer, size_t* piSize, const char* what,
                              Access&& access);

    // Replaced by a fresh map when a build fails half-way, so the next
    // attempt starts from an empty one.
    std::optional<Util::RegisterMap> register_map_;
    const Sfnc::ReferenceDocument* reference_xml_;
};

class RemoteDevicePortImpl : public VirtualPortImpl, public Util::TrackedObject, public IHandleTarget {
public:
    // name: the device id.
    RemoteDevicePortImpl(const std::string& name, PortInfo info);
    uint8_t handle_kind() const noexcept final { return HandleKind::remote_port; }
    IPort* handle_port() noexcept final { return this; }
    // Leaves the handle map before anything of the port goes.
    ~RemoteDevicePortImpl() override;
};

} // namespace GenTL::Producer
