// Queue, selection and window-opening operations of the window thread.
//
// A queue runs while its id is in running_queues; the queue runner starts its waiting members.
// Stopping a download only sets its stop flag; its threads end the transfer and set Stopped.
// Queue members keep their membership when stopped and wait for the queue's next start; one the
// user stops while its queue runs waits for the next start too, or until the user resumes it.
#pragma once

#include <cstdint>
#include <vector>

#include "app/core/app_state.h"

namespace ostrel {

// Whether the download is selected in the list (the selection operations act on these).
bool is_selected_download(const AppState& app, const SharedDownloadPtr& h);

void start_all_queues(AppState& app);
// Every stop of downloads goes through here (the user's Stop, Pause and Cancel, Stop all, a
// queue's stop, the stop time, the quota, deleting downloads): sets the stop flag of each target
// and, when one of them is running, tells the after-all action whether this stop reached every
// download running now.
void stop_downloads(AppState& app, const std::vector<SharedDownloadPtr>& targets);
void stop_queue(AppState& app, std::uint32_t queue_id);
void stop_all_queues(AppState& app);
void stop_selected(AppState& app);
// The user's Stop of one download. A member of a running queue stays out of that queue's run:
// the runner starts it again only when the queue is started anew (or the user resumes it,
// begin_download).
void stop_by_user(AppState& app, const SharedDownloadPtr& h);
// Lets the downloads held out of a run of the queue go (the run has ended or starts anew).
void release_queue_holds(AppState& app, std::uint32_t queue_id);
// The user's Resume of the selected downloads (toolbar, Downloads menu): begin_download of each.
void resume_selected(AppState& app);
// The user's start or Resume of one download (row menu, progress window, the add window): starts
// it on threads of its own; a Complete or running download is refused by the engine itself,
// one whose file is being moved with a message.
// Whatever its queue, the user's start is never refused for the queue's limit, and it ends a
// hold out of the queue's run (stop_by_user), unless the download is still running out a stop.
void begin_download(AppState& app, const SharedDownloadPtr& h);
void open_move_rename(AppState& app, std::uint64_t id);
void open_grabber(AppState& app);
void check_for_updates(AppState& app);

// The grabber's default file types: the five category lists joined by single spaces.
std::string default_grabber_file_types();

}  // namespace ostrel
