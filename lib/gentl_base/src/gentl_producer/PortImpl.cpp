/*
 * Answers a module port's GenTL info and URL queries, and runs register reads and writes against a
 * register map that is built only when first needed. PortImpl holds the fixed PortInfo and a URL
 * list that load_url_list fills from the subclass's get_urls on the first URL query or register
 * access, parsing each local URL into file name, address and size. Every path that touches the URL
 * list or the map takes port_mutex_ and checks the closed flag first. VirtualPortImpl's get_urls
 * builds the register map and its GenApi XML through the subclass, and resets the map if the build
 * throws. Stacked accesses go record by record through the virtual read_port or write_port.
 */
#include "PortImpl.hpp"

#include "InfoWriters.hpp"

#include <fmt/format.h>

#include <charconv>
#include <exception>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>

namespace GenTL::Producer {

namespace {

// Wraps an allocation failure as GC_ERR_OUT_OF_MEMORY, with `what` finishing the message: "while
// reading the port" gives "Out of memory while reading the port".
Error out_of_memory(const char* what) { return Error{GC_ERR_OUT_OF_MEMORY, fmt::format("Out of memory {}", what)}; }

// What a "local:[///]<file>;<address>;<length>[?...]" URL names: the
// description is a file of that size at that address of the port's own
// register map. Other URLs leave the fields unset.
void describe_local_url(UrlInfo& info)
{
    constexpr std::string_view prefix = "local:";
    std::string_view rest = info.url;
    if (!rest.starts_with(prefix))
        return;
    rest.remove_prefix(prefix.size());
    if (rest.starts_with("///"))
        rest.remove_prefix(3);
    // Text after '?' takes no part in the fields. Without a '?', find returns npos and substr
    // keeps the whole rest.
    rest = rest.substr(0, rest.find('?'));
    const size_t a = rest.find(';');
    // b stays npos when there is no first ';', so one check covers a missing first or second
    // separator.
    const size_t b = a == std::string_view::npos ? a : rest.find(';', a + 1);
    if (b == std::string_view::npos)
        return;
    const std::string_view address = rest.substr(a + 1, b - a - 1);
    // The length runs to the end of the rest, so a third ';' leaves trailing characters that fail
    // the hex check below.
    const std::string_view length = rest.substr(b + 1);
    uint64_t at = 0;
    uint64_t size = 0;
    // The whole text must be hex digits. Empty text, a value past 64 bits or trailing characters
    // all fail. For example, "F0000000" gives 0xF0000000 and "1A2" gives 418.
    const auto hex = [](std::string_view text, uint64_t& out) {
        const auto r = std::from_chars(text.data(), text.data() + text.size(), out, 16);
        return !text.empty() && r.ec == std::errc{} && r.ptr == text.data() + text.size();
    };
    // If either part fails to parse, every field stays unset; none is filled partly.
    if (!hex(address, at) || !hex(length, size))
        return;
    info.scheme = URL_SCHEME_LOCAL;
    info.file_name = std::string(rest.substr(0, a));
    info.register_address = at;
    info.file_size = size;
}

} // namespace

// Any value outside the five listed kinds falls to "TLSystem", and that includes
// PortModule::system.
const char* port_module_name(int32_t module)
{
    switch (module) {
    case PortModule::interface_: return "TLInterface";
    case PortModule::device: return "TLDevice";
    case PortModule::data_stream: return "TLDataStream";
    case PortModule::buffer: return "TLBuffer";
    case PortModule::remote_device: return "Device";
    default: return "TLSystem";
    }
}

// ---------------------------------------------------------------- PortImpl
PortInfo make_port_info(int32_t module, std::string_view port_name, const TransportLayerTexts& tl,
                        const OwnPortTexts& own)
{
    // Each own text wins over the transport layer's. Endianness and the access flags keep
    // PortInfo's defaults.
    PortInfo port;
    port.vendor = own.vendor.value_or(tl.vendor);
    port.model = own.model.value_or(tl.model);
    port.tl_type = own.tl_type.value_or(tl.tl_type);
    port.module = module;
    port.version = own.version.value_or(tl.version);
    port.port_name = port_name;
    return port;
}

PortImpl::PortImpl(std::string name, PortInfo info) : name_(std::move(name)), info_(std::move(info)) {}

void PortImpl::close_port()
{
    // Taking port_mutex_ makes close wait for any access already running under the lock. Every
    // later access then fails check_port_open.
    std::lock_guard lock(port_mutex_);
    closed_.store(true);
}

void PortImpl::reopen_port() noexcept { closed_.store(false); }

Error PortImpl::check_port_open() const
{
    if (closed_.load())
        return Error{GC_ERR_INVALID_HANDLE, "Unknown hPort"};
    return {};
}

Error PortImpl::load_url_list()
{
    // A non-empty list is the loaded marker. While get_urls keeps failing or returns no URLs, each
    // call runs it again.
    if (!urls_.empty())
        return {};
    auto urls = get_urls();
    if (!urls)
        return urls.error();
    // The list is built aside and moved in at the end, so urls_ is either empty or complete.
    std::vector<UrlInfo> list;
    list.reserve(urls->size());
    for (auto& url : *urls) {
        UrlInfo info;
        info.url = std::move(url);
        // Non-local URLs come out of this with no scheme, file name, address or size.
        describe_local_url(info);
        list.push_back(std::move(info));
    }
    urls_ = std::move(list);
    return {};
}

Error PortImpl::get_port_url(char* sURL, size_t* piSize)
{
    // The text is assembled under the lock and written to the caller's buffer after the lock is
    // released.
    std::string text;
    {
        std::lock_guard lock(port_mutex_);
        if (Error e = check_port_open(); !e.ok())
            return e;
        if (Error e = load_url_list(); !e.ok())
            return e;
        for (const UrlInfo& info : urls_) {
            text += info.url;
            text.push_back('\0');
        }
    }
    // Each URL already ends in a NUL, and this extra one ends the list. URLs "a" and "b" give
    // "a\0b\0\0"; with no URLs the text is a single NUL.
    text.push_back('\0');
    return write_info_string_value(sURL, piSize, text);
}

Error PortImpl::get_port_info(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    // Only fields fixed at construction are read here, so this takes no lock, does no closed check
    // and never triggers the description build.
    switch (iInfoCmd) {
    case PORT_INFO_ID: return write_info_string(piType, pBuffer, piSize, name_);
    case PORT_INFO_VENDOR: return write_info_string(piType, pBuffer, piSize, info_.vendor);
    case PORT_INFO_MODEL: return write_info_string(piType, pBuffer, piSize, info_.model);
    case PORT_INFO_TLTYPE: return write_info_string(piType, pBuffer, piSize, info_.tl_type);
    case PORT_INFO_MODULE: return write_info_string(piType, pBuffer, piSize, port_module_name(info_.module));
    case PORT_INFO_LITTLE_ENDIAN: return write_info_bool8(piType, pBuffer, piSize, info_.little_endian);
    // Big endian is reported as the negation of little endian, so exactly one of the two is true.
    case PORT_INFO_BIG_ENDIAN: return write_info_bool8(piType, pBuffer, piSize, !info_.little_endian);
    case PORT_INFO_ACCESS_READ: return write_info_bool8(piType, pBuffer, piSize, info_.access_read);
    case PORT_INFO_ACCESS_WRITE: return write_info_bool8(piType, pBuffer, piSize, info_.access_write);
    case PORT_INFO_ACCESS_NA: return write_info_bool8(piType, pBuffer, piSize, info_.access_na);
    case PORT_INFO_ACCESS_NI: return write_info_bool8(piType, pBuffer, piSize, info_.access_ni);
    case PORT_INFO_VERSION: return write_info_string(piType, pBuffer, piSize, info_.version);
    case PORT_INFO_PORTNAME: return write_info_string(piType, pBuffer, piSize, info_.port_name);
    default: return Error{GC_ERR_NOT_IMPLEMENTED};
    }
}

Error PortImpl::get_num_port_urls(uint32_t* piNumURLs)
{
    // The null check comes before locking, so a bad argument never waits on the port.
    if (piNumURLs == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "piNumURLs == nullptr"};
    std::lock_guard lock(port_mutex_);
    if (Error e = check_port_open(); !e.ok())
        return e;
    if (Error e = load_url_list(); !e.ok())
        return e;
    *piNumURLs = static_cast<uint32_t>(urls_.size());
    return {};
}

Error PortImpl::get_port_url_info(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                  size_t* piSize)
{
    // The entry is copied under the lock so the info writers run without holding port_mutex_.
    UrlInfo info;
    {
        std::lock_guard lock(port_mutex_);
        if (Error e = check_port_open(); !e.ok())
            return e;
        if (Error e = load_url_list(); !e.ok())
            return e;
        if (iURLIndex >= urls_.size())
            return Error{GC_ERR_INVALID_INDEX, "Invalid index"};
        info = urls_[iURLIndex];
    }
    // http and file URLs describe a file outside the port's registers. For them, address and size
    // queries answer GC_ERR_NOT_AVAILABLE rather than GC_ERR_NOT_IMPLEMENTED.
    const bool remote_scheme = info.scheme && (*info.scheme == URL_SCHEME_HTTP || *info.scheme == URL_SCHEME_FILE);
    switch (iInfoCmd) {
    case URL_INFO_URL: return write_info_string(piType, pBuffer, piSize, info.url);
    case URL_INFO_SCHEMA_VER_MAJOR: return write_info_int32(piType, pBuffer, piSize, info.schema_version_major);
    case URL_INFO_SCHEMA_VER_MINOR: return write_info_int32(piType, pBuffer, piSize, info.schema_version_minor);
    case URL_INFO_FILE_VER_MAJOR: return write_info_int32(piType, pBuffer, piSize, info.file_version_major);
    case URL_INFO_FILE_VER_MINOR: return write_info_int32(piType, pBuffer, piSize, info.file_version_minor);
    case URL_INFO_FILE_VER_SUBMINOR: return write_info_int32(piType, pBuffer, piSize, info.file_version_subminor);
    // Optional fields that were never filled answer GC_ERR_NOT_IMPLEMENTED. Nothing here sets the
    // hash.
    case URL_INFO_FILE_SHA1_HASH:
        if (!info.sha1_hash)
            return Error{GC_ERR_NOT_IMPLEMENTED};
        return write_info_buffer(piType, pBuffer, piSize, info.sha1_hash->data(), info.sha1_hash->size());
    case URL_INFO_FILE_REGISTER_ADDRESS:
        if (remote_scheme)
            return Error{GC_ERR_NOT_AVAILABLE};
        if (!info.register_address)
            return Error{GC_ERR_NOT_IMPLEMENTED};
        return write_info_uint64(piType, pBuffer, piSize, *info.register_address);
    case URL_INFO_FILE_SIZE:
        if (remote_scheme)
            return Error{GC_ERR_NOT_AVAILABLE};
        if (!info.file_size)
            return Error{GC_ERR_NOT_IMPLEMENTED};
        return write_info_uint64(piType, pBuffer, piSize, *info.file_size);
    // Only a local URL that describe_local_url parsed has a scheme.
    case URL_INFO_SCHEME:
        if (!info.scheme)
            return Error{GC_ERR_NOT_IMPLEMENTED};
        return write_info_int32(piType, pBuffer, piSize, *info.scheme);
    case URL_INFO_FILENAME:
        if (!info.file_name)
            return Error{GC_ERR_NOT_IMPLEMENTED};
        return write_info_string(piType, pBuffer, piSize, *info.file_name);
    default: return Error{GC_ERR_NOT_IMPLEMENTED};
    }
}

namespace {
// Each record in turn through `access` (a read or a write of one register),
// up to the first that fails; *piNumEntries then counts the records done.
template <class Access>
Error access_stacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries, Access access)
{
    if (piNumEntries == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "piNumEntries == nullptr"};
    // A null array is allowed only with a count of zero, which succeeds with nothing done.
    if (pEntries == nullptr && *piNumEntries != 0)
        return Error{GC_ERR_INVALID_PARAMETER, "pEntries == nullptr"};
    for (size_t i = 0; i < *piNumEntries; ++i) {
        // The records are packed: the size goes through a local, never
        // through a pointer into a record that may be misaligned.
        size_t size = pEntries[i].Size;
        const Error e = access(pEntries[i].Address, pEntries[i].pBuffer, &size);
        // Written back even on failure, so the failing record shows the size the access left.
        pEntries[i].Size = size;
        if (!e.ok()) {
            *piNumEntries = i;
            return e;
        }
    }
    return {};
}
} // namespace

