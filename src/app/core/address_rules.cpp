/*
 * Thin wrappers that apply the windows' address rules through the network URL helpers.
 */
#include "app/core/address_rules.h"

#include "net/url.h"

namespace ostrel {

bool is_download_address(std::string_view text) { return looks_like_url(text); }

std::string file_name_in_address(std::string_view url) { return file_name_from_url(url); }

}  // namespace ostrel
