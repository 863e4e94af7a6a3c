// Transport-layer exports: TLOpen and TLClose through the library core,
// the others on the ISystem behind hTL.
#include "ExportFrame.hpp"

namespace GenTL::Producer {

void link_transport_layer_unit() {}

Error check_system_handle(TL_HANDLE hTL, std::shared_ptr<ISystem>& system)
{
    return check_handle(hTL, system, "hTL == nullptr", "hTL is invalid");
}

namespace {
constexpr uint32_t kCategory = TraceCategory::transport_layer;
}

} // namespace GenTL::Producer

namespace GenTL {

using namespace GenTL::Producer;

GC_ERROR GC_CALLTYPE TLOpen(TL_HANDLE* phTL)
{
    constexpr ExportName api{"GenTL::TLOpen", kCategory};
    try {
        trace_enter(api, [&] { return Debug::dump_value("phTL", phTL); });
        Error result;
        if (!is_library_initialized())
            result = Error{GC_ERR_NOT_INITIALIZED};
        else if (phTL == nullptr)
            result = Error{GC_ERR_INVALID_PARAMETER, "phTL == nullptr"};
        else
            result = open_system_module(phTL);
        return finish_call(api, result, [&] { return Debug::dump_value("phTL", phTL); });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE TLClose(TL_HANDLE hTL)
{
    constexpr ExportName api{"GenTL::TLClose", kCategory};
    try {
        trace_enter(api, [&] { return Debug::dump_value("hTL", hTL); });
        std::shared_ptr<ISystem> system;
        Error result = check_system_handle(hTL, system);
        if (result.ok())
            result = close_system_module(system);
        return finish_call(api, result, no_outs);
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                               size_t* piSize)
{
    constexpr ExportName api{"GenTL::TLGetInfo", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hTL", hTL, "iInfoCmd", Debug::as_enum<TL_INFO_CMD_LIST>(iInfoCmd), "piType",
                                     Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType), "pBuffer", pBuffer, "piSize",
                                     piSize);
        });
        std::shared_ptr<ISystem> system;
        Error result = check_system_handle(hTL, system);
        if (result.ok())
            result = system->get_info(iInfoCmd, piType, pBuffer, piSize);
        return finish_call(api, result, [&] { return dump_info_result(piType, pBuffer, piSize); });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* piNumIfaces)
{
    constexpr ExportName api{"GenTL::TLGetNumInterfaces", kCategory};
    try {
        trace_enter(api, [&] { return Debug::dump_value("hTL", hTL, "piNumIfaces", piNumIfaces); });
        std::shared_ptr<ISystem> system;
        Error result = check_system_handle(hTL, system);
        if (result.ok())
            result = system->get_num_interfaces(piNumIfaces);
        return finish_call(api, result, [&] { return Debug::dump_value("piNumIfaces", piNumIfaces); });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char* sID, size_t* piSize)
{
    constexpr ExportName api{"GenTL::TLGetInterfaceID", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hTL", hTL, "iIndex", iIndex, "static_cast<void*>(sID)", static_cast<void*>(sID),
                                     "piSize", piSize);
        });
        std::shared_ptr<ISystem> system;
        Error result = check_system_handle(hTL, system);
        if (result.ok())
            result = system->get_interface_id(iIndex, sID, piSize);
        return finish_call(api, result, [&] {
            return Debug::dump_value("sID", static_cast<const char*>(sID), "piSize", piSize);
        });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE TLGetInterfaceInfo(TL_HANDLE hTL, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                                        INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    constexpr ExportName api{"GenTL::TLGetInterfaceInfo", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hTL", hTL, "sIfaceID", sIfaceID, "iInfoCmd",
                                     Debug::as_enum<INTERFACE_INFO_CMD_LIST>(iInfoCmd), "piType",
                                     Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType), "pBuffer", pBuffer, "piSize",
                                     piSize);
        });
        std::shared_ptr<ISystem> system;
        Error result = check_system_handle(hTL, system);
        if (result.ok())
            result = system->get_interface_info(sIfaceID, iInfoCmd, piType, pBuffer, piSize);
        return finish_call(api, result, [&] {
            return dump_info_result(piType, pBuffer, piSize, "Debug::dump_void_ptr( pBuffer, piType )");
        });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE TLOpenInterface(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface)
{
    constexpr ExportName api{"GenTL::TLOpenInterface", kCategory};
    try {
        trace_enter(api, [&] { return Debug::dump_value("hTL", hTL, "sIfaceID", sIfaceID, "phIface", phIface); });
        std::shared_ptr<ISystem> system;
        Error result = check_system_handle(hTL, system);
        if (result.ok())
            result = system->open_interface(sIfaceID, phIface);
        return finish_call(api, result, [&] { return Debug::dump_value("phIface", phIface); });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t* pbChanged, uint64_t iTimeout)
{
    constexpr ExportName api{"GenTL::TLUpdateInterfaceList", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hTL", hTL, "pbChanged", pbChanged, "iTimeout", iTimeout);
        });
        std::shared_ptr<ISystem> system;
        Error result = check_system_handle(hTL, system);
        if (result.ok())
            result = system->update_interface_list(pbChanged, iTimeout);
        return finish_call(api, result, no_outs);
    } catch (...) {
        return result_from_exception(api);
    }
}

} // namespace GenTL
