// What only Windows has: the import tables of the shipped files, the DLL
// search order (the working folder and PATH must never supply the capture
// SDK), paths with spaces and characters outside ASCII, which reach the
// producer as UTF-16 and leave it in the file-system code page, and what a
// load of a DLL that carries its own C++ runtime leaves in the process.
#include "backend_support.hpp"
#include "binary_symbols.hpp"
#include "windows_process.hpp"

#include <windows.h>

#include <cctype>
#include <filesystem>
#include <random>
#include <set>

using namespace backend_test;
namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The path in the ANSI code page when every character has an exact form
// there, else its UTF-8 form.
std::string expected_narrow(const fs::path& path)
{
    const std::wstring wide = path.wstring();
    if (GetACP() == CP_UTF8)
        return utf8(path);
    BOOL replaced = FALSE;
    std::string out(wide.size() * 4, '\0');
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                      out.data(), static_cast<int>(out.size()), nullptr, &replaced);
    if (n <= 0 || replaced)
        return utf8(path);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Runs body with the working folder set to dir and dir put first on PATH.
template <class F>
void with_search_path(const fs::path& dir, F body)
{
    wchar_t old_dir[MAX_PATH * 4] = {};
    GetCurrentDirectoryW(MAX_PATH * 4, old_dir);
    std::wstring old_path(32767, L'\0');
    old_path.resize(GetEnvironmentVariableW(L"PATH", old_path.data(), static_cast<DWORD>(old_path.size())));
    ASSERT_TRUE(SetCurrentDirectoryW(dir.wstring().c_str()));
    ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", (dir.wstring() + L";" + old_path).c_str()));
    body();
    SetEnvironmentVariableW(L"PATH", old_path.c_str());
    SetCurrentDirectoryW(old_dir);
}

} // namespace

TEST(WindowsFiles, ImportOnlyWindowsSystemLibraries)
{
    for (const char* file : {VD_PRODUCER_PATH, VD_SDK_PATH, VD_EXAMPLE_PATH}) {
        const DynamicSymbols symbols = read_dynamic_symbols(file);
        EXPECT_FALSE(symbols.libraries.empty()) << file;
        for (const std::string& library : symbols.libraries) {
            std::string lower = library;
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // libstdc++, libgcc and winpthread are linked in, never imported.
            EXPECT_EQ(lower.find("libstdc++"), std::string::npos) << file << " imports " << library;
            EXPECT_EQ(lower.find("libgcc"), std::string::npos) << file << " imports " << library;
            EXPECT_EQ(lower.find("winpthread"), std::string::npos) << file << " imports " << library;
            EXPECT_EQ(lower.rfind("api-ms-", 0), std::string::npos) << file << " imports " << library;
            // What is left must be a system library.
            wchar_t system[MAX_PATH] = {};
            GetSystemDirectoryW(system, MAX_PATH);
            const fs::path in_system = fs::path(system) / library;
            EXPECT_TRUE(fs::exists(in_system)) << file << " imports " << library << ", not a system library";
        }
    }
}

TEST(WindowsSearch, AnSdkInTheWorkingFolderOrOnPathIsNeverLoaded)
{
    TempDir producer_dir(u8"vd_producer");
    TempDir planted_dir(u8"vd_planted");
    const fs::path cti = producer_dir.copy_in(VD_PRODUCER_PATH);
    const fs::path planted = planted_dir.copy_in(VD_SDK_PATH);
    with_search_path(planted_dir.path(), [&] {
        Cti p(utf8(cti));
        ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
        TL_HANDLE h = nullptr;
        EXPECT_EQ(p.TLOpen(&h), GC_ERR_ERROR);
        EXPECT_EQ(p.last_error_text(), "Missing library: KSV_VXGRB12_x64.dll");
        EXPECT_FALSE(is_loaded(utf8(planted)));

        // The SDK put beside the producer is the one that loads.
        const fs::path beside = producer_dir.copy_in(VD_SDK_PATH);
        ASSERT_EQ(p.TLOpen(&h), GC_ERR_SUCCESS) << p.last_error_text();
        EXPECT_TRUE(is_loaded(utf8(beside)));
        EXPECT_FALSE(is_loaded(utf8(planted)));
        EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
    });
}

