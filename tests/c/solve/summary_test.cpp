// The closing summary of a MIP solve, by hand-worked records.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "quorix_c.h"
#include "runtime/env.h"
#include "solve/solvelog.h"

namespace {

// Feeds hand-filled MipSummary records to the summary functions and compares the log text they
// produce, line by line. LoggedEnv starts an environment with console output off and collects each
// log message in lines; base gives a plain optimal record, and a test changes just the fields it
// is about. The head function writes the lines up to the status, the best function the closing
// objective line, and tests pick lines by position, so an added or dropped line shifts the later
// indexes. The environment keeps a pointer to lines, so a LoggedEnv must stay where it was built.
struct LoggedEnv {
  QRXenv* env = nullptr;
  std::vector<std::string> lines;
  LoggedEnv() {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    EXPECT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
    EXPECT_EQ(QRXstartenv(env), 0);
    // Attached after the start, so lines begins empty of start-up messages and index 0 is the
    // first line of the summary.
    EXPECT_EQ(QRXsetlogcallbackfuncenv(env, collect, &lines), 0);
  }
  ~LoggedEnv() { QRXfreeenv(env); }
  // Static so that it can serve as a plain C callback; the vector arrives through data. The text
  // is copied into a string, so it outlives the message buffer.
  static int collect(char* msg, void* data) {
    static_cast<std::vector<std::string>*>(data)->emplace_back(msg);
    return 0;
  }
};

MipSummary base() {
  // Value-initialised, so fields not set below are zero or null: no solutions, no listed values,
  // no error code.
  MipSummary s{};
  s.nodes = 12;
  s.iterations = 345;
  s.runtime = 1.5;
  s.work = 0.25;
  // With both job counts at -1 the summary prints the thread line.
  s.distributed_jobs = -1;
  s.concurrent_jobs = -1;
  s.threads = 4;
  s.processors = 8;
  s.sense = 1;
  s.objval = 10;
  s.objbound = 10;
  // Equal to objval, which keeps the line about no better solutions out of the head.
  s.pool_bound = 10;
  s.status = QRX_OPTIMAL;
  return s;
}

TEST(MipSummary, LinesOfAnOptimalMinimisation) {
  LoggedEnv e;
  const double listed[] = {10, 12};
  MipSummary s = base();
  s.sol_count = 2;
  s.listed = listed;
  s.num_listed = 2;
  // Head before best: both append to the same log, and the expected list is the two outputs in
  // that order. The positions seen here, 4 for the solution count, 5 for a blank line and 6 for
  // the status, are the ones other tests rely on.
  solve_log_mip_summary_head(e.env, s);
  solve_log_mip_summary_best(e.env, s);
  const std::vector<std::string> expected = {
      "\n",
      "Explored 12 nodes (345 simplex iterations) in 1.50 seconds (0.25 work units)\n",
      "Thread count was 4 (of 8 available processors)\n",
      "\n",
      "Solution count 2: 10 12 \n",
      "\n",
      "Optimal solution found (tolerance 1.00e-04)\n",
      "Best objective 1.000000000000e+01, best bound 1.000000000000e+01, gap 0.0000%\n",
  };
  EXPECT_EQ(e.lines, expected);
}

struct ListCase {
  const char* name;
  std::vector<double> listed;
  int sol_count;
  // Nonzero takes the pool form of the line, which in the five-value case ends without the space
  // before the newline.
  int from_pool;
  const char* line;
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class SolutionCountLine : public ::testing::TestWithParam<ListCase> {};

TEST_P(SolutionCountLine, ListsAtMostFourValues) {
  const ListCase& c = GetParam();
  LoggedEnv e;
  MipSummary s = base();
  s.sol_count = c.sol_count;
  s.listed = c.listed.data();
  s.num_listed = static_cast<int>(c.listed.size());
  s.from_pool = c.from_pool;
  solve_log_mip_summary_head(e.env, s);
  // Stops the test before index 4 is read if the head came out too short.
  ASSERT_GE(e.lines.size(), 5u);
  EXPECT_EQ(e.lines[4], c.line);
}

// Up to four values are printed in full. Beyond that come the first three, dots and the last: 1 to
// 7 gives "1 2 3 ... 7".
INSTANTIATE_TEST_SUITE_P(
    HandWorked, SolutionCountLine,
    ::testing::Values(
        ListCase{"none", {}, 0, 0, "Solution count 0\n"},
        ListCase{"four_saved_all_listed", {1, 2, 3, 4}, 4, 0, "Solution count 4: 1 2 3 4 \n"},
        ListCase{"seven_saved", {1, 2, 3, 4, 5, 6, 7}, 7, 0, "Solution count 7: 1 2 3 ... 7 \n"},
        ListCase{"five_in_the_pool", {1.5, 2, 3, 4, 5.25}, 5, 1, "Solution count 5: 1.5 2 3 ... 5.25\n"}),
    [](const ::testing::TestParamInfo<ListCase>& i) { return std::string(i.param.name); });

struct BoundCase {
  const char* name;
  int sense;
  double objval, pool_bound;
  // Whether the line is expected at all.
  bool line;
};
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class NoBetterSolutions : public ::testing::TestWithParam<BoundCase> {};

TEST_P(NoBetterSolutions, LineWhenThePoolBoundPassesTheIncumbent) {
  const BoundCase& c = GetParam();
  LoggedEnv e;
  const double listed[] = {c.objval};
  MipSummary s = base();
  s.sense = c.sense;
  s.objval = c.objval;
  s.pool_bound = c.pool_bound;
  s.sol_count = 1;
  s.listed = listed;
  s.num_listed = 1;
  solve_log_mip_summary_head(e.env, s);
  char line[64];
  std::snprintf(line, sizeof line, "No other solutions better than %g\n", c.pool_bound);
  // The line, when present, takes index 5, where a blank line stands otherwise. One comparison
  // thus covers both outcomes.
  EXPECT_EQ(e.lines[5] == line, c.line);
}

// The direction depends on sense. When maximising (-1) with incumbent 10, a pool bound of 9 brings
// the line; when minimising, 11 does. A bound equal to the incumbent brings none.
INSTANTIATE_TEST_SUITE_P(HandWorked, NoBetterSolutions,
                         ::testing::Values(BoundCase{"max_bound_at_incumbent", -1, 10, 10, false},
                                           BoundCase{"max_bound_below", -1, 10, 9, true},
                                           BoundCase{"min_bound_at_incumbent", 1, 10, 10, false},
                                           BoundCase{"min_bound_above", 1, 10, 11, true}),
                         [](const ::testing::TestParamInfo<BoundCase>& i) { return std::string(i.param.name); });

struct StatusCase {
  int status;
  // Shown in brackets after "Solve interrupted" when nonzero, as with 10001; zero leaves the plain
  // text.
  int error;
  const char* line;  // nullptr: no status line
};

TEST(MipSummary, StatusLines) {
  const StatusCase cases[] = {
      {QRX_INFEASIBLE, 0, "Model is infeasible\n"},
      {QRX_INF_OR_UNBD, 0, "Model is infeasible or unbounded\n"},
      {QRX_UNBOUNDED, 0, "Model is unbounded\n"},
      {6, 0, "Model objective exceeds cutoff\n"},
      {7, 0, "Iteration limit reached\n"},
      {8, 0, "Node limit reached\n"},
      {9, 0, "Time limit reached\n"},
      {10, 0, "Solution limit reached\n"},
      {11, 0, "Solve interrupted\n"},
      {11, 10001, "Solve interrupted (error code 10001)\n"},
      {12, 0, nullptr},
      {13, 0, "Sub-optimal termination (unable to solve some node relaxations)\n"},
      {15, 0, "Optimization achieved user objective limit\n"},
      {16, 0, "Work limit reached\n"},
  };
  for (const StatusCase& c : cases) {
    LoggedEnv e;
    MipSummary s = base();
    s.status = c.status;
    s.error = c.error;
    // No incumbent and no bound. For a minimisation the bound -1e100 lies below 1e100, so the line
    // about better solutions stays out and index 5 is the blank line.
    s.objval = 1e100;
    s.pool_bound = -1e100;
    solve_log_mip_summary_head(e.env, s);
    ASSERT_EQ(e.lines[5], "\n") << c.status;
    if (c.line) {
      ASSERT_EQ(e.lines.size(), 7u) << c.status;
      EXPECT_EQ(e.lines[6], c.line);
    } else {
      // Status 12 has no text, so the log ends at the blank line.
      EXPECT_EQ(e.lines.size(), 6u) << c.status;
    }
  }
}

// The distributed count wins when both are set: 3 and 2 print the distributed line with 3. With -1
// and 2 the concurrent line appears, at index 2 where the thread line would be.
TEST(MipSummary, JobCountsReplaceTheThreadLine) {
  for (const auto& [dist, conc, line] :
       {std::tuple{3, 2, "Distributed MIP job count: 3\n"}, std::tuple{-1, 2, "Concurrent MIP job count: 2\n"}}) {
    LoggedEnv e;
    MipSummary s = base();
    s.distributed_jobs = dist;
    s.concurrent_jobs = conc;
    solve_log_mip_summary_head(e.env, s);
    EXPECT_EQ(e.lines[2], line);
  }
}

struct BestCase {
  const char* name;
  int sense;
  double objval, objbound;
  const char* line;
};
void PrintTo(const BestCase& c, std::ostream* os) { *os << c.name; }

class BestLine : public ::testing::TestWithParam<BestCase> {};

TEST_P(BestLine, ShowsObjectiveBoundAndGap) {
  const BestCase& c = GetParam();
  LoggedEnv e;
  MipSummary s = base();
  s.sense = c.sense;
  s.objval = c.objval;
  s.objbound = c.objbound;
  solve_log_mip_summary_best(e.env, s);
  // The best function writes exactly one line, with no blank line of its own.
  ASSERT_EQ(e.lines.size(), 1u);
  EXPECT_EQ(e.lines[0], c.line);
}

// The gap is the distance between objective and bound over the size of the objective: 10 against 9
// gives 1/10, or 10%, and 8 against 10 gives 2/8, or 25%. Values of 1e100 in size print as a dash,
// and so does the gap then. An objective as near zero as 1e-7 also gets a dash for the gap, though
// both values are printed.
INSTANTIATE_TEST_SUITE_P(
    HandWorked, BestLine,
    ::testing::Values(
        BestCase{"min_ten_percent", 1, 10, 9, "Best objective 1.000000000000e+01, best bound 9.000000000000e+00, gap 10.0000%\n"},
        BestCase{"max_quarter", -1, 8, 10, "Best objective 8.000000000000e+00, best bound 1.000000000000e+01, gap 25.0000%\n"},
        BestCase{"no_solution", 1, 1e100, 5, "Best objective -, best bound 5.000000000000e+00, gap -\n"},
        BestCase{"no_bound", 1, 5, -1e100, "Best objective 5.000000000000e+00, best bound -, gap -\n"},
        BestCase{"incumbent_near_zero", 1, 1e-7, -1, "Best objective 1.000000000000e-07, best bound -1.000000000000e+00, gap -\n"},
        BestCase{"bound_within_tolerance", 1, 3, 3 - 1e-11, "Best objective 3.000000000000e+00, best bound 2.999999999990e+00, gap 0.0000%\n"}),
    [](const ::testing::TestParamInfo<BestCase>& i) { return std::string(i.param.name); });

TEST(MipSummary, IsLeftOutWithoutOutputOrCallback) {
  LoggedEnv e;
  EXPECT_EQ(solve_mip_summary_wanted(e.env), 1);
  ASSERT_EQ(QRXsetintparam(e.env, "OutputFlag", 0), 0);
  EXPECT_EQ(solve_mip_summary_wanted(e.env), 0);
  // OutputFlag is still 0 here, so the solve callback alone makes the summary wanted again. The
  // log callback attached by LoggedEnv was there throughout and did not do so.
  ASSERT_EQ(QRXsetcallbackfuncenv(e.env, [](QRXmodel*, void*, int, void*) { return 0; }, nullptr), 0);
  EXPECT_EQ(solve_mip_summary_wanted(e.env), 1);
}

}  // namespace
