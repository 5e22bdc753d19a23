// Pickers, file manager, network disconnect and the extension page, against stub programs.
#include "platform/shell.h"

#include "platform/private_bus.h"
#include "platform/stub_programs.h"
#include "support/waits.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

using namespace ostrel::platform;
using ostrel::test::kAwkwardName;
using ostrel::test::StubPrograms;

TEST(ShowInExplorer, OpensTheAbsolutePathAsOneArgument) {
    StubPrograms stubs;
    stubs.add("xdg-open");
    const ostrel::test::TempDir tmp;
    const std::string dir = tmp.str();
    const std::string file = dir + "/" + kAwkwardName;
    // With select false, the path is opened directly and must arrive as one argument, awkward name
    // included.
    show_in_explorer(file, false);
    auto calls = stubs.wait_calls("xdg-open");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::vector<std::string>{file});

    // A relative path is made absolute against the working folder.
    const auto old = std::filesystem::current_path();
    // A relative path that begins with "-" becomes "/.../-rf x", so it can never be taken as an
    // option. The working folder is put back before the wait so later tests are unaffected.
    std::filesystem::current_path(dir);
    show_in_explorer("-rf x", false);
    std::filesystem::current_path(old);
    calls = stubs.wait_calls("xdg-open", 2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], std::vector<std::string>{dir + "/-rf x"});
}

TEST(ShowInExplorer, SelectWithoutFileManagerOpensTheFolder) {
    StubPrograms stubs;
    stubs.add("xdg-open");
    // The bus address points nowhere, so asking the file manager fails and xdg-open falls back to
    // the parent folder.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrel-test-bus", 1);
    show_in_explorer("/srv/my files/" + kAwkwardName, true);
    auto calls = stubs.wait_calls("xdg-open");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::vector<std::string>{"/srv/my files"});
}

namespace {

// Stands in for a file manager on the private bus. show_items runs on the loop thread, so uris and
// startup_id are guarded by mutex, and called wakes the waiting test thread.
struct FakeFileManager {
    ostrel::test::Bell called;
    std::mutex mutex;
    std::vector<std::string> uris;
    std::string startup_id = "<none>";

    static int show_items(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<FakeFileManager*>(data);
        char** strv = nullptr;
        const char* startup = nullptr;
        // Arguments are read in signature order, list first, then string. A malformed call gets
        // -EINVAL, which sd-bus sends back as an error reply.
        if (sd_bus_message_read_strv(m, &strv) < 0 || sd_bus_message_read(m, "s", &startup) < 0) return -EINVAL;
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            for (char** p = strv; p && *p; ++p) self->uris.push_back(*p);
            self->startup_id = startup;
        }
        self->called.ring();
        // sd_bus_message_read_strv returns a malloc'd array of malloc'd strings. Each string and
        // the array itself are freed here.
        for (char** p = strv; p && *p; ++p) free(*p);
        free(strv);
        return sd_bus_reply_method_return(m, "");
    }
};

const sd_bus_vtable kFileManagerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("ShowItems", "ass", "", FakeFileManager::show_items, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

TEST(ShowInExplorer, SelectAsksTheFileManagerWithAnEncodedAddress) {
    StubPrograms stubs;
    stubs.add("xdg-open");
    ostrel::test::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    sd_bus* service = bus.connect();
    ASSERT_NE(service, nullptr);
    FakeFileManager fm;
    ASSERT_GE(sd_bus_add_object_vtable(service, nullptr, "/org/freedesktop/FileManager1",
                                       "org.freedesktop.FileManager1", kFileManagerVtable, &fm),
              0);
    // Owning the well-known name is what lets show_in_explorer reach this object over the session
    // bus.
    ASSERT_GE(sd_bus_request_name(service, "org.freedesktop.FileManager1", 0), 0);
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop) {
            // The loop handles every pending message, then sleeps at most 50,000 microseconds, so
            // a set stop flag is seen within about 50 ms.
            while (sd_bus_process(service, nullptr) > 0) {
            }
            sd_bus_wait(service, 50'000);
        }
    });
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

    show_in_explorer("/srv/a b/it's 100%.json", true);
    fm.called.wait([&] {
        std::lock_guard<std::mutex> lock(fm.mutex);
        return !fm.uris.empty();
    });
    // The loop thread must be joined before the connection is closed, since it still uses service.
    stop = true;
    loop.join();
    sd_bus_flush_close_unref(service);
    std::lock_guard<std::mutex> lock(fm.mutex);
    ASSERT_EQ(fm.uris.size(), 1u);
    // A space becomes %20, the apostrophe %27 and the percent sign %25, while the slashes stay.
    EXPECT_EQ(fm.uris[0], "file:///srv/a%20b/it%27s%20100%25.json");
    EXPECT_EQ(fm.startup_id, "");
    // When the file manager answers, there is no xdg-open fallback.
    EXPECT_TRUE(stubs.calls("xdg-open").empty());
}

