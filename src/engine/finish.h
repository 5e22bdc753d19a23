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

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "engine/shared_download.h"
#include "files/commit_gate.h"
#include "files/move.h"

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

// The end state of a finish step whose file did not get its final name (`moved` holds the
// error): Stopped at the exit's closed gate (kNotCommitted: the partial file and the progress stay
// as they are, and the next start finishes the download from them), else Error with the text,
// and `forget_progress` drops the recorded progress when the bytes were found in another file
// than the one written (kPartialFileReplaced). False, and nothing changed, when it got its name.
bool end_unnamed(Download& d, const std::expected<std::filesystem::path, std::string>& moved,
                 const std::function<void(Download&)>& forget_progress);

// The end state of a finished download whose file has its final name: Complete, out of its
// queue, its message "Download complete. Downloaded {} Bytes Total" with `bytes` (a note of a
// file left follows it). The record is locked.
void end_complete(Download& d, std::uint64_t bytes);

// The end state of a download that is not finished: Error with the outcome's text, or Stopped
// ("Stopped") when the outcome is a success or a stop was asked for. The record is locked.
void end_unfinished(Download& d, const std::expected<void, std::string>& outcome, bool stop_requested);

// The points of the finish step of a download: "start" (the step has begun, no name is made yet;
// HTTP and FTP only), "named" (the final name is made and synced; the partial name, when the file
// was copied to another file system, is still there; the download is not yet Complete),
// "complete" (Complete in memory, its lock still held so the list cannot be saved with it). A hook
// set with set_finish_point_hook is called at each of them on the job thread (the program sets
// none; the crash tests' build of the program sets one that stops there until it is killed).
enum class FinishPoint { Start, Named, Complete };
void set_finish_point_hook(void (*hook)(FinishPoint point));
// Calls that hook (the stream finish step reaches its points through it).
void reach_finish_point(FinishPoint point);

// Where no link can be made, the finish renames the partial file to its final name, or across
// file systems copies it and names the copy before the partial file goes; a crash after the name
// is made, before the list saying Complete is saved, would leave the final file unknown to the
// list. The program gives the finish a record to write each such name to, synced, before the file
// is given it: the download, what the file is (whole_file_identity) and the name it is about to
// take, and for a copy where the copy is (it is not the partial file, which stays until the copy
// has its name); the entry goes once a list saying Complete is saved, or at once when no name is
// given. An entry that cannot be written changes nothing: the finish goes on.
struct FinishRename {
    std::uint64_t id = 0;
    FileIdentity file;
    std::filesystem::path partial;
    std::filesystem::path final_path;
    std::optional<FileNode> copy;
};
class FinishRecord {
public:
    virtual ~FinishRecord() = default;
    // On the disk when this returns true.
    virtual bool note(const FinishRename& rename) = 0;
    virtual void drop(const FinishRename& rename) = 0;
};
// The record the finish steps write to from now on; none (the default): nothing is recorded.
void set_finish_record(std::shared_ptr<FinishRecord> record);

// One finish step's entry in that record: written (and rewritten for each next free name) by the
// step before_rename gives the move, dropped with this object unless it was left for a save.
class FinishRenameNote {
public:
    FinishRenameNote(std::uint64_t id, std::filesystem::path partial);
    FinishRenameNote(const FinishRenameNote&) = delete;
    FinishRenameNote& operator=(const FinishRenameNote&) = delete;
    ~FinishRenameNote();
    BeforeRename before_rename();
    // The download is Complete under its final name (its lock held by the caller): the entry goes
    // after the next save of the list, which says so.
    void leave_until_saved(SharedDownload& handle);

private:
    void note(int fd, int copy, const std::filesystem::path& to);
    std::shared_ptr<FinishRecord> record_;
    std::uint64_t id_;
    std::filesystem::path partial_;
    std::optional<FileIdentity> file_;
    std::optional<FinishRename> noted_;
};

// A part is complete when its end is known and pos has reached it; a download when it has parts
// and all are complete.
bool part_complete(const Part& p);
bool download_complete(const Download& d);

}  // namespace ostrel
