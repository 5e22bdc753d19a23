// The finish step's names where no link can be made, kept in the record of moves under way.
//
// Where a file system refuses hard links, the finish renames the partial file to its final name;
// across file systems it copies it and names the copy before the partial file goes
// (engine/finish.h, FinishRecord). Before each name is tried it writes an entry to the record of
// moves (app/core/move_rename.h): the download's id, the partial file's path and identity (its
// length, a digest of a few blocks of it, its device and inode), the name about to be given and,
// for a copy, the copy's device and inode. The entry goes once a list saying Complete is saved.
// At start-up an entry whose download is still not Complete ends that download Complete under the
// recorded name, as the finish would have, nothing fetched again, when that name holds a file of
// the recorded length and digest and
// - the partial file is gone (device and inode may differ after a remount), or
// - for a copy, the partial file is still there and the file at the name is the copy made (its
//   inode) and not the partial file itself; the partial file goes after the save that says
//   Complete, and only while its name still leads to a file of the recorded length and digest.
// Any other file at that name is left alone, and the download stays as the list had it.
#pragma once

#include <memory>
#include <vector>

#include "app/core/move_rename.h"
#include "engine/finish.h"

namespace ostrel {

// The finish's record written to `record` (the record of moves under way) while it is there.
std::shared_ptr<FinishRecord> finish_record_in(const std::shared_ptr<MoveFolders>& record);

// Start-up: the rule above for the entry `e` (e.finished set) and the downloads of `list`. True
// while the entry is still needed: its download was made Complete and its entry goes after the
// next save, or its files cannot be looked at yet.
bool recover_finished_rename(const MoveRecordEntry& e, const std::vector<SharedDownloadPtr>& list, MoveFolders* record);

}  // namespace ostrel
