// The finish step's renames where no link can be made, kept in the record of moves under way.
//
// Where a file system refuses hard links, the finish renames the partial file to its final name
// (engine/finish.h, FinishRecord). Before each rename it writes an entry to the record of moves
// (app/core/move_rename.h): the download's id, the partial file's path and identity (its length,
// a digest of a few blocks of it, its device and inode) and the name the rename is about to give.
// The entry goes once a list saying Complete is saved. At start-up an entry whose download is
// still not Complete and whose partial file is gone, with a file of the recorded length and
// digest at the recorded name (device and inode may differ after a remount), ends that download
// Complete under that name, as the finish would have; nothing is fetched again. Any other file at
// that name is left alone, and the download stays as the list had it.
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
