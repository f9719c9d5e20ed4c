#include "processing/whisper_prompt.hpp"

#include <algorithm>
#include <string_view>

namespace ombri {

PromptTokenizer prompt_tokenizer(whisper_context* context) {
  std::vector<std::string_view> vocabulary(static_cast<std::size_t>(std::max(whisper_n_vocab(context), 0)));
  for (std::size_t id = 0; id < vocabulary.size(); ++id)
    vocabulary[id] = whisper_token_to_str(context, static_cast<whisper_token>(id));
  return PromptTokenizer(vocabulary);
}

void hand_over_prompt(whisper_context* context, whisper_full_params& params, std::vector<whisper_token>& tokens) {
  if (!params.initial_prompt) return;
  // One token at least whenever the prompt has one: whisper.cpp then puts
  // its mark of earlier text before the audio's tokens, even where it reads
  // none of the prompt's.
  const int read = std::min(params.n_max_text_ctx, whisper_n_text_ctx(context) / 2) - 1;
  tokens = prompt_tokenizer(context).last_tokens(params.initial_prompt, static_cast<std::size_t>(std::max(read, 1)));
  params.initial_prompt = nullptr;
  params.prompt_tokens = tokens.data();
  params.prompt_n_tokens = static_cast<int>(tokens.size());
}

}  // namespace ombri
