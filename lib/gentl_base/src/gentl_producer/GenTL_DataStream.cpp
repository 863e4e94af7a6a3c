// Data-stream exports: each on the IDataStream behind hDataStream, the
// buffer calls with the Buffer behind hBuffer.
#include "Buffer.hpp"
#include "ExportFrame.hpp"

namespace GenTL::Producer {

// Resolves hDataStream through check_handle into a shared IDataStream owner, with one message for
// a null handle and another for a handle that is not known. Every stream export below goes through
// it before touching the stream.
Error check_stream_handle(DS_HANDLE hDataStream, std::shared_ptr<IDataStream>& stream)
{
    return check_handle(hDataStream, stream, "hDataStream == nullptr", "Unknown hDataStream");
}

// Both out-parameters are filled only when the matching check passes. Callers must test the
// returned Error before using either one.
Error check_stream_and_buffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, std::shared_ptr<IDataStream>& stream,
                              std::shared_ptr<Buffer>& buffer)
{
    // The stream is checked first, so a bad stream handle wins over a bad buffer handle. For
    // example, with both handles null the caller gets "hDataStream == nullptr", not the hBuffer
    // message.
    Error result = check_stream_handle(hDataStream, stream);
    if (!result.ok())
        return result;
    // Only that hBuffer names a live buffer; whose stream it is, is the stream's business.
    if (hBuffer == nullptr)
        return Error{GC_ERR_INVALID_HANDLE, "hBuffer == nullptr"};
    // The buffer is resolved through g_handleMap into a Buffer. A handle that is not registered
    // there gives GC_ERR_INVALID_HANDLE, just like a null one, only with a different message.
    if (!g_handleMap.lookup(hBuffer, buffer))
        return Error{GC_ERR_INVALID_HANDLE, "Unknown hBuffer"};
    // A default Error is the success value here. The same form stands for success in the close
    // exports.
    return {};
}

namespace {
// Declared in an unnamed namespace, so each export file keeps its own kCategory without a name
// clash at link time.
constexpr uint32_t kCategory = TraceCategory::data_stream;
// Adds per_buffer to the stream category. Only DSQueueBuffer and DSGetBufferInfo use it in this
// file, which lets their traces be told apart from the other stream calls.
constexpr uint32_t kPerBufferCategory = TraceCategory::data_stream | TraceCategory::per_buffer;

// on_handle for the buffer calls: `op` runs on the stream and the buffer.
template <class Op>
Error on_stream_and_buffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, Op&& op)
{
    std::shared_ptr<IDataStream> stream;
    std::shared_ptr<Buffer> buffer;
    // The shared owners stay in this frame for the whole call to op. The references handed to op
    // therefore stay valid until op returns.
    if (Error failure = check_stream_and_buffer(hDataStream, hBuffer, stream, buffer); !failure.ok())
        return failure;
    // op gets plain references, so it never has to test for null. Both checks above have already
    // passed by this point.
    return op(*stream, *buffer);
}

// No buffer of this producer carries a multi-part payload.
Error not_multi_part() { return Error{GC_ERR_NO_DATA, "The buffer does not hold a multi-part payload"}; }
} // namespace

} // namespace GenTL::Producer

namespace GenTL {

using namespace GenTL::Producer;

GC_ERROR GC_CALLTYPE DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate,
                                      BUFFER_HANDLE* phBuffer)
{
    // Every export has the same shape: a trace name and category, a lambda that dumps the inputs,
    // the operation itself, and then either an output dump or no_outs.
    return run_export(
        {"GenTL::DSAnnounceBuffer", kCategory},
        [&] {
            return Debug::dump_value("hDataStream", hDataStream, "pBuffer", pBuffer, "iSize", iSize, "pPrivate",
                                     pPrivate, "phBuffer", phBuffer);
        },
        [&] {
            return on_handle(check_stream_handle, hDataStream, [&](IDataStream& stream) {
                // The stream gets its own handle as well as the caller's memory. pBuffer, iSize
                // and pPrivate are passed on unchanged for the stream to record.
                return stream.announce_buffer(hDataStream, pBuffer, iSize, pPrivate, phBuffer);
            });
        },
        no_outs);
}