TEST(DisconnectInternet, TakesVpnsDownThenDisconnectsConnectedDevices) {
    StubPrograms stubs;
    // The stub matches on all its arguments joined together, so one script answers both listing
    // calls.
    stubs.add("nmcli", R"(case "$*" in
  *"connection show --active"*) printf 'u-1:vpn\nu-2:802-3-ethernet\nu-3:wireguard\n' ;;
  *"device status"*) printf 'eth0:connected\nlo:connected (externally)\nwl\\:an:connected\nwlan1:disconnected\n' ;;
esac)");
    disconnect_internet();
    auto calls = stubs.calls("nmcli");
    // Only the vpn and wireguard UUIDs are taken down; u-2 is plain ethernet. Only devices whose
    // state is exactly "connected" are disconnected, so lo and wlan1 are skipped. The terse-mode
    // "wl\:an" is unescaped to "wl:an".
    std::vector<std::vector<std::string>> expected = {
        {"-t", "-f", "UUID,TYPE", "connection", "show", "--active"},
        {"connection", "down", "uuid", "u-1"},
        {"connection", "down", "uuid", "u-3"},
        {"-t", "-f", "DEVICE,STATE", "device", "status"},
        {"device", "disconnect", "eth0"},
        {"device", "disconnect", "wl:an"},
    };
    EXPECT_EQ(calls, expected);
}

// An Extensions folder beside the program wins over one in the folder above. The result is its
// Chrome subfolder, which need not exist.
TEST(ExtensionPage, FolderBesideOrAboveTheProgram) {
    const ostrel::test::TempDir tmp;
    const std::string root = tmp.str();
    std::filesystem::create_directories(root + "/bin");
    EXPECT_FALSE(find_extension_folder(root + "/bin/ostrel").has_value());
    std::filesystem::create_directories(root + "/Extensions");
    EXPECT_EQ(find_extension_folder(root + "/bin/ostrel").value_or(""), root + "/Extensions/Chrome");
    std::filesystem::create_directories(root + "/bin/Extensions");
    EXPECT_EQ(find_extension_folder(root + "/bin/ostrel").value_or(""), root + "/bin/Extensions/Chrome");
    // A file named Extensions is not a folder.
    std::filesystem::remove_all(root + "/bin/Extensions");
    std::ofstream(root + "/bin/Extensions") << "x";
    EXPECT_EQ(find_extension_folder(root + "/bin/ostrel").value_or(""), root + "/Extensions/Chrome");
    // An empty program path finds no folder.
    EXPECT_FALSE(find_extension_folder("").has_value());
}

TEST(ExtensionPage, BrowserPageOpensEvenWithoutTheFolder) {
    StubPrograms stubs(false);
    stubs.add("google-chrome");
    stubs.add("xdg-open");
    open_browser_extension_page();
    auto calls = stubs.wait_calls("google-chrome");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::vector<std::string>{"chrome://extensions"});
    // The test program has no Extensions folder next to it or above it.
    EXPECT_TRUE(stubs.calls("xdg-open").empty());
}
