// The tray icon on a private bus: registration with a watcher, its properties, Activate and the
// Show / Exit menu, and whether a tray host has taken it.
#include "tray/status_notifier.h"

#include "support/test_hooks.h"
#include "tray/fake_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace ostrel;
using namespace std::chrono_literals;
using ostrel::test::call_method;
using ostrel::test::FakeWatcher;
using ostrel::test::PrivateBus;

namespace {


// Each test gets a private bus, a client connection on it for making calls as a tray host would,
// and an item built by start_item. The item's callbacks run on its own thread, so they count into
// atomics or append under mutex_, and every one rings called_ so that a waiting test rechecks its
// condition.
class TrayItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a working private bus no connection or item can be made, so the test stops here.
        ASSERT_TRUE(bus_.ok());
        client_ = bus_.connect();
        ASSERT_NE(client_, nullptr);
    }
    void TearDown() override {
        // The item is destroyed here rather than during member destruction: called_, mutex_ and
        // host_events_ are declared after item_, so they would be destroyed before it, and its
        // callbacks reach them through this.
        item_.reset();
        // client_ stays null when SetUp stopped before connecting, hence the check.
        if (client_) sd_bus_flush_close_unref(client_);
    }

    // The default argument gives the compiled-in pixmaps; a test passes {} to get none. It returns
    // only once the item reports that it is serving, so callers can send calls to it at once.
    void start_item(std::vector<IconPixmap> icons = tray_pixmaps()) {
        StatusNotifierItem::Callbacks cb;
        // show and exit only count and ring; the counters are atomics because the test thread
        // reads them while the item's thread writes them.
        cb.show = [this] {
            ++shows_;
            called_.ring();
        };
        cb.exit = [this] {
            ++exits_;
            called_.ring();
        };
        // Each presence change is appended in order, so a test can check the exact sequence, for
        // example {true, false, true} across a watcher restart. The bell rings only after the lock
        // is released.
        cb.host_changed = [this](bool present) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                host_events_.push_back(present);
            }
            called_.ring();
        };
        // Serving only rings the bell; the wait below then asks item_->serving() itself.
        cb.serving = called_.ringer();
        item_ = std::make_unique<StatusNotifierItem>(bus_.address(), cb, std::move(icons));
        item_->start();
        ASSERT_TRUE(called_.wait([&] { return item_->serving(); }));
    }

    // Waits until a callback has brought the tray host's presence to `present`.
    bool host_becomes(bool present) {
        // The presence is read from the item on the test thread each time the bell rings, not from
        // host_events_.
        return called_.wait([&] { return item_->host_present() == present; });
    }

    // A call the item answers: it answers calls only between its steps (registering with the
    // watcher and asking it for a host are one step), so once answered, the steps the item had
    // begun before are done.
    void round_trip() {
        // Title is a fixed property, so the same check works in any test and also catches a wrong
        // answer.
        EXPECT_EQ(get_string("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Title"), "Ostrel Download Manager");
    }

    // Any failed call or null value gives "<error>", which matches no expected value, so the test
    // fails with a readable mismatch. The error is freed on every path, and free accepts the null
    // value left by a failed call.
    std::string get_string(const char* path, const char* iface, const char* name) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        char* value = nullptr;
        int r = sd_bus_get_property_string(client_, item_->bus_name().c_str(), path, iface, name, &error, &value);
        sd_bus_error_free(&error);
        std::string out = r >= 0 && value ? value : "<error>";
        free(value);
        return out;
    }

    // The "isvu" arguments are the menu id, the event name, a variant holding an empty string, and
    // a timestamp of 0.
    bool menu_event(int id, const char* event) {
        return call_method(client_, item_->bus_name(), "/MenuBar", "com.canonical.dbusmenu", "Event", "isvu", id, event,
                           "s", "", 0u);
    }

    // Returns a copy taken under the lock, so the caller can compare it while the item's thread
    // may still append.
    std::vector<bool> host_events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return host_events_;
    }

    PrivateBus bus_;
    sd_bus* client_ = nullptr;
    std::unique_ptr<StatusNotifierItem> item_;
    std::atomic<int> shows_{0};
    std::atomic<int> exits_{0};
    ostrel::test::Bell called_;  // rung by every callback
    std::mutex mutex_;
    // Guarded by mutex_; written only by the host_changed callback.
    std::vector<bool> host_events_;
};