GC_ERROR GC_CALLTYPE DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate,
                                              BUFFER_HANDLE* phBuffer)
{
    return run_export(
        {"GenTL::DSAllocAndAnnounceBuffer", kCategory},
        [&] {
            return Debug::dump_value("hDataStream", hDataStream, "iSize", iSize, "pPrivate", pPrivate, "phBuffer",
                                     phBuffer);
        },
        [&] {
            return on_handle(check_stream_handle, hDataStream, [&](IDataStream& stream) {
                // Differs from DSAnnounceBuffer only in that no caller memory is passed. The
                // stream is asked to provide the iSize bytes itself.
                return stream.alloc_and_announce_buffer(hDataStream, iSize, pPrivate, phBuffer);
            });
        },
        no_outs);
}

GC_ERROR GC_CALLTYPE DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation)
{
    return run_export(
        {"GenTL::DSFlushQueue", kCategory},
        [&] {
            // iOperation is dumped through the ACQ_QUEUE_TYPE_LIST enum helper, so the trace shows
            // the queue operation by name and not as a bare number.
            return Debug::dump_value("hDataStream", hDataStream, "iOperation",
                                     Debug::as_enum<ACQ_QUEUE_TYPE_LIST>(iOperation));
        },
        [&] {
            return on_handle(check_stream_handle, hDataStream,
                             [&](IDataStream& stream) { return stream.flush_queue(hDataStream, iOperation); });
        },
        no_outs);
}

GC_ERROR GC_CALLTYPE DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire)
{
    return run_export(
        {"GenTL::DSStartAcquisition", kCategory},
        [&] {
            return Debug::dump_value("hDataStream", hDataStream, "iStartFlags",
                                     Debug::as_enum<ACQ_START_FLAGS_LIST>(iStartFlags), "iNumToAcquire", iNumToAcquire);
        },
        [&] {
            // All three arguments go straight to the stream. The layer here checks neither the
            // flags nor iNumToAcquire.
            return on_handle(check_stream_handle, hDataStream, [&](IDataStream& stream) {
                return stream.start_acquisition(hDataStream, iStartFlags, iNumToAcquire);
            });
        },
        no_outs);
}

GC_ERROR GC_CALLTYPE DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags)
{
    return run_export(
        {"GenTL::DSStopAcquisition", kCategory},
        [&] {
            return Debug::dump_value("hDataStream", hDataStream, "iStopFlags",
                                     Debug::as_enum<ACQ_STOP_FLAGS_LIST>(iStopFlags));
        },
        [&] {
            // iStopFlags is passed on as it is. Any check of the flags belongs to the stream.
            return on_handle(check_stream_handle, hDataStream,
                             [&](IDataStream& stream) { return stream.stop_acquisition(hDataStream, iStopFlags); });
        },
        no_outs);
}

GC_ERROR GC_CALLTYPE DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                               size_t* piSize)
{
    return run_export(
        {"GenTL::DSGetInfo", kCategory},
        [&] {
            return Debug::dump_value(
                "hDataStream", hDataStream, "iInfoCmd", Debug::as_enum<STREAM_INFO_CMD_LIST>(iInfoCmd), "piType",
                Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType), "pBuffer", pBuffer, "piSize", piSize);
        },
        [&] {
            // Unlike the buffer calls, get_info does not receive the stream handle. After the
            // call, dump_info_result traces whatever type, data and size the stream wrote back.
            return on_handle(check_stream_handle, hDataStream,
                             [&](IDataStream& stream) { return stream.get_info(iInfoCmd, piType, pBuffer, piSize); });
        },
        [&] { return dump_info_result(piType, pBuffer, piSize); });
}

