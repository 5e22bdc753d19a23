// Runs one download through the engine without a window, for the benchmark script.
//
//   ostrel_bench_download URL FOLDER CONNECTIONS
//
// The download is added the way the program adds one (probe, then the job), started, and waited
// for; the exit code is 0 when it ends Complete. The final file lands in FOLDER. On Complete it
// prints "timing last_byte_s=A synced_s=B": the seconds from the start to the moment the last
// byte was written (the finish step's data sync begins) and to the moment the file was synced
// under its final name and the download Complete. Every 3 s it saves the way the program's
// autosave does (the partial file synced before its progress is recorded).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <semaphore>
#include <string>

#include "engine/download_job.h"
#include "engine/finish.h"
#include "files/disk.h"
#include "engine/saved_progress.h"
#include "net/probe.h"
#include "net/proxy.h"
#include "net/request.h"
#include "net/transfer.h"
#include "net/url.h"

namespace {
// Released each time a job ends: the main thread sleeps until then instead of looking every so
// often (each look would be a wake-up and a turn at the download's lock, counted in its CPU).
std::counting_semaphore<> g_job_ended{0};

const auto g_start = std::chrono::steady_clock::now();
std::atomic<double> g_last_byte_s{0.0};

double seconds_since_start() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
}

// The finish step's data sync: every byte is written when it begins.
int timed_sync_data(int fd) {
    g_last_byte_s.store(seconds_since_start());
    return ::fdatasync(fd);
}
}  // namespace

int main(int argc, char** argv) {
    using namespace ostrel;
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s URL FOLDER CONNECTIONS\n", argv[0]);
        return 2;
    }
    transfer_global_init();
    set_user_agent("");
    apply_proxy_config(ProxyConfig{});
    set_credentials({});

    Download d;
    d.id = 1;
    d.url = argv[1];
    d.file_name = sanitize_file_name(file_name_from_url(d.url));
    d.save_dir = argv[2];
    d.connections = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    auto handle = std::make_shared<SharedDownload>(d);
    set_job_end_hook([] { g_job_ended.release(); });
    set_file_calls_for_tests({&::renameat2, &::link, &::rename, &timed_sync_data});
    start_download(handle);
    while (true) {
        // The program's autosave, every 3 s while anything changes: each save syncs the partial
        // file before it records the progress written to it, and that cost belongs in the figures.
        if (!g_job_ended.try_acquire_for(std::chrono::seconds(3))) {
            (void)durable_copy(*handle);
            continue;
        }
        std::lock_guard lk(handle->download_mutex);
        auto s = handle->download.status;
        if (s == DownloadStatus::Complete || s == DownloadStatus::Error || s == DownloadStatus::Stopped) {
            if (s == DownloadStatus::Complete)
                std::printf("timing last_byte_s=%.3f synced_s=%.3f\n", g_last_byte_s.load(), seconds_since_start());
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", handle->download.message.c_str());
            // The job thread may still be closing its file; leave without waiting for it.
            std::fflush(stderr);
            std::_Exit(s == DownloadStatus::Complete ? 0 : 1);
        }
    }
}
