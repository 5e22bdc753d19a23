// The FTP download job; see ftp_job.h.
//
// The partial file is locked (flock) while the job writes it, so two downloads can never write
// the same file. A resumed transfer starts at the saved position, or at the partial file's length
// when the file is shorter, so no hole is ever left in it. A transfer that the server reports as
// finished before the known size has arrived is an error (the part keeps its position, so a
// restart resumes). A password from the address never appears in a message.
#include "ftp/ftp_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "engine/finish.h"
#include "engine/partial_file.h"
#include "files/disk.h"
#include "engine/saved_progress.h"
#include "engine/token_bucket.h"
#include "ftp/ftp_client.h"
#include "ftp/ftp_probe.h"
#include "ftp/ftp_url.h"
#include "model/rules.h"
#include "util/error_text.h"

namespace ostrel {

namespace {

constexpr size_t kChunk = 65536;
constexpr auto kPollSlice = std::chrono::milliseconds(200);

using Outcome = std::expected<void, std::string>;

Outcome write_all(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ftp_write_error_text(ftp_system_error_text(errno)));
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return {};
}

void set_part(const SharedDownloadPtr& h, const std::function<void(Part&)>& change) {
    {
        std::lock_guard lk(h->download_mutex);
        if (!h->download.parts.empty()) change(h->download.parts.front());
    }
    record_changed();
}

// Step 1: a download without parts is probed for its size and whether it can resume.
Outcome probe_download(const SharedDownloadPtr& h, const std::string& url, const FtpTimeouts& timeouts) {
    {
        std::lock_guard lk(h->download_mutex);
        if (!h->download.parts.empty()) return {};
    }
    auto probe = ftp_probe_with_timeouts(url, timeouts);
    if (!probe) return std::unexpected(probe.error());
    std::lock_guard lk(h->download_mutex);
    h->download.size = probe->size;
    h->download.resumable = probe->resumable;
    h->download.parts = {Part{0, probe->size, 0, {}, 0}};
    return {};
}

// Creates a folder with its parents; the error text names the system's reason.
// Step 2, with the download locked: the folders, then the partial file and its lock. A single
// part with bytes in it is what an FTP transfer resumes; anything else starts over, in a file
// emptied (or made anew) for this download alone. `pos` receives where the transfer starts.
std::expected<PartialFileLock, std::string> prepare_partial_file(Download& d, std::uint64_t& pos) {
    if (auto e = make_folder(d.save_dir)) return std::unexpected(*e);
    const std::filesystem::path path = part_file_path(d);
    if (auto e = make_folder(path.parent_path())) return std::unexpected(*e);
    pos = d.parts.empty() ? 0 : d.parts.front().pos;
    // Every byte is here already (a finish step cut short): nothing is written, and the finish
    // step takes the file as it is, once it has passed the checks of any found file (ours, not
    // through a link, no other name) and has the whole length. One that fails them starts over.
    const bool all_here = download_complete(d);
    const std::uint64_t whole = d.size ? *d.size : downloaded_bytes(d);
    const bool resume = d.resumable && d.parts.size() == 1 && pos > 0;
    // A file that is not the download's own is left alone: the download takes the next free name.
    auto opened = open_own_partial_file(d, [&](std::uint64_t length) { return all_here ? length == whole : resume; });
    if (!opened) return std::unexpected(opened.error());
    if (!opened->kept) {
        pos = 0;
        d.parts = {Part{0, d.size, 0, {}, 0}};
    }
    return std::move(opened->lock);
}

// Step 3: the file is made to end at the position the transfer resumes from. A file that lost
// its tail (or was replaced by a shorter one) is resumed from what it really holds; bytes past
// the saved position were never counted and go, so none is left behind.
Outcome place_at_resume_point(const SharedDownloadPtr& h, const PartialFileLock& file, uint64_t& pos) {
    if (pos > 0) {
        struct stat st {};
        if (::fstat(file.fd(), &st) != 0) return std::unexpected(ftp_system_error_text(errno));
        if (static_cast<uint64_t>(st.st_size) < pos) {
            pos = static_cast<uint64_t>(st.st_size);
            set_part(h, [pos](Part& p) { p.pos = pos; });
        } else if (static_cast<uint64_t>(st.st_size) > pos && ::ftruncate(file.fd(), static_cast<off_t>(pos)) != 0) {
            return std::unexpected(ftp_system_error_text(errno));
        }
    }
    if (::lseek(file.fd(), static_cast<off_t>(pos), SEEK_SET) < 0) return std::unexpected(ftp_system_error_text(errno));
    return {};
}

// Step 4: the control connection, logged in, resumed at `pos`, with the data connection open
// and the file asked for.
std::expected<std::pair<FtpConnection, FtpSocket>, std::string> open_transfer(const FtpAddress& address,
                                                                              const FtpTimeouts& timeouts,
                                                                              uint64_t pos) {
    auto conn = ftp_connect_login(address, timeouts);
    if (!conn) return std::unexpected(conn.error());
    if (pos != 0) {
        auto rest = ftp_command(*conn, "REST " + std::to_string(pos));
        if (!rest) return std::unexpected(rest.error());
        if (rest->code != 350) return std::unexpected("The server cannot resume: " + rest->text);
    }
    auto data = ftp_open_passive(*conn);
    if (!data) return std::unexpected(data.error());
    auto retr = ftp_command(*conn, "RETR " + address.path);
    if (!retr) return std::unexpected(retr.error());
    if (retr->code != 125 && retr->code != 150) return std::unexpected("The server refused the file: " + retr->text);
    return std::pair{std::move(*conn), std::move(*data)};
}

// Step 6: the server's last word on the transfer, and whether every byte of the known size came.
Outcome check_end(const SharedDownloadPtr& h, FtpConnection& conn, uint64_t pos) {
    auto final_reply = ftp_read_reply(conn);
    if (!final_reply) return std::unexpected(final_reply.error());
    if (final_reply->code != 226 && final_reply->code != 250)
        return std::unexpected("The transfer did not finish: " + final_reply->text);
    (void)ftp_command(conn, "QUIT");
    std::optional<uint64_t> end;
    {
        std::lock_guard lk(h->download_mutex);
        if (!h->download.parts.empty()) {
            Part& p = h->download.parts.front();
            if (!p.end) p.end = pos;
            end = p.end;
            if (pos >= *p.end) p.status_text = "Complete";
        }
    }
    if (end && pos < *end)
        return std::unexpected("The transfer ended early: " + std::to_string(pos) + " of " + std::to_string(*end) +
                               " bytes arrived");
    return {};
}

// Step 5: the data loop, until the server ends the data or a stop is asked for.
Outcome receive_data(const SharedDownloadPtr& h, const FtpTimeouts& timeouts, const PartialFileLock& file,
                     FtpConnection& conn, FtpSocket& data, uint64_t pos) {
    {
        std::lock_guard lk(h->download_mutex);
        h->download.status = DownloadStatus::Downloading;
        h->download.message = "Receiving data...";
        h->download.active_connections = 1;
        if (!h->download.parts.empty()) h->download.parts.front().status_text = "Receiving data...";
    }
    record_changed();

    std::optional<uint64_t> known_end;
    {
        std::lock_guard lk(h->download_mutex);
        if (!h->download.parts.empty()) known_end = h->download.parts.front().end;
    }
    std::vector<char> buffer(kChunk, 0);
    auto idle = std::chrono::milliseconds(0);
    while (!h->stop_requested.load()) {
        // Wait in short slices so that a stop request is seen while the server is quiet.
        auto ready = data.wait_readable(kPollSlice);
        if (!ready) return std::unexpected("Connection lost: " + ready.error());
        if (!*ready) {
            idle += kPollSlice;
            if (idle >= timeouts.io) return std::unexpected("Connection lost: " + ftp_system_error_text(ETIMEDOUT));
            continue;
        }
        idle = std::chrono::milliseconds(0);
        auto n = data.recv_some(buffer.data(), buffer.size());
        if (!n) return std::unexpected("Connection lost: " + n.error());
        if (*n == 0) {
            data.close();
            return check_end(h, conn, pos);
        }
        // More data than the size the server announced: the file is not the one it named.
        if (known_end && *n > *known_end - std::min(*known_end, pos))
            return std::unexpected(std::string("The file on the server has changed size"));
        if (auto w = write_all(file.fd(), buffer.data(), *n); !w) return w;
        pos += *n;
        set_part(h, [pos](Part& p) { p.pos = pos; });
        account_chunk(h, *n);
    }
    return {};  // stopped: the connections close without further commands
}

// The transfer; `file` receives the partial file's lock, which the caller holds until the finish
// step has run.
Outcome transfer(const SharedDownloadPtr& h, const FtpTimeouts& timeouts, PartialFileLock& file) {
    std::string url;
    {
        std::lock_guard lk(h->download_mutex);
        url = h->download.url;
    }
    auto address = parse_ftp_url(url);
    if (!address) return std::unexpected(address.error());
    if (auto probed = probe_download(h, url, timeouts); !probed) return probed;

    uint64_t pos = 0;
    {
        std::lock_guard lk(h->download_mutex);
        auto prepared = prepare_partial_file(h->download, pos);
        if (!prepared) return std::unexpected(prepared.error());
        file = std::move(*prepared);
        if (download_complete(h->download)) return {};  // only the finish step is left
    }
    // Saves record only the progress whose bytes are on the disk.
    const WrittenFileRegistration registration(h, file.fd());
    if (auto placed = place_at_resume_point(h, file, pos); !placed) return placed;
    auto opened = open_transfer(*address, timeouts, pos);
    if (!opened) return std::unexpected(opened.error());
    return receive_data(h, timeouts, file, opened->first, opened->second, pos);
}

// A download that fails before its first byte leaves no file behind (see partial_file.h).
void remove_untouched_partial(const SharedDownloadPtr& h, const PartialFileLock& file) {
    const Download d = h->snapshot();
    remove_untouched_partial_file(part_file_path(d), file, downloaded_bytes(d));
}

// Removes every occurrence of the address's password from a message.
std::string without_password(std::string text, const std::string& url) {
    auto address = parse_ftp_url(url);
    if (!address || address->pass.empty() || address->pass == anonymous_ftp_password()) return text;
    const std::string& secret = address->pass;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
    return text;
}

}  // namespace

std::string ftp_write_error_text(const std::string& error) { return "Cannot write the file: " + error; }

std::expected<void, std::string> run_ftp_download(const SharedDownloadPtr& handle) {
    return run_ftp_download_with_timeouts(handle, FtpTimeouts{});
}

std::expected<void, std::string> run_ftp_download_with_timeouts(const SharedDownloadPtr& handle,
                                                                const FtpTimeouts& timeouts) {
    Outcome outcome;
    // Held until the finish step has run: no other download may take the file meanwhile.
    PartialFileLock file;
    try {
        outcome = transfer(handle, timeouts, file);
    } catch (const std::exception& e) {
        outcome = std::unexpected(exception_text(e));
    } catch (...) {
        outcome = std::unexpected(std::string("Unexpected error"));
    }
    if (!outcome) {
        std::string url;
        {
            std::lock_guard lk(handle->download_mutex);
            url = handle->download.url;
        }
        outcome = std::unexpected(without_password(outcome.error(), url));
        if (file.held() && !handle->stop_requested.load()) remove_untouched_partial(handle, file);
    }
    finish_download(handle, outcome, file.fd());
    return outcome;
}

}  // namespace ostrel
