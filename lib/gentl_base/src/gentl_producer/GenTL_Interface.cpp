// Interface exports: each on the IInterface behind hIface.
#include "ExportFrame.hpp"

namespace GenTL::Producer {

// The same pattern as the other modules, with hIface messages. All interface exports below check
// through it first.
Error check_interface_handle(IF_HANDLE hIface, std::shared_ptr<IInterface>& iface)
{
    return check_handle(hIface, iface, "hIface == nullptr", "Unknown hIface");
}

namespace {
// An interface-only category, separate from the device and stream categories.
constexpr uint32_t kCategory = TraceCategory::iface;
}

} // namespace GenTL::Producer

namespace GenTL {

using namespace GenTL::Producer;

GC_ERROR GC_CALLTYPE IFClose(IF_HANDLE hIface)
{
    return run_export(
        {"GenTL::IFClose", kCategory}, [&] { return Debug::dump_value("hIface", hIface); },
        [&] {
            // As in DSClose and DevClose, this object is held from before the lookup until the
            // close returns.
            const AfterEarlierCloses after(hIface);
            return on_handle(check_interface_handle, hIface, [&](IInterface& iface) {
                // The system is held for the whole close: another thread may
                // be closing it right now. One that has died has nothing left
                // to forget.
                if (std::shared_ptr<ISystem> system = iface.lock_parent_system())
                    return system->close_interface(iface);
                // If the system has already died, the interface closes itself. A false result from
                // close() is reported as an unknown handle, for example on a second close of the
                // same interface.
                return iface.close() ? Error{} : Error{GC_ERR_INVALID_HANDLE, "Unknown hIface"};
            });
        },
        no_outs);
}

GC_ERROR GC_CALLTYPE IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                               size_t* piSize)
{
    return run_export(
        {"GenTL::IFGetInfo", kCategory},
        [&] {
            return Debug::dump_value("hIface", hIface, "iInfoCmd", Debug::as_enum<INTERFACE_INFO_CMD_LIST>(iInfoCmd),
                                     "piType", Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType), "pBuffer", pBuffer,
                                     "piSize", piSize);
        },
        [&] {
            // The interface fills the info out-pointers, and dump_info_result traces them.
            return on_handle(check_interface_handle, hIface,
                             [&](IInterface& iface) { return iface.get_info(iInfoCmd, piType, pBuffer, piSize); });
        },
        [&] { return dump_info_result(piType, pBuffer, piSize); });
}

GC_ERROR GC_CALLTYPE IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices)
{
    return run_export(
        {"GenTL::IFGetNumDevices", kCategory},
        [&] { return Debug::dump_value("hIface", hIface, "piNumDevices", piNumDevices); },
        [&] {
            // The device count is written by the interface and dumped after the call.
            return on_handle(check_interface_handle, hIface,
                             [&](IInterface& iface) { return iface.get_num_devices(piNumDevices); });
        },
        [&] { return Debug::dump_value("piNumDevices", piNumDevices); });
}

GC_ERROR GC_CALLTYPE IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize)
{
    return run_export(
        {"GenTL::IFGetDeviceID", kCategory},
        [&] {
            // sIDeviceID is traced as an address before the call and as a string afterwards, once
            // the interface has written it.
            return Debug::dump_value("hIface", hIface, "iIndex", iIndex, "static_cast<void*>(sIDeviceID)",
                                     static_cast<void*>(sIDeviceID), "piSize", piSize);
        },
        [&] {
            return on_handle(check_interface_handle, hIface,
                             [&](IInterface& iface) { return iface.get_device_id(iIndex, sIDeviceID, piSize); });
        },
        [&] { return Debug::dump_value("sIDeviceID", static_cast<const char*>(sIDeviceID), "piSize", piSize); });
}

GC_ERROR GC_CALLTYPE IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout)
{
    return run_export(
        {"GenTL::IFUpdateDeviceList", kCategory},
        [&] { return Debug::dump_value("hIface", hIface, "pbChanged", pbChanged, "iTimeout", iTimeout); },
        [&] {
            // pbChanged and iTimeout pass straight through. With no_outs, pbChanged is not traced
            // after the call.
            return on_handle(check_interface_handle, hIface,
                             [&](IInterface& iface) { return iface.update_device_list(pbChanged, iTimeout); });
        },
        no_outs);
}

GC_ERROR GC_CALLTYPE IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                                     INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return run_export(
        {"GenTL::IFGetDeviceInfo", kCategory},
        [&] {
            return Debug::dump_value(
                "hIface", hIface, "sDeviceID", sDeviceID, "iInfoCmd", Debug::as_enum<DEVICE_INFO_CMD_LIST>(iInfoCmd),
                "piType", Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType), "pBuffer", pBuffer, "piSize", piSize);
        },
        [&] {
            return on_handle(check_interface_handle, hIface, [&](IInterface& iface) {
                // Queries a device by ID string without opening it. sDeviceID is passed on without
                // any check at this layer.
                return iface.get_device_info(sDeviceID, iInfoCmd, piType, pBuffer, piSize);
            });
        },
        [&] { return dump_info_result(piType, pBuffer, piSize); });
}

GC_ERROR GC_CALLTYPE IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags,
                                  DEV_HANDLE* phDevice)
{
    return run_export(
        {"GenTL::IFOpenDevice", kCategory},
        [&] {
            return Debug::dump_value("hIface", hIface, "sDeviceID", sDeviceID, "iOpenFlags",
                                     Debug::as_enum<DEVICE_ACCESS_FLAGS_LIST>(iOpenFlags), "phDevice", phDevice);
        },
        // Before the handle check, so they answer the same while not initialised.
        [&]() -> Error {
            // Only these two values are refused here, each with its own message. Any other flag
            // value goes on to open_device, which decides whether it can be granted.
            if (iOpenFlags == DEVICE_ACCESS_UNKNOWN)
                return {GC_ERR_INVALID_PARAMETER, "iOpenFlags == GenTL::DEVICE_ACCESS_UNKNOWN"};
            if (iOpenFlags == DEVICE_ACCESS_NONE)
                return {GC_ERR_INVALID_PARAMETER, "iOpenFlags == GenTL::DEVICE_ACCESS_NONE"};
            // An empty Error means both checks passed, so the call moves on to the handle lookup
            // and open_device.
            return {};
        },
        [&] {
            return on_handle(check_interface_handle, hIface,
                             [&](IInterface& iface) { return iface.open_device(sDeviceID, iOpenFlags, phDevice); });
        },
        [&] { return Debug::dump_value("phDevice", phDevice); });
}

GC_ERROR GC_CALLTYPE IFGetParentTL(IF_HANDLE hIface, TL_HANDLE* phSystem)
{
    return run_export(
        {"GenTL::IFGetParentTL", kCategory}, [&] { return Debug::dump_value("hIface", hIface, "phSystem", phSystem); },
        [&] {
            // The parent system handle comes from the interface. phSystem is dumped after the
            // call.
            return on_handle(check_interface_handle, hIface,
                             [&](IInterface& iface) { return iface.get_parent_tl(phSystem); });
        },
        [&] { return Debug::dump_value("phSystem", phSystem); });
}

} // namespace GenTL
