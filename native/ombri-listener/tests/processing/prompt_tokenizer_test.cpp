#include "processing/prompt_tokenizer.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "processing/whisper_prompt.hpp"
#include "tiny_whisper_model.hpp"

namespace ombri {
namespace {

using test::tiny_whisper_model;
using test::TinyVocabulary;
using Tokens = std::vector<std::int32_t>;

// whisper.cpp's decoder reads this many tokens of a prompt.
constexpr std::size_t kRead = 223;
constexpr std::size_t kAll = SIZE_MAX;

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::vector<std::string> characters(char32_t first, char32_t last) {
  std::vector<std::string> out;
  for (char32_t c = first; c <= last; ++c) out.push_back(utf8(c));
  return out;
}

// The kinds of text a prompt is made of: the scripts of the piece
// vocabulary (tools/make_tiny_whisper_model.py) and a few characters more,
// and every class of whisper.cpp's word pattern with its edges.
struct Kind {
  const char* name;
  std::vector<std::string> characters;
};

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all = [] {
    std::vector<std::string> japanese = characters(0x3041, 0x3096);
    const auto katakana = characters(0x30A1, 0x30FA);
    japanese.insert(japanese.end(), katakana.begin(), katakana.end());
    return std::vector<Kind>{
        {"Chinese", characters(0x4E00, 0x4E00 + 320)},
        {"Japanese", japanese},
        {"Thai", characters(0x0E01, 0x0E4E)},
        {"emoji", characters(0x1F600, 0x1F64F)},
        {"digits", {"0", "1", "2", "7", "9"}},
        {"letters", {"a", "a", "a", "b", "z", "Q"}},
        {"blanks and newlines", {" ", " ", " ", "\n", "\n", "\t", "\r", "\v", "\f"}},
        {"other", {"!", "?", ".", "'", "\xC3\xA9", "\xE3\x80\x82", "\xC2\xA0"}},
        {"words",
         {"it's", " we'll", " 'd", "don't", " they're", " I've", "I'm", "x'", "'", " Ana", " 12", "!!", " \xE3\x81\x82",
          "  "}},
    };
  }();
  return all;
}

std::string run_of(const Kind& kind, std::size_t bytes, std::mt19937& random) {
  std::uniform_int_distribution<std::size_t> pick(0, kind.characters.size() - 1);
  std::string text;
  while (text.size() < bytes) text += kind.characters[pick(random)];
  return text;
}

struct Model {
  TinyVocabulary vocabulary;
  const char* name;
  whisper_context* context;
  PromptTokenizer tokenizer;
};

struct Reference {
  const Model& model;
  std::string text;
  Tokens tokens;
};

// Fills in whisper.cpp's tokens of each text, on as many threads as the
// machine has, each with a stack of 64 MiB: its word pattern's matcher
// recurses once per byte of a word, more deeply under the sanitizers.
void tokenize_with_whisper(std::vector<Reference>& references) {
  std::atomic<std::size_t> next{0};
  std::function<void()> work = [&] {
    for (std::size_t i; (i = next++) < references.size();) {
      auto& r = references[i];
      r.tokens.resize(r.text.size() + 1);
      const int count =
          whisper_tokenize(r.model.context, r.text.c_str(), r.tokens.data(), static_cast<int>(r.tokens.size()));
      r.tokens.resize(static_cast<std::size_t>(std::max(count, 0)));
    }
  };
  // Once here first: libstdc++ notes the characters of whisper.cpp's word
  // pattern as it compiles it, lazily, in a table the threads would
  // otherwise all write at once.
  if (!references.empty()) whisper_token_count(references.front().model.context, "x");
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, std::size_t{64} << 20);
  std::vector<pthread_t> threads;
  for (unsigned i = 0; i < std::max(std::thread::hardware_concurrency(), 1u); ++i) {
    pthread_t thread;
    const auto run = [](void* work) -> void* {
      (*static_cast<std::function<void()>*>(work))();
      return nullptr;
    };
    if (pthread_create(&thread, &attributes, run, &work) == 0) threads.push_back(thread);
  }
  pthread_attr_destroy(&attributes);
  ASSERT_FALSE(threads.empty());
  for (const auto thread : threads) pthread_join(thread, nullptr);
}

