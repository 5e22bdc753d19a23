// The transfer routines of other protocols, installed by the program at start-up.
//
// The engine's job chooses FTP, HLS, DASH or HTTP but does not link the FTP and stream modules
// (they link the engine), so the program hands their entry points over here. A handler that is
// not installed ends the download with an error.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "engine/shared_download.h"

namespace ostrel {

struct ProtocolHandlers {
    std::function<std::expected<void, std::string>(const SharedDownloadPtr&)> ftp;
    // The stream jobs end with their own finish step, run while they hold their partial file.
    std::function<std::expected<void, std::string>(const SharedDownloadPtr&)> hls;
    std::function<void(const SharedDownloadPtr&)> dash;
};

void install_protocol_handlers(ProtocolHandlers handlers);
ProtocolHandlers protocol_handlers();

}  // namespace ostrel
