// "Open with": reading gio's answers and starting the chosen application.
#include "platform/open_with.h"

#include "platform/stub_programs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace ostrel::platform;

// content_type_from_gio_info takes the value after "standard::content-type:". When gio lists no
// such attribute, the result is empty.
TEST(OpenWith, ReadsGioOutput) {
    EXPECT_EQ(content_type_from_gio_info("uri: file:///tmp/a.txt\nattributes:\n  standard::content-type: text/plain\n"),
              "text/plain");
    EXPECT_EQ(content_type_from_gio_info("attributes:\n"), "");

    // The default application comes first, then the registered list. vim.desktop is listed twice
    // but is expected once and in first-seen order, so app_ids_from_gio_mime drops repeats.
    const std::string mime =
        "Default application for \xE2\x80\x9Ctext/plain\xE2\x80\x9D: org.gnome.TextEditor.desktop\n"
        "Registered applications:\n"
        "\tvim.desktop\n"
        "\torg.gnome.TextEditor.desktop\n"
        "Recommended applications:\n"
        "\tvim.desktop\n";
    EXPECT_EQ(app_ids_from_gio_mime(mime), (std::vector<std::string>{"org.gnome.TextEditor.desktop", "vim.desktop"}));
    // A "No default applications" answer names no desktop files, so no ids come back.
    EXPECT_TRUE(app_ids_from_gio_mime("No default applications for \xE2\x80\x9Cx/y\xE2\x80\x9D\n").empty());
}

TEST(OpenWith, ListsRegisteredAppsAndLaunchesTheChosenOne) {
    ostrel::test::StubPrograms stubs;
    const ostrel::test::TempDir tmp;
    const std::string data = tmp.str();
    std::filesystem::create_directories(data + "/applications");
    // The second group also carries a Name. The expected "Fine Viewer" shows that only the
    // [Desktop Entry] group's Name is used.
    std::ofstream(data + "/applications/viewer.desktop") << "[Desktop Entry]\nType=Application\nName=Fine Viewer\n"
                                                            "[Desktop Action x]\nName=Other\n";
    // Without a Name line, the expected name is the id minus ".desktop".
    std::ofstream(data + "/applications/bare.desktop") << "[Desktop Entry]\nType=Application\n";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    // Pointing the system data folders at a missing path leaves only XDG_DATA_HOME. gone.desktop
    // has no file anywhere and is expected to be dropped, which leaves two apps.
    setenv("XDG_DATA_DIRS", "/nonexistent", 1);
    stubs.add("gio", R"(case "$1" in
  info) printf 'attributes:\n  standard::content-type: image/png\n' ;;
  mime) printf 'Default application for x: viewer.desktop\nRegistered applications:\n\tbare.desktop\n\tgone.desktop\n' ;;
esac)");
    const std::string file = "/tmp/" + ostrel::test::kAwkwardName;
    auto apps = open_with_apps(file);
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].id, "viewer.desktop");
    EXPECT_EQ(apps[0].name, "Fine Viewer");
    EXPECT_EQ(apps[0].desktop_file, data + "/applications/viewer.desktop");
    EXPECT_EQ(apps[1].name, "bare");

    ASSERT_TRUE(open_with_app(file, apps[0]));
    auto calls = stubs.wait_calls("gio", 3);
    ASSERT_EQ(calls.size(), 3u);
    // The "--" keeps a file name that starts with "-" from being read as an option.
    EXPECT_EQ(calls[0], (std::vector<std::string>{"info", "-a", "standard::content-type", "--", file}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"mime", "--", "image/png"}));
    // The launch goes through the desktop file's full path, not its id.
    EXPECT_EQ(calls[2], (std::vector<std::string>{"launch", apps[0].desktop_file, file}));
}
