// The presolve translation of general constraints on working models built from real
// models: bound propagation of function constraints, the periodic reduction, piece
// lengths, the piece budget, NORM forms and the driver's appending.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "presolve/gcforms.h"
#include "presolve/gctranslate.h"
#include "model/genconstrs.h"
#include "model/model.h"
#include "presolve/prep_fixture.h"
#include "presolve/preputil.h"
#include "presolve/preputil_build.h"

namespace {

using preptest::PrepTest;
using preptest::WorkOwner;

constexpr double kPi = std::numbers::pi;

// Fixture for one model and its working copy. A test calls make(), adds general constraints
// through the API, then build() applies the pending changes and creates the working model, and
// translate() runs the driver on it. Changes to the working bounds go between build() and
// translate().
class GcTranslate : public PrepTest {
 protected:
  GcTranslate() { check_blocks_ = false; }  // models keep blocks on the environment
  void TearDown() override {
    // The model was created on env_, so it is freed before the base class cleans up.
    QRXfreemodel(model_);
    PrepTest::TearDown();
  }
  // n columns; general constraints added by the test.
  void make(std::vector<double> lb, std::vector<double> ub, std::vector<char> vtype = {}) {
    // An ASSERT that fails in here leaves only this helper, not the calling test.
    std::vector<double> obj(lb.size(), 0.0);
    ASSERT_EQ(QRXnewmodel(env_, &model_, "g", static_cast<int>(lb.size()), obj.data(), lb.data(), ub.data(),
                          vtype.empty() ? nullptr : vtype.data(), nullptr),
              0);
    // The model's own environment, not env_: translate() passes this one, and the tests read error
    // messages from it.
    menv_ = QRXgetenv(model_);
  }
  // Applies the pending constraints first, so everything has to be added before this call. The
  // result is stored in o and also returned, both pointing to the same working model.
  PresolveWork* build(WorkOwner& o) {
    EXPECT_EQ(QRXupdatemodel(model_), 0);
    o.env = menv_;
    EXPECT_EQ(preputil_build_working_model(model_, nullptr, 1, nullptr, &o.w), 0);
    return o.w;
  }
  int translate(PresolveWork* w) { return genconstrs_presolve_translate(menv_, model_, w); }
  // Entries of working-model row i.
  static std::vector<std::pair<int, double>> row(const PresolveWork* w, int i) {
    // Nodes with a negative column are skipped. The entries are sorted by column, which the tests
    // rely on: the first entry tells which kind of row they are looking at.
    std::vector<std::pair<int, double>> e;
    for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row)
      if (n->col >= 0) e.emplace_back(n->col, n->value);
    std::sort(e.begin(), e.end());
    return e;
  }
  QRXmodel* model_ = nullptr;
  QRXenv* menv_ = nullptr;
};

TEST_F(GcTranslate, ExpTightensYBeforeThePieces) {
  make({0, -1e30}, {1, 1e30});
  ASSERT_EQ(QRXaddgenconstrExp(model_, nullptr, 0, 1, nullptr), 0);
  WorkOwner o(env_);
  PresolveWork* w = build(o);
  ASSERT_EQ(translate(w), 0);
  // x in [0, 1] gives exp values in [1, e], and the free y receives that range widened by 0.001 on
  // each side.
  EXPECT_NEAR(w->lb[1], 1 - 0.001, 1e-12);
  EXPECT_NEAR(w->ub[1], std::exp(1.0) + 0.001, 1e-12);
  // The translation consumes the constraint: its rows replace it, and no column may keep an
  // operand flag afterwards.
  EXPECT_EQ(w->num_genconstrs, 0);
  EXPECT_GT(w->num_rows, 0);
  for (int j = 0; j < w->num_cols; ++j) EXPECT_EQ(w->col_flags[j] & (kColGenOperand | kColGenOperand2), 0u);
}

TEST_F(GcTranslate, LogRaisesXAboveZero) {
  make({0, -1e30}, {10, 1e30});
  ASSERT_EQ(QRXaddgenconstrLog(model_, nullptr, 0, 1, nullptr), 0);
  WorkOwner o(env_);
  PresolveWork* w = build(o);
  w->lb[0] = -5;  // the update refuses a negative bound; presolve may hold one
  ASSERT_EQ(translate(w), 0);
  // The expected bound is itself only 1e-10, so the usual tolerance of 1e-12 would let an error of
  // one percent through.
  EXPECT_NEAR(w->lb[0], 1e-10, 1e-22);
}

