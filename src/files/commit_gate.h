// The exit's gate on giving files their final names, and the finish steps under way that the
// exit waits for.
#pragma once

#include <chrono>

namespace ostrel {

// Counts a finish step under way from before its download is seen complete until its end state
// is written (wait_for_finish_steps waits for none to be counted). The stream finish uses it too.
//
// A step commits when it gives its file the final name (commit_finish_step, called on the step's
// own thread just before): from then until the step ends, the exit's save waits for it, so the
// list it saves holds the step's end state.
class FinishStep {
public:
    FinishStep();
    ~FinishStep();
    FinishStep(const FinishStep&) = delete;
    FinishStep& operator=(const FinishStep&) = delete;

private:
    friend bool commit_finish_step();
    friend void uncommit_finish_step();
    FinishStep* outer_ = nullptr;
    bool committed_ = false;
};

// The exit's gate on commits. A finish step or a move commits when it gives its file the final
// name; once the exit has closed the gate (before its last save) nothing commits any more, so the
// saved list and the disk agree: a step that has not committed stops before its final name,
// removes its copy and leaves the partial file and the recorded progress as they were (the next
// start finishes it from the partial file); one that has committed is in the save.
//
// Enters the gate for the finish step under way on this thread (held until that step ends), or,
// without one, tells whether the gate is still open: false once the exit has closed it.
bool commit_finish_step();
// After a commit that made no name after all (another file system: a copy comes first), the step
// leaves the gate again until it commits anew.
void uncommit_finish_step();
// The same for a step that holds its own place (a move): true when it may commit; the place is
// held until the object goes.
class CommitHold {
public:
    CommitHold();
    ~CommitHold();
    CommitHold(const CommitHold&) = delete;
    CommitHold& operator=(const CommitHold&) = delete;
    explicit operator bool() const { return held_; }

private:
    bool held_ = false;
};
// True once the exit has closed the gate: a long copy may stop at once.
bool commits_closed();
// The exit: closes the gate and waits (at most `limit`) for the commits under way to end; true
// when none is left.
bool close_commits(std::chrono::milliseconds limit);
// Tests that play an exit open the gate again afterwards.
void reopen_commits_for_tests();

// The outcome of a step stopped at the closed gate: its file did not get its final name.
inline constexpr const char* kNotCommitted = "The program was closing: the file did not get its name.";

// Waits until no finish step of a download (HTTP, FTP or stream) is under way (one that has seen its
// download complete and has not yet written its end state), or until `limit` has passed: true
// when none is. The exit calls it after asking every download to stop, before its last save.
bool wait_for_finish_steps(std::chrono::milliseconds limit);

}  // namespace ostrel