GC_ERROR GC_CALLTYPE DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer)
{
    return run_export(
        {"GenTL::DSGetBufferID", kCategory},
        [&] { return Debug::dump_value("hDataStream", hDataStream, "iIndex", iIndex, "phBuffer", phBuffer); },
        [&] {
            // iIndex is not range-checked here; the stream decides what an out-of-range index
            // returns. phBuffer is dumped after the call.
            return on_handle(check_stream_handle, hDataStream,
                             [&](IDataStream& stream) { return stream.get_buffer_id(hDataStream, iIndex, phBuffer); });
        },
        [&] { return Debug::dump_value("phBuffer", phBuffer); });
}

GC_ERROR GC_CALLTYPE DSClose(DS_HANDLE hDataStream)
{
    return run_export(
        {"GenTL::DSClose", kCategory}, [&] { return Debug::dump_value("hDataStream", hDataStream); },
        [&] {
            // Built with the handle before the lookup and destroyed only after on_handle returns.
            // Whatever it holds therefore spans both the lookup and the close.
            const AfterEarlierCloses after(hDataStream);
            return on_handle(check_stream_handle, hDataStream, [&](IDataStream& stream) {
                // The device is held for the whole close; once it has died it
                // has closed this stream already.
                if (std::shared_ptr<IDevice> device = stream.lock_parent_device())
                    return device->close_data_stream(stream, hDataStream);
                // The handle was found, but its device is gone, so the close is reported as an
                // unknown handle. For example, a device destroyed on another thread makes
                // lock_parent_device return null, and the caller gets GC_ERR_INVALID_HANDLE.
                return Error{GC_ERR_INVALID_HANDLE, "Unknown hDataStream"};
            });
        },
        no_outs);
}

GC_ERROR GC_CALLTYPE DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate)
{
    return run_export(
        {"GenTL::DSRevokeBuffer", kCategory},
        [&] {
            return Debug::dump_value("hDataStream", hDataStream, "hBuffer", hBuffer, "ppBuffer", ppBuffer, "ppPrivate",
                                     ppPrivate);
        },
        [&] {
            // The stream gets the resolved Buffer and not hBuffer. The stream itself decides
            // whether that buffer belongs to it.
            return on_stream_and_buffer(hDataStream, hBuffer, [&](IDataStream& stream, Buffer& buffer) {
                return stream.revoke_buffer(hDataStream, buffer, ppBuffer, ppPrivate);
            });
        },
        [&] { return Debug::dump_value("ppBuffer", ppBuffer); });
}

GC_ERROR GC_CALLTYPE DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer)
{
    return run_export(
        {"GenTL::DSQueueBuffer", kPerBufferCategory},
        [&] { return Debug::dump_value("hDataStream", hDataStream, "hBuffer", hBuffer); },
        [&] {
            // Uses the per-buffer category, because this call is made for a buffer at a time
            // rather than once per stream.
            return on_stream_and_buffer(hDataStream, hBuffer, [&](IDataStream& stream, Buffer& buffer) {
                return stream.queue_buffer(hDataStream, buffer);
            });
        },
        no_outs);
}

GC_ERROR GC_CALLTYPE DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                                     INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return run_export(
        {"GenTL::DSGetBufferInfo", kPerBufferCategory},
        [&] {
            return Debug::dump_value("hDataStream", hDataStream, "hBuffer", hBuffer, "iInfoCmd",
                                     Debug::as_enum<BUFFER_INFO_CMD_LIST>(iInfoCmd), "piType",
                                     Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType), "pBuffer", pBuffer, "piSize",
                                     piSize);
        },
        [&] {
            return on_stream_and_buffer(hDataStream, hBuffer, [&](IDataStream& stream, Buffer& buffer) {
                // The buffer is resolved before the stream sees the call. A stale hBuffer fails in
                // check_stream_and_buffer and never reaches get_buffer_info.
                return stream.get_buffer_info(buffer, iInfoCmd, piType, pBuffer, piSize);
            });
        },
        [&] { return dump_info_result(piType, pBuffer, piSize); });
}

