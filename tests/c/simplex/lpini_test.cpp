// The work area built from a model: copied data and parameters, the bad-bounds check,
// starts, the precision switch and its remedies, and the factor space under a memory
// limit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/model.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "simplex/lpini.h"
#include "simplex/lufac.h"
#include "simplex/soptwork.h"

namespace {

// A started environment whose log lines are collected.
struct Env {
  QRXenv* env = nullptr;
  explicit Env(double memLimitGb = 0) {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    QRXsetintparam(env, "LogToConsole", 0);
    if (memLimitGb > 0) QRXsetdblparam(env, "MemLimit", memLimitGb);
    EXPECT_EQ(QRXstartenv(env), 0);
  }
  ~Env() { QRXfreeenv(env); }
};

struct Log {
  std::string text;
  static int collect(char* msg, void* data) {
    static_cast<Log*>(data)->text += msg;
    return 0;
  }
};

// A model with its work area; the log of the model's environment is collected.
struct Lp {
  QRXmodel* model = nullptr;
  Log log;
  Lp(QRXenv* env, int n, int m, const std::vector<double>& obj, const std::vector<char>& sense,
     const std::vector<double>& rhs, const std::vector<int>& beg, const std::vector<int>& len,
     const std::vector<int>& ind, const std::vector<double>& val, const std::vector<double>& lb,
     const std::vector<double>& ub, const char* const* names = nullptr) {
    EXPECT_EQ(QRXloadmodel(env, &model, "lp", n, m, 1, 0.0, obj.empty() ? nullptr : const_cast<double*>(obj.data()),
                           const_cast<char*>(sense.data()), const_cast<double*>(rhs.data()),
                           const_cast<int*>(beg.data()), const_cast<int*>(len.data()),
                           const_cast<int*>(ind.data()), const_cast<double*>(val.data()),
                           const_cast<double*>(lb.data()), const_cast<double*>(ub.data()), nullptr,
                           const_cast<char**>(names), nullptr),
              0);
    QRXsetlogcallbackfuncenv(QRXgetenv(model), &Log::collect, &log);
  }
  Lp(const Lp&) = delete;
  Lp& operator=(const Lp&) = delete;
  ~Lp() {
    work_release(&model->Simplex);
    QRXfreemodel(model);
  }
  SimplexWork* w() const { return work_model_simplex(model); }
  QRXenv* env() const { return QRXgetenv(model); }
};

// min x0 + 2 x1 - x2  s.t.  x0 + x1 <= 4 (row 0), x1 + x2 = 3 (row 1), x0 - x2 >= -2 (row 2)
Lp small_lp(QRXenv* env, std::vector<double> lb = {0, 0, 0}, std::vector<double> ub = {10, 10, 10},
            const char* const* names = nullptr, std::vector<double> obj = {1, 2, -1}) {
  return Lp(env, 3, 3, obj, {'<', '=', '>'}, {4, 3, -2}, {0, 2, 4}, {2, 2, 2}, {0, 2, 0, 1, 1, 2},
            {1, 1, 1, 1, 1, -1}, lb, ub, names);
}

TEST(LpiniBuild, CopiesDataBoundsAndParameters) {
  Env e;
  Lp lp = small_lp(e.env);
  double work = 0;
  ASSERT_EQ(lpini_build_work(lp.model, 1, &work), 0);
  SimplexWork* w = lp.w();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Rows, 3);
  EXPECT_EQ(w->Cols, 3);
  EXPECT_EQ(w->Precision, 0);
  EXPECT_EQ(w->Status, 1);
  EXPECT_EQ(w->StatusIndex, -1);
  EXPECT_EQ(w->Side, 1);
  EXPECT_EQ(w->FactorWord, 1);
  EXPECT_EQ(w->Nonzeros, 6);
  EXPECT_EQ(w->ObjNonzeros, 3);
  EXPECT_EQ(w->ObjSingle, -1);
  EXPECT_EQ(w->ObjMinAbs, 1.0);
  EXPECT_EQ(w->MarkowitzTol, 0.0078125);
  EXPECT_EQ(w->ZeroTol, 1e-13);
  EXPECT_EQ(w->InfBound, 1e30);
  EXPECT_EQ(w->LuInterval, 20);  // 3^0.7 is below 20
  EXPECT_EQ(w->Lu2x2, 0);        // automatic
  EXPECT_EQ(w->TempFixCap, 1000);
  EXPECT_EQ(w->WorkFactor, 1.3);
  EXPECT_EQ(w->ObjBound, -1e100);
  EXPECT_EQ(w->DropTol, 1e-13);
  EXPECT_GT(work, 50.0);
  // Slacks: lower 0, upper 0 for the equality, InfBound otherwise; cost 0.
  EXPECT_EQ(w->Lower[3], 0.0);
  EXPECT_EQ(w->Upper[3], 1e30);
  EXPECT_EQ(w->Upper[4], 0.0);
  EXPECT_EQ(w->Upper[5], 1e30);
  EXPECT_EQ(w->Obj[4], 0.0);
  // Structural data in the scaled form the build made (exact powers of two).
  const ModelData* d = lp.model->Data;
  ASSERT_NE(d->ColScale, nullptr);
  EXPECT_EQ(w->ColScale, d->ColScale);
  EXPECT_EQ(w->RowScale, d->RowScale);
  EXPECT_EQ(w->ObjScale, d->ObjScale);
  EXPECT_EQ(w->Obj[2], -1.0 * w->ObjScale * w->ColScale[2]);
  EXPECT_EQ(w->Upper[2], 10.0 / w->ColScale[2]);
  EXPECT_EQ(w->Lower[2], 0.0);
  // The row-wise copy: row 0 holds columns 0 and 1.
  EXPECT_EQ(w->RowStart[0], 0);
  EXPECT_EQ(w->RowLen[0], 2);
  EXPECT_EQ(w->RowColIndex[0], 0);
  EXPECT_EQ(w->RowColIndex[1], 1);
  // The factor holds the all-slack basis, which the statuses agree with.
  ASSERT_NE(w->Factor, nullptr);
  EXPECT_EQ(w->FactorQ, nullptr);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(w->Factor->Header[p], 3 + p);
    EXPECT_EQ(w->VarStatus[3 + p], p);
    EXPECT_EQ(w->VarStatus[p], -1);
  }
  EXPECT_EQ(sopt_factor_valid(w), 1);
  EXPECT_EQ(w->BoundsUnchecked, 0);
  EXPECT_TRUE(lp.log.text.empty());
}

