#pragma once
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace vd_test {

// A folder of the test's own under the temporary folder, removed with what
// is left in it; `name` may hold any character. (A library still mapped
// cannot be deleted on Windows: it stays behind.)
class TempDir {
public:
    explicit TempDir(const std::u8string& name = u8"vd_backend")
    {
        namespace fs = std::filesystem;
        const fs::path parent = fs::temp_directory_path();
        std::random_device rd;
        // Created here, never found: a folder that exists already may be
        // another run's (process ids repeat across PID namespaces that share
        // the temporary folder), so a name that is taken is drawn again.
        for (int tries = 0;; ++tries) {
            char suffix[24];
            std::snprintf(suffix, sizeof suffix, "_%08x%08x", rd(), rd());
            std::u8string leaf = name;
            leaf.append(reinterpret_cast<const char8_t*>(suffix));
            path_ = parent / leaf;
            std::error_code ec;
            if (fs::create_directory(path_, ec))
                return;
            // A folder of that name answers false, a file of that name EEXIST.
            if ((ec && ec != std::errc::file_exists) || tries == 100)
                throw fs::filesystem_error("cannot make a folder of the test's own", path_,
                                           ec ? ec : std::make_error_code(std::errc::file_exists));
        }
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Copies the file into the folder under its own name.
    std::filesystem::path copy_in(const char* file) const
    {
        const std::filesystem::path target = path_ / std::filesystem::path(file).filename();
        std::filesystem::copy_file(file, target);
        return target;
    }

private:
    std::filesystem::path path_;
};

} // namespace vd_test
