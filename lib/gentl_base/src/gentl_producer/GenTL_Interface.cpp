// Interface exports: each on the IInterface behind hIface.
#include "ExportFrame.hpp"

namespace GenTL::Producer {

void link_interface_unit() {}

Error check_interface_handle(IF_HANDLE hIface, std::shared_ptr<IInterface>& iface)
{
    return check_handle(hIface, iface, "hIface == nullptr", "Unknown hIface");
}

namespace {
constexpr uint32_t kCategory = TraceCategory::iface;
}

} // namespace GenTL::Producer

namespace GenTL {

using namespace GenTL::Producer;

GC_ERROR GC_CALLTYPE IFClose(IF_HANDLE hIface)
{
    constexpr ExportName api{"GenTL::IFClose", kCategory};
    try {
        trace_enter(api, [&] { return Debug::dump_value("hIface", hIface); });
        std::shared_ptr<IInterface> iface;
        Error result = check_interface_handle(hIface, iface);
        if (result.ok()) {
            // The system is held for the whole close: another thread may be
            // closing it right now. Once it has died it has closed this
            // interface already, and the handle no longer names anything.
            if (std::shared_ptr<ISystem> system = iface->lock_parent_system()) {
                iface->close();
                result = system->close_interface(*iface);
            } else {
                result = Error{GC_ERR_INVALID_HANDLE, "Unknown hIface"};
            }
        }
        return finish_call(api, result, no_outs);
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                               size_t* piSize)
{
    constexpr ExportName api{"GenTL::IFGetInfo", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hIface", hIface, "iInfoCmd", Debug::as_enum<INTERFACE_INFO_CMD_LIST>(iInfoCmd),
                                     "piType", Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType), "pBuffer", pBuffer,
                                     "piSize", piSize);
        });
        std::shared_ptr<IInterface> iface;
        Error result = check_interface_handle(hIface, iface);
        if (result.ok())
            result = iface->get_info(iInfoCmd, piType, pBuffer, piSize);
        return finish_call(api, result, [&] { return dump_info_result(piType, pBuffer, piSize); });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices)
{
    constexpr ExportName api{"GenTL::IFGetNumDevices", kCategory};
    try {
        trace_enter(api, [&] { return Debug::dump_value("hIface", hIface, "piNumDevices", piNumDevices); });
        std::shared_ptr<IInterface> iface;
        Error result = check_interface_handle(hIface, iface);
        if (result.ok())
            result = iface->get_num_devices(piNumDevices);
        return finish_call(api, result, [&] { return Debug::dump_value("piNumDevices", piNumDevices); });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize)
{
    constexpr ExportName api{"GenTL::IFGetDeviceID", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hIface", hIface, "iIndex", iIndex, "static_cast<void*>(sIDeviceID)",
                                     static_cast<void*>(sIDeviceID), "piSize", piSize);
        });
        std::shared_ptr<IInterface> iface;
        Error result = check_interface_handle(hIface, iface);
        if (result.ok())
            result = iface->get_device_id(iIndex, sIDeviceID, piSize);
        return finish_call(api, result, [&] {
            return Debug::dump_value("sIDeviceID", static_cast<const char*>(sIDeviceID), "piSize", piSize);
        });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout)
{
    constexpr ExportName api{"GenTL::IFUpdateDeviceList", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hIface", hIface, "pbChanged", pbChanged, "iTimeout", iTimeout);
        });
        std::shared_ptr<IInterface> iface;
        Error result = check_interface_handle(hIface, iface);
        if (result.ok())
            result = iface->update_device_list(pbChanged, iTimeout);
        return finish_call(api, result, no_outs);
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                                     INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    constexpr ExportName api{"GenTL::IFGetDeviceInfo", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hIface", hIface, "sDeviceID", sDeviceID, "iInfoCmd",
                                     Debug::as_enum<DEVICE_INFO_CMD_LIST>(iInfoCmd), "piType",
                                     Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType), "pBuffer", pBuffer, "piSize",
                                     piSize);
        });
        std::shared_ptr<IInterface> iface;
        Error result = check_interface_handle(hIface, iface);
        if (result.ok())
            result = iface->get_device_info(sDeviceID, iInfoCmd, piType, pBuffer, piSize);
        return finish_call(api, result, [&] { return dump_info_result(piType, pBuffer, piSize); });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags,
                                  DEV_HANDLE* phDevice)
{
    constexpr ExportName api{"GenTL::IFOpenDevice", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hIface", hIface, "sDeviceID", sDeviceID, "iOpenFlags",
                                     Debug::as_enum<DEVICE_ACCESS_FLAGS_LIST>(iOpenFlags), "phDevice", phDevice);
        });
        // Before the handle check, so they answer the same while not initialised.
        if (iOpenFlags == DEVICE_ACCESS_UNKNOWN)
            return return_failure(kCategory,
                                  Error{GC_ERR_INVALID_PARAMETER, "iOpenFlags == GenTL::DEVICE_ACCESS_UNKNOWN"},
                                  api.name);
        if (iOpenFlags == DEVICE_ACCESS_NONE)
            return return_failure(kCategory, Error{GC_ERR_INVALID_PARAMETER, "iOpenFlags == GenTL::DEVICE_ACCESS_NONE"},
                                  api.name);
        std::shared_ptr<IInterface> iface;
        Error result = check_interface_handle(hIface, iface);
        if (result.ok())
            result = iface->open_device(sDeviceID, iOpenFlags, phDevice);
        return finish_call(api, result, [&] { return Debug::dump_value("phDevice", phDevice); });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE IFGetParentTL(IF_HANDLE hIface, TL_HANDLE* phSystem)
{
    constexpr ExportName api{"GenTL::IFGetParentTL", kCategory};
    try {
        trace_enter(api, [&] { return Debug::dump_value("hIface", hIface, "phSystem", phSystem); });
        std::shared_ptr<IInterface> iface;
        Error result = check_interface_handle(hIface, iface);
        if (result.ok())
            result = iface->get_parent_tl(phSystem);
        return finish_call(api, result, [&] { return Debug::dump_value("phSystem", phSystem); });
    } catch (...) {
        return result_from_exception(api);
    }
}

} // namespace GenTL
