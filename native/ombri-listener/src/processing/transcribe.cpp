/*
 * Transcribes one WAV file with whisper.cpp. transcribe_wav checks both paths and reads the audio
 * as 16 kHz mono. run_whisper then loads the model and a fresh decoding state, builds greedy
 * CPU-only parameters, fits the language to the model, and hands the prompt over as tokens before
 * decoding. The segments are copied out of the state, and transcription_result joins their cleaned
 * texts into the JSON answer. The parameters point into the caller's language and prompt strings
 * and into a local token vector, so all of them must outlive whisper_full_with_state.
 */
#include "processing/transcribe.hpp"

#include <sys/stat.h>
#include <whisper.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string_view>
#include <thread>

#include "base/path_status.hpp"
#include "base/utf8.hpp"
#include "processing/transcribe_audio.hpp"
#include "processing/whisper_prompt.hpp"

namespace ombri {
namespace {

// This keeps the static_cast<int> of the buffer size in run_whisper lossless for any buffer no
// longer than kMaxTranscriptionSamples.
static_assert(kMaxTranscriptionSamples <= 2147483647, "whisper.cpp counts samples in a signed 32-bit int");

constexpr const char* kNoContext = "Failed to create a new whisper context.";

// Any error while asking counts as no, a path holding a NUL too: it names
// no file the system could be asked about.
bool is_regular_file(const std::string& path) {
  const auto status = path_status(path);
  // Both levels of the result must hold a value before st_mode is read; anything else gives false.
  return status && *status && S_ISREG((*status)->st_mode);
}

int computation_threads() {
  const unsigned logical = std::thread::hardware_concurrency();
  // hardware_concurrency reports 0 when it cannot tell, which falls back to 4; otherwise the count
  // is capped, so 16 logical cores give 8 threads and 6 give 6.
  return logical == 0 ? 4 : static_cast<int>(std::min(logical, 8u));
}

std::string full_failure_text(int code) {
  switch (code) {
    case -1:
      return "Failed to calculate the spectrogram for some reason.";
    case 7:
      return "Failed to run the encoder.";
    case 8:
      return "Failed to run the decoder.";
    // Any other code keeps its number in the text, so 3 gives "... Error code: 3".
    default:
      return "Generic whisper error. Varies depending on the function. Error code: " + std::to_string(code);
  }
}

}  // namespace

Result<void> choose_language(whisper_context* context, whisper_full_params& params) {
  // An English-only model has no language token and transcribes English
  // whatever it is asked. Left to detect, whisper.cpp would spend an encoder
  // pass and a decoder step on a language that the model never uses, and
  // report it.
  if (!whisper_is_multilingual(context)) {
    params.language = "en";
    return {};
  }
  // whisper.cpp looks the language up in its own table (codes and full names;
  // "auto" detects it): an unknown one would decode with a wrong token.
  const char* language = params.language;
  // Null or "auto" leaves detection to whisper.cpp, so only a named language is looked up.
  if (!language || std::string_view(language) == "auto") return {};
  if (whisper_lang_id(language) < 0)
    return ErrorText{std::string("Whisper does not know the language \"") + language + "\"."};
  return {};
}

whisper_context_params transcription_context_params() {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  params.dtw_n_top = -1;
  params.dtw_aheads = {0, nullptr};
  params.dtw_mem_size = 128u * 1024 * 1024;
  return params;
}

Result<whisper_full_params> transcription_full_params(const std::optional<std::string>& language,
                                                      const std::optional<std::string>& prompt) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.strategy = WHISPER_SAMPLING_GREEDY;
  params.greedy.best_of = 1;
  params.n_threads = computation_threads();
  params.translate = false;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.suppress_blank = true;
  params.suppress_nst = true;
  params.detect_language = false;
  params.language = nullptr;  // null: whisper.cpp detects the spoken language
  params.initial_prompt = nullptr;
  // The pointers go straight into the caller's strings. A NUL would make c_str() cut the text
  // short, so it is refused rather than sent truncated.
  if (language && !is_blank(*language)) {
    if (language->find('\0') != std::string::npos) return ErrorText{"Language contains null byte"};
    params.language = language->c_str();
  }
  if (prompt && !is_blank(*prompt)) {
    if (prompt->find('\0') != std::string::npos) return ErrorText{"Initial prompt contains null byte"};
    params.initial_prompt = prompt->c_str();
  }
  return params;
}

