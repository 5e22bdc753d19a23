// Which downloads of the list could have made a file found under a download's partial name.
//
// A file found under a download's partial name is resumed only when it is the download's own (its
// owner mark, or where the file system keeps none, as its last sync left it: the engine checks).
// So that two downloads of the list never wait on one name, a download is also moved to the next
// free name before it starts when another unfinished download could own a file found there: one
// whose partial name is the same file name in the same folder, or whose final name is ("x.part"
// finishing as "x"'s partial name). Folders count as the same when
// they are the same directory on disk; names that differ only in letter case (simple case
// folding, not ASCII only) count as one.
//
// The engine asks this when a download starts (set_partial_namesake_check); the list installs the
// question for as long as it lives, and answers it by settling the matter: a download that would
// start on a file that such a namesake may own (one not recorded as the download's own) leaves
// that file alone and takes the next free name, from the beginning.
#pragma once

#include <span>

#include "engine/shared_download.h"

namespace ostrel {

struct AppState;

// True when a download of `list` other than `d`, not Complete, could own a file found under
// `d`'s partial name. Takes each download's lock in turn; called without any held.
bool partial_namesake_in(std::span<const SharedDownloadPtr> list, const SharedDownload& d);

// For `d` of app's list about to start: when a file is found under its partial name that is not
// recorded as its own and a namesake of the list could own it, `d` gets the next free name
// (free_download_name) with its progress dropped, and the file is left as it is. True when a
// namesake is still left for its partial name (the engine then takes no file it finds there).
// Window thread; called without any download's lock held.
bool settle_partial_namesake(AppState& app, const SharedDownload& d);

// Installs the question for the list of `app` and takes it away again when destroyed.
class PartialNamesakeCheck {
public:
    PartialNamesakeCheck() = default;
    explicit PartialNamesakeCheck(AppState& app);
    PartialNamesakeCheck(const PartialNamesakeCheck&) = delete;
    PartialNamesakeCheck& operator=(const PartialNamesakeCheck&) = delete;
    ~PartialNamesakeCheck();

private:
    bool installed_ = false;
};

}  // namespace ostrel
