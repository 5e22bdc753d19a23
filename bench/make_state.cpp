// Writes a state file with N stopped downloads, for the idle-program measurement.
//
//   ostrel_bench_make_state PATH N DOWNLOAD_FOLDER
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/model.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PATH N DOWNLOAD_FOLDER\n", argv[0]);
        return 2;
    }
    // A count that is not a number reads as 0 here, which writes a state file with no downloads
    // and next_id 1.
    const int n = std::atoi(argv[2]);
    ostrel::SavedState st;
    st.settings.show_start_dialog = false;
    st.settings.watch_clipboard = false;
    st.settings.base_dir = argv[3];
    for (int i = 1; i <= n; ++i) {
        ostrel::Download d;
        d.id = static_cast<std::uint64_t>(i);
        d.url = "http://127.0.0.1:9/idle/file-" + std::to_string(i) + ".bin";
        d.file_name = "file-" + std::to_string(i) + ".bin";
        d.save_dir = argv[3];
        // The size and the single part's third value both vary with i, so each entry differs: for
        // i = 3 the size is 1,000,003 and the part runs from 0 to 1,000,003 with third value 3.
        d.size = 1'000'000u + static_cast<std::uint64_t>(i);
        d.parts = {ostrel::Part{0, *d.size, static_cast<std::uint64_t>(i), "", 0}};
        d.resumable = true;
        st.downloads.push_back(std::move(d));
    }
    // The ids run from 1 to n, so n + 1 is the next free one.
    st.next_id = static_cast<std::uint64_t>(n) + 1;
    auto ok = ostrel::save_state_file(argv[1], st);
    if (!ok) {
        std::fprintf(stderr, "%s\n", ok.error().c_str());
        return 1;
    }
    return 0;
}
