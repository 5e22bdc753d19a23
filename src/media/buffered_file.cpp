// Buffered file reader and writer (see buffered_file.h).
#include "media/buffered_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

// ---- reader ----

std::expected<BufferedReader, std::string> BufferedReader::open(const std::string& path) {
    // O_NOFOLLOW makes the open fail when the last part of path is a symlink; O_CLOEXEC keeps the
    // descriptor out of child processes.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(system_error_text(errno));
    return over(fd);
}

std::expected<BufferedReader, std::string> BufferedReader::over(int fd) {
    if (fd < 0) return std::unexpected(system_error_text(EBADF));
    struct stat st {};
    // fstat gives the size for remaining(); seeking to 0 starts reading at the beginning whatever
    // offset fd had. errno is saved before close can change it.
    if (fstat(fd, &st) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        int e = errno;
        ::close(fd);
        return std::unexpected(system_error_text(e));
    }
    BufferedReader r;
    r.fd_ = fd;
    r.size_ = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    // Only file readers get a buffer; from_bytes leaves fd_ at -1, which read takes as the sign to
    // copy from mem_.
    r.buf_.resize(kMediaBufferSize);
    return r;
}

BufferedReader BufferedReader::from_bytes(std::string data) {
    BufferedReader r;
    r.size_ = data.size();
    r.mem_ = std::move(data);
    return r;
}

BufferedReader::BufferedReader(BufferedReader&& o) noexcept { *this = std::move(o); }

// The source's fd_ becomes -1 so its destructor leaves the descriptor alone; from the move
// constructor, fd_ is still -1 and nothing is closed.
BufferedReader& BufferedReader::operator=(BufferedReader&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
        mem_ = std::move(o.mem_);
        buf_ = std::move(o.buf_);
        buf_pos_ = o.buf_pos_;
        buf_len_ = o.buf_len_;
        size_ = o.size_;
        consumed_ = o.consumed_;
    }
    return *this;
}

BufferedReader::~BufferedReader() {
    if (fd_ >= 0) ::close(fd_);
}

std::uint64_t BufferedReader::remaining() const { return consumed_ < size_ ? size_ - consumed_ : 0; }

std::expected<std::size_t, std::string> BufferedReader::read(char* dst, std::size_t n) {
    if (fd_ < 0) {
        std::uint64_t left = remaining();
        // Example: size 10 with 7 consumed and n 5 copies 3 bytes; at the end it returns 0.
        std::size_t k = n < left ? n : static_cast<std::size_t>(left);
        if (k) std::memcpy(dst, mem_.data() + consumed_, k);
        consumed_ += k;
        return k;
    }
    std::size_t got = 0;
    while (got < n) {
        if (buf_pos_ == buf_len_) {
            std::size_t want = n - got;
            // With the buffer empty and at least a buffer's worth wanted, going through the buffer
            // would only add a copy; a short read just loops.
            if (want >= buf_.size()) {
                // Large reads go straight to the caller's memory.
                ssize_t r = ::read(fd_, dst + got, want);
                if (r < 0) {
                    if (errno == EINTR) continue;
                    return std::unexpected(system_error_text(errno));
                }
                // End of file: got may be less than n, which tells the caller the data ended.
                if (r == 0) break;
                got += static_cast<std::size_t>(r);
                consumed_ += static_cast<std::uint64_t>(r);
                continue;
            }
            ssize_t r = ::read(fd_, buf_.data(), buf_.size());
            if (r < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(system_error_text(errno));
            }
            if (r == 0) break;
            buf_pos_ = 0;
            buf_len_ = static_cast<std::size_t>(r);
        }
        std::size_t k = std::min(n - got, buf_len_ - buf_pos_);
        std::memcpy(dst + got, buf_.data() + buf_pos_, k);
        buf_pos_ += k;
        got += k;
        consumed_ += k;
    }
    // A file that grew after it was opened: keep remaining() honest.
    if (consumed_ > size_) size_ = consumed_;
    return got;
}

// ---- writer ----

std::expected<BufferedWriter, std::string> BufferedWriter::create(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return std::unexpected(system_error_text(errno));
    return over(fd);
}

BufferedWriter BufferedWriter::over(int fd) {
    BufferedWriter w;
    w.fd_ = fd;
    w.buf_.reserve(kMediaBufferSize);
    return w;
}

BufferedWriter BufferedWriter::to_memory() {
    BufferedWriter w;
    w.memory_ = true;
    return w;
}

BufferedWriter::BufferedWriter(BufferedWriter&& o) noexcept { *this = std::move(o); }

BufferedWriter& BufferedWriter::operator=(BufferedWriter&& o) noexcept {
    if (this != &o) {
        (void)close();
        fd_ = o.fd_;
        o.fd_ = -1;
        memory_ = o.memory_;
        mem_ = std::move(o.mem_);
        buf_ = std::move(o.buf_);
    }
    return *this;
}

BufferedWriter::~BufferedWriter() { (void)close(); }

std::expected<void, std::string> BufferedWriter::write_all(const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::write(fd_, p, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error_text(errno));
        }
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return {};
}

std::expected<void, std::string> BufferedWriter::write(std::string_view data) {
    if (memory_) {
        mem_.append(data);
        return {};
    }
    if (fd_ < 0) return std::unexpected(system_error_text(EBADF));
    // Example: 8000 pending plus 192 fills the buffer to exactly 8192, which is written at once.
    if (buf_.size() + data.size() <= kMediaBufferSize) {
        buf_.append(data);
        if (buf_.size() == kMediaBufferSize) return flush();
        return {};
    }
    // Pending bytes go first to keep the order; then data of a buffer's size or more is written
    // directly and smaller data starts a new buffer, e.g. 8000 pending plus 500 writes 8000 and
    // keeps 500.
    if (auto f = flush(); !f) return f;
    if (data.size() >= kMediaBufferSize) return write_all(data.data(), data.size());
    buf_.append(data);
    return {};
}

std::expected<void, std::string> BufferedWriter::flush() {
    if (memory_ || buf_.empty()) return {};
    if (fd_ < 0) return std::unexpected(system_error_text(EBADF));
    auto r = write_all(buf_.data(), buf_.size());
    // The buffer is emptied even when the write fails, so those bytes are not tried again.
    buf_.clear();
    return r;
}

std::expected<void, std::string> BufferedWriter::close() {
    if (fd_ < 0) return {};
    auto r = flush();
    // A flush error takes precedence; a close error is reported only when the flush succeeded.
    if (::close(fd_) != 0 && r) r = std::unexpected(system_error_text(errno));
    // fd_ becomes -1 even when close fails, so later writes fail with EBADF and the destructor
    // does nothing.
    fd_ = -1;
    return r;
}

}  // namespace ostrel