TEST_F(GcTranslate, CrossedPowBoundsAreInfeasible) {
  make({0, -1e30}, {10, 1e30});
  ASSERT_EQ(QRXaddgenconstrPow(model_, nullptr, 0, 1, 2.0, nullptr), 0);
  WorkOwner o(env_);
  PresolveWork* w = build(o);
  // The bounds are crossed directly in the working model after it is built. The translation has to
  // report this through its return code.
  w->lb[0] = 3;
  w->ub[0] = 1;
  EXPECT_EQ(translate(w), kGenTranslateInfeasible);
}

TEST_F(GcTranslate, SinOnALongIntervalIsReducedToOnePeriod) {
  make({0, -1e30}, {100, 1e30});
  ASSERT_EQ(QRXaddgenconstrSin(model_, nullptr, 0, 1, "FuncPieces=2"), 0);
  WorkOwner o(env_);
  PresolveWork* w = build(o);
  ASSERT_EQ(translate(w), 0);
  // k integer in [0, 15], z in [0, 2 pi], x - 2 pi k - z = 0.
  const int k = 2, z = 3;
  // Columns 2 and 3 are the first ones appended after x and y. The largest period count is 15
  // because 100 / (2 pi) is about 15.9.
  EXPECT_EQ(w->vtype[k], 'I');
  EXPECT_EQ(w->lb[k], 0.0);
  EXPECT_EQ(w->ub[k], 15.0);
  EXPECT_NEAR(w->ub[z], 2 * kPi, 1e-12);
  const auto r0 = row(w, 0);
  ASSERT_EQ(r0.size(), 3u);
  EXPECT_EQ(r0[0], (std::pair<int, double>{0, 1.0}));
  EXPECT_NEAR(r0[1].second, -2 * kPi, 1e-12);
  // FuncPieces 2: pieces of length pi over [0, 2 pi]: the x row of the lambda form
  // holds the breakpoints pi and 2 pi on z.
  std::set<long> xs;
  // Row 0 is the reduction itself and also holds z, but its first column is x; the search is for
  // rows whose lowest column is z. A lambda's coefficient there is minus its breakpoint, so -v /
  // pi * 1000 turns pi into 1000 and 2 pi into 2000. The breakpoint 0 has a zero coefficient,
  // which is not stored, so it is missing from the expected set.
  for (int i = 1; i < w->num_rows; ++i) {
    const auto e = row(w, i);
    if (e.empty() || e[0].first != z) continue;
    for (auto [c, v] : e)
      if (c > z) xs.insert(std::lround(-v / kPi * 1000));
  }
  EXPECT_EQ(xs, (std::set<long>{1000, 2000}));
}

TEST_F(GcTranslate, FuncPiecesTwoOnCosGivesPiecesOfPi) {
  make({0, -1e30}, {100, 1e30});
  ASSERT_EQ(QRXaddgenconstrCos(model_, nullptr, 0, 1, "FuncPieces=2"), 0);
  WorkOwner o(env_);
  PresolveWork* w = build(o);
  ASSERT_EQ(translate(w), 0);
  // Same column layout as for sin: z follows the period count.
  const int z = 3;
  std::set<long> xs;
  for (int i = 1; i < w->num_rows; ++i) {
    const auto e = row(w, i);
    if (e.empty() || e[0].first != z) continue;
    for (auto [c, v] : e)
      if (c > z) xs.insert(std::lround(-v / kPi * 1000));
  }
  // No 500 or 1500 is expected, although cos changes curvature at pi/2 and 3 pi/2. The pieces keep
  // their length of pi and are not split at the inflections.
  EXPECT_EQ(xs, (std::set<long>{1000, 2000}));
}

