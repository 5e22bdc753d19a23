// Shared set-up of the engine tests: a temporary folder, the test server, short retry pauses,
// and helpers that run a download to its end.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/connection_worker.h"
#include "engine/download_job.h"
#include "engine/finish.h"
#include "engine/http_download.h"
#include "engine/shared_download.h"
#include "engine/token_bucket.h"
#include "net/proxy.h"
#include "net/request.h"
#include "net/transfer.h"
#include "support/engine_events.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/test_hooks.h"
#include "support/test_server.h"

namespace ostrel::test {

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        apply_proxy_config(ProxyConfig{});
        set_credentials({});
        hooks.retry_pause(std::chrono::milliseconds(20));
        hooks.transfer_timeouts({2000, 3600});
        global_speed_limit_kbps = 0;
    }
    void TearDown() override {
        EXPECT_TRUE(events.wait_jobs_ended()) << "a download job did not end";
        hooks.reset();
        global_speed_limit_kbps = 0;
    }

    SharedDownloadPtr make(const std::string& url, const std::string& name, std::uint32_t connections = 8) {
        Download d;
        d.id = ++next_id;
        d.url = url;
        d.file_name = name;
        d.save_dir = dir;
        d.connections = connections;
        return std::make_shared<SharedDownload>(d);
    }

    // A download that already has its parts (so no probe is made).
    SharedDownloadPtr make_split(const std::string& path, const std::string& name, std::uint64_t size,
                                 std::uint32_t connections) {
        auto h = make(srv.url(path), name, connections);
        h->download.size = size;
        h->download.resumable = true;
        h->download.parts = split_into_parts(size, true, connections);
        return h;
    }

    // Starts the download and waits (bounded) until its job has ended.
    DownloadStatus run(const SharedDownloadPtr& h) {
        start_download(h);
        return wait_end(h);
    }

    // Waits until the download has an end state and its job (every job) has ended.
    DownloadStatus wait_end(const SharedDownloadPtr& h) { return events.wait_end(*h); }

    // Waits until pred(record) holds (see EngineEvents::wait_until).
    template <class Pred> bool wait_until(const SharedDownloadPtr& h, Pred pred) { return events.wait_until(*h, pred); }
    // Waits until the download has `bytes` in its file; its downloaded bytes then.
    std::uint64_t wait_progress(const SharedDownloadPtr& h, std::uint64_t bytes) {
        std::uint64_t seen = 0;
        wait_until(h, [&](const Download& d) { return (seen = downloaded_bytes(d)) >= bytes; });
        return seen;
    }

    // Starts the download, waits until exactly `bytes` are in its file (where a stalled server
    // holds it), stops it and waits for its end; its status then.
    DownloadStatus run_to_and_stop(const SharedDownloadPtr& h, std::uint64_t bytes) {
        start_download(h);
        EXPECT_EQ(wait_progress(h, bytes), bytes);
        h->stop_requested = true;
        return wait_end(h);
    }

    static std::uint64_t progress(const SharedDownloadPtr& h) { return downloaded_bytes(h->snapshot()); }

    test::TempDir tmp;
    std::filesystem::path dir = tmp.path();
    TestHooks hooks;
    EngineEvents events;
    TestServer srv;
    std::uint64_t next_id = 0;
};

}  // namespace ostrel::test
