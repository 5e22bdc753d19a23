// Every floating window of the main window, once per frame, in one fixed order. Each window
// applies its own results right after it is drawn, so a later window already sees them. Each
// step is named before it is drawn, so that a window can tell one closed in this frame from one
// still to come (closed_this_frame).
#include "app/windows/windows.h"

namespace ostrel {

void show_windows(AppState& app, WindowHost& host) {
    const std::function<void()> steps[] = {
        [&] { show_add_to_queue_window(app); },    [&] { show_info_window(app); },
        [&] { show_queue_name_window(app); },      [&] { show_move_rename_window(app); },
        [&] { show_refresh_address_window(app); }, [&] { show_properties_window(app); },
        [&] { show_add_url_window(app); },         [&] { show_add_dialog_window(app, host); },
        [&] { show_progress_windows(app); },       [&] { show_complete_windows(app, host); },
        [&] { show_options_window(app); },         [&] { show_scheduler_window(app); },
        [&] { show_grabber_window(app, host); },   [&] { show_confirm_window(app); },
        [&] { show_tell_a_friend_window(app); },   [&] { show_about_window(app); },
        [&] { show_path_field_window(app); },
    };
    int step = 0;
    for (const auto& show : steps) {
        begin_window_step(++step);
        show();
    }
    begin_window_step(step + 1);
    forget_edit_of_opened_window();
}

}  // namespace ostrel
