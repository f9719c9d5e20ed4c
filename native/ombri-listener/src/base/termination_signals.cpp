#include "base/termination_signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace ombri {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> caught{0};
int wake_fd = -1;

sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kSignals) sigaddset(&set, signal);
  return set;
}

extern "C" void on_termination_signal(int signal) {
  const int saved_errno = errno;
  int expected = 0;
  caught.compare_exchange_strong(expected, signal);
  // Non-blocking: a full pipe already says what this byte would.
  const char byte = 1;
  (void)!::write(wake_fd, &byte, 1);
  errno = saved_errno;
}

}  // namespace

int catch_termination_signals() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
  ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
  wake_fd = ends[1];

  const sigset_t set = termination_set();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  action.sa_mask = set;
  action.sa_flags = SA_RESTART;
  for (const int signal : kSignals) {
    // One that the parent had ignored (a background job's SIGINT) stays so.
    struct sigaction inherited {};
    if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
  return ends[0];
}

void take_termination_signals() {
  const sigset_t set = termination_set();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int caught_termination_signal() { return caught.load(); }

void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (const int signal = caught.load()) {
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);
  }
  std::_Exit(status);
}

ChildSignals::ChildSignals() {
  posix_spawnattr_init(&attributes_);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes_, &none);
  sigset_t ignored;
  sigemptyset(&ignored);
  sigaddset(&ignored, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes_, &ignored);
  posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

ChildSignals::~ChildSignals() { posix_spawnattr_destroy(&attributes_); }

}  // namespace ombri
