/*
 * Maps the register addresses of a virtual port to entries that serve reads and writes from
 * callbacks, bound variables, commands or strings. Binding a GenApi register node gives it a
 * length from the value type when the length is unset, and a 4-byte-aligned address from allocate
 * when it has none. add_entry keeps by_address_ sorted by start address and records whether any
 * two entries overlap. read and write find the covering record by binary search with a one-entry
 * cache, or by a linear scan once an overlap exists, and pass the offset within it to the entry.
 * set_xml serves the generated description text as a read-only string register.
 */
#include "RegisterMap.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace GenTL::Producer::Util {

namespace {

constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

// memcpy and memset that accept the null buffer of an empty access.
void copy_bytes(void* to, const void* from, std::uint64_t n)
{
    if (n != 0)
        std::memcpy(to, from, static_cast<std::size_t>(n));
}

void zero_bytes(void* to, std::uint64_t n)
{
    if (n != 0)
        std::memset(to, 0, static_cast<std::size_t>(n));
}

// A port access transfers every byte or fails: one that runs past the
// register's end is refused whole.
bool beyond(std::uint64_t max, std::uint64_t offset, std::uint64_t n) { return n > max || offset > max - n; }

// Bytes of a fixed-size value into a register of n bytes: the value's first
// bytes, zero-filled when the register is wider.
template <class T>
void store(const T& value, void* buffer, std::uint64_t n)
{
    auto* out = static_cast<unsigned char*>(buffer);
    // A bool goes out as one byte, 1 or 0, followed by zeros whatever sizeof(bool) is: with n 4
    // that is 01 00 00 00.
    if constexpr (std::is_same_v<T, bool>) {
        if (n == 0)
            return;
        out[0] = value ? 1 : 0;
        std::memset(out + 1, 0, static_cast<std::size_t>(n - 1));
    } else {
        if (n == sizeof(T)) {
            // The common access, of the register's own size.
            std::memcpy(out, &value, sizeof(T));
            return;
        }
        // For a narrower register, only the first n bytes of the value in memory order are copied.
        // For a wider one, the value is followed by zero bytes.
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof(T)));
        std::memcpy(out, &value, k);
        if (n > k)
            std::memset(out + k, 0, static_cast<std::size_t>(n - k));
    }
}

template <class T>
T load(const void* buffer, std::uint64_t n)
{
    const auto* in = static_cast<const unsigned char*>(buffer);
    if constexpr (std::is_same_v<T, bool>) {
        // Any nonzero first byte reads as true; an empty access reads as false.
        return n != 0 && in[0] != 0;
    } else {
        // Zero-initialising first means a shorter write fills only the first bytes and leaves the
        // rest of the value zero.
        T value{};
        std::memcpy(&value, in, static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof(T))));
        return value;
    }
}

// A callback register: the getter fills a value that store spreads over the access size. A missing
// getter or setter makes that direction GC_ERR_ACCESS_DENIED. The offset is ignored because the
// binding marks the record exact.
template <class T>
struct ReadWrite final : RegisterMapEntry {
    Getter<T> getter;
    Setter<T> setter;

    ReadWrite(Getter<T> g, Setter<T> s) : getter(std::move(g)), setter(std::move(s)) {}

    GenTL::Error read(std::uint64_t, void* buffer, std::uint64_t* size) override
    {
        if (!getter)
            return GC_ERR_ACCESS_DENIED;
        T value{};
        GenTL::Error e = getter(value);
        // The caller's buffer is left untouched when the getter fails.
        if (e.ok())
            store(value, buffer, *size);
        return e;
    }

    GenTL::Error write(std::uint64_t, const void* buffer, std::uint64_t* size) override
    {
        if (!setter)
            return GC_ERR_ACCESS_DENIED;
        return setter(load<T>(buffer, *size));
    }
};

// Reads and writes go straight to a variable held by pointer, so the variable must outlive the
// map. Reads never fail.
template <class T>
struct ValueRef final : RegisterMapEntry {
    T* variable;
    WriteHook on_write;

    ValueRef(T* v, WriteHook h) : variable(v), on_write(std::move(h)) {}

    GenTL::Error read(std::uint64_t, void* buffer, std::uint64_t* size) override
    {
        store(*variable, buffer, *size);
        return {};
    }

    GenTL::Error write(std::uint64_t, const void* buffer, std::uint64_t* size) override
    {
        *variable = load<T>(buffer, *size);
        // The hook runs after the variable already holds the new value.
        if (on_write)
            on_write();
        return {};
    }
};