// The build scales unscaled data with ScaleFlag and charges 2 x nonzeros x WorkFactor
// for it; data that already holds factors is adopted as it is. Every mode stores a
// column bounded only above negated.
TEST(LpiniBuild, ScalesTheDataOrAdoptsItsFactors) {
  Env e;
  const std::vector<double> lb = {0, 0, -1e30}, ub = {10, 1000, 8}, obj = {1, 2, -0.001};
  for (int flag : {-1, 0, 1, 2, 3}) {
    SCOPED_TRACE(flag);
    Lp lp = small_lp(e.env, lb, ub, nullptr, obj);
    QRXsetintparam(lp.env(), "ScaleFlag", flag);
    double work = 0;
    ASSERT_EQ(lpini_build_work(lp.model, 1, &work), 0);
    SimplexWork* w = lp.w();
    const ModelData* d = lp.model->Data;
    EXPECT_EQ(d->NegatedCols, 1);
    ASSERT_NE(d->ColNegated, nullptr);
    EXPECT_EQ(d->ColNegated[2], 1);
    EXPECT_EQ(d->ColScale == nullptr, flag == 0);
    EXPECT_EQ(w->ColScale, d->ColScale);
    const double c2 = w->ColScale ? w->ColScale[2] : 1.0, s = w->ColScale ? w->ObjScale : 1.0;
    EXPECT_EQ(w->Lower[2], -8.0 / c2);
    EXPECT_EQ(w->Upper[2], 1e30);
    EXPECT_EQ(w->Obj[2], 0.001 * s * c2);
    EXPECT_EQ(w->VarStatus[2], -1);
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(w->Lower[j], d->Lb[j]);
      EXPECT_EQ(w->Upper[j], d->Ub[j]);
      EXPECT_EQ(w->Obj[j], d->Obj[j]);
    }
    const double charged = work;
    // A new work area on the data as it now stands adopts the factors it holds and
    // charges nothing for scaling (only scaled data spares it: factors or not, the
    // rest of the build costs the same).
    const double* factors = d->ColScale;
    work_release(&lp.model->Simplex);
    work = 0;
    ASSERT_EQ(lpini_build_work(lp.model, 1, &work), 0);
    EXPECT_EQ(lp.w()->ColScale, factors);
    EXPECT_EQ(lp.w()->Lower[2], -8.0 / c2);
    if (flag != 0) {
      EXPECT_EQ(work, charged - 2.0 * 6 * lp.w()->WorkFactor);
    } else {
      EXPECT_EQ(work, charged);
    }
  }
}

