#pragma once

// The process's start, in its fixed order on the main thread: the log clock, the configuration,
// the crash-report client, the single-instance claim, the "start" line, the application with
// its managed state and compiled-in context; then the event loop until the hub exits.

namespace tessary::hub {

// The whole start-up on the main thread, then the event loop for the rest of the process.
// Returns the exit status: 0 after a normal quit or a start handed to the running hub, 101
// after a fatal start-up error.
int run(int argc, char** argv);

}  // namespace tessary::hub
