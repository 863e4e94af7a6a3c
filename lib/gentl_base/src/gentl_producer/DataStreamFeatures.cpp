// The stream port's features: read-only views of the stream's own state,
// each read through the stream's info answers at the moment of the read.
#include "DataStreamImpl.hpp"

namespace GenTL::Producer {

namespace {

template <class T>
Util::Getter<T> build_query(DataStreamImpl& stream, STREAM_INFO_CMD command)
{
    return [s = &stream, command](T& value) {
        INFO_DATATYPE type = 0;
        size_t size = sizeof(T);
        return s->get_info(command, &type, &value, &size);
    };
}

Util::StringBufferGetter build_string_query(DataStreamImpl& stream, STREAM_INFO_CMD command)
{
    return [s = &stream, command](char* buffer, size_t length) {
        INFO_DATATYPE type = 0;
        size_t size = length;
        return s->get_info(command, &type, buffer, &size);
    };
}

} // namespace

void DataStreamImpl::build_register_map(Util::GenApiInterfaceBuilder& builder)
{
    // The id is fixed for the stream's life: its register holds it whole.
    builder.add_string_feature("StreamID", Util::text_register_length(id_.size()),
                               build_string_query(*this, STREAM_INFO_ID));
    builder.add_constant_enumeration("StreamType", port_info().tl_type);
    builder.add_uint64_feature("StreamAnnouncedBufferCount", build_query<uint64_t>(*this, STREAM_INFO_NUM_ANNOUNCED));
    builder.add_constant_enumeration("StreamBufferHandlingMode", "OldestFirst");
    builder.add_uint64_feature("StreamAnnounceBufferMinimum",
                               build_query<uint64_t>(*this, STREAM_INFO_BUF_ANNOUNCE_MIN));
    builder.add_uint64_feature("StreamDeliveredFrameCount", build_query<uint64_t>(*this, STREAM_INFO_NUM_DELIVERED));
    builder.add_uint64_feature("StreamInputBufferCount", build_query<uint64_t>(*this, STREAM_INFO_NUM_QUEUED));
    builder.add_uint64_feature("StreamOutputBufferCount", build_query<uint64_t>(*this, STREAM_INFO_NUM_AWAIT_DELIVERY));
    builder.add_uint64_feature("StreamStartedFrameCount", build_query<uint64_t>(*this, STREAM_INFO_NUM_STARTED));
    builder.add_uint64_feature("PayloadSize", build_query<uint64_t>(*this, STREAM_INFO_PAYLOAD_SIZE));
    builder.add_boolean_feature("StreamIsGrabbing", build_query<bool>(*this, STREAM_INFO_IS_GRABBING));
    builder.add_uint64_feature("StreamBufferAlignment", build_query<uint64_t>(*this, STREAM_INFO_BUF_ALIGNMENT));
    builder.add_uint64_feature("StreamLostFrameCount", [this](uint64_t& value) {
        value = num_lost() + get_custom_info();
        return Error{};
    });
    // The counters change with the stream's work, not with writes to this
    // port: an engine must read them afresh every time.
    builder.make_registers_uncached();
}

} // namespace GenTL::Producer
