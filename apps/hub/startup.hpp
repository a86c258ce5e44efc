#pragma once

namespace tessary::hub {

// The whole start-up on the main thread, then the event loop for the rest of the process.
// Returns the exit status: 0 after a normal quit or a start handed to the running hub, 101
// after a fatal start-up error.
int run(int argc, char** argv);

}  // namespace tessary::hub
