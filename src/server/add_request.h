// What the browser extension hands over for one download.
//
// Six texts in a fixed order. The body of POST "/add" is read with the model's record rules:
// an object with "url" required and the other five empty when absent (unknown keys skipped,
// a key given twice or a non-text value refused), or an array of one to six texts in field
// order. The reader's error text never reaches the peer.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "model/hand_over.h"

namespace ostrel {

// Reads one request body. An empty url is not an error here; the bridge refuses it.
std::expected<AddRequest, std::string> parse_add_request(std::string_view body);

}  // namespace ostrel
