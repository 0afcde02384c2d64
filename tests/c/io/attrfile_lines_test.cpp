// The line reader of the data files: comments, line and token limits, limited
// tokenizing and its continuation, and the format-error message.
#include "io/attrfile_lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "quorix_c.h"
#include "runtime/envtest.h"

namespace {

// Feeds hand-made text to the data files' line reader and looks at the token record and the error
// message it leaves. A test passes a whole text to open and then calls next once for each line.
// The environment, the temporary file and the one LineTokens are shared by these calls, so what a
// line produced has to be checked before the next line is read.
class LineReader : public ::testing::Test {
 protected:
  void SetUp() override { env_ = envtest::started_env(nullptr); }
  void TearDown() override {
    if (f_) std::fclose(f_);
    QRXfreeenv(env_);
  }
  // A fresh reader over text.
  void open(const std::string& text) {
    // One test may open several texts in turn, so the temporary file of the text before is closed
    // first.
    if (f_) std::fclose(f_);
    f_ = std::tmpfile();
    ASSERT_NE(f_, nullptr);
    std::fwrite(text.data(), 1, text.size(), f_);
    // C requires a reposition between writing and reading the same stream, and reading has to
    // start at the first byte.
    std::rewind(f_);
    *lt_ = LineTokens{};
  }
  // With max 0 the caller sets no limit, but the fixed cap of kLineTokenMax tokens still applies.
  int next(int max = 0) { return attrfile_read_line(env_, lt_.get(), f_, max); }
  std::vector<std::string> tokens() const {
    std::vector<std::string> out;
    // At end of file Count is -1 and the result is empty, just as for a blank line, so tests that
    // tell the two apart check Count itself.
    for (int k = 0; k < lt_->Count; ++k) out.emplace_back(lt_->Tokens[k]);
    return out;
  }
  std::string error() const { return QRXgeterrormsg(env_); }

  SolverEnv* env_ = nullptr;
  std::FILE* f_ = nullptr;
  std::unique_ptr<LineTokens> lt_ = std::make_unique<LineTokens>();
};

using Tokens = std::vector<std::string>;

TEST_F(LineReader, CommentsEmptyLinesTokensAndEndOfFile) {
  // The '#' of the third line stands after two blanks, so it is an ordinary token and not the
  // start of a comment.
  open("# a comment\n\n  # not a comment\r\n\tx  1.5\t2 \nlast");
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(lt_->Count, 0);
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(lt_->Count, 0);
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(tokens(), (Tokens{"#", "not", "a", "comment"}));
  // 2 blanks, 15 characters of text, then "\r\n": 2 + 15 + 2 = 19.
  EXPECT_EQ(lt_->Length, 19);  // the line end counts
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(tokens(), (Tokens{"x", "1.5", "2"}));
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(tokens(), (Tokens{"last"}));
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(lt_->Count, -1);
  // Reading on past the end is no error and reports -1 again.
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(lt_->Count, -1);
}

TEST_F(LineReader, ALineOfTheLimitLengthFailsOneShorterIsRead) {
  // kLineMax characters with the line end: too long.
  open(std::string(kLineMax - 3, 'a') + " b\n");
  EXPECT_EQ(next(), QRX_ERROR_FILE_READ);
  EXPECT_EQ(error(), "Unable to parse long line (length 20750 > limit 20750)");
  // 20746 letters, a blank, 'b' and the line end make 20749, one below the limit of 20750.
  open(std::string(kLineMax - 4, 'a') + " b\nnext\n");
  ASSERT_EQ(next(), 0);
  ASSERT_EQ(lt_->Count, 2);
  EXPECT_EQ(std::string(lt_->Tokens[0]).size(), static_cast<std::size_t>(kLineMax - 4));
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(tokens(), (Tokens{"next"}));
}

TEST_F(LineReader, TwoHundredFiftySixTokensAreReadOneMoreFails) {
  std::string line;
  for (int k = 0; k < kLineTokenMax; ++k) line += "t" + std::to_string(k) + " ";
  // The blank after the last token adds no token, so the first line has exactly 256 and "extra" is
  // the 257th of the second.
  open(line + "\n" + line + "extra\n");
  ASSERT_EQ(next(), 0);
  ASSERT_EQ(lt_->Count, kLineTokenMax);
  EXPECT_STREQ(lt_->Tokens[255], "t255");
  EXPECT_EQ(next(), QRX_ERROR_FILE_READ);
  EXPECT_EQ(error(), "Unable to parse a line with more than 256 tokens");
}

TEST_F(LineReader, ALimitLeavesTheRestAsTheLastTokenUntilTokenizingGoesOn) {
  open("a b  c\n");
  ASSERT_EQ(next(2), 0);
  EXPECT_EQ(tokens(), (Tokens{"a", "b  c"}));
  ASSERT_EQ(attrfile_split_tokens(env_, lt_.get(), 2), 0);  // already at the limit
  EXPECT_EQ(tokens(), (Tokens{"a", "b  c"}));
  // Limit 0 splits the kept rest "b  c" further without reading from the file, which is why the
  // rest must keep its inner blanks.
  ASSERT_EQ(attrfile_split_tokens(env_, lt_.get(), 0), 0);
  EXPECT_EQ(tokens(), (Tokens{"a", "b", "c"}));
}

TEST_F(LineReader, FormatErrorShowsWhatWasFound) {
  struct Case {
    const char* text;
    const char* found;
  };
  // End of file and a line without tokens are told apart as EOF and ''. Three tokens are shown
  // whole, while of five only the first three appear, followed by "...".
  for (const Case& c : {Case{"", "EOF"}, Case{"# c\n", "''"}, Case{"x\n", "'x'"}, Case{"x 1\n", "'x 1'"},
                        Case{"x one 5\n", "'x one 5'"}, Case{"a b c d e\n", "'a b c ...'"}}) {
    open(c.text);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(attrfile_format_error(env_, QRX_ERROR_FILE_READ, lt_.get(), "[n] [v]"), QRX_ERROR_FILE_READ);
    EXPECT_EQ(error(), std::string("Expected format '[n] [v]', found ") + c.found) << c.text;
  }
}

}  // namespace
