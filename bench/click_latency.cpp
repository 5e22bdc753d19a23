// Click-to-picture time of the program's main window, for the benchmark script (never a test).
//
//   ostrel_click_latency X Y BUTTON [ROUNDS [AX AY AW AH [RX RY]]]
//
// Finds the window titled "Ostrel Download Manager" on $DISPLAY, waits until its picture is
// still, then clicks at (X, Y) inside it with `xdotool click` (press and release in one go, as
// a touchpad tap does) and reads the window's pixels around that point every millisecond from
// the moment xdotool has sent the click: the time to the first changed picture, and the time to
// the last change seen within 1.5 s (the complete picture).
// The pixels read are the area AX, AY, AW x AH of the window (default: around the click point).
// A left click at the window's bottom left corner (the status bar), or at RX, RY when given (a
// second row, whose selection takes the first row's away), closes or undoes what the click did
// before the next round. Prints one line per round.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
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

// The part of the window around the click where what it opens appears (kept small, so that
// reading it does not keep the display server busy).
struct Area {
    int x = 0, y = 0, width = 0, height = 0;
};

std::vector<char> grab(Display* d, Window w, const Area& a) {
    const int height = a.height;
    XImage* img = XGetImage(d, w, a.x, a.y, a.width, a.height, AllPlanes, ZPixmap);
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
std::vector<char> still_picture(Display* d, Window w, const Area& a) {
    auto before = grab(d, w, a);
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto now = grab(d, w, a);
        if (now == before) return now;
        before = std::move(now);
    }
    return before;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s X Y BUTTON [ROUNDS [AX AY AW AH [RX RY]]]\n", argv[0]);
        return 2;
    }
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    const std::string button = argv[3];
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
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
    Area area;
    area.x = std::max(0, x - 40);
    area.y = std::max(0, y - 20);
    area.width = std::min(attr.width - area.x, 360);
    area.height = std::min(attr.height - area.y, 320);
    if (argc > 8) {
        area.x = std::clamp(std::atoi(argv[5]), 0, attr.width - 1);
        area.y = std::clamp(std::atoi(argv[6]), 0, attr.height - 1);
        area.width = std::clamp(std::atoi(argv[7]), 1, attr.width - area.x);
        area.height = std::clamp(std::atoi(argv[8]), 1, attr.height - area.y);
    }
    std::string reset_x = "4", reset_y = std::to_string(attr.height - 4);
    if (argc > 10) {
        reset_x = argv[9];
        reset_y = argv[10];
    }
    for (int r = 0; r < rounds; ++r) {
        run({"xdotool", "mousemove", "--window", wid, std::to_string(x), std::to_string(y)});
        const auto base = still_picture(d, w, area);
        // xdotool needs a few hundred milliseconds to start; it sends the press and the release
        // at its very end, so the clock starts when it has finished.
        run({"xdotool", "click", button});
        const auto t0 = Clock::now();
        double first = -1, last = -1;
        std::vector<char> prev = base;
        while (Clock::now() - t0 < std::chrono::milliseconds(1500)) {
            auto now = grab(d, w, area);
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
        run({"xdotool", "mousemove", "--window", wid, reset_x, reset_y, "click", "1"});
        still_picture(d, w, area);
    }
    XCloseDisplay(d);
    return 0;
}
