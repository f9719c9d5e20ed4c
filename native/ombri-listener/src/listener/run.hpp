#pragma once
// The listener protocol's normal mode: the shared standard output, the event
// channel and its writer thread, the runtime state, and the request loop.

#include "base/result.hpp"

namespace ombri {

// Runs until the end of input (success; an active capture is stopped first)
// or a read error, a main-thread write error or an allocation of the main
// thread that fails; then an active capture is released, not stopped. Either
// way the process is ready to exit, by end_process: no line is being written
// (the one in progress is waited for while it goes out: until 2 s pass
// without progress, or 60 s in all) and no later line is. A termination
// signal, or a write that waits past that rule once the input has ended,
// ends the process from another thread instead (see Shutdown). Call it
// before the process starts any thread of its own.
Result<void> run(int input_fd = 0);

}  // namespace ombri
