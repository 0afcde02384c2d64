// Integer-basis tracking on the work area of a small MIP relaxation, with the basis and
// the basic values installed by hand (the basis matrix is the identity, so the values
// are known): the fractional test, the stored points, the best basis and the stop.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "simplex/intbasis.h"
#include "model/model.h"
#include "quorix_c.h"
#include "simplex/lpini.h"
#include "simplex/putility.h"
#include "simplex/work.h"

namespace {

// min 0 over x0 in [1, 10] integer, x1 in [0, 10] integer, x2 in [0, 10]
// continuous, x3 binary; rows x0 + x3 = 3, x1 + x3 = 3, x2 + x3 = 2.5. The basis
// {x0, x1, x2} (positions 0, 1, 2) is the identity; x3 and the logicals sit at 0.
constexpr int kN = 4, kM = 3;

class IntBasisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
    double obj[kN] = {0, 0, 0, 0}, lb[kN] = {1, 0, 0, 0}, ub[kN] = {10, 10, 10, 1};
    char vtype[kN] = {'I', 'I', 'C', 'B'};
    int beg[kN] = {0, 1, 2, 3}, len[kN] = {1, 1, 1, 3}, ind[6] = {0, 1, 2, 0, 1, 2};
    double val[6] = {1, 1, 1, 1, 1, 1}, rhs[kM] = {3, 3, 2.5};
    char sense[kM] = {'=', '=', '='};
    ASSERT_EQ(QRXloadmodel(env_, &model_, "mip", kN, kM, 1, 0.0, obj, sense, rhs, beg, len, ind, val, lb, ub, vtype,
                           nullptr, nullptr),
              0);
  }
  void TearDown() override {
    if (model_) QRXfreemodel(model_);
    QRXfreeenv(env_);
  }

  // Builds the primal work area with tracking level `level` and installs the basis.
  SimplexWork& build(int level, bool quad = false) {
    QRXenv* menv = QRXgetenv(model_);
    EXPECT_EQ(QRXsetintparam(menv, "QUOR_PAR_INTBASIS", level), 0);
    EXPECT_EQ(QRXsetintparam(menv, "Quad", quad ? 1 : 0), 0);
    EXPECT_EQ(lpini_build_work(model_, 0, nullptr), 0);
    SimplexWork& w = *work_model_simplex(model_);
    EXPECT_EQ(w.Precision, quad ? 1 : 0);
    for (int p = 0; p < kM; ++p) {
      header(w)[p] = p;
      w.VarStatus[p] = p;
    }
    w.VarStatus[3] = -1;
    for (int i = 0; i < kM; ++i) w.VarStatus[kN + i] = -1;
    set_values(w, 3, 3, 2.5);
    return w;
  }

  static int* header(SimplexWork& w) { return w.Precision ? w.FactorQ->Header : w.Factor->Header; }

  // Basic value at position p of its variable j given in user units; the primal side
  // keeps it in the work area's scaled units as the distance from the finite lower bound.
  static void set_value(SimplexWork& w, int p, double user) {
    const int j = header(w)[p];
    const double stored = user / (w.ColScale ? w.ColScale[j] : 1.0) - w.Lower[j];
    if (w.Precision)
      w.BankQ.BasicValue[p] = Quad(stored);
    else
      w.Bank.BasicValue[p] = stored;
  }
  static void set_values(SimplexWork& w, double a, double b, double c) {
    set_value(w, 0, a);
    set_value(w, 1, b);
    set_value(w, 2, c);
  }

  std::vector<double> point(int k) {
    std::vector<double> x(kN, -7.0);
    EXPECT_EQ(intbasis_copy_point(model_, k, x.data()), 0);
    return x;
  }

  QRXenv* env_ = nullptr;
  SolverModel* model_ = nullptr;
};

