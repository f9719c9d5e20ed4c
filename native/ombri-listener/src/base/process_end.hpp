#pragma once
// The one way the listener's process ends, from whichever thread and with
// whatever status, so that every exit takes the same last steps.

namespace ombri {

// Ends the process at once: by a termination signal that has come (see
// termination_signals.hpp), with its default action, so that a signal beside
// any other ending decides the exit; otherwise with `status`. Removes the
// temporary files of the staged files not yet committed first (an
// enhancement still running leaves none); nothing else is torn down, since
// other threads may still run. Nothing is flushed: the listener writes
// nothing through a stdio buffer, and a flush could wait for ever on a
// thread that blocks in a write to standard error.
//
// Thread-safe: the first caller ends the process, any other waits for that.
[[noreturn]] void end_process(int status);

}  // namespace ombri
