// Port exports: each on the IPort behind hPort, which is a module's own
// port (system, interface, device or stream handle) or the remote-device port.
#include "ExportFrame.hpp"

namespace GenTL::Producer {

void link_port_unit() {}

Error check_port_handle(PORT_HANDLE hPort, std::shared_ptr<IPort>& port)
{
    return check_handle(hPort, port, "hPort == nullptr", "Unknown hPort");
}

namespace {
constexpr uint32_t kCategory = TraceCategory::port;
}

} // namespace GenTL::Producer

namespace GenTL {

using namespace GenTL::Producer;

GC_ERROR GC_CALLTYPE GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                   size_t* piSize)
{
    constexpr ExportName api{"GenTL::GCGetPortInfo", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hPort", hPort, "iInfoCmd", Debug::as_enum<PORT_INFO_CMD_LIST>(iInfoCmd),
                                     "piType", Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType), "pBuffer", pBuffer,
                                     "piSize", piSize);
        });
        std::shared_ptr<IPort> port;
        Error result = check_port_handle(hPort, port);
        if (result.ok())
            result = port->get_port_info(iInfoCmd, piType, pBuffer, piSize);
        return finish_call(api, result, [&] { return dump_info_result(piType, pBuffer, piSize); });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize)
{
    constexpr ExportName api{"GenTL::GCGetPortURL", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hPort", hPort, "static_cast<void*>(sURL)", static_cast<void*>(sURL), "piSize",
                                     piSize);
        });
        std::shared_ptr<IPort> port;
        Error result = check_port_handle(hPort, port);
        if (result.ok())
            result = port->get_port_url(sURL, piSize);
        return finish_call(api, result, [&] {
            return Debug::dump_value("sURL", static_cast<const char*>(sURL), "piSize", piSize);
        });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs)
{
    constexpr ExportName api{"GenTL::GCGetNumPortURLs", kCategory};
    try {
        trace_enter(api, [&] { return Debug::dump_value("hPort", hPort, "piNumURLs", piNumURLs); });
        if (piNumURLs == nullptr)
            return log_return_failure(Error{GC_ERR_INVALID_PARAMETER, "piNumURLs == nullptr"}, api.name);
        std::shared_ptr<IPort> port;
        Error result = check_port_handle(hPort, port);
        if (result.ok())
            result = port->get_num_port_urls(piNumURLs);
        return finish_call(api, result, [&] { return Debug::dump_value("piNumURLs", piNumURLs); });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd,
                                      INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    constexpr ExportName api{"GenTL::GCGetPortURLInfo", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hPort", hPort, "iURLIndex", iURLIndex, "iInfoCmd",
                                     Debug::as_enum<URL_INFO_CMD_LIST>(iInfoCmd), "piType",
                                     Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType), "pBuffer", pBuffer, "piSize",
                                     piSize);
        });
        std::shared_ptr<IPort> port;
        Error result = check_port_handle(hPort, port);
        if (result.ok())
            result = port->get_port_url_info(iURLIndex, iInfoCmd, piType, pBuffer, piSize);
        return finish_call(api, result, [&] { return dump_info_result(piType, pBuffer, piSize); });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize)
{
    constexpr ExportName api{"GenTL::GCReadPort", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hPort", hPort, Debug::dump_hex("Debug::dump_hex{ iAddress }", iAddress),
                                     "pBuffer", pBuffer, "piSize", piSize);
        });
        if (piSize == nullptr)
            return log_return_failure(Error{GC_ERR_INVALID_PARAMETER, "piSize == nullptr"}, api.name);
        if (pBuffer == nullptr)
            return log_return_failure(Error{GC_ERR_INVALID_PARAMETER, "pBuffer == nullptr"}, api.name);
        std::shared_ptr<IPort> port;
        Error result = check_port_handle(hPort, port);
        if (!result.ok())
            return log_return_failure(result, api.name);
        result = port->read_port(iAddress, pBuffer, piSize);
        return finish_call(api, result, [&] {
            return Debug::dump_value(Debug::dump_buffer("Debug::dump_buffer( pBuffer, *piSize )", pBuffer, *piSize),
                                     "piSize", piSize);
        });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize)
{
    constexpr ExportName api{"GenTL::GCWritePort", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hPort", hPort, Debug::dump_hex("Debug::dump_hex{ iAddress }", iAddress),
                                     Debug::dump_buffer("Debug::dump_buffer( pBuffer, piSize )", pBuffer,
                                                        piSize != nullptr ? *piSize : 0),
                                     "piSize", piSize);
        });
        if (piSize == nullptr)
            return log_return_failure(Error{GC_ERR_INVALID_PARAMETER, "piSize == nullptr"}, api.name);
        if (pBuffer == nullptr)
            return log_return_failure(Error{GC_ERR_INVALID_PARAMETER, "pBuffer == nullptr"}, api.name);
        std::shared_ptr<IPort> port;
        Error result = check_port_handle(hPort, port);
        if (!result.ok())
            return log_return_failure(result, api.name);
        result = port->write_port(iAddress, pBuffer, piSize);
        return finish_call(api, result, no_outs);
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries)
{
    constexpr ExportName api{"GenTL::GCReadPortStacked", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hPort", hPort, "static_cast<void*>(pEntries)", static_cast<void*>(pEntries),
                                     "piNumEntries", piNumEntries);
        });
        std::shared_ptr<IPort> port;
        Error result = check_port_handle(hPort, port);
        if (result.ok())
            result = port->read_port_stacked(pEntries, piNumEntries);
        return finish_call(api, result, no_outs);
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries)
{
    constexpr ExportName api{"GenTL::GCWritePortStacked", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hPort", hPort, "static_cast<void*>(pEntries)", static_cast<void*>(pEntries),
                                     "piNumEntries", piNumEntries);
        });
        std::shared_ptr<IPort> port;
        Error result = check_port_handle(hPort, port);
        if (result.ok())
            result = port->write_port_stacked(pEntries, piNumEntries);
        return finish_call(api, result, no_outs);
    } catch (...) {
        return result_from_exception(api);
    }
}

} // namespace GenTL
