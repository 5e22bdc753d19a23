// The states of the floating windows, kept in AppState as plain data.
//
// A window is open exactly while its field in AppState holds a value. The windows themselves
// draw from these records and write the user's choices back into them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/hand_over.h"
#include "model/model.h"
#include "model/net_answers.h"
#include "util/channel.h"

namespace ostrel {

struct AddDialogState {
    std::string url;
    std::string file_name;
    std::string folder;  // display text of the folder
    std::string description;
    std::optional<ProbeInfo> info;  // what the probe found
    std::optional<Receiver<ProbeResult>> probe_rx;
    std::optional<std::string> error;  // the probe's error text
    bool duplicate = false;
    Category category = Category::General;
    std::uint8_t focus_frames = 4;
    // Opened by the user (OK in "Enter new address to download"): it takes the keyboard as it
    // comes. Opened for a browser's hand-over or a copied address, it comes to the front without it.
    bool by_user = false;
    // Set while the window shows a browser's hand-over (answered "ok"): its headers, kept for
    // the download the window makes. At exit such a window is kept as a download not started.
    std::optional<BrowserHeaders> hand_over;
};

struct MoveRenameState {
    std::string file_name;
    std::string folder;
    std::optional<std::string> error;
    std::uint64_t id = 0;
};

struct GrabberState {
    std::string start_page;
    std::string file_types;
    struct Found {
        bool ticked = true;
        std::string link;
    };
    std::vector<Found> found;  // links of the last scan that match the types, in scan order
    std::optional<Receiver<LinkScanResult>> scan_rx;
    std::optional<std::string> message;
};

struct QueuePickState {
    std::vector<std::uint64_t> ids;
    std::uint32_t queue_id = 0;
};

struct QueueNameState {
    std::uint8_t mode = 0;  // 0 new, 1 rename
    std::uint32_t queue_id = 0;
    std::string name;
};

struct RefreshAddressState {
    std::uint64_t id = 0;
    std::string address;
};

struct RefreshProbe {
    std::string address;
    std::uint64_t id = 0;
    Receiver<ProbeResult> rx;
};

struct DeleteConfirm {
    std::vector<std::uint64_t> ids;
    bool delete_files = false;
};

// One application that "Open with..." offers (desktop.h asks the desktop for them).
struct OpenWithApp {
    std::string id;            // desktop file id, e.g. "org.gnome.TextEditor.desktop"
    std::string name;          // the name the menu shows
    std::string desktop_file;  // full path of the desktop entry
};

// The applications "Open with..." offers for one finished file, shown as a small menu over the
// download list while set. The desktop is asked on a short-lived thread; its answer arrives
// on apps_rx.
struct OpenWithChoice {
    std::string path;
    std::optional<Receiver<std::vector<OpenWithApp>>> apps_rx;
    std::vector<OpenWithApp> apps;
    bool shown = false;  // the menu has been opened
};

struct OptionsDraft {
    Settings settings;
    std::uint8_t page = 0;
    // The remembered category folders as they were when the window opened (taken by the window
    // on its first frame): OK writes back only the folders the user changed on the page.
    std::optional<std::map<std::string, std::filesystem::path>> opened_category_dirs = std::nullopt;
};

struct SchedulerWindowState {
    std::uint32_t queue_id = 0;
    std::uint8_t tab = 2;  // 0 "Scheduling", 1 "Files in queue", 2 closed
};

}  // namespace ostrel
