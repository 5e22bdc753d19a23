// StatusNotifierItem and its dbusmenu over sd-bus (see status_notifier.h).
#include "tray/status_notifier.h"

#include "platform/bus_wait.h"
#include "util/thread_start.h"

#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

namespace ostrel {

namespace {

// Shown both as the Title property and as the tooltip's title.
constexpr const char* kTitle = "Ostrel Download Manager";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// The watcher's well-known bus name is also used as its interface name in every call and match
// below.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// The menu: a root (0) with "Show ..." (100), a separator (1) and "Exit" (101).
constexpr int kRootId = 0;
// These ids must agree with menu_id_known, kMenuChildren and kMenuProperties; they appear nowhere
// else.
constexpr int kShowId = 100;
constexpr int kSeparatorId = 1;
constexpr int kExitId = 101;
// The order here is the order of the root's children in GetLayout replies.
constexpr int kMenuChildren[] = {kShowId, kSeparatorId, kExitId};

struct MenuProperty {
    int id;
    const char* name;
    const char* value;
};
// Each entry gives one string property to the item with that id; every id here has exactly one, so
// the separator has no label and the root no label either.
constexpr MenuProperty kMenuProperties[] = {
    {kRootId, "children-display", "submenu"},
    {kShowId, "label", "Show Ostrel Download Manager"},
    {kSeparatorId, "type", "separator"},
    {kExitId, "label", "Exit"},
};

// Used by GetLayout, GetGroupProperties and EventGroup to reject or skip ids outside this fixed
// menu.
bool menu_id_known(int id) { return id == kRootId || id == kShowId || id == kSeparatorId || id == kExitId; }

// State shared by the bus callbacks and the loop; lives on the item thread's stack.
struct Context {
    // Both pointers are set in run() to members of the StatusNotifierItem, which outlives the
    // thread because the destructor joins it.
    StatusNotifierItem::Callbacks* callbacks = nullptr;
    const std::vector<IconPixmap>* icons = nullptr;
    // Starts true so the loop's first pass registers with the watcher.
    bool need_register = true;
    // These flags are set by signal handlers inside sd_bus_process and read by the loop in run(),
    // all on the item thread, so they need no lock.
    bool need_host_check = false;
    bool watcher_gone = false;
};

// Empty functions are skipped, and exceptions are swallowed so none can unwind through sd-bus's C
// callbacks.
void call(const std::function<void()>& f) {
    try {
        if (f) f();
    } catch (...) {
    }
}

void menu_event(Context* ctx, int id, std::string_view event) {
    // Only "clicked" acts; other event names, and clicks on the root or separator, are ignored.
    if (event != "clicked") return;
    if (id == kShowId) call(ctx->callbacks->show);
    if (id == kExitId) call(ctx->callbacks->exit);
}

// Writes an a(iiay) array, one struct per pixmap; stops at the first failing call and returns its
// negative errno. An empty vector gives an empty array.
int append_pixmaps(sd_bus_message* m, const std::vector<IconPixmap>& icons) {
    int r = sd_bus_message_open_container(m, 'a', "(iiay)");
    for (const auto& p : icons) {
        if (r < 0) return r;
        r = sd_bus_message_open_container(m, 'r', "iiay");
        if (r >= 0) r = sd_bus_message_append(m, "ii", p.width, p.height);
        if (r >= 0) r = sd_bus_message_append_array(m, 'y', p.argb.data(), p.argb.size());
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r < 0) return r;
    return sd_bus_message_close_container(m);
}

// One getter serves every item property, chosen by name; names not matched below get an empty
// string.
int item_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
                  sd_bus_error*) {
    auto* ctx = static_cast<Context*>(userdata);
    const std::string_view p = property;
    if (p == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
    if (p == "Id") return sd_bus_message_append(reply, "s", "OstrelDownloadManager");
    if (p == "Title") return sd_bus_message_append(reply, "s", kTitle);
    if (p == "Status") return sd_bus_message_append(reply, "s", "Active");
    if (p == "WindowId") return sd_bus_message_append(reply, "i", 0);
    // A theme icon name only when no pixmaps were given; otherwise an empty name, so hosts draw
    // IconPixmap.
    if (p == "IconName")
        return sd_bus_message_append(reply, "s", ctx->icons->empty() ? "application-x-executable" : "");
    if (p == "IconPixmap") return append_pixmaps(reply, *ctx->icons);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return append_pixmaps(reply, {});
    if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
    if (p == "Menu") return sd_bus_message_append(reply, "o", kMenuPath);
    // The tooltip struct is icon name, icon pixmaps, title and description; only the title is
    // filled.
    if (p == "ToolTip") {
        int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
        if (r >= 0) r = sd_bus_message_append(reply, "s", "");
        if (r >= 0) r = append_pixmaps(reply, {});
        if (r >= 0) r = sd_bus_message_append(reply, "ss", kTitle, "");
        if (r >= 0) r = sd_bus_message_close_container(reply);
        return r;
    }
    // OverlayIconName, AttentionIconName, AttentionMovieName, IconThemePath
    return sd_bus_message_append(reply, "s", "");
}

// A primary click does the same as the menu's Show entry; the click coordinates are not read.
int item_activate(sd_bus_message* m, void* userdata, sd_bus_error*) {
    call(static_cast<Context*>(userdata)->callbacks->show);
    return sd_bus_reply_method_return(m, "");
}

// ContextMenu, SecondaryActivate and Scroll get an empty reply, so callers see success rather than
// an error.
int item_no_action(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

// Every property is marked const, so sd-bus never emits PropertiesChanged for them.
const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconName", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("ContextMenu", "ii", "", item_no_action, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Activate", "ii", "", item_activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", item_no_action, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", item_no_action, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// ---- com.canonical.dbusmenu ----

int append_menu_properties(sd_bus_message* m, int id) {
    // Builds the a{sv} dictionary for one id from kMenuProperties, each value a string variant; an
    // unknown id gives an empty dictionary.
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    for (const auto& p : kMenuProperties) {
        if (r < 0) return r;
        if (p.id != id) continue;
        r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(m, "s", p.name);
        if (r >= 0) r = sd_bus_message_append(m, "v", "s", p.value);
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r < 0) return r;
    return sd_bus_message_close_container(m);
}

// One layout node (ia{sv}av); children down to `depth` levels (-1: all).
int append_layout(sd_bus_message* m, int id, int depth) {
    // Only the root has children. Depth 0 returns the root alone, -1 the whole tree; GetLayout(0,
    // 1) gives the root and its three children, each built with depth 0.
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0) r = sd_bus_message_append(m, "i", id);
    if (r >= 0) r = append_menu_properties(m, id);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
    if (r >= 0 && id == kRootId && depth != 0) {
        for (int child : kMenuChildren) {
            // Each child is wrapped in a variant, as the av signature requires.
            r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
            if (r >= 0) r = append_layout(m, child, depth < 0 ? -1 : depth - 1);
            if (r >= 0) r = sd_bus_message_close_container(m);
            if (r < 0) break;
        }
    }
    // The first close ends the children array, the second the node's struct.
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// Takes ownership of `reply` and unrefs it on every path; if building failed, nothing is sent and
// the negative code is returned so sd-bus answers with an error.
int send_reply(sd_bus_message* call, sd_bus_message* reply, int r) {
    if (r >= 0) r = sd_bus_send(sd_bus_message_get_bus(call), reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int menu_get_layout(sd_bus_message* m, void*, sd_bus_error* error) {
    int parent = 0, depth = -1;
    // Only parent id and depth are read; the requested property-name list is left unread and every
    // property is returned.
    int r = sd_bus_message_read(m, "ii", &parent, &depth);
    if (r < 0) return r;
    if (!menu_id_known(parent)) return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "No such menu item.");
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r < 0) return r;
    // The layout revision is a fixed 1.
    r = sd_bus_message_append(reply, "u", 1u);
    if (r >= 0) r = append_layout(reply, parent, depth);
    return send_reply(m, reply, r);
}

// Reads the id list as raw ints; an empty list means all four items, unknown ids are skipped, and
// the property-name filter is not read.
int menu_get_group_properties(sd_bus_message* m, void*, sd_bus_error*) {
    const void* data = nullptr;
    size_t size = 0;
    int r = sd_bus_message_read_array(m, 'i', &data, &size);
    if (r < 0) return r;
    // The array's byte size divided by the int size gives the count: 8 bytes give two ids.
    std::vector<int> ids(size / sizeof(int));
    if (size) std::memcpy(ids.data(), data, size);
    if (ids.empty()) ids = {kRootId, kShowId, kSeparatorId, kExitId};
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r < 0) return r;
    r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (int id : ids) {
        if (r < 0) break;
        if (!menu_id_known(id)) continue;
        r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
        if (r >= 0) r = sd_bus_message_append(reply, "i", id);
        if (r >= 0) r = append_menu_properties(reply, id);
        if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return send_reply(m, reply, r);
}

int menu_get_property(sd_bus_message* m, void*, sd_bus_error* error) {
    int id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &name);
    if (r < 0) return r;
    // A linear search on id and name: (101, "label") answers "Exit", while (1, "label") gets
    // InvalidArgs because the separator has only "type".
    for (const auto& p : kMenuProperties)
        if (p.id == id && std::strcmp(p.name, name) == 0) return sd_bus_reply_method_return(m, "v", "s", p.value);
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "No such menu property.");
}

int menu_event_method(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int id = 0;
    const char* event = nullptr;
    // The event's data variant and timestamp are not read; an unknown id falls through menu_event
    // with no effect.
    int r = sd_bus_message_read(m, "is", &id, &event);
    if (r < 0) return r;
    menu_event(static_cast<Context*>(userdata), id, event ? event : "");
    return sd_bus_reply_method_return(m, "");
}

// Parses every entry before running any event, so a malformed message fails before a callback
// runs. [(101,"clicked"), (7,"clicked")] runs the exit callback and replies [7].
int menu_event_group(sd_bus_message* m, void* userdata, sd_bus_error*) {
    std::vector<std::pair<int, std::string>> events;
    std::vector<int> unknown;
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    if (r < 0) return r;
    // Entering returns 0 at the end of the array, ending the loop; a negative result is returned
    // below.
    while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
        int id = 0;
        const char* event = nullptr;
        r = sd_bus_message_read(m, "is", &id, &event);
        if (r >= 0) r = sd_bus_message_skip(m, "vu");
        if (r >= 0) r = sd_bus_message_exit_container(m);
        if (r < 0) return r;
        if (menu_id_known(id))
            events.emplace_back(id, event ? event : "");
        else
            unknown.push_back(id);
    }
    if (r < 0) return r;
    r = sd_bus_message_exit_container(m);
    if (r < 0) return r;
    for (const auto& [id, event] : events) menu_event(static_cast<Context*>(userdata), id, event);
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r < 0) return r;
    r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(int));
    return send_reply(m, reply, r);
}