TEST(WindowsPaths, AFolderWithSpacesAndNonAsciiCharacters)
{
    // U+00E4 has a form in the usual ANSI code pages, U+0436 and U+4E2D mostly not.
    for (const std::u8string& name :
         {std::u8string(u8"VD2 GenTL \u00e4"), std::u8string(u8"VD2 GenTL \u0436 \u4e2d")}) {
        TempDir dir(name);
        const fs::path cti = dir.copy_in(VD_PRODUCER_PATH);
        const fs::path sdk = dir.copy_in(VD_SDK_PATH);
        SCOPED_TRACE(utf8(cti));
        Cti p(utf8(cti));
        ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
        const std::string narrow = expected_narrow(fs::canonical(cti));
        EXPECT_EQ(gc_info(p, TL_INFO_PATHNAME), narrow);
        EXPECT_EQ(gc_info(p, TL_INFO_NAME), "VD2GenTL.cti");
        EXPECT_EQ(gc_info(p, TL_INFO_ID), "VD2GenTL@" + narrow);
        // The SDK loads from that folder.
        TL_HANDLE h = nullptr;
        ASSERT_EQ(p.TLOpen(&h), GC_ERR_SUCCESS) << p.last_error_text();
        EXPECT_TRUE(is_loaded(utf8(sdk)));
        uint32_t n = 0;
        EXPECT_EQ(p.TLGetNumInterfaces(h, &n), GC_ERR_SUCCESS);
        EXPECT_EQ(n, 1u);
        EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
    }
}

// A consumer that rescans its producers loads and unloads one again and
// again. The C++ runtime linked into the producer makes process-wide state
// in each load; what it would keep for good, the unload gives back, so that
// a cycle keeps a few hundred bytes of heap (docs/windows.md) and no TLS
// slot: a process has 1088, and a load that finds none left aborts it.
TEST(WindowsLoads, ACycleKeepsNoTlsSlotAndLittleMemory)
{
    struct Case {
        const char* name;
        bool open;
    };
    const Case cases[] = {{"load, unload", false}, {"load, GCInitLib, TLOpen, GCCloseLib, unload", true}};
    constexpr int warm_up = 5;
    constexpr int cycles = 100;
    // A cycle keeps 1 to 2 KiB; with libstdc++'s exception pool left
    // behind it kept 75 KiB, 7.5 MB here.
    constexpr uint64_t growth_limit = cycles * (16u << 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(is_loaded(VD_PRODUCER_PATH)) << "another test keeps the producer loaded";
        DWORD slot = 0;
        uint64_t heap = 0;
        for (int cycle = 0; cycle < warm_up + cycles; ++cycle) {
            if (cycle == warm_up) {
                slot = vd_test::lowest_free_tls_slot();
                heap = vd_test::heap_bytes_in_use();
            }
            {
                Cti p(VD_PRODUCER_PATH);
                if (c.open) {
                    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
                    TL_HANDLE h = nullptr;
                    ASSERT_EQ(p.TLOpen(&h), GC_ERR_SUCCESS) << p.last_error_text();
                    ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
                }
            }
            ASSERT_FALSE(is_loaded(VD_PRODUCER_PATH));
        }
        EXPECT_LT(vd_test::lowest_free_tls_slot(), slot + cycles / 4) << "the loads took TLS slots for good";
        const uint64_t end = vd_test::heap_bytes_in_use();
        EXPECT_LT(end, heap + growth_limit) << "the heaps grew from " << heap << " to " << end << " bytes in use";
    }
}

// A camera opened and closed again and again in one load: what the thread
// library allocates for a module's locks goes with the module.
TEST(WindowsResources, ACameraOpenedAndClosedAgainKeepsNoHeap)
{
    constexpr int warm_up = 5;
    constexpr int cycles = 200;
    // The device kept its event slots' locks, 1.7 KB a cycle: 330 KB here.
    constexpr uint64_t growth_limit = 64u << 10;
    ASSERT_EQ(sim()->reset(VDSIM_SCENARIO_DEFAULT), VDSIM_OK);
    Cti p(VD_PRODUCER_PATH);
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE hTL = nullptr;
    IF_HANDLE hIF = nullptr;
    ASSERT_EQ(p.TLOpen(&hTL), GC_ERR_SUCCESS) << p.last_error_text();
    ASSERT_EQ(p.TLOpenInterface(hTL, interface_id, &hIF), GC_ERR_SUCCESS) << p.last_error_text();
    uint64_t heap = 0;
    for (int cycle = 0; cycle < warm_up + cycles; ++cycle) {
        if (cycle == warm_up)
            heap = vd_test::heap_bytes_in_use();
        DEV_HANDLE hDev = nullptr;
        ASSERT_EQ(p.IFOpenDevice(hIF, mono_camera, DEVICE_ACCESS_EXCLUSIVE, &hDev), GC_ERR_SUCCESS)
            << p.last_error_text();
        char id[512] = {};
        size_t size = sizeof(id);
        ASSERT_EQ(p.DevGetDataStreamID(hDev, 0, id, &size), GC_ERR_SUCCESS);
        DS_HANDLE hDS = nullptr;
        ASSERT_EQ(p.DevOpenDataStream(hDev, id, &hDS), GC_ERR_SUCCESS) << p.last_error_text();
        ASSERT_EQ(p.DSClose(hDS), GC_ERR_SUCCESS);
        ASSERT_EQ(p.DevClose(hDev), GC_ERR_SUCCESS);
    }
    const uint64_t end = vd_test::heap_bytes_in_use();
    EXPECT_LT(end, heap + growth_limit) << "the heaps grew from " << heap << " to " << end << " bytes in use";
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
}