Error PortImpl::read_port_stacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries)
{
    // In VirtualPortImpl, each record takes the port lock and does the open check on its own. A
    // close between records therefore stops the rest.
    return access_stacked(pEntries, piNumEntries, [&](uint64_t address, void* buffer, size_t* size) {
        return read_port(hPort, address, buffer, size);
    });
}

Error PortImpl::write_port_stacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries)
{
    return access_stacked(pEntries, piNumEntries, [&](uint64_t address, const void* buffer, size_t* size) {
        return write_port(hPort, address, buffer, size);
    });
}

// ---------------------------------------------------------------- VirtualPortImpl
VirtualPortImpl::VirtualPortImpl(const std::string& name, PortInfo info, const Sfnc::ReferenceDocument* reference_xml)
    : PortImpl(name, std::move(info)), reference_xml_(reference_xml)
{
    // The map starts engaged because get_urls and access_register_map dereference it without a
    // check.
    register_map_.emplace();
}

nonstd::expected<std::vector<std::string>, Error> VirtualPortImpl::get_urls()
{
    try {
        const RegisterDescriptionInfo description = get_register_description_info();
        // Without a reference document, the builder gets a null text with size 0.
        const char* text = reference_xml_ != nullptr ? reference_xml_->data : nullptr;
        const size_t size = reference_xml_ != nullptr ? reference_xml_->size : 0;
        Util::GenApiInterfaceBuilder builder(*register_map_, text, size, port_info().port_name, description);
        // The subclass adds its nodes and binds registers into *register_map_ through the builder.
        // build_xml with xml_address (0xF0000000) then yields the port's single URL.
        build_register_map(builder);
        return std::vector<std::string>{builder.build_xml(xml_address)};
    } catch (const std::bad_alloc&) {
        // A fresh map discards entries bound before the throw. urls_ also stays empty, so the next
        // access retries the whole build.
        register_map_.emplace();
        return nonstd::unexpected(out_of_memory("while building the port description"));
    } catch (const std::exception& e) {
        register_map_.emplace();
        return nonstd::unexpected(
            Error{GC_ERR_ERROR, fmt::format("Building the port description failed: {}", e.what())});
    }
}