GC_ERROR GC_CALLTYPE DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData,
                                          size_t* piNumChunks)
{
    return run_export(
        {"GenTL::DSGetBufferChunkData", kCategory},
        [&] {
            // pChunkData is cast to void* so that the trace records only its address, and the
            // label names that cast.
            return Debug::dump_value("hDataStream", hDataStream, "hBuffer", hBuffer, "static_cast<void*>(pChunkData)",
                                     static_cast<void*>(pChunkData), "piNumChunks", piNumChunks);
        },
        [&] {
            return on_stream_and_buffer(hDataStream, hBuffer, [&](IDataStream& stream, Buffer& buffer) {
                // pChunkData and piNumChunks go to the stream unchanged. The layer here does not
                // check either one for null.
                return stream.get_buffer_chunk_data(buffer, pChunkData, piNumChunks);
            });
        },
        no_outs);
}

GC_ERROR GC_CALLTYPE DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice)
{
    return run_export(
        {"GenTL::DSGetParentDev", kCategory},
        [&] { return Debug::dump_value("hDataStream", hDataStream, "phDevice", phDevice); },
        [&] {
            // There is no output dump, so phDevice is not traced after the call.
            return on_handle(check_stream_handle, hDataStream,
                             [&](IDataStream& stream) { return stream.get_parent_dev(hDataStream, phDevice); });
        },
        no_outs);
}

GC_ERROR GC_CALLTYPE DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumParts)
{
    return run_export(
        {"GenTL::DSGetNumBufferParts", kCategory},
        [&] { return Debug::dump_value("hDataStream", hDataStream, "hBuffer", hBuffer, "piNumParts", piNumParts); },
        [&] {
            // The lambda ignores both objects and never writes piNumParts. The dump after the call
            // then shows whatever the caller left there.
            return on_stream_and_buffer(hDataStream, hBuffer, [](IDataStream&, Buffer&) { return not_multi_part(); });
        },
        [&] { return Debug::dump_value("piNumParts", piNumParts); });
}

GC_ERROR GC_CALLTYPE DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                                         BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                         size_t* piSize)
{
    return run_export(
        {"GenTL::DSGetBufferPartInfo", kCategory},
        [&] {
            // iInfoCmd is traced as a raw int64_t, not as an enum name as the other info commands
            // are.
            return Debug::dump_value("hDataStream", hDataStream, "hBuffer", hBuffer, "iPartIndex", iPartIndex,
                                     "iInfoCmd", static_cast<int64_t>(iInfoCmd), "piType",
                                     Debug::as_enum_ptr<INFO_DATATYPE_LIST>(piType), "pBuffer", pBuffer, "piSize",
                                     piSize);
        },
        [&] {
            // Same answer as DSGetNumBufferParts, whatever iPartIndex and iInfoCmd hold. The
            // output dump then reports whatever the caller's type, buffer and size contained.
            return on_stream_and_buffer(hDataStream, hBuffer, [](IDataStream&, Buffer&) { return not_multi_part(); });
        },
        [&] { return dump_info_result(piType, pBuffer, piSize); });
}

GC_ERROR GC_CALLTYPE DSGetBufferInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                            DS_BUFFER_INFO_STACKED* pInfoStacked, size_t iNumInfos)
{
    return run_export(
        {"GenTL::DSGetBufferInfoStacked", kCategory},
        [&] {
            return Debug::dump_value(
                "hDataStream", hDataStream, "hBuffer", hBuffer,
                Debug::dump_buffer("Debug::dump_buffer(pInfoStacked, iNumInfos * sizeof(DS_BUFFER_INFO_STACKED))",
                                   pInfoStacked, iNumInfos * sizeof(DS_BUFFER_INFO_STACKED)));
        },
        [&] {
            return on_stream_and_buffer(hDataStream, hBuffer, [&](IDataStream& stream, Buffer& buffer) {
                // The whole array and its count go to the stream in one call. The handles are
                // checked once for all entries, not once per entry.
                return stream.get_buffer_info_stacked(buffer, pInfoStacked, iNumInfos);
            });
        },
        no_outs);
}

} // namespace GenTL
