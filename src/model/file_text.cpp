// Reading a whole file into a block of its own (see file_text.h).
#include "model/file_text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel {

// Unmaps the whole capacity, not just size_; a moved-from object has a null data_ and unmaps
// nothing.
FileText::~FileText() {
    if (data_) ::munmap(data_, capacity_);
}

std::expected<FileText, int> FileText::read(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    FileText text;
    struct stat st {};
    // One byte more than the file, so that the end is seen without growing.
    std::size_t want = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 65536;
    int err = text.reserve(want);
    while (err == 0) {
        // A full block doubles its capacity before the next read, so a file that grows while being
        // read is still read whole.
        if (text.size_ == text.capacity_ && (err = text.reserve(text.capacity_ * 2)) != 0) break;
        ssize_t n = ::read(fd, text.data_ + text.size_, text.capacity_ - text.size_);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        // A read of 0 is the end of the file; a failed read stops the loop with err set.
        if (n <= 0) break;
        text.size_ += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (err) return std::unexpected(err);
    return text;
}

int FileText::reserve(std::size_t want) {
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    // Rounds up to whole 2 MiB pages, so a want of 3 MiB plus one byte reserves 4 MiB.
    const std::size_t cap = (want + kHugePage - 1) / kHugePage * kHugePage;
    // mremap with MREMAP_MAYMOVE keeps the bytes already read but may move the block, which is why
    // data_ is set from its result.
    void* p = data_ ? ::mremap(data_, capacity_, cap, MREMAP_MAYMOVE)
                    : ::mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return errno;
    (void)::madvise(p, cap, MADV_HUGEPAGE);
    data_ = static_cast<char*>(p);
    capacity_ = cap;
    return 0;
}

}  // namespace ostrel