// A string register of up to max_length bytes. It is not exact, so an access may start at any
// offset inside it.
template <>
struct ValueRef<std::string> final : RegisterMapEntry {
    std::string* variable;
    WriteHook on_write;
    std::uint64_t max_length;
    bool read_only;

    ValueRef(std::string* v, WriteHook h, std::uint64_t max, bool ro = false)
        : variable(v), on_write(std::move(h)), max_length(max), read_only(ro)
    {
    }

    GenTL::Error read(std::uint64_t offset, void* buffer, std::uint64_t* size) override
    {
        const std::uint64_t n = *size;
        if (beyond(max_length, offset, n))
            return GC_ERR_INVALID_ADDRESS;
        auto* out = static_cast<char*>(buffer);
        std::uint64_t copied = 0;
        // Bytes past the string's end read as zeros. A 5-character string read at offset 3 with n
        // 4 copies 2 characters and 2 zeros.
        if (offset < variable->size()) {
            copied = std::min<std::uint64_t>(n, variable->size() - offset);
            copy_bytes(out, variable->data() + offset, copied);
        }
        zero_bytes(out + copied, n - copied);
        return {};
    }

    GenTL::Error write(std::uint64_t offset, const void* buffer, std::uint64_t* size) override
    {
        if (read_only)
            return GC_ERR_ACCESS_DENIED;
        const std::uint64_t n = *size;
        // With max 16, an n of 20 is an invalid address, while offset 10 with n 8 fits in size but
        // not in place and gives GC_ERR_BUFFER_TOO_SMALL.
        if (n > max_length)
            return GC_ERR_INVALID_ADDRESS;
        if (offset > max_length - n)
            return GC_ERR_BUFFER_TOO_SMALL;
        // The string is cut or zero-padded to the offset before the bytes are appended, so a write
        // replaces everything from the offset on: "abcdef" with "XY" at 2 becomes "abXY".
        variable->resize(static_cast<std::size_t>(offset), '\0');
        variable->append(static_cast<const char*>(buffer), static_cast<std::size_t>(n));
        if (on_write)
            on_write();
        return {};
    }
};

// Reads are always refused. A permitted write runs the command and ignores the written bytes.
struct Command final : RegisterMapEntry {
    CommandFunction execute;

    explicit Command(CommandFunction f) : execute(std::move(f)) {}

    GenTL::Error read(std::uint64_t, void*, std::uint64_t*) override { return GC_ERR_ACCESS_DENIED; }
    GenTL::Error write(std::uint64_t, const void*, std::uint64_t*) override
    {
        if (!execute)
            return GC_ERR_ACCESS_DENIED;
        return execute();
    }
};

// The caller's buffer and size go straight to the callbacks. Exact binding limits this to
// whole-register accesses.
struct ReadWriteSpan final : RegisterMapEntry {
    SpanReader reader;
    SpanWriter writer;

    ReadWriteSpan(SpanReader r, SpanWriter w) : reader(std::move(r)), writer(std::move(w)) {}

    GenTL::Error read(std::uint64_t, void* buffer, std::uint64_t* size) override
    {
        if (!reader)
            return GC_ERR_ACCESS_DENIED;
        return reader(buffer, static_cast<std::size_t>(*size));
    }
    GenTL::Error write(std::uint64_t, const void* buffer, std::uint64_t* size) override
    {
        if (!writer)
            return GC_ERR_ACCESS_DENIED;
        return writer(buffer, static_cast<std::size_t>(*size));
    }
};

// The two callback string kinds: a getter, a setter (may be empty) and the
// maximum length. Both take writes the same way: from offset 0 only, cut to
// the maximum.
template <class Getter, class Setter>
struct CallbackString : RegisterMapEntry {
    Getter getter;
    Setter setter;
    std::uint64_t max_length;

    CallbackString(Getter g, Setter s, std::uint64_t max) : getter(std::move(g)), setter(std::move(s)), max_length(max)
    {
    }

    GenTL::Error write(std::uint64_t offset, const void* buffer, std::uint64_t* size) final
    {
        if (offset != 0)
            return GC_ERR_INVALID_ADDRESS;
        if (!setter)
            return GC_ERR_ACCESS_DENIED;
        // A size above max_length is refused, not truncated. A shorter one reaches the setter at
        // that length, without padding.
        if (beyond(max_length, 0, *size))
            return GC_ERR_INVALID_ADDRESS;
        const std::string_view chars(static_cast<const char*>(buffer), static_cast<std::size_t>(*size));
        // Chosen at compile time: StringViewSetter takes a view, and the buffer setter takes a
        // pointer and a length.
        if constexpr (std::is_same_v<Setter, StringViewSetter>)
            return setter(chars);
        else
            return setter(chars.data(), chars.size());
    }
};

