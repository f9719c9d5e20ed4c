#include "processing/whisper_prompt.hpp"

#include <gtest/gtest.h>
#include <whisper.h>

#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tiny_whisper_model.hpp"

namespace ombri {
namespace {

using test::tiny_whisper_model;
using test::TinyVocabulary;

constexpr const char* kRunRefused =
    "The end of the prompt that Whisper reads has more than 4096 bytes in a row of letters, of digits, of white "
    "space or of other characters.";

// With a token per place found, `needed` counts those places from the end.
constexpr std::size_t kEveryWordOneToken = 1 << 20;
// The longest token of the byte vocabulary, " w50256"; shorter lengths move
// the start to more of the places where words begin.
constexpr std::size_t kLongestToken = 7;

// A count of tokens that never helps: the bound alone decides.
std::size_t no_tokens(std::size_t) { return 0; }

TEST(UsedPromptStart, EndsWhereWhisperStartsAWordWhateverComesBefore) {
  const struct {
    std::string prompt;
    std::size_t needed;
    std::size_t start;
  } cases[] = {
      {"", 1, 0},
      {"one two three", 1, 7},  // " three"
      {"one two three", 2, 3},
      {"one two three", 3, 0},
      {"one two three", 9, 0},
      // The last blank of a run before a word begins a word with it; the run's
      // first blank after a word begins one too.
      {"a\t\t\tb", 1, 3},
      {"a\t\t\tb", 2, 1},
      {"a   ", 1, 1},
      // A change of kind ends a word, but not the apostrophe of a contraction.
      {"ab12!?", 1, 4},
      {"ab12!?", 2, 2},
      {"it's", 1, 2},
      {"!!'s", 1, 3},
      {"x 'y", 1, 1},
      {"\xC3\xA9"
       "1",
       1, 2},
      {"\xE3\x81\x82\xE3\x81\x82 x", 1, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.prompt << "\" needing " << c.needed);
    auto start = used_prompt_start(c.prompt, c.needed, kEveryWordOneToken, no_tokens);
    ASSERT_TRUE(start) << start.error();
    EXPECT_EQ(*start, c.start);
  }
  // Words of four tokens at most: " three" holds two, " two" one more.
  auto start = used_prompt_start("one two three", 3, 4, no_tokens);
  ASSERT_TRUE(start);
  EXPECT_EQ(*start, 3u);
}

std::string repeated(std::string_view unit, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += unit;
  return text;
}

TEST(UsedPromptStart, RefusesALongRunOnlyInTheEndHandedOver) {
  const std::string run(kMaxPromptRun, 'a');
  const struct {
    std::string prompt;
    std::size_t needed;
    bool refused;
  } cases[] = {
      {run, 1, false},
      {run + "a", 1, true},
      {repeated("7", kMaxPromptRun + 1), 1, true},
      {repeated("\t", kMaxPromptRun + 1), 1, true},
      {repeated("!", kMaxPromptRun + 1), 1, true},
      {repeated("\xE3\x81\x82", kMaxPromptRun + 1), 1, true},  // Japanese without a blank
      {repeated("\xE3\x81\x82", kMaxPromptRun - 2), 1, false},
      // The words after it hold what is needed.
      {run + "a b", 1, false},
      {run + "a b", 2, true},
      // Runs of one kind each, however long the prompt.
      {repeated("abc123!? ", 100'000), 1'000'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.prompt.size() << " bytes needing " << c.needed);
    auto start = used_prompt_start(c.prompt, c.needed, kEveryWordOneToken, no_tokens);
    EXPECT_EQ(!start, c.refused);
    if (!start) {
      EXPECT_EQ(start.error(), kRunRefused);
    }
  }
}

// Where the bound falls short of the tokens before a long run, the tokens
// counted after it decide: enough of them are the end, and only the start
// of those words is asked about.
TEST(UsedPromptStart, TokensCountedAfterALongRunDecide) {
  const std::string prompt = std::string(kMaxPromptRun + 1, 'a') + " bcdefghijklmn";
  for (const std::size_t counted : {std::size_t{3}, std::size_t{2}}) {
    SCOPED_TRACE(counted);
    std::vector<std::size_t> asked;
    auto start = used_prompt_start(prompt, 3, 14, [&](std::size_t from) {
      asked.push_back(from);
      return counted;
    });
    EXPECT_EQ(asked, std::vector<std::size_t>{kMaxPromptRun + 1});
    if (counted == 3) {
      ASSERT_TRUE(start) << start.error();
      EXPECT_EQ(*start, kMaxPromptRun + 1);
    } else {
      ASSERT_FALSE(start);
      EXPECT_EQ(start.error(), kRunRefused);
    }
  }
}

class TokenizerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    context_ = whisper_init_from_file_with_params_no_state(tiny_whisper_model(TinyVocabulary::bytes).c_str(),
                                                           whisper_context_default_params());
    ASSERT_NE(context_, nullptr);
  }
  static void TearDownTestSuite() { whisper_free(context_); }

  static std::vector<whisper_token> tokens(const char* text) {
    std::vector<whisper_token> found(std::char_traits<char>::length(text) + 1);
    found.resize(
        static_cast<std::size_t>(whisper_tokenize(context_, text, found.data(), static_cast<int>(found.size()))));
    return found;
  }

  // The end of a prompt tokenizes as the whole prompt ends.
  static void expect_same_last_tokens(const std::vector<whisper_token>& whole, const std::vector<whisper_token>& end) {
    ASSERT_LE(end.size(), whole.size());
    EXPECT_TRUE(std::equal(end.begin(), end.end(), whole.end() - static_cast<std::ptrdiff_t>(end.size())));
  }

  static whisper_context* context_;
};

whisper_context* TokenizerTest::context_ = nullptr;

// whisper.cpp's own tokenizer is the reference: what it makes of the end
// handed over is what it makes of the whole prompt's end, with at least the
// tokens needed, for texts of every kind of character and boundary.
TEST_F(TokenizerTest, TheEndHandedOverTokenizesAsTheWholePromptEnds) {
  const std::vector<std::string> pieces = {" ", " ", " ", "\t", "\n", "\r", "\v", "a", "a", "b",        "w",
                                           "s", "l", "1", "2",  "3",  "'",  "'",  "!", "?", "\xC3\xA9", "\xE3\x81\x82"};
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  for (int round = 0; round < 200; ++round) {
    std::string prompt;
    while (prompt.size() < 48) prompt += pieces[piece(random)];
    const auto whole = tokens(prompt.c_str());
    std::map<std::size_t, std::vector<whisper_token>> ends;
    for (const std::size_t longest : {std::size_t{1}, kLongestToken, kEveryWordOneToken}) {
      for (std::size_t needed = 1; needed <= whole.size() + 1; ++needed) {
        SCOPED_TRACE(testing::Message() << '"' << prompt << "\" needing " << needed << ", longest " << longest);
        auto start = used_prompt_start(prompt, needed, longest, no_tokens);
        ASSERT_TRUE(start) << start.error();
        auto end = ends.find(*start);
        if (end == ends.end()) {
          end = ends.emplace(*start, tokens(prompt.c_str() + *start)).first;
          expect_same_last_tokens(whole, end->second);
        }
        if (*start > 0 && longest >= kLongestToken) {
          EXPECT_GE(end->second.size(), needed);
        }
      }
    }
  }
}

TEST_F(TokenizerTest, AModelGetsTheEndThatItsDecoderReads) {
  std::string prompt;
  for (int i = 0; prompt.size() < 64 * 1024; ++i) prompt += " w" + std::to_string(i % 977) + "'s ab\t1!? \xC3\xA9";
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.initial_prompt = prompt.c_str();
  ASSERT_TRUE(keep_used_prompt(context_, params));
  const auto start = static_cast<std::size_t>(params.initial_prompt - prompt.c_str());
  EXPECT_GT(start, prompt.size() - 4096);
  const auto end = tokens(params.initial_prompt);
  EXPECT_GE(end.size(), 223u);  // the 448 tokens of text context, halved, less one
  expect_same_last_tokens(tokens(prompt.c_str()), end);

  params.initial_prompt = nullptr;
  ASSERT_TRUE(keep_used_prompt(context_, params));
  EXPECT_EQ(params.initial_prompt, nullptr);
}

}  // namespace
}  // namespace ombri
