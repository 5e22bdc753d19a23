// Fuzzes the FTP reply reader: arbitrary bytes from a server, handed out in pieces whose sizes
// come from the input itself, read as consecutive replies until the reader reports an error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ftp/ftp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t chunk = 1 + data[0] % 64;  // first byte: piece size of the byte source
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t pos = 0;
    ostrel::FtpLineReader reader([&](char* buf, size_t n) -> std::expected<size_t, std::string> {
        const size_t take = std::min({chunk, n, bytes.size() - pos});
        std::copy_n(bytes.data() + pos, take, buf);
        pos += take;
        return take;
    });
    for (int i = 0; i < 100000; ++i) {
        auto reply = ostrel::read_ftp_reply(reader);
        if (!reply) break;
        if (reply->code < 0 || reply->code > 999 || reply->text.size() > ostrel::kFtpMaxReply) __builtin_trap();
    }
    return 0;
}
