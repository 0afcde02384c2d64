// The composite primal on small work areas through the core library: the hand-worked
// kink, a free column starting on its breakpoint of smallest magnitude, the weight
// raised before infeasibility is declared, a column with only an upper bound resting
// there, the iteration limit, and the same run twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lp/pwprim.h"
#include "simplex/pwsopt.h"
#include "model/model.h"
#include "quorix_c.h"
#include "simplex/lpini.h"
#include "simplex/primini.h"
#include "simplex/work.h"

namespace {

struct Term {
  int col;
  std::vector<double> x, y;
};

struct Lp {
  std::vector<double> obj, lb, ub;
  std::vector<int> beg, len, ind;
  std::vector<double> val, rhs;
  std::vector<char> sense;
  std::vector<Term> terms;
};

class PwprimRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
  }
  void TearDown() override {
    free_model();
    QRXfreeenv(env_);
  }
  void free_model() {
    if (model_) QRXfreemodel(model_);
    model_ = nullptr;
  }
  // Loads lp into a fresh work area (unscaled) with the record's start state.
  // partial: the partial pricing mode (0 automatic, 1 list, 2 linked buckets).
  void load(Lp& lp, double iterLimit = -1, int quad = 0, int partial = 0) {
    free_model();
    const int n = static_cast<int>(lp.obj.size()), m = static_cast<int>(lp.rhs.size());
    ASSERT_EQ(QRXloadmodel(env_, &model_, "pw", n, m, 1, 0.0, lp.obj.data(), lp.sense.data(), lp.rhs.data(),
                           lp.beg.data(), lp.len.data(), lp.ind.data(), lp.val.data(), lp.lb.data(), lp.ub.data(),
                           nullptr, nullptr, nullptr),
              0);
    for (Term& t : lp.terms)
      ASSERT_EQ(QRXsetpwlobj(model_, t.col, static_cast<int>(t.x.size()), t.x.data(), t.y.data()), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "ScaleFlag", 0), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Quad", quad), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_PRIMALPARTIAL", partial), 0);
    if (iterLimit >= 0) {
      ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "IterationLimit", iterLimit), 0);
    }
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(lpini_build_work(model_, 0, nullptr), 0);
    w_ = work_model_simplex(model_);
  }
  double value(int j) { return pwsopt_column_value(*w_, j); }
  QRXenv* env_ = nullptr;
  QRXmodel* model_ = nullptr;
  SimplexWork* w_ = nullptr;
};

// x in [0, 2] with points (0, 0), (1, 1), (2, 4) and x >= 1.5: f = 3x - 2 there, 2.5.
Lp kink() {
  Lp lp;
  lp.obj = {0};
  lp.lb = {0};
  lp.ub = {2};
  lp.beg = {0};
  lp.len = {1};
  lp.ind = {0};
  lp.val = {1};
  lp.rhs = {1.5};
  lp.sense = {'>'};
  lp.terms = {{0, {0, 1, 2}, {0, 1, 4}}};
  return lp;
}

// In both number types, twice each: the same iterations.
TEST_F(PwprimRun, HandWorkedKinkTwiceAlike) {
  Lp lp = kink();
  double iters[4];
  for (int t = 0; t < 4; ++t) {
    load(lp, -1, t / 2);
    EXPECT_EQ(w_->Precision, t / 2);
    ASSERT_EQ(pwprim_primal_simplex(model_, nullptr), 0);
    EXPECT_EQ(w_->Status, 2);
    EXPECT_NEAR(w_->ObjValue, 2.5, 1e-12);
    EXPECT_NEAR(value(0), 1.5, 1e-12);
    EXPECT_EQ(w_->Pwl->CurSeg[0], 1);
    iters[t] = w_->Iters;
  }
  EXPECT_EQ(iters[0], iters[1]);
  EXPECT_EQ(iters[0], iters[2]);
  EXPECT_EQ(iters[2], iters[3]);
}

