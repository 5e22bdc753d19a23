// Runs one download through the engine without a window, for the benchmark script.
//
//   ostrel_bench_download URL FOLDER CONNECTIONS
//
// The download is added the way the program adds one (probe, then the job), started, and waited
// for; the exit code is 0 when it ends Complete. The final file lands in FOLDER.
#include <cstdio>
#include <cstdlib>
#include <semaphore>
#include <string>

#include "engine/download_job.h"
#include "net/probe.h"
#include "net/proxy.h"
#include "net/request.h"
#include "net/transfer.h"
#include "net/url.h"

namespace {
// Released each time a job ends: the main thread sleeps until then instead of looking every so
// often (each look would be a wake-up and a turn at the download's lock, counted in its CPU).
std::counting_semaphore<> g_job_ended{0};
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
    start_download(handle);
    while (true) {
        g_job_ended.acquire();
        std::lock_guard lk(handle->download_mutex);
        auto s = handle->download.status;
        if (s == DownloadStatus::Complete || s == DownloadStatus::Error || s == DownloadStatus::Stopped) {
            std::fprintf(stderr, "%s\n", handle->download.message.c_str());
            // The job thread may still be closing its file; leave without waiting for it.
            std::fflush(stderr);
            std::_Exit(s == DownloadStatus::Complete ? 0 : 1);
        }
    }
}
