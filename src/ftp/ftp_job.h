// The job of an FTP download.
//
// One part, one control connection, one passive data connection, binary mode. A download without
// parts is probed first (size, resumable); a resumable download whose partial file exists goes
// on from its saved position with "REST pos". Every 64 KiB read is written to the partial file,
// recorded in the part and charged to both speed limiters. The job ends through finish_download:
// Complete, Stopped (a stop request) or Error with the text of the step that failed. Nothing is
// retried.
#pragma once

#include <expected>
#include <string>

#include "engine/shared_download.h"
#include "ftp/ftp_socket.h"

namespace ostrel {

// Runs the download in the calling (job) thread and finishes it with finish_download. Returns
// the outcome that was handed to finish_download, for the caller's information only.
// Not overloaded, so that it can be handed over as the FTP handler as it is.
std::expected<void, std::string> run_ftp_download(const SharedDownloadPtr& handle);
// The same with other time limits.
std::expected<void, std::string> run_ftp_download_with_timeouts(const SharedDownloadPtr& handle,
                                                                const FtpTimeouts& timeouts);

// "Cannot write the file: {}" with the system's text.
std::string ftp_write_error_text(const std::string& error);

}  // namespace ostrel
