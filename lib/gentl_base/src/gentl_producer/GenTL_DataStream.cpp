// Data-stream exports: each on the IDataStream behind hDataStream, the
// buffer calls with the Buffer behind hBuffer.
#include "Buffer.hpp"
#include "ExportFrame.hpp"

namespace GenTL::Producer {

void link_data_stream_unit() {}

Error check_stream_handle(DS_HANDLE hDataStream, std::shared_ptr<IDataStream>& stream)
{
    return check_handle(hDataStream, stream, "hDataStream == nullptr", "Unknown hDataStream");
}

Error check_stream_and_buffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, std::shared_ptr<IDataStream>& stream,
                              std::shared_ptr<Buffer>& buffer)
{
    Error result = check_stream_handle(hDataStream, stream);
    if (!result.ok())
        return result;
    // Only that hBuffer names a live buffer; whose stream it is, is the stream's business.
    if (hBuffer == nullptr)
        return Error{GC_ERR_INVALID_HANDLE, "hBuffer == nullptr"};
    if (!g_handleMap.lookup(hBuffer, buffer))
        return Error{GC_ERR_INVALID_HANDLE, "Unknown hBuffer"};
    return {};
}

namespace {
constexpr uint32_t kCategory = TraceCategory::data_stream;
constexpr uint32_t kPerBufferCategory = TraceCategory::data_stream | TraceCategory::per_buffer;

// No buffer of this producer carries a multi-part payload.
Error not_multi_part() { return Error{GC_ERR_NO_DATA, "The buffer does not hold a multi-part payload"}; }
} // namespace

} // namespace GenTL::Producer

