#include "base/process_end.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "base/staged_file.hpp"
#include "test_support.hpp"

namespace ombri {
namespace {

using test::names_in;
using test::TempDir;

// A worker's file in the making, held while another thread ends the process.
[[noreturn]] void end_while_a_file_is_staged(const std::string& destination) {
  auto staged = StagedFile::create(destination, "test");
  if (!staged) std::_Exit(3);
  std::thread([] { end_process(5); }).join();
  std::_Exit(4);
}

TEST(ProcessEndDeathTest, RemovesTheFilesNotYetCommitted) {
  TempDir dir;
  EXPECT_EXIT(end_while_a_file_is_staged(dir.file("out.wav")), ::testing::ExitedWithCode(5), "");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace ombri