TEST_F(GcTranslate, TanPoleInsideMakesAJump) {
  // x in [0, 3] holds the pole pi/2; with pieces of length 0.1 on the curve the
  // relation jumps there: two breakpoints at pi/2 in one SOS of type 1.
  make({0, -1e30}, {3, 1e30});
  ASSERT_EQ(QRXaddgenconstrTan(model_, nullptr, 0, 1, "FuncPieces=1 FuncPieceLength=0.1"), 0);
  WorkOwner o(env_);
  PresolveWork* w = build(o);
  ASSERT_EQ(translate(w), 0);
  std::map<int, double> xcoef;  // the x row of the lambda form: -x_j per lambda
  for (int i = 0; i < w->num_rows; ++i) {
    const auto e = row(w, i);
    // Rows whose lowest column is x. From column 2 on the entries belong to lambdas, and the sign
    // is flipped to recover each breakpoint.
    if (e.empty() || e[0].first != 0) continue;
    for (auto [c, v] : e)
      if (c >= 2) xcoef[c] = -v;
  }
  int jumps = 0;
  for (int s = 0; s < w->num_sos; ++s) {
    if (w->sos_type[s] != 1) continue;
    ASSERT_EQ(w->sos_end[s] - w->sos_begin[s], 2);
    const int a = w->sos_member[w->sos_begin[s]], b = w->sos_member[w->sos_begin[s] + 1];
    // A member without an entry in the x row would read as 0 from the map and fail here.
    EXPECT_NEAR(xcoef[a], kPi / 2, 1e-12);
    EXPECT_NEAR(xcoef[b], kPi / 2, 1e-12);
    ++jumps;
  }
  EXPECT_EQ(jumps, 1);
}

// Breakpoints (x_j, y_j) of the lambda form of y = f(x) with x column 0 and y column
// 1: each new column's coefficients in the x row and the y row are -x_j and -y_j
// (a coefficient of 0 is not stored).
using RowFn = std::vector<std::pair<int, double>> (*)(const PresolveWork*, int);
// Rebuilds the points from the rows alone. The row reader is passed in because GcTranslate::row is
// protected and this free function cannot name it.
std::vector<std::pair<double, double>> breakpoints(const PresolveWork* w, RowFn row_of) {
  std::map<int, std::pair<double, double>> pts;
  for (int i = 0; i < w->num_rows; ++i) {
    const auto e = row_of(w, i);
    if (e.empty()) continue;
    // The lowest column decides the kind of row: 0 is the x row, 1 the y row, and anything higher
    // holds lambdas only. This depends on the reader returning sorted entries.
    if (e[0].first > 1) {  // the sum row holds every column, (0, 0) among them
      // Indexing the map creates the entry with (0, 0), so a point at the origin, which has no
      // coefficient in the x or y row, is not lost.
      for (auto [c, v] : e) pts[c];
      continue;
    }
    const bool xrow = e[0].first == 0;
    for (auto [c, v] : e) {
      if (c < 2) continue;
      (xrow ? pts[c].first : pts[c].second) = -v;
    }
  }
  std::vector<std::pair<double, double>> out;
  for (auto& [c, p] : pts) out.push_back(p);  // columns in the order of the points
  return out;
}

