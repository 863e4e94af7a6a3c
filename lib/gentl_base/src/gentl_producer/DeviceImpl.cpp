#include "DeviceImpl.hpp"

#include "CloseWork.hpp"
#include "HandleMap.hpp"
#include "InfoWriters.hpp"
#include "ModuleInfo.hpp"

#include <cstring>
#include <string_view>
#include <utility>

namespace GenTL::Producer {

namespace {

constexpr OpenTexts stream_texts{nullptr, "Data stream creation gave no object"};

Error device_lost_error() { return Error{GC_ERR_CUSTOM_ID, "Device lost"}; }

Error closed_device_error() { return Error{GC_ERR_INVALID_HANDLE, "Unknown hDevice"}; }

// The transport layer's texts, copied while the interface and its system
// live (a device is made while its interface opens it).
PortInfo device_port_info(IInterface& parent, const DeviceInfo& info)
{
    const std::shared_ptr<ISystem> system = parent.lock_parent_system();
    return make_port_info(PortModule::device, "DevicePort",
                          system ? system->get_transport_layer_info() : TransportLayerTexts{},
                          {.vendor = info.vendor, .model = info.model});
}

} // namespace

DeviceImpl::DeviceImpl(IInterface& parent, const DeviceInfo& info, DEVICE_ACCESS_FLAGS access)
    : VirtualPortImpl(info.id, device_port_info(parent, info), &Sfnc::device_module_reference()),
      Util::TrackedObject("DeviceImpl"),
      parent_weak_(parent.weak_from_this()),
      close_line_(close_line_below(parent)),
      device_info_(info),
      error_event_(*this, EVENT_ERROR, [] { return std::make_shared<ErrorEvent>(); }),
      remote_device_event_(*this, EVENT_REMOTE_DEVICE,
                           [] { return std::make_shared<GenApiEvent>(EVENT_REMOTE_DEVICE); }),
      module_event_(*this, EVENT_MODULE, [] { return std::make_shared<GenApiEvent>(EVENT_MODULE); }),
      access_flags_(access)
{
}

DeviceImpl::~DeviceImpl()
{
    // With streams and port that are members of the derived device both are
    // gone already (and removed their own handles); others are closed here.
    const std::vector<std::shared_ptr<IDataStream>> streams = data_streams_.alive();
    std::shared_ptr<IHandleTarget> port;
    {
        std::lock_guard lock(mutex_);
        port = remote_port_.lock();
    }
    for (const auto& stream : streams) {
        g_handleMap.remove(stream->handle());
        (void)data_streams_.close_and_forget(*stream);
    }
    if (port)
        g_handleMap.remove(port->handle());
    g_handleMap.remove(handle());
}

Error DeviceImpl::get_port(PORT_HANDLE* phRemoteDevice)
{
    if (phRemoteDevice == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "ppRemoteDevice == nullptr"};
    std::shared_ptr<IHandleTarget> port;
    {
        // One port object and one handle, however many first calls race.
        std::lock_guard lock(mutex_);
        if (closed_)
            return closed_device_error();
        port = remote_port_.lock();
        if (!port) {
            port = create_remote_device_port();
            if (!port)
                return Error{GC_ERR_ERROR, "No remote device port"};
            remote_port_ = port;
            g_handleMap.add(device_info_.id + "_remotePortId", port);
        }
    }
    *phRemoteDevice = port->handle();
    return {};
}

Error DeviceImpl::get_num_data_streams(uint32_t* piNumDataStreams)
{
    if (piNumDataStreams == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "piNumDataStreams == nullptr"};
    *piNumDataStreams = static_cast<uint32_t>(get_data_stream_ids().size());
    return {};
}

Error DeviceImpl::get_data_stream_id(uint32_t iIndex, char* sDataStreamID, size_t* piSize)
{
    const std::vector<std::string> ids = get_data_stream_ids();
    if (iIndex >= ids.size())
        return Error{GC_ERR_INVALID_INDEX, "iIndex >= numDataStreams"};
    return write_info_string_value(sDataStreamID, piSize, ids[iIndex]);
}

Error DeviceImpl::open_data_stream(const char* sDataStreamID, DS_HANDLE* phDataStream)
{
    if (phDataStream == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "phDataStream == nullptr"};
    if (sDataStreamID == nullptr)
        return Error{GC_ERR_INVALID_ID, "Unknown sDataStreamID"};
    const std::vector<std::string> ids = get_data_stream_ids();
    const std::string* id = find_listed(ids, sDataStreamID);
    if (id == nullptr)
        return Error{GC_ERR_INVALID_ID, "Unknown sDataStreamID"};
    std::lock_guard lock(mutex_);
    if (closed_)
        return closed_device_error();
    auto opened = data_streams_.open(*id, stream_texts, [&] { return create_data_stream(*id); });
    if (!opened)
        return opened.error();
    // The caller's handle is written last, once nothing can fail.
    opened->child->open(opened->handle);
    *phDataStream = opened->handle;
    return {};
}

Error DeviceImpl::close_data_stream(IDataStream& stream, DS_HANDLE hDataStream)
{
    // The stream outlives its close and is opened again under a new handle.
    // Of two closes of one handle at once only the one that takes the
    // handle out closes: the other, which resolved the handle before that,
    // would close the next opening of the stream, whose handle lives on.
    // (The stream's other operations check the opening themselves.)
    // A stream of a test's own without a line counts as its device.
    const CloseLine* line = stream.close_line();
    CloseWork work(line != nullptr ? *line : close_line_);
    if (!g_handleMap.remove(hDataStream))
        return Error{GC_ERR_INVALID_HANDLE, "Unknown hDataStream"};
    (void)data_streams_.close_and_forget(stream);
    return {};
}

bool DeviceImpl::close()
{
    std::shared_ptr<IHandleTarget> port; // a member of the device: released after the close
    return data_streams_.close_module(
        close_mutex_, closed_, close_line_, handle(),
        [&] {
            // A get_port after the mark makes no port.
            std::lock_guard lock(mutex_);
            port = remote_port_.lock();
            if (port)
                g_handleMap.remove(port->handle());
        },
        [&] {
            // A port access still running finishes before its port closes:
            // none can start the camera again once it has been given back.
            CloseSteps steps;
            if (port)
                steps.run([&] { port->handle_port()->close_port(); });
            steps.run([&] { close_port(); });
            steps.finish();
        },
        [&] {
            CloseSteps steps;
            steps.run([&] { close_events(); });
            steps.run([&] { end_device(); });
            steps.finish();
        });
}

Error DeviceImpl::get_info(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    if (device_lost_.load())
        return device_lost_error();
    switch (iInfoCmd) {
    case DEVICE_INFO_ACCESS_STATUS:
        return write_info_int32(piType, pBuffer, piSize,
                                access_flags_ == DEVICE_ACCESS_READONLY ? DEVICE_ACCESS_STATUS_OPEN_READONLY
                                                                        : DEVICE_ACCESS_STATUS_OPEN_READWRITE);
    case DEVICE_INFO_USER_DEFINED_NAME: {
        auto name = get_user_defined_name();
        if (!name)
            return name.error();
        return write_info_string(piType, pBuffer, piSize, *name);
    }
    default: return query_device_info(device_info_, iInfoCmd, piType, pBuffer, piSize);
    }
}

Error DeviceImpl::get_parent_if(IF_HANDLE* phIface)
{
    if (phIface == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "phIface == nullptr"};
    // Held for the call: another thread may be closing the interface. A
    // device that has closed no longer has one.
    const std::shared_ptr<IInterface> parent = lock_parent_interface();
    {
        std::lock_guard lock(mutex_);
        if (closed_ || !parent)
            return closed_device_error();
    }
    *phIface = parent->handle();
    return {};
}

std::string DeviceImpl::id() const { return device_info_.id; }

std::shared_ptr<IInterface> DeviceImpl::lock_parent_interface() const
{
    return std::static_pointer_cast<IInterface>(parent_weak_.lock());
}

nonstd::expected<std::string, Error> DeviceImpl::get_user_defined_name()
{
    if (!device_info_.user_defined_name)
        return nonstd::unexpected(Error{GC_ERR_NOT_AVAILABLE, "Device without user-defined name"});
    return *device_info_.user_defined_name;
}

void DeviceImpl::on_device_lost()
{
    device_lost_ = true;
    fire_error_event(device_lost_error());
}

void DeviceImpl::fire_error_event(const Error& error)
{
    if (auto event = error_event_.get())
        event->push(error);
}

void DeviceImpl::fire_remote_device_event(uint64_t event_id, const void* data, size_t length)
{
    if (auto event = remote_device_event_.get())
        event->push(event_id, data, length);
}

void DeviceImpl::fire_module_event(uint64_t event_id, const void* data, size_t length)
{
    if (auto event = module_event_.get())
        event->push(event_id, data, length);
}

Error DeviceImpl::tl_type_to_device_type(uint32_t& value)
{
    char text[32] = {};
    size_t size = sizeof(text);
    INFO_DATATYPE type = 0;
    if (Error e = DeviceImpl::get_info(DEVICE_INFO_TLTYPE, &type, text, &size); !e.ok())
        return e;
    const std::string_view tl_type(text, strnlen(text, sizeof(text)));
    if (tl_type == "GEV")
        value = 0;
    else if (tl_type == "CL")
        value = 1;
    else if (tl_type == "CLHS")
        value = 2;
    else if (tl_type == "CXP")
        value = 3;
    else if (tl_type == "U3V")
        value = 4;
    else
        value = 5;
    return {};
}

RegisterDescriptionInfo DeviceImpl::get_register_description_info()
{
    return RegisterDescriptionInfo{device_info_.vendor, device_info_.model, device_info_.display_name};
}

} // namespace GenTL::Producer
