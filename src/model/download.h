// One download: where it comes from, where its file goes, how far it got and how it ended.
//
// `Download` holds 22 saved fields (in the order they are written to the state file), a 23rd,
// `etag`, that is written only when it is known, and two
// run-time fields that are never written and are 0 after reading. Its transfer is split into
// `Part`s, byte ranges [start, end) of which pos - start bytes are already in the partial file;
// an HLS or DASH download keeps its progress in `HlsState` instead. A `Download` is a plain value:
// copying it copies every field, the run-time ones and every part included.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/enums.h"
#include "model/out_of_line.h"
#include "model/shared_path.h"

namespace ostrel {

// A text that takes one pointer while it is empty, as a part's status is in a long list of
// stopped and finished downloads (a std::string would take four). Set, compared and shown like
// a string.
class CompactText {
public:
    CompactText() = default;
    CompactText(std::string_view s) { assign(s); }
    CompactText(const std::string& s) { assign(s); }
    CompactText(const char* s) { assign(s); }
    CompactText(const CompactText& o) { assign(o.view()); }
    CompactText(CompactText&&) noexcept = default;
    CompactText& operator=(const CompactText& o) {
        if (this != &o) assign(o.view());
        return *this;
    }
    CompactText& operator=(CompactText&&) noexcept = default;

    bool empty() const { return !text_; }
    void clear() { text_.reset(); }
    const char* c_str() const { return text_ ? text_->c_str() : ""; }
    std::string_view view() const { return text_ ? std::string_view(*text_) : std::string_view(); }
    friend bool operator==(const CompactText& a, const CompactText& b) { return a.view() == b.view(); }
    friend std::ostream& operator<<(std::ostream& out, const CompactText& t);

private:
    void assign(std::string_view s) { text_ = s.empty() ? nullptr : std::make_unique<std::string>(s); }
    std::unique_ptr<std::string> text_;
};

struct Part {
    std::uint64_t start = 0;
    std::optional<std::uint64_t> end;  // one past the last byte; none: runs to the end of the data
    std::uint64_t pos = 0;             // next byte to fetch
    // run-time only
    CompactText status_text;
    std::uint64_t owner = 0;  // id of the connection worker holding the range; 0 = free

    bool operator==(const Part&) const = default;
};

struct HlsState {
    std::uint64_t total = 0;  // segments of the stream
    std::uint64_t done = 0;   // segments written
    std::uint64_t bytes = 0;  // bytes written to the output
    bool fragmented = false;  // the output is a fragmented MP4 stream

    bool operator==(const HlsState&) const = default;
};

// What a partial file was at the last sync of its data, for a file system that keeps no owner
// mark on it. Kept in the state file, never in an export (a download imported elsewhere starts
// over). `seal` says how its bytes are known again:
// - with kSealedByContent set, the rest is a digest of a few blocks of the bytes the download's
//   record counts as written, which were on the disk when it was taken; `length` is where those
//   bytes end. A found file is the download's own when it is at least that long and the same
//   blocks give the same digest, whatever its device and inode numbers say now (some file systems
//   give them anew at each mount): writes after the sync change neither. The numbers are those
//   the file had at the sync.
// - else it is the file's modification time in nanoseconds since 1970 and `length` the file's
//   length, all four to match exactly: what a sync records while no written byte can be read back,
//   and what lists from before the digest was kept hold (times below 2^63 run to the year 2262).
struct FileIdentity {
    static constexpr std::uint64_t kSealedByContent = std::uint64_t{1} << 63;

    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t length = 0;
    std::uint64_t seal = 0;

    bool sealed_by_content() const { return (seal & kSealedByContent) != 0; }
    bool operator==(const FileIdentity&) const = default;
};
// A list holds a hundred thousand downloads: the identity takes no more room than its four words.
static_assert(sizeof(FileIdentity) == 4 * sizeof(std::uint64_t));

// Where a file is on its file system: its device and inode numbers.
struct FileNode {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileNode&) const = default;
};

struct Download {
    // The fields are ordered by size so that no padding sits between them (a list holds a hundred
    // thousand of these), and a field that few downloads hold is kept out of line; the state
    // file's order is its own (model_json.cpp).
    std::uint64_t id = 0;
    std::string url;
    std::string file_name;
    SharedPath save_dir;  // shared by the copies of this download and, once loaded, by its list
    std::optional<std::uint64_t> size;
    std::vector<Part> parts;
    std::string last_try;  // local "%b %d %H:%M:%S" of the last start; empty until then
    std::string description;
    std::string referer;
    std::string user_agent;
    std::optional<HlsState> hls;
    std::optional<std::string> server_date;
    std::string message;
    double last_speed = 0.0;
    // The server's strong entity tag, sent in If-Range so that a file replaced on the server is
    // never stitched to the bytes already here. Saved only when known; older files lack it.
    std::optional<std::string> etag;
    // The partial file as of the last sync of its data (see FileIdentity); none until then.
    std::optional<FileIdentity> partial_identity;
    // The folder of the partial file, when the settings name one (most lists have none).
    OutOfLine<std::filesystem::path> temp_dir;
    // A file found under the partial name that was not this download's own and was left as it is
    // (the download went on under another name): told after its message until the download is
    // deleted or starts over from zero. Kept in the state file, never in an export. Rare.
    OutOfLine<std::filesystem::path> file_left;
    double speed = 0.0;  // run-time only
    std::uint32_t connections = 8;
    std::optional<std::uint32_t> speed_limit_kbps;
    std::uint32_t queue_id = 0;
    std::uint32_t active_connections = 0;  // run-time only
    Category category = Category::General;
    DownloadStatus status = DownloadStatus::Stopped;
    bool resumable = false;
    bool in_queue = false;

    // Field-by-field copies (for the one-download windows and for list snapshots).
    Download clone() const { return *this; }
    Download clone_for_snapshots() const { return *this; }

    bool operator==(const Download&) const = default;
};

// Bytes a download has: hls.bytes when hls is set, else the sum of pos - start over its parts
// (a part with pos below start counts 0; the sum saturates).
std::uint64_t downloaded_bytes(const Download& d);

// Whether the parts cover the file from byte 0 exactly once: no gap, no overlap, every pos within
// its part, ending at the size (or, for an unknown size, in one open-ended part). No parts at all
// is a download not yet divided, which is fine.
bool parts_cover_file_once(const Download& d);

// For a record read from a file (a hand-edited or damaged list): parts that do not cover the file
// exactly once are dropped, so the download starts again instead of finishing with a hole.
// Complete and stream downloads are left as they are. True when the parts were dropped.
bool reset_parts_unless_they_cover_the_file(Download& d);

}  // namespace ostrel