Tokens last(const Tokens& tokens, std::size_t keep) {
  return Tokens(tokens.end() - static_cast<std::ptrdiff_t>(std::min(keep, tokens.size())), tokens.end());
}

// Each text tokenizes as whisper.cpp tokenizes it: the whole, its last
// token and the end that the decoder reads.
void expect_whisper_tokens(std::vector<Reference> references) {
  tokenize_with_whisper(references);
  for (const auto& r : references) {
    for (const std::size_t keep : {kAll, std::size_t{1}, kRead}) {
      SCOPED_TRACE(testing::Message() << r.model.name << ", keeping " << keep << ", " << r.text.size() << " bytes: \""
                                      << r.text.substr(0, 100) << '"');
      EXPECT_EQ(r.model.tokenizer.last_tokens(r.text, keep), last(r.tokens, keep));
    }
  }
}

// whisper.cpp's own tokenizer is the reference, on every vocabulary of the
// tiny models: words only (most bytes begin no token), blanks (texts that
// several tokens share), English-only, a token for every byte, and
// thousands of pieces of up to 64 bytes.
class PromptTokenizerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);  // "unknown token", once per byte
    const std::pair<TinyVocabulary, const char*> vocabularies[] = {{TinyVocabulary::words, "words"},
                                                                   {TinyVocabulary::blank, "blank"},
                                                                   {TinyVocabulary::english_only, "English-only"},
                                                                   {TinyVocabulary::bytes, "bytes"},
                                                                   {TinyVocabulary::pieces, "pieces"}};
    for (const auto& [vocabulary, name] : vocabularies) {
      whisper_context* context = whisper_init_from_file_with_params_no_state(tiny_whisper_model(vocabulary).c_str(),
                                                                             whisper_context_default_params());
      ASSERT_NE(context, nullptr) << name;
      models_.push_back({vocabulary, name, context, prompt_tokenizer(context)});
    }
  }
  static void TearDownTestSuite() {
    for (auto& model : models_) whisper_free(model.context);
    models_.clear();
    whisper_log_set(nullptr, nullptr);
  }

  static std::vector<Model> models_;
};

std::vector<Model> PromptTokenizerTest::models_;

TEST_F(PromptTokenizerTest, ShortTextsOfEveryKindTokenizeAsWhisperTokenizesThem) {
  std::mt19937 random(11);
  std::uniform_int_distribution<std::size_t> kind(0, kinds().size() - 1);
  std::uniform_int_distribution<std::size_t> bytes(1, 12);
  std::vector<Reference> references;
  for (const auto& model : models_) references.push_back({model, "", {}});
  for (int round = 0; round < 300; ++round) {
    std::string text;
    while (text.size() < 64) text += run_of(kinds()[kind(random)], bytes(random), random);
    for (const auto& model : models_) references.push_back({model, text, {}});
  }
  expect_whisper_tokens(std::move(references));
}

// Runs that whisper.cpp takes as one word or as one run of white space, of
// one byte to 8 KiB, alone, between words, and at either end of a prompt.
// whisper.cpp takes seconds for a word of 8 KiB: those go to the two
// vocabularies with a token for every byte, between words.
TEST_F(PromptTokenizerTest, RunsOfEveryKindUpTo8KiBTokenizeAsWhisperTokenizesThem) {
  std::mt19937 random(5);
  std::vector<Reference> references;
  for (const auto& kind : kinds()) {
    for (const std::size_t bytes : {1, 2, 3, 63, 64, 65, 700, 8192}) {
      const std::string run = run_of(kind, bytes, random);
      std::vector<std::string> texts = {"Meeting notes: " + run + " and 12 items, it's done."};
      if (bytes < 8192) texts.insert(texts.end(), {run, "x'" + run, run + "  \t 'll"});
      for (const auto& text : texts)
        for (const auto& model : models_)
          if (bytes < 8192 || model.vocabulary == TinyVocabulary::bytes || model.vocabulary == TinyVocabulary::pieces)
            references.push_back({model, text, {}});
    }
  }
  expect_whisper_tokens(std::move(references));
}

}  // namespace
}  // namespace ombri
