// Parts of the platform layer that are the same on every system.
#include "gentl_base/lock_order.hpp"
#include "platform.hpp"
#include "platform_os.hpp"

#include <cstdio>
#include <mutex>

namespace GenTL::Platform {

namespace {
Sync::Mutex g_hook_mutex{Sync::LockRank::platform_hooks};
std::function<bool()> g_attached_hook;
std::function<void(std::string_view)> g_output_hook;
} // namespace

std::string own_module_dir()
{
    std::string path = own_module_path();
    const std::string name = path_file_name(path);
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

Library::Library(Library&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

Library& Library::operator=(Library&& other) noexcept
{
    if (this != &other) {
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

void set_debugger_hooks(std::function<bool()> attached, std::function<void(std::string_view)> output)
{
    std::lock_guard lock(g_hook_mutex);
    g_attached_hook = std::move(attached);
    g_output_hook = std::move(output);
}

std::string guid_to_string(const Guid& g)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return buf;
}

namespace {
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
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}')
            return std::nullopt;
        text = text.substr(1, 36);
    }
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
