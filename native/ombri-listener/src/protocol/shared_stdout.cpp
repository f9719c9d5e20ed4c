#include "protocol/shared_stdout.hpp"

#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <linux/sockios.h>
#endif

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"

namespace ombri {
namespace {

constexpr const char* kClosed = "stdout closed";

// A line goes out in pieces of at most a pipe's atomic write size, each write
// returning as soon as the pipe has taken it: behind a slow reader the count
// of bytes handed over then grows as the reader makes room, not only once the
// whole line is out.
constexpr std::size_t kPieceBytes = 4096;

// How the system tells the bytes written to `fd` that its reader has not
// taken yet: the unread bytes of a pipe, the unsent ones of a socket.
// Nothing for any other file, or on a system that does not tell.
std::optional<unsigned long> unread_bytes_request(int fd) {
#if defined(__linux__)
  struct stat file {};
  if (::fstat(fd, &file) != 0) return std::nullopt;
  if (S_ISFIFO(file.st_mode)) return FIONREAD;
  if (S_ISSOCK(file.st_mode)) return SIOCOUTQ;
#else
  (void)fd;
#endif
  return std::nullopt;
}

}  // namespace

SharedStdout make_shared_stdout(int fd) { return std::make_shared<StdoutLock>(fd); }

Result<void> write_response(const SharedStdout& out, const Json& value) {
  if (out->closing) return ErrorText{kClosed};
  auto guard = out->lock();
  if (guard.poisoned()) return ErrorText{"stdout lock poisoned"};
  if (out->closing) return ErrorText{kClosed};

  std::string line;
  try {
    append_json(line, value);
    line.push_back('\n');
  } catch (const std::bad_alloc&) {
    return ErrorText{kOutOfMemory};
  }
  for (std::size_t at = 0; at < line.size();) {
    std::size_t done = 0;
    auto written = write_all(out->fd, line.data() + at, std::min(kPieceBytes, line.size() - at), done);
    out->handed_over += done;
    if (!written) return written;
    at += done;
  }
  return {};
}

OutputWait::OutputWait(SharedStdout out, ExitWait rule)
    : out_(std::move(out)),
      rule_(rule),
      unread_request_(unread_bytes_request(out_->fd)),
      began_(Clock::now()),
      last_progress_(began_),
      seen_(progress()) {}

OutputWait::Progress OutputWait::progress() const {
  std::optional<int> unread;
  int count = 0;
  if (unread_request_ && ::ioctl(out_->fd, *unread_request_, &count) == 0) unread = count;
  return {out_->handed_over.load(), unread};
}

bool OutputWait::worth_waiting() {
  const auto now = Clock::now();
  if (auto current = progress(); current != seen_) {
    seen_ = current;
    last_progress_ = now;
  }
  return now - last_progress_ < rule_.stall && now - began_ < rule_.limit;
}

// Polled rather than a timed lock: it happens once, at exit, and a timed
// mutex's lock is one that ThreadSanitizer does not see.
bool close_for_exit(const SharedStdout& out, OutputWait& wait) {
  out->closing = true;
  for (;;) {
    // Free once the line in progress is out: a writer that takes it now
    // lets go at once, without a line.
    if (out->try_lock()) return true;
    if (!wait.worth_waiting()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool close_for_exit(const SharedStdout& out, ExitWait rule) {
  OutputWait wait(out, rule);
  return close_for_exit(out, wait);
}

}  // namespace ombri
