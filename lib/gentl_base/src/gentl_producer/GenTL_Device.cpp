// Device exports: each on the IDevice behind hDevice.
#include "ExportFrame.hpp"

namespace GenTL::Producer {

// Same pattern as the stream check, with hDevice messages. On success the device out-parameter
// holds the owner that on_handle works on.
Error check_device_handle(DEV_HANDLE hDevice, std::shared_ptr<IDevice>& device)
{
    return check_handle(hDevice, device, "hDevice == nullptr", "Unknown hDevice");
}

namespace {
// A device-only category, so device traces can be turned on or off apart from stream and interface
// traces.
constexpr uint32_t kCategory = TraceCategory::device;
}

} // namespace GenTL::Producer

namespace GenTL {

using namespace GenTL::Producer;

GC_ERROR GC_CALLTYPE DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice)
{
    return run_export(
        {"GenTL::DevGetPort", kCategory},
        [&] { return Debug::dump_value("hDevice", hDevice, "phRemoteDevice", phRemoteDevice); },
        [&] {
            // The port handle is produced by the device. The dump after the call shows the pointer
            // the caller passed in.
            return on_handle(check_device_handle, hDevice,
                             [&](IDevice& device) { return device.get_port(phRemoteDevice); });
        },
        [&] { return Debug::dump_value("phRemoteDevice", phRemoteDevice); });
}

GC_ERROR GC_CALLTYPE DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams)
{
    return run_export(
        {"GenTL::DevGetNumDataStreams", kCategory},
        [&] { return Debug::dump_value("hDevice", hDevice, "piNumDataStreams", piNumDataStreams); },
        [&] {
            // The count is written by the device and then dumped after the call.
            return on_handle(check_device_handle, hDevice,
                             [&](IDevice& device) { return device.get_num_data_streams(piNumDataStreams); });
        },
        [&] { return Debug::dump_value("piNumDataStreams", piNumDataStreams); });
}

GC_ERROR GC_CALLTYPE DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID, size_t* piSize)
{
    return run_export(
        {"GenTL::DevGetDataStreamID", kCategory},
        [&] {
            // sDataStreamID is traced as an address on the way in, because its contents are
            // output. After the call it is traced as a string.
            return Debug::dump_value("hDevice", hDevice, "iIndex", iIndex, "static_cast<void*>(sDataStreamID)",
                                     static_cast<void*>(sDataStreamID), "piSize", piSize);
        },
        [&] {
            // iIndex, the buffer and piSize go to the device unchanged. Size and range handling
            // belong to get_data_stream_id.
            return on_handle(check_device_handle, hDevice,
                             [&](IDevice& device) { return device.get_data_stream_id(iIndex, sDataStreamID, piSize); });
        },
        [&] { return Debug::dump_value("sDataStreamID", static_cast<const char*>(sDataStreamID), "piSize", piSize); });
}

GC_ERROR GC_CALLTYPE DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID, DS_HANDLE* phDataStream)
{
    return run_export(
        {"GenTL::DevOpenDataStream", kCategory},
        [&] {
            return Debug::dump_value("hDevice", hDevice, "sDataStreamID", sDataStreamID, "phDataStream", phDataStream);
        },
        [&] {
            // The stream ID string is passed on unchecked, and phDataStream is dumped after the
            // open.
            return on_handle(check_device_handle, hDevice,
                             [&](IDevice& device) { return device.open_data_stream(sDataStreamID, phDataStream); });
        },
        [&] { return Debug::dump_value("phDataStream", phDataStream); });
}

GC_ERROR GC_CALLTYPE DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                size_t* piSize)
{
    return run_export(
        {"GenTL::DevGetInfo", kCategory},
        [&] {
            return Debug::dump_value("hDevice", hDevice, "iInfoCmd", Debug::as_enum<DEVICE_INFO_CMD_LIST>(iInfoCmd),
                                     "piType", Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType), "pBuffer", pBuffer,
                                     "piSize", piSize);
        },
        [&] {
            // The same info pattern as the other modules: the device fills piType, pBuffer and
            // piSize, and dump_info_result traces them.
            return on_handle(check_device_handle, hDevice,
                             [&](IDevice& device) { return device.get_info(iInfoCmd, piType, pBuffer, piSize); });
        },
        [&] { return dump_info_result(piType, pBuffer, piSize); });
}

GC_ERROR GC_CALLTYPE DevClose(DEV_HANDLE hDevice)
{
    return run_export(
        {"GenTL::DevClose", kCategory}, [&] { return Debug::dump_value("hDevice", hDevice); },
        [&] {
            // As in DSClose, this object lives from before the lookup until the close finishes.
            const AfterEarlierCloses after(hDevice);
            return on_handle(check_device_handle, hDevice, [&](IDevice& device) {
                // The interface is held for the whole close; one that has died
                // has nothing left to forget.
                if (std::shared_ptr<IInterface> iface = device.lock_parent_interface())
                    return iface->close_device(device);
                // With no parent interface left, the result rests on device.close() alone. true
                // gives success, false gives GC_ERR_INVALID_HANDLE, as when the device had already
                // been closed.
                return device.close() ? Error{} : Error{GC_ERR_INVALID_HANDLE, "Unknown hDevice"};
            });
        },
        no_outs);
}

GC_ERROR GC_CALLTYPE DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE* phIface)
{
    return run_export(
        {"GenTL::DevGetParentIF", kCategory}, [&] { return Debug::dump_value("hDevice", hDevice, "phIface", phIface); },
        [&] {
            // There is no output dump, so phIface is traced only as an input pointer.
            return on_handle(check_device_handle, hDevice,
                             [&](IDevice& device) { return device.get_parent_if(phIface); });
        },
        no_outs);
}

} // namespace GenTL
