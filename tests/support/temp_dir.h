// A temporary folder for one test: made empty under the system's temporary folder (or a given
// parent, e.g. /dev/shm for another file system) and removed with everything in it at the end of
// its scope.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace ostrel::test {

// A new empty folder "ostrel-test-XXXXXX" under `parent`; throws when none can be made, so a
// test never runs in a folder it did not get.
inline std::filesystem::path make_temp_folder(
    const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
    std::string tmpl = (parent / "ostrel-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder under " + parent.string());
    return tmpl;
}

class TempDir {
public:
    explicit TempDir(const std::filesystem::path& parent = std::filesystem::temp_directory_path())
        : path_(make_temp_folder(parent)) {}
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Makes `other` a folder on a file system other than `dir`'s (/dev/shm on most machines), held
// by `holder`; false when there is no such file system.
inline bool make_other_file_system_folder(const std::filesystem::path& dir, std::optional<TempDir>& holder,
                                          std::filesystem::path& other) {
    struct stat a {
    }, b{};
    if (::stat("/dev/shm", &a) != 0 || ::stat(dir.c_str(), &b) != 0 || a.st_dev == b.st_dev) return false;
    holder.emplace("/dev/shm");
    other = holder->path();
    return true;
}

}  // namespace ostrel::test