// A second build keeps the work area and refreshes parameters and run words.
TEST(LpiniBuild, RebuildRefreshesTheRun) {
  Env e;
  Lp lp = small_lp(e.env);
  ASSERT_EQ(lpini_build_work(lp.model, 1, nullptr), 0);
  SimplexWork* first = lp.w();
  first->Status = 2;
  first->Iters = 17;
  first->VarStatus[0] = 1;
  QRXsetdblparam(lp.env(), "MarkowitzTol", 0.5);
  ASSERT_EQ(lpini_build_work(lp.model, 0, nullptr), 0);
  EXPECT_EQ(lp.w(), first);
  EXPECT_EQ(first->Status, 1);
  EXPECT_EQ(first->Iters, 0);
  EXPECT_EQ(first->Side, 0);
  EXPECT_EQ(first->MarkowitzTol, 0.5);
  EXPECT_EQ(first->LastLogTime, -1.0);
  EXPECT_EQ(first->VarStatus[0], 1);  // the basis stays
}

struct ObjCase {
  const char* name;
  std::vector<double> obj;
  int nonzeros, single;
  double minAbs;
};

class LpiniObjective : public ::testing::TestWithParam<ObjCase> {};

TEST_P(LpiniObjective, Statistics) {
  const ObjCase& c = GetParam();
  Env e;
  Lp lp = small_lp(e.env, {0, 0, 0}, {10, 10, 10}, nullptr, c.obj);
  ASSERT_EQ(lpini_build_work(lp.model, 1, nullptr), 0);
  EXPECT_EQ(lp.w()->ObjNonzeros, c.nonzeros);
  EXPECT_EQ(lp.w()->ObjSingle, c.single);
  EXPECT_EQ(lp.w()->ObjMinAbs, c.minAbs);
}

