// The optimize calls through the public header, with the solvers this build holds: an
// LP is solved; until the MIP search exists, a MIP solve ends with 10024 and a
// message, the model stays LOADED, and everything the call changed is back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "quorix_c.h"

namespace {

int collect(char* msg, void* data) {
  static_cast<std::vector<std::string>*>(data)->emplace_back(msg);
  return 0;
}

struct Fixture {
  QRXenv* env = nullptr;
  QRXmodel* model = nullptr;
  std::vector<std::string> lines;
  explicit Fixture(char* vtype = nullptr, int sense = QRX_MINIMIZE) {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    EXPECT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
    EXPECT_EQ(QRXstartenv(env), 0);
    // min x + 2y s.t. x + y >= 1, 0 <= x, y <= 10
    int beg[] = {0, 1}, len[] = {1, 1}, ind[] = {0, 0};
    double val[] = {1, 1}, obj[] = {1, 2}, rhs[] = {1}, lb[] = {0, 0}, ub[] = {10, 10};
    char sense_row[] = {'>'};
    EXPECT_EQ(QRXloadmodel(env, &model, "api", 2, 1, sense, 0.0, obj, sense_row, rhs, beg, len, ind,
                           val, lb, ub, vtype, nullptr, nullptr),
              0);
    EXPECT_EQ(QRXsetlogcallbackfuncenv(QRXgetenv(model), collect, &lines), 0);
  }
  ~Fixture() {
    QRXfreemodel(model);
    QRXfreeenv(env);
  }
  int status() {
    int s = -1;
    EXPECT_EQ(QRXgetintattr(model, "Status", &s), 0);
    return s;
  }
};

TEST(OptimizeApi, AnLpIsSolvedWithItsClosingLines) {
  Fixture f;
  EXPECT_EQ(QRXoptimize(f.model), 0);
  EXPECT_EQ(f.status(), QRX_OPTIMAL);
  double obj = 0;
  EXPECT_EQ(QRXgetdblattr(f.model, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, 1.0, 1e-12);  // x = 1, y = 0
  int fp = 0;
  ASSERT_EQ(QRXgetintattr(f.model, "Fingerprint", &fp), 0);
  char fpline[64];
  std::snprintf(fpline, sizeof fpline, "Model fingerprint: 0x%08x\n", static_cast<unsigned>(fp));
  ASSERT_GE(f.lines.size(), 7u);
  EXPECT_EQ(f.lines[3], fpline);
  EXPECT_EQ(f.lines[0], std::string("Quorix Optimizer version 9.5.1 build ") + QRXgitrevision() + " (" +
                            QRXplatform() + QRXplatformext() + ")\n");
  EXPECT_EQ(f.lines[1].rfind("Thread count: ", 0), 0u);
  EXPECT_EQ(f.lines[2], "Optimize a model with 1 rows, 2 columns and 2 nonzeros\n");
  const std::size_t k = f.lines.size();
  EXPECT_EQ(f.lines[k - 3], "\n");
  EXPECT_EQ(f.lines[k - 2].rfind("Solved in ", 0), 0u);
  EXPECT_EQ(f.lines[k - 1], "Optimal objective  1.000000000e+00\n");
}

// The MIP road sets up a search state, whose set-up repeats the variable-type line, and
// the solve is not interrupted.
TEST(OptimizeApi, MipSearchRunsThroughTheMipRoad) {
  char vtype[] = {'I', 'C'};
  Fixture f(vtype);
  // Presolve alone would solve the model: the search must see it as built.
  ASSERT_EQ(QRXsetintparam(QRXgetenv(f.model), "Presolve", 0), 0);
  EXPECT_EQ(QRXoptimize(f.model), 0);
  EXPECT_NE(f.status(), 11);
  int vt = 0;
  for (const std::string& l : f.lines) vt += l == "Variable types: 1 continuous, 1 integer (0 binary)\n";
  EXPECT_EQ(vt, 2);  // the model's header, then the search's set-up
}

// Parameters the solve changes (objective limits of a maximisation, presets of the
// dispatch) read as set after a failed solve.
TEST(OptimizeApi, ParametersAreBackAfterAFailedSolve) {
  char vtype[] = {'I', 'C'};
  Fixture f(vtype, QRX_MAXIMIZE);
  QRXenv* env = QRXgetenv(f.model);
  struct Dbl {
    const char* name;
    double value;
  };
  const Dbl dbls[] = {{"Cutoff", 10}, {"BestObjStop", 5}, {"BestBdStop", 7}, {"ObjScale", 0}};
  const char* ints[] = {"CutPasses", "GomoryPasses", "UpdateMode", "DegenMoves", "AggFill", "LPWarmStart"};
  for (const Dbl& d : dbls) ASSERT_EQ(QRXsetdblparam(env, d.name, d.value), 0);
  ASSERT_EQ(QRXsetintparam(env, "NumericFocus", 2), 0);
  std::vector<int> before;
  for (const char* n : ints) {
    int v = 0;
    ASSERT_EQ(QRXgetintparam(env, n, &v), 0);
    before.push_back(v);
  }
  (void)QRXoptimize(f.model);
  for (const Dbl& d : dbls) {
    double v = 0;
    EXPECT_EQ(QRXgetdblparam(env, d.name, &v), 0);
    EXPECT_EQ(v, d.value) << d.name;
  }
  for (std::size_t k = 0; k < std::size(ints); ++k) {
    int v = 0;
    EXPECT_EQ(QRXgetintparam(env, ints[k], &v), 0);
    EXPECT_EQ(v, before[k]) << ints[k];
  }
}

TEST(OptimizeApi, AsynchronousSolveReportsThroughSync) {
  Fixture f;
  ASSERT_EQ(QRXoptimizeasync(f.model), 0);
  EXPECT_EQ(QRXsync(f.model), 0);
  EXPECT_EQ(f.status(), QRX_OPTIMAL);
  // The asynchronous start prints no banner.
  for (const std::string& l : f.lines) EXPECT_EQ(l.find("Quorix Optimizer"), std::string::npos);
}

// Every callback of the solve, the first message lines included, finds the model busy:
// freeing it there would pull it from under the running optimize call.
TEST(OptimizeApi, ModelCannotBeFreedFromItsOwnCallback) {
  Fixture f;
  struct Seen {
    std::vector<int> codes;
    static int cb(QRXmodel* m, void*, int, void* data) {
      static_cast<Seen*>(data)->codes.push_back(QRXfreemodel(m));
      return 0;
    }
  } seen;
  ASSERT_EQ(QRXsetcallbackfunc(f.model, Seen::cb, &seen), 0);
  ASSERT_EQ(QRXoptimize(f.model), 0);
  ASSERT_FALSE(seen.codes.empty());
  for (int rc : seen.codes) EXPECT_EQ(rc, QRX_ERROR_OPTIMIZATION_IN_PROGRESS);
  EXPECT_EQ(f.status(), QRX_OPTIMAL);
}

TEST(OptimizeApi, HandlesAreChecked) {
  EXPECT_EQ(QRXoptimize(nullptr), QRX_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(QRXoptimizeasync(nullptr), QRX_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(QRXsync(nullptr), QRX_ERROR_NULL_ARGUMENT);
  char id[64];
  EXPECT_EQ(QRXoptimizebatch(nullptr, id), QRX_ERROR_NULL_ARGUMENT);
  Fixture f;
  EXPECT_EQ(QRXsync(f.model), 0);  // nothing started
  EXPECT_EQ(QRXoptimizebatch(f.model, nullptr), QRX_ERROR_NULL_ARGUMENT);
}

}  // namespace
