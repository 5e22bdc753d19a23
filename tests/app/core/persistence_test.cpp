#include "app/core/persistence.h"

#include "app_fixture.h"

namespace ostrel {
namespace {

using namespace testing_app;

TEST(SaveState, WritesAtomicallyAndNothingWithoutAPath) {
    const fs::path dir = make_temp_dir();
    AppState app;
    add_record(app, 4, DownloadStatus::Complete);
    app.next_id = 5;
    save_state(app);  // no path: nothing anywhere
    EXPECT_TRUE(fs::is_empty(dir));

    app.state_path = dir / "OstrelDownloadManager" / "downloads.json";
    save_state(app);
    ASSERT_TRUE(fs::exists(*app.state_path));
    EXPECT_FALSE(fs::exists(dir / "OstrelDownloadManager" / "downloads.json.tmp"));
    auto loaded = deserialize_saved_state(read_file(*app.state_path));
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->next_id, 5u);
    ASSERT_EQ(loaded->downloads.size(), 1u);
    EXPECT_EQ(loaded->downloads[0].id, 4u);
}

TEST(SaveState, AnUnreadableStateFileIsSetAsideNotOverwritten) {
    const fs::path dir = make_temp_dir();
    const fs::path state = dir / "downloads.json";
    write_file(state, "{ this is the user's damaged list");
    AppState app;
    app.state_path = state;
    app.state_file_unreadable = true;
    save_state(app);
    std::vector<fs::path> bad;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("downloads.json.bad-")) bad.push_back(e.path());
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(read_file(bad[0]), "{ this is the user's damaged list");
    EXPECT_TRUE(deserialize_saved_state(read_file(state)).has_value());
    // Later saves replace the new file only.
    save_state(app);
    std::size_t count = 0;
    for (const auto& e : fs::directory_iterator(dir)) count += e.path().filename().string().starts_with("downloads.json.bad-");
    EXPECT_EQ(count, 1u);
}

TEST(ExportImport, RoundTripAndCounts) {
    const fs::path dir = make_temp_dir();
    AppState app;
    export_list_to(app, dir / "empty.json");
    EXPECT_EQ(app.info_message, "0 download(s) exported to " + (dir / "empty.json").string());
    EXPECT_NE(read_file(dir / "empty.json").find("\"downloads\": []"), std::string::npos);

    add_record(app, 1, DownloadStatus::Stopped);
    add_record(app, 2, DownloadStatus::Error);
    export_list_to(app, dir / "list.json");
    EXPECT_EQ(app.info_message, "2 download(s) exported to " + (dir / "list.json").string());
    import_list_from(app, dir / "list.json");
    EXPECT_EQ(app.info_message, "0 download(s) imported, 2 already in the list.");
    EXPECT_EQ(app.downloads.size(), 2u);

    AppState fresh;
    fresh.next_id = 40;
    import_list_from(fresh, dir / "list.json");
    EXPECT_EQ(fresh.info_message, "2 download(s) imported, 0 already in the list.");
    ASSERT_EQ(fresh.downloads.size(), 2u);
    EXPECT_EQ(fresh.downloads[0]->snapshot().id, 40u);
    EXPECT_EQ(fresh.downloads[1]->snapshot().id, 41u);
    EXPECT_EQ(fresh.next_id, 42u);

    export_list_to(app, dir / "empty.json" / "list.json");  // a file stands where the folder should be
    EXPECT_TRUE(app.info_message->starts_with("Export failed: ")) << *app.info_message;
}

TEST(ExportImport, ErrorsAddNothing) {
    const fs::path dir = make_temp_dir();
    struct Case { std::string content; std::string message; };
    const Case cases[] = {
        {"hello", "Import failed: expected value at line 1 column 1"},
        {"", "Import failed: EOF while parsing a value at line 1 column 0"},
        {"{\"downloads\": [], \"x\": \"\xff\"}", "Import failed: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        write_file(dir / "in.json", c.content);
        AppState app;
        import_list_from(app, dir / "in.json");
        EXPECT_EQ(app.info_message, c.message);
        EXPECT_TRUE(app.downloads.empty());
    }
    AppState app;
    import_list_from(app, dir / "missing.json");
    EXPECT_EQ(app.info_message, "Import failed: No such file or directory");
}

TEST(ExportImport, ImportTrustsNoPaths) {
    const fs::path dir = make_temp_dir();
    const fs::path real = dir / "real";
    write_file(real / "present.bin", "data");
    AppState app;
    app.settings.base_dir = dir / "base";
    app.settings.temp_dir = "";
    app.settings.queues = default_queues();
    app.next_id = 1;

    std::vector<Download> recs(4);
    recs[0].url = "http://127.0.0.1:9/a";
    recs[0].file_name = "../../etc/evil";
    recs[0].save_dir = "../../somewhere";
    recs[0].category = Category::Music;
    recs[0].temp_dir = "/tmp/foreign";
    recs[0].status = DownloadStatus::Downloading;
    recs[0].in_queue = true;
    recs[0].queue_id = 77;
    recs[1].url = "http://127.0.0.1:9/b";
    recs[1].file_name = "present.bin";
    recs[1].save_dir = real;
    recs[1].status = DownloadStatus::Complete;
    recs[2].url = "http://127.0.0.1:9/c";
    recs[2].file_name = "gone.bin";
    recs[2].save_dir = real;
    recs[2].status = DownloadStatus::Complete;
    recs[3].url = "http://127.0.0.1:9/a";  // twice in the file: imported once
    ASSERT_TRUE(write_export_file(dir / "in.json", recs).has_value());

    import_list_from(app, dir / "in.json");
    EXPECT_EQ(app.info_message, "3 download(s) imported, 1 already in the list.");
    ASSERT_EQ(app.downloads.size(), 3u);
    const Download a = app.downloads[0]->snapshot();
    EXPECT_EQ(a.file_name.find('/'), std::string::npos);
    EXPECT_NE(a.file_name, "..");
    EXPECT_EQ(a.save_dir, category_dir(app.settings, Category::Music));
    EXPECT_EQ(a.temp_dir, std::nullopt);
    EXPECT_EQ(a.status, DownloadStatus::Stopped);
    EXPECT_TRUE(a.in_queue);
    EXPECT_EQ(a.queue_id, 0u);
    EXPECT_EQ(app.downloads[1]->snapshot().status, DownloadStatus::Complete);
    EXPECT_EQ(app.downloads[1]->snapshot().save_dir, real);
    EXPECT_EQ(app.downloads[2]->snapshot().status, DownloadStatus::Stopped);
}

}  // namespace
}  // namespace ostrel
