// Port exports: each on the IPort behind hPort, which is a module's own
// port (system, interface, device or stream handle) or the remote-device port.
#include "ExportFrame.hpp"

namespace GenTL::Producer {

// Fills port from hPort through check_handle, which decides the outcome; this only supplies the
// messages for a null and an unknown handle. Most exports here pass it to on_handle, while
// check_register_access calls it directly.
Error check_port_handle(PORT_HANDLE hPort, std::shared_ptr<IPort>& port)
{
    return check_handle(hPort, port, "hPort == nullptr", "Unknown hPort");
}

namespace {
// Trace category given to every run_export in this file; each file's anonymous namespace keeps its
// own kCategory.
constexpr uint32_t kCategory = TraceCategory::port;

// The own checks of GCReadPort and GCWritePort, then the handle check: all
// of them leave at once on failure.
Error check_register_access(PORT_HANDLE hPort, const void* pBuffer, const size_t* piSize, std::shared_ptr<IPort>& port)
{
    // The order sets which error wins: with piSize and pBuffer both null the error names piSize,
    // and a bad pointer is reported even when hPort is bad too, since the handle is checked last.
    if (piSize == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "piSize == nullptr"};
    if (pBuffer == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "pBuffer == nullptr"};
    return check_port_handle(hPort, port);
}
} // namespace

} // namespace GenTL::Producer

namespace GenTL {

using namespace GenTL::Producer;

GC_ERROR GC_CALLTYPE GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                   size_t* piSize)
{
    // run_export gets the export's trace name and category, a dump of the inputs, the work that
    // returns an Error, and a dump of the outputs.
    return run_export(
        {"GenTL::GCGetPortInfo", kCategory},
        [&] {
            return Debug::dump_value("hPort", hPort, "iInfoCmd", Debug::as_enum<PORT_INFO_CMD_LIST>(iInfoCmd), "piType",
                                     Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType), "pBuffer", pBuffer, "piSize",
                                     piSize);
        },
        [&] {
            // on_handle resolves hPort with check_port_handle and hands the IPort to the lambda by
            // reference.
            return on_handle(check_port_handle, hPort,
                             [&](IPort& port) { return port.get_port_info(iInfoCmd, piType, pBuffer, piSize); });
        },
        [&] { return dump_info_result(piType, pBuffer, piSize); });
}

GC_ERROR GC_CALLTYPE GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize)
{
    return run_export(
        {"GenTL::GCGetPortURL", kCategory},
        [&] {
            // Traced as void* on the way in, so that the buffer the caller has not yet filled is
            // not read as a string; the output dump reads it as a string.
            return Debug::dump_value("hPort", hPort, "static_cast<void*>(sURL)", static_cast<void*>(sURL), "piSize",
                                     piSize);
        },
        [&] {
            return on_handle(check_port_handle, hPort, [&](IPort& port) { return port.get_port_url(sURL, piSize); });
        },
        [&] { return Debug::dump_value("sURL", static_cast<const char*>(sURL), "piSize", piSize); });
}

GC_ERROR GC_CALLTYPE GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs)
{
    return run_export(
        {"GenTL::GCGetNumPortURLs", kCategory},
        [&] { return Debug::dump_value("hPort", hPort, "piNumURLs", piNumURLs); },
        [&]() -> Error {
            // Checked before the handle, so a null piNumURLs gives GC_ERR_INVALID_PARAMETER
            // whatever hPort holds.
            if (piNumURLs == nullptr)
                return {GC_ERR_INVALID_PARAMETER, "piNumURLs == nullptr"};
            return {};
        },
        [&] {
            return on_handle(check_port_handle, hPort, [&](IPort& port) { return port.get_num_port_urls(piNumURLs); });
        },
        [&] { return Debug::dump_value("piNumURLs", piNumURLs); });
}

GC_ERROR GC_CALLTYPE GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd,
                                      INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return run_export(
        {"GenTL::GCGetPortURLInfo", kCategory},
        [&] {
            return Debug::dump_value(
                "hPort", hPort, "iURLIndex", iURLIndex, "iInfoCmd", Debug::as_enum<URL_INFO_CMD_LIST>(iInfoCmd),
                "piType", Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType), "pBuffer", pBuffer, "piSize", piSize);
        },
        [&] {
            return on_handle(check_port_handle, hPort, [&](IPort& port) {
                return port.get_port_url_info(iURLIndex, iInfoCmd, piType, pBuffer, piSize);
            });
        },
        [&] { return dump_info_result(piType, pBuffer, piSize); });
}

GC_ERROR GC_CALLTYPE GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize)
{
    // Declared outside the lambdas so that both steps share it: check_register_access fills it and
    // the next step calls through it, which relies on run_export running its steps in order.
    std::shared_ptr<IPort> port;
    return run_export(
        {"GenTL::GCReadPort", kCategory},
        [&] {
            return Debug::dump_value("hPort", hPort, Debug::dump_hex("Debug::dump_hex{ iAddress }", iAddress),
                                     "pBuffer", pBuffer, "piSize", piSize);
        },
        [&] { return check_register_access(hPort, pBuffer, piSize, port); },
        [&] { return port->read_port(hPort, iAddress, pBuffer, piSize); },
        [&] {
            // Dumps as many bytes of pBuffer as *piSize holds after read_port returns.
            return Debug::dump_value(Debug::dump_buffer("Debug::dump_buffer( pBuffer, *piSize )", pBuffer, *piSize),
                                     "piSize", piSize);
        });
}

GC_ERROR GC_CALLTYPE GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize)
{
    // Shared between the check step and the write step, as in GCReadPort.
    std::shared_ptr<IPort> port;
    return run_export(
        {"GenTL::GCWritePort", kCategory},
        [&] {
            // The data goes in, so pBuffer is dumped before the call; the size falls back to 0
            // because this dump runs before check_register_access has rejected a null piSize.
            return Debug::dump_value(
                "hPort", hPort, Debug::dump_hex("Debug::dump_hex{ iAddress }", iAddress),
                Debug::dump_buffer("Debug::dump_buffer( pBuffer, piSize )", pBuffer, piSize != nullptr ? *piSize : 0),
                "piSize", piSize);
        },
        [&] { return check_register_access(hPort, pBuffer, piSize, port); },
        [&] { return port->write_port(hPort, iAddress, pBuffer, piSize); }, no_outs);
}

GC_ERROR GC_CALLTYPE GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries)
{
    return run_export(
        {"GenTL::GCReadPortStacked", kCategory},
        [&] {
            // Only the address of pEntries is traced, not the entries.
            return Debug::dump_value("hPort", hPort, "static_cast<void*>(pEntries)", static_cast<void*>(pEntries),
                                     "piNumEntries", piNumEntries);
        },
        [&] {
            // The port also gets hPort, as read_port and write_port do.
            return on_handle(check_port_handle, hPort,
                             [&](IPort& port) { return port.read_port_stacked(hPort, pEntries, piNumEntries); });
        },
        no_outs);
}

GC_ERROR GC_CALLTYPE GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries)
{
    return run_export(
        {"GenTL::GCWritePortStacked", kCategory},
        [&] {
            return Debug::dump_value("hPort", hPort, "static_cast<void*>(pEntries)", static_cast<void*>(pEntries),
                                     "piNumEntries", piNumEntries);
        },
        [&] {
            return on_handle(check_port_handle, hPort,
                             [&](IPort& port) { return port.write_port_stacked(hPort, pEntries, piNumEntries); });
        },
        no_outs);
}

} // namespace GenTL
