// The last step of an HTTP or FTP download.
//
// finish_download decides between Complete, Stopped and Error. A complete download's partial
// file is moved to the first free name ("name (2).ext", "name (3).ext", ...), taken atomically
// so that no other file is ever replaced; across file systems the file is copied to a temporary
// name first, so a partial copy never stands under the final name.
//
// On one file system the final name is a second link to the partial file. While the program's
// list still says the download is running, a crash leaves both names; the next start of the
// download finds the partial file complete, sees that the final name is the same file and takes
// it again instead of downloading anew or making "name (2).ext".
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "engine/shared_download.h"

namespace ostrel {

// When true, finished HTTP and FTP downloads get the server's file date.
extern std::atomic<bool> apply_server_date;

// When true, the partial file of a finished download is left as a second name of the final file
// until the caller has saved its list and calls remove_finished_partial (the program sets it;
// without it the partial name is removed at once).
extern std::atomic<bool> keep_partial_until_saved;

// Removes `partial` when the download is Complete and that name is still a second name of its
// final file; anything else under that name is left alone. True when it was removed.
bool remove_finished_partial(const Download& d, const std::filesystem::path& partial);
// The same for a record read from the list, whose partial name is not known any more: the one
// its final name gives, and the one of the name before a " (n)" the finish step added.
bool remove_finished_partial(const Download& d);
// The same for every record of a list read at start-up, looking at the file system only where it
// can matter: each partial folder is listed once, and only a finished record whose partial name
// is there is looked at (every one when its folder cannot be listed).
void remove_finished_partials(std::span<const SharedDownloadPtr> list);

// Ends the download with the outcome of its transfer (success or an error text). `locked_fd` is
// the descriptor the job wrote and locked (or -1): a partial name that no longer names that file
// (replaced meanwhile, by a symlink or anything else) is never given the final name, nor is a
// file whose length is not the download's size: the download ends in Error
// (kPartialFileReplaced), a final name this step made from that file goes again, and the recorded
// progress is dropped, so that Resume starts over instead of finishing someone else's bytes.
// An error without a descriptor (the job failed before it held its file) ends in Error or
// Stopped even when every part is recorded as done: the file at the partial name is not touched.
//
// A complete file is made durable before the list may say Complete: its data is synced
// (fdatasync) before it takes its final name, and the folder holding that name after, so that a
// power cut never leaves a Complete entry over blocks that were never written.
void finish_download(const SharedDownloadPtr& handle, std::expected<void, std::string> outcome, int locked_fd = -1);

// The end state of a download that is not finished: Error with the outcome's text, or Stopped
// ("Stopped") when the outcome is a success or a stop was asked for. The record is locked.
void end_unfinished(Download& d, const std::expected<void, std::string>& outcome, bool stop_requested);

// Counts a finish step under way from before its download is seen complete until its end state
// is written (wait_for_finish_steps waits for none to be counted). The stream finish uses it too.
//
// A step commits when it gives its file the final name (commit_finish_step, called on the step's
// own thread just before): from then until the step ends, the exit's save waits for it, so the
// list it saves holds the step's end state.
class FinishStep {
public:
    FinishStep();
    ~FinishStep();
    FinishStep(const FinishStep&) = delete;
    FinishStep& operator=(const FinishStep&) = delete;

private:
    friend bool commit_finish_step();
    friend void uncommit_finish_step();
    FinishStep* outer_ = nullptr;
    bool committed_ = false;
};

// The exit's gate on commits. A finish step or a move commits when it gives its file the final
// name; once the exit has closed the gate (before its last save) nothing commits any more, so the
// saved list and the disk agree: a step that has not committed stops before its final name,
// removes its copy and leaves the partial file and the recorded progress as they were (the next
// start finishes it from the partial file); one that has committed is in the save.
//
// Enters the gate for the finish step under way on this thread (held until that step ends), or,
// without one, tells whether the gate is still open: false once the exit has closed it.
bool commit_finish_step();
// After a commit that made no name after all (another file system: a copy comes first), the step
// leaves the gate again until it commits anew.
void uncommit_finish_step();
// The same for a step that holds its own place (a move): true when it may commit; the place is
// held until the object goes.
class CommitHold {
public:
    CommitHold();
    ~CommitHold();
    CommitHold(const CommitHold&) = delete;
    CommitHold& operator=(const CommitHold&) = delete;
    explicit operator bool() const { return held_; }

private:
    bool held_ = false;
};
// True once the exit has closed the gate: a long copy may stop at once.
bool commits_closed();
// The exit: closes the gate and waits (at most `limit`) for the commits under way to end; true
// when none is left.
bool close_commits(std::chrono::milliseconds limit);
// Tests that play an exit open the gate again afterwards.
void reopen_commits_for_tests();

// The outcome of a step stopped at the closed gate: its file did not get its final name.
inline constexpr const char* kNotCommitted = "The program was closing: the file did not get its name.";

// Waits until no finish step of a download (HTTP, FTP or stream) is under way (one that has seen its
// download complete and has not yet written its end state), or until `limit` has passed: true
// when none is. The exit calls it after asking every download to stop, before its last save.
bool wait_for_finish_steps(std::chrono::milliseconds limit);

// Syncs an open file's data as the finish step does (through the calls set with
// set_file_calls_for_tests; a file system that cannot sync counts as synced): 0, or the errno.
int sync_file_data(int fd);

// Writes all n bytes at the descriptor's offset (again after an interruption): 0, or the errno.
int write_all(int fd, const char* data, std::size_t n);

// The text of a finish whose partial name no longer names the file the download wrote.
inline constexpr const char* kPartialFileReplaced = "The partial file was replaced by another file.";

// "stem (n).ext" of a file name (archive.tar.gz: "archive.tar (n).gz"; README: "README (n)"),
// the stem shortened when the whole would pass 255 bytes.
std::string numbered_name(const std::string& name, unsigned n);

// Renames without ever replacing: 0, or the errno. Falls back to link + unlink where the file
// system does not know RENAME_NOREPLACE, and where it has no hard links either, to a plain
// rename once the name is seen to be free.
int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);

