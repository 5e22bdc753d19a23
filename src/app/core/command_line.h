// The command line: the one option is "--screenshot PATH".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// The argument after the first "--screenshot" (compared whole and case-sensitively), when one
// follows it; a later "--screenshot" is never looked at. Every other argument is ignored.
std::optional<std::string> screenshot_path_from_args(const std::vector<std::string>& args);

}  // namespace ostrel
