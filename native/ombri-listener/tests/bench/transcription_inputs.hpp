#pragma once
// What the transcription benchmarks transcribe: OMBRI_BENCH_MODEL and
// OMBRI_BENCH_AUDIO (any WAV file) choose a real model and recording; by
// default a tiny model of the tests runs on 2.75 s of generated audio,
// which it decodes as one known segment.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "processing/transcribe.hpp"
#include "processing/transcribe_audio.hpp"
#include "tiny_whisper_model.hpp"
#include "wav/wav_writer.hpp"

namespace ombri::bench {

class TranscriptionInputs {
 public:
  explicit TranscriptionInputs(test::TinyVocabulary vocabulary) {
    if (model.empty()) model = test::tiny_whisper_model(vocabulary);
    if (audio.empty()) {
      generated_ = "/tmp/ombri-transcribe-bench-" + std::to_string(getpid()) + ".wav";
      auto writer = WavWriter::create(generated_, 1, 16000);
      for (int i = 0; i < 44000; ++i) (void)writer->write_sample(static_cast<std::int16_t>(8000 * std::sin(i * 0.05)));
      (void)writer->finalize();
      audio = generated_;
    }
    if (auto read = read_wav_mono_16k(audio)) buffer = std::move(*read);
  }
  ~TranscriptionInputs() {
    if (!generated_.empty()) std::remove(generated_.c_str());
  }
  TranscriptionInputs(const TranscriptionInputs&) = delete;
  TranscriptionInputs& operator=(const TranscriptionInputs&) = delete;

  std::string model = from_environment("OMBRI_BENCH_MODEL");
  std::string audio = from_environment("OMBRI_BENCH_AUDIO");
  std::vector<float> buffer;  // the audio as whisper.cpp gets it

 private:
  static std::string from_environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
  }

  std::string generated_;
};

// Made at the first call, of the tiny model of that call's `vocabulary`.
inline const TranscriptionInputs& transcription_inputs(test::TinyVocabulary vocabulary = test::TinyVocabulary::words) {
  static const TranscriptionInputs shared(vocabulary);
  return shared;
}

// whisper.cpp alone, as a request runs it: the model loaded, a state made,
// the inputs' audio transcribed with the listener's parameters and the
// prompt's `tokens` (none when empty), and everything released.
inline int run_whisper_alone(const TranscriptionInputs& in, const std::vector<whisper_token>& tokens = {}) {
  whisper_context* context =
      whisper_init_from_file_with_params_no_state(in.model.c_str(), transcription_context_params());
  whisper_state* state = whisper_init_state(context);
  whisper_full_params params = *transcription_full_params(std::nullopt, std::nullopt);
  (void)choose_language(context, params);
  params.prompt_tokens = tokens.empty() ? nullptr : tokens.data();
  params.prompt_n_tokens = static_cast<int>(tokens.size());
  const int code =
      whisper_full_with_state(context, state, params, in.buffer.data(), static_cast<int>(in.buffer.size()));
  whisper_free_state(state);
  whisper_free(context);
  return code;
}

}  // namespace ombri::bench