namespace GenTL {

using namespace GenTL::Producer;

GC_ERROR GC_CALLTYPE DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate,
                                      BUFFER_HANDLE* phBuffer)
{
    constexpr ExportName api{"GenTL::DSAnnounceBuffer", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hDataStream", hDataStream, "pBuffer", pBuffer, "iSize", iSize, "pPrivate",
                                     pPrivate, "phBuffer", phBuffer);
        });
        std::shared_ptr<IDataStream> stream;
        Error result = check_stream_handle(hDataStream, stream);
        if (result.ok())
            result = stream->announce_buffer(pBuffer, iSize, pPrivate, phBuffer);
        return finish_call(api, result, no_outs);
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate,
                                              BUFFER_HANDLE* phBuffer)
{
    constexpr ExportName api{"GenTL::DSAllocAndAnnounceBuffer", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hDataStream", hDataStream, "iSize", iSize, "pPrivate", pPrivate, "phBuffer",
                                     phBuffer);
        });
        std::shared_ptr<IDataStream> stream;
        Error result = check_stream_handle(hDataStream, stream);
        if (result.ok())
            result = stream->alloc_and_announce_buffer(iSize, pPrivate, phBuffer);
        return finish_call(api, result, no_outs);
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation)
{
    constexpr ExportName api{"GenTL::DSFlushQueue", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hDataStream", hDataStream, "iOperation",
                                     Debug::as_enum<ACQ_QUEUE_TYPE_LIST>(iOperation));
        });
        std::shared_ptr<IDataStream> stream;
        Error result = check_stream_handle(hDataStream, stream);
        if (result.ok())
            result = stream->flush_queue(iOperation);
        return finish_call(api, result, no_outs);
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire)
{
    constexpr ExportName api{"GenTL::DSStartAcquisition", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hDataStream", hDataStream, "iStartFlags",
                                     Debug::as_enum<ACQ_START_FLAGS_LIST>(iStartFlags), "iNumToAcquire",
                                     iNumToAcquire);
        });
        std::shared_ptr<IDataStream> stream;
        Error result = check_stream_handle(hDataStream, stream);
        if (result.ok())
            result = stream->start_acquisition(iStartFlags, iNumToAcquire);
        return finish_call(api, result, no_outs);
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags)
{
    constexpr ExportName api{"GenTL::DSStopAcquisition", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hDataStream", hDataStream, "iStopFlags",
                                     Debug::as_enum<ACQ_STOP_FLAGS_LIST>(iStopFlags));
        });
        std::shared_ptr<IDataStream> stream;
        Error result = check_stream_handle(hDataStream, stream);
        if (result.ok())
            result = stream->stop_acquisition(iStopFlags);
        return finish_call(api, result, no_outs);
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                               size_t* piSize)
{
    constexpr ExportName api{"GenTL::DSGetInfo", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hDataStream", hDataStream, "iInfoCmd",
                                     Debug::as_enum<STREAM_INFO_CMD_LIST>(iInfoCmd), "piType",
                                     Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType), "pBuffer", pBuffer, "piSize",
                                     piSize);
        });
        std::shared_ptr<IDataStream> stream;
        Error result = check_stream_handle(hDataStream, stream);
        if (result.ok())
            result = stream->get_info(iInfoCmd, piType, pBuffer, piSize);
        return finish_call(api, result, [&] { return dump_info_result(piType, pBuffer, piSize); });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer)
{
    constexpr ExportName api{"GenTL::DSGetBufferID", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hDataStream", hDataStream, "iIndex", iIndex, "phBuffer", phBuffer);
        });
        std::shared_ptr<IDataStream> stream;
        Error result = check_stream_handle(hDataStream, stream);
        if (result.ok())
            result = stream->get_buffer_id(iIndex, phBuffer);
        return finish_call(api, result, [&] { return Debug::dump_value("phBuffer", phBuffer); });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE DSClose(DS_HANDLE hDataStream)
{
    constexpr ExportName api{"GenTL::DSClose", kCategory};
    try {
        trace_enter(api, [&] { return Debug::dump_value("hDataStream", hDataStream); });
        std::shared_ptr<IDataStream> stream;
        Error result = check_stream_handle(hDataStream, stream);
        if (result.ok()) {
            // The device is held for the whole close; once it has died it
            // has closed this stream already.
            if (std::shared_ptr<IDevice> device = stream->lock_parent_device())
                result = device->close_data_stream(*stream);
            else
                result = Error{GC_ERR_INVALID_HANDLE, "Unknown hDataStream"};
        }
        return finish_call(api, result, no_outs);
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate)
{
    constexpr ExportName api{"GenTL::DSRevokeBuffer", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hDataStream", hDataStream, "hBuffer", hBuffer, "ppBuffer", ppBuffer,
                                     "ppPrivate", ppPrivate);
        });
        std::shared_ptr<IDataStream> stream;
        std::shared_ptr<Buffer> buffer;
        Error result = check_stream_and_buffer(hDataStream, hBuffer, stream, buffer);
        if (result.ok())
            result = stream->revoke_buffer(*buffer, ppBuffer, ppPrivate);
        return finish_call(api, result, [&] { return Debug::dump_value("ppBuffer", ppBuffer); });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer)
{
    constexpr ExportName api{"GenTL::DSQueueBuffer", kPerBufferCategory};
    try {
        trace_enter(api, [&] { return Debug::dump_value("hDataStream", hDataStream, "hBuffer", hBuffer); });
        std::shared_ptr<IDataStream> stream;
        std::shared_ptr<Buffer> buffer;
        Error result = check_stream_and_buffer(hDataStream, hBuffer, stream, buffer);
        if (result.ok())
            result = stream->queue_buffer(*buffer);
        return finish_call(api, result, no_outs);
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                                     INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    constexpr ExportName api{"GenTL::DSGetBufferInfo", kPerBufferCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hDataStream", hDataStream, "hBuffer", hBuffer, "iInfoCmd",
                                     Debug::as_enum<BUFFER_INFO_CMD_LIST>(iInfoCmd), "piType",
                                     Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType), "pBuffer", pBuffer, "piSize",
                                     piSize);
        });
        std::shared_ptr<IDataStream> stream;
        std::shared_ptr<Buffer> buffer;
        Error result = check_stream_and_buffer(hDataStream, hBuffer, stream, buffer);
        if (result.ok())
            result = stream->get_buffer_info(*buffer, iInfoCmd, piType, pBuffer, piSize);
        return finish_call(api, result, [&] { return dump_info_result(piType, pBuffer, piSize); });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData,
                                          size_t* piNumChunks)
{
    constexpr ExportName api{"GenTL::DSGetBufferChunkData", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hDataStream", hDataStream, "hBuffer", hBuffer,
                                     "static_cast<void*>(pChunkData)", static_cast<void*>(pChunkData), "piNumChunks",
                                     piNumChunks);
        });
        std::shared_ptr<IDataStream> stream;
        std::shared_ptr<Buffer> buffer;
        Error result = check_stream_and_buffer(hDataStream, hBuffer, stream, buffer);
        if (result.ok())
            result = stream->get_buffer_chunk_data(*buffer, pChunkData, piNumChunks);
        return finish_call(api, result, no_outs);
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice)
{
    constexpr ExportName api{"GenTL::DSGetParentDev", kCategory};
    try {
        trace_enter(api, [&] { return Debug::dump_value("hDataStream", hDataStream, "phDevice", phDevice); });
        std::shared_ptr<IDataStream> stream;
        Error result = check_stream_handle(hDataStream, stream);
        if (result.ok())
            result = stream->get_parent_dev(phDevice);
        return finish_call(api, result, no_outs);
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumParts)
{
    constexpr ExportName api{"GenTL::DSGetNumBufferParts", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hDataStream", hDataStream, "hBuffer", hBuffer, "piNumParts", piNumParts);
        });
        std::shared_ptr<IDataStream> stream;
        std::shared_ptr<Buffer> buffer;
        Error result = check_stream_and_buffer(hDataStream, hBuffer, stream, buffer);
        if (result.ok())
            result = not_multi_part();
        return finish_call(api, result, [&] { return Debug::dump_value("piNumParts", piNumParts); });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                                         BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                         size_t* piSize)
{
    constexpr ExportName api{"GenTL::DSGetBufferPartInfo", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value("hDataStream", hDataStream, "hBuffer", hBuffer, "iPartIndex", iPartIndex,
                                     "iInfoCmd", static_cast<int64_t>(iInfoCmd), "piType",
                                     Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType), "pBuffer", pBuffer, "piSize",
                                     piSize);
        });
        std::shared_ptr<IDataStream> stream;
        std::shared_ptr<Buffer> buffer;
        Error result = check_stream_and_buffer(hDataStream, hBuffer, stream, buffer);
        if (result.ok())
            result = not_multi_part();
        return finish_call(api, result, [&] { return dump_info_result(piType, pBuffer, piSize); });
    } catch (...) {
        return result_from_exception(api);
    }
}

GC_ERROR GC_CALLTYPE DSGetBufferInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                            DS_BUFFER_INFO_STACKED* pInfoStacked, size_t iNumInfos)
{
    constexpr ExportName api{"GenTL::DSGetBufferInfoStacked", kCategory};
    try {
        trace_enter(api, [&] {
            return Debug::dump_value(
                "hDataStream", hDataStream, "hBuffer", hBuffer,
                Debug::dump_buffer("Debug::dump_buffer(pInfoStacked, iNumInfos * sizeof(DS_BUFFER_INFO_STACKED))",
                                   pInfoStacked, iNumInfos * sizeof(DS_BUFFER_INFO_STACKED)));
        });
        std::shared_ptr<IDataStream> stream;
        std::shared_ptr<Buffer> buffer;
        Error result = check_stream_and_buffer(hDataStream, hBuffer, stream, buffer);
        if (result.ok())
            result = stream->get_buffer_info_stacked(*buffer, pInfoStacked, iNumInfos);
        return finish_call(api, result, no_outs);
    } catch (...) {
        return result_from_exception(api);
    }
}

} // namespace GenTL
