#include "ExportFrame.hpp"

#include "HandleMap.hpp"

#include <exception>
#include <new>

namespace GenTL::Producer {

GC_ERROR return_failure(uint32_t category, const Error& error, const char* /*apiName*/,
                        const std::source_location& where)
{
    trace_failure(category, error, where);
    return return_error(error);
}

namespace {

// The message of the exception in flight; an empty error code when the
// text itself cannot be built.
Error error_from_current_exception(const ExportName& api)
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return Error{GC_ERR_OUT_OF_MEMORY, std::string("Out of memory in ") + api.name};
    } catch (const std::exception& e) {
        return Error{GC_ERR_ERROR, e.what()};
    } catch (...) {
        return Error{GC_ERR_ERROR, std::string("Unknown exception in ") + api.name};
    }
}

GC_ERROR code_of_current_exception() noexcept
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return GC_ERR_OUT_OF_MEMORY;
    } catch (...) {
        return GC_ERR_ERROR;
    }
}

} // namespace

GC_ERROR result_from_exception(const ExportName& api, const std::source_location& where) noexcept
{
    try {
        const Error error = error_from_current_exception(api);
        try {
            trace_failure(api.category, error, where);
        } catch (...) {
            // The trace line is lost; the result is not.
        }
        return return_error(error);
    } catch (...) {
        // Building the message failed as well (memory is short): the code
        // alone, whose standard text needs no allocation.
        return store_last_error(Error{code_of_current_exception()});
    }
}

AfterEarlierCloses::AfterEarlierCloses(const void* handle) noexcept
{
    try {
        const HandleMap::LineOfHandle found = g_handleMap.close_line_of(handle);
        if (found.foreign)
            wait_.meeting = CloseWait::Meeting::nothing;
        else if (found.placed)
            wait_.line = found.line;
        // else: the library's line, which meets every close.
    } catch (...) {
        // The map's mutex failed: every earlier close is waited for.
    }
}

std::string dump_info_result(const INFO_DATATYPE* piType, const void* pBuffer, const size_t* piSize,
                             const char* callText, const char* sizeName)
{
    return Debug::dump_value("piType", Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType),
                             Debug::dump_void_ptr(callText, pBuffer, piType), sizeName, piSize);
}

} // namespace GenTL::Producer
