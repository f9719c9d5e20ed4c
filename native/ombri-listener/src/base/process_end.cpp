/*
 * The first caller removes uncommitted staged files, lets a pending termination signal end the
 * process, or else exits at once; later callers pause for ever.
 */
#include "base/process_end.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "base/staged_file.hpp"
#include "base/termination_signals.hpp"

namespace ombri {

void end_process(int status) {
  static std::atomic<bool> ending{false};
  if (ending.exchange(true))
    for (;;) ::pause();
  StagedFile::remove_uncommitted();
  end_by_pending_termination_signal();
  std::_Exit(status);
}

}  // namespace ombri
