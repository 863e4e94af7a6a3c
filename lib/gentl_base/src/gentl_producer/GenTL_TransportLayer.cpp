// Transport-layer exports: TLOpen and TLClose through the library core,
// the others on the ISystem behind hTL.
#include "ExportFrame.hpp"

namespace GenTL::Producer {

// Fills system from hTL through check_handle, with the messages for a null and an invalid hTL; the
// ISystem exports below pass it to on_handle.
Error check_system_handle(TL_HANDLE hTL, std::shared_ptr<ISystem>& system)
{
    return check_handle(hTL, system, "hTL == nullptr", "hTL is invalid");
}

namespace {
// Trace category given to every run_export in this file.
constexpr uint32_t kCategory = TraceCategory::transport_layer;
}

} // namespace GenTL::Producer

namespace GenTL {

using namespace GenTL::Producer;

GC_ERROR GC_CALLTYPE TLOpen(TL_HANDLE* phTL)
{
    // There is no handle yet, so TLOpen skips on_handle and does its own checks in one step.
    return run_export(
        {"GenTL::TLOpen", kCategory}, [&] { return Debug::dump_value("phTL", phTL); },
        [&]() -> Error {
            // Checked first: before initialization a null phTL still gets GC_ERR_NOT_INITIALIZED.
            if (!is_library_initialized())
                return Error{GC_ERR_NOT_INITIALIZED};
            if (phTL == nullptr)
                return Error{GC_ERR_INVALID_PARAMETER, "phTL == nullptr"};
            // The new handle goes to *phTL, which the output dump then shows.
            return open_system_module(phTL);
        },
        [&] { return Debug::dump_value("phTL", phTL); });
}

GC_ERROR GC_CALLTYPE TLClose(TL_HANDLE hTL)
{
    return run_export(
        {"GenTL::TLClose", kCategory}, [&] { return Debug::dump_value("hTL", hTL); },
        [&] {
            // Held until the lambda returns, so the handle check and close_system_module both run
            // while it lives.
            const AfterEarlierCloses after(hTL);
            // The library core takes over the reference: the system dies in
            // there when it was the last one.
            std::shared_ptr<ISystem> system;
            // A failed check returns its error and close_system_module is not called.
            Error result = check_system_handle(hTL, system);
            // Moving hands over this function's only reference, so none is left here to outlive
            // the call.
            return result.ok() ? close_system_module(std::move(system)) : result;
        },
        no_outs);
}

GC_ERROR GC_CALLTYPE TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                               size_t* piSize)
{
    return run_export(
        {"GenTL::TLGetInfo", kCategory},
        [&] {
            return Debug::dump_value("hTL", hTL, "iInfoCmd", Debug::as_enum<TL_INFO_CMD_LIST>(iInfoCmd), "piType",
                                     Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType), "pBuffer", pBuffer, "piSize",
                                     piSize);
        },
        [&] {
            // The ISystem answers the info query and fills piType, pBuffer and piSize.
            return on_handle(check_system_handle, hTL,
                             [&](ISystem& system) { return system.get_info(iInfoCmd, piType, pBuffer, piSize); });
        },
        [&] { return dump_info_result(piType, pBuffer, piSize); });
}

GC_ERROR GC_CALLTYPE TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* piNumIfaces)
{
    return run_export(
        {"GenTL::TLGetNumInterfaces", kCategory},
        [&] { return Debug::dump_value("hTL", hTL, "piNumIfaces", piNumIfaces); },
        [&] {
            return on_handle(check_system_handle, hTL,
                             [&](ISystem& system) { return system.get_num_interfaces(piNumIfaces); });
        },
        [&] { return Debug::dump_value("piNumIfaces", piNumIfaces); });
}

GC_ERROR GC_CALLTYPE TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char* sID, size_t* piSize)
{
    return run_export(
        {"GenTL::TLGetInterfaceID", kCategory},
        [&] {
            // sID is traced as void* before the call, since it is not yet filled, and as a string
            // after it.
            return Debug::dump_value("hTL", hTL, "iIndex", iIndex, "static_cast<void*>(sID)", static_cast<void*>(sID),
                                     "piSize", piSize);
        },
        [&] {
            return on_handle(check_system_handle, hTL,
                             [&](ISystem& system) { return system.get_interface_id(iIndex, sID, piSize); });
        },
        [&] { return Debug::dump_value("sID", static_cast<const char*>(sID), "piSize", piSize); });
}

GC_ERROR GC_CALLTYPE TLGetInterfaceInfo(TL_HANDLE hTL, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                                        INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return run_export(
        {"GenTL::TLGetInterfaceInfo", kCategory},
        [&] {
            return Debug::dump_value(
                "hTL", hTL, "sIfaceID", sIfaceID, "iInfoCmd", Debug::as_enum<INTERFACE_INFO_CMD_LIST>(iInfoCmd),
                "piType", Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType), "pBuffer", pBuffer, "piSize", piSize);
        },
        [&] {
            return on_handle(check_system_handle, hTL, [&](ISystem& system) {
                // sIfaceID goes to the ISystem without a check here.
                return system.get_interface_info(sIfaceID, iInfoCmd, piType, pBuffer, piSize);
            });
        },
        [&] { return dump_info_result(piType, pBuffer, piSize, "Debug::dump_void_ptr( pBuffer, piType )"); });
}

GC_ERROR GC_CALLTYPE TLOpenInterface(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface)
{
    return run_export(
        {"GenTL::TLOpenInterface", kCategory},
        [&] { return Debug::dump_value("hTL", hTL, "sIfaceID", sIfaceID, "phIface", phIface); },
        [&] {
            // open_interface writes the interface handle to *phIface, which the output dump shows.
            return on_handle(check_system_handle, hTL,
                             [&](ISystem& system) { return system.open_interface(sIfaceID, phIface); });
        },
        [&] { return Debug::dump_value("phIface", phIface); });
}

GC_ERROR GC_CALLTYPE TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t* pbChanged, uint64_t iTimeout)
{
    return run_export(
        {"GenTL::TLUpdateInterfaceList", kCategory},
        [&] { return Debug::dump_value("hTL", hTL, "pbChanged", pbChanged, "iTimeout", iTimeout); },
        [&] {
            // no_outs: pbChanged is traced only as an address on the way in, not its value after
            // the update.
            return on_handle(check_system_handle, hTL,
                             [&](ISystem& system) { return system.update_interface_list(pbChanged, iTimeout); });
        },
        no_outs);
}

} // namespace GenTL
