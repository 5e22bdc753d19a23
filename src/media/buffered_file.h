// Buffered byte streams for the stream-download code.
//
// The MP4 box layer, the track merge and the DASH track writer read and write files through
// 8 KiB buffers. The same reader and writer also work on a byte string in memory, so the box
// code can be exercised on buffers (tests, fuzzing) exactly as it runs on files. The reader
// knows how many bytes are left, so a size read from the data can be checked before anything
// is allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "files/disk.h"

namespace ostrel {

inline constexpr std::size_t kMediaBufferSize = 8192;

class BufferedReader {
public:
    // Reads the file at path, never through a symlink. Error: the system's text.
    static std::expected<BufferedReader, std::string> open(const std::string& path);
    // Reads the open file fd from its start; the reader owns fd and closes it. Error: the
    // system's text (fd is closed).
    static std::expected<BufferedReader, std::string> over(int fd);
    // Reads a byte string held in memory.
    static BufferedReader from_bytes(std::string data);

    BufferedReader(BufferedReader&& o) noexcept;
    BufferedReader& operator=(BufferedReader&& o) noexcept;
    BufferedReader(const BufferedReader&) = delete;
    BufferedReader& operator=(const BufferedReader&) = delete;
    ~BufferedReader();

    // Reads up to n bytes into dst; fewer only when the data ends. Error: the system's text.
    std::expected<std::size_t, std::string> read(char* dst, std::size_t n);
    // Bytes between the current position and the end of the data.
    std::uint64_t remaining() const;
    // Bytes consumed so far (the position of the next byte read).
    std::uint64_t position() const { return consumed_; }

private:
    BufferedReader() = default;
    int fd_ = -1;
    std::string mem_;  // in-memory data (fd_ < 0)
    std::string buf_;  // file buffer
    std::size_t buf_pos_ = 0;
    std::size_t buf_len_ = 0;
    std::uint64_t size_ = 0;      // total size of the data
    std::uint64_t consumed_ = 0;  // bytes handed out by read()
};

class BufferedWriter {
public:
    // Creates or empties the file at path (mode 0644), never through a symlink. Error: the
    // system's text.
    static std::expected<BufferedWriter, std::string> create(const std::string& path);
    // Writes to the open file fd at its current position; the writer owns fd and closes it.
    static BufferedWriter over(int fd);
    // Collects everything written in memory (see bytes()).
    static BufferedWriter to_memory();

    BufferedWriter(BufferedWriter&& o) noexcept;
    BufferedWriter& operator=(BufferedWriter&& o) noexcept;
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;
    ~BufferedWriter();  // closes the file; unflushed data is written on a best-effort basis

    std::expected<void, std::string> write(std::string_view data);
    std::expected<void, std::string> flush();
    // Flushes and closes the file; further writes fail.
    std::expected<void, std::string> close();
    const std::string& bytes() const { return mem_; }

private:
    BufferedWriter() = default;
    std::expected<void, std::string> write_all(const char* p, std::size_t n);
    int fd_ = -1;
    bool memory_ = false;
    std::string mem_;
    std::string buf_;
};

}  // namespace ostrel
