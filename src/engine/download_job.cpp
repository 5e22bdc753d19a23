// start_download and the job thread's choice of transfer routine.
#include "engine/download_job.h"

#include <atomic>

#include "dash/mpd_url.h"
#include "engine/finish.h"
#include "engine/http_download.h"
#include "engine/protocol_handlers.h"
#include "hls/hls_url.h"
#include "net/transfer.h"
#include "net/url.h"
#include "util/error_text.h"
#include "util/thread_start.h"

namespace ostrel {

namespace {
// Read and written atomically, so the hook can be set or removed from any thread while jobs end on
// theirs.
std::atomic<void (*)()> g_job_end_hook{nullptr};
std::atomic<std::uint64_t> g_download_starts{0};

// Loads the hook once, so a hook removed meanwhile is either called whole or not at all.
void job_ended() {
    if (auto hook = g_job_end_hook.load()) hook();
}
}  // namespace

void set_job_end_hook(void (*hook)()) { g_job_end_hook.store(hook); }

namespace {
std::function<bool(const SharedDownload&)>& namesake_check() {
    // Never destroyed: download jobs on threads of their own may read it while the process ends.
    static auto& check = *new std::function<bool(const SharedDownload&)>;
    return check;
}
}  // namespace

void set_partial_namesake_check(std::function<bool(const SharedDownload&)> check) {
    namesake_check() = std::move(check);
}

std::uint64_t download_starts() { return g_download_starts.load(); }

// tm_mon % 12 keeps the index inside the month table; for example, 5 March at 09:07:03 gives "Mar
// 05 09:07:03".
std::string format_last_try(std::time_t t) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s %02d %02d:%02d:%02d", kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

// The status test and the switch to Connecting share one lock, so of two concurrent starts only
// one gets past it; the second returns at once.
void start_download(const SharedDownloadPtr& handle) {
    {
        std::lock_guard lk(handle->download_mutex);
        Download& d = handle->download;
        // A download whose file is being moved to another file system waits until the move ends.
        if (d.status == DownloadStatus::Connecting || d.status == DownloadStatus::Downloading ||
            d.status == DownloadStatus::Complete || handle->moving.load())
            return;
        d.status = DownloadStatus::Connecting;
        d.message = "Connecting...";
        d.last_try = format_last_try(std::time(nullptr));
        g_download_starts.fetch_add(1);
    }
    // Cleared only after the download is Connecting, so a stop asked of an earlier run does not
    // end this one.
    handle->stop_requested.exchange(false);
    // Called with the download's mutex released, because the check may take it to rename the
    // download.
    if (const auto& check = namesake_check()) (void)check(*handle);
    std::string url;
    {
        // The address is read under the lock again, after the check has run.
        std::lock_guard lk(handle->download_mutex);
        url = handle->download.url;
    }
    // The protocol is decided here, on the calling thread; the job only follows these flags.
    DownloadJob job{handle, is_ftp_url(url), is_hls_url(url), is_mpd_url(url)};
    // With no thread, no job will end the download, so it is put into Error here and the end hook
    // is still called.
    if (auto started = start_detached_thread([job = std::move(job)] { run_download_job(job); }); !started) {
        {
            std::lock_guard lk(handle->download_mutex);
            handle->download.status = DownloadStatus::Error;
            handle->download.message = "Cannot start the download: " + started.error();
        }
        job_ended();
    }
}

void run_download_job(DownloadJob job) {
    const SharedDownloadPtr& h = job.handle;
    // Its destructor runs on every way out, including the early returns and after a caught
    // exception, so every job calls the end hook exactly once.
    struct EndNotice {
        ~EndNotice() {
            transfer_thread_end();
            job_ended();
        }
    } notice;
    try {
        ProtocolHandlers handlers = protocol_handlers();
        if (job.is_ftp) {
            if (!handlers.ftp) {
                finish_download(h, std::unexpected(std::string("FTP downloads are not available")));
                return;
            }
            auto r = handlers.ftp(h);
            (void)r;  // the FTP job reports through the download's fields
        } else if (job.is_hls) {
            if (!handlers.hls) {
                finish_download(h, std::unexpected(std::string("HLS downloads are not available")));
                return;
            }
            (void)handlers.hls(h);  // the HLS job reports through the download's fields
        } else if (job.is_dash) {
            if (!handlers.dash) {
                finish_download(h, std::unexpected(std::string("DASH downloads are not available")));
                return;
            }
            handlers.dash(h);
        } else {
            run_http_download(h);
        }
    } catch (const std::exception& e) {
        finish_download(h, std::unexpected(std::string("Unexpected failure: ") + exception_text(e)));
    } catch (...) {
        finish_download(h, std::unexpected(std::string("Unexpected failure")));
    }
}

}  // namespace ostrel
