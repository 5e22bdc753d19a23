// Test helper: runs the single-instance check the way the program does, first thing.
// First instance: prints "first", one line per descriptor that a child could inherit
// ("inheritable <fd>"), then "ready"; prints "show" for each show request; ends when its standard
// input closes. A later instance prints nothing and ends with the check's verdict (exit code 0).
// With "--state FILE" first, it then takes the download list's lock as well: handed over to the
// holder, it ends with 0; when the holder cannot be reached, with 3. With "--signals" before all
// that, SIGTERM, SIGINT and SIGHUP each print "exit asked" instead of ending it. With
// "--throwing-handler" the show handler throws after printing "show".
#include "platform/exit_signals.h"
#include "platform/single_instance.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

int main(int argc, char** argv) {
    // --signals: take the exit signals as the program does, first thing; print each.
    if (argc > 1 && std::strcmp(argv[1], "--signals") == 0) {
        ostrel::platform::watch_exit_signals([] {
            std::printf("exit asked\n");
            std::fflush(stdout);
        });
        --argc;
        ++argv;
    }
    if (!ostrel::platform::single_instance_check()) return 0;
    // --state FILE: also take the download list's lock, as the program does next.
    if (argc > 2 && std::strcmp(argv[1], "--state") == 0) {
        std::string refusal;
        switch (ostrel::platform::lock_state_file(argv[2], &refusal)) {
            case ostrel::platform::StateLock::Held: break;
            case ostrel::platform::StateLock::HandedOver: return 0;
            case ostrel::platform::StateLock::Taken:
                std::fprintf(stderr, "%s\n", ostrel::platform::state_taken_text(argv[2]).c_str());
                return 3;
            case ostrel::platform::StateLock::Refused: std::printf("refused %s\n", refusal.c_str()); return 4;
        }
        argc -= 2;
        argv += 2;
    }
    std::printf("first\n");
    if (DIR* d = opendir("/proc/self/fd")) {
        int self = dirfd(d);
        while (dirent* e = readdir(d)) {
            int fd = std::atoi(e->d_name);
            if (e->d_name[0] == '.' || fd <= 2 || fd == self) continue;
            int flags = fcntl(fd, F_GETFD);
            if (flags >= 0 && !(flags & FD_CLOEXEC)) std::printf("inheritable %d\n", fd);
        }
        closedir(d);
    }
    bool handler = !(argc > 1 && std::strcmp(argv[1], "--no-handler") == 0);
    if (argc > 1 && std::strcmp(argv[1], "--throwing-handler") == 0) {
        ostrel::platform::set_show_request_handler([] {
            std::printf("show\n");
            std::fflush(stdout);
            throw std::runtime_error("the window is gone");
        });
    } else if (handler) {
        ostrel::platform::set_show_request_handler([] {
            std::printf("show\n");
            std::fflush(stdout);
        });
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
}
