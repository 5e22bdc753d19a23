// Every floating window of the main window, once per frame, in one fixed order. Each window
// applies its own results right after it is drawn, so a later window already sees them.
#include "app/windows/windows.h"

namespace ostrel {

void show_windows(AppState& app, WindowHost& host) {
    show_add_to_queue_window(app, host);
    show_info_window(app, host);
    show_queue_name_window(app, host);
    show_move_rename_window(app, host);
    show_refresh_address_window(app, host);
    show_properties_window(app, host);
    show_add_url_window(app, host);
    show_add_dialog_window(app, host);
    show_progress_windows(app, host);
    show_complete_windows(app, host);
    show_options_window(app, host);
    show_scheduler_window(app, host);
    show_grabber_window(app, host);
    show_confirm_window(app, host);
    show_tell_a_friend_window(app, host);
    show_about_window(app, host);
    show_path_field_window(app, host);
}

}  // namespace ostrel