TEST_F(GcTranslate, PieceRatioPutsTheRelationAboveOrBelow) {
  // Pieces of length 0.25: ratio 1 lies on or above f, ratio 0 on or below, on the
  // convex exp, the concave log and sin across its inflection.
  struct Fn {
    const char* name;
    double lo, hi;
    double (*f)(double);
  };
  const Fn fns[] = {{"exp", 0, 2, [](double t) { return std::exp(t); }},
                    {"log", 1, 3, [](double t) { return std::log(t); }},
                    {"sin", 2, 4.5, [](double t) { return std::sin(t); }}};
  for (const Fn& fn : fns) {
    for (const double ratio : {0.0, 1.0}) {
      // make() overwrites model_, so the previous model is freed first. The working model of the
      // last pass is already gone by then, since its owner lives inside the loop body.
      QRXfreemodel(model_);
      make({fn.lo, -1e30}, {fn.hi, 1e30});
      const std::string opt = "FuncPieces=1 FuncPieceLength=0.25 FuncPieceRatio=" + std::to_string(ratio);
      // The constraint is chosen by the first letter of the name. A new function needs a letter of
      // its own and a matching branch, otherwise the model would have no constraint at all.
      if (fn.name[0] == 'e') {
        ASSERT_EQ(QRXaddgenconstrExp(model_, nullptr, 0, 1, opt.c_str()), 0);
      }
      if (fn.name[0] == 'l') {
        ASSERT_EQ(QRXaddgenconstrLog(model_, nullptr, 0, 1, opt.c_str()), 0);
      }
      if (fn.name[0] == 's') {
        ASSERT_EQ(QRXaddgenconstrSin(model_, nullptr, 0, 1, opt.c_str()), 0);
      }
      WorkOwner o(env_);
      PresolveWork* w = build(o);
      ASSERT_EQ(translate(w), 0);
      const auto pts = breakpoints(w, &GcTranslate::row);
      // The shortest ranges are 2 wide, which makes 8 pieces of 0.25 and so 9 points.
      ASSERT_GE(pts.size(), 8u) << fn.name;
      EXPECT_NEAR(pts.front().first, fn.lo, 1e-12);
      EXPECT_NEAR(pts.back().first, fn.hi, 1e-12);
      const double sign = ratio == 1.0 ? 1.0 : -1.0;  // relation minus f is >= 0 (ratio 1)
      for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
        const auto [x0, y0] = pts[k];
        const auto [x1, y1] = pts[k + 1];
        if (x1 - x0 < 1e-6) continue;
        for (int q = 0; q <= 8; ++q) {
          const double t = x0 + (x1 - x0) * q / 8.0;
          const double rel = y0 + (y1 - y0) * (t - x0) / (x1 - x0);
          // The sign turns both sides into one test: with ratio 1 the relation may not fall below
          // f, with ratio 0 it may not rise above it.
          EXPECT_GE(sign * (rel - fn.f(t)), -1e-9) << fn.name << " ratio " << ratio << " at " << t;
          // This also rules out a relation that is on the right side but far away. A chord over
          // 0.25 misses exp on [0, 2] by at most 0.25^2 / 8 * e^2, about 0.058, just under the
          // limit of 0.0625.
          EXPECT_LE(std::fabs(rel - fn.f(t)), 0.25 * 0.25) << fn.name << " ratio " << ratio << " at " << t;
        }
      }
    }
  }
}

TEST_F(GcTranslate, ErrorModeStaysWithinTheErrorThroughTheDriver) {
  // FuncPieces -1 (absolute), -2 (relative) and 0 following the environment's -1.
  struct Fn {
    const char* name;
    double lo, hi;
    double (*f)(double);
  };
  const Fn fns[] = {{"exp", 0, 2, [](double t) { return std::exp(t); }},
                    {"log", 1, 3, [](double t) { return std::log(t); }},
                    {"sin", 2, 4.5, [](double t) { return std::sin(t); }},
                    {"tan", -1, 1, [](double t) { return std::tan(t); }}};
  const double E = 0.005;
  for (const Fn& fn : fns) {
    for (const int pieces : {-1, -2, 0}) {
      for (const double ratio : {-1.0, 0.5}) {
        QRXfreemodel(model_);
        make({fn.lo, -1e30}, {fn.hi, 1e30});
        QRXenv* me = QRXgetenv(model_);
        std::string opt;
        // With pieces 0 the options string stays empty and is passed as null, so mode, error and
        // ratio have to come from the model's environment. The other two modes carry all three in
        // the string.
        if (pieces != 0) {
          opt = "FuncPieces=" + std::to_string(pieces) + " FuncPieceError=0.005 FuncPieceRatio=" + std::to_string(ratio);
        } else {
          ASSERT_EQ(QRXsetintparam(me, "FuncPieces", -1), 0);
          ASSERT_EQ(QRXsetdblparam(me, "FuncPieceError", E), 0);
          ASSERT_EQ(QRXsetdblparam(me, "FuncPieceRatio", ratio), 0);
        }
        const char* o2 = opt.empty() ? nullptr : opt.c_str();
        if (fn.name[0] == 'e') {
          ASSERT_EQ(QRXaddgenconstrExp(model_, nullptr, 0, 1, o2), 0);
        }
        if (fn.name[0] == 'l') {
          ASSERT_EQ(QRXaddgenconstrLog(model_, nullptr, 0, 1, o2), 0);
        }
        if (fn.name[0] == 's') {
          ASSERT_EQ(QRXaddgenconstrSin(model_, nullptr, 0, 1, o2), 0);
        }
        if (fn.name[0] == 't') {
          ASSERT_EQ(QRXaddgenconstrTan(model_, nullptr, 0, 1, o2), 0);
        }
        WorkOwner o(env_);
        PresolveWork* w = build(o);
        ASSERT_EQ(translate(w), 0);
        const auto pts = breakpoints(w, &GcTranslate::row);
        ASSERT_GE(pts.size(), 3u) << fn.name;
        for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
          const auto [x0, y0] = pts[k];
          const auto [x1, y1] = pts[k + 1];
          if (x1 - x0 < 1e-6) continue;
          for (int q = 0; q <= 16; ++q) {
            const double t = x0 + (x1 - x0) * q / 16.0;
            const double rel = y0 + (y1 - y0) * (t - x0) / (x1 - x0);
            // Only mode -2 scales the bound: at t = 2 on exp it allows at least 0.005 * 7.39 =
            // 0.037, while modes -1 and 0 keep 0.005.
            const double allowed =
                pieces == -2 ? E * std::max({1.0, std::fabs(fn.f(t)), std::fabs(fn.f(x0)), std::fabs(fn.f(x1))}) : E;
            EXPECT_LE(std::fabs(rel - fn.f(t)), allowed * (1 + 1e-6) + 1e-9)
                << fn.name << " pieces " << pieces << " ratio " << ratio << " at " << t;
          }
        }
      }
    }
  }
}

