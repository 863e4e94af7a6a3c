// Parts of the platform layer that are the same on every system.
#include "gentl_base/lock_order.hpp"
#include "platform.hpp"
#include "platform_os.hpp"

#include <cstdio>
#include <mutex>

namespace GenTL::Platform {

namespace {
// Ranked in the library's lock order. The readers below only copy a hook while holding it and call
// the copy after release, so a hook that takes other locks never runs under this mutex.
Sync::Mutex g_hook_mutex{Sync::LockRank::platform_hooks};
std::function<bool()> g_attached_hook;
std::function<void(std::string_view)> g_output_hook;
} // namespace

// Strips the file name and then the trailing separator. Example: "/opt/x/lib.so" gives "/opt/x",
// while "/lib.so" keeps "/" and "C:\a.dll" keeps "C:\".
std::string own_module_dir()
{
    std::string path = own_module_path();
    const std::string name = path_file_name(path);
    // An empty path, a path that ends in a separator, or a bare name with no folder part all give
    // an empty result.
    if (name.empty() || name.size() >= path.size())
        return {};
    path.resize(path.size() - name.size());
    // A root keeps its separator (a lone slash, or a drive and its
    // backslash); any other folder drops it.
    const bool root = path.size() == 1 || (path.size() == 3 && path[1] == ':');
    if (!root)
        path.pop_back();
    return path;
}

Library::~Library() { unload(); }

// Leaving other's handle null makes its destructor's unload do nothing, so each handle has one
// owner.
Library::Library(Library&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

Library& Library::operator=(Library&& other) noexcept
{
    if (this != &other) {
        // The self-move check matters here: without it, unload would free the very handle this
        // object is about to keep.
        unload();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

bool debugger_attached()
{
    std::function<bool()> hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_attached_hook;
    }
    // An empty hook falls back to the system channel, so tests can replace only one of the two
    // functions.
    return hook ? hook() : os_debugger_attached();
}

void debugger_output(std::string_view line)
{
    std::function<void(std::string_view)> hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_output_hook;
    }
    if (hook)
        hook(line);
    else
        os_debugger_output(line);
}

// Both hooks are replaced together under one lock, so a reader never sees one old hook next to one
// new one.
void set_debugger_hooks(std::function<bool()> attached, std::function<void(std::string_view)> output)
{
    std::lock_guard lock(g_hook_mutex);
    g_attached_hook = std::move(attached);
    g_output_hook = std::move(output);
}

namespace {

// Writes one to four bytes according to the range of c. Example: U+00E9 gives 0xC3 0xA9. The
// caller never passes a surrogate or a value above U+10FFFF.
void append_utf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool is_high_surrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// False at the first unpaired surrogate when `replace` is false; with it,
// each such unit becomes U+FFFD.
bool convert_utf16(std::u16string_view text, bool replace, std::string& out)
{
    // This is a lower bound only, since one unit can take up to three bytes.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (is_high_surrogate(c) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
            if (!replace)
                return false;
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return true;
}

} // namespace

std::string utf16_to_utf8(std::u16string_view text)
{
    std::string out;
    // The result is not checked, because with replace set the conversion never fails.
    convert_utf16(text, true, out);
    return out;
}

std::string utf16_to_utf8_strict(std::u16string_view text)
{
    std::string out;
    // The partial output is dropped. An empty result therefore means either empty input or an
    // unpaired surrogate.
    if (!convert_utf16(text, false, out))
        return {};
    return out;
}

std::u16string utf8_to_utf16(std::string_view text)
{
    std::u16string out;
    // UTF-16 never needs more units than the input has bytes, so this reserve is enough.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        uint32_t c = 0;
        size_t len = 0;
        if (b0 < 0x80) {
            c = b0;
            len = 1;
        } else if ((b0 & 0xE0) == 0xC0) {
            c = b0 & 0x1F;
            len = 2;
        } else if ((b0 & 0xF0) == 0xE0) {
            c = b0 & 0x0F;
            len = 3;
        } else if ((b0 & 0xF8) == 0xF0) {
            c = b0 & 0x07;
            len = 4;
        } else {
            // A continuation byte or a byte from 0xF8 up cannot start a sequence. Every failure
            // returns an empty string, the same as an empty input.
            return {};
        }
        if (i + len > text.size())
            return {};
        for (size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80)
                return {};
            c = (c << 6) | (b & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are invalid.
        static constexpr uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
        // Example: C0 80 decodes to 0 with len 2, which is below 0x80 and so is rejected as
        // overlong.
        if (c < min_for_len[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return {};
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += len;
    }
    return out;
}

std::string guid_to_string(const Guid& g)
{
    char buf[40];
    // The braced text is 38 characters, so with its NUL it fits in 40.
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return buf;
}

namespace {
// Callers pass at most 8 digits, so the 64-bit accumulator never overflows. An empty view yields 0
// and true.
bool hex_digits(std::string_view s, uint64_t& out)
{
    out = 0;
    for (char ch : s) {
        int v;
        if (ch >= '0' && ch <= '9')
            v = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            v = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            v = ch - 'A' + 10;
        else
            return false;
        out = (out << 4) | static_cast<uint64_t>(v);
    }
    return true;
}
} // namespace

std::optional<Guid> guid_from_string(std::string_view text)
{
    // With braces, only the 36 characters inside them are checked against the bare form below.
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}')
            return std::nullopt;
        text = text.substr(1, 36);
    }
    // The dashes sit at 8, 13, 18 and 23, so each field is a fixed-width slice between them.
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    Guid g;
    uint64_t v = 0;
    if (!hex_digits(text.substr(0, 8), v))
        return std::nullopt;
    g.data1 = static_cast<uint32_t>(v);
    if (!hex_digits(text.substr(9, 4), v))
        return std::nullopt;
    g.data2 = static_cast<uint16_t>(v);
    if (!hex_digits(text.substr(14, 4), v))
        return std::nullopt;
    g.data3 = static_cast<uint16_t>(v);
    // The first two data4 bytes come before the fourth dash, at 19 and 21. The other six follow at
    // 24 through 34.
    for (size_t k = 0; k < 2; ++k) {
        if (!hex_digits(text.substr(19 + 2 * k, 2), v))
            return std::nullopt;
        g.data4[k] = static_cast<uint8_t>(v);
    }
    for (size_t k = 0; k < 6; ++k) {
        if (!hex_digits(text.substr(24 + 2 * k, 2), v))
            return std::nullopt;
        g.data4[2 + k] = static_cast<uint8_t>(v);
    }
    return g;
}

} // namespace GenTL::Platform