// A free column with slopes -2, -1, 1 around breakpoints -1 and 3 (points -4, -1, 3, 6,
// end pieces extended) and no row binding: from the slack basis it starts on the
// interior breakpoint of smallest magnitude (-1, at the lower end of the segment to its
// right); with no iteration allowed the run stops there with Status 7.
TEST_F(PwprimRun, FreeColumnStartsOnSmallestBreakpoint) {
  Lp lp;
  lp.obj = {0, 1};
  lp.lb = {-1e100, 0};
  lp.ub = {1e100, 10};
  lp.beg = {0, 1};
  lp.len = {1, 1};
  lp.ind = {0, 0};
  lp.val = {1, 1};
  lp.rhs = {1};
  lp.sense = {'>'};
  lp.terms = {{0, {-4, -1, 3, 6}, {10, 4, 0, 3}}};
  load(lp, 0);
  ASSERT_EQ(pwprim_primal_simplex(model_, nullptr), 0);
  EXPECT_EQ(w_->Status, 7);
  EXPECT_EQ(w_->Iters, 0);
  EXPECT_EQ(w_->VarStatus[0], -1);
  EXPECT_EQ(value(0), -1.0);
  EXPECT_EQ(w_->Lower[0], -1.0);
  // One iteration allowed: exactly one runs.
  load(lp, 1);
  ASSERT_EQ(pwprim_primal_simplex(model_, nullptr), 0);
  EXPECT_EQ(w_->Status, 7);
  EXPECT_EQ(w_->Iters, 1);
  // Then to the optimum x = 3, f = 0.
  load(lp);
  ASSERT_EQ(pwprim_primal_simplex(model_, nullptr), 0);
  EXPECT_EQ(w_->Status, 2);
  EXPECT_NEAR(value(0), 3.0, 1e-12);
  EXPECT_NEAR(w_->ObjValue, 0.0, 1e-12);
}

// x in [0, 2] with segments and the row x >= 3: phase one ends with nothing to enter
// while the row is violated; the weight goes to 1e20 before Status 3.
TEST_F(PwprimRun, WeightRaisedBeforeInfeasibility) {
  Lp lp = kink();
  lp.rhs = {3};
  load(lp);
  ASSERT_EQ(pwprim_primal_simplex(model_, nullptr), 0);
  EXPECT_EQ(w_->Status, 3);
  EXPECT_EQ(w_->primal_pricing<double>()->InfeasWeight, 1e20);
}

// A column with no lower bound and upper bound 4 (cost -1, f on its segments) given the
// status "at lower": it rests at its upper bound, never at -infinity. That start is
// already optimal (x = 4, y taking the rest of x + y = 6): the check on the fresh factor
// says so before the iteration limit is looked at.
TEST_F(PwprimRun, InfiniteLowerRestsAtUpper) {
  Lp lp;
  lp.obj = {0, 1};
  lp.lb = {-1e100, 0};
  lp.ub = {4, 10};
  lp.beg = {0, 1};
  lp.len = {1, 1};
  lp.ind = {0, 0};
  lp.val = {1, 1};
  lp.rhs = {6};
  lp.sense = {'='};
  lp.terms = {{0, {0, 2, 4}, {0, -1, -4}}};
  load(lp, 0);
  std::vector<int> cstat = {-1, 0}, rstat = {-1};
  ASSERT_EQ(pwsopt_load_start(model_, cstat.data(), rstat.data(), nullptr, nullptr), 0);
  ASSERT_EQ(pwprim_primal_simplex(model_, nullptr), 0);
  EXPECT_EQ(w_->Status, 2);
  EXPECT_EQ(w_->Iters, 0);
  EXPECT_EQ(w_->VarStatus[0], -2);
  EXPECT_EQ(value(0), 4.0);
  load(lp);
  ASSERT_EQ(pwprim_primal_simplex(model_, nullptr), 0);
  EXPECT_EQ(w_->Status, 2);
  EXPECT_NEAR(value(0), 4.0, 1e-12);
  EXPECT_NEAR(value(1), 2.0, 1e-12);
}

}  // namespace