TEST_F(GcTranslate, InfeasibleOperandAndUntouchedModel) {
  // r = max(x1, x2) with r <= 1 and x1 >= 3: infeasible (3), the bad column recorded.
  make({-5, 3, 0}, {1, 4, 4});
  const int ops[2] = {1, 2};
  ASSERT_EQ(QRXaddgenconstrMax(model_, nullptr, 0, 2, ops, -1e30), 0);
  {
    // The inner block ends the owner's life before the model is freed and rebuilt below.
    WorkOwner o(env_);
    PresolveWork* w = build(o);
    // Preset to a value that is no column, so the 1 checked below must come from the call.
    w->bad_col = -1;
    EXPECT_EQ(translate(w), kGenTranslateInfeasible);
    EXPECT_EQ(w->bad_col, 1);  // x1 cannot come down to ub(r)
  }
  // Without general constraints nothing changes.
  QRXfreemodel(model_);
  make({0, 0}, {1, 2});
  WorkOwner o(env_);
  PresolveWork* w = build(o);
  ASSERT_EQ(translate(w), 0);
  EXPECT_EQ(w->num_cols, 2);
  EXPECT_EQ(w->num_rows, 0);
  EXPECT_EQ(w->ub[1], 2.0);
}

TEST_F(GcTranslate, CommonPieceLengthOfThreeConstraints) {
  make({0, -1e30, 1, -1e30, 0, -1e30}, {1, 1e30, 3, 1e30, 2, 1e30});
  ASSERT_EQ(QRXaddgenconstrExp(model_, nullptr, 0, 1, nullptr), 0);
  ASSERT_EQ(QRXaddgenconstrLog(model_, nullptr, 2, 3, nullptr), 0);
  ASSERT_EQ(QRXaddgenconstrPow(model_, nullptr, 4, 5, 3.0, nullptr), 0);
  WorkOwner o(env_);
  PresolveWork* w = build(o);
  ASSERT_EQ(translate(w), 0);
  // The numerator equals the summed widths of the three argument ranges, 1 + 2 + 2 = 5. None of
  // the constraints has options of its own, so they share one length.
  EXPECT_NEAR(w->genconstr_state, 5.0 / 1300.0, 1e-12);
}

TEST_F(GcTranslate, PieceLimitFails) {
  make({0, -1e30}, {1e4, 1e30});
  const double p[3] = {1, 0, 0};
  // A range of 1e4 cut into lengths of 1e-5 would need 1e9 pieces.
  ASSERT_EQ(QRXaddgenconstrPoly(model_, nullptr, 0, 1, 3, p, "FuncPieces=1 FuncPieceLength=1e-5"), 0);
  WorkOwner o(env_);
  PresolveWork* w = build(o);
  const int cols = w->num_cols;
  EXPECT_EQ(translate(w), 10003);
  EXPECT_STREQ(QRXgeterrormsg(menv_), "GC function PWL translation");
  // A failed translation must leave the number of columns as it was.
  EXPECT_EQ(w->num_cols, cols);
}

