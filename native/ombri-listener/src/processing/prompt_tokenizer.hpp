#pragma once
// whisper.cpp's tokenizer of an initial prompt, without its costs.
//
// whisper.cpp cuts a text into words with std::regex,
//   's|'t|'re|'ve|'m|'ll|'d| ?[[:alpha:]]+| ?[[:digit:]]+| ?[^\s[:alpha:][:digit:]]+|\s+(?!\S)|\s+
// in the C locale, whose matcher recurses once per byte of a word (about
// 330 bytes of stack each) and which copies the rest of the text after every
// word; then it takes, from the start of each word, the longest piece that
// is a token, again and again, trying every piece of the rest longest first
// (time cubic in a word's length). A byte that begins no token is skipped.
// This does the same in one pass, with a trie of the vocabulary: time linear
// in the text (times the longest token at worst), no recursion, and memory
// for the tokens kept only.
//
// Immutable after construction: thread-safe.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ombri {

class PromptTokenizer {
 public:
  // `vocabulary[id]` is the text of token `id`. A text that several tokens
  // share stands for the last of them, as in whisper.cpp's own table; an
  // empty one for none. The texts need not outlive the tokenizer.
  explicit PromptTokenizer(const std::vector<std::string_view>& vocabulary);

  // The last `keep` tokens (all, when there are fewer) of those that
  // whisper.cpp's tokenizer gives `text`.
  std::vector<std::int32_t> last_tokens(std::string_view text, std::size_t keep) const;

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // The longest piece of `word` from its start that is a token: its length
  // (0 for none) and the token.
  std::pair<std::size_t, std::int32_t> longest_token(std::string_view word) const;
  std::uint32_t child(std::uint32_t node, unsigned char byte) const;

  // The trie: a node per distinct beginning of a token, its edges to the
  // next byte stored together and in ascending order of that byte.
  struct Node {
    std::int32_t token = -1;  // the token that ends here, if any
    std::uint32_t first_edge = 0;
    std::uint32_t edge_count = 0;
  };
  std::vector<Node> nodes_;
  std::vector<unsigned char> edge_bytes_;
  std::vector<std::uint32_t> edge_nodes_;
};

}  // namespace ombri
