// Solution and summary files from results filled in directly: the lines, number
// texts, names the writer cannot use, pool solutions of a MIP, missing results and
// failing output.
#include "io/solfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "io/fopen.h"
#include "io/gfile.h"
#include "model/attributes.h"
#include "model/model.h"
#include "quorix_c.h"
#include "result_fixture.h"
#include "runtime/envtest.h"

namespace {

namespace fs = std::filesystem;
using envtest::read_text;

using SolutionFile = ResultFileTest;

// Fills a model's result record by hand, writes it with QRXwrite and compares the file, the return
// code, the error text and the log. A test calls make first and give_solution second, since the
// latter works on the model that make leaves in m_. The extension picks the writer: .sol gives
// names and values, .sum gives key=value lines. Much of what is written is looked up through
// attributes, so tests steer it by binding an attribute to a cell, unbinding it with nullptr or
// replacing its getter.
TEST_F(SolutionFile, HoldsTheModelNameObjectiveAndValues) {
  struct Case {
    const char* model_name;
    const char* head;
  };
  for (const Case& c : {Case{"m", "# Solution for model m\n"}, Case{nullptr, ""}, Case{"", ""}}) {
    make(c.model_name, {"x", "y"});
    give_solution({1, 2.5}, 3.5);
    ASSERT_EQ(QRXwrite(m_, "out.sol"), 0) << error();
    EXPECT_EQ(read_text("out.sol"), std::string(c.head) + "# Objective value = 3.5\nx 1\ny 2.5\n");
  }
}

TEST_F(SolutionFile, NumbersReadBackExactly) {
  make("n", {"a", "b", "c", "d", "e"});
  // 0.1 has a short text that reads back exactly, while 1e-7 / 3 needs 17 significant digits. 3e9
  // lies beyond a 32-bit int and must still print as a whole number, as 2e9 within that range
  // does.
  give_solution({0.1, 1e-7 / 3, 3e9, -4, 2e9}, -1.0 / 3);
  ASSERT_EQ(QRXwrite(m_, "n.sol"), 0) << error();
  EXPECT_EQ(read_text("n.sol"),
            "# Solution for model n\n# Objective value = -3.3333333333333331e-01\n"
            "a 0.1\nb 3.3333333333333334e-08\nc 3000000000\nd -4\ne 2000000000\n");
}

// Names that would not read back give way to default names for the whole file, with
// the reason in the log; the model keeps its names.
TEST_F(SolutionFile, NamesThatCannotBeWrittenGiveDefaultNames) {
  struct Case {
    std::vector<const char*> names;
    const char* warning;
  };
  const Case cases[] = {
      {{"a b", "c", "d"}, "Warning: variable name \"a b\" has a space"},
      {{"a", "c:d", "e"}, "Warning: variable name \"c:d\" has a colon"},
      {{"a", "b", "a"}, "Warning: variables 0 and 2 have the same name \"a\""},
  };
  for (const Case& c : cases) {
    // The types C, I, C supply the letters of the default names C0, I1, C2; the (0) after each is
    // the coefficient count, zero because the model has no constraints.
    make("d", c.names, "CIC");
    give_solution({1, 2, 3}, 6);
    // Cleared so that a warning from an earlier round cannot satisfy the checks below.
    log_.lines.clear();
    ASSERT_EQ(QRXwrite(m_, "d.sol"), 0) << error();
    EXPECT_EQ(read_text("d.sol"), "# Solution for model d\n# Objective value = 6\nC0(0) 1\nI1(0) 2\nC2(0) 3\n");
    EXPECT_TRUE(log_.has(c.warning)) << c.warning;
    EXPECT_TRUE(log_.has("Warning: default variable names used to write solution file"));
    for (std::size_t j = 0; j < c.names.size(); ++j) {
      char* name = nullptr;
      ASSERT_EQ(QRXgetstrattrelement(m_, "VarName", static_cast<int>(j), &name), 0);
      EXPECT_STREQ(name, c.names[j]);
    }
  }
  // A variable without a name.
  make("d", {"a", "b"});
  char* kept = m_->Data->VarNames[1];
  // The null goes straight into the stored array, so the old pointer is kept and put back before
  // the model is freed. The write is checked with EXPECT because a failing ASSERT would leave the
  // test before the restore.
  m_->Data->VarNames[1] = nullptr;
  give_solution({1, 2}, 3);
  log_.lines.clear();
  EXPECT_EQ(QRXwrite(m_, "d.sol"), 0);
  m_->Data->VarNames[1] = kept;
  EXPECT_EQ(read_text("d.sol"), "# Solution for model d\n# Objective value = 3\nC0(0) 1\nC1(0) 2\n");
  EXPECT_TRUE(log_.has("Warning: variable 1 doesn't have a name"));
}

TEST_F(SolutionFile, WithoutASolutionTheFileStaysEmptyAndTheCodeTellsWhy) {
  make("e", {"x"});
  EXPECT_EQ(QRXwrite(m_, "e.sol"), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(error(), "Unable to retrieve attribute 'X'");
  EXPECT_EQ(read_text("e.sol"), "");
  // Values but no objective value (the status of an infeasible model unbinds it).
  give_solution({1}, 0);
  attributes_bind_value(m_, "ObjVal", nullptr);
  // X is available this time, yet the file holds not even the model name line: both attributes
  // have to be fetched before the first line is written.
  EXPECT_EQ(QRXwrite(m_, "e.sol"), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(error(), "Unable to retrieve attribute 'ObjVal'");
  EXPECT_EQ(read_text("e.sol"), "");
  // Names hidden for a write that then fails come back all the same.
  make("e", {"a b", "c"});
  EXPECT_EQ(QRXwrite(m_, "e.sol"), QRX_ERROR_DATA_NOT_AVAILABLE);
  ASSERT_NE(m_->Data->VarNames, nullptr);
  EXPECT_STREQ(m_->Data->VarNames[0], "a b");
  EXPECT_STREQ(m_->Data->VarNames[1], "c");
}

// Pool solutions answer through SolutionNumber, as the MIP search's readers will.
int pool_x(SolverModel* m, int, int start, int len, const int*, void* out) {
  int k = -1;
  QRXgetintparam(m->Env, "SolutionNumber", &k);
  // The value encodes both the solution and the position: solution 2 gives 20 and 21. Adding start
  // keeps an element's value the same when a caller reads only part of the range.
  for (int i = 0; i < len; ++i) static_cast<double*>(out)[i] = 10 * k + start + i;
  return 0;
}
int pool_obj(SolverModel* m, int, int, int, const int*, void* out) {
  int k = -1;
  QRXgetintparam(m->Env, "SolutionNumber", &k);
  *static_cast<double*>(out) = 100 + k;
  return 0;
}

TEST_F(SolutionFile, AMipWritesThePoolSolutionThatSolutionNumberSelects) {
  make("p", {"x", "y"}, "IC");
  give_solution({7, 8}, 15);
  // Replacing the getter in the attribute's table row makes lookups of Xn run pool_x, so no MIP
  // search is needed.
  m_->Attrs->Rows[attributes_find(m_, "Xn")].Getter = pool_x;
  m_->Attrs->Rows[attributes_find(m_, "PoolObjVal")].Getter = pool_obj;
  ASSERT_EQ(QRXsetintparam(m_->Env, "SolutionNumber", 2), 0);
  ASSERT_EQ(QRXwrite(m_, "p.sol"), 0) << error();
  EXPECT_EQ(read_text("p.sol"), "# Solution for model p\n# Objective value = 102\nx 20\ny 21\n");
  // Another pool solution directly; SolutionNumber comes back.
  OutStream* s = gfile_open_write(nullptr, m_, "p1.sol");
  ASSERT_NE(s, nullptr);
  // SolutionNumber is still 2 here. The getters see only that parameter, so the call has to switch
  // it to 1 while it writes and then restore it.
  EXPECT_EQ(solfile_write_pool(m_, s, 1), 0);
  EXPECT_EQ(gfile_close(m_->Env, s), 0);
  EXPECT_EQ(read_text("p1.sol"), "# Solution for model p\n# Objective value = 101\nx 10\ny 11\n");
  int k = -1;
  ASSERT_EQ(QRXgetintparam(m_->Env, "SolutionNumber", &k), 0);
  EXPECT_EQ(k, 2);
  // Solution 0 is the current solution.
  ASSERT_EQ(QRXsetintparam(m_->Env, "SolutionNumber", 0), 0);
  // The pool getters would give 100, 0 and 1 for solution 0; the expected 15, 7 and 8 show that
  // ObjVal and X are read instead.
  ASSERT_EQ(QRXwrite(m_, "p.sol"), 0) << error();
  EXPECT_EQ(read_text("p.sol"), "# Solution for model p\n# Objective value = 15\nx 7\ny 8\n");
  // A continuous model has no pool: SolutionNumber is not looked at.
  make("lp", {"x", "y"});
  give_solution({7, 8}, 15);
  ASSERT_EQ(QRXsetintparam(m_->Env, "SolutionNumber", 2), 0);
  ASSERT_EQ(QRXwrite(m_, "lp.sol"), 0) << error();
  EXPECT_EQ(read_text("lp.sol"), "# Solution for model lp\n# Objective value = 15\nx 7\ny 8\n");
}

TEST_F(SolutionFile, CompressedAndFailingOutput) {
  make("z", {"x"});
  give_solution({4}, 4);
  if (fopen_tool_available("gzip")) {
    ASSERT_EQ(QRXwrite(m_, "z.sol.gz"), 0) << error();
    char kind = 0, msg[512];
    std::FILE* f = fopen_open_file("z.sol.gz", "r", &kind, msg);
    ASSERT_NE(f, nullptr);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    EXPECT_EQ(fopen_close_file(f, kind), 0);
    EXPECT_EQ(text, "# Solution for model z\n# Objective value = 4\nx 4\n");
  }
  EXPECT_EQ(QRXwrite(m_, "no/such/dir/z.sol"), QRX_ERROR_FILE_WRITE);
  EXPECT_EQ(error(), "Unable to write to file 'no/such/dir/z.sol'");
  if (fs::exists("/dev/full")) {
    // Opening /dev/full succeeds but writing to it fails for lack of space. Text this short can
    // sit in a stream buffer, so the failure may surface only at flush or close and must still be
    // reported. The link supplies the .sol extension that selects the writer.
    fs::create_symlink("/dev/full", "full.sol");
    EXPECT_EQ(QRXwrite(m_, "full.sol"), QRX_ERROR_FILE_WRITE);
    EXPECT_EQ(error(), "Unable to write to file 'full.sol'");
  }
}

// ---------------------------------------------------------------- summary files

using SummaryFile = ResultFileTest;

TEST_F(SummaryFile, ASolvedModelGivesEveryLine) {
  make("s", {"x"});
  give_solution({1}, 3.5);
  int solcount = 1;
  double bound = 3.25;
  // The attribute keeps the address, not the value: setting solcount to 0 further down changes the
  // next summary without another bind.
  attributes_bind_value(m_, "SolCount", &solcount);
  attributes_bind_value(m_, "ObjBound", &bound);
  attributes_bind_value(m_, "IterCount", &m_->Stats->IterCount);
  attributes_bind_value(m_, "NodeCount", &m_->ZeroCell);
  m_->Stats->IterCount = 12;
  // Runtime and work are written with two decimals, so 1.234 becomes 1.23.
  m_->Runtime = 1.234;
  m_->Work = 0.5;
  ASSERT_EQ(QRXwrite(m_, "s.sum"), 0) << error();
  EXPECT_EQ(read_text("s.sum"),
            "STATUS=2\nSOLCOUNT=1\nOBJVAL=3.5\nOBJBOUND=3.25\nRUNTIME=1.23\nWORK=0.50\nITERCOUNT=12\nNODECOUNT=0\n");
  // No solution: no objective value even where one is held; no bound.
  solcount = 0;
  attributes_bind_value(m_, "ObjBound", nullptr);
  // An unbound ObjBound just drops its line and the write succeeds, unlike a missing NodeCount,
  // which fails it.
  ASSERT_EQ(QRXwrite(m_, "s.sum"), 0) << error();
  EXPECT_EQ(read_text("s.sum"), "STATUS=2\nSOLCOUNT=0\nRUNTIME=1.23\nWORK=0.50\nITERCOUNT=12\nNODECOUNT=0\n");
}

TEST_F(SummaryFile, AModelNeverSolvedEndsAtTheNodeCount) {
  make("s", {"x"});
  EXPECT_EQ(QRXwrite(m_, "s.sum"), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(error(), "Unable to retrieve attribute 'NodeCount'");
  // The lines written before the failure stay in the file. ITERCOUNT is absent too, although the
  // error names only NodeCount.
  EXPECT_EQ(read_text("s.sum"), "STATUS=1\nSOLCOUNT=0\nRUNTIME=0.00\nWORK=0.00\n");
  EXPECT_EQ(QRXwrite(m_, "no/such/dir/s.sum"), QRX_ERROR_FILE_WRITE);
  EXPECT_EQ(error(), "Unable to write to file 'no/such/dir/s.sum'");
}

}  // namespace
