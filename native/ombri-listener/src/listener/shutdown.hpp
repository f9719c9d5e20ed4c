#pragma once
// How the listener ends, once, by whichever thread finds it must. The main
// thread ends it at the end of its input, or on a read or write error. A
// watcher thread ends it on SIGTERM, SIGINT or SIGHUP, and, once the input
// has ended, when a write of the main thread has waited longer than the
// exit's rule allows: a parent that stopped reading would otherwise keep the
// listener, and a meeting, alive for ever, the main thread never reading the
// end of its input.
//
// The end: an active capture is stopped with the stop sequence (not after
// an error), no line starts any more and the one in progress may finish
// within the exit's rule, and the temporary files of running enhancements
// are removed. The watcher then ends the process itself: with status 0, or
// by the signal caught.
//
// Thread-safe. The runtime state is the main thread's; the watcher takes it
// over only under the turn, which the main thread holds while it handles a
// request, so a signal that comes during one takes effect once it is done.

#include <mutex>

#include "base/result.hpp"
#include "listener/runtime_state.hpp"
#include "protocol/request_loop.hpp"
#include "protocol/shared_stdout.hpp"

namespace ombri {

class Shutdown {
 public:
  // Starts the watcher of `input_fd`'s hang-up and of `signal_fd`, the pipe
  // of catch_termination_signals. The watcher lives until the process
  // ends: it ends it, or is ended with it. `state` is only used under the
  // turn, and is no longer once the main thread has ended the listener.
  static Shutdown& start(int input_fd, int signal_fd, SharedStdout out, RuntimeState& state);

  // Held by the main thread while it uses the runtime state.
  std::unique_lock<std::mutex> turn() { return std::unique_lock(turn_); }
  // The main thread's writes, which the watcher bounds once the input has ended.
  LoopWrites& loop_writes() { return loop_writes_; }

  // The main thread's end, once its request loop has returned `served`:
  // stops the capture when the input has ended (an allocation that fails
  // makes that an error too), and returns what the run ends with. The
  // runtime state is no longer used afterwards, and may be released.
  Result<void> end_of_run(Result<void> served);

 private:
  Shutdown(int input_fd, int signal_fd, SharedStdout out, RuntimeState& state);

  void watch();
  // Waits for the end of input or a signal. False after a signal.
  bool wait_for_end_of_input();
  // A stalled write's wait goes on with its own clock; otherwise the line in
  // progress gets a wait of its own once the capture is stopped.
  [[noreturn]] void end_process_from_watcher(OutputWait* stalled_write);
  Result<void> end(bool stop_capture, OutputWait* stalled_write);

  const int input_fd_;
  const int signal_fd_;
  const SharedStdout out_;
  RuntimeState& state_;
  std::mutex turn_;
  LoopWrites loop_writes_;
};

}  // namespace ombri
