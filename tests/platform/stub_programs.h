// Stand-ins for desktop programs: small sh scripts in a temporary folder put first on PATH.
// Each stub appends its arguments to <folder>/<name>.log (each argument ends with a NUL byte,
// each call with a 0x1E byte) and then runs the shell lines it was given.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/waits.h"
#include "support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel::test {

class StubPrograms {
public:
    // keep_path: keep the rest of PATH behind the stubs (else only the stubs are found).
    explicit StubPrograms(bool keep_path = true) {
        const char* old = getenv("PATH");
        old_path_ = old ? old : "";
        std::string path = dir_;
        if (keep_path && !old_path_.empty()) path += ":" + old_path_;
        setenv("PATH", path.c_str(), 1);
    }
    ~StubPrograms() { setenv("PATH", old_path_.c_str(), 1); }
    StubPrograms(const StubPrograms&) = delete;
    StubPrograms& operator=(const StubPrograms&) = delete;

    const std::string& dir() const { return dir_; }

    void add(const std::string& name, const std::string& body = "exit 0") {
        const std::string file = dir_ + "/" + name;
        std::ofstream out(file);
        out << "#!/bin/sh\n"
            << "printf '%s\\0' \"$@\" >> '" << log_path(name) << "'\n"
            << "printf '\\036' >> '" << log_path(name) << "'\n"
            << body << "\n";
        out.close();
        chmod(file.c_str(), 0755);
    }

    std::string log_path(const std::string& name) const { return dir_ + "/" + name + ".log"; }

    // Every recorded call of the stub: its arguments, in order.
    std::vector<std::vector<std::string>> calls(const std::string& name) const {
        std::ifstream in(log_path(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = ss.str();
        std::vector<std::vector<std::string>> result;
        std::vector<std::string> args;
        std::string cur;
        for (char c : text) {
            if (c == '\0') {
                args.push_back(cur);
                cur.clear();
            } else if (c == '\036') {
                result.push_back(args);
                args.clear();
            } else {
                cur += c;
            }
        }
        return result;
    }

    // Waits (at most `limit`) until the stub has been called `count` times: each call ends with a
    // write into the stubs' folder, which wakes the wait.
    std::vector<std::vector<std::string>> wait_calls(const std::string& name, size_t count = 1,
                                                     std::chrono::milliseconds limit = kEventLimit) const {
        std::vector<std::vector<std::string>> c;
        wait_in_folder(
            dir_, [&] { return (c = calls(name)).size() >= count; }, limit);
        return c;
    }

private:
    TempDir tmp_;
    std::string dir_ = tmp_.str();
    std::string old_path_;
};

// A path with blanks, quotes and shell characters: it must reach a program as one argument.
inline const std::string kAwkwardName = "it's a \"test\" $(touch x); `id` & | > * ?.json";

}  // namespace ostrel::test