struct ReadWriteString final : CallbackString<StringBufferGetter, StringBufferSetter> {
    using CallbackString::CallbackString;

    GenTL::Error read(std::uint64_t offset, void* buffer, std::uint64_t* size) override
    {
        if (!getter)
            return GC_ERR_ACCESS_DENIED;
        const std::uint64_t n = *size;
        if (beyond(max_length, offset, n))
            return GC_ERR_INVALID_ADDRESS;
        // The getter answers for the whole register (an info writer refuses
        // a buffer shorter than its text): a part is cut from that answer.
        if (offset == 0 && n == max_length)
            return getter(static_cast<char*>(buffer), static_cast<std::size_t>(n));
        // For a partial read, the getter fills a temporary of the full register length and the
        // requested slice is copied out. With max 64, offset 8 and n 4, bytes 8 to 11 are copied.
        std::string temp(static_cast<std::size_t>(max_length), '\0');
        GenTL::Error e = getter(temp.data(), temp.size());
        if (!e.ok())
            return e;
        copy_bytes(buffer, temp.data() + offset, n);
        return {};
    }
};

struct ReadWriteString_func final : CallbackString<StringGetter, StringViewSetter> {
    using CallbackString::CallbackString;

    GenTL::Error read(std::uint64_t offset, void* buffer, std::uint64_t* size) override
    {
        if (!getter)
            return GC_ERR_ACCESS_DENIED;
        const std::uint64_t k = *size;
        if (beyond(max_length, offset, k))
            return GC_ERR_INVALID_ADDRESS;
        // The getter may return text of any length. Bytes past its end read as zeros, and text
        // beyond max_length can never be addressed.
        std::string value;
        GenTL::Error e = getter(value);
        if (!e.ok())
            return e;
        auto* out = static_cast<char*>(buffer);
        std::uint64_t copied = 0;
        if (offset < value.size()) {
            copied = std::min<std::uint64_t>(k, value.size() - offset);
            copy_bytes(out, value.data() + offset, copied);
        }
        zero_bytes(out + copied, k - copied);
        return {};
    }
};

// An explicit Length in the node wins; only an unset one takes the type's size.
void default_length(genicam_gen::RegisterBase& node, std::uint64_t length)
{
    if (node.Length.is_unset())
        node.Length.set_value(length);
}

bool covers(const RegisterMap::Record& r, std::uint64_t address)
{
    // Subtracting first avoids computing r.address + r.size, which could wrap near the top of the
    // address space. A zero-size record covers nothing.
    return address >= r.address && address - r.address < r.size;
}

} // namespace

// ---------------------------------------------------------------- look-up and access
const RegisterMap::Record* RegisterMap::find(std::uint64_t address) const
{
    // With overlaps, the first record in insertion order that covers the address wins.
    if (overlapping_) {
        for (const auto& r : entries_)
            if (covers(r, address))
                return &r;
        return nullptr;
    }
    // Without overlaps at most one entry covers the address: the last one
    // that starts at or below it.
    if (const std::size_t last = last_found_.load(std::memory_order_relaxed);
        last < entries_.size() && covers(entries_[last], address))
        return &entries_[last];
    // upper_bound finds the first record starting above the address, and the one before it is the
    // only candidate. With records at 0x100 (size 4) and 0x200, address 0x102 picks 0x100 and is
    // covered, while 0x180 picks 0x100 and is not.
    auto it = std::upper_bound(by_address_.begin(), by_address_.end(), address,
                               [this](std::uint64_t a, std::size_t i) { return a < entries_[i].address; });
    if (it == by_address_.begin())
        return nullptr;
    const Record& r = entries_[*std::prev(it)];
    if (!covers(r, address))
        return nullptr;
    last_found_.store(*std::prev(it), std::memory_order_relaxed);
    return &r;
}

namespace {
template <class Buffer, class Op>
GenTL::Error access(const RegisterMap& map, std::uint64_t address, Buffer buffer, std::uint64_t* size, Op op)
{
    // A null buffer is accepted only for a size of zero.
    if (size == nullptr || (buffer == nullptr && *size != 0))
        return GC_ERR_INVALID_PARAMETER;
    const RegisterMap::Record* r = map.find(address);
    if (r == nullptr)
        return GC_ERR_INVALID_ADDRESS;
    const std::uint64_t offset = address - r->address;
    // An exact record takes only a whole-register access: offset 0 and a size equal to the
    // record's size.
    if (r->exact_access && (offset != 0 || *size != r->size))
        return GC_ERR_INVALID_PARAMETER;
    return op(*r->entry, offset, buffer, size);
}
} // namespace

