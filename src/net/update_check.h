// Checking for a newer release of the program.
//
// One GET to the releases address (the code-hosting service's "latest release" interface for our
// repository, built in) on the shared agent, without site logins or browser headers. The answer
// is read up to 10 MiB and parsed as JSON; its top-level "tag_name" text is the latest version.
// compare_versions then reads both versions as lists of numbers ("v1.2.3-beta" is 1, 2, 3) and
// compares them position by position, a missing position counting as 0.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "model/net_answers.h"
#include "util/channel.h"

namespace ostrel {

// The program's own version.
inline constexpr std::string_view kProgramVersion = "0.1.0";

// Where the latest release is published.
inline constexpr std::string_view kReleasesUrl =
    "https://api.github.com/repos/ostrel-dm/OstrelDownloadManager/releases/latest";

// The answer body is read up to this many bytes; a longer one is an error.
inline constexpr std::uint64_t kReleaseAnswerLimit = 10 * 1024 * 1024;

// One request for the latest release at `releases_url`; blocks for its duration.
UpdateCheckResult fetch_latest_release(std::string_view releases_url);

// Thread body: fetches the latest release once and sends the result; a receiver that is gone is
// ignored. The address is a parameter only so that tests can use a local server.
void update_check_thread(Sender<UpdateCheckResult> tx, std::string releases_url = std::string(kReleasesUrl));

// True when version a is newer than version b.
bool compare_versions(std::string_view a, std::string_view b);

// The leading ASCII digits of a version component ("10rc1" gives "10"), possibly empty.
std::string leading_digits(std::string_view component);

}  // namespace ostrel
