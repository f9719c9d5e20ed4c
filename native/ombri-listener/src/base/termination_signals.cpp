/*
 * Keeps SIGTERM, SIGINT and SIGHUP blocked and visible through a signalfd. They are unblocked only
 * at the process's end, so a pending one fires there. It also builds spawn attributes that clear
 * the signal mask and reset SIGPIPE to its default for children.
 */
#include "base/termination_signals.hpp"

#include <pthread.h>
#include <sys/signalfd.h>

#include <csignal>
#include <cstdlib>
#include <initializer_list>

namespace ombri {
namespace {

// Set once, before any other thread starts, and read only afterwards.
sigset_t watched;

}  // namespace

int watch_termination_signals() {
  sigemptyset(&watched);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction inherited {};
    // A signal inherited as ignored is left out, so it is neither watched nor unblocked into its
    // default action at the end.
    if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN) sigaddset(&watched, signal);
  }
  ::pthread_sigmask(SIG_BLOCK, &watched, nullptr);
  const int fd = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) std::abort();
  return fd;
}

void end_by_pending_termination_signal() { ::pthread_sigmask(SIG_UNBLOCK, &watched, nullptr); }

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
