#pragma once
// An initial prompt handed to whisper.cpp as the tokens its decoder reads.
//
// whisper.cpp's decoder reads only the last min(n_max_text_ctx, n_text_ctx
// / 2) - 1 tokens of a prompt, 223 for every Whisper model; its own
// tokenizer would take the whole prompt first, at a cost that grows with the
// cube of a word's length and a stack that grows with it (see
// PromptTokenizer). So the listener tokenizes the prompt itself, exactly as
// whisper.cpp would, and hands over those last tokens. Thread-safe: the
// functions touch only their arguments.

#include <whisper.h>

#include <vector>

#include "processing/prompt_tokenizer.hpp"

namespace ombri {

// The tokenizer of `context`'s vocabulary.
PromptTokenizer prompt_tokenizer(whisper_context* context);

// Replaces params.initial_prompt, when it is set, with params.prompt_tokens:
// the tokens of it that `context`'s decoder reads, held in `tokens`, which
// must outlive the transcription.
void hand_over_prompt(whisper_context* context, whisper_full_params& params, std::vector<whisper_token>& tokens);

}  // namespace ombri
