// src/engine: segmented HTTP downloads, connections, limits and the finish step.
// May include net, files, model, util and the address recognisers of hls and dash.
//
// Starting a download and the body of its job thread.
//
// start_download turns a Stopped or Error download into Connecting and starts a detached job
// thread; run_download_job hands the download to its transfer routine: FTP, HLS, DASH or plain
// HTTP, in that order. Every routine reports only through the download's fields.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "engine/shared_download.h"

namespace ostrel {

struct DownloadJob {
    SharedDownloadPtr handle;
    bool is_ftp = false;
    bool is_hls = false;
    bool is_dash = false;
};

// Starts or resumes the download; does nothing when it is Connecting, Downloading or Complete, or
// while its file is being moved (SharedDownload::moving).
// Before the job starts, the check set with set_partial_namesake_check is called on the calling
// thread: the list moves the download to the next free name when another download could own a
// file found under its partial name. (The job itself never writes a file that is not the
// download's own, see open_own_partial_file.)
void start_download(const SharedDownloadPtr& handle);

// The question start_download asks on the caller's thread, answered by whoever holds the list of
// downloads (the program's list: app/core); without one the answer is no. Set it before the first
// start; the function must not hold the download's mutex when it returns.
void set_partial_namesake_check(std::function<bool(const SharedDownload&)> check);

// How many times start_download has made a download Connecting since the program began (read
// before looking at the list, a change says that some download may have started meanwhile).
std::uint64_t download_starts();

// The job thread's body. When it returns (the download has its final status: Complete, Stopped
// or Error) it calls the hook set with set_job_end_hook.
void run_download_job(DownloadJob job);

// A function called on the job thread each time a job has ended, so that whoever shows the list
// can look at once instead of at its next regular look (the window thread is woken with it). It
// must be quick and safe from any thread; nullptr removes it.
void set_job_end_hook(void (*hook)());

// The local time as "%b %d %H:%M:%S" with English month names.
std::string format_last_try(std::time_t t);

}  // namespace ostrel
