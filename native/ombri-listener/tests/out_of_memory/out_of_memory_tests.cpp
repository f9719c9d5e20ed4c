// Allocations that fail, on each thread of the listener that allocates for a
// request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "listener/commands.hpp"
#include "protocol/event_channel.hpp"
#include "protocol/request_loop.hpp"
#include "protocol/shared_stdout.hpp"
#include "refused_allocations.hpp"
#include "test_support.hpp"
#include "wav/wav_writer.hpp"

namespace ombri {
namespace {

using test::file_text;
using test::RefuseAllocations;

// Two places where memory runs out in serve_requests: reading a line of more than 1 MiB, and a
// handler that throws std::bad_alloc. Either one ends the loop with "out of memory" before the
// second request is read.
TEST(OutOfMemory, EndsTheRequestLoopWithItsError) {
  // The id alone is 1 << 20 bytes, four times the 256 KiB given to RefuseAllocations below.
  const std::string big_line = "{\"id\":\"" + std::string(1 << 20, 'a') + "\",\"cmd\":\"status\"}\n";
  const struct {
    const char* name;
    std::string input;
    // When true, the handler throws on its first request instead of answering it.
    bool handler_throws;
  } cases[] = {
      {"reading a line", big_line + "{\"id\":\"1\"}\n", false},
      {"in the handler", "{\"id\":\"1\"}\n{\"id\":\"2\"}\n", true},
  };
  for (const auto& c : cases) {
    std::FILE* input = std::tmpfile();
    std::fputs(c.input.c_str(), input);
    std::rewind(input);
    std::FILE* output = std::tmpfile();
    int handled = 0;
    // Assigned inside the scope below, so that the checks run after the refusal has ended.
    Result<void> served{};
    LoopTurn loop;
    {
      // The refusal ends with this scope, so the checks and fclose below allocate normally.
      RefuseAllocations refuse(256 * 1024);
      served = serve_requests(
          fileno(input), make_shared_stdout(fileno(output)),
          [&](CommandOutcome& outcome, const Json&) {
            ++handled;
            if (c.handler_throws) throw std::bad_alloc();
            outcome.response = Json("handled");
          },
          loop);
    }
    ASSERT_FALSE(served) << c.name;
    EXPECT_EQ(served.error(), "out of memory") << c.name;
    // The handler runs zero times when reading fails and exactly once when it throws, which shows
    // that the loop stops instead of going on to the second line.
    EXPECT_EQ(handled, c.handler_throws ? 1 : 0) << c.name;
    // Not even an error response is written to the output.
    EXPECT_EQ(file_text(output), "") << c.name;
    std::fclose(input);
    std::fclose(output);
  }
}

// A value the writer thread cannot format is lost like one it cannot write;
// the thread and the lock live on for the next value.
TEST(OutOfMemory, WriterThreadDropsTheValueAndGoesOn) {
  std::FILE* output = std::tmpfile();
  const SharedStdout out = make_shared_stdout(fileno(output));
  auto [sender, receiver] = make_event_channel();
  // A 1 MiB string, which cannot be formatted while only 512 KiB may be allocated; the small value
  // after it can.
  sender.send(Json(std::string(1 << 20, 'x')));
  sender.send(Json("small"));
  {
    RefuseAllocations refuse(512 * 1024);
    std::thread writer(write_events, out, std::move(receiver));
    { auto gone = std::move(sender); }
    writer.join();
  }
  EXPECT_EQ(file_text(output), "\"small\"\n");
  // Once the refusal has ended, a response can still be written through the same SharedStdout, so
  // the writer thread left its lock free.
  ASSERT_TRUE(write_response(out, Json(1)));
  std::fclose(output);
}

TEST(OutOfMemory, EnhanceWorkerAnswersWithAnError) {
  test::TempDir dir;
  const std::string input = dir.file("in.wav");
  {
    auto writer = WavWriter::create(input, 1, 48000);
    ASSERT_TRUE(writer.ok());
    // 4800 samples at 48 kHz, 0.1 s of mono audio.
    for (int i = 0; i < 4800; ++i) ASSERT_TRUE(writer->write_sample(100).ok());
    ASSERT_TRUE(writer->finalize().ok());
  }
  auto [sender, receiver] = make_event_channel();
  std::optional<Json> answer;
  {
    RuntimeState state(std::move(sender));
    const Json request{{"id", "e"}, {"cmd", "enhance"}, {"args", {{"input", input}, {"output", dir.file("out.wav")}}}};
    CommandOutcome outcome;
    // The worker's file buffers are 8192 bytes; the request and its answer are far smaller.
    RefuseAllocations refuse(8192);
    // The response stays null because enhance answers from its worker through the event channel,
    // which is received below.
    handle_command(outcome, request, state);
    EXPECT_TRUE(outcome.response.is_null());
    // The answer is received before the scope ends, so the worker does all its allocating while
    // the refusal holds.
    answer = receiver.receive();
  }
  ASSERT_TRUE(answer);
  EXPECT_EQ(to_json_text(*answer),
            R"({"error":{"code":"enhance_failed","message":"out of memory"},"id":"e","ok":false})");
}

}  // namespace
}  // namespace ombri
