#pragma once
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
        std::random_device rd;
        const std::string suffix = "_" + std::to_string(rd()) + std::to_string(rd());
        path_ = std::filesystem::temp_directory_path() /
                (name + std::u8string(reinterpret_cast<const char8_t*>(suffix.c_str())));
        std::filesystem::create_directories(path_);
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
