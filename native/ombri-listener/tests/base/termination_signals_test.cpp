#include "base/termination_signals.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "base/process_end.hpp"

extern char** environ;

namespace ombri {
namespace {

// Each case runs in a child process of its own: the blocked signals are the
// whole process's.

bool readable(int fd, int timeout_ms) {
  pollfd wait{fd, POLLIN, 0};
  return ::poll(&wait, 1, timeout_ms) == 1;
}

// A signal stays pending, shown on the descriptor, until the end, whose
// status it overrides.
[[noreturn]] void watch_and_end(int signal) {
  const int fd = watch_termination_signals();
  ::kill(::getpid(), signal);
  if (!readable(fd, 10000) || !readable(fd, 0)) std::_Exit(3);
  end_process(0);
}

// Exits 4 when a signal ignored at the start is still ignored.
[[noreturn]] void ignore_then_watch(int signal) {
  std::signal(signal, SIG_IGN);
  const int fd = watch_termination_signals();
  ::kill(::getpid(), signal);
  end_process(readable(fd, 100) ? 3 : 4);
}

// Exits 0 when a shell it starts blocks no signal and does not ignore
// SIGPIPE (bit 12 of the mask), 1 when it does.
[[noreturn]] void spawn_child_that_shows_its_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  watch_termination_signals();
  const ChildSignals signals;
  char shell[] = "sh";
  char flag[] = "-c";
  char script[] =
      "blocked=$(sed -n 's/^SigBlk:\\t//p' /proc/self/status); ignored=$(sed -n 's/^SigIgn:\\t//p' /proc/self/status);"
      "test $((0x$blocked)) -eq 0 && test $((0x$ignored & 0x1000)) -eq 0";
  char* argv[] = {shell, flag, script, nullptr};
  pid_t pid;
  int status = 0;
  if (::posix_spawnp(&pid, shell, nullptr, signals.attributes(), argv, environ) != 0 ||
      ::waitpid(pid, &status, 0) != pid)
    std::_Exit(3);
  std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 3);
}

TEST(TerminationSignalsDeathTest, APendingSignalEndsTheProcessByItselfAtItsEnd) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP})
    EXPECT_EXIT(watch_and_end(signal), ::testing::KilledBySignal(signal), "") << signal;
}

TEST(TerminationSignalsDeathTest, AnInheritedIgnoredSignalStaysIgnored) {
  EXPECT_EXIT(ignore_then_watch(SIGHUP), ::testing::ExitedWithCode(4), "");
}

// A program the listener starts blocks no signal and takes SIGPIPE's
// default action, whatever the starting thread blocks or ignores.
TEST(TerminationSignalsDeathTest, ChildProgramsStartWithDefaultSignals) {
  EXPECT_EXIT(spawn_child_that_shows_its_signals(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ombri