TEST_F(GcTranslate, PolyOfTwoCoefficientsIsOneRow) {
  make({-2, -1e30}, {5, 1e30});
  const double p[2] = {3, -1};
  ASSERT_EQ(QRXaddgenconstrPoly(model_, nullptr, 0, 1, 2, p, nullptr), 0);
  WorkOwner o(env_);
  PresolveWork* w = build(o);
  ASSERT_EQ(translate(w), 0);
  EXPECT_EQ(w->num_cols, 2);
  // A polynomial with two coefficients is already linear, so it needs no pieces and no new
  // columns: y = 3x - 1 becomes -3x + y = -1.
  ASSERT_EQ(w->num_rows, 1);
  EXPECT_EQ(row(w, 0), (std::vector<std::pair<int, double>>{{0, -3.0}, {1, 1.0}}));
  EXPECT_EQ(w->sense[0], '=');
  EXPECT_EQ(w->rhs[0], -1.0);
}

TEST_F(GcTranslate, NormForms) {
  // r0 = ||x, x, y||_1 with only the lower side: 2x + y - r <= 0 (weights 2 and 1).
  make({0, 0, 0, 0, -3, -3, 0, -3}, {100, 3, 3, 100, 3, 3, 100, 3});
  const int ops1[3] = {1, 1, 2};
  ASSERT_EQ(QRXaddgenconstrNorm(model_, nullptr, 0, 3, ops1, 1.0), 0);
  const int ops2[2] = {4, 5};  // r3 = ||x4, x5||_2 needed on both sides
  ASSERT_EQ(QRXaddgenconstrNorm(model_, nullptr, 3, 2, ops2, 2.0), 0);
  const int ops3[2] = {6, 7};  // r6 = ||r6, x7||_1: x7 fixed to 0
  ASSERT_EQ(QRXaddgenconstrNorm(model_, nullptr, 6, 2, ops3, 1.0), 0);
  WorkOwner o(env_);
  PresolveWork* w = build(o);
  // The marks say, per result column, which sides of the relation are needed. Here they are set by
  // hand and each constraint is translated singly, without the driver, so the new rows stay in the
  // accumulator and can be read there.
  std::vector<unsigned char> marks(w->num_cols, 0);
  marks[0] = kLockDown;
  marks[3] = kLockUp | kLockDown;
  GcAccum acc(menv_, w->num_cols);
  int inf = 0, warn = 0;
  const ModelData* d = model_->Data;
  for (int k = 0; k < 3; ++k)
    ASSERT_EQ(genconstrs_translate_one(menv_, model_, w, d->GenConstrs[k], marks.data(), &acc, &inf, &warn), 0);
  ASSERT_EQ(acc.num_rows(), 1);
  std::vector<std::pair<int, double>> r;
  // Read in stored order, not sorted: the operands come first, with the repeated x merged into one
  // entry of weight 2, and the result last.
  for (int q = acc.row_start[0]; q < acc.row_start[1]; ++q) r.emplace_back(acc.row_ind[q], acc.row_val[q]);
  EXPECT_EQ(r, (std::vector<std::pair<int, double>>{{1, 2.0}, {2, 1.0}, {0, -1.0}}));
  ASSERT_EQ(acc.num_qconstrs(), 1);
  EXPECT_EQ(acc.qc_sense[0], '=');
  // Three squares, one for each operand and one for the result.
  EXPECT_EQ(acc.qc_quad_start[1], 3);
  // r6 = |r6| + |x7| with r6 >= 0 leaves only x7 = 0. The bounds are fixed in the working model
  // and no row is added, while r6 keeps its range.
  EXPECT_EQ(w->lb[7], 0.0);
  EXPECT_EQ(w->ub[7], 0.0);
  EXPECT_EQ(w->lb[6], 0.0);
  EXPECT_EQ(w->ub[6], 100.0);
}

