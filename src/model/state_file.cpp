// Locating, loading and atomically replacing the state file and export files.
#include "model/state_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace ostrel {
namespace {

std::string sys_error(std::string_view what, int err) { return std::string(what) + ": " + std::strerror(err); }

// Creates every missing folder of `dir` with `mode`.
bool make_dirs(const std::filesystem::path& dir, mode_t mode, int& err) {
  std::filesystem::path built;
  for (const auto& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), mode) != 0 && errno != EEXIST) {
      err = errno;
      return false;
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    err = errno;
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    err = ENOTDIR;
    return false;
  }
  return true;
}

bool write_all(int fd, std::string_view data, int& err) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string random_suffix() {
  static const char* alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    auto t = static_cast<unsigned long long>(std::time(nullptr)) ^ static_cast<unsigned long long>(::getpid());
    std::memcpy(bytes, &t, sizeof bytes);
  }
  std::string s;
  for (unsigned char b : bytes) s += alphabet[b % 36];
  return s;
}

// A file's bytes in a block of their own, for a list of any length. The block is asked for in
// 2 MiB pages (where the system offers them on request): a long list is a file of a hundred MiB,
// and taking it in 4 KiB pages costs one page fault each. It goes back to the system whole.
class FileText {
 public:
  FileText() = default;
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;
  FileText(FileText&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(o.size_), capacity_(o.capacity_) {}
  ~FileText() {
    if (data_) ::munmap(data_, capacity_);
  }
  std::string_view view() const { return {data_, size_}; }

  // The whole file, or the errno of the failure. A file that changes meanwhile is still read
  // whole: the block grows.
  static std::expected<FileText, int> read(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    FileText text;
    struct stat st{};
    // One byte more than the file, so that the end is seen without growing.
    std::size_t want = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 65536;
    int err = text.reserve(want);
    while (err == 0) {
      if (text.size_ == text.capacity_ && (err = text.reserve(text.capacity_ * 2)) != 0) break;
      ssize_t n = ::read(fd, text.data_ + text.size_, text.capacity_ - text.size_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) err = errno;
      if (n <= 0) break;
      text.size_ += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (err) return std::unexpected(err);
    return text;
  }

 private:
  // Room for `want` bytes, the bytes already read kept: 0 or the errno.
  int reserve(std::size_t want) {
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    const std::size_t cap = (want + kHugePage - 1) / kHugePage * kHugePage;
    void* p = data_ ? ::mremap(data_, capacity_, cap, MREMAP_MAYMOVE)
                    : ::mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return errno;
    (void)::madvise(p, cap, MADV_HUGEPAGE);
    data_ = static_cast<char*>(p);
    capacity_ = cap;
    return 0;
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace

std::optional<std::filesystem::path> locate_state_file(bool screenshot_mode) {
  if (screenshot_mode) {
    const char* shot = std::getenv("QVR_SHOT_DATA");
    if (!shot) return std::nullopt;
    return std::filesystem::path(shot);
  }
  const char* base = std::getenv("APPDATA");
  if (!base) base = std::getenv("HOME");
  if (!base) return std::nullopt;
  return std::filesystem::path(base) / "OstrelDownloadManager" / "downloads.json";
}

std::filesystem::path state_temp_path(const std::filesystem::path& state_path) {
  std::string name = state_path.filename().native();
  std::size_t dot = name.rfind('.');
  name = dot == std::string::npos ? name + ".json.tmp" : name.substr(0, dot + 1) + "json.tmp";
  return state_path.parent_path() / name;
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                                   mode_t mode, mode_t dir_mode, const std::filesystem::path& temp) {
  return write_file_atomic(path, [&](const std::function<bool(std::string_view)>& put) { return put(data); }, mode,
                           dir_mode, temp);
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, const TextProducer& produce,
                                                   mode_t mode, mode_t dir_mode, const std::filesystem::path& temp) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  int err = 0;
  if (!make_dirs(dir, dir_mode, err)) return std::unexpected(sys_error("Cannot create folder", err));

  std::filesystem::path tmp = temp;
  int fd = -1;
  if (!tmp.empty()) {
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  } else {
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
      tmp = dir / ("." + path.filename().native() + ".tmp-" + random_suffix());
      fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
      if (fd < 0 && errno != EEXIST) break;
    }
  }
  if (fd < 0) return std::unexpected(sys_error("Cannot create file", errno));
  // A private file keeps exactly its mode, even if the temporary name existed before.
  if ((mode & 077) == 0) (void)::fchmod(fd, mode);
  bool written = true;
  const bool made = produce([&](std::string_view piece) { return written = written && write_all(fd, piece, err); });
  // A text that could not be made whole is never put in place of the old file.
  if (written && !made) err = EIO;
  if (!written || !made || (::fsync(fd) != 0 && (err = errno))) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(sys_error("Cannot write file", err));
  }
  if (::close(fd) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(sys_error("Cannot write file", err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(sys_error("Cannot replace file", err));
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

StateFileLoad load_state_file(const std::filesystem::path& path, const DownloadSink& each) {
  StateFileLoad result;
  auto text = FileText::read(path);
  if (!text) {
    if (text.error() == ENOENT) return result;  // Missing
    result.outcome = StateLoad::Unreadable;
    result.error = sys_error("Cannot read file", text.error());
    return result;
  }
  auto state = deserialize_saved_state(text->view(), &result.repaired, each);
  if (!state) {
    result.outcome = StateLoad::Unreadable;
    result.error = state.error();
    return result;
  }
  result.outcome = StateLoad::Loaded;
  result.state = std::move(*state);
  return result;
}

std::expected<std::filesystem::path, std::string> move_aside_bad_state_file(const std::filesystem::path& path) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  const std::string base = path.filename().native() + ".bad-" + stamp;
  for (int n = 1; n < 1000; ++n) {
    std::filesystem::path target = path.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno == EEXIST) continue;
    if (errno == EINVAL || errno == ENOSYS) {
      // The file system cannot refuse to replace: check first, then rename.
      if (::access(target.c_str(), F_OK) == 0) continue;
      if (::rename(path.c_str(), target.c_str()) == 0) return target;
    }
    return std::unexpected(sys_error("Cannot rename file", errno));
  }
  return std::unexpected(sys_error("Cannot rename file", EEXIST));
}

std::expected<void, std::string> save_state_file(const std::filesystem::path& path, const SavedState& state) {
  return save_state_file(
      path, state.settings, [&](const DownloadVisitor& visit) { for (const Download& d : state.downloads) visit(d); },
      state.next_id);
}

std::expected<void, std::string> save_state_file(const std::filesystem::path& path, const Settings& settings,
                                                 const DownloadSource& downloads, std::uint64_t next_id) {
  return write_file_atomic(
      path,
      [&](const std::function<bool(std::string_view)>& put) {
        return write_saved_state_text(settings, downloads, next_id, put);
      },
      0600, 0700, state_temp_path(path));
}

std::expected<void, std::string> write_export_file(const std::filesystem::path& path,
                                                   const std::vector<Download>& downloads) {
  auto text = serialize_export(downloads);
  if (!text) return std::unexpected(text.error());
  return write_file_atomic(path, *text, 0666, 0777);
}

}  // namespace ostrel
