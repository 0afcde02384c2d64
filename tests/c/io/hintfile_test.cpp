// Hint files: reading into VarHintVal and VarHintPri (unknown names, malformed
// lines, files that fail part way, the section form of attribute files) and writing.
#include "io/hintfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "io/attrfile_lines.h"
#include "model/model.h"
#include "quorix_c.h"
#include "result_fixture.h"
#include "runtime/envtest.h"

namespace {

namespace fs = std::filesystem;
using envtest::read_text;
using envtest::write_text;

constexpr double kNone = 1e101;

class HintFile : public ResultFileTest {
 protected:
  // x, y, z with y's hint 7 (priority 2) applied.
  void SetUp() override {
    ResultFileTest::SetUp();
    make("h", {"x", "y", "z"});
    ASSERT_EQ(QRXsetdblattrelement(m_, "VarHintVal", 1, 7.0), 0);
    ASSERT_EQ(QRXsetintattrelement(m_, "VarHintPri", 1, 2), 0);
    ASSERT_EQ(QRXupdatemodel(m_), 0);
  }
  // (value, priority) of every variable, applied changes only.
  std::vector<std::pair<double, int>> hints() {
    std::vector<double> v(3);
    std::vector<int> p(3);
    EXPECT_EQ(QRXgetdblattrarray(m_, "VarHintVal", 0, 3, v.data()), 0);
    EXPECT_EQ(QRXgetintattrarray(m_, "VarHintPri", 0, 3, p.data()), 0);
    std::vector<std::pair<double, int>> out;
    for (int j = 0; j < 3; ++j) out.emplace_back(v[j], p[j]);
    return out;
  }
  using Hints = std::vector<std::pair<double, int>>;
  const Hints kBefore = {{kNone, 0}, {7.0, 2}, {kNone, 0}};
};

TEST_F(HintFile, KnownVariablesReplaceEveryHintAndUnknownOnesAreLogged) {
  write_text("h.hnt", "x 1 5\n# comment\n\nzz 0 1\n");
  ASSERT_EQ(QRXread(m_, "h.hnt"), 0) << error();
  EXPECT_EQ(hints(), (Hints{{1.0, 5}, {kNone, 0}, {kNone, 0}}));
  EXPECT_TRUE(log_.has("Unknown variable 'zz' in MIP hint - ignored"));
}

TEST_F(HintFile, FilesWithoutKnownVariablesChangeNothing) {
  for (const char* text : {"", "# only a comment\n\n", "nobody 1 1\n"}) {
    write_text("h.hnt", text);
    ASSERT_EQ(QRXread(m_, "h.hnt"), 0) << text;
    EXPECT_EQ(hints(), kBefore) << text;
  }
}

TEST_F(HintFile, AMalformedLineFailsAndChangesNothing) {
  struct Case {
    const char* text;
    const char* found;
  };
  for (const Case& c : {Case{"x 1\n", "'x 1'"}, Case{"x one 5\n", "'x one 5'"}, Case{"x 1 five\n", "'x 1 five'"},
                        Case{"x 1 5\ny 2 3 4\n", "'y 2 3 ...'"}}) {
    write_text("h.hnt", c.text);
    EXPECT_EQ(QRXread(m_, "h.hnt"), QRX_ERROR_FILE_READ) << c.text;
    EXPECT_EQ(error(), std::string("Expected format '[var_name] [float_value] [integer_value]', found ") + c.found);
    EXPECT_EQ(hints(), kBefore) << c.text;
  }
  // A value that reads as NaN cannot be a hint: refused before the old hints go.
  write_text("h.hnt", "z 1 1\nx nan 5\n");
  EXPECT_EQ(QRXread(m_, "h.hnt"), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(error(), "Hint value of variable 'x' is NaN");
  EXPECT_EQ(QRXupdatemodel(m_), 0);
  EXPECT_EQ(hints(), kBefore);
}

// A compression program that stops with a failure after a good line: the read
// fails and the line read before the failure is not applied.
TEST_F(HintFile, AFileThatFailsPartWayChangesNothing) {
  fs::create_directory("bin");
  write_text("bin/gzip", "#!/bin/sh\nprintf 'x 4 4\\n'\nexit 1\n");
  fs::permissions("bin/gzip", fs::perms::owner_all);
  write_text("h.hnt.gz", "");
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  setenv("PATH", (fs::current_path() / "bin").c_str(), 1);
  const int rc = QRXread(m_, "h.hnt");
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(rc, QRX_ERROR_FILE_READ);
  EXPECT_EQ(error(), "Problem reading MIP hints");
  EXPECT_EQ(hints(), kBefore);
}

TEST_F(HintFile, NamesAreNeededToFindVariables) {
  write_text("h.hnt", "x 1 5\n");
  char** names = m_->Data->VarNames;
  m_->Data->VarNames = nullptr;
  const int rc = hintfile_read_file(m_, "h.hnt");
  m_->Data->VarNames = names;
  EXPECT_EQ(rc, QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(error(), "No variable names available to index");
  EXPECT_EQ(hintfile_read_file(m_, "missing.hnt"), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(error(), "Unable to open file 'missing.hnt' for input");
}

// Names are found as QRXgetvarbyname finds them: exactly, the lower index of a
// repeated name, and under the names in force after a rename.
TEST_F(HintFile, NamesAreFoundAsTheModelsLookupFindsThem) {
  make("h", {"x", "y", "x"});
  int k = -1;
  ASSERT_EQ(QRXgetvarbyname(m_, "y", &k), 0);  // the index exists before the rename
  ASSERT_EQ(k, 1);
  ASSERT_EQ(QRXsetstrattrelement(m_, "VarName", 1, "w"), 0);
  ASSERT_EQ(QRXupdatemodel(m_), 0);
  write_text("h.hnt", "x 1 5\nX 2 6\ny 3 7\nw 4 8\n");
  ASSERT_EQ(QRXread(m_, "h.hnt"), 0) << error();
  ASSERT_EQ(QRXupdatemodel(m_), 0);
  EXPECT_EQ(hints(), (Hints{{1.0, 5}, {4.0, 8}, {kNone, 0}}));
  EXPECT_TRUE(log_.has("Unknown variable 'X' in MIP hint - ignored"));
  EXPECT_TRUE(log_.has("Unknown variable 'y' in MIP hint - ignored"));
}

// Inside an attribute file the hint lines end at the first other line, which stays
// in the reader for the section dispatcher.
TEST_F(HintFile, ASectionEndsAtTheFirstOtherLineAndLeavesIt) {
  write_text("a.attr", "x 3 1\n\nSECTION END\n");
  std::FILE* f = std::fopen("a.attr", "r");
  ASSERT_NE(f, nullptr);
  auto lt = std::make_unique<LineTokens>();
  ASSERT_EQ(hintfile_parse_lines(m_, lt.get(), f, 1), 0) << error();
  ASSERT_EQ(lt->Count, 2);
  EXPECT_STREQ(lt->Tokens[0], "SECTION");
  // The next consumer sees the same line.
  ASSERT_EQ(hintfile_parse_lines(m_, lt.get(), f, 1), 0);
  EXPECT_EQ(lt->Count, 2);
  std::fclose(f);
  ASSERT_EQ(QRXupdatemodel(m_), 0);
  EXPECT_EQ(hints(), (Hints{{3.0, 1}, {kNone, 0}, {kNone, 0}}));
  // Without the section flag the same line is a format error.
  f = std::fopen("a.attr", "r");
  *lt = LineTokens{};
  EXPECT_EQ(hintfile_parse_lines(m_, lt.get(), f, 0), QRX_ERROR_FILE_READ);
  std::fclose(f);
}

TEST_F(HintFile, WritesTheVariablesThatHaveAHint) {
  ASSERT_EQ(QRXwrite(m_, "w.hnt"), 0) << error();
  EXPECT_EQ(read_text("w.hnt"), "# MIP variable hints\ny 7 2\n");
  ASSERT_EQ(QRXsetdblattrelement(m_, "VarHintVal", 0, 1.5), 0);
  ASSERT_EQ(QRXsetintattrelement(m_, "VarHintPri", 0, -3), 0);
  ASSERT_EQ(QRXsetdblattrelement(m_, "VarHintVal", 2, 0.1), 0);
  ASSERT_EQ(QRXwrite(m_, "w.hnt"), 0) << error();  // pending changes are applied first
  EXPECT_EQ(read_text("w.hnt"), "# MIP variable hints\nx 1.5 -3\ny 7 2\nz 0.1 0\n");
  make("none", {"a"});
  ASSERT_EQ(QRXwrite(m_, "w.hnt"), 0) << error();
  EXPECT_EQ(read_text("w.hnt"), "# MIP variable hints\n");
  EXPECT_EQ(QRXwrite(m_, "no/such/dir/w.hnt"), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(error(), "Unable to write to file 'no/such/dir/w.hnt'");
}

TEST_F(HintFile, NamesThatCannotBeWrittenGiveDefaultNames) {
  make("d", {"a b", "c"});
  ASSERT_EQ(QRXsetdblattrelement(m_, "VarHintVal", 1, 2.0), 0);
  ASSERT_EQ(QRXwrite(m_, "d.hnt"), 0) << error();
  EXPECT_EQ(read_text("d.hnt"), "# MIP variable hints\nC1(0) 2 0\n");
  EXPECT_TRUE(log_.has("Warning: default variable names used to write MIP hint file"));
  char* name = nullptr;
  ASSERT_EQ(QRXgetstrattrelement(m_, "VarName", 0, &name), 0);
  EXPECT_STREQ(name, "a b");
}

}  // namespace
