// A whole file's bytes, read in one go: the state file, export files and imported lists.
//
// The bytes sit in a block of their own, for a list of any length. The block is asked for in
// 2 MiB pages (where the system offers them on request): a long list is a file of a hundred MiB,
// and taking it in 4 KiB pages costs one page fault each. It goes back to the system whole.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>
#include <utility>

namespace ostrel {

class FileText {
public:
    FileText() = default;
    FileText(const FileText&) = delete;
    FileText& operator=(const FileText&) = delete;
    FileText(FileText&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(o.size_), capacity_(o.capacity_) {}
    ~FileText();
    std::string_view view() const { return {data_, size_}; }

    // The whole file, or the errno of the failure. A file that changes meanwhile is still read
    // whole: the block grows.
    static std::expected<FileText, int> read(const std::filesystem::path& path);

private:
    // Room for `want` bytes, the bytes already read kept: 0 or the errno.
    int reserve(std::size_t want);

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace ostrel
