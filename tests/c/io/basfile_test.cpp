// Basis files through QRXread and QRXwrite: hand-written files and what they set, the
// writer's form and its read-back, the failures, and the formatter's BS lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "api/file_test_support.h"
#include "io/basfile.h"
#include "io/gfile.h"
#include "io/writenames.h"
#include "model/model.h"
#include "model/warmstart.h"
#include "quorix_c.h"

namespace {

using filetest::Env;
using filetest::kData;
using filetest::read_text;
using filetest::Scratch;
using filetest::write_text;
namespace fs = std::filesystem;

// x0 free, x1, x2 in [0,4], x3 in [0,1]; three named rows.
QRXmodel* small(QRXenv* env, bool named) {
  QRXmodel* m = nullptr;
  double lb[] = {-QRX_INFINITY, 0, 0, 0}, ub[] = {QRX_INFINITY, 4, 4, 1};
  const char* vn[] = {"x", "y", "z", "w"};
  EXPECT_EQ(QRXnewmodel(env, &m, "small", 4, nullptr, lb, ub, nullptr, named ? const_cast<char**>(vn) : nullptr), 0);
  int ind[] = {0, 1, 2, 3};
  double one[] = {1, 1, 1, 1};
  const char* rn[] = {"r0", "r1", "r2"};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(QRXaddconstr(m, 4, ind, one, QRX_LESS_EQUAL, 10.0 + i, named ? rn[i] : nullptr), 0);
  EXPECT_EQ(QRXupdatemodel(m), 0);
  return m;
}

// The statuses as the model keeps them for the next solve (an unsolved model does not
// answer VBasis and CBasis queries).
std::vector<int> ints(QRXmodel* m, const char* attr, int len) {
  EXPECT_EQ(QRXupdatemodel(m), 0);
  const WarmStart* w = m->Warm;
  if (!w || !w->Basis) return {};
  const int* first = w->Basis + (std::string(attr) == "CBasis" ? m->Data->NumVars : 0);
  return std::vector<int>(first, first + len);
}

struct ReadCase {
  const char* label;
  bool named;
  const char* text;
  std::vector<int> vbasis, cbasis;
};

class BasisRead : public ::testing::TestWithParam<ReadCase> {};

// Unmentioned: free variable -3, others -1, constraints basic.
TEST_P(BasisRead, SetsTheStatusesOfTheFile) {
  const ReadCase& c = GetParam();
  Env e;
  Scratch dir;
  QRXmodel* m = small(e.env, true);
  write_text("in.bas", c.text);
  {
    // The model's names set aside: its elements are unnamed for the read.
    WriteNames hidden(m);
    if (!c.named) hidden.hide_all();
    ASSERT_EQ(QRXread(m, "in.bas"), 0) << e.error();
  }
  EXPECT_EQ(ints(m, "VBasis", 4), c.vbasis);
  EXPECT_EQ(ints(m, "CBasis", 3), c.cbasis);
  QRXfreemodel(m);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BasisRead,
    ::testing::Values(
        ReadCase{"nothing", true, "", {-3, -1, -1, -1}, {0, 0, 0}},
        ReadCase{"writerform", true, "NAME small 4 Variables 3 Constraints\n XL y  r1\n UL w\nENDATA\n",
                 {-3, 0, -1, -2}, {0, -1, 0}},
        ReadCase{"lowercase", true, " xl y r2\n ul w\n bs x\n", {0, 0, -1, -2}, {0, 0, -1}},
        ReadCase{"xu_and_xb", true, " XU y r0\n XB z r2\n LL w\n", {-3, 0, 0, -1}, {-2, 0, -2}},
        ReadCase{"stops_at_e", true, " BS y\nEND\n BS z\n", {-3, 0, -1, -1}, {0, 0, 0}},
        // Entries against the model's order: found by name wherever they stand.
        ReadCase{"reversed", true, " UL w\n XU z r2\n XL y r0\n", {-3, 0, 0, -2}, {-1, 0, -2}},
        ReadCase{"later_line_wins", true, " BS w\n UL w\n ZZ skipped\nother text\n", {-3, -1, -1, -2}, {0, 0, 0}},
        ReadCase{"unnamed_by_number", false, " XL C2(3) R1\n XL C1 c2\n", {-3, 0, 0, -1}, {0, -1, -1}},
        ReadCase{"unnamed_default_names", false, " XL C3(3)  c0\n UL C1(3)\n", {-3, -2, -1, 0}, {-1, 0, 0}}),
    [](const auto& info) { return std::string(info.param.label); });

struct BadCase {
  const char* label;
  const char* text;
  const char* message;  // a part of the recorded message
};

class BasisReadFails : public ::testing::TestWithParam<BadCase> {};

// A failing file changes no status.
TEST_P(BasisReadFails, WithCode10012AndNothingStored) {
  const BadCase& c = GetParam();
  Env e;
  Scratch dir;
  QRXmodel* m = small(e.env, true);
  int vb[] = {0, 0, 0, -1}, cb[] = {-1, -1, -1};
  ASSERT_EQ(QRXsetintattrarray(m, "VBasis", 0, 4, vb), 0);
  ASSERT_EQ(QRXsetintattrarray(m, "CBasis", 0, 3, cb), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  write_text("in.bas", c.text);
  EXPECT_EQ(QRXread(m, "in.bas"), QRX_ERROR_FILE_READ);
  EXPECT_NE(e.error().find(c.message), std::string::npos) << e.error();
  EXPECT_EQ(ints(m, "VBasis", 4), std::vector<int>(vb, vb + 4));
  EXPECT_EQ(ints(m, "CBasis", 3), std::vector<int>(cb, cb + 3));
  QRXfreemodel(m);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BasisReadFails,
    ::testing::Values(BadCase{"unknown_var", " BS y\n XL nope r0\n", "MPS reader: variable name nope doesn't exist"},
                      BadCase{"unknown_row", " XL y r9\n", "MPS reader: row name r9 doesn't exist"},
                      BadCase{"missing_row", " XL y\n", "line 1"},
                      BadCase{"missing_var", " BS\n", "line 1"},
                      BadCase{"text_after_the_row", " BS y\n XL x r0 r1\n", "Basis file line 2: text after the names"},
                      BadCase{"text_after_the_variable", " UL x 5\n", "Basis file line 1: text after the names"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(BasisFile, OverLongNamesAndLinesAreErrorsOfTheirLine) {
  Env e;
  Scratch dir;
  QRXmodel* m = small(e.env, true);
  write_text("long.bas", " BS y\n BS " + std::string(600, 'a') + "\n");
  EXPECT_EQ(QRXread(m, "long.bas"), QRX_ERROR_FILE_READ);
  EXPECT_NE(e.error().find("line 2"), std::string::npos) << e.error();
  write_text("line.bas", " BS y" + std::string(3000, ' ') + "x\n");
  EXPECT_EQ(QRXread(m, "line.bas"), QRX_ERROR_FILE_READ);
  // A long line that is not a data line is skipped whole, whatever it holds.
  write_text("skip.bas", "* " + std::string(2500, 'E') + "\n BS y\n");
  EXPECT_EQ(QRXread(m, "skip.bas"), 0) << e.error();
  EXPECT_EQ(ints(m, "VBasis", 4)[1], 0);
  // A NUL byte inside a line does not swallow the line after it.
  write_text("nul.bas", std::string("* a\0b\n BS z\n", 12));
  EXPECT_EQ(QRXread(m, "nul.bas"), 0) << e.error();
  EXPECT_EQ(ints(m, "VBasis", 4)[2], 0);
  QRXfreemodel(m);
}

TEST(BasisFile, ModelsWithoutRowsOrBasis) {
  Env e;
  Scratch dir;
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(e.env, &m, "e", 2, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  write_text("in.bas", " BS nobody\n");
  EXPECT_EQ(QRXread(m, "in.bas"), 0);  // no rows: the file is not even read
  EXPECT_EQ(QRXwrite(m, "out.bas"), QRX_ERROR_FILE_WRITE);
  EXPECT_NE(e.error().find("Unable to retrieve basis for current model"), std::string::npos);
  QRXfreemodel(m);
  // Never solved: the basis fetch's code, and no file.
  m = small(e.env, true);
  EXPECT_EQ(QRXwrite(m, "out.bas"), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_NE(e.error().find("Unable to retrieve basis for current model"), std::string::npos);
  EXPECT_FALSE(fs::exists("out.bas"));
  QRXfreemodel(m);
}

// Statuses set by hand, written and read back: basic variables pair with the
// nonbasic constraints in index order (a -2 constraint comes back -1); leftover basic
// variables are written as BS lines before the UL lines and "ENDATA".
TEST(BasisFile, WriterFormAndReadBack) {
  Env e;
  Scratch dir;
  QRXmodel* m = small(e.env, true);
  // Three basic variables, three nonbasic constraints; w at its upper bound.
  int vb[] = {0, 0, 0, -2}, cb[] = {-1, -2, -1};
  ASSERT_EQ(QRXsetintattrarray(m, "VBasis", 0, 4, vb), 0);
  ASSERT_EQ(QRXsetintattrarray(m, "CBasis", 0, 3, cb), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXwrite(m, "out.bas"), 0) << e.error();
  EXPECT_EQ(read_text("out.bas"),
            "NAME small 4 Variables 3 Constraints\n"
            " XL x         r0      \n"
            " XL y         r1      \n"
            " XL z         r2      \n"
            " UL w       \n"
            "ENDATA\n");
  QRXmodel* fresh = small(e.env, true);
  ASSERT_EQ(QRXread(fresh, "out.bas"), 0) << e.error();
  EXPECT_EQ(ints(fresh, "VBasis", 4), (std::vector<int>{0, 0, 0, -2}));
  EXPECT_EQ(ints(fresh, "CBasis", 3), (std::vector<int>{-1, -1, -1}));
  QRXfreemodel(fresh);

  // Not a basis a solve leaves, so the formatter is given the statuses.
  int vb2[] = {0, 0, 0, 0}, cb2[] = {0, -1, 0};
  OutStream* s = gfile_open_write(nullptr, m, "more.bas");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(mpsrw_format_basis(m, s, vb2, cb2), 0);
  ASSERT_EQ(gfile_close(e.env, s), 0);
  const std::string text = read_text("more.bas");
  EXPECT_NE(text.find(" XL x         r1      \n BS y       \n BS z       \n BS w       \nENDATA\n"), std::string::npos)
      << text;
  QRXfreemodel(m);
}

// Unnamed elements are written under the default names and found again by them.
TEST(BasisFile, UnnamedModelRoundTrip) {
  Env e;
  Scratch dir;
  QRXmodel* m = small(e.env, false);
  int vb[] = {-3, 0, -1, -2}, cb[] = {0, 0, -1};
  ASSERT_EQ(QRXsetintattrarray(m, "VBasis", 0, 4, vb), 0);
  ASSERT_EQ(QRXsetintattrarray(m, "CBasis", 0, 3, cb), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXwrite(m, "u.bas"), 0) << e.error();
  QRXmodel* fresh = small(e.env, false);
  ASSERT_EQ(QRXread(fresh, "u.bas"), 0) << e.error() << read_text("u.bas");
  EXPECT_EQ(ints(fresh, "VBasis", 4), std::vector<int>(vb, vb + 4));
  EXPECT_EQ(ints(fresh, "CBasis", 3), std::vector<int>(cb, cb + 3));
  QRXfreemodel(fresh);
  QRXfreemodel(m);
}


// Damaged copies of a valid file (bytes changed, cut short, lines and names made
// over-long) end in 0 or 10012, never anything else.
TEST(BasisFile, DamagedFilesEndCleanly) {
  Env e;
  Scratch dir;
  QRXmodel* m = small(e.env, true);
  const std::string good =
      "NAME small 4 Variables 3 Constraints\n XL x         r0      \n XL y         r1      \n"
      " XL z         r2      \n UL w       \nENDATA\n";
  std::mt19937 gen(20261213);
  for (int round = 0; round < 300; ++round) {
    std::string text = good;
    switch (round % 4) {
      case 0:
        for (int k = 0; k < 3; ++k) text[gen() % text.size()] = static_cast<char>(gen() % 256);
        break;
      case 1:
        text.resize(gen() % text.size());
        break;
      case 2:
        text.insert(gen() % text.size(), std::string(1500 + gen() % 1500, static_cast<char>('a' + gen() % 26)));
        break;
      default:
        text.insert(gen() % text.size(), std::string(gen() % 4000, ' '));
        break;
    }
    write_text("bad.bas", text);
    const int rc = QRXread(m, "bad.bas");
    EXPECT_TRUE(rc == 0 || rc == QRX_ERROR_FILE_READ) << rc << " for round " << round;
  }
  QRXfreemodel(m);
}

}  // namespace