namespace {

// x >= 0 with slopes -0.01 on [0, 1] and -0.02 beyond, and the row 5e-8 x <= 1: the row
// is the only block (at x = 2e7; the weight 1e6 times 5e-8 outweighs the slope), and its
// pivot 5e-8 lies below the pivot tolerance. The first small pivot asks for a stricter
// factorization; on that fresh factor x is set aside, the sweep comes back empty, and x
// is taken again as the best rejected candidate with its pivot: x = 2e7, where
// f = -0.03 - 0.02 (2e7 - 2). Both number types, both partial pricing modes.
TEST_F(PwprimRun, BestRejectedCandidateTakenWithItsPivot) {
  Lp lp;
  lp.obj = {0};
  lp.lb = {0};
  lp.ub = {1e100};
  lp.beg = {0};
  lp.len = {1};
  lp.ind = {0};
  lp.val = {5e-8};
  lp.rhs = {1};
  lp.sense = {'<'};
  lp.terms = {{0, {0, 1, 2}, {0, -0.01, -0.03}}};
  for (int t = 0; t < 4; ++t) {
    const int quad = t % 2, partial = 1 + t / 2;
    load(lp, -1, quad, partial);
    ASSERT_EQ(pwprim_primal_simplex(model_, nullptr), 0);
    EXPECT_EQ(w_->Status, 2);
    EXPECT_NEAR(value(0), 2e7, 2e7 * 1e-9);
    EXPECT_NEAR(w_->ObjValue, -0.03 - 0.02 * (2e7 - 2), 4e5 * 1e-9);
    EXPECT_GE(w_->MarkowitzTol, 0.125);
    EXPECT_EQ(w_->RejectCount, 0);
    EXPECT_GE(w_->VarStatus[0], 0);
  }
}

// x0 free with an empty column and no cost, x1 on the kink with the row x1 >= 0.5:
// partial pricing offers x0 first in every sweep, and x0 has nowhere to go. Five sweeps
// without an entering variable and without an iteration hand the run to the dual (not an
// unbounded ray or numerical trouble: nothing is gained along x0).
// Both number types, both partial pricing modes.
TEST_F(PwprimRun, EmptySweepsGoToDual) {
  Lp lp;
  lp.obj = {0, 0};
  lp.lb = {-1e100, 0};
  lp.ub = {1e100, 2};
  lp.beg = {0, 0};
  lp.len = {0, 1};
  lp.ind = {0};
  lp.val = {1};
  lp.rhs = {0.5};
  lp.sense = {'>'};
  lp.terms = {{1, {0, 1, 2}, {0, 1, 4}}};
  for (int t = 0; t < 4; ++t) {
    const int quad = t % 2, partial = 1 + t / 2;
    load(lp, -1, quad, partial);
    const int switches = w_->PrimDualSwitch;
    ASSERT_EQ(pwprim_primal_simplex(model_, nullptr), 0);
    EXPECT_EQ(w_->Status, -1004);
    // The linked buckets drop x0 once priced until the next build, so x1 steps once.
    EXPECT_EQ(w_->Iters, partial == 1 ? 0 : 1);
    EXPECT_EQ(w_->PrimDualSwitch, switches + 1);
    EXPECT_EQ(w_->VarStatus[0], -3);
    EXPECT_EQ(quad ? w_->primal_pricing<Quad>()->PartialMode : w_->primal_pricing<double>()->PartialMode, partial);
  }
}

// Multipliers that miss the basic costs (forced here by a negative accuracy tolerance):
// the first time the factor is rebuilt strict (MarkowitzTol 0.5, one trouble count); on
// that fresh strict factor the run ends, asking for 128-bit arithmetic only from a double
// run whose precision is automatic. With the end-of-run refactorization on, the strict
// factor is rebuilt once more first, never twice for the same trouble.
struct GuardCase {
  const char* name;
  int quad;      // the Quad parameter
  int endFactor;
  int status;    // expected end
  int troubles;
};

class PwprimGuard : public PwprimRun, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(PwprimGuard, StricterFactorThenEnd) {
  Lp lp = kink();
  load(lp, -1, GetParam().quad);
  w_->EndFactor = GetParam().endFactor;
  // From x at 0 with the row violated: phase one, where the weight counts as a basic cost.
  std::vector<int> cstat = {-1}, rstat = {0};
  ASSERT_EQ(pwsopt_load_start(model_, cstat.data(), rstat.data(), nullptr, nullptr), 0);
  w_->BigTol = -1;
  w_->MaxBasicCost = 1;
  ASSERT_LT(w_->MarkowitzTol, 0.5);
  ASSERT_EQ(pwprim_primal_simplex(model_, nullptr), 0);
  EXPECT_EQ(w_->Status, GetParam().status);
  EXPECT_EQ(w_->TroubleCount, GetParam().troubles);
  EXPECT_EQ(w_->MarkowitzTol, 0.5);
  EXPECT_EQ(w_->Iters, 0);
}

INSTANTIATE_TEST_SUITE_P(Arithmetic, PwprimGuard,
                         ::testing::Values(GuardCase{"AutomaticDouble", -1, 0, -1002, 1},
                                           GuardCase{"Double", 0, 0, 12, 1}, GuardCase{"Quad", 1, 0, 12, 1},
                                           GuardCase{"EndFactorOnce", -1, 1, -1002, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Dual residual trouble found earlier (three counts) at the first check of phase two:
// a tight OptTol is loosened tenfold and the count cleared; a loose one asks for 128-bit
// arithmetic when the precision is automatic, and is left alone otherwise.
struct TroubleCase {
  const char* name;
  double optTol;
  int quad;
  int status;
  double endTol;
};

class PwprimDualTrouble : public PwprimRun, public ::testing::WithParamInterface<TroubleCase> {};

TEST_P(PwprimDualTrouble, LoosensOrSwitches) {
  const TroubleCase& c = GetParam();
  Lp lp = kink();
  load(lp, -1, c.quad);
  w_->OptTol = c.optTol;
  w_->DualResTrouble = 3;
  ASSERT_EQ(pwprim_primal_simplex(model_, nullptr), 0);
  EXPECT_EQ(w_->Status, c.status);
  EXPECT_DOUBLE_EQ(w_->OptTol, c.endTol);
  if (c.status == 2) {
    EXPECT_NEAR(w_->ObjValue, 2.5, 1e-12);
  }
  if (c.endTol != c.optTol) {
    EXPECT_EQ(w_->DualResTrouble, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PwprimDualTrouble,
    ::testing::Values(TroubleCase{"TightLoosened", 1e-6, 0, 2, 1e-5}, TroubleCase{"LooseSwitches", 1e-3, -1, -1002, 1e-3},
                      TroubleCase{"LooseFixedPrecision", 1e-3, 0, 2, 1e-3}),
    [](const auto& info) { return std::string(info.param.name); });

// x0 (points (0, 0), (1, 1), (4, 10): slopes 1 and 3) and x1 (cost 1) both superbasic at
// 2 in [0, 4], the list holding x1 before x0; x2 on the kink, the row x0 + x1 + x2 <= 100
// binding nothing. The last entry of the list enters first: after one iteration x0 has
// gone down across its breakpoint to 0 (the segment holding 2 was chosen at the start)
// while x1 still waits at 2; then both rest at 0.
TEST_F(PwprimRun, SuperbasicListFirst) {
  Lp lp;
  lp.obj = {0, 1, 0};
  lp.lb = {0, 0, 0};
  lp.ub = {4, 4, 2};
  lp.beg = {0, 1, 2};
  lp.len = {1, 1, 1};
  lp.ind = {0, 0, 0};
  lp.val = {1, 1, 1};
  lp.rhs = {100};
  lp.sense = {'<'};
  lp.terms = {{0, {0, 1, 4}, {0, 1, 10}}, {2, {0, 1, 2}, {0, 1, 4}}};
  for (int limit : {1, -1}) {
    load(lp, limit);
    std::vector<int> cstat = {-1, -1, -1}, rstat = {0};
    ASSERT_EQ(pwsopt_load_start(model_, cstat.data(), rstat.data(), nullptr, nullptr), 0);
    w_->VarStatus[0] = w_->VarStatus[1] = -3;
    std::vector<double> at = {2, 2, 0, 0};
    ASSERT_EQ(primini_mark_superbasics(w_->Env, *w_, at.data(), 1e-6), 0);
    ASSERT_EQ(w_->SuperCount, 2);
    std::swap(w_->SuperIndex[0], w_->SuperIndex[1]);
    ASSERT_EQ(pwprim_primal_simplex(model_, nullptr), 0);
    if (limit == 1) {
      EXPECT_EQ(w_->Status, 7);
      EXPECT_EQ(w_->Iters, 1);
      EXPECT_EQ(value(0), 0.0);
      EXPECT_EQ(w_->Pwl->CurSeg[0], 0);
      EXPECT_EQ(w_->SuperCount, 1);
      EXPECT_EQ(value(1), 2.0);
    } else {
      EXPECT_EQ(w_->Status, 2);
      EXPECT_NEAR(value(0), 0.0, 1e-12);
      EXPECT_NEAR(value(1), 0.0, 1e-12);
      EXPECT_NEAR(w_->ObjValue, 0.0, 1e-12);
    }
  }
}

// After a restored snapshot the infeasible basic values are shifted inside their bounds
// (phase one starts feasible on a shifted right-hand side); at that shifted optimum the
// shift is removed (PerturbBase / 10) and the run goes on to the true optimum 2.5 of
// the kink. The same twice in each number type.
TEST_F(PwprimRun, ShiftAfterRestoreRemovedBeforeOptimum) {
  Lp lp = kink();
  double iters[4];
  for (int t = 0; t < 4; ++t) {
    load(lp, -1, t / 2);
    const double base = w_->PerturbBase;
    ASSERT_GT(base, 0);
    w_->SnapRestored = 1;
    ASSERT_EQ(pwprim_primal_simplex(model_, nullptr), 0);
    EXPECT_EQ(w_->Status, 2);
    EXPECT_NEAR(w_->ObjValue, 2.5, 1e-12);
    EXPECT_NEAR(value(0), 1.5, 1e-12);
    EXPECT_EQ(w_->SnapRestored, 0);
    EXPECT_EQ(w_->PerturbState, 0);
    EXPECT_DOUBLE_EQ(w_->PerturbBase, std::max(base / 10, 1e-6));
    iters[t] = w_->Iters;
  }
  EXPECT_EQ(iters[0], iters[1]);
  EXPECT_EQ(iters[2], iters[3]);
}

// x in [0, 2] on the kink (0, 0), (1, 1), (2, 4) with no row binding, started at x = 1
// at the lower end of segment 1 (slope 3, nothing to gain by rising). The first full
// pricing moves it to the upper end of segment 0, where slope 1 makes it attractive to
// fall; the next iteration takes it to 0. Both partial pricing modes.
TEST_F(PwprimRun, PricingMovesColumnAcrossBreakpoint) {
  Lp lp = kink();
  lp.rhs = {-1};
  for (int t = 0; t < 4; ++t) {
    const int limit = t % 2, partial = 1 + t / 2;
    load(lp, limit, 0, partial);
    std::vector<int> cstat = {-1}, rstat = {0};
    std::vector<double> x0 = {1.0};
    ASSERT_EQ(pwsopt_load_start(model_, cstat.data(), rstat.data(), x0.data(), nullptr), 0);
    ASSERT_EQ(w_->Pwl->CurSeg[0], 1);
    ASSERT_EQ(pwprim_primal_simplex(model_, nullptr), 0);
    EXPECT_EQ(w_->Status, 7);
    EXPECT_EQ(w_->primal_pricing<double>()->PartialMode, partial);
    if (limit == 0) {
      EXPECT_EQ(w_->Pwl->CurSeg[0], 0);
      EXPECT_EQ(w_->VarStatus[0], -2);
      EXPECT_EQ(w_->ArtBoundCount, 1);
      EXPECT_EQ(value(0), 1.0);
      EXPECT_DOUBLE_EQ(w_->Pwl->ObjOffset, 0.0);
    } else {
      EXPECT_EQ(value(0), 0.0);
    }
  }
  load(lp);
  ASSERT_EQ(pwprim_primal_simplex(model_, nullptr), 0);
  EXPECT_EQ(w_->Status, 2);
  EXPECT_NEAR(w_->ObjValue, 0.0, 1e-12);
}

// A start basis whose values lie beyond 1e30 outside their bounds is discarded for the
// all-logical one; x0 (no lower bound, upper bound 4, basic in that start) then rests at
// 4. Rows x0 + x1 = 1e25 and x2 - 1e6 x0 = 0 with x0, x2 basic put x2 near 1e31.
TEST_F(PwprimRun, InfiniteLowerAtUpperAfterDiscardedBasis) {
  Lp lp;
  lp.obj = {0, 0, 0};
  lp.lb = {-1e100, 0, 0};
  lp.ub = {4, 10, 10};
  lp.beg = {0, 2, 3};
  lp.len = {2, 1, 1};
  lp.ind = {0, 1, 0, 1};
  lp.val = {1, -1e6, 1, 1};
  lp.rhs = {1e25, 0};
  lp.sense = {'=', '='};
  lp.terms = {{1, {0, 5, 10}, {0, 5, 20}}};
  load(lp, 0);
  std::vector<int> cstat = {0, -1, 1}, rstat = {-1, -1};
  ASSERT_EQ(pwsopt_load_start(model_, cstat.data(), rstat.data(), nullptr, nullptr), 0);
  w_->StartKind = 1;  // a start of the warm-start kind whose values are checked
  ASSERT_EQ(pwprim_primal_simplex(model_, nullptr), 0);
  EXPECT_EQ(w_->Status, 7);
  EXPECT_EQ(w_->Iters, 1);  // the discard counts as one
  EXPECT_EQ(w_->VarStatus[0], -2);
  EXPECT_EQ(value(0), 4.0);
  EXPECT_GE(w_->VarStatus[3], 0);
  EXPECT_GE(w_->VarStatus[4], 0);
}

}  // namespace

namespace {

// A chain 1 >= x0 >= x1 >= ... >= x7 with x1..x7 costing -1 and x0 on points (0, 0),
// (5, -5), (10, -7): from the origin most steps are degenerate. With a factorization
// after every two updates, a degenerate stretch perturbs the basic values; the
// perturbation is removed before the optimum (every x at 1, -8) is declared. The same
// twice in each number type.
TEST_F(PwprimRun, DegenerateStretchPerturbedThenCleared) {
  constexpr int kChain = 8;
  Lp lp;
  lp.obj.assign(kChain, -1);
  lp.obj[0] = 0;
  lp.lb.assign(kChain, 0);
  lp.ub.assign(kChain, 10);
  // Row i < 7: x(i+1) - x(i) <= 0; row 7: x0 <= 1.
  for (int j = 0; j < kChain; ++j) {
    lp.beg.push_back(static_cast<int>(lp.ind.size()));
    int len = 0;
    if (j > 0) {
      lp.ind.push_back(j - 1);
      lp.val.push_back(1);
      ++len;
    }
    if (j < kChain - 1) {
      lp.ind.push_back(j);
      lp.val.push_back(-1);
      ++len;
    }
    if (j == 0) {
      lp.ind.push_back(kChain - 1);
      lp.val.push_back(1);
      ++len;
    }
    lp.len.push_back(len);
  }
  for (int i = 0; i < kChain - 1; ++i) lp.rhs.push_back(0);
  lp.rhs.push_back(1);
  lp.sense.assign(kChain, '<');
  lp.terms = {{0, {0, 5, 10}, {0, -5, -7}}};
  double iters[4];
  for (int t = 0; t < 4; ++t) {
    load(lp, -1, t / 2);
    w_->LuInterval = 2;
    const double base = w_->PerturbBase;
    ASSERT_EQ(pwprim_primal_simplex(model_, nullptr), 0);
    EXPECT_EQ(w_->Status, 2);
    EXPECT_NEAR(w_->ObjValue, -8.0, 1e-12);
    for (int j = 0; j < kChain; ++j) EXPECT_NEAR(value(j), 1.0, 1e-12) << j;
    EXPECT_EQ(w_->PerturbState, 0);
    EXPECT_EQ(w_->ObjShift, 0.0);
    EXPECT_NE(w_->PerturbBase, base);
    iters[t] = w_->Iters;
  }
  EXPECT_EQ(iters[0], iters[1]);
  EXPECT_EQ(iters[2], iters[3]);
}

}  // namespace

namespace {

// The row x <= -1e-8 leaves its slack 1e-8 below its bound, within the feasibility
// tolerance; x (slope -1 on [0, 10]) enters and the Harris choice stops it on that row at
// the step -1e-8. The step is made zero and the slack put on its bound by a shift of the
// right-hand side, which is removed (PerturbBase / 10) before the optimum x = 0 within
// tolerance is declared. Both number types.
TEST_F(PwprimRun, NegativeStepBookedAsShift) {
  Lp lp;
  lp.obj = {0};
  lp.lb = {0};
  lp.ub = {10};
  lp.beg = {0};
  lp.len = {1};
  lp.ind = {0};
  lp.val = {1};
  lp.rhs = {-1e-8};
  lp.sense = {'<'};
  lp.terms = {{0, {0, 10}, {0, -10}}};
  for (int quad : {0, 1}) {
    load(lp, -1, quad);
    const double base = w_->PerturbBase;
    std::vector<int> cstat = {-1}, rstat = {0};
    ASSERT_EQ(pwsopt_load_start(model_, cstat.data(), rstat.data(), nullptr, nullptr), 0);
    ASSERT_EQ(pwprim_primal_simplex(model_, nullptr), 0);
    EXPECT_EQ(w_->Status, 2);
    EXPECT_NEAR(value(0), 0.0, 1e-7);
    EXPECT_EQ(w_->Iters, 1);
    EXPECT_EQ(w_->PerturbState, 0);
    EXPECT_DOUBLE_EQ(w_->PerturbBase, base / 10);
  }
}

}  // namespace