// Returns false: no layout update is needed before the menu is shown.
int menu_about_to_show(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "b", 0); }

int menu_about_to_show_group(sd_bus_message* m, void*, sd_bus_error*) {
    // Two empty arrays: no ids need updates and none are in error.
    return sd_bus_reply_method_return(m, "aiai", 0, 0);
}

int menu_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                  sd_bus_error*) {
    const std::string_view p = property;
    // Version 3 of the dbusmenu interface; the fallback below answers IconThemePath with an empty
    // string array.
    if (p == "Version") return sd_bus_message_append(reply, "u", 3u);
    if (p == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
    if (p == "Status") return sd_bus_message_append(reply, "s", "normal");
    return sd_bus_message_append(reply, "as", 0);  // IconThemePath
}

const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", menu_get_layout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", menu_get_group_properties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", menu_get_property, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", menu_event_method, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", menu_event_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", menu_about_to_show, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", menu_about_to_show_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

// ---- the watcher ----

int on_watcher_owner(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* ctx = static_cast<Context*>(userdata);
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    // NameOwnerChanged carries name, old owner and new owner; a message that fails to parse, or
    // names another service, is ignored.
    if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    if (!name || std::strcmp(name, kWatcher) != 0) return 0;
    // A non-empty new owner means a watcher appeared or changed hands, so the item registers
    // again; an empty one means it left.
    if (new_owner && *new_owner)
        ctx->need_register = true;  // a (new) watcher: register with it
    else
        ctx->watcher_gone = true;
    return 0;
}

int on_host_signal(sd_bus_message*, void* userdata, sd_bus_error*) {
    static_cast<Context*>(userdata)->need_host_check = true;
    return 0;
}

// Whether the watcher reports a tray host; true when it cannot tell.
bool watcher_has_host(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The call may leave `present` untouched or partly set on failure, so it is forced back to 1
    // there.
    int present = 1;
    if (sd_bus_get_property_trivial(bus, kWatcher, kWatcherPath, kWatcher, "IsStatusNotifierHostRegistered", &error,
                                    'b', &present) < 0)
        present = 1;
    sd_bus_error_free(&error);
    return present != 0;
}

bool register_with_watcher(sd_bus* bus, const std::string& name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // A blocking call, bounded by the 5 s method timeout set in run(); the reply is dropped and
    // only success is reported.
    int r = sd_bus_call_method(bus, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem", &error, &reply, "s",
                               name.c_str());
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return r >= 0;
}

int open_bus(const std::string& address, sd_bus** out) {
    // An empty address means the user's session bus; otherwise a client connection to the given
    // address.
    if (address.empty()) return sd_bus_open_user(out);
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r < 0) return r;
    r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
    // On any failure the half-built bus is released and `*out` is left untouched.
    if (r < 0) {
        sd_bus_unref(bus);
        return r;
    }
    *out = bus;
    return 0;
}

