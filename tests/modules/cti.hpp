#pragma once
// The test producer as a consumer sees it: loaded with dlopen, every export
// used here resolved by name.
#include "gentl_base/GenTL.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace modules_test {

#define MODULES_CTI_EXPORTS(X)                                                                                         \
    X(GCInitLib) X(GCCloseLib) X(GCGetLastError) X(TLOpen) X(TLClose) X(TLGetInfo) X(TLGetNumInterfaces)              \
    X(TLGetInterfaceID) X(TLGetInterfaceInfo) X(TLOpenInterface) X(TLUpdateInterfaceList) X(IFClose) X(IFGetInfo)      \
    X(IFGetNumDevices) X(IFGetDeviceID) X(IFUpdateDeviceList) X(IFGetDeviceInfo) X(IFOpenDevice) X(IFGetParentTL)      \
    X(DevGetPort) X(DevGetNumDataStreams) X(DevGetDataStreamID) X(DevOpenDataStream) X(DevGetInfo) X(DevClose)          \
    X(DevGetParentIF) X(GCGetPortInfo) X(GCGetPortURL) X(GCGetNumPortURLs) X(GCGetPortURLInfo) X(GCReadPort)           \
    X(GCWritePort) X(GCReadPortStacked) X(GCWritePortStacked) X(GCRegisterEvent) X(GCUnregisterEvent)                  \
    X(EventGetData) X(EventGetDataInfo) X(EventGetInfo) X(EventFlush) X(EventKill)

class Cti {
public:
    explicit Cti(const char* path)
    {
        handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr)
            throw std::runtime_error(std::string("dlopen: ") + dlerror());
#define MODULES_RESOLVE(name) name = resolve<decltype(&GenTL::name)>(#name);
        MODULES_CTI_EXPORTS(MODULES_RESOLVE)
#undef MODULES_RESOLVE
        HandleMapCount = resolve<size_t (*)()>("HandleMapCount");
        ObjectTrackerCount = resolve<size_t (*)()>("ObjectTrackerCount");
        Reset = resolve<void (*)(int)>("ModTest_Reset");
        SetDevices = resolve<void (*)(const char*, const char*)>("ModTest_SetDevices");
        LoseDevice = resolve<int (*)(void*)>("ModTest_LoseDevice");
        FireDeviceListChanged = resolve<int (*)(void*)>("ModTest_FireDeviceListChanged");
    }
    Cti(const Cti&) = delete;
    Cti& operator=(const Cti&) = delete;

#define MODULES_MEMBER(name) decltype(&GenTL::name) name = nullptr;
    MODULES_CTI_EXPORTS(MODULES_MEMBER)
#undef MODULES_MEMBER
    size_t (*HandleMapCount)() = nullptr;
    size_t (*ObjectTrackerCount)() = nullptr;
    void (*Reset)(int gev) = nullptr;
    void (*SetDevices)(const char* iface, const char* ids) = nullptr;
    int (*LoseDevice)(void* hDevice) = nullptr;
    int (*FireDeviceListChanged)(void* hIface) = nullptr;

    std::string last_error_text()
    {
        GenTL::GC_ERROR code = 0;
        char text[512] = {};
        size_t size = sizeof(text);
        GCGetLastError(&code, text, &size);
        return text;
    }

private:
    template <class F>
    F resolve(const char* name)
    {
        void* symbol = dlsym(handle_, name);
        if (symbol == nullptr)
            throw std::runtime_error(std::string("missing export ") + name);
        return reinterpret_cast<F>(symbol);
    }
    void* handle_ = nullptr; // never closed: the library stays for the program
};

inline Cti& cti()
{
    static Cti library(MODULES_TEST_PRODUCER_PATH);
    return library;
}

} // namespace modules_test