GenTL::Error RegisterMap::read(std::uint64_t address, void* buffer, std::uint64_t* size)
{
    return access(*this, address, buffer, size,
                  [](RegisterMapEntry& e, std::uint64_t o, void* b, std::uint64_t* s) { return e.read(o, b, s); });
}

GenTL::Error RegisterMap::write(std::uint64_t address, const void* buffer, std::uint64_t* size)
{
    return access(
        *this, address, buffer, size,
        [](RegisterMapEntry& e, std::uint64_t o, const void* b, std::uint64_t* s) { return e.write(o, b, s); });
}

// ---------------------------------------------------------------- allocation
std::uint64_t RegisterMap::allocate(std::uint64_t n)
{
    constexpr std::uint64_t last_aligned = max_u64 & ~std::uint64_t{3};
    // Returns the current next_free_ and moves it past n bytes rounded up to 4. From 0x10 with n
    // 6, the next free address is 0x18.
    const std::uint64_t address = next_free_;
    // Saturate instead of wrapping round to low addresses.
    if (n > last_aligned - next_free_)
        next_free_ = last_aligned;
    else
        next_free_ = (next_free_ + n + 3) & ~std::uint64_t{3};
    return address;
}

std::pair<std::uint64_t, std::uint64_t> RegisterMap::node_address(genicam_gen::RegisterBase& node)
{
    // A node that has an address keeps it; otherwise one is allocated for its length, so callers
    // set the length first.
    if (node.Address.empty())
        node.Address.push_back(static_cast<std::int64_t>(allocate(node.Length.value)));
    return {static_cast<std::uint64_t>(node.Address.front()), node.Length.value};
}

void RegisterMap::add_entry(std::uint64_t address, std::uint64_t size, std::unique_ptr<RegisterMapEntry> entry,
                            bool exact_access)
{
    // Every entry is owned by entries_, zero-sized ones included. by_address_ holds indexes into
    // it, sorted by start address.
    entries_.push_back(Record{address, size, std::move(entry), exact_access});
    if (size == 0)
        return; // never found
    const std::size_t index = entries_.size() - 1;
    auto pos = std::upper_bound(by_address_.begin(), by_address_.end(), address,
                                [this](std::uint64_t a, std::size_t i) { return a < entries_[i].address; });
    // Overlap is checked only against the immediate neighbours, and once set it stays set,
    // switching find to the linear scan.
    if (!overlapping_) {
        if (pos != by_address_.begin()) {
            const Record& before = entries_[*std::prev(pos)];
            // The neighbour before starts at or below the address, so the difference cannot wrap.
            // A neighbour at 0x100 of size 8 and a new record at 0x104 overlap, and so do two
            // records with the same start.
            overlapping_ = address - before.address < before.size;
        }
        if (!overlapping_ && pos != by_address_.end())
            overlapping_ = entries_[*pos].address - address < size;
    }
    // Inserting after records with the same start keeps them in insertion order.
    by_address_.insert(pos, index);
}

// ---------------------------------------------------------------- binding
template <class T>
void RegisterMap::bind_read_write(genicam_gen::RegisterBase& node, Getter<T> getter, Setter<T> setter)
{
    // The default length is 4 for uint32_t, 8 for double, int64_t and uint64_t, and sizeof(bool)
    // for bool.
    default_length(node, sizeof(T));
    auto [address, length] = node_address(node);
    add_entry(address, length, std::make_unique<ReadWrite<T>>(std::move(getter), std::move(setter)), true);
}

// Only these types are instantiated, so any other T fails to link.
template void RegisterMap::bind_read_write<std::uint32_t>(genicam_gen::RegisterBase&, Getter<std::uint32_t>,
                                                          Setter<std::uint32_t>);
template void RegisterMap::bind_read_write<double>(genicam_gen::RegisterBase&, Getter<double>, Setter<double>);
template void RegisterMap::bind_read_write<std::int64_t>(genicam_gen::RegisterBase&, Getter<std::int64_t>,
                                                         Setter<std::int64_t>);
template void RegisterMap::bind_read_write<std::uint64_t>(genicam_gen::RegisterBase&, Getter<std::uint64_t>,
                                                          Setter<std::uint64_t>);
template void RegisterMap::bind_read_write<bool>(genicam_gen::RegisterBase&, Getter<bool>, Setter<bool>);

