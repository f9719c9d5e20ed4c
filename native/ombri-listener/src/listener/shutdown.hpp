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
// within the exit's rule, and the process ends by end_process, which removes
// the temporary files of running enhancements: with the run's status, or by
// a termination signal that has come.
//
// A signal ends the process within 5 s, whatever the main thread does. The
// request that holds the turn when it comes gets 4 s to end, and its answer
// is written before the stop sequence; a request that holds it longer (a
// calendar access request, an open that blocks) is not waited for: the
// process then ends without the stop sequence, its recordings as a kill
// would leave them (their headers are kept current as they are written).
//
// Thread-safe. The runtime state is the main thread's; the watcher takes it
// over only under the request loop's turn.

#include "base/result.hpp"
#include "listener/runtime_state.hpp"
#include "protocol/request_loop.hpp"
#include "protocol/shared_stdout.hpp"

namespace ombri {

class Shutdown {
 public:
  // Starts the watcher of `input_fd`'s hang-up and of `signal_fd`, the
  // descriptor of watch_termination_signals. The watcher lives until the
  // process ends: it ends it, or is ended with it. `state` is only used
  // under the turn, and is no longer once the main thread has ended the
  // listener.
  static Shutdown& start(int input_fd, int signal_fd, SharedStdout out, RuntimeState& state);

  // For the request loop: its turn and its writes.
  LoopTurn& loop() { return loop_; }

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
  [[noreturn]] void end_by_signal();
  // With the turn kept for good. A wait begun earlier on the output goes on
  // with its own clock; otherwise the line in progress gets a wait of its
  // own once the capture is stopped.
  Result<void> end(bool stop_capture, OutputWait* begun_wait);

  const int input_fd_;
  const int signal_fd_;
  const SharedStdout out_;
  RuntimeState& state_;
  LoopTurn loop_;
};

}  // namespace ombri
