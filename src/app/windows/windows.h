// src/app/windows: the floating and native windows and the frame they share.
// May include app/paint, app/core, i18n, model, util and Dear ImGui; the program's services only
// through app/core.
//
// The floating windows of the main window and the frame they share.
//
// show_windows draws every open floating window in its fixed order and applies each one's
// results right after drawing it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

struct ImGuiWindow;

#include "app/core/app_state.h"
#include "app/core/window_host.h"
#include "app/core/window_place.h"

namespace ostrel {

// Every open floating window, in order.
void show_windows(AppState& app, WindowHost& host);

// One floating window each (or a family of them): drawn only while its AppState field is set,
// its results applied at once. show_windows calls them in this order.
void show_add_to_queue_window(AppState& app);
void show_info_window(AppState& app);
void show_queue_name_window(AppState& app);
void show_move_rename_window(AppState& app);
void show_refresh_address_window(AppState& app);
void show_properties_window(AppState& app);
void show_add_url_window(AppState& app);
void show_add_dialog_window(AppState& app, WindowHost& host);
void show_progress_windows(AppState& app);
void show_complete_windows(AppState& app, WindowHost& host);
void show_options_window(AppState& app);
void show_scheduler_window(AppState& app);
void show_grabber_window(AppState& app, WindowHost& host);
void show_confirm_window(AppState& app);
void show_tell_a_friend_window(AppState& app);
void show_about_window(AppState& app);
// Where the desktop has no file chooser: the path typed in a small window.
void show_path_field_window(AppState& app);

// The pieces most floating windows share (window_frame.cpp).
//
// A floating window anchored with its centre on the centre of the main window's drawing area,
// not movable, not collapsible, not resizable; `label` is the title (with "###id" when the
// title is translated). Always pair with ImGui::End(). `extra_flags` are added to its flags.
// One `opened_by_itself` (a message) stands clear of the window the user types in instead
// (clear_of_typing_window).
void begin_centred_window(const std::string& label, int extra_flags = 0, bool opened_by_itself = false);

// A window that opens by itself never hides the window the user is typing in (keep_in_sight,
// app/core/window_place.h). Inside the main window: before Begin of such a window (`label` as
// given to Begin), whose top-left corner would be at `at` and which is `size` large, the corner
// clear of the floating window that had the keyboard focus when it appeared, while that one is
// open and the two would overlap; none where it may stand at `at`.
std::optional<ImVec2> clear_of_typing_window(const std::string& label, ImVec2 at, ImVec2 size);
// For a native window: the window of ours with the keyboard on the screen (the native window of
// the program that has it, while it stays open, else the floating window with the keyboard focus
// inside the main window, which stands at `place`, marked when it was closed in this frame); none
// when there is none.
std::vector<OurWindow> our_windows_on_screen(WindowHost& host, const std::optional<MainWindowPlace>& place);
// What of it a native window that opens by itself keeps clear of (windows_to_keep_clear_of).
std::vector<ScreenRect> typing_window_on_screen(WindowHost& host, const std::optional<MainWindowPlace>& place);
// show_windows draws its windows step by step in one fixed order; it names each step (counted
// from 1) before drawing it, and one past the last after it. A floating window drawn in the last
// frame but not yet in this one is closed once the step that drew it has passed
// (closed_this_frame); one whose step is yet to come is taken as open.
void begin_window_step(int step);
// The step under way in this frame; 0 before the first.
int window_step();
bool closed_this_frame(const ImGuiWindow& w);
// The memory of an ImGui context that outlives every frame (its implicit fallback window's).
ImGuiStorage* lasting_storage(ImGuiContext& ctx);

// A window the program opens by itself (a message, Download complete, the quota window) comes to
// the front as it appears, but takes the keyboard only while no other floating window has it: the
// user typing in a window goes on typing there, and switches to the new one by a click or Ctrl+Tab.
// Whether a floating window other than the one labelled `label` has the keyboard focus:
bool keyboard_taken_elsewhere(const std::string& label);
// The flags to add to such a window's Begin (`label` as given to Begin).
int opened_by_itself_flags(const std::string& label);
// Right after Begin: a window appearing in this frame is put in front of the others.
void come_to_front_as_it_appears();

// The keys a floating window answers while it has the keyboard focus (not while a popup of its
// own, such as a combo's list, is open over it): Escape cancels the window, and Enter (`enter`)
// asks for the window's default, the one action each window names beside its buttons. Enter is
// the default only where no control shows the focus frame, or in a single-line text field being
// edited; on a control with the frame Enter presses that control (as Space does), and in a text
// field of several lines it is the field's. Nothing in the frame the window appears in.
struct WindowKeys {
    bool escape = false;
    bool enter = false;
};
WindowKeys window_keys();

// What Enter does in this frame, as settled when the frame started (begin_keyboard_navigation).
enum class EnterMeaning { None, FocusedControl, WindowDefault };
EnterMeaning enter_meaning();
// The same read from the toolkit's state as it is now.
EnterMeaning enter_meaning_now();

// The button row most windows end with: 6 points of vertical space, then the two buttons side
// by side (the first one greyed and inert unless enabled). Which was clicked, or chosen from the
// keyboard: Escape the second, Enter the window's default (`default_button`, 0 the first, 1 the
// second; window_keys).
struct ButtonRowResult {
    bool first = false;
    bool second = false;
};
ButtonRowResult button_row(const std::string& first, bool first_enabled, const std::string& second,
                           int default_button = 0);


// Keyboard navigation (keyboard_navigation.cpp): in the window that has the keyboard focus, Tab
// and Shift+Tab move through every control (text fields, check boxes, combo boxes, buttons),
// drawn with a focus frame, and Space presses the control with the focus. Begin it after the
// toolkit's NewFrame, before any window is drawn; end it before Render.
// `panels_keep_their_keys`: in the main window, the panels (which never come to the front) keep
// their own keys (arrows, Delete, Ctrl+A, Ctrl+M): while one of them has the focus, the keyboard
// moves nothing.
void begin_keyboard_navigation(bool panels_keep_their_keys);
void end_keyboard_navigation();
// Closes the popup on top (a menu, a combo's list) and, when it is a submenu, the menus it was
// opened from.
void close_top_popup_with_its_menus();
// ImGui::Begin for a window with buttons in its title bar (close, collapse): those buttons are
// no Tab stops, as they draw no focus frame (Escape does what the close button does); the
// window's own controls are.
bool begin_titled_window(const char* name, bool* open, int flags);

// The two small windows the frame logic asks of the host (message_windows.cpp), centred on the
// main window and kept in front of every other window inside it, the countdown in front of the
// quota window; each takes the keyboard focus once, as it appears. Enter (their default) and
// Escape press their one button. Whether it was pressed.
bool quota_message_window(std::uint64_t megabytes, std::uint64_t hours);
bool countdown_message_window(std::string_view action_name, std::uint64_t seconds_left);
// Their contents alone (the text and the button), for a host that gives them native windows of
// their own; and those native windows: the inner size the contents take with the current font
// and style, centred on the main window, titled in reading order for the window system, which
// lays the title out itself.
bool quota_message_contents(std::uint64_t megabytes, std::uint64_t hours);
bool countdown_message_contents(std::string_view action_name, std::uint64_t seconds_left);
// The quota window keeps clear of `keep`, the window the user is typing in (typing_window_on_screen).
NativeWindowSpec quota_message_spec(std::uint64_t megabytes, std::uint64_t hours,
                                    const std::optional<MainWindowPlace>& place,
                                    const std::vector<ScreenRect>& keep = {});
NativeWindowSpec countdown_message_spec(std::string_view action_name, std::uint64_t seconds_left,
                                        const std::optional<MainWindowPlace>& place);

// The stand-in for a native window (window_frame.cpp): a floating window inside the main
// window, opened at the centre of its drawing area (a cascade of them steps down and to the
// right), movable, without a close button. Draws `contents` in it; always false. Hosts that
// cannot open a native window draw this instead.
// A one-line text field (ImGui::InputText with `flags`, the width set before it) that edits and
// hands on the text as typed, but while it is not being edited draws a text with Arabic-script
// letters shaped and in visual order (drawn_text), as the list draws it, and one too long for the
// field with its beginning in sight (drawn_clipped). True as InputText.
bool name_field(const char* id, std::string& text, int flags = 0);

// The one-line text field with the keyboard as its window opens. The toolkit keeps the edit of
// the last field typed in (its cursor, selection and undo) and takes it up again when a field of
// the same id takes the keyboard once more; a window opened anew with another text shows that
// text unselected with the old cursor in it, and what the user types or pastes lands inside it.
// Called right before the field (`id` as given to it): in the frame its window appears the field
// starts a new edit, the whole text selected with the cursor at its end and nothing to undo, and
// takes the keyboard; with `again` (the window, already open, asked to take the keyboard once more)
// it takes the keyboard and keeps its edit. A click in the field puts the cursor where it falls.
void field_takes_keyboard(const char* id, bool again = false);
// Ends any edit of the field `id` (as given to it) in the current window and drops its cursor,
// selection and undo: it shows its text as it is now and, with the keyboard, starts afresh.
void forget_field_edit(const char* id);

// The text fields of the windows: ImGui::InputText, InputTextWithHint and InputTextMultiline on a
// std::string, whose Ctrl+Z and Ctrl+Y take back and bring back, one step a press, only what the
// user typed in the field since the program last gave it its text. The toolkit keeps one edit
// (cursor, selection, undo) for the last field typed in and takes it up again when a field of the
// same id is clicked once more, even after the program put another text in it: undo would bring
// back a dropped edit, garble the text, or fail the toolkit's own checks and end the program. So
// the edit of such a field goes when its window appears (Escape, which puts back the text an edit
// started from, closes the window), and when the field is about to show a text other than its
// edit left (a button, a choice, a chosen folder; one that comes while the field is edited ends
// that edit); a text the program gives again the same in every frame keeps it. A field that shows
// another record under the same id gets an id of its own per record (ImGui::PushID) or forgets
// its edit when the record changes.
bool input_text(const char* id, std::string& text, int flags = 0);
bool input_text_with_hint(const char* id, const char* hint, std::string& text, int flags = 0);
bool input_text_multiline(const char* id, std::string& text, const ImVec2& size);
// Drops the edit the toolkit keeps for the field typed in last, unless that field is being edited.
void forget_kept_edit();
// After the floating windows of a frame: the edit of the field typed in last goes when its window
// opened in this frame, also where that field is not drawn at once (on another page).
void forget_edit_of_opened_window();
// Right after a drag field (ImGui::DragInt, DragScalar): Ctrl+click or a double click types its
// number in a text field of the same id, whose edit the toolkit keeps as any other; the number
// shown changes by dragging and by the program, so no edit of it is kept once the typing ends.
void forget_number_edit();

// The top-left corner of a native window of this size: centred on the main window (its centre
// `height_share` of the main window's height down from its top), beside `keep` (the window the
// user is typing in, for a window that opens by itself; with room for a window manager's frames)
// where it would cover it, `cascade` steps
// of 30 down and right, and moved into the main window's monitor where it would pass its edges
// (at the monitor's top-left corner when it is larger). None when the place is unknown.
std::optional<std::pair<float, float>> native_window_position(const std::optional<MainWindowPlace>& place, float width,
                                                              float height, int cascade = 0, float height_share = 0.5f,
                                                              const std::vector<ScreenRect>& keep = {});

bool floating_native_window(const NativeWindowSpec& spec, const std::function<void()>& contents);

}  // namespace ostrel