// Numbers the items within one process; with the pid it makes each item's bus name unique.
std::atomic<int> g_item_counter{0};

}  // namespace

StatusNotifierItem::StatusNotifierItem(std::string bus_address, Callbacks callbacks, std::vector<IconPixmap> icons)
    : address_(std::move(bus_address)), callbacks_(std::move(callbacks)), icons_(std::move(icons)) {
    // For pid 4242 and the first item, the name is "org.kde.StatusNotifierItem-4242-1".
    name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++g_item_counter);
    // Used to wake the loop when stopping; if it fails (-1), the loop polls every 200 ms instead.
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
}

StatusNotifierItem::~StatusNotifierItem() {
    // stop_ is set before the eventfd write so the woken loop sees it; the fd is closed only after
    // the join, so the thread never waits on a closed fd.
    stop_ = true;
    if (stop_fd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(stop_fd_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    if (stop_fd_ >= 0) close(stop_fd_);
}

std::expected<void, std::string> StatusNotifierItem::start() {
    // A second call while the thread is joinable does nothing and reports success.
    if (thread_.joinable()) return {};
    auto started = start_joinable_thread([this] { run(); });
    if (!started) return std::unexpected(std::move(started.error()));
    thread_ = std::move(*started);
    return {};
}

// Empty until run() has requested the name and installed its handlers, and again after it stops
// serving.
std::string StatusNotifierItem::bus_name() const { return serving_ ? name_ : std::string(); }

void StatusNotifierItem::run() {
    sd_bus* bus = nullptr;
    try {
        // The session bus may not be up yet right after log-in: 60 tries, 1 s apart.
        for (int attempt = 0; attempt < 60 && !stop_; ++attempt) {
            if (open_bus(address_, &bus) >= 0) break;
            bus = nullptr;
            // The wait is ten 100 ms sleeps so `stop_` ends it within 100 ms; after 60 failures
            // the thread returns without serving.
            for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!bus) return;
        // Microseconds: 5 s for each blocking call to the watcher.
        sd_bus_set_method_call_timeout(bus, 5'000'000);

        Context ctx;
        ctx.callbacks = &callbacks_;
        ctx.icons = &icons_;
        auto set_host = [&](bool present) {
            // exchange reports host_changed only when the value flips; the callback's exceptions
            // are swallowed.
            if (host_present_.exchange(present) != present) {
                try {
                    if (callbacks_.host_changed) callbacks_.host_changed(present);
                } catch (...) {
                }
            }
        };

        // `ctx` lives on this frame and is passed as userdata; the bus is closed before the frame
        // ends. The null slots tie the objects to the bus's lifetime.
        if (sd_bus_add_object_vtable(bus, nullptr, kItemPath, kItemInterface, kItemVtable, &ctx) < 0 ||
            sd_bus_add_object_vtable(bus, nullptr, kMenuPath, kMenuInterface, kMenuVtable, &ctx) < 0 ||
            sd_bus_request_name(bus, name_.c_str(), 0) < 0) {
            sd_bus_flush_close_unref(bus);
            return;
        }
        // Only NameOwnerChanged for the watcher's name (arg0) reaches on_watcher_owner.
        const std::string owner_rule = std::string(
                                           "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                           "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
                                       kWatcher + "'";
        sd_bus_add_match(bus, nullptr, owner_rule.c_str(), on_watcher_owner, &ctx);
        sd_bus_match_signal(bus, nullptr, nullptr, kWatcherPath, kWatcher, "StatusNotifierHostRegistered",
                            on_host_signal, &ctx);
        sd_bus_match_signal(bus, nullptr, nullptr, kWatcherPath, kWatcher, "StatusNotifierHostUnregistered",
                            on_host_signal, &ctx);
        // Set only after the objects, name and matches are in place.
        serving_ = true;
        call(callbacks_.serving);

        while (!stop_) {
            if (ctx.watcher_gone) {
                ctx.watcher_gone = false;
                set_host(false);
            }
            if (ctx.need_register) {
                ctx.need_register = false;
                // Registering also checks for a host, so a pending host check is folded into it.
                ctx.need_host_check = false;
                set_host(register_with_watcher(bus, name_) && watcher_has_host(bus));
            }
            if (ctx.need_host_check) {
                ctx.need_host_check = false;
                // A host signal leads to registering again before asking whether a host is
                // present.
                set_host(register_with_watcher(bus, name_) && watcher_has_host(bus));
            }
            int r = sd_bus_process(bus, nullptr);
            // A negative result ends serving; the thread does not reconnect.
            if (r < 0) break;  // the bus went away
            // A positive result means a message was handled and more may be queued, so the loop
            // runs again without waiting, also acting on flags the handlers set.
            if (r > 0) continue;
            // Sleeps until the bus has work or the destructor writes the eventfd; without an
            // eventfd it wakes every 200 ms to check `stop_`.
            if (stop_fd_ >= 0)
                platform::wait_bus_or_fd(bus, stop_fd_);
            else
                sd_bus_wait(bus, 200'000);
        }
        serving_ = false;
        // The host is reported gone once the item stops serving.
        set_host(false);
        sd_bus_flush_close_unref(bus);
    } catch (...) {
        serving_ = false;
        if (bus) sd_bus_flush_close_unref(bus);
    }
}

}  // namespace ostrel