// Values within 1e-5 below an integer count as that integer; continuous variables never
// count.
TEST_F(IntBasisTest, CountsFractionalBasicIntegers) {
  struct Case {
    double x0, x1;
    int count;
  };
  const Case cases[] = {{3, 2.999995, 0}, {3, 2.99998, 1}, {3, 3.000005, 0}, {2.5, 3, 1}, {3.00002, 0.5, 2}};
  for (bool quad : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.x1) + (quad ? " quad" : " double"));
      SimplexWork& w = build(2, quad);
      set_values(w, c.x0, c.x1, 2.5);
      ASSERT_EQ(intbasis_track_full(w), 0);
      EXPECT_EQ(w.IntBasisCount, c.count);
      EXPECT_EQ(w.Status, 1);
      EXPECT_EQ(intbasis_point_count(model_), c.count == 0 ? 1 : 0);
      if (c.count == 0) {
        const std::vector<double> x = point(0);
        EXPECT_NEAR(x[0], c.x0, 1e-12);
        EXPECT_NEAR(x[1], c.x1, 1e-12);
        EXPECT_NEAR(x[2], 2.5, 1e-12);
        EXPECT_EQ(x[3], 0.0);
      }
      work_release(&model_->Simplex);
    }
  }
}

// The test is made on the user value: the stored value plus the finite lower bound,
// times the column scale (integer bounds are integral in user units only).
TEST_F(IntBasisTest, FractionalTestUsesTheColumnScale) {
  SimplexWork& w = build(2);
  const double scale[kN] = {2, 1, 1, 1};
  w.ColScale = scale;
  w.Lower[0] = 0.25;  // 0.5 in user units
  w.Bank.BasicValue[0] = 1.25;  // x0 = (1.25 + 0.25) * 2 = 3, though 1.5 internally
  set_value(w, 1, 3);
  ASSERT_EQ(intbasis_track_full(w), 0);
  EXPECT_EQ(w.IntBasisCount, 0);
  EXPECT_NEAR(point(0)[0], 3.0, 1e-12);
  w.ColScale = nullptr;
}

TEST_F(IntBasisTest, LevelFourStopsAtAnIntegralBasisAfterStoringIt) {
  SimplexWork& w = build(4);
  ASSERT_EQ(intbasis_track_full(w), 0);
  EXPECT_EQ(w.Status, -1001);
  ASSERT_EQ(intbasis_point_count(model_), 1);
  EXPECT_EQ(point(0), (std::vector<double>{3, 3, 2.5, 0}));
  int best = -1;
  std::vector<int> vb(kN, 9), cb(kM, 9);
  ASSERT_EQ(intbasis_copy_best_basis(model_, &best, vb.data(), cb.data()), 0);
  EXPECT_EQ(best, 0);
  EXPECT_EQ(vb, (std::vector<int>{0, 0, 0, -1}));
  EXPECT_EQ(cb, (std::vector<int>{-1, -1, -1}));
}

TEST_F(IntBasisTest, LevelFourStopsAtTheNextCheckAfterTrouble) {
  SimplexWork& w = build(4);
  set_values(w, 2.5, 3, 2.5);
  ASSERT_EQ(intbasis_track_full(w), 0);
  EXPECT_EQ(w.Status, 1);  // improved from none to 1
  int best = -1;
  ASSERT_EQ(intbasis_copy_best_basis(model_, &best, nullptr, nullptr), 0);
  EXPECT_EQ(best, 1);
  ASSERT_EQ(intbasis_track_full(w), 0);
  EXPECT_EQ(w.Status, 1);  // equal to the best: goes on
  w.TroubleCount = 1;
  ASSERT_EQ(intbasis_track_full(w), 0);
  EXPECT_EQ(w.Status, -1001);
  EXPECT_EQ(intbasis_point_count(model_), 0);
}

TEST_F(IntBasisTest, BestBasisMissingUntilRecorded) {
  int best = 77;
  EXPECT_EQ(intbasis_copy_best_basis(nullptr, &best, nullptr, nullptr), 1);
  EXPECT_EQ(intbasis_copy_best_basis(model_, &best, nullptr, nullptr), 1);  // no work area
  SimplexWork& w = build(3);
  EXPECT_EQ(w.IntBasisN, kN + 1);
  EXPECT_EQ(w.IntBasisIter, -1);
  EXPECT_EQ(w.IntBasisCount, -1);
  EXPECT_EQ(intbasis_copy_best_basis(model_, &best, nullptr, nullptr), 1);  // no improvement yet
  EXPECT_EQ(best, 77);
  w.Iters = 6;
  set_values(w, 2.5, 3, 2.5);
  ASSERT_EQ(intbasis_track_full(w), 0);
  EXPECT_EQ(intbasis_copy_best_basis(model_, &best, nullptr, nullptr), 0);
  EXPECT_EQ(best, 1);
  EXPECT_EQ(w.IntBasisIter, 6);
  EXPECT_EQ(w.Status, 1);  // level 3 never stops the run

  // Level 2 holds no best-basis buffer; a rebuild of the same work area takes the new
  // level and starts without a best count.
  build(2);
  EXPECT_EQ(work_model_simplex(model_)->IntBasisMark, nullptr);
  ASSERT_EQ(intbasis_track_full(*work_model_simplex(model_)), 0);
  EXPECT_EQ(intbasis_copy_best_basis(model_, &best, nullptr, nullptr), 1);
  build(0);
  EXPECT_EQ(work_model_simplex(model_)->VarType, nullptr);
  ASSERT_EQ(intbasis_track_full(*work_model_simplex(model_)), 0);  // no tracking: nothing happens
  EXPECT_EQ(work_model_simplex(model_)->IntBasisCount, -1);
}

