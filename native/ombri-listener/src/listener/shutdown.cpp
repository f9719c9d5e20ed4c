#include "listener/shutdown.hpp"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <optional>
#include <thread>

#include "base/os_error.hpp"
#include "base/staged_file.hpp"
#include "base/termination_signals.hpp"

namespace ombri {
namespace {

// A reader that still reads, however slowly, gets the line being written
// whole; one that has stopped reading holds the exit up for 2 s, and none for
// more than a minute.
constexpr ExitWait kExitWait{std::chrono::seconds(2), std::chrono::seconds(60)};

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

// Polls without giving up on an interruption; the watcher's own signals are
// noted by their handler and show on the pipe.
void poll_retrying(pollfd* fds, nfds_t count, int timeout_ms) {
  while (::poll(fds, count, timeout_ms) < 0 && errno == EINTR) {
  }
}

}  // namespace

Shutdown& Shutdown::start(int input_fd, int signal_fd, SharedStdout out, RuntimeState& state) {
  // Never destroyed: the watcher may wait on its turn until the process ends.
  auto* shutdown = new Shutdown(input_fd, signal_fd, std::move(out), state);
  std::thread([shutdown] { shutdown->watch(); }).detach();
  return *shutdown;
}

Shutdown::Shutdown(int input_fd, int signal_fd, SharedStdout out, RuntimeState& state)
    : input_fd_(input_fd), signal_fd_(signal_fd), out_(std::move(out)), state_(state) {}

Result<void> Shutdown::end_of_run(Result<void> served) {
  auto ended = end(served.ok(), nullptr);
  return served ? ended : served;
}

Result<void> Shutdown::end(bool stop_capture, OutputWait* stalled_write) {
  // Kept for good: the state is about to be released, or the process to end.
  (void)turn().release();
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
  // workers may still run: the output must not end inside a line, nor an
  // enhancement leave its temporary file behind.
  (void)(stalled_write ? close_for_exit(out_, *stalled_write) : close_for_exit(out_, kExitWait));
  StagedFile::remove_uncommitted();
  return ended;
}

void Shutdown::watch() {
  take_termination_signals();
  if (!wait_for_end_of_input()) end_process_from_watcher(nullptr);

  // The input has ended: the main thread reads what is left of it and ends
  // the listener, unless one of its writes waits past the exit's rule.
  std::optional<OutputWait> write_wait;
  std::uint64_t watched = 0;
  for (;;) {
    pollfd signal{signal_fd_, POLLIN, 0};
    poll_retrying(&signal, 1, kWriteCheckMs);
    if (signal.revents) end_process_from_watcher(nullptr);
    const std::uint64_t begun = loop_writes_.begun;
    if (begun == loop_writes_.ended) {
      write_wait.reset();
    } else if (!write_wait || watched != begun) {
      write_wait.emplace(out_, kExitWait);
      watched = begun;
    } else if (!write_wait->worth_waiting()) {
      end_process_from_watcher(&*write_wait);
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

void Shutdown::end_process_from_watcher(OutputWait* stalled_write) {
  (void)end(true, stalled_write);
  end_process(0);
}

}  // namespace ombri
