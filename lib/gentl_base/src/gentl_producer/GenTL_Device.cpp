// Device exports: each on the IDevice behind hDevice.
#include "ExportFrame.hpp"

namespace GenTL::Producer {

void link_device_unit() {}

Error check_device_handle(DEV_HANDLE hDevice, std::shared_ptr<IDevice>& device)
{
    return check_handle(hDevice, device, "hDevice == nullptr", "Unknown hDevice");
}

namespace {
constexpr uint32_t kCategory = TraceCategory::device;
}

} // namespace GenTL::Producer

namespace GenTL {

using namespace GenTL::Producer;

GC_ERROR GC_CALLTYPE DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice)
{
    constexpr ExportName api{"GenTL::DevGetPort", kCategory};
    try {
        trace_enter(api, [&] { return Debug::dump_value("hDevice", hDevice, "phRemoteDevice", phRemoteDevice); });
        std::shared_ptr<IDevice> device;
        Error result = check_device_handle(hDevice, device);
        if (result.ok())
            result = device->get_port(phRemoteDevice);
        return finish_call(api, result, [&] { return Debug::dump_value("phRemoteDevice", phRemoteDevice); });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams)
{
    constexpr ExportName api{"GenTL::DevGetNumDataStreams", kCategory};
    try {
        trace_enter(api, [&] { return Debug::dump_value("hDevice", hDevice, "piNumDataStreams", piNumDataStreams); });
        std::shared_ptr<IDevice> device;
        Error result = check_device_handle(hDevice, device);
        if (result.ok())
            result = device->get_num_data_streams(piNumDataStreams);
        return finish_call(api, result, [&] { return Debug::dump_value("piNumDataStreams", piNumDataStreams); });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID, size_t* piSize)
{
    constexpr ExportName api{"GenTL::DevGetDataStreamID", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hDevice", hDevice, "iIndex", iIndex, "static_cast<void*>(sDataStreamID)",
                                     static_cast<void*>(sDataStreamID), "piSize", piSize);
        });
        std::shared_ptr<IDevice> device;
        Error result = check_device_handle(hDevice, device);
        if (result.ok())
            result = device->get_data_stream_id(iIndex, sDataStreamID, piSize);
        return finish_call(api, result, [&] {
            return Debug::dump_value("sDataStreamID", static_cast<const char*>(sDataStreamID), "piSize", piSize);
        });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID, DS_HANDLE* phDataStream)
{
    constexpr ExportName api{"GenTL::DevOpenDataStream", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hDevice", hDevice, "sDataStreamID", sDataStreamID, "phDataStream", phDataStream);
        });
        std::shared_ptr<IDevice> device;
        Error result = check_device_handle(hDevice, device);
        if (result.ok())
            result = device->open_data_stream(sDataStreamID, phDataStream);
        return finish_call(api, result, [&] { return Debug::dump_value("phDataStream", phDataStream); });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                size_t* piSize)
{
    constexpr ExportName api{"GenTL::DevGetInfo", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hDevice", hDevice, "iInfoCmd", Debug::as_enum<DEVICE_INFO_CMD_LIST>(iInfoCmd),
                                     "piType", Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType), "pBuffer", pBuffer,
                                     "piSize", piSize);
        });
        std::shared_ptr<IDevice> device;
        Error result = check_device_handle(hDevice, device);
        if (result.ok())
            result = device->get_info(iInfoCmd, piType, pBuffer, piSize);
        return finish_call(api, result, [&] { return dump_info_result(piType, pBuffer, piSize); });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE DevClose(DEV_HANDLE hDevice)
{
    constexpr ExportName api{"GenTL::DevClose", kCategory};
    try {
        trace_enter(api, [&] { return Debug::dump_value("hDevice", hDevice); });
        std::shared_ptr<IDevice> device;
        Error result = check_device_handle(hDevice, device);
        if (result.ok()) {
            // The interface is held for the whole close; once it has died it
            // has closed this device already.
            if (std::shared_ptr<IInterface> iface = device->lock_parent_interface())
                result = iface->close_device(*device);
            else
                result = Error{GC_ERR_INVALID_HANDLE, "Unknown hDevice"};
        }
        return finish_call(api, result, no_outs);
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE* phIface)
{
    constexpr ExportName api{"GenTL::DevGetParentIF", kCategory};
    try {
        trace_enter(api, [&] { return Debug::dump_value("hDevice", hDevice, "phIface", phIface); });
        std::shared_ptr<IDevice> device;
        Error result = check_device_handle(hDevice, device);
        if (result.ok())
            result = device->get_parent_if(phIface);
        return finish_call(api, result, no_outs);
    } catch (...) {
        return result_from_exception(api);
    }
}

} // namespace GenTL
