/*
 * Scans the arguments in order and returns the value after the first exact "--screenshot", or none
 * when it comes last.
 */
#include "app/core/command_line.h"

namespace ostrel {

std::optional<std::string> screenshot_path_from_args(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--screenshot") {
            if (i + 1 < args.size()) return args[i + 1];
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace ostrel
