// Test helper: runs the single-instance check the way the program does, first thing.
// First instance: prints "first", one line per descriptor that a child could inherit
// ("inheritable <fd>"), then "ready"; prints "show" for each show request; ends when its standard
// input closes. A later instance prints nothing and ends with the check's verdict (exit code 0).
#include "platform/single_instance.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (!ostrel::platform::single_instance_check()) return 0;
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
    if (handler) {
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
