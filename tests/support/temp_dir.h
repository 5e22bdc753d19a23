// A temporary folder for one test: made empty under the system's temporary folder (or a given
// parent, e.g. the shared-memory file system for another file system) and removed with
// everything in it at the end of its scope, or at the end of the running test (test_folder).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace ostrel::test {

// Where tests put folders that must be on the shared-memory file system: OSTREL_TEST_SHM when
// set (the test runner gives each run a folder of its own there, so it can tell what a run left
// behind), else /dev/shm.
inline std::filesystem::path shared_memory_folder() {
    const char* given = getenv("OSTREL_TEST_SHM");
    return given && *given ? std::filesystem::path(given) : std::filesystem::path("/dev/shm");
}

// Removes a folder with everything in it, whatever is in the way: a file system error (a file
// written meanwhile makes libstdc++'s remove_all throw even with an error code) is tried again
// a few times, then left.
inline void remove_folder(const std::filesystem::path& dir) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::error_code ec;
        try {
            std::filesystem::remove_all(dir, ec);
        } catch (const std::filesystem::filesystem_error&) {
            continue;
        }
        if (!ec) return;
    }
}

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
    ~TempDir() { remove_folder(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Makes `other` a folder on a file system other than `dir`'s (shared memory on most machines), held
// by `holder`; false when there is no such file system.
inline bool make_other_file_system_folder(const std::filesystem::path& dir, std::optional<TempDir>& holder,
                                          std::filesystem::path& other) {
    struct stat a {
    }, b{};
    const std::filesystem::path shm = shared_memory_folder();
    if (::stat(shm.c_str(), &a) != 0 || ::stat(dir.c_str(), &b) != 0 || a.st_dev == b.st_dev) return false;
    holder.emplace(shm);
    other = holder->path();
    return true;
}

// The folders made by test_folder, each removed when the test that made it ends (passed,
// failed or skipped), after the test's fixture and locals are gone; one made outside a test is
// removed when the test program ends.
class TestFolders : public ::testing::EmptyTestEventListener {
public:
    static std::filesystem::path make(const std::filesystem::path& parent) {
        static TestFolders* const folders = [] {
            auto* f = new TestFolders;
            ::testing::UnitTest::GetInstance()->listeners().Append(f);  // the listeners own it
            return f;
        }();
        std::filesystem::path dir = make_temp_folder(parent);
        const std::lock_guard<std::mutex> lock(folders->mutex_);
        folders->made_.emplace_back(::testing::UnitTest::GetInstance()->current_test_info() != nullptr, dir);
        return dir;
    }

private:
    void OnTestEnd(const ::testing::TestInfo&) override { remove(true); }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { remove(false); }

    // Removes the folders made in a test (or all of them).
    void remove(bool in_test_only) {
        std::vector<std::filesystem::path> going;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = made_.begin(); it != made_.end();) {
                if (in_test_only && !it->first) {
                    ++it;
                    continue;
                }
                going.push_back(std::move(it->second));
                it = made_.erase(it);
            }
        }
        for (const auto& dir : going) remove_folder(dir);
    }

    std::mutex mutex_;
    std::vector<std::pair<bool, std::filesystem::path>> made_;  // (made in a test, folder)
};

// A new empty folder like make_temp_folder's that belongs to the running test: it goes when the
// test ends, also when the test fails before it could remove it. For folders a test hands on by
// path (a home, stub programs, a download folder) rather than holding a TempDir. A child forked
// by a test ends without its test's end: the parent makes the folders the child writes in.
inline std::filesystem::path test_folder(const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
    return TestFolders::make(parent);
}

}  // namespace ostrel::test
