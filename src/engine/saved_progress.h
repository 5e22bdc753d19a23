// Saved progress that is on the disk.
//
// Workers advance a part's position right after their write, and the data of that write may sit
// in memory for a while; a list saved with that position and then a power cut would leave a
// download that "has" bytes which are zeros on the disk. So a running job registers the partial
// file it writes, and a save takes each download's record through durable_copy: a file whose
// progress changed since its last sync is synced first (after the record was copied, so every
// position copied is covered), and where that sync fails the copy gets the positions of the last
// sync that succeeded. When the job lets the file go it syncs it once more; should that fail, the
// record itself goes back to the last synced positions (its workers have ended by then). A
// stream's progress (the bytes its output holds) is kept the same way. Each sync also records
// what the file is (Download::partial_identity, read back from the bytes just synced), by which
// a file system without owner marks knows the file again after a crash.
#pragma once

#include <functional>

#include "engine/shared_download.h"

namespace ostrel {

// Registers `fd` (the job's locked partial file) as the file of `handle`'s running job, for as
// long as it lives. Declared after the file's lock, so that it ends first.
class WrittenFileRegistration {
public:
    WrittenFileRegistration(SharedDownloadPtr handle, int fd);
    ~WrittenFileRegistration();
    WrittenFileRegistration(const WrittenFileRegistration&) = delete;
    WrittenFileRegistration& operator=(const WrittenFileRegistration&) = delete;

private:
    SharedDownloadPtr handle_;
    std::shared_ptr<WrittenFile> file_;
};

// A copy of the record whose progress is on the disk, for a save. `under_lock` is called with
// the record while its lock is held (the saver notes what it needs there).
Download durable_copy(const SharedDownload& handle, const std::function<void(const Download&)>& under_lock = {});

}  // namespace ostrel