namespace {

// A decoding state together with the context it belongs to: the state is
// freed first, the context when its last holder lets go.
struct WhisperRun {
  // This is declared before state, so the state is destroyed first (members die in reverse order)
  // while its context is still alive.
  std::shared_ptr<whisper_context> context;
  std::unique_ptr<whisper_state, decltype(&whisper_free_state)> state{nullptr, &whisper_free_state};
};

Result<WhisperRun> start_whisper(const std::string& model_path) {
  // The context is loaded without a state, and the state is made separately into the WhisperRun,
  // which frees both on every return path.
  whisper_context* raw =
      whisper_init_from_file_with_params_no_state(model_path.c_str(), transcription_context_params());
  if (!raw) return ErrorText{std::string("Could not load the Whisper model: ") + kNoContext};
  WhisperRun run;
  run.context = std::shared_ptr<whisper_context>(raw, &whisper_free);
  run.state.reset(whisper_init_state(raw));
  if (!run.state) return ErrorText{std::string("Could not initialize Whisper: ") + kNoContext};
  return run;
}

Result<Json> run_whisper(const std::string& model_path, const std::vector<float>& buffer,
                         const std::optional<std::string>& language, const std::optional<std::string>& prompt) {
  auto run = start_whisper(model_path);
  if (!run) return ErrorText{run.error()};
  whisper_context* context = run->context.get();
  whisper_state* state = run->state.get();
  auto params = transcription_full_params(language, prompt);
  if (!params) return ErrorText{params.error()};
  // choose_language needs the loaded context, so a bad language is reported only after the model
  // loads and the NUL checks pass.
  if (auto chosen = choose_language(context, *params); !chosen) return ErrorText{chosen.error()};
  // params.prompt_tokens will point into this vector, which must stay alive until
  // whisper_full_with_state returns; being local to this function, it does.
  std::vector<whisper_token> prompt_tokens;
  hand_over_prompt(context, *params, prompt_tokens);

  const int code = whisper_full_with_state(context, state, *params, buffer.data(), static_cast<int>(buffer.size()));
  if (code != 0) return ErrorText{"Whisper transcription failed: " + full_failure_text(code)};

  std::vector<WhisperSegment> segments;
  const int count = whisper_full_n_segments_from_state(state);
  for (int i = 0; i < count; ++i) {
    const char* text = whisper_full_get_segment_text_from_state(state, i);
    // A null text becomes empty, and transcription_result then drops that segment.
    segments.push_back({text ? text : "", whisper_full_get_segment_t0_from_state(state, i),
                        whisper_full_get_segment_t1_from_state(state, i)});
  }

  std::optional<std::string> detected;
  // A negative id leaves the language null in the result.
  if (const int id = whisper_full_lang_id_from_state(state); id >= 0) {
    const char* code_text = whisper_lang_str(id);
    if (code_text && *code_text) detected = code_text;
  }
  return transcription_result(segments, detected, buffer.size());
}

}  // namespace

Result<Json> transcription_result(const std::vector<WhisperSegment>& segments,
                                  const std::optional<std::string>& language, std::size_t buffer_samples) {
  Json kept = Json::array();
  std::string joined;
  for (const auto& segment : segments) {
    // The text is first made valid UTF-8 and then trimmed. Times arrive in 10 ms units, so t0 =
    // 250 becomes a start of 2.5 s.
    const std::string valid = to_utf8_lossy(segment.text);
    const std::string_view text = trim_unicode_whitespace(valid);
    if (text.empty()) continue;
    kept.push_back(Json{{"text", text},
                        {"start", static_cast<double>(segment.t0) / 100.0},
                        {"end", static_cast<double>(segment.t1) / 100.0}});
    // The trimmed segment texts are joined with one space between them and none at either end.
    if (!joined.empty()) joined.push_back(' ');
    joined.append(text);
  }
  // Speech counts as found only when at least one segment has text left after trimming.
  if (joined.empty()) return ErrorText{"Whisper did not detect any speech in this audio."};
  return Json{{"text", joined},
              {"language", optional_text(language)},
              {"durationSeconds", static_cast<double>(buffer_samples) / 16000.0},
              {"segments", std::move(kept)}};
}

Result<Json> transcribe_wav(const std::string& model_path, const std::string& audio_path,
                            const std::optional<std::string>& language, const std::optional<std::string>& prompt) {
  // The model is checked first, so when both files are missing the model is the one reported.
  if (!is_regular_file(model_path)) return ErrorText{"The selected Whisper model is not installed."};
  if (!is_regular_file(audio_path)) return ErrorText{"The transcription audio file was not found."};
  // A worker thread must not end the process on a buffer the machine cannot hold.
  try {
    auto buffer = read_wav_mono_16k(audio_path);
    if (!buffer) return ErrorText{buffer.error()};
    if (buffer->empty()) return ErrorText{"Cannot transcribe an empty audio file."};
    zero_unusable_samples(*buffer);
    return run_whisper(model_path, *buffer, language, prompt);
  } catch (const std::bad_alloc&) {
    return ErrorText{"There is not enough memory to transcribe this audio."};
  }
}

}  // namespace ombri
