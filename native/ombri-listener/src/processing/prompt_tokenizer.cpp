#include "processing/prompt_tokenizer.hpp"

#include <algorithm>

namespace ombri {
namespace {

// The classes of the word pattern in the C locale, which the listener
// never changes: every byte of a non-ASCII character is other.
enum class Kind { letter, digit, space, other };

Kind kind_of(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return Kind::letter;
  if (c >= '0' && c <= '9') return Kind::digit;
  if (c == ' ' || (c >= '\t' && c <= '\r')) return Kind::space;
  return Kind::other;
}

std::size_t run_end(std::string_view text, std::size_t at) {
  const Kind kind = kind_of(text[at]);
  while (at < text.size() && kind_of(text[at]) == kind) ++at;
  return at;
}

// Where the word that the pattern matches at `at` ends. Its alternatives are
// tried in order, the first that matches wins, and each of its runs takes
// all it can.
std::size_t word_end(std::string_view text, std::size_t at) {
  // 's|'t|'re|'ve|'m|'ll|'d
  if (text[at] == '\'') {
    const std::string_view rest = text.substr(at + 1);
    for (const std::string_view ending : {"s", "t", "re", "ve", "m", "ll", "d"})
      if (rest.substr(0, ending.size()) == ending) return at + 1 + ending.size();
  }
  // ' ?[[:alpha:]]+| ?[[:digit:]]+| ?[^\s[:alpha:][:digit:]]+: a run, after one blank at most
  const std::size_t run = text[at] == ' ' ? at + 1 : at;
  if (run < text.size() && kind_of(text[run]) != Kind::space) return run_end(text, run);
  // \s+(?!\S): white space, less its last character when other text follows
  // it; \s+: a single one before other text
  const std::size_t end = run_end(text, at);
  return end < text.size() && end - at >= 2 ? end - 1 : end;
}

}  // namespace

PromptTokenizer::PromptTokenizer(const std::vector<std::string_view>& vocabulary) {
  struct Entry {
    std::uint64_t head;  // the first bytes, which order most texts at once
    std::string_view text;
    std::int32_t token;
  };
  std::vector<Entry> entries;
  for (std::size_t id = 0; id < vocabulary.size(); ++id) {
    const std::string_view text = vocabulary[id];
    if (text.empty()) continue;
    std::uint64_t head = 0;
    for (std::size_t i = 0; i < sizeof head; ++i)
      head = head << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0);
    entries.push_back({head, text, static_cast<std::int32_t>(id)});
  }
  // In byte order, each text once, with the last of its tokens.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.head != b.head) return a.head < b.head;
    const int order = a.text.compare(b.text);
    return order != 0 ? order < 0 : a.token > b.token;
  });
  entries.erase(
      std::unique(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.text == b.text; }),
      entries.end());

  // Breadth first, so that the edges of a node are made together. A node's
  // texts, which all begin with what leads to it, are a range of entries.
  struct Texts {
    std::size_t begin, end, depth;
  };
  // A node per byte of the texts at most.
  std::size_t bytes = 1;
  for (const auto& entry : entries) bytes += entry.text.size();
  std::vector<Texts> texts;
  texts.reserve(bytes);
  nodes_.reserve(bytes);
  edge_bytes_.reserve(bytes);
  edge_nodes_.reserve(bytes);
  texts.push_back({0, entries.size(), 0});
  nodes_.emplace_back();
  for (std::size_t node = 0; node < nodes_.size(); ++node) {
    auto [begin, end, depth] = texts[node];
    if (begin < end && entries[begin].text.size() == depth) nodes_[node].token = entries[begin++].token;
    nodes_[node].first_edge = static_cast<std::uint32_t>(edge_bytes_.size());
    while (begin < end) {
      const char byte = entries[begin].text[depth];
      std::size_t next = begin + 1;
      while (next < end && entries[next].text[depth] == byte) ++next;
      edge_bytes_.push_back(static_cast<unsigned char>(byte));
      edge_nodes_.push_back(static_cast<std::uint32_t>(nodes_.size()));
      nodes_.emplace_back();
      texts.push_back({begin, next, depth + 1});
      begin = next;
    }
    nodes_[node].edge_count = static_cast<std::uint32_t>(edge_bytes_.size()) - nodes_[node].first_edge;
  }
}

std::uint32_t PromptTokenizer::child(std::uint32_t node, unsigned char byte) const {
  const auto first = edge_bytes_.begin() + nodes_[node].first_edge;
  const auto last = first + nodes_[node].edge_count;
  const auto edge = std::lower_bound(first, last, byte);
  return edge != last && *edge == byte ? edge_nodes_[static_cast<std::size_t>(edge - edge_bytes_.begin())] : kNone;
}

std::pair<std::size_t, std::int32_t> PromptTokenizer::longest_token(std::string_view word) const {
  std::pair<std::size_t, std::int32_t> found{0, -1};
  std::uint32_t node = 0;
  for (std::size_t length = 1; length <= word.size(); ++length) {
    node = child(node, static_cast<unsigned char>(word[length - 1]));
    if (node == kNone) break;
    if (nodes_[node].token >= 0) found = {length, nodes_[node].token};
  }
  return found;
}

std::vector<std::int32_t> PromptTokenizer::last_tokens(std::string_view text, std::size_t keep) const {
  std::vector<std::int32_t> tokens;
  if (keep == 0) return tokens;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = word_end(text, at);
    for (std::string_view word = text.substr(at, end - at); !word.empty();) {
      const auto [length, token] = longest_token(word);
      word.remove_prefix(std::max<std::size_t>(length, 1));
      if (length == 0) continue;
      tokens.push_back(token);
      // Dropping those before the last `keep` now and then keeps the work linear.
      if (tokens.size() / 2 >= keep) tokens.erase(tokens.begin(), tokens.end() - static_cast<std::ptrdiff_t>(keep));
    }
    at = end;
  }
  if (tokens.size() > keep) tokens.erase(tokens.begin(), tokens.end() - static_cast<std::ptrdiff_t>(keep));
  return tokens;
}

}  // namespace ombri
