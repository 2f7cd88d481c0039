#pragma once
// Ending a run from outside: SIGINT (Ctrl-C in the terminal) and SIGTERM ask
// the run to stop. A window or screenshot run then ends as its window's
// close button ends it (the frame in progress is finished, exit code 0); a
// headless run ends after the step in progress and prints its summaries.
// A second signal of either kind ends the process at once, as if no run
// had caught the first: a run stuck in a step can still be stopped.
//
// Both signals are caught even when the parent left them ignored (a run
// started in the background by a script ignores SIGINT otherwise, and
// `kill -INT` would do nothing).
namespace app {

// Installs the handlers; the request starts clear.
void install_stop_signals();
// Whether a stop was asked for since install_stop_signals.
bool stop_requested();
// Clears the request (tests that run several loops in one process).
void clear_stop_request();

}  // namespace app
