// Run at log-in: the autostart entry's place, its Exec quoting, on and off.
#include "platform/autostart.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace ostrel::platform;

TEST(Autostart, ExecArgumentQuoting) {
    struct Case {
        std::string arg;
        std::string exec;
    } cases[] = {
        {"/usr/bin/ostrel", "/usr/bin/ostrel"},
        {"/opt/my apps/ostrel", "\"/opt/my apps/ostrel\""},
        {"/opt/it's", "\"/opt/it's\""},
        // Inside quotes ", `, $ and \ get a backslash; every backslash is then doubled for the value.
        {"/a/b\"c$d`e\\f", R"("/a/b\\"c\\$d\\`e\\\\f")"},
        {"/x/100%", "/x/100%%"},
        {"/x/a;b&c|d", "\"/x/a;b&c|d\""},
        {"/x/line\nbreak", "\"/x/line\\nbreak\""},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_exec_argument(c.arg), c.exec) << c.arg;
}

TEST(Autostart, EntryInConfigHomeIsOnUntilRemoved) {
    const ostrel::test::TempDir tmp;
    const std::string dir = tmp.str();
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    const std::string file = dir + "/autostart/OstrelDownloadManager.desktop";
    EXPECT_EQ(autostart_file(), file);
    EXPECT_FALSE(autostart_enabled());

    ASSERT_TRUE(write_autostart_entry("/opt/my apps/ostrel").has_value());
    EXPECT_TRUE(autostart_enabled());
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=\"/opt/my apps/ostrel\"\n"), std::string::npos) << text;

    // Turning it on uses the running program's own path.
    ASSERT_TRUE(set_autostart(true).has_value());
    std::ifstream in2(file);
    std::stringstream ss2;
    ss2 << in2.rdbuf();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_NE(ss2.str().find("\nExec=" + desktop_exec_argument(self) + "\n"), std::string::npos) << ss2.str();

    ASSERT_TRUE(set_autostart(false).has_value());
    EXPECT_FALSE(autostart_enabled());
    EXPECT_TRUE(set_autostart(false).has_value());  // already off: no error
}

TEST(Autostart, FallsBackToHomeConfigAndReportsUnwritableFolder) {
    const ostrel::test::TempDir tmp;
    const std::string dir = tmp.str();
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    setenv("HOME", dir.c_str(), 1);
    EXPECT_EQ(autostart_file(), dir + "/.config/autostart/OstrelDownloadManager.desktop");
    // A file where the folder should be: the entry cannot be written, and says so.
    std::ofstream(dir + "/.config") << "x";
    auto r = write_autostart_entry("/usr/bin/ostrel");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().step, AutostartStep::CreateFolder);
    EXPECT_FALSE(r.error().reason.empty());
    EXPECT_FALSE(autostart_enabled());
}
