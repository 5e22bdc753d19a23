// The virus-scan command run on a finished file.
//
// The command text is the user's setting: %NAME% references are replaced by environment
// values, the text is split into words (white space separates, double quotes group and are
// removed), and only then is "{path}" replaced inside each word by the file's full path. The
// program is started directly with its arguments one by one, so no character of a file name
// can change what runs or what it is given.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The real environment.
std::optional<std::string> process_env(const std::string& name);

// Program and arguments; empty when the command text is blank.
std::vector<std::string> scan_command_argv(std::string_view command, const std::string& file_path,
                                           const EnvLookup& env = process_env);

// Starts the scan without waiting; a command that cannot be started is ignored.
void start_scan_command(std::string_view command, const std::string& file_path);

}  // namespace ostrel
