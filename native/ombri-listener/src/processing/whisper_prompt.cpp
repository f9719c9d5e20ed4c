#include "processing/whisper_prompt.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace ombri {
namespace {

// The classes of whisper.cpp's word pattern,
//   's|'t|'re|'ve|'m|'ll|'d| ?[[:alpha:]]+| ?[[:digit:]]+| ?[^\s[:alpha:][:digit:]]+|\s+(?!\S)|\s+
// in the C locale, which the listener never changes.
enum class Kind { letter, digit, space, other };

Kind kind_of(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return Kind::letter;
  if (c >= '0' && c <= '9') return Kind::digit;
  if (c == ' ' || (c >= '\t' && c <= '\r')) return Kind::space;
  return Kind::other;
}

// Whether whisper.cpp starts a word at `at` (0 < at < text.size()) whatever
// text comes before at - 1. Its words are a contraction, a run of one kind
// with at most one blank (U+0020) before it, or white space; the pattern
// looks ahead one character at most and never behind.
bool starts_word_anyway(std::string_view text, std::size_t at) {
  const Kind before = kind_of(text[at - 1]);
  const Kind here = kind_of(text[at]);
  if (here == Kind::space) {
    // No word goes on from other text into white space; and a run of white
    // space before other text is a word without its last character, which
    // begins the next.
    return before != Kind::space || (at + 1 < text.size() && kind_of(text[at + 1]) != Kind::space);
  }
  // A blank may begin the word; a change of kind ends a run, but an
  // apostrophe may begin a contraction ("'s") unless other text leads to it.
  if (before == Kind::space || before == here) return false;
  return text[at - 1] != '\'' || (at >= 2 && kind_of(text[at - 2]) == Kind::other);
}

std::size_t longest_token(whisper_context* context) {
  std::size_t longest = 1;
  for (whisper_token token = 0, count = whisper_n_vocab(context); token < count; ++token) {
    const char* text = whisper_token_to_str(context, token);
    if (text) longest = std::max(longest, std::strlen(text));
  }
  return longest;
}

}  // namespace

Result<std::size_t> used_prompt_start(std::string_view prompt, std::size_t needed, std::size_t longest_token,
                                      const std::function<std::size_t(std::size_t start)>& count_tokens) {
  std::size_t tokens = 0;
  std::size_t end = prompt.size();  // of the words after the last start found
  std::size_t run = 0;
  for (std::size_t at = prompt.size(); at-- > 0;) {
    run = at + 1 < prompt.size() && kind_of(prompt[at]) == kind_of(prompt[at + 1]) ? run + 1 : 1;
    if (run > kMaxPromptRun) {
      // The bound is short of the tokens: the words after the run may hold them all the same.
      if (end < prompt.size() && count_tokens(end) >= needed) return end;
      return ErrorText{"The end of the prompt that Whisper reads has more than " + std::to_string(kMaxPromptRun) +
                       " bytes in a row of letters, of digits, of white space or of other characters."};
    }
    if (at == 0) break;
    if (!starts_word_anyway(prompt, at)) continue;
    tokens += (end - at + longest_token - 1) / longest_token;
    end = at;
    if (tokens >= needed) return at;
  }
  return std::size_t{0};
}

Result<void> keep_used_prompt(whisper_context* context, whisper_full_params& params) {
  if (!params.initial_prompt) return {};
  const std::string_view prompt = params.initial_prompt;
  const int read = std::min(params.n_max_text_ctx, whisper_n_text_ctx(context) / 2) - 1;
  const auto count_tokens = [&](std::size_t start) {
    // A token holds a byte at least: room for all, so nothing is refused or logged.
    std::vector<whisper_token> tokens(prompt.size() - start + 1);
    return static_cast<std::size_t>(
        std::max(whisper_tokenize(context, prompt.data() + start, tokens.data(), static_cast<int>(tokens.size())), 0));
  };
  auto start =
      used_prompt_start(prompt, static_cast<std::size_t>(std::max(read, 1)), longest_token(context), count_tokens);
  if (!start) return ErrorText{start.error()};
  params.initial_prompt += *start;
  return {};
}

}  // namespace ombri