TEST_F(GcTranslate, QuadraticNormIsAppendedAsAQuadraticRow) {
  make({0, -3, -3}, {100, 3, 3});
  const int ops[2] = {1, 2};
  ASSERT_EQ(QRXaddgenconstrNorm(model_, nullptr, 0, 2, ops, 2.0), 0);
  // Set on the model's environment before the working model is built. The result is then an
  // equality, not just one side.
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "DualReductions", 0), 0);
  WorkOwner o(env_);
  PresolveWork* w = build(o);
  ASSERT_EQ(translate(w), 0);
  ASSERT_EQ(w->num_quad_rows, 1);
  EXPECT_EQ(w->qrow_sense[0], '=');
  std::set<std::pair<int, double>> terms;
  // Only squares may appear, so both columns of a term are the same: x1^2 + x2^2 - r^2 = 0.
  for (int q = w->qrow_quad_begin[0]; q < w->qrow_quad_end[0]; ++q) {
    EXPECT_EQ(w->qrow_quad_col1[q], w->qrow_quad_col2[q]);
    terms.emplace(w->qrow_quad_col1[q], w->qrow_quad_val[q]);
  }
  EXPECT_EQ(terms, (std::set<std::pair<int, double>>{{0, -1.0}, {1, 1.0}, {2, 1.0}}));
  EXPECT_NE(w->col_flags[1] & kColQrowQuad, 0u);
}

TEST_F(GcTranslate, NormWithoutMarksIsDroppedOrExact) {
  // The 1-norm with r free of marks and covering [lo, hi]: only the postsolve record.
  // The infinity norm with lb(r) = 1 > 0: the exact form whatever the marks.
  make({0, -2, -1, 1, -2, -1}, {100, 2, 1, 100, 2, 1});
  const int a[2] = {1, 2}, b[2] = {4, 5};
  ASSERT_EQ(QRXaddgenconstrNorm(model_, nullptr, 0, 2, a, 1.0), 0);
  ASSERT_EQ(QRXaddgenconstrNorm(model_, nullptr, 3, 2, b, 1e100), 0);
  WorkOwner o(env_);
  PresolveWork* w = build(o);
  std::vector<unsigned char> marks(w->num_cols, 0);
  GcAccum acc(menv_, w->num_cols);
  int inf = 0, warn = 0;
  const ModelData* d = model_->Data;
  // Kept to show that a record was pushed, the only trace the dropped constraint leaves.
  const ReductionRecord* before = w->stack_head;
  ASSERT_EQ(genconstrs_translate_one(menv_, model_, w, d->GenConstrs[0], marks.data(), &acc, &inf, &warn), 0);
  EXPECT_EQ(acc.num_cols(), 0);
  EXPECT_EQ(acc.num_rows(), 0);
  EXPECT_NE(w->stack_head, before);
  ASSERT_EQ(genconstrs_translate_one(menv_, model_, w, d->GenConstrs[1], marks.data(), &acc, &inf, &warn), 0);
  // The first constraint left the accumulator empty, so these 10 columns belong to the infinity
  // norm alone.
  EXPECT_EQ(acc.num_cols(), 2 * 2 + 2 * 2 + 2);
}

TEST_F(GcTranslate, MaxMinAndIndicatorThroughTheDriver) {
  // r = max(x1, x2, 3), z = 1 => x1 + x2 <= 4; DualReductions 0 asks for both sides.
  make({-20, 0, 0, 0}, {20, 2, 5, 1}, {'C', 'C', 'C', 'B'});
  const int ops[2] = {1, 2};
  ASSERT_EQ(QRXaddgenconstrMax(model_, nullptr, 0, 2, ops, 3.0), 0);
  const double val[2] = {1, 1};
  ASSERT_EQ(QRXaddgenconstrIndicator(model_, nullptr, 3, 1, 2, ops, val, '<', 4.0), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "DualReductions", 0), 0);
  WorkOwner o(env_);
  PresolveWork* w = build(o);
  ASSERT_EQ(translate(w), 0);
  // The constant 3 is itself an operand of the maximum, so r cannot stay below it, and its lower
  // bound rises from -20.
  EXPECT_EQ(w->lb[0], 3.0);
  EXPECT_GT(w->num_sos, 0);
  EXPECT_GT(w->num_cols, 4);
  // Columns from 4 on were added by the translation.
  for (int j = 4; j < w->num_cols; ++j) EXPECT_TRUE(w->vtype[j] == 'C' || w->vtype[j] == 'B');
}

}  // namespace
