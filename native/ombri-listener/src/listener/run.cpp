#include "listener/run.hpp"

#include <thread>

#include "base/termination_signals.hpp"
#include "listener/commands.hpp"
#include "listener/runtime_state.hpp"
#include "listener/shutdown.hpp"
#include "protocol/request_loop.hpp"

namespace ombri {

Result<void> run(int input_fd) {
  // Before any thread starts, so that every one inherits the blocked signals.
  const int signal_fd = watch_termination_signals();
  SharedStdout out = make_shared_stdout();
  auto [sender, receiver] = make_event_channel();
  // Detached: it ends once every sender is gone, and the process never waits for it.
  std::thread(write_events, out, std::move(receiver)).detach();

  RuntimeState state(std::move(sender));
  Shutdown& shutdown = Shutdown::start(input_fd, signal_fd, out, state);
  auto served = serve_requests(
      input_fd, out, [&](CommandOutcome& outcome, const Json& request) { handle_command(outcome, request, state); },
      shutdown.loop());
  return shutdown.end_of_run(std::move(served));
}

}  // namespace ombri