// With no thread to give, the item says why and there is no tray icon (the window is then
// iconified, never hidden); a later start makes the icon.
TEST_F(TrayItemTest, AnItemWithoutItsThreadSaysWhy) {
    // No callbacks are needed because this item never gets its thread.
    item_ = std::make_unique<StatusNotifierItem>(bus_.address(), StatusNotifierItem::Callbacks{}, tray_pixmaps());
    {
        // The hooks are scoped to this block, so the second item below is started outside them.
        TestHooks hooks;
        hooks.thread_starts(TestHooks::no_thread);
        const auto started = item_->start();
        ASSERT_FALSE(started);
        // The expected text is the C library's message for EAGAIN.
        EXPECT_EQ(started.error(), "Resource temporarily unavailable");
    }
    // A failed start leaves the item neither serving nor seeing a host.
    EXPECT_FALSE(item_->serving());
    EXPECT_FALSE(item_->host_present());
    StatusNotifierItem::Callbacks cb;
    cb.serving = called_.ringer();
    // Assigning destroys the failed item and puts a new one in its place.
    item_ = std::make_unique<StatusNotifierItem>(bus_.address(), cb, tray_pixmaps());
    ASSERT_TRUE(item_->start());
    EXPECT_TRUE(called_.wait([&] { return item_->serving(); }));
}

}  // namespace

TEST_F(TrayItemTest, RegistersWithTheWatcherAndDescribesItself) {
    // The watcher exists before the item starts, so the item's first attempt to register finds it.
    // The true argument gives it a host; WatcherWithoutHostIsNoTray passes false.
    FakeWatcher watcher(bus_, true);
    ASSERT_TRUE(watcher.ok());
    start_item();
    auto items = watcher.wait_registered();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0], item_->bus_name());
    // rfind with position 0 looks for the prefix only at the start, so this is a starts-with test.
    EXPECT_EQ(item_->bus_name().rfind("org.kde.StatusNotifierItem-", 0), 0u);
    ASSERT_TRUE(host_becomes(true));
    // Exactly one event, and it is true: no false came before the host was found.
    EXPECT_EQ(host_events(), std::vector<bool>{true});

    const char* iface = "org.kde.StatusNotifierItem";
    EXPECT_EQ(get_string("/StatusNotifierItem", iface, "Title"), "Ostrel Download Manager");
    EXPECT_EQ(get_string("/StatusNotifierItem", iface, "Status"), "Active");
    EXPECT_EQ(get_string("/StatusNotifierItem", iface, "Category"), "ApplicationStatus");
    // With pixmaps given, the icon name is empty; WithoutPixmapsTheItemNamesAGenericIcon covers
    // the other case.
    EXPECT_EQ(get_string("/StatusNotifierItem", iface, "IconName"), "");

    // The tip carries the program's name.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // The ToolTip struct holds an icon name, an array of pixmaps, a title and a text, in that
    // order.
    ASSERT_GE(sd_bus_get_property(client_, item_->bus_name().c_str(), "/StatusNotifierItem", iface, "ToolTip", &error,
                                  &reply, "(sa(iiay)ss)"),
              0);
    const char *icon_name = nullptr, *title = nullptr, *text = nullptr;
    ASSERT_GE(sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss"), 0);
    ASSERT_GE(sd_bus_message_read(reply, "s", &icon_name), 0);
    // The tooltip's pixmaps are skipped; only its title is checked.
    ASSERT_GE(sd_bus_message_skip(reply, "a(iiay)"), 0);
    ASSERT_GE(sd_bus_message_read(reply, "ss", &title, &text), 0);
    // title points into reply, so it is checked before the unref on the next line.
    EXPECT_STREQ(title, "Ostrel Download Manager");
    sd_bus_message_unref(reply);

    // The menu object is named by the item.
    reply = nullptr;
    ASSERT_GE(sd_bus_get_property(client_, item_->bus_name().c_str(), "/StatusNotifierItem", iface, "Menu", &error,
                                  &reply, "o"),
              0);
    const char* menu = nullptr;
    // The Menu property is an object path, so it is read with 'o'.
    ASSERT_GE(sd_bus_message_read(reply, "o", &menu), 0);
    EXPECT_STREQ(menu, "/MenuBar");
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
}