TEST_F(IntBasisTest, PointsNewestFirst) {
  EXPECT_EQ(intbasis_point_count(nullptr), 0);
  SimplexWork& w = build(2);
  ASSERT_EQ(intbasis_track_full(w), 0);
  set_values(w, 4, 1, 2.5);
  ASSERT_EQ(intbasis_track_full(w), 0);
  set_values(w, 4.5, 1, 2.5);
  ASSERT_EQ(intbasis_track_full(w), 0);  // fractional: no point
  ASSERT_EQ(intbasis_point_count(model_), 2);
  EXPECT_EQ(point(0), (std::vector<double>{4, 1, 2.5, 0}));
  EXPECT_EQ(point(1), (std::vector<double>{3, 3, 2.5, 0}));
  std::vector<double> x(kN);
  EXPECT_EQ(intbasis_copy_point(model_, 2, x.data()), 1);
  EXPECT_EQ(intbasis_copy_point(model_, -1, x.data()), 1);
}

// A pivot: x3 enters at position 1, where x1 leaves; the count before it covers the
// leaving variable and the rows of the entering column, the update the same rows after.
// The result must equal a full recount of the new state.
TEST_F(IntBasisTest, UpdateAcrossAPivotMatchesAFullRecount) {
  struct Case {
    const char* name;
    bool dense;
    double x3;    // the entering binary's new value
    int before;   // by hand
    int count;    // by hand, after the pivot
  };
  const Case cases[] = {
      // Before: x1 = 3 leaves (integral), x0 = 2.5 (fractional) on the column, x2
      // continuous. After: x0 = 3, x3 = 0.5.
      {"sparse", false, 0.5, 1, 1},
      {"sparse_integral_after", false, 1.0, 1, 0},
      // A dense column whose entry at x0's row lies below ZeroTol: x0 is counted neither
      // before nor after (it does not move).
      {"dense_tiny_entry", true, 0.5, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimplexWork& w = build(2);
    set_values(w, 2.5, 3, 2.5);
    ASSERT_EQ(intbasis_track_full(w), 0);
    ASSERT_EQ(w.IntBasisCount, 1);
    SparseVector<double>& col = w.Bank.PivotCol;
    if (c.dense) {
      ASSERT_LT(1e-15, w.ZeroTol);
      col.Count = -1;
      col.Value[0] = 1e-15;
      col.Value[1] = 0;  // the pivot entry has left the column
      col.Value[2] = 1;
    } else {
      col.Count = 2;
      col.Index[0] = 0;
      col.Value[0] = 1;
      col.Index[1] = 2;
      col.Value[1] = 1;
    }
    w.LeaveRow = 1;
    w.LeaveVar = 1;
    w.Factor->Header[1] = 3;  // the driver has made the basis change
    EXPECT_EQ(intbasis_count_before_pivot(w), c.before);
    w.VarStatus[3] = 1;
    w.VarStatus[1] = -1;
    set_value(w, 1, c.x3);
    if (!c.dense) set_value(w, 0, 3);
    ASSERT_EQ(intbasis_track_update(w, c.before), 0);
    EXPECT_EQ(w.IntBasisCount, c.count);
    EXPECT_EQ(intbasis_point_count(model_), c.count == 0 ? 1 : 0);
    if (c.count == 0) {
      EXPECT_EQ(point(0), (std::vector<double>{3, 0, 2.5, 1}));
    }
    ASSERT_EQ(intbasis_track_full(w), 0);
    EXPECT_EQ(w.IntBasisCount, c.count);
    work_release(&model_->Simplex);
  }
}

// Level 4 gives a worse count 5 RowsPow + 10 iterations past the best after a full
// count (RowsPow 1 for three rows), m / 5 + 10 after an update; an equal count never
// stops.
TEST_F(IntBasisTest, StopAllowanceAfterFullCountAndUpdate) {
  struct Case {
    bool update;
    double x1;  // 2.5 worse than the best, 3 equal
    double iters;
    bool stops;
  };
  const Case cases[] = {{false, 2.5, 15, false}, {false, 2.5, 16, true}, {true, 2.5, 10, false},
                        {true, 2.5, 11, true},   {false, 3, 1000, false}, {true, 3, 1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.update ? "update " : "full ") + std::to_string(c.iters) + " x1 " + std::to_string(c.x1));
    SimplexWork& w = build(4);
    ASSERT_EQ(w.RowsPow, 1);
    set_values(w, 2.5, 3, 2.5);
    ASSERT_EQ(intbasis_track_full(w), 0);  // best 1 at iteration 0
    w.Iters = c.iters;
    if (c.update) {
      // A bound flip whose column touches x1's row only.
      w.LeaveRow = -1;
      w.Bank.PivotCol.Count = 1;
      w.Bank.PivotCol.Index[0] = 1;
      w.Bank.PivotCol.Value[0] = 1;
      const int before = intbasis_count_before_pivot(w);
      EXPECT_EQ(before, 0);
      set_value(w, 1, c.x1);
      ASSERT_EQ(intbasis_track_update(w, before), 0);
    } else {
      set_value(w, 1, c.x1);
      ASSERT_EQ(intbasis_track_full(w), 0);
    }
    EXPECT_EQ(w.IntBasisCount, c.x1 == 3 ? 1 : 2);
    EXPECT_EQ(w.Status, c.stops ? -1001 : 1);
    EXPECT_EQ(w.IntBasisN, 1);
    work_release(&model_->Simplex);
  }
}

}  // namespace

