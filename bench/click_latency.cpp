// Click-to-picture time of the program's main window, for the benchmark script (never a test).
//
//   ostrel_click_latency X Y [ROUNDS]
//
// Finds the window titled "Ostrel Download Manager" on $DISPLAY, waits until its picture is
// still, then clicks at (X, Y) inside it with `xdotool click` (press and release in one go, as
// a touchpad tap does) and reads the window's pixels every millisecond: the time to the first
// changed picture, and the time to the last change seen within 1.5 s (the complete picture).
// Escape closes what the click opened before the next round. Prints one line per round.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

Window find_window(Display* d, Window w, const char* title) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        const bool match = std::strcmp(name, title) == 0;
        XFree(name);
        if (match) return w;
    }
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) found = find_window(d, kids[i], title);
    if (kids) XFree(kids);
    return found;
}

std::vector<char> grab(Display* d, Window w, int width, int height) {
    XImage* img = XGetImage(d, w, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!img) return {};
    std::vector<char> px(img->data, img->data + static_cast<std::size_t>(img->bytes_per_line) * height);
    XDestroyImage(img);
    return px;
}

int run(const std::vector<std::string>& argv) {
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, a[0], nullptr, nullptr, a.data(), environ) != 0) return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Waits until two pictures 300 ms apart are the same.
std::vector<char> still_picture(Display* d, Window w, int width, int height) {
    auto before = grab(d, w, width, height);
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto now = grab(d, w, width, height);
        if (now == before) return now;
        before = std::move(now);
    }
    return before;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s X Y [ROUNDS]\n", argv[0]);
        return 2;
    }
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "click-latency: no display\n");
        return 1;
    }
    Window w = 0;
    for (int i = 0; i < 200 && !w; ++i) {
        w = find_window(d, DefaultRootWindow(d), "Ostrel Download Manager");
        if (!w) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!w) {
        std::fprintf(stderr, "click-latency: window not found\n");
        return 1;
    }
    XWindowAttributes attr{};
    XGetWindowAttributes(d, w, &attr);
    const std::string wid = std::to_string(w);
    for (int r = 0; r < rounds; ++r) {
        run({"xdotool", "mousemove", "--window", wid, std::to_string(x), std::to_string(y)});
        const auto base = still_picture(d, w, attr.width, attr.height);
        const auto t0 = Clock::now();
        run({"xdotool", "click", "1"});
        double first = -1, last = -1;
        std::vector<char> prev = base;
        while (Clock::now() - t0 < std::chrono::milliseconds(1500)) {
            auto now = grab(d, w, attr.width, attr.height);
            const double t = std::chrono::duration<double>(Clock::now() - t0).count();
            if (now != prev) {
                if (first < 0) first = t;
                last = t;
                prev = std::move(now);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::printf("click-latency: round %d first_change_s %.3f complete_picture_s %.3f\n", r + 1, first, last);
        std::fflush(stdout);
        run({"xdotool", "key", "Escape"});
        still_picture(d, w, attr.width, attr.height);
    }
    XCloseDisplay(d);
    return 0;
}
