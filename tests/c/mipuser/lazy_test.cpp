// Lazy constraints and user cuts: rows flagged through the Lazy attribute, rows added by
// QRXcblazy and QRXcbcut, and the check that takes held-out rows into the LP.
#include <algorithm>
#include <cmath>
#include <vector>

#include "mip/cutset.h"
#include "mip/lazy.h"
#include "mip/tree.h"
#include "model/model.h"
#include "user_fixture.h"

namespace {

// x2 + x4 <= 1 cuts K's optimum {x2, x4} (22) off; the best left is {x2, x6} (18):
// of the pairs within 13, x2 with x6 is the most valuable without x4.
const std::vector<double> kBestWithoutPair = {0, 1, 0, 0, 0, 1};

struct LazyCase {
  int level;
  int presolve;
};

class LazyRows : public UserModelTest, public ::testing::WithParamInterface<LazyCase> {};

TEST_P(LazyRows, HeldOutRowIsEnforced) {
  make_k();
  add_pair(1, 3, 1, "L");
  ASSERT_EQ(QRXsetintattrelement(model_, "Lazy", 1, GetParam().level), 0);
  ASSERT_EQ(set_int("Presolve", GetParam().presolve), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(int_attr("Status"), QRX_OPTIMAL);
  EXPECT_NEAR(dbl_attr("ObjVal"), 18, 1e-6);
  EXPECT_EQ(x(), kBestWithoutPair);
}

INSTANTIATE_TEST_SUITE_P(Levels, LazyRows,
                         ::testing::Values(LazyCase{1, -1}, LazyCase{2, -1}, LazyCase{3, -1}, LazyCase{1, 0},
                                           LazyCase{3, 0}));

// p0033 (published optimum 3089) with every other row held out as a lazy constraint,
// or a copy of a row given as a user cut: the optimum stays.
constexpr double kP0033 = 3089;

struct MiplibCase {
  int level;
  int threads;
};

class LazyMiplib : public UserModelTest, public ::testing::WithParamInterface<MiplibCase> {
 protected:
  void load() {
    ASSERT_EQ(QRXreadmodel(env_, QRX_TEST_DATA_DIR "/miplib/p0033.mps.gz", &model_), 0);
    menv_ = QRXgetenv(model_);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(menv_, &testlog::LogLines::callback, &log_), 0);
    ASSERT_EQ(QRXgetintattr(model_, "NumConstrs", &rows_), 0);
  }
  double largest_row_violation() {
    int n = 0, nz = 0;
    EXPECT_EQ(QRXgetintattr(model_, "NumVars", &n), 0);
    EXPECT_EQ(QRXgetconstrs(model_, &nz, nullptr, nullptr, nullptr, 0, rows_), 0);
    std::vector<int> beg(static_cast<std::size_t>(rows_) + 1), ind(static_cast<std::size_t>(nz) + 1);
    std::vector<double> val(static_cast<std::size_t>(nz) + 1), x(static_cast<std::size_t>(n)),
        rhs(static_cast<std::size_t>(rows_));
    std::vector<char> sense(static_cast<std::size_t>(rows_));
    EXPECT_EQ(QRXgetconstrs(model_, &nz, beg.data(), ind.data(), val.data(), 0, rows_), 0);
    EXPECT_EQ(QRXgetdblattrarray(model_, "X", 0, n, x.data()), 0);
    EXPECT_EQ(QRXgetdblattrarray(model_, "RHS", 0, rows_, rhs.data()), 0);
    EXPECT_EQ(QRXgetcharattrarray(model_, "Sense", 0, rows_, sense.data()), 0);
    beg[static_cast<std::size_t>(rows_)] = nz;
    double worst = 0;
    for (int i = 0; i < rows_; ++i) {
      double a = 0;
      for (int k = beg[i]; k < beg[i + 1]; ++k) a += val[k] * x[ind[k]];
      const double v = sense[i] == '<' ? a - rhs[i] : sense[i] == '>' ? rhs[i] - a : std::fabs(a - rhs[i]);
      worst = std::max(worst, v);
    }
    return worst;
  }
  int rows_ = 0;
};

TEST_P(LazyMiplib, HeldOutRowsKeepTheOptimum) {
  load();
  for (int i = 0; i < rows_; i += 2) ASSERT_EQ(QRXsetintattrelement(model_, "Lazy", i, GetParam().level), 0);
  ASSERT_EQ(set_int("Threads", GetParam().threads), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(int_attr("Status"), QRX_OPTIMAL);
  EXPECT_NEAR(dbl_attr("ObjVal"), kP0033, 1e-6);
  EXPECT_EQ(log_.count_prefix("Extracted "), 1);
  // The solution meets every row, the held-out ones included.
  EXPECT_LE(largest_row_violation(), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Levels, LazyMiplib,
                         ::testing::Values(MiplibCase{1, 1}, MiplibCase{2, 1}, MiplibCase{3, 1}, MiplibCase{1, 4}));

TEST_F(LazyMiplib, RowCopyAsUserCutKeepsTheOptimum) {
  load();
  // A copy of row 0 is implied by the row itself: as a user cut it cuts nothing off.
  int nz = 0;
  ASSERT_EQ(QRXgetconstrs(model_, &nz, nullptr, nullptr, nullptr, 0, 1), 0);
  std::vector<int> beg(2), ind(static_cast<std::size_t>(nz));
  std::vector<double> val(static_cast<std::size_t>(nz));
  ASSERT_EQ(QRXgetconstrs(model_, &nz, beg.data(), ind.data(), val.data(), 0, 1), 0);
  char sense = 0;
  double rhs = 0;
  ASSERT_EQ(QRXgetcharattrelement(model_, "Sense", 0, &sense), 0);
  ASSERT_EQ(QRXgetdblattrelement(model_, "RHS", 0, &rhs), 0);
  ASSERT_EQ(QRXaddconstr(model_, nz, ind.data(), val.data(), sense, rhs, "copy"), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(QRXsetintattrelement(model_, "Lazy", rows_, -1), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_NEAR(dbl_attr("ObjVal"), kP0033, 1e-6);
  EXPECT_EQ(log_.count_prefix("Crushed "), 1);
}

TEST_F(UserModelTest, UserCutRowKeepsOptimum) {
  make_k();
  // x1 + x4 <= 1 holds at the optimum {x2, x4}: as a user cut it changes nothing.
  add_pair(0, 3, 1, "U");
  ASSERT_EQ(QRXsetintattrelement(model_, "Lazy", 1, -1), 0);
  ASSERT_EQ(set_int("Presolve", 0), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_NEAR(dbl_attr("ObjVal"), 22, 1e-6);
  EXPECT_TRUE(log_.has("Crushed 1 out of 1 user cuts to presolved model"));
}

// MIPSOL: a solution with x2 = x4 = 1 gets x2 + x4 <= 1 as a lazy constraint.
int lazy_at_mipsol(QRXmodel*, void* cbdata, int where, void* usr) {
  auto* calls = static_cast<int*>(usr);
  if (where != QRX_CB_MIPSOL) return 0;
  double v[6];
  if (QRXcbget(cbdata, where, QRX_CB_MIPSOL_SOL, v) != 0) return 1;
  if (v[1] + v[3] > 1.5) {
    int ind[] = {1, 3};
    double val[] = {1, 1};
    ++*calls;
    return QRXcblazy(cbdata, 2, ind, val, '<', 1);
  }
  return 0;
}

class CallbackLazy : public UserModelTest, public ::testing::WithParamInterface<int> {};

TEST_P(CallbackLazy, RowFromMipsolIsEnforced) {
  make_k();
  int calls = 0;
  ASSERT_EQ(set_int("LazyConstraints", 1), 0);
  ASSERT_EQ(set_int("Presolve", GetParam()), 0);
  // Rows given in the user's columns reach a presolved search only when it can map them.
  ASSERT_EQ(set_int("PreCrush", 1), 0);
  ASSERT_EQ(QRXsetcallbackfunc(model_, lazy_at_mipsol, &calls), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(int_attr("Status"), QRX_OPTIMAL);
  EXPECT_NEAR(dbl_attr("ObjVal"), 18, 1e-6);
  EXPECT_EQ(x(), kBestWithoutPair);
}

INSTANTIATE_TEST_SUITE_P(Presolve, CallbackLazy, ::testing::Values(-1, 0));

// MIPSOL: x >= 0.5 as a lazy row, for the point the root's integral relaxation gives.
int half_at_mipsol(QRXmodel*, void* cbdata, int where, void*) {
  if (where != QRX_CB_MIPSOL) return 0;
  double v[2];
  if (QRXcbget(cbdata, where, QRX_CB_MIPSOL_SOL, v) != 0) return 1;
  if (v[0] >= 0.5 - 1e-9) return 0;
  int ind[] = {0};
  double val[] = {1};
  return QRXcblazy(cbdata, 1, ind, val, '>', 0.5);
}

class LazyAtIntegralRoot : public ::testing::TestWithParam<int> {};

// The root's relaxation point is integral and the callback cuts it off: the root is
// solved again with the row (it was taken as closed and the search ended "infeasible").
TEST_P(LazyAtIntegralRoot, RowCutsTheRootPointAndTheSearchGoesOn) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  // min x, x in [0, 3], y integer in [0, 3], x + y <= 3.
  double obj[] = {1, 0}, ub[] = {3, 3};
  char vt[] = {'C', 'I'};
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(env, &m, "half", 2, obj, nullptr, ub, vt, nullptr), 0);
  int ind[] = {0, 1};
  double val[] = {1, 1};
  ASSERT_EQ(QRXaddconstr(m, 2, ind, val, '<', 3, nullptr), 0);
  QRXenv* menv = QRXgetenv(m);
  ASSERT_EQ(QRXsetintparam(menv, "LazyConstraints", 1), 0);
  ASSERT_EQ(QRXsetintparam(menv, "Threads", GetParam()), 0);
  ASSERT_EQ(QRXsetcallbackfunc(m, half_at_mipsol, nullptr), 0);
  ASSERT_EQ(QRXoptimize(m), 0);
  int status = -1;
  double objval = -1;
  EXPECT_EQ(QRXgetintattr(m, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &objval), 0);
  EXPECT_NEAR(objval, 0.5, 1e-9);
  QRXfreemodel(m);
  QRXfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(Threads, LazyAtIntegralRoot, ::testing::Values(1, 4));

// MIPNODE: a user cut that holds at the optimum is taken without error.
int cut_at_node(QRXmodel*, void* cbdata, int where, void* usr) {
  if (where != QRX_CB_MIPNODE) return 0;
  int ind[] = {0, 3};
  double val[] = {1, 1};
  *static_cast<int*>(usr) = QRXcbcut(cbdata, 2, ind, val, '<', 1);
  return 0;
}

TEST_F(UserModelTest, CutFromMipnodeIsAccepted) {
  make_k();
  int rc = -1;
  ASSERT_EQ(QRXsetcallbackfunc(model_, cut_at_node, &rc), 0);
  ASSERT_EQ(set_dbl("Heuristics", 0), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_NEAR(dbl_attr("ObjVal"), 22, 1e-6);
  if (rc != -1) {
    EXPECT_EQ(rc, 0);
  }
}

// The check itself, on K's search with rows put into its lazy list by hand.
class LazyCheck : public UserModelTest {
 protected:
  void SetUp() override {
    UserModelTest::SetUp();
    make_k();
    ASSERT_EQ(set_int("Presolve", 0), 0);
    ASSERT_EQ(tree_setup_mip_state(reinterpret_cast<SolverModel*>(model_), nullptr, 0, 0, &s_, nullptr), 0);
    s_->lazy_gate = 0;
  }
  void TearDown() override {
    tree_free_mip_state(reinterpret_cast<SolverModel*>(model_)->Env, &s_);
    UserModelTest::TearDown();
  }
  // sum of the listed columns <= rhs, held out with the given level.
  void hold(std::vector<int> cols, double rhs, int level) {
    std::vector<double> val(cols.size(), 1.0);
    ASSERT_EQ(cutset_add_global_cut(s_, static_cast<int>(cols.size()), cols.data(), val.data(), '<', kCutTypeLazyRow,
                                    1, level, rhs, nullptr, nullptr),
              0);
  }
  int level_of(int k) const { return s_->cuts->lazy.records[k]->lazy_level; }
  int entered() const { return s_->cuts->direct.count; }
  MipState* s_ = nullptr;
};

TEST_F(LazyCheck, OnlyTheMostViolatedLevelOneRowEnters) {
  hold({0, 1}, 1, 1);     // violated by 1 at x = 1
  hold({0, 1, 2}, 1, 1);  // violated by 2: the larger violation
  const double x[] = {1, 1, 1, 0, 0, 0};
  int taken = 0;
  ASSERT_EQ(lazy_check_solution(s_, x, 1, &taken), 0);
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(entered(), 1);
  EXPECT_EQ(level_of(0), 1);
  EXPECT_EQ(level_of(1), -1);
  EXPECT_EQ(s_->cuts->direct.records[0]->type, kCutTypeLazy);
}

TEST_F(LazyCheck, UrgentLevelsEnterAtOnce) {
  hold({0, 1}, 1, 3);     // level 3: enters in the cut loop and at a candidate
  hold({0, 1, 2}, 1, 2);  // level 2: at a candidate only
  hold({3, 4}, 1, 1);     // not violated
  const double x[] = {1, 1, 1, 0, 0, 0};
  int taken = 0;
  ASSERT_EQ(lazy_check_solution(s_, x, 1, &taken), 0);
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(entered(), 1);
  EXPECT_EQ(level_of(1), 2);
  ASSERT_EQ(lazy_check_solution(s_, x, 0, &taken), 0);
  EXPECT_EQ(entered(), 2);
  EXPECT_EQ(level_of(1), -1);
  EXPECT_EQ(level_of(2), 1);
}

TEST_F(LazyCheck, NegativeGateKeepsRowsOut) {
  hold({0, 1}, 1, 1);
  s_->lazy_gate = -1;
  const double x[] = {1, 1, 0, 0, 0, 0};
  int taken = 0;
  ASSERT_EQ(lazy_check_solution(s_, x, 0, &taken), 0);
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(entered(), 0);
  EXPECT_EQ(level_of(0), 1);
}

TEST_F(LazyCheck, SatisfiedPointTakesNothing) {
  hold({0, 1}, 1, 3);
  const double x[] = {1, 0, 1, 1, 1, 1};
  int taken = 1;
  ASSERT_EQ(lazy_check_solution(s_, x, 0, &taken), 0);
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(entered(), 0);
}

}  // namespace

// min x, x in [0, 3] continuous, y in [0, 3] integer, x + y <= 3, and 2x >= 1 as a lazy
// row: x must not be typed integral from the rows the search keeps, or the optimum
// x = 0.5 is lost.
class HeldRowKeepsFraction : public UserModelTest, public ::testing::WithParamInterface<int> {};

TEST_P(HeldRowKeepsFraction, ContinuousColumnStaysContinuous) {
  ASSERT_EQ(QRXnewmodel(env_, &model_, "half", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 1, 0, 3, QRX_CONTINUOUS, "x"), 0);
  ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 0, 0, 3, QRX_INTEGER, "y"), 0);
  int both[] = {0, 1}, one[] = {0};
  double ones[] = {1, 1}, two[] = {2};
  ASSERT_EQ(QRXaddconstr(model_, 2, both, ones, '<', 3, "cap"), 0);
  ASSERT_EQ(QRXaddconstr(model_, 1, one, two, '>', 1, "half"), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  menv_ = QRXgetenv(model_);
  ASSERT_EQ(QRXsetlogcallbackfuncenv(menv_, &testlog::LogLines::callback, &log_), 0);
  ASSERT_EQ(QRXsetintattrelement(model_, "Lazy", 1, 1), 0);
  ASSERT_EQ(set_int("Presolve", GetParam()), 0);
  // No heuristic may find the optimum before the search types the columns.
  ASSERT_EQ(set_dbl("Heuristics", 0), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(int_attr("Status"), QRX_OPTIMAL);
  EXPECT_NEAR(dbl_attr("ObjVal"), 0.5, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Presolve, HeldRowKeepsFraction, ::testing::Values(0, -1));
