// A minimal GenTL consumer. It loads a producer (.cti) with dlopen, resolves
// the GenTL functions by name and uses only them, as any consumer does:
//
//   gentl_example [path/to/producer.cti]
//
// Without an argument it loads VD2GenTL.cti from its own folder.
#include "gentl_base/GenTL.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

using namespace GenTL;

namespace {

struct Producer {
    void* library = nullptr;
    PGCInitLib GCInitLib = nullptr;
    PGCCloseLib GCCloseLib = nullptr;
    PGCGetInfo GCGetInfo = nullptr;
    PGCGetLastError GCGetLastError = nullptr;
    PTLOpen TLOpen = nullptr;
    PTLClose TLClose = nullptr;
};

template <class F>
bool resolve(void* library, const char* name, F& function)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    if (function == nullptr)
        std::fprintf(stderr, "The producer does not export %s\n", name);
    return function != nullptr;
}

std::string default_producer_path()
{
    char self[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return "VD2GenTL.cti";
    std::string path(self, static_cast<size_t>(length));
    return path.substr(0, path.find_last_of('/') + 1) + "VD2GenTL.cti";
}

std::string last_error_text(const Producer& p, GC_ERROR* code)
{
    size_t size = 0;
    if (p.GCGetLastError(code, nullptr, &size) != GC_ERR_SUCCESS)
        return "(no error text)";
    std::string text(size, '\0');
    if (p.GCGetLastError(code, text.data(), &size) != GC_ERR_SUCCESS)
        return "(no error text)";
    text.resize(std::strlen(text.c_str()));
    return text;
}

void print_info(const Producer& p)
{
    static const struct {
        TL_INFO_CMD command;
        const char* name;
    } commands[] = {
        {TL_INFO_ID, "ID"},
        {TL_INFO_VENDOR, "Vendor"},
        {TL_INFO_MODEL, "Model"},
        {TL_INFO_VERSION, "Version"},
        {TL_INFO_TLTYPE, "TL type"},
        {TL_INFO_NAME, "File name"},
        {TL_INFO_PATHNAME, "Path"},
        {TL_INFO_DISPLAYNAME, "Display name"},
        {TL_INFO_CHAR_ENCODING, "Character encoding"},
        {TL_INFO_GENTL_VER_MAJOR, "GenTL version major"},
        {TL_INFO_GENTL_VER_MINOR, "GenTL version minor"},
    };
    std::printf("GCGetInfo:\n");
    for (const auto& c : commands) {
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        size_t size = 0;
        // A size query first, then the value.
        GC_ERROR result = p.GCGetInfo(c.command, &type, nullptr, &size);
        std::string value(size, '\0');
        if (result == GC_ERR_SUCCESS)
            result = p.GCGetInfo(c.command, &type, value.data(), &size);
        if (result != GC_ERR_SUCCESS) {
            GC_ERROR code = 0;
            std::printf("  %-20s error %d: %s\n", c.name, result, last_error_text(p, &code).c_str());
            continue;
        }
        if (type == INFO_DATATYPE_STRING) {
            std::printf("  %-20s %s\n", c.name, value.c_str());
        } else if (type == INFO_DATATYPE_INT32 && size == sizeof(int32_t)) {
            int32_t number = 0;
            std::memcpy(&number, value.data(), sizeof number);
            std::printf("  %-20s %d\n", c.name, number);
        } else if (type == INFO_DATATYPE_UINT32 && size == sizeof(uint32_t)) {
            uint32_t number = 0;
            std::memcpy(&number, value.data(), sizeof number);
            std::printf("  %-20s %u\n", c.name, number);
        } else {
            std::printf("  %-20s (type %d, %zu bytes)\n", c.name, type, size);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string path = argc > 1 ? argv[1] : default_producer_path();
    std::printf("Producer: %s\n", path.c_str());

    Producer p;
    p.library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (p.library == nullptr) {
        std::fprintf(stderr, "Cannot load the producer: %s\n", dlerror());
        return 1;
    }
    if (!resolve(p.library, "GCInitLib", p.GCInitLib) || !resolve(p.library, "GCCloseLib", p.GCCloseLib) ||
        !resolve(p.library, "GCGetInfo", p.GCGetInfo) || !resolve(p.library, "GCGetLastError", p.GCGetLastError) ||
        !resolve(p.library, "TLOpen", p.TLOpen) || !resolve(p.library, "TLClose", p.TLClose)) {
        dlclose(p.library);
        return 1;
    }

    const GC_ERROR init = p.GCInitLib();
    if (init != GC_ERR_SUCCESS) {
        std::fprintf(stderr, "GCInitLib failed with %d\n", init);
        dlclose(p.library);
        return 1;
    }

    print_info(p);

    TL_HANDLE hTL = nullptr;
    const GC_ERROR open = p.TLOpen(&hTL);
    if (open == GC_ERR_SUCCESS) {
        std::printf("TLOpen: success, handle %p\n", hTL);
        p.TLClose(hTL);
    } else {
        GC_ERROR code = 0;
        const std::string text = last_error_text(p, &code);
        std::printf("TLOpen: error %d: %s\n", open, text.c_str());
    }

    p.GCCloseLib();
    dlclose(p.library);
    return 0;
}
