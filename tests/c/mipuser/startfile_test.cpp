// MIP start (.mst) and priority (.ord) files on model K: exact written text, read-back,
// unknown names, malformed lines, and the refusal to write nothing.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "scratch_files.h"
#include "user_fixture.h"

namespace {

using testfiles::read_text;
using testfiles::ScratchDir;
using testfiles::write_text;

// Stands for "no value" in a Start array: the writer skips such columns and the getter returns it
// for columns a file did not name. It differs from 1e100, which is a real start value.
constexpr double kU = 1e101;

class StartFiles : public UserModelTest {
 protected:
  // Reads the start that StartNumber selects at the time of the call. The filler -1 is a value no
  // test here expects, so an array left unwritten fails the comparison.
  std::vector<double> start() {
    std::vector<double> v(6, -1);
    EXPECT_EQ(QRXgetdblattrarray(model_, "Start", 0, 6, v.data()), 0);
    return v;
  }
  // The filler -7 works like the -1 in start(): no expected priority equals it.
  std::vector<int> priorities() {
    std::vector<int> v(6, -7);
    EXPECT_EQ(QRXgetintattrarray(model_, "BranchPriority", 0, 6, v.data()), 0);
    return v;
  }
};

TEST_F(StartFiles, StartWrittenExactlyAndReadBack) {
  ScratchDir dir;
  make_k();
  // Only x2 and x6 have values, so the file must hold two lines and nothing for the other four
  // columns.
  double v[] = {kU, 1, kU, kU, kU, 1};
  ASSERT_EQ(QRXsetdblattrarray(model_, "Start", 0, 6, v), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(QRXwrite(model_, "k.mst"), 0);
  EXPECT_EQ(read_text("k.mst"), "# MIP start\nx2 1\nx6 1\n");
  // Read into a second start; the first stays.
  ASSERT_EQ(set_int("StartNumber", -1), 0);
  ASSERT_EQ(QRXread(model_, "k.mst"), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  EXPECT_EQ(int_attr("NumStart"), 2);
  // StartNumber is still -1, which asks for a new start. It has to name index 1 before start() can
  // read back what the file gave.
  ASSERT_EQ(set_int("StartNumber", 1), 0);
  EXPECT_EQ(start(), (std::vector<double>{kU, 1, kU, kU, kU, 1}));
}

TEST_F(StartFiles, SolutionWrittenAfterSolveLoadsInFreshCopy) {
  ScratchDir dir;
  make_k();
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_EQ(QRXwrite(model_, "opt.mst"), 0);
  // K has no start of its own here, so the solution is the source. Its zeros are values too, and
  // all six columns appear.
  EXPECT_EQ(read_text("opt.mst"), "# MIP start\nx1 0\nx2 1\nx3 0\nx4 1\nx5 0\nx6 0\n");
  QRXmodel* copy = QRXcopymodel(model_);
  ASSERT_NE(copy, nullptr);
  testlog::LogLines lines;
  ASSERT_EQ(QRXsetlogcallbackfuncenv(QRXgetenv(copy), &testlog::LogLines::callback, &lines), 0);
  ASSERT_EQ(QRXread(copy, "opt.mst"), 0);
  // No QRXupdatemodel is called after the read: optimizing takes in the pending start itself.
  ASSERT_EQ(QRXoptimize(copy), 0);
  EXPECT_TRUE(lines.has("Loaded user MIP start with objective 22"));
  QRXfreemodel(copy);
}

TEST_F(StartFiles, UnknownNameWarnsOthersLoad) {
  ScratchDir dir;
  make_k();
  // Comment and blank lines are skipped, and x1 after x3 shows that the file need not follow
  // column order.
  write_text("s.mst", "# a comment\nx3 1\nnosuch 1\n\n# more\nx1 1e200\n");
  ASSERT_EQ(QRXread(model_, "s.mst"), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  EXPECT_TRUE(log_.has("Unknown variable 'nosuch' in MIP start 0 - ignored"));
  // The 1e200 is cut to 1e100, which still counts as a value for x1. The unknown name costs only
  // its own line: x3 keeps its 1, and columns the file does not name stay at kU.
  EXPECT_EQ(start(), (std::vector<double>{1e100, kU, 1, kU, kU, kU}));
}

// One line that must be refused, with the exact message expected. A null message means only the
// return code is compared.
struct BadLine {
  const char* text;
  const char* message;
};

class MalformedStart : public StartFiles, public ::testing::WithParamInterface<BadLine> {};

TEST_P(MalformedStart, FailsWithTheLineAndChangesNothing) {
  ScratchDir dir;
  make_k();
  // The bad line comes second, so the reader has already accepted a value for x1 when it fails.
  write_text("bad.mst", std::string("x1 1\n") + GetParam().text + "\n");
  EXPECT_EQ(QRXread(model_, "bad.mst"), QRX_ERROR_FILE_READ);
  if (GetParam().message) {
    EXPECT_EQ(error(), GetParam().message);
  }
  EXPECT_EQ(int_attr("NumStart"), 0);
}

// The cases are a third field, characters stuck to the number, a value that parses but is not a
// number, and a trailing comment. The last shows that '#' opens a comment only at the start of a
// line, not after a value.
INSTANTIATE_TEST_SUITE_P(
    Lines, MalformedStart,
    ::testing::Values(BadLine{"x2 1 2", "Expected format '[var_name] [float_value]', found 'x2 1 2'"},
                      BadLine{"x2 1x", "Expected format '[var_name] [float_value]', found 'x2 1x'"},
                      BadLine{"x2 nan", "Expected format '[var_name] [float_value]', found 'x2 nan'"},
                      BadLine{"x2 1 # note", nullptr}));

TEST_F(StartFiles, OverlongNameIsMalformed) {
  ScratchDir dir;
  make_k();
  // No column has this name either, yet the result is a read error and not the warning that
  // 'nosuch' gets: the length is judged before any lookup matters.
  write_text("long.mst", std::string(256, 'a') + " 1\n");
  EXPECT_EQ(QRXread(model_, "long.mst"), QRX_ERROR_FILE_READ);
}

TEST_F(StartFiles, PrioritiesWrittenExactlyAndReadBack) {
  ScratchDir dir;
  make_k();
  // Zero is the default priority and is not written, while a negative one is. Only x2 and x4 reach
  // the file.
  int p[] = {0, 3, 0, -2, 0, 0};
  ASSERT_EQ(QRXsetintattrarray(model_, "BranchPriority", 0, 6, p), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(QRXwrite(model_, "k.ord"), 0);
  EXPECT_EQ(read_text("k.ord"), "# MIP branch priorities\nx2 3\nx4 -2\n");
  // Cleared first, so that the 3 and -2 found afterwards can only come from the file.
  int zero[] = {0, 0, 0, 0, 0, 0};
  ASSERT_EQ(QRXsetintattrarray(model_, "BranchPriority", 0, 6, zero), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(QRXread(model_, "k.ord"), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  EXPECT_EQ(priorities(), (std::vector<int>{0, 3, 0, -2, 0, 0}));
}

TEST_F(StartFiles, PriorityFileWarningsAndReset) {
  ScratchDir dir;
  make_k();
  // Every column starts at 5 to show that reading a priority file replaces all priorities. Columns
  // the file leaves out, such as x2, fall back to 0 and do not keep their 5.
  int p[] = {5, 5, 5, 5, 5, 5};
  ASSERT_EQ(QRXsetintattrarray(model_, "BranchPriority", 0, 6, p), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  // The 2.5 is neither rounded nor truncated: its line is dropped, so x1 ends at 0 like a column
  // never named. The lines after a warning are still read, which gives x3 its 7.
  write_text("w.ord", "x1 2.5\nnosuch 4\nx3 7\n");
  ASSERT_EQ(QRXread(model_, "w.ord"), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  EXPECT_TRUE(log_.has("Warning: Branch priority must be integral - ignoring value '2.5'"));
  EXPECT_TRUE(log_.has("Unknown variable 'nosuch' in priority file - ignored"));
  EXPECT_EQ(priorities(), (std::vector<int>{0, 0, 7, 0, 0, 0}));
}

TEST_F(StartFiles, NothingToWrite) {
  ScratchDir dir;
  make_k();
  // A fresh K has only default priorities, no start and no solution, so neither format has
  // anything to write. The refusal must come before the file is created.
  EXPECT_EQ(QRXwrite(model_, "none.ord"), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(error(), "No priorities available");
  EXPECT_FALSE(std::filesystem::exists("none.ord"));
  EXPECT_EQ(QRXwrite(model_, "none.mst"), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(error(), "No MIP start available");
}

}  // namespace

namespace {

// MIPLIB models: the solution written as a start file loads into a fresh copy with the
// objective of the solve (the loaded start is then the copy's first incumbent).
class MiplibStartFile : public ::testing::TestWithParam<const char*> {};

TEST_P(MiplibStartFile, WrittenSolutionLoadsWithItsObjective) {
  ScratchDir dir;
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  // Only the console is silenced. The log itself has to stay on, because the copy's lines are read
  // through the callback.
  ASSERT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXreadmodel(env, (std::string(QRX_TEST_DATA_DIR "/miplib/") + GetParam() + ".mps.gz").c_str(), &m), 0);
  ASSERT_EQ(QRXoptimize(m), 0);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
  ASSERT_EQ(QRXwrite(m, "opt.mst"), 0);
  QRXmodel* copy = QRXcopymodel(m);
  ASSERT_NE(copy, nullptr);
  testlog::LogLines lines;
  QRXenv* cenv = QRXgetenv(copy);
  ASSERT_EQ(QRXsetlogcallbackfuncenv(cenv, &testlog::LogLines::callback, &lines), 0);
  ASSERT_EQ(QRXread(copy, "opt.mst"), 0);
  // Stops the copy at the loaded start. Without the limit it could search on to the same optimum
  // and hide a start that was loaded badly.
  ASSERT_EQ(QRXsetintparam(cenv, "SolutionLimit", 1), 0);
  ASSERT_EQ(QRXoptimize(copy), 0);
  char want[64];
  // %g keeps six significant digits, so this line checks the objective only roughly; the ObjVal
  // comparison below is the sharper one.
  std::snprintf(want, sizeof want, "Loaded user MIP start with objective %g", obj);
  EXPECT_TRUE(lines.has(want)) << want;
  double loaded = 0;
  ASSERT_EQ(QRXgetdblattr(copy, "ObjVal", &loaded), 0);
  // The tolerance grows with the objective: at 1000 it is 1e-6 * 1001 = 0.001001, and near zero it
  // stays about 1e-6.
  EXPECT_NEAR(loaded, obj, 1e-6 * (1 + std::fabs(obj)));
  QRXfreemodel(copy);
  QRXfreemodel(m);
  QRXfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(Models, MiplibStartFile, ::testing::Values("p0033", "flugpl", "egout", "vpm2"));

}  // namespace

namespace {

// A solution file keeps the columns a general constraint ties together, continuous
// or not, and leaves out a continuous column outside it.
TEST(StartFileColumns, GeneralConstraintColumnsAreWritten) {
  testfiles::ScratchDir dir;
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(env, &m, "g", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  // min x + z + w + b with z = max(x, y), x >= 1, y >= 2, w >= 0.5, b binary: x 1,
  // z 2 (y 2 is forced: z >= y >= 2 and z = 2 needs y = 2).
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 1, 1, 5, QRX_CONTINUOUS, "x"), 0);
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, 2, 5, QRX_CONTINUOUS, "y"), 0);
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 1, 0, 10, QRX_CONTINUOUS, "z"), 0);
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 1, 0.5, 5, QRX_CONTINUOUS, "w"), 0);
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 1, 0, 1, QRX_BINARY, "b"), 0);
  int args[] = {0, 1};
  // Column 2 (z) is the result and columns 0 and 1 are the operands. The constant -1e100 lies
  // below any bound here, so it never decides the maximum.
  ASSERT_EQ(QRXaddgenconstrMax(m, "mx", 2, 2, args, -1e100), 0);
  ASSERT_EQ(QRXoptimize(m), 0);
  ASSERT_EQ(QRXwrite(m, "g.mst"), 0);
  // w sits at 0.5 in the solution but is continuous and outside the constraint, so it has no line.
  // b is outside as well but binary, so it stays.
  EXPECT_EQ(testfiles::read_text("g.mst"), "# MIP start\nx 1\ny 2\nz 2\nb 0\n");
  QRXfreemodel(m);
  QRXfreeenv(env);
}

}  // namespace