template <class T>
void RegisterMap::bind_value(genicam_gen::RegisterBase& node, T& variable, WriteHook on_write)
{
    if constexpr (std::is_same_v<T, std::string>) {
        // There is no default length: the node's own Length becomes max_length. Access is not
        // exact, so parts of the string can be read or written.
        auto [address, length] = node_address(node);
        add_entry(address, length, std::make_unique<ValueRef<std::string>>(&variable, std::move(on_write), length),
                  false);
    } else {
        default_length(node, sizeof(T));
        auto [address, length] = node_address(node);
        add_entry(address, length, std::make_unique<ValueRef<T>>(&variable, std::move(on_write)), true);
    }
}

template void RegisterMap::bind_value<std::uint32_t>(genicam_gen::RegisterBase&, std::uint32_t&, WriteHook);
template void RegisterMap::bind_value<std::int64_t>(genicam_gen::RegisterBase&, std::int64_t&, WriteHook);
template void RegisterMap::bind_value<std::uint64_t>(genicam_gen::RegisterBase&, std::uint64_t&, WriteHook);
template void RegisterMap::bind_value<bool>(genicam_gen::RegisterBase&, bool&, WriteHook);
template void RegisterMap::bind_value<std::string>(genicam_gen::RegisterBase&, std::string&, WriteHook);

void RegisterMap::bind_command(genicam_gen::RegisterBase& node, CommandFunction execute)
{
    // A command register defaults to one byte.
    default_length(node, 1);
    auto [address, length] = node_address(node);
    // Exact, like every value register: a write of another size runs nothing.
    add_entry(address, length, std::make_unique<Command>(std::move(execute)), true);
}

void RegisterMap::bind_read_write_span(genicam_gen::RegisterBase& node, SpanReader read, SpanWriter write)
{
    // Span and string bindings take their length from the node as it stands.
    auto [address, length] = node_address(node);
    add_entry(address, length, std::make_unique<ReadWriteSpan>(std::move(read), std::move(write)), true);
}

void RegisterMap::bind_read_write_string_func(genicam_gen::RegisterBase& node, StringGetter getter,
                                              StringViewSetter setter)
{
    auto [address, length] = node_address(node);
    add_entry(address, length, std::make_unique<ReadWriteString_func>(std::move(getter), std::move(setter), length),
              false);
}

void RegisterMap::bind_read_write_string(genicam_gen::RegisterBase& node, StringBufferGetter getter,
                                         StringBufferSetter setter)
{
    auto [address, length] = node_address(node);
    add_entry(address, length, std::make_unique<ReadWriteString>(std::move(getter), std::move(setter), length), false);
}

void RegisterMap::bind_read_write_string_ro(genicam_gen::RegisterBase& node, StringBufferGetter getter)
{
    bind_read_write_string(node, std::move(getter), {});
}

void RegisterMap::bind_open_length_string_ro(genicam_gen::RegisterBase& node, StringGetter getter)
{
    // Addresses come from a separate counter spaced open_length_span apart, not from allocate. The
    // empty setter makes writes GC_ERR_ACCESS_DENIED.
    if (node.Address.empty()) {
        node.Address.push_back(static_cast<std::int64_t>(next_open_length_));
        next_open_length_ += open_length_span;
    }
    const auto address = static_cast<std::uint64_t>(node.Address.front());
    add_entry(address, open_length_span,
              std::make_unique<ReadWriteString_func>(std::move(getter), StringViewSetter{}, open_length_span), false);
}

void RegisterMap::set_xml(std::uint64_t address, std::string text)
{
    xml_ = std::move(text);
    const std::uint64_t size = static_cast<std::uint64_t>(xml_.size()) + 1; // with the terminating zero
    // The record is reused only when it was made for the same address. Otherwise a new read-only
    // record is added and remembered.
    if (xml_entry_ < entries_.size() && entries_[xml_entry_].address == address) {
        // A new text at the same place: the one entry serves it at its new size.
        Record& r = entries_[xml_entry_];
        r.size = size;
        // xml_entry_ is set only below, to a ValueRef<std::string> record, which the static_cast
        // depends on.
        static_cast<ValueRef<std::string>&>(*r.entry).max_length = size;
        overlapping_ = true; // the new size is not checked against the neighbours
        return;
    }
    // max_length equals the size, so a whole read returns the text followed by one zero from the
    // zero fill.
    add_entry(address, size, std::make_unique<ValueRef<std::string>>(&xml_, WriteHook{}, size, true), false);
    xml_entry_ = entries_.size() - 1;
}

} // namespace GenTL::Producer::Util
