#pragma once
// SIGTERM, SIGINT and SIGHUP, with which a parent ends its child, taken as a
// request to end rather than as the end: the process puts its files in order
// first and then ends by the signal all the same, so its parent sees the
// exit it expects.
//
// The signals stay blocked in every thread and no thread ever takes one: a
// signal that comes stays pending for the process, where a descriptor shows
// it to the thread that watches for it, and where the process's end finds
// it. So an ending on any thread, at any moment, also one that races with
// the signal, ends by a signal that has come.

#include <spawn.h>

namespace ombri {

// Blocks each of the signals that the process was not started with ignored
// (a background job's SIGINT stays ignored) in the calling thread, and so in
// every thread it starts from then on: call it once, before the process
// starts any thread. Returns a descriptor that polls readable while one of
// them is pending; reading it is not needed, nor done.
int watch_termination_signals();

// Unblocks the signals watched in the calling thread: one that is pending
// ends the process here, by its default action. For the process's end only.
void end_by_pending_termination_signal();

// Spawn attributes that start a child program with no blocked signal and
// SIGPIPE at its default action, as any program expects to start, instead
// of inheriting the termination signals blocked here and the SIGPIPE that
// the listener ignores. A signal the listener was started with ignored
// stays ignored in the child, as across any exec.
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
