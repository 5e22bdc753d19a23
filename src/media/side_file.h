// Files a stream job keeps for itself beside its partial file: a segment body too large for
// memory, a track waiting for the merge.
//
// Such a file is made new in the partial file's folder and has no name while it is used: it is
// made unnamed where the file system can (O_TMPFILE), else made under a fresh name that no link
// or file had (never through a symlink) and unlinked at once. Everything is done through the
// descriptor it was made with, so nothing planted at a name beside the partial file is ever
// written, read or removed, no other download's name is ever taken, and a crash leaves nothing
// behind.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace ostrel {

class SideFile {
public:
    SideFile() = default;
    SideFile(SideFile&& o) noexcept;
    SideFile& operator=(SideFile&& o) noexcept;
    SideFile(const SideFile&) = delete;
    SideFile& operator=(const SideFile&) = delete;
    ~SideFile();

    // A new, empty, unnamed file in the folder of `beside` (a name made from it serves where the
    // file system cannot make unnamed files). Error: the system's text.
    static std::expected<SideFile, std::string> make(const std::filesystem::path& beside);

    int fd() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    // Made unnamed by the file system (it can still be given a name on that file system).
    bool linkable() const { return linkable_; }
    // A second descriptor of the same open file, for a reader or writer that closes its own;
    // -1 with errno on failure.
    int duplicate() const;
    // Empties the file.
    bool clear() const;

private:
    int fd_ = -1;
    bool linkable_ = false;
};

// Gives the file `file` holds a name: the first free one from `wanted` on ("stem (n).ext"),
// never replacing anything there, durable when this returns (data and folder synced). Where the
// file cannot be linked there (another file system, a file system without unnamed files), its
// bytes are copied, through its descriptor, into a new file that takes the name only whole.
// Returns the path it got; error: the system's text.
std::expected<std::filesystem::path, std::string> name_side_file(const SideFile& file,
                                                                 const std::filesystem::path& wanted);

// Test hook: true plays a file system that cannot make unnamed files (FAT, many network mounts);
// false (the program's setting) tries them first.
void set_no_unnamed_files_for_tests(bool none);

}  // namespace ostrel
