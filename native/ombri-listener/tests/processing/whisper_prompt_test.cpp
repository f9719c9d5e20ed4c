#include "processing/whisper_prompt.hpp"

#include <gtest/gtest.h>
#include <whisper.h>

#include <string>
#include <vector>

#include "tiny_whisper_model.hpp"

namespace ombri {
namespace {

using test::tiny_whisper_model;
using test::TinyVocabulary;

std::vector<whisper_token> whisper_tokens(whisper_context* context, const std::string& text) {
  std::vector<whisper_token> tokens(text.size() + 1);
  tokens.resize(static_cast<std::size_t>(
      std::max(whisper_tokenize(context, text.c_str(), tokens.data(), static_cast<int>(tokens.size())), 0)));
  return tokens;
}

// whisper.cpp decodes with the tokens handed over, not the text: the last
// of those its own tokenizer gives the whole prompt, as many as it reads.
TEST(HandOverPrompt, WhisperGetsTheTokensItsDecoderReads) {
  whisper_context* context = whisper_init_from_file_with_params_no_state(
      tiny_whisper_model(TinyVocabulary::pieces).c_str(), whisper_context_default_params());
  ASSERT_NE(context, nullptr);
  std::string prompt;
  for (int i = 0; prompt.size() < 64 * 1024; ++i)
    prompt += " w" + std::to_string(i % 977) + "'s ab\t1!? \xC3\xA9\xE4\xB8\x80\xE4\xB8\x81";
  const auto whole = whisper_tokens(context, prompt);
  ASSERT_GT(whole.size(), 223u);

  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.initial_prompt = prompt.c_str();
  std::vector<whisper_token> tokens;
  hand_over_prompt(context, params, tokens);
  EXPECT_EQ(params.initial_prompt, nullptr);
  ASSERT_EQ(params.prompt_tokens, tokens.data());
  // The 448 tokens of text context, halved, less one.
  EXPECT_EQ(tokens, std::vector<whisper_token>(whole.end() - 223, whole.end()));
  EXPECT_EQ(params.prompt_n_tokens, 223);

  params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  hand_over_prompt(context, params, tokens);
  EXPECT_EQ(params.initial_prompt, nullptr);
  EXPECT_EQ(params.prompt_tokens, nullptr);
  EXPECT_EQ(params.prompt_n_tokens, 0);
  whisper_free(context);
}

}  // namespace
}  // namespace ombri
