#include "listener/shutdown.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <optional>
#include <thread>

#include "base/os_error.hpp"
#include "base/process_end.hpp"

namespace ombri {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A reader that still reads, however slowly, gets the line being written
// whole; one that has stopped reading holds the exit up for 2 s, and none for
// more than a minute.
constexpr ExitWait kExitWait{std::chrono::seconds(2), std::chrono::seconds(60)};

// After a signal the process ends within this time, and the request that
// holds the turn gets all of it but the last second, which its answer, the
// stop sequence and the line in progress need.
constexpr auto kSignalEnd = std::chrono::seconds(5);
constexpr auto kSignalRequestWait = std::chrono::seconds(4);

// How often the watcher looks at the main thread's write once the input has
// ended: the exit's rule counts in seconds.
constexpr int kWriteCheckMs = 10;

// The input's end as poll reports it, without its data: a pipe's last writer
// gone, a socket shut for writing, a terminal hung up.
#if defined(POLLRDHUP)
constexpr short kInputEnd = POLLRDHUP;
#else
constexpr short kInputEnd = 0;
#endif

// Polls without giving up on an interruption.
void poll_retrying(pollfd* fds, nfds_t count, int timeout_ms) {
  while (::poll(fds, count, timeout_ms) < 0 && errno == EINTR) {
  }
}

// Polled rather than a timed lock: it happens once, at exit, and a timed
// mutex's lock is one that ThreadSanitizer does not see.
bool take_until(std::mutex& turn, Clock::time_point deadline) {
  while (!turn.try_lock()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// The exit's rule, cut short at `deadline`.
ExitWait until(Clock::time_point deadline) {
  const auto left = std::max(std::chrono::duration_cast<milliseconds>(deadline - Clock::now()), milliseconds(0));
  return {kExitWait.stall, std::min(kExitWait.limit, left)};
}

}  // namespace

Shutdown& Shutdown::start(int input_fd, int signal_fd, SharedStdout out, RuntimeState& state) {
  // Never destroyed: the watcher may still run when the process ends.
  auto* shutdown = new Shutdown(input_fd, signal_fd, std::move(out), state);
  std::thread([shutdown] { shutdown->watch(); }).detach();
  return *shutdown;
}

Shutdown::Shutdown(int input_fd, int signal_fd, SharedStdout out, RuntimeState& state)
    : input_fd_(input_fd), signal_fd_(signal_fd), out_(std::move(out)), state_(state) {}

Result<void> Shutdown::end_of_run(Result<void> served) {
  // Kept for good: the state is about to be released. A watcher that holds
  // it already ends the process.
  loop_.turn.lock();
  auto ended = end(served.ok(), nullptr);
  return served ? ended : served;
}

Result<void> Shutdown::end(bool stop_capture, OutputWait* begun_wait) {
  Result<void> ended;
  if (stop_capture) {
    // Its errors are not reported: nothing is written for them.
    try {
      (void)state_.stop_active_capture();
    } catch (const std::bad_alloc&) {
      ended = ErrorText{kOutOfMemory};
    }
  }
  // Values still in the channel are dropped, and the writer thread and
  // workers may still run: the output must not end inside a line.
  (void)(begun_wait ? close_for_exit(out_, *begun_wait) : close_for_exit(out_, kExitWait));
  return ended;
}

void Shutdown::watch() {
  if (!wait_for_end_of_input()) end_by_signal();

  // The input has ended: the main thread reads what is left of it and ends
  // the listener, unless one of its writes waits past the exit's rule.
  std::optional<OutputWait> write_wait;
  std::uint64_t watched = 0;
  for (;;) {
    pollfd signal{signal_fd_, POLLIN, 0};
    poll_retrying(&signal, 1, kWriteCheckMs);
    if (signal.revents) end_by_signal();
    const std::uint64_t begun = loop_.begun;
    if (begun == loop_.ended) {
      write_wait.reset();
    } else if (!write_wait || watched != begun) {
      write_wait.emplace(out_, kExitWait);
      watched = begun;
    } else if (!write_wait->worth_waiting() && loop_.turn.try_lock()) {
      // The turn is free while the main thread waits in its write; held, the
      // main thread has moved on, and its next write is watched anew.
      (void)end(true, &*write_wait);
      end_process(0);
    }
  }
}

bool Shutdown::wait_for_end_of_input() {
  pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {input_fd_, kInputEnd, 0}};
  nfds_t count = 2;
  for (;;) {
    poll_retrying(fds, count, -1);
    if (fds[0].revents) return false;
    // An input that is no descriptor fails the main thread's read instead.
    if (fds[1].revents & POLLNVAL)
      count = 1;
    else if (fds[1].revents)
      return true;
  }
}

void Shutdown::end_by_signal() {
  const auto seen = Clock::now();
  const auto deadline = seen + kSignalEnd;
  if (take_until(loop_.turn, seen + kSignalRequestWait)) {
    OutputWait wait(out_, until(deadline));
    // The last request's answer goes out before anything ends.
    while (loop_.begun != loop_.ended && wait.worth_waiting()) std::this_thread::sleep_for(milliseconds(1));
    (void)end(true, &wait);
  } else {
    // A request still holds the runtime state, and no thread may touch it.
    (void)close_for_exit(out_, until(deadline));
  }
  end_process(0);  // by the signal, pending all along
}

}  // namespace ombri
