/*
 * Tests transcribe_wav from end to end on the tiny generated whisper models, and
 * transcription_result, which turns timed segments into the answer's JSON. The speech comes from
 * espeak-ng and sox and is cut so that it resamples to 44000 samples at 16 kHz, the length for
 * which the tiny model's decoding is known: one segment "w1000" from 0.5 s to 2.7 s. The tests
 * check which language is answered and whether detection ran, which they read from whisper.cpp's
 * log. They also check how prompts of any length and unusable float samples are handled, and the
 * exact error, with its precedence, for each bad input.
 */
#include "processing/transcribe.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "processing/transcribe_audio.hpp"
#include "sample_bytes.hpp"
#include "test_support.hpp"
#include "tiny_whisper_model.hpp"
#include "wav_test_files.hpp"

namespace ombri {
namespace {

using test::hand_wav_file;
using test::le16;
using test::read_with_sndfile;
using test::sox_wav;
using test::TempDir;
using test::tiny_whisper_model;
using test::TinyVocabulary;

// Segment times are in hundredths of a second (150 gives 1.5) and the duration is in samples at 16
// kHz (56000 gives 3.5 s). Each text is trimmed, the blank second segment is dropped, and the
// whole text joins the kept segments with one space. A start of -5 gives -0.05, so no clamping is
// done, and a byte that is not valid UTF-8 is replaced in both the segment and the joined text.
TEST(TranscriptionResult, KeepsTrimmedTextSegmentsInSeconds) {
  auto result = transcription_result(
      {{" Hello", 0, 150}, {" \t ", 150, 200}, {"world. ", 200, 351}, {"bad \xff byte", -5, 360000}}, "en", 56000);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(to_json_text(*result),
            "{\"durationSeconds\":3.5,\"language\":\"en\",\"segments\":["
            "{\"end\":1.5,\"start\":0.0,\"text\":\"Hello\"},"
            "{\"end\":3.51,\"start\":2.0,\"text\":\"world.\"},"
            "{\"end\":3600.0,\"start\":-0.05,\"text\":\"bad \xEF\xBF\xBD byte\"}],"
            "\"text\":\"Hello world. bad \xEF\xBF\xBD byte\"}");

  // With no language given, the "language" key is still present but holds null.
  auto without_language = transcription_result({{"x", 0, 1}}, std::nullopt, 1);
  ASSERT_TRUE(without_language);
  EXPECT_TRUE((*without_language)["language"].is_null());

  // When every segment is blank, including one that is white space outside ASCII, the result is
  // the no-speech error rather than an empty text.
  auto blank = transcription_result({{"  ", 0, 100}, {"\xe3\x80\x80", 100, 200}}, "en", 16000);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Whisper did not detect any speech in this audio.");
}

// 2.75 s of speech from espeak-ng at its own rate (22050 Hz): 44000 samples
// at 16 kHz, the length for which the tiny model's decoding is known.
std::string speech_wav(const TempDir& dir) {
  const auto spoken = dir.file("spoken.wav");
  const auto path = dir.file("speech.wav");
  // espeak-ng writes at its own 22050 Hz rate, which the next step relies on.
  EXPECT_EQ(std::system(("espeak-ng -w " + spoken + " 'Hello there, this is the weekly planning meeting.'").c_str()),
            0);
  // "pad 0 1" appends one second of silence so there are always enough samples, and "trim 0
  // 60638s" keeps exactly 60638 samples. At 22050 Hz that resamples to 60638 × 16000 / 22050 ≈
  // 44000 samples, as checked below.
  EXPECT_EQ(std::system(("sox " + spoken + " " + path + " pad 0 1 trim 0 60638s").c_str()), 0);
  return path;
}

TEST(TranscribeWav, RunsWhisperOnTheTinyModel) {
  TempDir dir;
  const auto audio = speech_wav(dir);
  const auto source = read_with_sndfile(audio);
  ASSERT_EQ(source.rate, 22050);
  ASSERT_EQ(resampled_length(source.samples.size(), 22050), 44000u);

  // The tiny model detects German and emits token 1000 between the
  // timestamps 0.50 s and 2.70 s (see tools/make_tiny_whisper_model.py).
  auto result = transcribe_wav(tiny_whisper_model(), audio, std::nullopt, "  ");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(to_json_text(*result),
            "{\"durationSeconds\":2.75,\"language\":\"de\","
            "\"segments\":[{\"end\":2.7,\"start\":0.5,\"text\":\"w1000\"}],\"text\":\"w1000\"}");
}

TEST(TranscribeWav, TheGivenLanguageGoesToWhisperUntrimmed) {
  TempDir dir;
  const auto audio = speech_wav(dir);
  // The explicit language is answered as given instead of being detected, while the decoded text
  // stays the same.
  auto french = transcribe_wav(tiny_whisper_model(), audio, "fr", "Planning meeting.");
  ASSERT_TRUE(french) << french.error();
  EXPECT_EQ((*french)["language"], "fr");
  EXPECT_EQ((*french)["text"], "w1000");
  // "auto" asks whisper.cpp to detect the language.
  auto detected = transcribe_wav(tiny_whisper_model(), audio, "auto", std::nullopt);
  ASSERT_TRUE(detected) << detected.error();
  EXPECT_EQ((*detected)["language"], "de");
}

// Whether whisper.cpp ran its language detection, read from its log while
// this lives; the log goes nowhere else meanwhile.
class DetectionLog {
 public:
  // Installs record with this object as the log's user data; the destructor sets the log back to
  // nullptr, so at most one DetectionLog should be alive at a time.
  DetectionLog() { whisper_log_set(&DetectionLog::record, this); }
  ~DetectionLog() { whisper_log_set(nullptr, nullptr); }
  DetectionLog(const DetectionLog&) = delete;
  DetectionLog& operator=(const DetectionLog&) = delete;

