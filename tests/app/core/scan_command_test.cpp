/*
 * Checks that scan_command_argv splits a scanner command into arguments, puts the path in place of
 * {path} as a single argument, and expands %NAME% through the given lookup, leaving unknown names
 * as written.
 */
#include "app/core/scan_command.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(ScanCommand, PathIsOneArgumentWhateverItHolds) {
    const EnvLookup env = [](const std::string& n) -> std::optional<std::string> {
        if (n == "ProgramFiles") return "/opt/av";
        return std::nullopt;
    };
    // Spaces, quotes, &, ^, %PATH% and $(...) would split or expand in a shell; here none may.
    const std::string nasty = "/home/u/Downloads/a & b ^ %PATH% (1) \"q\" $(rm -rf x).zip";
    struct Case {
        const char* cmd;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"clamscan --no-summary \"{path}\"", {"clamscan", "--no-summary", nasty}},
        {"  \"%ProgramFiles%\\Scanner\\scan.exe\" -Scan -File \"{path}\" -x",
         {"/opt/av\\Scanner\\scan.exe", "-Scan", "-File", nasty, "-x"}},
        {"scan --file={path}", {"scan", "--file=" + nasty}},
        {"scan %UNSET% {path}", {"scan", "%UNSET%", nasty}},
        {"   ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(scan_command_argv(c.cmd, nasty, env), c.want) << c.cmd;
}

}  // namespace
}  // namespace ostrel