TEST_F(TrayItemTest, IconPixmapsAreTheProgramIconInArgb) {
    start_item();
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    ASSERT_GE(sd_bus_get_property(client_, item_->bus_name().c_str(), "/StatusNotifierItem",
                                  "org.kde.StatusNotifierItem", "IconPixmap", &error, &reply, "a(iiay)"),
              0);
    std::vector<int> sizes;
    ASSERT_GE(sd_bus_message_enter_container(reply, 'a', "(iiay)"), 0);
    // Each array element is a (width, height, bytes) struct; enter_container returns 0 at the
    // array's end, which ends the loop.
    while (sd_bus_message_enter_container(reply, 'r', "iiay") > 0) {
        int w = 0, h = 0;
        const void* data = nullptr;
        size_t n = 0;
        ASSERT_GE(sd_bus_message_read(reply, "ii", &w, &h), 0);
        ASSERT_GE(sd_bus_message_read_array(reply, 'y', &data, &n), 0);
        ASSERT_GE(sd_bus_message_exit_container(reply), 0);
        EXPECT_EQ(w, h);
        // 4 bytes per pixel, so a 32 by 32 pixmap carries 4096 bytes.
        ASSERT_EQ(n, static_cast<size_t>(w) * h * 4);
        const auto* px = static_cast<const unsigned char*>(data);
        EXPECT_EQ(px[0], 0) << "the rounded corner is transparent (alpha comes first)";
        // Byte offset of the centre pixel: for 32 by 32 it is (16*32+16)*4 = 2112. Alpha comes
        // first, so px[centre] is that pixel's alpha, which must be opaque.
        const size_t centre = (static_cast<size_t>(h / 2) * w + w / 2) * 4;
        EXPECT_EQ(px[centre], 255);
        sizes.push_back(w);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    // Both sizes must appear, in this order.
    EXPECT_EQ(sizes, (std::vector<int>{32, 64}));
}

TEST_F(TrayItemTest, WithoutPixmapsTheItemNamesAGenericIcon) {
    start_item({});
    EXPECT_EQ(get_string("/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconName"), "application-x-executable");
}

TEST_F(TrayItemTest, ActivateShowsAndTheMenuShowsOrExits) {
    start_item();
    const auto name = item_->bus_name();
    // Activate carries x and y coordinates; their values do not matter here.
    EXPECT_TRUE(
        call_method(client_, name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", "ii", 10, 20));
    // The show callback runs on the item's thread, so the test waits for it.
    EXPECT_TRUE(called_.wait([&] { return shows_ == 1; }));

    // Middle click, scrolling and other events or ids do nothing.
    EXPECT_TRUE(call_method(client_, name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "SecondaryActivate",
                            "ii", 0, 0));
    EXPECT_TRUE(
        call_method(client_, name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Scroll", "is", 1, "vertical"));
    // 101 is Exit's id, but only "clicked" acts; 999 is no item and 1 is the separator.
    EXPECT_TRUE(menu_event(101, "hovered"));
    EXPECT_TRUE(menu_event(999, "clicked"));
    EXPECT_TRUE(menu_event(1, "clicked"));
    // These counts are read without waiting: the test relies on any callback having run by the
    // time its Event call is answered.
    EXPECT_EQ(shows_, 1);
    EXPECT_EQ(exits_, 0);

    // 100 is Show and 101 is Exit, as MenuLayoutIsShowSeparatorExit lays out.
    EXPECT_TRUE(menu_event(100, "clicked"));
    EXPECT_EQ(shows_, 2);
    EXPECT_TRUE(menu_event(101, "clicked"));
    EXPECT_EQ(exits_, 1);
    EXPECT_EQ(shows_, 2);
}

TEST_F(TrayItemTest, MenuLayoutIsShowSeparatorExit) {
    start_item();
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // The arguments are parent id 0, depth -1 for all levels, and an empty list of property names.
    ASSERT_GE(sd_bus_call_method(client_, item_->bus_name().c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                 &error, &reply, "iias", 0, -1, 0),
              0);
    unsigned revision = 0;
    int root = -1;
    // The reply is a revision number followed by the root node, an (id, properties, children)
    // struct.
    ASSERT_GE(sd_bus_message_read(reply, "u", &revision), 0);
    ASSERT_GE(sd_bus_message_enter_container(reply, 'r', "ia{sv}av"), 0);
    ASSERT_GE(sd_bus_message_read(reply, "i", &root), 0);
    EXPECT_EQ(root, 0);
    ASSERT_GE(sd_bus_message_skip(reply, "a{sv}"), 0);
    ASSERT_GE(sd_bus_message_enter_container(reply, 'a', "v"), 0);
    std::vector<std::string> entries;
    // Each child is a variant holding another (id, properties, children) struct.
    while (sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)") > 0) {
        int id = 0;
        ASSERT_GE(sd_bus_message_enter_container(reply, 'r', "ia{sv}av"), 0);
        ASSERT_GE(sd_bus_message_read(reply, "i", &id), 0);
        std::string desc = std::to_string(id);
        ASSERT_GE(sd_bus_message_enter_container(reply, 'a', "{sv}"), 0);
        while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
            const char *key = nullptr, *value = nullptr;
            ASSERT_GE(sd_bus_message_read(reply, "s", &key), 0);
            // Every property value is read as a string, which holds for the label and type
            // properties this menu uses.
            ASSERT_GE(sd_bus_message_read(reply, "v", "s", &value), 0);
            desc += std::string(" ") + key + "=" + value;
            ASSERT_GE(sd_bus_message_exit_container(reply), 0);
        }
        ASSERT_GE(sd_bus_message_exit_container(reply), 0);
        // Children of the entries are skipped, then the struct and the variant are left in that
        // order.
        ASSERT_GE(sd_bus_message_skip(reply, "av"), 0);
        ASSERT_GE(sd_bus_message_exit_container(reply), 0);
        ASSERT_GE(sd_bus_message_exit_container(reply), 0);
        entries.push_back(desc);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    // Each entry shows its id and every property sent, so these strings fix both the ids and the
    // properties.
    EXPECT_EQ(entries, (std::vector<std::string>{"100 label=Show Ostrel Download Manager", "1 type=separator",
                                                 "101 label=Exit"}));
}

TEST_F(TrayItemTest, HostComesWithAWatcherGoesWithItAndComesBack) {
    start_item();
    round_trip();                         // its first try to register (with no watcher) is over
    EXPECT_FALSE(item_->host_present());  // no watcher: no tray to hide in
    EXPECT_TRUE(host_events().empty());

    auto watcher = std::make_unique<FakeWatcher>(bus_, true);
    ASSERT_TRUE(watcher->ok());
    // A watcher that appears later makes the item register with it.
    EXPECT_EQ(watcher->wait_registered().size(), 1u);
    ASSERT_TRUE(host_becomes(true));

    // Closing the watcher is what the item must notice as the host going away.
    watcher->close();
    ASSERT_TRUE(host_becomes(false));
    EXPECT_EQ(host_events(), (std::vector<bool>{true, false}));

    // The panel restarts: the icon registers again.
    FakeWatcher again(bus_, true);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.wait_registered().size(), 1u);
    ASSERT_TRUE(host_becomes(true));
    EXPECT_EQ(host_events(), (std::vector<bool>{true, false, true}));
}

TEST_F(TrayItemTest, WatcherWithoutHostIsNoTray) {
    FakeWatcher watcher(bus_, false);
    ASSERT_TRUE(watcher.ok());
    start_item();
    EXPECT_EQ(watcher.wait_registered().size(), 1u);
    // Waits until the item has asked this watcher whether a host is registered.
    ASSERT_TRUE(watcher.wait_host_checks());
    round_trip();  // the answer to its question has been taken in
    EXPECT_FALSE(item_->host_present());
    EXPECT_TRUE(host_events().empty());
}
