#pragma once
// The part of an initial prompt that whisper.cpp is handed: its end.
//
// whisper.cpp splits a prompt into words with std::regex, whose matcher
// recurses once per byte of a word (about 330 bytes of stack each), then
// finds a word's tokens by trying its pieces longest first, in time that
// grows with the cube of the word's length (a fraction of a second for
// 1 KiB, seconds for 4 KiB, hours for 64 KiB). Its decoder reads only the
// prompt's last min(n_max_text_ctx, n_text_ctx / 2) - 1 tokens, 223 for every
// Whisper model, and where a word starts depends only on the text from there
// on. So whisper.cpp gets the end of the prompt from such a start on that
// holds those tokens, the very tokens the whole prompt ends with, and a word
// too long to tokenize safely there is refused.

#include <whisper.h>

#include <cstddef>
#include <functional>
#include <string_view>

#include "base/result.hpp"

namespace ombri {

// The most bytes of one kind in a row, ASCII letters, digits, white space or
// other bytes (every byte of a non-ASCII character is other), that the end
// handed over may hold: 1,365 characters of Japanese or Chinese written
// without a blank. A word of whisper.cpp is at most such a run and one
// blank: at this length it takes about 1.4 MB of a worker's 8 MiB stack
// (listener/processing_commands.cpp) and seconds to tokenize.
inline constexpr std::size_t kMaxPromptRun = 4096;

// Where the end of `prompt` that whisper.cpp is handed begins: the latest
// place where whisper.cpp starts a word whatever text comes before, from
// which on the prompt holds at least `needed` tokens: a word of n bytes holds
// at least n / longest_token of them, rounded up, in a vocabulary that has a
// token for every byte, as every Whisper model's has. 0 when the whole
// prompt is needed. Where that bound would take in more than kMaxPromptRun
// bytes of one kind in a row, `count_tokens(start)` tells the tokens of the
// prompt from `start` on, a start after that run: enough of them are that
// end; too few make the error text.
Result<std::size_t> used_prompt_start(std::string_view prompt, std::size_t needed, std::size_t longest_token,
                                      const std::function<std::size_t(std::size_t start)>& count_tokens);

// Points params.initial_prompt, when it is set, at the end of the prompt
// that `context`'s model uses, as used_prompt_start finds it.
Result<void> keep_used_prompt(whisper_context* context, whisper_full_params& params);

}  // namespace ombri
