// remove_untouched_partial_file (see untouched_partial.h).
#include "media/untouched_partial.h"

#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

void remove_untouched_partial_file(const std::filesystem::path& path, const PartialFileLock& lock) {
    if (!lock.held()) return;
    struct stat held {}, named {};
    if (::fstat(lock.fd(), &held) != 0 || held.st_size != 0 || held.st_nlink != 1) return;
    // The name must still lead to the locked file (a track renamed over it is another file).
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) return;
    ::unlink(path.c_str());
}

}  // namespace ostrel