namespace {

// The primal driver tracks on its own: min -x0 - x1 s.t. x0 + x1 <= 3, x integer in
// [0, 2]. Level 3 reaches the integral optimum (1, 2) or (2, 1), stores it as the newest
// point and records a best basis without fractional variables; level 4 stops at the
// first integral basis (the start basis) with -1001 after storing it.
TEST(IntBasisDriver, PrimalRunStoresPointsAndStops) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  for (int level : {3, 4}) {
    SCOPED_TRACE(level);
    QRXmodel* model = nullptr;
    double obj[2] = {-1, -1}, lb[2] = {0, 0}, ub[2] = {2, 2}, val[2] = {1, 1}, rhs[1] = {3};
    int beg[2] = {0, 1}, len[2] = {1, 1}, ind[2] = {0, 0};
    char vtype[2] = {'I', 'I'}, sense[1] = {'<'};
    ASSERT_EQ(QRXloadmodel(env, &model, "m", 2, 1, 1, 0.0, obj, sense, rhs, beg, len, ind, val, lb, ub, vtype,
                           nullptr, nullptr),
              0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model), "QUOR_PAR_INTBASIS", level), 0);
    ASSERT_EQ(lpini_build_work(model, 0, nullptr), 0);
    ASSERT_EQ(sopt_dispatch_primal(model, nullptr), 0);
    SimplexWork& w = *work_model_simplex(model);
    ASSERT_GE(intbasis_point_count(model), 1);
    double x[2] = {-1, -1};
    ASSERT_EQ(intbasis_copy_point(model, 0, x), 0);
    if (level == 3) {
      EXPECT_EQ(w.Status, 2);
      EXPECT_EQ(x[0] + x[1], 3);
      int best = -1;
      EXPECT_EQ(intbasis_copy_best_basis(model, &best, nullptr, nullptr), 0);
      EXPECT_EQ(best, 0);
    } else {
      EXPECT_EQ(w.Status, -1001);
      EXPECT_EQ(intbasis_point_count(model), 1);
      // The start basis (after the crash) is already integral and feasible.
      EXPECT_EQ(x[0], std::floor(x[0]));
      EXPECT_EQ(x[1], std::floor(x[1]));
      EXPECT_LE(x[0] + x[1], 3);
    }
    QRXfreemodel(model);
  }
  QRXfreeenv(env);
}

}  // namespace
