// Probing an address before it is downloaded.
//
// One ranged GET ("Range: bytes=0-") whose body is never read tells the size, whether ranges are
// served (a 206 answer), the file name the server proposes and its modification date. FTP
// addresses go to the FTP probe that the program installs at start-up.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/net_answers.h"
#include "net/transfer.h"
#include "util/channel.h"

namespace ostrel {

ProbeResult probe_url(std::string_view url);

// Thread body: probes and sends the one result; a receiver that is gone is ignored.
void probe_thread(Sender<ProbeResult> tx, std::string url);

// What a probe answer tells (size, name, date, resumable), from its status and headers.
ProbeInfo probe_info_from_response(const HttpResponse& head);

// True for a strong entity tag ("xyz", not W/"xyz") that can be sent back in If-Range as it is.
bool is_strong_etag(std::string_view tag);
// True for an entity tag, strong or weak (W/"xyz").
bool is_entity_tag(std::string_view tag);
// The weak comparison of two entity tags: the same opaque tag, whether either is weak or not.
bool etags_match_weakly(std::string_view a, std::string_view b);

// The name from a Content-Disposition value, or nothing when it names none.
std::optional<std::string> file_name_from_content_disposition(std::string_view value);

// FTP addresses are probed by the FTP client, which the engine does not link: the program
// installs it at start-up. Without it an FTP probe fails.
void install_ftp_probe(std::function<ProbeResult(std::string_view url)> ftp_probe);

}  // namespace ostrel
