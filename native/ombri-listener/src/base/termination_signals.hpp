#pragma once
// SIGTERM, SIGINT and SIGHUP, with which a parent ends its child, taken as a
// request to end rather than as the end: the process puts its files in order
// first and then ends by the signal all the same, so its parent sees the
// exit it expects.
//
// The signals are blocked in every thread but the one that waits for them,
// so their handler, which only notes the signal and writes a byte to a pipe
// (both async-signal-safe), runs there and interrupts no other thread's work.

#include <spawn.h>

namespace ombri {

// Installs the handler, for each signal that the process was not started
// with ignored, and blocks the signals in the calling thread, and so in
// every thread it starts from then on: call it once, before the process
// starts any thread. Returns the read end of a pipe that becomes readable
// once a signal has come.
int catch_termination_signals();

// Unblocks the signals in the calling thread, the one that waits on the pipe.
void take_termination_signals();

// The first signal caught, or 0. Thread-safe.
int caught_termination_signal();

// Ends the process at once: by the signal caught, if any, with its default
// action, otherwise with `status`. Standard I/O is flushed; nothing else is
// torn down, since other threads may still run. Thread-safe.
[[noreturn]] void end_process(int status);

// Spawn attributes that start a child program with no blocked signal and
// SIGPIPE at its default action, as any program expects to start, instead
// of inheriting the termination signals blocked here and the SIGPIPE that
// the listener ignores.
class ChildSignals {
 public:
  ChildSignals();
  ~ChildSignals();
  ChildSignals(const ChildSignals&) = delete;
  ChildSignals& operator=(const ChildSignals&) = delete;

  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

}  // namespace ombri
