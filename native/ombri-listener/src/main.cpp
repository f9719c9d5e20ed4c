#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "base/process_end.hpp"
#include "fixture/fixture.hpp"
#include "listener/run.hpp"

namespace {

void report_failure(const std::string& text) { std::fprintf(stderr, "ombri-listener failed: %s\n", text.c_str()); }

}  // namespace

// Every exit goes through end_process: detached workers may still run, so
// nothing is torn down under them.
int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);

  if (!args.empty() && args.front() == "--input-wav") {
    if (auto done = ombri::run_input_wav_mode(args); !done) {
      report_failure(done.error());
      ombri::end_process(2);
    }
    ombri::end_process(0);
  }

  if (auto done = ombri::run(); !done) {
    report_failure(done.error());
    ombri::end_process(1);
  }
  ombri::end_process(0);
}
