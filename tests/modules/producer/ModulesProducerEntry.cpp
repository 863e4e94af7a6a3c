// A producer library over the test backend: the library core and exports of
// the real producer, a factory that makes FakeSystem objects, and a few
// ModTest_* functions through which consumer-side tests steer the backend.
#include "../fake_backend.hpp"
#include "LibraryCore.hpp"
#include "threads.hpp"

#include <cstring>
#include <sstream>

namespace {

using namespace modules_test;

struct Backend {
    std::mutex mutex;
    std::shared_ptr<BackendState> state = default_state();
    TransportLayerInfo tl = mixed_tl(); // the systems opened from now on keep a reference
};

Backend& backend()
{
    static Backend* b = new Backend; // lives until unload, past every system
    return *b;
}

class ModulesFactory : public ISystemFactory {
public:
    const TransportLayerInfo& get_transport_layer_info() override { return backend().tl; }
    nonstd::expected<std::shared_ptr<ISystem>, Error> create_system() override
    {
        std::lock_guard lock(backend().mutex);
        return std::make_shared<FakeSystem>(get_transport_layer_info(), backend().state);
    }
    void shutdown() override {}
};

ModulesFactory g_factory;

struct Registration {
    Registration() { register_system_factory(g_factory, "vd2gentl"); }
};
const Registration g_registration;

std::vector<std::string> split(const char* list)
{
    std::vector<std::string> out;
    std::stringstream in(list != nullptr ? list : "");
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            out.push_back(item);
    return out;
}

} // namespace

#define MODTEST_EXPORT extern "C" GENTL_API_EXPORT

// Default lists: interfaces "if0" (devices dev0, dev1, dev2) and "if1" (none).
MODTEST_EXPORT void ModTest_Reset(int gev)
{
    std::lock_guard lock(backend().mutex);
    backend().tl = gev != 0 ? gev_tl() : mixed_tl();
    auto state = default_state();
    if (gev != 0) {
        InterfaceInfo gif = make_interface("gev0", "GEV");
        gif.mac_address = 0x0000A0B1C2D3E4F5;
        gif.ip_address = 0xC0A80A01;
        gif.subnet_mask = 0xFFFFFF00;
        gif.gateway = 0xC0A80AFE;
        gif.subnets = {{0xC0A80A01, 0xFFFFFF00}, {0x0A000001, 0xFF000000}};
        gif.gateways = {0xC0A80AFE};
        state->interfaces.push_back(gif);
        DeviceInfo cam = make_device("gcam0", "GEV");
        cam.ip_address = 0xC0A80A10;
        cam.subnet_mask = 0xFFFFFF00;
        cam.gateway = 0xC0A80AFE;
        cam.mac_address = 0x0000001122334455;
        cam.user_defined_name = "gate camera";
        cam.family_name = "Hawk";
        cam.manufacturer_info = "test unit";
        state->devices["gev0"] = {cam, make_device("gcam1", "GEV")};
    }
    backend().state = state;
}

// Replaces the listed devices of an interface (ids separated by commas).
MODTEST_EXPORT void ModTest_SetDevices(const char* iface, const char* ids)
{
    std::vector<DeviceInfo> list;
    for (const auto& id : split(ids))
        list.push_back(make_device(id));
    std::lock_guard lock(backend().mutex);
    backend().state->set_devices(iface, std::move(list));
}

// Replaces the listed interfaces (ids separated by commas).
MODTEST_EXPORT void ModTest_SetInterfaces(const char* ids)
{
    std::vector<InterfaceInfo> list;
    for (const auto& id : split(ids))
        list.push_back(make_interface(id));
    std::lock_guard lock(backend().mutex);
    backend().state->set_interfaces(std::move(list));
}

// Every text of the transport layer (for a system opened from now on), an
// interface and a device of its own on the first interface, each with every
// text `length` bytes long (tl_with_texts_of_length and its kin).
MODTEST_EXPORT void ModTest_AddTextsOfLength(uint32_t length)
{
    std::lock_guard lock(backend().mutex);
    backend().tl = tl_with_texts_of_length(length);
    const InterfaceInfo iface = interface_with_texts_of_length(length);
    auto& state = *backend().state;
    std::lock_guard state_lock(state.mutex);
    state.interfaces.push_back(iface);
    state.devices[iface.id] = {make_device("short"), device_with_texts_of_length(length)};
    state.devices[state.interfaces.front().id].push_back(device_with_texts_of_length(length));
}

// A listed device loses its serial number and version.
MODTEST_EXPORT void ModTest_DropSerialNumber(const char* iface, const char* id)
{
    std::lock_guard lock(backend().mutex);
    auto& state = *backend().state;
    std::lock_guard state_lock(state.mutex);
    for (DeviceInfo& device : state.devices[iface])
        if (device.id == id) {
            device.serial_number.clear();
            device.version.clear();
        }
}

// The SDK's device-lost notice for an opened device.
MODTEST_EXPORT int ModTest_LoseDevice(void* hDevice)
{
    auto device = std::dynamic_pointer_cast<DeviceImpl>(resolve_handle<IDevice>(hDevice));
    if (!device)
        return 0;
    device->on_device_lost();
    return 1;
}

// The SDK's device-list-change notice for an opened interface.
MODTEST_EXPORT int ModTest_FireDeviceListChanged(void* hIface)
{
    auto iface = std::dynamic_pointer_cast<InterfaceImpl>(resolve_handle<IInterface>(hIface));
    if (!iface)
        return 0;
    iface->fire_device_list_changed();
    return 1;
}

// Threads asleep in the event's EventGetData; -1 for a handle that names no event.
MODTEST_EXPORT int ModTest_EventWaiters(void* hEvent)
{
    auto event = std::dynamic_pointer_cast<EventImplBase2>(resolve_handle<IEvent>(hEvent));
    if (!event)
        return -1;
    return static_cast<int>(event->num_waiting());
}

// Holds the next call that reaches the named point of the backend
// (HoldPoint) until ModTest_Release. ModTest_WaitHeld: 1 once a call waits
// there (waiting as long as only a hang takes), 0 when none came.
MODTEST_EXPORT void ModTest_Hold(const char* point)
{
    std::lock_guard lock(backend().mutex);
    backend().state->hold.arm(point != nullptr ? point : "");
}
MODTEST_EXPORT int ModTest_WaitHeld()
{
    std::shared_ptr<BackendState> state;
    {
        std::lock_guard lock(backend().mutex);
        state = backend().state;
    }
    return state->hold.wait_held(vd_test::hang_limit) ? 1 : 0;
}
MODTEST_EXPORT void ModTest_Release()
{
    std::lock_guard lock(backend().mutex);
    backend().state->hold.release();
}