  // Whether it ran since the last call.
  bool take() { return detected_.exchange(false); }

 private:
  // Any log line that contains this phrase counts as a detection; every other line is dropped.
  static void record(ggml_log_level, const char* text, void* self) {
    if (std::strstr(text, "auto-detected language")) static_cast<DetectionLog*>(self)->detected_ = true;
  }
  // Atomic because record runs from whisper.cpp's logging while take is called from the test.
  std::atomic<bool> detected_{false};
};

// An English-only model has no language token: it transcribes English, and a
// detection would only cost time and name a language it never used ("nl"
// for the tiny one).
TEST(TranscribeWav, TheLanguageAnsweredAndWhetherItIsDetected) {
  TempDir dir;
  const auto audio = speech_wav(dir);
  const struct {
    TinyVocabulary model;
    std::optional<std::string> language;
    std::string answered;
    bool detected;
  } cases[] = {
      {TinyVocabulary::english_only, std::nullopt, "en", false},
      {TinyVocabulary::english_only, "", "en", false},
      {TinyVocabulary::english_only, " \t", "en", false},
      {TinyVocabulary::english_only, "auto", "en", false},
      {TinyVocabulary::words, " ", "de", true},
      {TinyVocabulary::words, "auto", "de", true},
  };
  // One log serves all cases, and take resets it between them.
  DetectionLog log;
  for (const auto& c : cases) {
    // Names the case in failure messages: the kind of model and the language, quoted so that
    // blanks can be seen.
    SCOPED_TRACE(std::string(c.model == TinyVocabulary::english_only ? "English-only, " : "multilingual, ") +
                 (c.language ? "\"" + *c.language + "\"" : "no language"));
    auto result = transcribe_wav(tiny_whisper_model(c.model), audio, c.language, std::nullopt);
    ASSERT_TRUE(result) << result.error();
    // The English-only model answers "en" whatever language it is given and never detects. The
    // multilingual model detects "de" when the language is blank or "auto".
    EXPECT_EQ((*result)["language"], c.answered);
    EXPECT_EQ((*result)["text"], "w1000");
    EXPECT_EQ(log.take(), c.detected);
  }
}

// A language missing from whisper.cpp's table, blanks included, would make a
// multilingual model decode with a wrong token; an English-only model has no
// language token and ignores it.
TEST(TranscribeWav, OnlyAMultilingualModelRefusesALanguageWhisperDoesNotKnow) {
  TempDir dir;
  const auto audio = speech_wav(dir);
  // Padded, unknown, upper-case and regional codes are all refused by the multilingual model, and
  // each refusal quotes the language untrimmed.
  for (const std::string language : {" fr ", " en", "xx", "EN", "en-US"}) {
    SCOPED_TRACE(language);
    auto refused = transcribe_wav(tiny_whisper_model(), audio, language, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Whisper does not know the language \"" + language + "\".");

    // The same languages pass on the English-only model, and its result matches the default one
    // exactly.
    auto english = transcribe_wav(tiny_whisper_model(TinyVocabulary::english_only), audio, language, std::nullopt);
    ASSERT_TRUE(english) << english.error();
    EXPECT_EQ(to_json_text(*english),
              "{\"durationSeconds\":2.75,\"language\":\"en\","
              "\"segments\":[{\"end\":2.7,\"start\":0.5,\"text\":\"w1000\"}],\"text\":\"w1000\"}");
  }
}

// Not-a-number, infinite or absurdly large samples in a float file would
// keep whisper.cpp decoding for many minutes; as zeros they decode like the
// rest of the audio.
TEST(TranscribeWav, UnusableFloatSamplesDecodeAsSilence) {
  TempDir dir;
  // 44000 samples, 2.75 s at 16 kHz, of a sine wave at amplitude 0.25, like the generated
  // benchmark audio.
  std::vector<float> samples(44000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.25f * std::sin(static_cast<float>(i) * 0.05f);
  const float inf = std::numeric_limits<float>::infinity();
  // One NaN, both infinities and a very large finite value, spread through the audio.
  samples[1000] = std::nanf("");
  samples[15000] = inf;
  samples[30000] = -inf;
  samples[40000] = 1e30f;
  // Format tag 3 with 32 bits and a block align of 4 is a mono WAV of IEEE floats at 16 kHz.
  const auto audio =
      hand_wav_file(dir, "f32.wav", {.format_tag = 3, .sample_rate = 16000, .block_align = 4, .bits = 32},
                    test::float_bytes(samples));
  auto result = transcribe_wav(tiny_whisper_model(), audio, std::nullopt, std::nullopt);
  ASSERT_TRUE(result) << result.error();
  // The output is identical to the clean sine's, so the four bad samples have been turned into
  // silence.
  EXPECT_EQ(to_json_text(*result),
            "{\"durationSeconds\":2.75,\"language\":\"de\","
            "\"segments\":[{\"end\":2.7,\"start\":0.5,\"text\":\"w1000\"}],\"text\":\"w1000\"}");
}

// whisper.cpp is handed the end of the prompt that it reads: what comes
// before, a word too long to tokenize included, costs nothing.
TEST(TranscribeWav, TakesAPromptOfAnyLength) {
  TempDir dir;
  const auto audio = speech_wav(dir);
  // A single 512 KiB word of 'x', followed by numbered words until the prompt reaches 1 MiB; only
  // the tail of the prompt is tokenized.
  std::string prompt(512 * 1024, 'x');
  for (int i = 0; prompt.size() < 1024 * 1024; ++i) prompt += " w" + std::to_string(i);
  auto result = transcribe_wav(tiny_whisper_model(), audio, std::nullopt, prompt);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["text"], "w1000");
}

TEST(TranscribeWav, BlankSegmentsAreNoSpeech) {
  TempDir dir;
  // The blank vocabulary decodes only blank segments, which transcription_result turns into the
  // no-speech error.
  auto result = transcribe_wav(tiny_whisper_model(TinyVocabulary::blank), speech_wav(dir), std::nullopt, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Whisper did not detect any speech in this audio.");
}

TEST(TranscribeWav, Errors) {
  TempDir dir;
  const auto model = tiny_whisper_model();
  // One second (16000 samples) of the constant 100, valid in every respect so that each case fails
  // for one reason only.
  const auto audio = sox_wav(dir, "short.wav", "signed-integer", 16, 1, 16000, le16(std::vector<int>(16000, 100)));
  // The header announces 2000 data bytes, but only three 16-bit samples (6 bytes) follow.
  const auto cut = hand_wav_file(dir, "cut.wav", {.announced_data_bytes = 2000}, le16({1, 2, 3}));
  const auto empty = sox_wav(dir, "empty.wav", "signed-integer", 16, 1, 16000, {});
  // 1000 samples at 16 kHz is 62.5 ms, less than 0.1 s.
  const auto blip = sox_wav(dir, "blip.wav", "signed-integer", 16, 1, 16000, le16(std::vector<int>(1000, 3000)));
  // Three bytes with a NUL in the middle, built with an explicit length so the NUL is kept.
  const std::string nul_text("e\0n", 3);
  // One word of 4097 bytes, used to show that an unknown language is still reported ahead of the
  // prompt's length.
  const std::string long_word(4097, 'x');
  const struct {
    const char* name;
    std::string model;
    std::string audio;
    std::optional<std::string> language;
    std::optional<std::string> prompt;
    std::string error;
  } cases[] = {
      {"missing model", dir.file("none.bin"), audio, {}, {}, "The selected Whisper model is not installed."},
      {"empty model path", "", audio, {}, {}, "The selected Whisper model is not installed."},
      {"directory as model", dir.file(""), audio, {}, {}, "The selected Whisper model is not installed."},
      {"NUL in the model path",
       model + std::string(1, '\0'),
       audio,
       {},
       {},
       "The selected Whisper model is not installed."},
      {"not a model",
       audio,
       audio,
       {},
       {},
       "Could not load the Whisper model: Failed to create a new whisper context."},
      {"missing audio", model, dir.file("none.wav"), {}, {}, "The transcription audio file was not found."},
      {"directory as audio", model, dir.file(""), {}, {}, "The transcription audio file was not found."},
      {"NUL in the audio path",
       model,
       audio + std::string(1, '\0') + "x",
       {},
       {},
       "The transcription audio file was not found."},
      {"empty audio", model, empty, {}, {}, "Cannot transcribe an empty audio file."},
      {"truncated audio", model, cut, {}, {}, "Failed to read enough bytes."},
      {"NUL in the language", model, audio, nul_text, {}, "Language contains null byte"},
      {"NUL in the prompt", model, audio, "en", nul_text, "Initial prompt contains null byte"},
      // An unknown language is judged by the model, after everything above.
      {"unknown language, missing audio",
       model,
       dir.file("none.wav"),
       " en",
       {},
       "The transcription audio file was not found."},
      {"unknown language, empty audio", model, empty, "xx", {}, "Cannot transcribe an empty audio file."},
      {"unknown language, not a model",
       audio,
       audio,
       " en",
       {},
       "Could not load the Whisper model: Failed to create a new whisper context."},
      {"unknown language, NUL in the prompt", model, audio, "xx", nul_text, "Initial prompt contains null byte"},
      {"unknown language", model, audio, "xx", {}, "Whisper does not know the language \"xx\"."},
      {"unknown language, a long word in the prompt", model, audio, "xx", long_word,
       "Whisper does not know the language \"xx\"."},
      {"under 0.1 s with a language", model, blip, "en", {}, "Whisper did not detect any speech in this audio."},
  };
  // Every case must fail with exactly its own message. The cases that combine faults show the
  // order: paths, the model file, audio reading and NUL checks come before the model judges the
  // language.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case calls transcribe_wav directly, so the message compared is the one the listener
    // would return.
    auto result = transcribe_wav(c.model, c.audio, c.language, c.prompt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
}

}  // namespace
}  // namespace ombri
