// What a prompt costs a transcription: transcribe_wav with prompts of
// several shapes, each as a multiple of the same transcription without one
// and of one with an ordinary prompt of English words, whose tokens the
// decoder reads as it reads any; whisper.cpp alone without a prompt and with
// those tokens, which is its own share; and the listener's share, the
// hand-over alone (the trie of the vocabulary made and the prompt
// tokenized). By default on the tests' tiny model whose vocabulary has a
// token for every byte and thousands of pieces of Chinese, Japanese and
// Thai, digits, blanks and letters (transcription_inputs.hpp chooses
// another model and audio).
#include <benchmark/benchmark.h>
#include <whisper.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "overhead_report.hpp"
#include "processing/transcribe.hpp"
#include "processing/whisper_prompt.hpp"
#include "transcription_inputs.hpp"

namespace {

constexpr std::size_t kMiB = 1 << 20;

std::string repeated(const std::string& unit, std::size_t bytes) {
  std::string text;
  while (text.size() + unit.size() <= bytes) text += unit;
  return text;
}

// A sentence of a meeting's notes, 38 characters without a blank.
const std::string kChinese = "我们今天的会议讨论了项目的进度和下一步的计划，大家同意在周五之前完成设计文档。";

struct Shape {
  const char* name;
  std::optional<std::string> prompt;
};

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"none", std::nullopt},
      {"words, 1 KiB", repeated("Planning meeting with Ana, 12 items! ", 1024)},
      {"words, 1 MiB", repeated("Planning meeting with Ana, 12 items! ", kMiB)},
      {"Chinese, 1400 characters", repeated(kChinese, 1400 * 3)},
      {"Chinese, 60000 characters", repeated(kChinese, 60000 * 3)},
      {"300000 digits", repeated("7", 300000)},
      {"a MiB of one character", repeated("中", kMiB)},
      {"a MiB of x", repeated("x", kMiB)},
  };
  return all;
}

const ombri::bench::TranscriptionInputs& inputs() {
  return ombri::bench::transcription_inputs(ombri::test::TinyVocabulary::pieces);
}

void BM_Transcribe(benchmark::State& state) {
  const auto& shape = shapes()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(shape.name);
  for (auto _ : state) {
    auto result = ombri::transcribe_wav(inputs().model, inputs().audio, std::nullopt, shape.prompt);
    if (!result) state.SkipWithError(result.error().c_str());
  }
}
BENCHMARK(BM_Transcribe)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// The tokens handed to whisper.cpp, its vocabulary's trie made for each.
void BM_HandOverPrompt(benchmark::State& state) {
  const auto& shape = shapes()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(shape.name);
  whisper_context* context =
      whisper_init_from_file_with_params_no_state(inputs().model.c_str(), ombri::transcription_context_params());
  for (auto _ : state) {
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.initial_prompt = shape.prompt ? shape.prompt->c_str() : nullptr;
    std::vector<whisper_token> tokens;
    ombri::hand_over_prompt(context, params, tokens);
    benchmark::DoNotOptimize(tokens.data());
  }
  whisper_free(context);
}
BENCHMARK(BM_HandOverPrompt)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

// whisper.cpp alone, as a request runs it (model load, state, transcription,
// release), without a prompt and with the tokens of 1 KiB of English words
// handed over beforehand: what its decoder spends on reading a prompt.
void BM_WhisperAlone(benchmark::State& state) {
  const auto& in = inputs();
  std::vector<whisper_token> tokens;
  if (state.range(0) != 0) {
    whisper_context* context =
        whisper_init_from_file_with_params_no_state(in.model.c_str(), ombri::transcription_context_params());
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.initial_prompt = shapes()[1].prompt->c_str();
    ombri::hand_over_prompt(context, params, tokens);
    whisper_free(context);
  }
  state.SetLabel(tokens.empty() ? "none" : std::to_string(tokens.size()) + " tokens");
  for (auto _ : state) benchmark::DoNotOptimize(ombri::bench::run_whisper_alone(in, tokens));
}
BENCHMARK(BM_WhisperAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);  // keep the figures readable
  const auto medians = ombri::bench::run_interleaved(argc, argv);
  const auto median = [&](const char* benchmark, std::size_t shape, const char* min_time) {
    const auto found =
        medians.find(std::string(benchmark) + "/" + std::to_string(shape) + "/min_time:" + min_time + "/real_time");
    return found == medians.end() ? 0.0 : found->second;
  };
  const double none = median("BM_Transcribe", 0, "1.000");
  const double words = median("BM_Transcribe", 1, "1.000");
  if (none == 0.0 || words == 0.0) return 0;
  // whisper.cpp's decoder reads up to 223 tokens of any prompt, English words
  // too: that is whisper.cpp's own cost, the same whatever the prompt's
  // shape; the hand-over is the listener's.
  std::printf(
      "\nA transcription with a prompt, as a multiple of one without and of one with 1 KiB of English\n"
      "words, and the listener's hand-over (target: at most 1.5 times a transcription without a prompt):\n");
  std::printf("  %-28s %12s %16s %14s %18s\n", "prompt", "x no prompt", "x words, 1 KiB", "hand-over, ms",
              "x no prompt, ours");
  const double alone = median("BM_WhisperAlone", 0, "1.000");
  const double alone_with_tokens = median("BM_WhisperAlone", 1, "1.000");
  if (alone > 0.0 && alone_with_tokens > 0.0)
    std::printf("  whisper.cpp alone, given the tokens of 1 KiB of words: %.2f times without a prompt\n",
                alone_with_tokens / alone);
  for (std::size_t i = 1; i < shapes().size(); ++i) {
    const double with = median("BM_Transcribe", i, "1.000");
    const double hand_over = median("BM_HandOverPrompt", i, "0.500");
    if (with > 0.0)
      std::printf("  %-28s %12.2f %16.2f %14.1f %18.2f\n", shapes()[i].name, with / none, with / words, hand_over,
                  (none + hand_over) / none);
  }
  return 0;
}