template <class Access>
Error VirtualPortImpl::access_register_map(PORT_HANDLE hPort, const void* pBuffer, size_t* piSize, const char* what,
                                           Access&& access)
{
    if (piSize == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "piSize == nullptr"};
    if (pBuffer == nullptr)
        return Error{GC_ERR_INVALID_PARAMETER, "pBuffer == nullptr"};
    std::lock_guard lock(port_mutex());
    if (Error e = check_port_open(); !e.ok())
        return e;
    // This runs after the open check, so a closed port and a foreign handle both report "Unknown
    // hPort".
    if (!serves_handle(hPort))
        return Error{GC_ERR_INVALID_HANDLE, "Unknown hPort"};
    // This is the first touch: a read or write before any URL query builds the description and
    // register map here, under the same lock.
    if (!url_list_loaded()) {
        if (Error e = load_url_list(); !e.ok())
            return e;
    }
    try {
        // The size passes through a 64-bit local because the map works in uint64_t sizes. Whatever
        // the map leaves in it is copied back, even on failure.
        uint64_t size = *piSize;
        Error result = access(*register_map_, &size);
        *piSize = static_cast<size_t>(size);
        return result;
    } catch (const std::bad_alloc&) {
        return out_of_memory(what);
    }
}

Error VirtualPortImpl::read_port(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize)
{
    return access_register_map(
        hPort, pBuffer, piSize, "while reading the port",
        [&](Util::RegisterMap& map, uint64_t* size) { return map.read(iAddress, pBuffer, size); });
}

Error VirtualPortImpl::write_port(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize)
{
    return access_register_map(
        hPort, pBuffer, piSize, "while writing the port",
        [&](Util::RegisterMap& map, uint64_t* size) { return map.write(iAddress, pBuffer, size); });
}

// ---------------------------------------------------------------- RemoteDevicePortImpl
RemoteDevicePortImpl::RemoteDevicePortImpl(const std::string& name, PortInfo info)
    : VirtualPortImpl(name, std::move(info), &Sfnc::remote_device_reference()),
      Util::TrackedObject("RemoteDevicePortImpl")
{
}

RemoteDevicePortImpl::~RemoteDevicePortImpl() { g_handleMap.remove(handle()); }

} // namespace GenTL::Producer
