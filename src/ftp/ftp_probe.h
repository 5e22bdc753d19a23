// Learning the size and name of an FTP file before it is downloaded.
//
// One control connection: login, "SIZE path" (213 and a number give the size), "REST 0" (350
// together with a known size means the file can be resumed), "QUIT". The name is the last path
// segment made safe as a file name. Once logged in, the probe does not fail: a refused SIZE or
// REST only leaves the size unknown or the file not resumable.
#pragma once

#include <string_view>

#include "ftp/ftp_socket.h"
#include "net/probe.h"

namespace ostrel {

ProbeResult ftp_probe(std::string_view address);
// The same with other time limits.
ProbeResult ftp_probe_with_timeouts(std::string_view address, const FtpTimeouts& timeouts);

}  // namespace ostrel
