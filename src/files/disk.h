// src/files: files on disk (names, free names, renames, links, copies, moves, syncs, folders, the
// exit's gate on final names). May include model and util.
//
// The calls that place files on disk: renames that never replace, links made through a held
// descriptor, syncs of data and of folders, copies, folders made, each with its failure as an
// errno or a text.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ostrel {

// The system's text for an errno value.
std::string system_error_text(int err);

// The system calls files are named and synced with; tests replace them to play a file system
// that refuses some of them.
struct FileCalls {
    int (*renameat2)(int, const char*, int, const char*, unsigned) = nullptr;
    int (*link)(const char*, const char*) = nullptr;
    int (*rename)(const char*, const char*) = nullptr;
    // The syncs: of a file's data, and of a folder (a descriptor opened on it).
    int (*sync_data)(int) = &::fdatasync;
    int (*sync_folder)(int) = &::fsync;
    // A new name for an open file, given through its descriptor.
    int (*linkat)(int, const char*, int, const char*, int) = &::linkat;
    // What the file system says of a name itself (never through a symlink): every comparison of
    // a name's device and inode numbers reads them through this.
    int (*lstat)(const char*, struct stat*) = &::lstat;
};
void set_file_calls_for_tests(const FileCalls& calls);

// Renames without ever replacing: 0, or the errno. Falls back to link + unlink where the file
// system does not know RENAME_NOREPLACE, and where it has no hard links either, to a plain
// rename once the name is seen to be free. A link whose new name shows other device and inode
// numbers than its source (sshfs, FUSE mounts without inode pass-through) proves nothing: that
// name goes again (see unlink_if_shows; one that shows another file stays, and the rename is
// EEXIST) and the plain rename follows.
int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to the first free name from `wanted` on ("stem (n).ext"), never over anything:
// the name it got, or the errno. `before`, when given, is told each name before the rename to it
// is tried.
std::expected<std::filesystem::path, int> rename_to_free_name(
    const std::filesystem::path& from, const std::filesystem::path& wanted,
    const std::function<void(const std::filesystem::path& to)>& before = {});

// Errors of link(2) that mean "not here" rather than a real failure: another file system, or
// one without hard links.
bool link_not_possible(int err);

// Gives the open file fd a new name: a link made through the descriptor, so that the name made is
// of that very file whatever its old name leads to by now. 0, or the errno (EXDEV, EPERM and the
// like where no link can be made there; ENOENT for a file whose every name is gone). A link whose
// new name shows other device and inode numbers than the file cannot be told from another file:
// that name goes again (see unlink_if_shows) and the link is ENOTSUP, as on a file system without
// links.
int link_descriptor(int fd, const std::filesystem::path& to);

// The first free name from `wanted` on for the open file fd (`st`), linked through its
// descriptor; a name that already is that file counts as free.
std::expected<std::filesystem::path, int> link_to_free_name(int fd, const struct stat& st,
                                                            const std::filesystem::path& wanted);

// What the file system says of `name` itself, not through a symlink (lstat, through the calls set
// with set_file_calls_for_tests): 0, or the errno.
int name_status(const std::filesystem::path& name, struct stat& st);

// True when `name` is, itself and not through a symlink, the file `st` describes.
bool names_file(const std::filesystem::path& name, const struct stat& st);

// True when `name` is, itself and not through a symlink, the file open at `fd`.
bool names_open_file(const std::filesystem::path& name, int fd);

// Unlinks `name` only while it still names the file `st` describes: 0, or the errno.
int unlink_if_names(const std::filesystem::path& name, const struct stat& st);

// True when `name` is a plain file that shows the open file fd's length, modification time and
// sampled bytes (what a file system that cannot show two names to be one file still shows).
bool shows_open_file(const std::filesystem::path& name, int fd);

// Unlinks `name`, a second name just made of the open file fd where the file system does not show
// both names as one file, only while it is a plain file that shows fd's length, modification time
// and sampled bytes (read again right before it goes): 0, EEXIST when it shows anything else (it
// stays), or the errno.
int unlink_if_shows(const std::filesystem::path& name, int fd);

// Opens a file for reading, never through a symlink nor a folder: the descriptor, or minus the
// errno.
int open_plain_file(const std::filesystem::path& file, struct stat& st);

// Syncs an open file's data (through the calls set with set_file_calls_for_tests; a file system
// that cannot sync counts as synced): 0, or the errno.
int sync_file_data(int fd);

// The folder holding `file`: its parent, or "." for a bare name.
std::filesystem::path folder_of(const std::filesystem::path& file);

// Syncs a folder, or the folder holding `file`, so that the names in it survive a power cut (a
// file system that cannot sync a folder counts as synced): 0, or the errno.
int sync_folder(const std::filesystem::path& folder);
int sync_folder_of(const std::filesystem::path& file);

// Writes all n bytes at the descriptor's offset (again after an interruption): 0, or the errno.
int write_all(int fd, const char* data, std::size_t n);

// Copies a file's bytes and mode into an open descriptor and syncs it: 0, or the errno (ENODATA
// when the copy did not come to the length the file had when it began). The first form reads
// through a descriptor (by position, its offset untouched), the second opens the file, never
// through a symlink.
// `go_on`, when given, is asked between two pieces: false stops the copy (ECANCELED).
int copy_file_into(int in, int out, const std::function<bool()>& go_on = {});
int copy_file_into(const std::filesystem::path& from, int out);

// Makes a folder and the folders above it: nothing, or "Cannot create folder: {}".
std::optional<std::string> make_folder(const std::filesystem::path& dir);

}  // namespace ostrel