INSTANTIATE_TEST_SUITE_P(Cases, LpiniObjective,
                         ::testing::Values(ObjCase{"none", {0, 0, 0}, 0, -1, 1e100}, ObjCase{"single", {0, -3, 0}, 1, 1, 3},
                                           ObjCase{"all_equal", {2, 2, 2}, 3, -2, 2},
                                           ObjCase{"mixed", {0.5, 0, -4}, 2, -1, 0.5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LpiniBuild, ModelWithoutColumns) {
  Env e;
  Lp lp(e.env, 0, 2, {}, {'<', '<'}, {1, 2}, {}, {}, {}, {}, {}, {});
  ASSERT_EQ(lpini_build_work(lp.model, -1, nullptr), 0);
  EXPECT_EQ(lp.w()->ObjSingle, -1);
  EXPECT_EQ(lp.w()->ObjMinAbs, 1e100);
  EXPECT_EQ(lp.w()->Status, 1);
}

// The update limit follows the rows, NumericFocus and QUOR_PAR_LUINTERVAL (5000^0.4 is 30).
TEST(LpiniBuild, UpdateLimit) {
  const int m = 5000;
  std::vector<int> beg(m), len(m, 1), ind(m);
  std::vector<double> val(m, 1.0), obj(m, 1.0), rhs(m, 1.0), lb(m, 0.0), ub(m, 1.0);
  std::vector<char> sense(m, '<');
  for (int j = 0; j < m; ++j) beg[j] = ind[j] = j;
  for (auto [focus, interval, want] : {std::tuple{0, 0, static_cast<int>(std::pow(5000.0, 0.7))},
                                       std::tuple{1, 0, static_cast<int>(std::pow(5000.0, 0.6))},
                                       std::tuple{3, 0, 30}, std::tuple{0, 77, 77}}) {
    Env e;
    Lp lp(e.env, m, m, obj, sense, rhs, beg, len, ind, val, lb, ub);
    QRXsetintparam(lp.env(), "NumericFocus", focus);
    QRXsetintparam(lp.env(), "QUOR_PAR_LUINTERVAL", interval);
    ASSERT_EQ(lpini_build_work(lp.model, 1, nullptr), 0);
    EXPECT_EQ(lp.w()->LuInterval, want) << focus << " " << interval;
    EXPECT_EQ(lp.w()->Factor->UpdateLimit, want);
  }
}

// ---- bad bounds -------------------------------------------------------------------------

struct BoundCase {
  const char* name;
  std::vector<double> lb, ub, obj;
  bool named;
  int status, index;
  const char* warning;
};

class LpiniBadBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(LpiniBadBounds, StatusAndWarning) {
  const BoundCase& c = GetParam();
  Env e;
  const char* names[] = {"x", "y", "z"};
  Lp lp = small_lp(e.env, c.lb, c.ub, c.named ? names : nullptr, c.obj);
  ASSERT_EQ(lpini_build_work(lp.model, 1, nullptr), 0);
  EXPECT_EQ(lp.w()->Status, c.status);
  EXPECT_EQ(lp.w()->StatusIndex, c.index);
  EXPECT_EQ(lp.log.text, c.warning);
  EXPECT_EQ(lpini_check_bounds(*lp.w()), c.status == 1 ? 0 : c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LpiniBadBounds,
    ::testing::Values(
        BoundCase{"sound", {0, 0, 0}, {10, 10, 10}, {1, 2, -1}, true, 1, -1, ""},
        BoundCase{"crossed_named", {0, 5, 0}, {10, 4, 10}, {1, 2, -1}, true, 3, 1,
                  "Warning: variable y has bad bounds, lower = 5 and upper = 4\n"},
        BoundCase{"crossed_unnamed", {0, 5, 0}, {10, 4, 10}, {1, 2, -1}, false, 3, 1,
                  "Warning: variable C1 has bad bounds, lower = 5 and upper = 4\n"},
        BoundCase{"crossed_within_tolerance", {0, 4 + 1e-7, 0}, {10, 4, 10}, {1, 2, -1}, true, 1, -1, ""},
        BoundCase{"infinite_lower_negative_cost", {0, 0, 1e30}, {10, 10, 1e30}, {1, 2, -1}, true, 5, 2,
                  "Warning: variable z has bad bounds, lower = 1e+30 and upper = 1e+30\n"},
        BoundCase{"infinite_lower_positive_cost", {0, 0, 1e30}, {10, 10, 1e30}, {1, 2, 1}, true, 3, 2,
                  "Warning: variable z has bad bounds, lower = 1e+30 and upper = 1e+30\n"},
        BoundCase{"first_bad_column_decides", {7, 5, 0}, {6, 4, 10}, {1, 2, -1}, true, 3, 0,
                  "Warning: variable x has bad bounds, lower = 7 and upper = 6\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- starts -------------------------------------------------------------------------------

TEST(LpiniStart, StatusesFromValues) {
  Env e;
  // Column 2 is fixed (lb = ub = 1).
  Lp lp = small_lp(e.env, {0, 0, 1}, {10, 1e-7, 1}, nullptr);
  ASSERT_EQ(lpini_build_work(lp.model, 0, nullptr), 0);
  SimplexWork& w = *lp.w();
  const int col[3] = {-1, -1, -1}, row[3] = {0, -1, -1};
  // x0 = 3 (between bounds: superbasic), x1 = 5e-8 (within FeasTol of both bounds: at
  // lower), x2 = 1 (fixed); slack 1 sits on an equality (fixed), slack 2 = 0.5.
  const double x[3] = {3.0, 5e-8, 1.0}, s[3] = {0.0, 0.0, 0.5};
  ASSERT_EQ(lpini_load_start(w, col, row, x, s), 0);
  EXPECT_EQ(w.VarStatus[0], -3);
  EXPECT_EQ(w.VarStatus[1], -1);
  EXPECT_EQ(w.VarStatus[2], -4);
  EXPECT_EQ(w.VarStatus[3], 0);  // basic stays basic; positions come with the factor
  EXPECT_EQ(w.VarStatus[4], -4);
  EXPECT_EQ(w.VarStatus[5], -3);
  ASSERT_EQ(w.SuperCount, 2);
  // Start values in the work area's units: columns over their scale, slacks times the
  // row's scale.
  const double c0 = w.ColScale ? w.ColScale[0] : 1.0, r2 = w.RowScale ? w.RowScale[2] : 1.0;
  EXPECT_EQ(w.SuperIndex[0], 0);
  EXPECT_EQ(w.SuperValue[0], 3.0 / c0);
  EXPECT_EQ(w.SuperIndex[1], 5);
  EXPECT_EQ(w.SuperValue[1], 0.5 * r2);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(w.SuperMark[k], 0);
  EXPECT_EQ(sopt_factor_valid(&w), 0);  // the installed basis is to be factored

  // Without both status arrays nothing changes.
  w.VarStatus[0] = -2;
  EXPECT_EQ(lpini_load_start(w, col, nullptr, x, s), 0);
  EXPECT_EQ(w.VarStatus[0], -2);
}

// ---- the number type ---------------------------------------------------------------------

TEST(LpiniPrecision, QuadFromTheStartAndSwitchOnRebuild) {
  Env e;
  {
    Lp lp = small_lp(e.env);
    QRXsetintparam(lp.env(), "Quad", 1);
    ASSERT_EQ(lpini_build_work(lp.model, 1, nullptr), 0);
    EXPECT_EQ(lp.w()->Precision, 1);
    EXPECT_NE(lp.w()->FactorQ, nullptr);
    EXPECT_EQ(lp.w()->Factor, nullptr);
    EXPECT_NE(lp.w()->BankQ.RedCost, nullptr);
    EXPECT_EQ(lp.w()->Bank.RedCost, nullptr);
    int side = 1;
    ASSERT_EQ(lpini_switch_to_quad(*lp.w(), &side), 0);
    EXPECT_EQ(lp.log.text.find("switch to quad"), std::string::npos);
  }
  Lp lp = small_lp(e.env);
  QRXsetintparam(lp.env(), "Quad", 0);
  ASSERT_EQ(lpini_build_work(lp.model, 1, nullptr), 0);
  lp.w()->VarStatus[1] = 1;
  QRXsetintparam(lp.env(), "Quad", 1);
  lp.log.text.clear();
  ASSERT_EQ(lpini_build_work(lp.model, 1, nullptr), 0);
  EXPECT_EQ(lp.log.text, "Switch to quad precision\n");
  EXPECT_EQ(lp.w()->Precision, 1);
  EXPECT_EQ(lp.w()->VarStatus[1], 1);
  EXPECT_NE(lp.w()->FactorQ, nullptr);
  EXPECT_EQ(lp.w()->Factor, nullptr);
  ASSERT_EQ(lpini_build_work(lp.model, 1, nullptr), 0);  // once only
  EXPECT_EQ(lp.log.text, "Switch to quad precision\n");
  QRXsetintparam(lp.env(), "Quad", 0);
  lp.log.text.clear();
  ASSERT_EQ(lpini_build_work(lp.model, 1, nullptr), 0);
  EXPECT_EQ(lp.log.text, "Switch to double precision\n");
  EXPECT_EQ(lp.w()->Precision, 0);
  EXPECT_NE(lp.w()->Factor, nullptr);
}

// The remedy: automatic mode switches (once) with a warning; Quad 0 never switches.
TEST(LpiniPrecision, RemedySwitchesOnlyInAutomaticMode) {
  Env e;
  for (int quad : {-1, 0}) {
    Lp lp = small_lp(e.env);
    QRXsetintparam(lp.env(), "Quad", quad);
    ASSERT_EQ(lpini_build_work(lp.model, 1, nullptr), 0);
    lp.log.text.clear();
    SimplexWork& w = *lp.w();
    w.Iters = 5;
    w.ExactNorm = 1;
    int side = 0;
    ASSERT_EQ(lpini_switch_to_quad(w, &side), 0);
    EXPECT_EQ(w.Precision, quad == -1 ? 1 : 0);
    EXPECT_EQ(lp.log.text, quad == -1 ? "Warning: switch to quad precision\n" : "");
    EXPECT_EQ(w.ExactNorm, 0);
    EXPECT_EQ(w.PriorIters, 5);
    EXPECT_EQ(w.Iters, 0);
    EXPECT_EQ(w.Status, 1);
    EXPECT_EQ(side, 0);
    if (quad == -1) {
      EXPECT_NE(w.FactorQ, nullptr);
      EXPECT_EQ(w.Factor, nullptr);
      EXPECT_EQ(w.Bank.RedCost, nullptr);
    }
  }
}

// A run that made iterations goes back to its snapshot; a feasible one is marked.
TEST(LpiniPrecision, RemedyRestoresTheSnapshot) {
  Env e;
  Lp lp = small_lp(e.env);
  QRXsetintparam(lp.env(), "Quad", 0);
  ASSERT_EQ(lpini_build_work(lp.model, 1, nullptr), 0);
  SimplexWork& w = *lp.w();
  for (int k = 0; k < 6; ++k) w.SnapStatus[k] = k < 3 ? k : -1;
  w.SnapGrade = 2;
  w.SnapSide = 1;
  w.Iters = 9;
  int side = 0;
  ASSERT_EQ(lpini_switch_to_quad(w, &side), 0);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(w.VarStatus[k], k < 3 ? k : -1);
  EXPECT_EQ(w.SnapRestored, 1);
  EXPECT_EQ(w.SnapGrade, 0);
  EXPECT_EQ(side, 0);  // grade 0: the side asked for
  EXPECT_EQ(sopt_factor_valid(&w), 0);
}

// RunState 3: back to the all-slack basis with the parameters' tolerances.
TEST(LpiniPrecision, RemedyRestoresTolerances) {
  Env e;
  Lp lp = small_lp(e.env);
  QRXsetintparam(lp.env(), "Quad", 0);
  ASSERT_EQ(lpini_build_work(lp.model, 1, nullptr), 0);
  SimplexWork& w = *lp.w();
  w.RunState = 3;
  w.FeasTol = w.OptTol = 1e-3;
  w.Perturb = 7;
  w.Factor->SlackBasis = 0;
  int side = 1;
  ASSERT_EQ(lpini_switch_to_quad(w, &side), 0);
  EXPECT_EQ(w.FeasTol, 1e-6);
  EXPECT_EQ(w.OptTol, 1e-6);
  EXPECT_EQ(w.Perturb, 2e-4);
  EXPECT_EQ(sopt_factor_valid(&w), 1);
}

// Large right-hand sides are scaled by a power of two instead of switching: the largest
// right-hand side 3e9 gives 1/2^ilogb(600) = 2^-9.
TEST(LpiniPrecision, RemedyRescalesLargeRightHandSides) {
  Env e;
  Lp lp(e.env, 2, 2, {1, 1}, {'<', '='}, {3e9, 10}, {0, 1}, {1, 1}, {0, 1}, {1, 1}, {0, 0}, {1e30, 5});
  ModelData* d = lp.model->Data;
  // Scale factors of unit size, as a scaled model data would hold them.
  d->ColScale = static_cast<double*>(malloc_alloc(lp.env(), 4 * sizeof(double)));
  for (int k = 0; k < 4; ++k) d->ColScale[k] = 1.0;
  d->RowScale = d->ColScale + 2;
  d->ObjScale = 1.0;
  ASSERT_EQ(lpini_build_work(lp.model, 1, nullptr), 0);
  SimplexWork& w = *lp.w();
  int side = 1;
  ASSERT_EQ(lpini_switch_to_quad(w, &side), 0);
  const double f = std::ldexp(1.0, -9);
  EXPECT_EQ(w.Precision, 0);
  EXPECT_EQ(lp.log.text, "");
  EXPECT_EQ(d->Rhs[0], 3e9 * f);
  EXPECT_EQ(d->Rhs[1], 10 * f);
  EXPECT_EQ(d->RowScale[0], f);
  EXPECT_EQ(d->ColScale[0], 1 / f);
  EXPECT_EQ(d->Ub[1], 5 * f);
  EXPECT_EQ(d->Ub[0], 1e30);  // infinite bounds stay
  EXPECT_EQ(w.Upper[1], 5 * f);
  EXPECT_EQ(w.ObjScale, f);
  EXPECT_EQ(d->ObjScale, f);
}

// ---- the factor space under a memory limit -----------------------------------------------

// A bare work area on an environment, sized like a model of m rows and nnz entries.
SimplexWork* sized_work(QRXenv* env, int m, std::int64_t nnz, int allocs) {
  void* block = malloc_calloc(env, 1, sizeof(SimplexWork));
  if (!block) return nullptr;
  auto* w = ::new (block) SimplexWork();
  w->Env = env;
  w->Rows = w->Cols = m;
  w->Nonzeros = nnz;
  w->SimplexAllocs = allocs;
  w->WorkFactor = 1.3;
  w->ZeroTol = 1e-13;
  w->LuInterval = 20;
  return w;
}

// The estimate for m = n = 4000, nnz = 8000, s = 100: R = nz/m = 2, raised for n <= 9999
// to 2 * 2^0.25; F = floor(n * R + nz/2) + 1; 10n >= nz, so P = 3 s m (m + nz)/(n + m + 1) + 6F.
double estimate_4000() {
  const double m = 4000, n = 4000, nz = 8000, s = 100;
  const double R = 2.0 * std::pow(2.0, 0.25);
  const double F = std::floor(n * std::min(R, n / 2) + nz / 2) + 1;
  return 3 * s * m * (m + nz) / (n + m + 1) + 6 * F;
}

TEST(LufacAlloc, SpaceShrinksUnderTheMemoryLimit) {
  const double P = estimate_4000();
  const double entry = sizeof(int) + sizeof(double);
  // Room for 0.75^2 P entries (plus the other arrays, about 1 MB), not for 0.75 P.
  Env e((0.66 * P * entry + 1.5e6) / 1e9);
  Log log;
  QRXsetlogcallbackfuncenv(e.env, &Log::collect, &log);
  SimplexWork* w = sized_work(e.env, 4000, 8000, 100);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(lufac_alloc<double>(*w), 0);
  EXPECT_EQ(w->Factor->SpaceSize, static_cast<std::int64_t>(0.75 * 0.75 * P + 1));
  EXPECT_EQ(w->LowFactorSpace, 1);
  EXPECT_EQ(log.text, "Warning: insufficient memory, speed may be affected.\n");
  work_release(&w);
}

TEST(LufacAlloc, NoSpaceAtAllIsOutOfMemory) {
  // 100 kB: room for the environment and the work record, far from the ten
  // shrinking tries of a factor space of some 20 MB.
  Env e(1e-4);
  SimplexWork* w = sized_work(e.env, 4000, 8000, 100);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(lufac_alloc<double>(*w), QRX_ERROR_OUT_OF_MEMORY);
  work_release(&w);
}

}  // namespace