// The system calls the finish step names files with; tests replace them to play a file system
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
};
void set_file_calls_for_tests(const FileCalls& calls);

// Copies a file's bytes and mode into an open descriptor and syncs it: 0, or the errno (ENODATA
// when the copy did not come to the length the file had when it began). The first form reads
// through a descriptor (by position, its offset untouched), the second opens the file, never
// through a symlink.
// `go_on`, when given, is asked between two pieces: false stops the copy (ECANCELED).
int copy_file_into(int in, int out, const std::function<bool()>& go_on = {});
int copy_file_into(const std::filesystem::path& from, int out);

// The hidden copy a move across file systems makes beside the final name ("<prefix>XXXXXX").
inline constexpr const char* kMoveFilePrefix = ".ostrel-move-";

// Removes the copies that a move across file systems left in `folder` when the program was
// ended in the middle of it (a copy still being made elsewhere is locked and stays). Returns
// how many were removed.
std::size_t remove_stale_move_files(const std::filesystem::path& folder);

// Moves a file to the wanted path or, when that is taken, to the next free numbered name, never
// replacing an existing file; across file systems it copies to a temporary name and renames.
// The file is durable under its new name when this returns: its data is synced before the move
// and the new name's folder after it. A symlink is never moved (nor followed).
// With `locked_fd` (the descriptor the caller wrote and holds), that file is the one moved: where
// links work its new name is made from the descriptor itself and `from` goes only while it still
// names that file; where they do not, a rename of `from` that turns out to have moved another
// file is undone (that file goes back to `from`, never replacing anything, or when that name has
// been taken meanwhile stays where it is and is named in the error); the copy reads the file
// through the descriptor, and a name `from` that no longer leads to it, before or while the copy
// is made, is kPartialFileReplaced (the copy goes, and `from` is left alone). No file but the
// one moved is ever removed.
// Returns the path the file got, or "Cannot rename the downloaded file: {}" ("Cannot write the
// file: {}" when a sync fails).
std::expected<std::filesystem::path, std::string> move_to_free_name(const std::filesystem::path& from,
                                                                    const std::filesystem::path& wanted,
                                                                    int locked_fd = -1);

// The points of the finish step of an HTTP or FTP download: "start" (the step has begun, no name
// is made yet), "named" (the final name is made, the download is not yet Complete), "complete"
// (Complete in memory, its lock still held so the list cannot be saved with it). A hook set with
// set_finish_point_hook is called at each of them on the job thread (the program sets none; the
// crash tests' build of the program sets one that stops there until it is killed).
enum class FinishPoint { Start, Named, Complete };
void set_finish_point_hook(void (*hook)(FinishPoint point));

// A part is complete when its end is known and pos has reached it; a download when it has parts
// and all are complete.
bool part_complete(const Part& p);
bool download_complete(const Download& d);

}  // namespace ostrel
