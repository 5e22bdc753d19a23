// Moving a file to a free name, on one file system or across two, durable when done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ostrel {

// The text of a move whose source name no longer names the file that was to be moved.
inline constexpr const char* kPartialFileReplaced = "The partial file was replaced by another file.";

// The hidden copy a move across file systems makes beside the final name ("<prefix>XXXXXX").
//
// "Move / Rename" makes copies of another kind (".ostrel-moving-XXXXXX", app/core/move_rename.h)
// under another rule. This copy takes its final name before its source (a partial file) goes, so
// a copy of this kind found after a crash is always a spare: its source is still at the partial
// name. A Move's copy may outlive its original, so it is marked and recorded, and never removed
// unless its original is seen still there.
inline constexpr const char* kMoveFilePrefix = ".ostrel-move-";

// Removes the copies that a move across file systems left in `folder` when the program was
// ended in the middle of it (a copy still being made elsewhere is locked and stays): spares, as
// their source is still there (see kMoveFilePrefix). Returns how many were removed.
std::size_t remove_stale_move_files(const std::filesystem::path& folder);

// How copy_to_free_name makes, marks, tells and stops. Every step may be left empty.
struct CopySteps {
    // Makes the hidden copy beside `wanted`, new and opened for writing: its descriptor (the
    // caller's own name in `made`), or the error text. Left empty: "<kMoveFilePrefix>XXXXXX".
    std::function<std::expected<int, std::string>(std::filesystem::path& made)> make_copy;
    // Called with the copy, locked and still empty (marks it carries while it is made).
    std::function<void(int out)> on_made;
    // Asked between two pieces of the copy: false stops it (ECANCELED).
    std::function<bool()> go_on;
    // Called with the copy once it is whole and synced: 0, or the errno (a mark that it is whole).
    std::function<int(int out)> on_whole;
    // Asked before the copy takes a name: an error text stops it.
    std::function<std::optional<std::string>()> before_naming;
    // Told the copy (whole and synced) and each name right before the copy is given it.
    std::function<void(int out, const std::filesystem::path& to)> before_name;
    // The copy takes exactly `wanted` (EEXIST when it is taken) instead of the first free name.
    bool exact_name = false;
    // Syncs the folder of the new name: 0, or the errno. Left empty: sync_folder_of.
    std::function<int(const std::filesystem::path& named)> sync_folder;
    // Called once the name is made and its folder synced, with the copy still open: an error text
    // is the outcome, the name stays.
    std::function<std::optional<std::string>(int out, const std::filesystem::path& named)> on_named;
    // The text of a failure: its errno, and whether it was a sync.
    std::function<std::string(int err, bool sync)> error_text;
};

// Copies the file open at `in` into a hidden file beside `wanted` (locked while it is made, so
// that a start-up clean-up leaves it alone), reading it by position, and gives the whole, synced
// copy the first free name from `wanted` on (or `wanted` itself), never over anything; its folder
// is synced after. A copy that does not get its name goes. The path it got, or the error text.
std::expected<std::filesystem::path, std::string> copy_to_free_name(int in, const std::filesystem::path& wanted,
                                                                    const CopySteps& steps);

// Moves a file to the wanted path or, when that is taken, to the next free numbered name, never
// replacing an existing file; across file systems it copies to a temporary name and renames.
// The file is durable under its new name when this returns: its data is synced before the move
// and the new name's folder after it. A symlink is never moved (nor followed). Giving the name is
// the commit of the finish step under way (commit_gate.h): nothing is named once the exit has
// closed the gate (kNotCommitted), and a copy stops when it closes.
// With `locked_fd` (the descriptor the caller wrote and holds), that file is the one moved: where
// links work its new name is made from the descriptor itself and `from` goes only while it still
// names that file; where they do not, a rename of `from` that turns out to have moved another
// file is undone (that file goes back to `from`, never replacing anything, or when that name has
// been taken meanwhile stays where it is and is named in the error); the copy reads the file
// through the descriptor, and a name `from` that no longer leads to it, before or while the copy
// is made, is kPartialFileReplaced (the copy goes, and `from` is left alone). No file but the
// one moved is ever removed.
// Where neither link is possible, `before_rename` (when given) is told the file synced (its
// descriptor, `fd`) and each name before the file is given it: before each rename of `from` to
// it (`copy` is -1), or across file systems before each attempt to name the whole, synced copy
// (`copy` is its descriptor; `from` is still there then and goes only after the copy is named).
// `named` (when given) is called once the new name is made and its folder synced, before `from`
// goes.
// Returns the path the file got, or "Cannot rename the downloaded file: {}" ("Cannot write the
// file: {}" when a sync fails).
using BeforeRename = std::function<void(int fd, int copy, const std::filesystem::path& to)>;
std::expected<std::filesystem::path, std::string> move_to_free_name(const std::filesystem::path& from,
                                                                    const std::filesystem::path& wanted,
                                                                    int locked_fd = -1,
                                                                    const BeforeRename& before_rename = {},
                                                                    const std::function<void()>& named = {});

// Makes the file at `from` (the one open at `locked_fd` when given, see move_to_free_name)
// durable and gives it the first free name from `wanted` on, as a second link where the file
// system allows and shows the new name as that file (else moved as move_to_free_name moves). A file whose length is not `size`, when
// given, is kPartialFileReplaced. `named` is called once the new name is made and synced. With
// `keep_from`, the old name stays beside the new one while it still names the file (`kept` says
// whether it did); without, it goes. Where no link can be made, `before_rename` is told and
// `named` called as move_to_free_name tells and calls them.
std::expected<std::filesystem::path, std::string> link_to_final_name(const std::filesystem::path& from,
                                                                     const std::filesystem::path& wanted, int locked_fd,
                                                                     std::optional<std::uint64_t> size, bool keep_from,
                                                                     bool& kept, const std::function<void()>& named,
                                                                     const BeforeRename& before_rename = {});

}  // namespace ostrel
