// Peak memory of one piece of work, measured in a child process.
//
// The child starts from a copy of the test process, resets its counters, runs the work and
// reports two growths over where it started: the peak of the bytes allocated through
// operator new (counting_allocator.h) and the peak of its resident set (VmHWM, reset through
// /proc/self/clear_refs). A child that passes the allocation ceiling, crashes or throws is
// reported as such, never as a figure.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "stream_memory/counting_allocator.h"

namespace ostrel::test {

inline constexpr std::uint64_t kMiB = 1u << 20;
// What any playlist, manifest or media within the caps may add to the program's peak.
inline constexpr std::uint64_t kPeakBound = 64 * kMiB;
// Where a child gives up: far above the bound, far below what a runaway would take.
inline constexpr std::uint64_t kRunawayCeiling = 1024 * kMiB;

struct PeakResult {
    bool finished = false;        // the work ran to its end in the child
    std::string failure;          // otherwise what happened
    std::uint64_t allocated = 0;  // peak growth of the bytes allocated through operator new
    std::uint64_t resident = 0;   // peak growth of the resident set
    std::string outcome;          // what the work reported (an error text, a count)
};

inline std::uint64_t resident_peak_bytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// Runs work() in a child; work returns a short text that the test checks (an error text, a count).
inline PeakResult measure_peak(const std::function<std::string()>& work) {
    int fds[2];
    PeakResult r;
    if (::pipe(fds) != 0) {
        r.failure = "no pipe";
        return r;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string report;
        {
            int clear = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
            if (clear >= 0) {
                (void)!::write(clear, "5", 1);
                ::close(clear);
            }
            const std::uint64_t rss0 = resident_peak_bytes();
            const std::uint64_t base = allocated_now();
            reset_allocation_peak();
            set_allocation_ceiling(base + kRunawayCeiling, fds[1]);
            std::string outcome;
            try {
                outcome = work();
            } catch (const std::exception& e) {
                outcome = std::string("exception: ") + e.what();
            }
            const std::uint64_t peak = allocation_peak() - base;
            const std::uint64_t rss = resident_peak_bytes() - rss0;
            set_allocation_ceiling(0, -1);
            report = "F" + std::to_string(peak) + " " + std::to_string(rss) + " " + outcome;
        }
        (void)!::write(fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (got.rfind("C", 0) == 0) {
        r.failure = "allocated more than " + std::to_string(kRunawayCeiling / kMiB) + " MiB";
    } else if (got.rfind("F", 0) == 0) {
        r.finished = true;
        std::size_t used = 0;
        r.allocated = std::stoull(got.substr(1), &used);
        std::string rest = got.substr(1 + used + 1);
        r.resident = std::stoull(rest, &used);
        r.outcome = rest.size() > used ? rest.substr(used + 1) : std::string();
    } else {
        r.failure = "the child ended with status " + std::to_string(status);
    }
    return r;
}

inline std::string mib(std::uint64_t bytes) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f MiB", static_cast<double>(bytes) / static_cast<double>(kMiB));
    return b;
}

}  // namespace ostrel::test
