// Warm starts: the setters and their checks, the validation by the next update with
// its warnings, the keep levels of a basis across each kind of change (with a simplex
// work area standing in for a solved LP), the bound shift vector, the carried basis
// over added and deleted elements, what the next LP solve would use, and the direct
// setters of bounds and objective.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "model/lpchg.h"
#include "model/model.h"
#include "model/scaling.h"
#include "model/warmstart.h"
#include "model_fixture.h"
#include "quorix_c.h"
#include "simplex/lpini.h"

namespace {

// min x0 + 2 x1 + 3 x2, 0 <= x <= 10; r0: x0 + x1 <= 4; r1: x1 + x2 >= 1.
struct Lp {
  mfix::Env e;
  QRXmodel* m = nullptr;
  Lp() {
    int beg[] = {0, 1, 3}, len[] = {1, 2, 1}, ind[] = {0, 0, 1, 1};
    double val[] = {1, 1, 1, 1}, obj[] = {1, 2, 3}, rhs[] = {4, 1}, lb[] = {0, 0, 0}, ub[] = {10, 10, 10};
    char sense[] = {'<', '>'};
    EXPECT_EQ(QRXloadmodel(e.env, &m, "lp", 3, 2, 1, 0.0, obj, sense, rhs, beg, len, ind, val, lb, ub, nullptr,
                           nullptr, nullptr),
              0);
    e.watch(m);
  }
  ~Lp() { QRXfreemodel(m); }

  // A solved LP's work area: x1 basic, r0 tight (its slack at its lower bound), r1's
  // slack basic.
  void solve() {
    ASSERT_EQ(lpini_build_work(m, 1, nullptr), 0);
    SimplexWork* w = work_model_simplex(m);
    const int st[] = {-1, 0, -1, -1, 1};
    for (int k = 0; k < 5; ++k) w->VarStatus[k] = st[k];
    m->Status = QRX_OPTIMAL;
  }
  std::vector<int> basis() const {
    const WarmStart* ws = m->Warm;
    if (!ws || !ws->Basis || ws->Size <= 0) return {};
    return std::vector<int>(ws->Basis, ws->Basis + ws->Size);
  }
  int kind() const { return m->Warm ? m->Warm->BasisKind : -1; }
  int update() { return QRXupdatemodel(m); }
};

// ---- setters and validation ----

TEST(WarmSetters, PartialBasisLeavesMissingStatusesAndIsNotValidated) {
  Lp t;
  int vb[] = {0, -1, -1};
  ASSERT_EQ(QRXsetintattrarray(t.m, "VBasis", 0, 3, vb), 0);
  EXPECT_EQ(t.kind(), kWarmBasisUser);
  EXPECT_EQ(t.basis(), (std::vector<int>{0, -1, -1, -10, -10}));
  EXPECT_EQ(model_has_warm_basis(t.m), 0);
  ASSERT_EQ(t.update(), 0);
  EXPECT_TRUE(t.e.logged("Warning, invalid warm-start basis discarded\n"));
  EXPECT_EQ(t.kind(), kWarmBasisUser);
  EXPECT_EQ(model_has_warm_basis(t.m), 0);
}

struct BasisCase {
  const char* name;
  std::vector<int> vbasis, cbasis;
  bool quad;
  bool valid;
};
class WarmValidation : public ::testing::TestWithParam<BasisCase> {};

TEST_P(WarmValidation, BasicCountMustEqualTheRowsUnlessTheObjectiveIsQuadratic) {
  const BasisCase& c = GetParam();
  Lp t;
  if (c.quad) {
    int r[] = {0};
    double q[] = {1.0};
    ASSERT_EQ(QRXaddqpterms(t.m, 1, r, r, q), 0);
    ASSERT_EQ(t.update(), 0);
  }
  ASSERT_EQ(QRXsetintattrarray(t.m, "VBasis", 0, 3, const_cast<int*>(c.vbasis.data())), 0);
  ASSERT_EQ(QRXsetintattrarray(t.m, "CBasis", 0, 2, const_cast<int*>(c.cbasis.data())), 0);
  ASSERT_EQ(t.update(), 0);
  EXPECT_EQ(t.kind(), c.valid ? kWarmBasisValid : kWarmBasisUser);
  EXPECT_EQ(model_has_warm_basis(t.m), c.valid ? 1 : 0);
  EXPECT_EQ(t.e.logged("Warning, invalid warm-start basis discarded\n"), !c.valid);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, WarmValidation,
    ::testing::Values(BasisCase{"as_many_basic_as_rows", {-1, 0, -1}, {-1, 1}, false, true},
                      BasisCase{"one_basic_too_many", {-1, 0, 0}, {-1, 1}, false, false},
                      BasisCase{"one_too_many_with_quadratic_objective", {-1, 0, 0}, {-1, 1}, true, true},
                      BasisCase{"too_few", {-1, -1, -1}, {-1, 1}, false, false}),
    [](const ::testing::TestParamInfo<BasisCase>& i) { return std::string(i.param.name); });

TEST(WarmSetters, StartValuesNotGivenStayAtTheMarker) {
  mfix::Env e;
  mfix::Spec spec = mfix::random_spec(5, 10, 4, 0.3);
  QRXmodel* m = mfix::load(e.env, spec);
  int ind[] = {2, 7};
  double v[] = {1.5, -2.5};
  ASSERT_EQ(QRXsetdblattrlist(m, "PStart", 2, ind, v), 0);
  const WarmStart* ws = m->Warm;
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(ws->StartKind, kWarmStartUser);
  for (int k = 0; k < 14; ++k) EXPECT_EQ(ws->Values[k], k == 2 ? 1.5 : (k == 7 ? -2.5 : 1e100)) << k;
  QRXfreemodel(m);
}

struct StartCase {
  const char* name;
  bool primal, dual;
  int kind;               // after the validating update
  const char* discarded;  // logged by the next changing update
};
class WarmStarts : public ::testing::TestWithParam<StartCase> {};

TEST_P(WarmStarts, ValidationKindAndTheDiscardWarning) {
  const StartCase& c = GetParam();
  Lp t;
  double x[] = {1, 2, 3}, y[] = {-1, 0.5};
  if (c.primal) {
    ASSERT_EQ(QRXsetdblattrarray(t.m, "PStart", 0, 3, x), 0);
  }
  if (c.dual) {
    ASSERT_EQ(QRXsetdblattrarray(t.m, "DStart", 0, 2, y), 0);
  }
  if (!c.primal && !c.dual) {
    ASSERT_EQ(QRXsetdblattrelement(t.m, "PStart", 1, 2.0), 0);
  }
  ASSERT_EQ(t.update(), 0);
  EXPECT_EQ(t.m->Warm->StartKind, c.kind);
  EXPECT_EQ(t.e.logged("Warning, invalid warm-start solution discarded\n"), c.kind == kWarmStartUser);
  ASSERT_EQ(QRXsetdblattrelement(t.m, "Obj", 0, 5.0), 0);
  ASSERT_EQ(t.update(), 0);
  EXPECT_TRUE(t.e.logged(c.discarded));
  EXPECT_EQ(t.m->Warm->StartKind, kWarmStartNone);
  EXPECT_EQ(t.m->Warm->Values, nullptr);
  EXPECT_LT(t.m->Warm->Size, 0);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, WarmStarts,
    ::testing::Values(
        StartCase{"both", true, true, kWarmStartBoth,
                  "Warning: LP warm-starts, PStart/DStart, discarded due to model modification\n"},
        StartCase{"primal_only", true, false, kWarmStartPrimal,
                  "Warning: LP warm-start, PStart, discarded due to model modification\n"},
        StartCase{"dual_only", false, true, kWarmStartDual,
                  "Warning: LP warm-start, DStart, discarded due to model modification\n"},
        StartCase{"incomplete", false, false, kWarmStartUser,
                  "Warning: LP warm-starts, PStart/DStart, discarded due to model modification\n"}),
    [](const ::testing::TestParamInfo<StartCase>& i) { return std::string(i.param.name); });

TEST(WarmSetters, DualNormsNeedABasis) {
  Lp t;
  double n3[] = {1, 1, 1};
  EXPECT_EQ(QRXsetdblattrarray(t.m, "VDualNorm", 0, 3, n3), QRX_ERROR_INVALID_ARGUMENT);
  int vb[] = {-1, 0, -1}, cb[] = {-1, 1};
  ASSERT_EQ(QRXsetintattrarray(t.m, "VBasis", 0, 3, vb), 0);
  ASSERT_EQ(QRXsetintattrarray(t.m, "CBasis", 0, 2, cb), 0);
  ASSERT_EQ(QRXsetdblattrarray(t.m, "VDualNorm", 0, 3, n3), 0);
  ASSERT_EQ(QRXsetdblattrelement(t.m, "CDualNorm", 1, 2.0), 0);
  ASSERT_EQ(t.update(), 0);
  // CDualNorm of r1 (basic) is 2, of r0 (nonbasic) 0: usable.
  EXPECT_EQ(model_validate_dual_norms(t.m), 1);
  // A basic element with norm 0 makes the norms unusable; they are dropped.
  t.m->Warm->DualNorms[1] = 0.0;
  EXPECT_EQ(model_validate_dual_norms(t.m), 0);
  EXPECT_EQ(t.m->Warm->DualNorms, nullptr);
}

TEST(WarmSetters, IgnoredUnderUpdateModeOneWhileAdditionsAreQueued) {
  Lp t;
  ASSERT_EQ(QRXaddvar(t.m, 0, nullptr, nullptr, 1.0, 0, 1, 'C', nullptr), 0);
  ASSERT_EQ(QRXsetintattrelement(t.m, "VBasis", 3, 0), 0);
  ASSERT_EQ(QRXsetdblattrelement(t.m, "PStart", 0, 1.0), 0);
  EXPECT_TRUE(t.e.logged("Warning on update mode = 1 after new variables or constraints added:\n"));
  EXPECT_TRUE(t.e.logged("Setting LP warm start basis or start ignored\n"));
  int warnings = 0;
  for (const auto& l : t.e.lines) warnings += l == "Setting LP warm start basis or start ignored\n";
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(t.kind(), kWarmBasisNone);
  EXPECT_EQ(t.m->Warm->Values, nullptr);
}

// ---- what the next LP solve uses ----

struct ModeCase {
  const char* name;
  int lpWarmStart, method, startUse;
  bool basis, primal, dual, quad;
  int mode;
};
class WarmMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(WarmMode, BasisAndStartBits) {
  const ModeCase& c = GetParam();
  Lp t;
  if (c.quad) {
    int r[] = {0};
    double q[] = {1.0};
    ASSERT_EQ(QRXaddqpterms(t.m, 1, r, r, q), 0);
    ASSERT_EQ(t.update(), 0);
  }
  double x[] = {1, 2, 3}, y[] = {-1, 0.5};
  int vb[] = {-1, 0, -1}, cb[] = {-1, 1};
  if (c.basis) {
    ASSERT_EQ(QRXsetintattrarray(t.m, "VBasis", 0, 3, vb), 0);
    ASSERT_EQ(QRXsetintattrarray(t.m, "CBasis", 0, 2, cb), 0);
  }
  if (c.primal) {
    ASSERT_EQ(QRXsetdblattrarray(t.m, "PStart", 0, 3, x), 0);
  }
  if (c.dual) {
    ASSERT_EQ(QRXsetdblattrarray(t.m, "DStart", 0, 2, y), 0);
  }
  ASSERT_EQ(t.update(), 0);
  QRXenv* env = QRXgetenv(t.m);
  ASSERT_EQ(QRXsetintparam(env, "LPWarmStart", c.lpWarmStart), 0);
  ASSERT_EQ(QRXsetintparam(env, "Method", c.method), 0);
  ASSERT_EQ(QRXsetintparam(env, "QUOR_PAR_SPXSTARTUSE", c.startUse), 0);
  EXPECT_EQ(model_lp_warm_start_mode(env, t.m), c.mode);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, WarmMode,
    ::testing::Values(ModeCase{"off", 0, -1, 1, true, true, true, false, 0},
                      ModeCase{"basis", 1, -1, 1, true, false, false, false, 1},
                      ModeCase{"nothing", 1, -1, 1, false, false, false, false, 0},
                      ModeCase{"barrier_basis_needs_two", 1, 2, 1, true, false, false, false, 0},
                      ModeCase{"barrier_basis_two", 2, 2, 1, true, false, false, false, 1},
                      ModeCase{"starts_only", 1, -1, 1, false, true, true, false, 2},
                      ModeCase{"both_default", 1, -1, 1, true, true, true, false, 1},
                      ModeCase{"both_startuse_two", 1, -1, 2, true, true, true, false, 3},
                      ModeCase{"both_lpwarmstart_two", 2, -1, 1, true, true, true, false, 2},
                      ModeCase{"primal_start_primal_simplex", 1, 0, 1, false, true, false, false, 2},
                      ModeCase{"primal_start_dual_simplex", 1, 1, 1, false, true, false, false, 0},
                      ModeCase{"dual_start_dual_simplex", 1, 1, 1, false, false, true, false, 2},
                      ModeCase{"dual_start_not_used_when_off", 1, 1, 0, false, false, true, false, 0},
                      ModeCase{"quadratic_uses_the_basis_alone", 1, -1, 1, true, true, true, true, 1}),
    [](const ::testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.name); });

// ---- keep levels across an update ----

struct KeepCase {
  const char* name;
  std::function<void(QRXmodel*)> change;
  bool workKept;
  int kind;                 // basis kind afterwards (0 dropped)
  std::vector<int> basis;   // the carried basis (kind 3)
  int adjusted;
};
class WarmKeep : public ::testing::TestWithParam<KeepCase> {};

TEST_P(WarmKeep, TheBasisSurvivesAsTheChangesAllow) {
  const KeepCase& c = GetParam();
  Lp t;
  t.solve();
  c.change(t.m);
  ASSERT_EQ(t.update(), 0) << QRXgetmerrormsg(t.m);
  EXPECT_EQ(t.m->Simplex != nullptr, c.workKept);
  EXPECT_EQ(t.m->Status, QRX_LOADED);
  if (c.workKept) {
    ASSERT_NE(t.m->Warm, nullptr);
    EXPECT_LT(t.m->Warm->Size, 0);  // the basis lives in the work area
    return;
  }
  if (c.kind == kWarmBasisNone) {
    EXPECT_EQ(model_has_warm_basis(t.m), 0);
    return;
  }
  EXPECT_EQ(t.kind(), c.kind);
  {
    EXPECT_EQ(t.basis(), c.basis);
    EXPECT_EQ(t.m->Warm->Adjusted, c.adjusted);
    EXPECT_EQ(model_has_warm_basis(t.m), 1);
    EXPECT_EQ(static_cast<int>(c.basis.size()), t.m->Data->NumVars + t.m->Data->NumConstrs);
  }
}

int ind0[] = {0}, ind1[] = {1}, ind2[] = {2}, ind01[] = {0, 1};
double one[] = {1.0}, ones[] = {1.0, 1.0};

INSTANTIATE_TEST_SUITE_P(
    Changes, WarmKeep,
    ::testing::Values(
        KeepCase{"bound", [](QRXmodel* m) { QRXsetdblattrelement(m, "UB", 0, 8.0); }, true, 0, {}, 0},
        KeepCase{"objective_constant", [](QRXmodel* m) { QRXsetdblattr(m, "ObjCon", 2.0); }, true, 0, {}, 0},
        KeepCase{"objective", [](QRXmodel* m) { QRXsetdblattrelement(m, "Obj", 2, 1.0); }, false,
                 kWarmBasisCarried, {-1, 0, -1, -1, 1}, 0},
        KeepCase{"rhs", [](QRXmodel* m) { QRXsetdblattrelement(m, "RHS", 0, 5.0); }, false, kWarmBasisCarried,
                 {-1, 0, -1, -1, 1}, 0},
        KeepCase{"delete_row_with_basic_slack", [](QRXmodel* m) { QRXdelconstrs(m, 1, ind1); }, false,
                 kWarmBasisCarried, {-1, 0, -1, -1}, 0},
        KeepCase{"delete_row_with_nonbasic_slack", [](QRXmodel* m) { QRXdelconstrs(m, 1, ind0); }, false,
                 kWarmBasisNone, {}, 0},
        KeepCase{"delete_nonbasic_variable", [](QRXmodel* m) { QRXdelvars(m, 1, ind0); }, false,
                 kWarmBasisCarried, {0, -1, -1, 1}, 0},
        KeepCase{"delete_basic_variable", [](QRXmodel* m) { QRXdelvars(m, 1, ind1); }, false, kWarmBasisNone, {},
                 0},
        KeepCase{"coefficient_in_nonbasic_column",
                 [](QRXmodel* m) {
                   int r[] = {1};
                   double v[] = {2.0};
                   QRXchgcoeffs(m, 1, r, ind0, v);
                 },
                 false, kWarmBasisCarried, {-1, 0, -1, -1, 1}, 0},
        KeepCase{"coefficient_in_basic_column",
                 [](QRXmodel* m) {
                   double v[] = {2.0};
                   QRXchgcoeffs(m, 1, ind0, ind1, v);
                 },
                 false, kWarmBasisCarried, {-1, 0, -1, -1, 1}, 1},
        KeepCase{"coefficient_in_basic_column_warmbasis_off",
                 [](QRXmodel* m) {
                   QRXsetintparam(QRXgetenv(m), "QUOR_PAR_WARMBASIS", 0);
                   double v[] = {2.0};
                   QRXchgcoeffs(m, 1, ind0, ind1, v);
                 },
                 false, kWarmBasisNone, {}, 0},
        KeepCase{"type_to_integer", [](QRXmodel* m) { QRXsetcharattrelement(m, "VType", 0, 'I'); }, false,
                 kWarmBasisNone, {}, 0},
        KeepCase{"binary_column", [](QRXmodel* m) { QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 1, 'B', nullptr); },
                 false, kWarmBasisNone, {}, 0},
        KeepCase{"column_with_lower_bound",
                 [](QRXmodel* m) {
                   QRXsetintparam(QRXgetenv(m), "UpdateMode", 0);
                   QRXaddvar(m, 1, ind0, one, 1, 2, 3, 'C', nullptr);
                 },
                 false, kWarmBasisCarried, {-1, 0, -1, -1, -1, 1}, 0},
        KeepCase{"column_with_upper_bound_only",
                 [](QRXmodel* m) {
                   QRXsetintparam(QRXgetenv(m), "UpdateMode", 0);
                   QRXaddvar(m, 0, nullptr, nullptr, 1, -QRX_INFINITY, 3, 'C', nullptr);
                 },
                 false, kWarmBasisCarried, {-1, 0, -1, -2, -1, 1}, 0},
        KeepCase{"free_column",
                 [](QRXmodel* m) {
                   QRXsetintparam(QRXgetenv(m), "UpdateMode", 0);
                   QRXaddvar(m, 0, nullptr, nullptr, 1, -QRX_INFINITY, QRX_INFINITY, 'C', nullptr);
                 },
                 false, kWarmBasisCarried, {-1, 0, -1, -3, -1, 1}, 0},
        KeepCase{"row",
                 [](QRXmodel* m) {
                   QRXsetintparam(QRXgetenv(m), "UpdateMode", 0);
                   QRXaddconstr(m, 2, ind01, ones, '<', 9.0, nullptr);
                 },
                 false, kWarmBasisCarried, {-1, 0, -1, -1, 1, 1}, 0},
        KeepCase{"range_row",
                 [](QRXmodel* m) {
                   QRXsetintparam(QRXgetenv(m), "UpdateMode", 0);
                   QRXaddrangeconstr(m, 2, ind01, ones, 1.0, 9.0, nullptr);
                 },
                 false, kWarmBasisCarried, {-1, 0, -1, -1, -1, 1, 1}, 0},
        KeepCase{"lower_bound_to_minus_infinity",
                 [](QRXmodel* m) { QRXsetdblattrelement(m, "LB", 2, -QRX_INFINITY); }, false,
                 kWarmBasisCarried, {-1, 0, -1, -1, 1}, 0},
        KeepCase{"quadratic_term_on_nonbasic_variable",
                 [](QRXmodel* m) {
                   double q[] = {1.0};
                   QRXaddqpterms(m, 1, ind2, ind2, q);
                 },
                 false, kWarmBasisCarried, {-1, 0, -1, -1, 1}, 0},
        KeepCase{"quadratic_term_on_basic_variable",
                 [](QRXmodel* m) {
                   double q[] = {1.0};
                   QRXaddqpterms(m, 1, ind1, ind1, q);
                 },
                 false, kWarmBasisNone, {}, 0}),
    [](const ::testing::TestParamInfo<KeepCase>& i) { return std::string(i.param.name); });

TEST(WarmKeepLevel, NamesOnlyLeaveEverything) {
  Lp t;
  t.solve();
  ASSERT_EQ(QRXsetstrattrelement(t.m, "VarName", 0, "renamed"), 0);
  ASSERT_EQ(t.update(), 0);
  EXPECT_NE(work_model_simplex(t.m), nullptr);
  EXPECT_EQ(t.m->Status, QRX_OPTIMAL);
  EXPECT_EQ(t.m->Warm, nullptr);
}

TEST(WarmKeepLevel, BoundMovesOfNonbasicVariablesEnterTheShiftVector) {
  Lp t;
  t.solve();
  SimplexWork* w = work_model_simplex(t.m);
  w->VarStatus[2] = -2;  // x2 at its upper bound
  ASSERT_EQ(QRXsetdblattrelement(t.m, "LB", 0, 1.0), 0);  // x0 at lower: moves by 1
  ASSERT_EQ(QRXsetdblattrelement(t.m, "UB", 2, 7.0), 0);  // x2 at upper: moves by -3
  ASSERT_EQ(QRXsetdblattrelement(t.m, "UB", 0, 9.0), 0);  // x0's other bound: no move
  ASSERT_EQ(t.update(), 0);
  ASSERT_EQ(work_model_simplex(t.m), w);
  const WarmStart* ws = t.m->Warm;
  EXPECT_EQ(ws->Shift.Count, -1);
  EXPECT_EQ(ws->RowCount, 2);
  // The work area holds the scaled data (powers of two, so the values are exact): bounds
  // over the column factor, the shift in the row's stored units (times its row factor).
  const ModelData* d = t.m->Data;
  const auto c = [&](int j) { return d->ColScale ? d->ColScale[j] : 1.0; };
  const auto r = [&](int i) { return d->RowScale ? d->RowScale[i] : 1.0; };
  // r0 holds x0 (coefficient 1); r1 is a '>' row, stored negated: x2 has -1 there.
  EXPECT_EQ(ws->Shift.Value[0], 1.0 * r(0));
  EXPECT_EQ(ws->Shift.Value[1], 3.0 * r(1));
  EXPECT_EQ(w->Lower[0], 1.0 / c(0));
  EXPECT_EQ(w->Upper[0], 9.0 / c(0));
  EXPECT_EQ(w->Upper[2], 7.0 / c(2));
  EXPECT_EQ(d->Ub[2], 7.0 / c(2));
  double lb = 0, ub = 0;
  ASSERT_EQ(QRXgetdblattrelement(t.m, "LB", 0, &lb), 0);
  EXPECT_EQ(lb, 1.0);
  ASSERT_EQ(QRXgetdblattrelement(t.m, "UB", 2, &ub), 0);
  EXPECT_EQ(ub, 7.0);
  // A further bound change before a solve adds to the same vector.
  ASSERT_EQ(QRXsetdblattrelement(t.m, "LB", 0, 2.0), 0);
  ASSERT_EQ(t.update(), 0);
  EXPECT_EQ(t.m->Warm->Shift.Value[0], 2.0 * r(0));
  // A nonbasic free variable that gets a finite lower bound moves to it.
  w->VarStatus[1] = -3;
  ASSERT_EQ(QRXsetdblattrelement(t.m, "LB", 1, -QRX_INFINITY), 0);
  ASSERT_EQ(QRXsetdblattrelement(t.m, "UB", 1, QRX_INFINITY), 0);
  ASSERT_EQ(t.update(), 0);
  ASSERT_EQ(work_model_simplex(t.m), w);
  ASSERT_EQ(QRXsetdblattrelement(t.m, "LB", 1, 0.5), 0);
  ASSERT_EQ(t.update(), 0);
  EXPECT_EQ(w->VarStatus[1], -1);
}

TEST(WarmKeepLevel, WorkAreaStoppedOnBadBoundsWithoutFactorIsDropped) {
  Lp t;
  t.solve();
  work_model_simplex(t.m)->Status = 3;
  work_model_simplex(t.m)->Factor->SlackBasis = 1;
  ASSERT_EQ(QRXsetdblattrelement(t.m, "UB", 0, 8.0), 0);
  ASSERT_EQ(t.update(), 0);
  EXPECT_EQ(work_model_simplex(t.m), nullptr);
  EXPECT_EQ(model_has_warm_basis(t.m), 0);  // no other source of a basis
}

// Norms the pricing did not keep are computed (one BTRAN per basic row) and carried on a
// user model whatever QUOR_PAR_EXACTNORM says (the record is hashed into the fingerprint
// and serves a solve under EXACTNORM 1 set after the update); a search relaxation carries
// them only for a solve that keeps exact norms. Optimal basis {x1, slack of r0}:
// B = [[1, 1], [1, 0]], B^-1 = [[0, 1], [1, -1]], so x1's row has squared norm 1 and the
// slack's 2. The data is left unscaled: the primal's update drops the scale factors,
// and norms of a scale that goes are not carried.
TEST(WarmKeepLevel, ComputedNormsAreCarriedExceptToASearchRelaxationSolveWithoutExactNorms) {
  for (int relaxation : {0, 1})
    for (int exact : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "relaxation " << relaxation << ", exact " << exact);
      Lp t;
      t.m->SearchRelaxation = relaxation;
      ASSERT_EQ(QRXsetintparam(QRXgetenv(t.m), "OutputFlag", 0), 0);
      ASSERT_EQ(QRXsetintparam(QRXgetenv(t.m), "Presolve", 0), 0);
      ASSERT_EQ(QRXsetintparam(QRXgetenv(t.m), "Method", 0), 0);
      ASSERT_EQ(QRXsetintparam(QRXgetenv(t.m), "ScaleFlag", 0), 0);
      ASSERT_EQ(QRXoptimize(t.m), 0);
      int held = 0;
      ASSERT_EQ(QRXgetintattr(t.m, "HasDualNorm", &held), 0);
      ASSERT_EQ(held, 1) << "the fixture needs norms the pricing does not keep";
      ASSERT_EQ(QRXsetintparam(QRXgetenv(t.m), "QUOR_PAR_EXACTNORM", exact), 0);
      ASSERT_EQ(QRXsetintparam(QRXgetenv(t.m), "UpdateMode", 0), 0);
      ASSERT_EQ(QRXaddconstr(t.m, 2, ind01, ones, '<', 9.0, nullptr), 0);
      ASSERT_EQ(t.update(), 0);
      ASSERT_EQ(t.kind(), kWarmBasisCarried);
      EXPECT_EQ(t.basis(), (std::vector<int>{-1, 0, -1, 1, -1, 1}));
      const double* norms = t.m->Warm->DualNorms;
      if (relaxation == 1 && exact == 0) {
        EXPECT_EQ(norms, nullptr);
        continue;
      }
      ASSERT_NE(norms, nullptr);
      EXPECT_NEAR(norms[1], 1.0, 1e-12);
      EXPECT_NEAR(norms[3], 2.0, 1e-12);
      EXPECT_EQ(norms[5], 1e100);
    }
}

// Under QUOR_PAR_EXACTNORM 1 the next solve prices from the carried norms instead of
// computing them again, and computes only the new row's. The carried norms are set to
// 7 and 11, values no computation gives (x1's row of B^-1 has squared norm 1, the
// slack's 2); with the new row x0 + x1 <= 9, B^-1 = [[0, 1, 0], [1, -1, 0], [0, -1, 1]]
// over (x1, s0, s2), so the new slack's exact weight is 2. The row is slack at the
// optimum x1 = 1: the solve makes no pivot and the weights are read as it started.
TEST(WarmKeepLevel, KeptExactNormsStartTheNextDualSolve) {
  Lp t;
  SolverEnv* env = QRXgetenv(t.m);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXsetintparam(env, "Presolve", 0), 0);
  ASSERT_EQ(QRXsetintparam(env, "Method", 1), 0);
  ASSERT_EQ(QRXsetintparam(env, "QUOR_PAR_EXACTNORM", 1), 0);
  ASSERT_EQ(QRXoptimize(t.m), 0);
  ASSERT_EQ(QRXsetintparam(env, "UpdateMode", 0), 0);
  ASSERT_EQ(QRXaddconstr(t.m, 2, ind01, ones, '<', 9.0, nullptr), 0);
  ASSERT_EQ(t.update(), 0);
  ASSERT_EQ(t.kind(), kWarmBasisCarried);
  ASSERT_EQ(t.basis(), (std::vector<int>{-1, 0, -1, 1, -1, 1}));
  ASSERT_NE(t.m->Warm->DualNorms, nullptr);
  t.m->Warm->DualNorms[1] = 7;
  t.m->Warm->DualNorms[3] = 11;
  EXPECT_EQ(t.m->Warm->DualNorms[5], 1e100);

  ASSERT_EQ(QRXoptimize(t.m), 0);
  double obj = 0, iters = -1;
  ASSERT_EQ(QRXgetdblattr(t.m, "ObjVal", &obj), 0);
  ASSERT_EQ(QRXgetdblattr(t.m, "IterCount", &iters), 0);
  EXPECT_NEAR(obj, 2.0, 1e-9);
  ASSERT_EQ(iters, 0.0);
  int held = 0;
  ASSERT_EQ(QRXgetintattr(t.m, "HasDualNorm", &held), 0);
  ASSERT_EQ(held, 2);
  double vn = 0, cn[3] = {};
  ASSERT_EQ(QRXgetdblattrelement(t.m, "VDualNorm", 1, &vn), 0);
  ASSERT_EQ(QRXgetdblattrarray(t.m, "CDualNorm", 0, 3, cn), 0);
  EXPECT_EQ(vn, 7.0);
  EXPECT_EQ(cn[0], 11.0);
  EXPECT_NEAR(cn[2], 2.0, 1e-12);
}

// A dual solve under QUOR_PAR_EXACTNORM 1 on the fixture, unscaled unless asked, so
// that the weights read back are those of B^-1 itself.
struct ExactLp : Lp {
  explicit ExactLp(int scale = 0) {
    SolverEnv* env = QRXgetenv(m);
    EXPECT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
    EXPECT_EQ(QRXsetintparam(env, "Presolve", 0), 0);
    EXPECT_EQ(QRXsetintparam(env, "Method", 1), 0);
    EXPECT_EQ(QRXsetintparam(env, "ScaleFlag", scale), 0);
    EXPECT_EQ(QRXsetintparam(env, "QUOR_PAR_EXACTNORM", 1), 0);
    EXPECT_EQ(QRXsetintparam(env, "UpdateMode", 0), 0);
  }
  double iters() {
    double v = -1;
    EXPECT_EQ(QRXgetdblattr(m, "IterCount", &v), 0);
    return v;
  }
  // The weights of x1 and of r0's slack after the last solve.
  std::vector<double> weights() {
    double vn = 0, cn = 0;
    EXPECT_EQ(QRXgetdblattrelement(m, "VDualNorm", 1, &vn), 0);
    EXPECT_EQ(QRXgetdblattrelement(m, "CDualNorm", 0, &cn), 0);
    return {vn, cn};
  }
};

// Optimal basis {x1, slack of r0} given with norms: B^-1 = [[0, 1], [1, -1]], exact
// weights 1 and 2. Usable norms are taken as given (7 and 11 no computation gives), with
// the floor of computed weights; a basic norm that is not positive makes all of them
// unusable, and every weight is computed.
struct GivenNormsCase {
  const char* name;
  double x1, s0;
  std::vector<double> expected;
};
class GivenNorms : public ::testing::TestWithParam<GivenNormsCase> {};

TEST_P(GivenNorms, AreValidatedFlooredAndReleased) {
  const GivenNormsCase& c = GetParam();
  ExactLp t;
  int vb[] = {-1, 0, -1}, cb[] = {0, -1};
  double vn[] = {0, c.x1, 0}, cn[] = {c.s0, 0};
  ASSERT_EQ(QRXsetintattrarray(t.m, "VBasis", 0, 3, vb), 0);
  ASSERT_EQ(QRXsetintattrarray(t.m, "CBasis", 0, 2, cb), 0);
  ASSERT_EQ(QRXsetdblattrarray(t.m, "VDualNorm", 0, 3, vn), 0);
  ASSERT_EQ(QRXsetdblattrarray(t.m, "CDualNorm", 0, 2, cn), 0);
  ASSERT_EQ(QRXoptimize(t.m), 0);
  ASSERT_EQ(t.iters(), 0.0);
  EXPECT_EQ(t.weights(), c.expected);
  // Used once: the record keeps its basis but no longer its norms.
  ASSERT_NE(t.m->Warm, nullptr);
  EXPECT_EQ(t.m->Warm->DualNorms, nullptr);
}

INSTANTIATE_TEST_SUITE_P(WarmKeepLevel, GivenNorms,
                         ::testing::Values(GivenNormsCase{"taken", 7, 11, {7, 11}},
                                           GivenNormsCase{"tiny_floored", 1e-300, 11, {1e-8, 11}},
                                           GivenNormsCase{"zero_basic_discards_all", 7, 0, {1, 2}},
                                           GivenNormsCase{"negative_basic_discards_all", 7, -1, {1, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A basis the user sets replaces the carried one, and the carried norms with it. Carried
// {x1, s0} with weights 1 and 2; the slack basis {s0, s1} shares s0, whose exact weight
// there is 1. The dual makes one pivot (x1 enters at r1's row, column (1, 1)): s0's
// weight becomes w_s0 + w_r1 = 2, the exact one over {s0, x1} (B^-1 = [[1, -1], [0, 1]]),
// only when it started from the exact 1 rather than the carried 2.
TEST(WarmKeepLevel, UserBasisDropsTheCarriedNorms) {
  for (bool elements : {false, true}) {
    SCOPED_TRACE(elements ? "element setters" : "whole arrays");
    ExactLp t;
    ASSERT_EQ(QRXoptimize(t.m), 0);
    ASSERT_EQ(QRXsetdblattrelement(t.m, "RHS", 0, 5.0), 0);
    ASSERT_EQ(t.update(), 0);
    ASSERT_EQ(t.kind(), kWarmBasisCarried);
    ASSERT_NE(t.m->Warm->DualNorms, nullptr);
    EXPECT_EQ(t.m->Warm->DualNorms[3], 2.0);
    // Slack basis.
    int vb[] = {-1, -1, -1}, cb[] = {0, 0};
    if (elements) {
      int idx[] = {0, 1};
      ASSERT_EQ(QRXsetintattrlist(t.m, "CBasis", 2, idx, cb), 0);
      ASSERT_EQ(QRXsetintattrarray(t.m, "VBasis", 0, 3, vb), 0);
    } else {
      ASSERT_EQ(QRXsetintattrarray(t.m, "VBasis", 0, 3, vb), 0);
      ASSERT_EQ(QRXsetintattrarray(t.m, "CBasis", 0, 2, cb), 0);
    }
    EXPECT_EQ(t.m->Warm->DualNorms, nullptr);
    ASSERT_EQ(QRXoptimize(t.m), 0);
    ASSERT_EQ(t.iters(), 1.0);
    EXPECT_EQ(t.weights(), (std::vector<double>{1, 2}));
  }
}

// An update that cannot keep the basis (r1 deleted while its slack is nonbasic) leaves
// no norms in the old row layout for a basis set later.
TEST(WarmKeepLevel, LevelZeroUpdateDropsTheNorms) {
  ExactLp t;
  ASSERT_EQ(QRXoptimize(t.m), 0);
  ASSERT_EQ(QRXsetdblattrelement(t.m, "RHS", 0, 5.0), 0);
  ASSERT_EQ(t.update(), 0);
  ASSERT_NE(t.m->Warm->DualNorms, nullptr);
  ASSERT_EQ(QRXdelconstrs(t.m, 1, ind1), 0);
  ASSERT_EQ(t.update(), 0);
  ASSERT_NE(t.m->Warm, nullptr);
  EXPECT_EQ(model_has_warm_basis(t.m), 0);
  EXPECT_EQ(t.m->Warm->DualNorms, nullptr);
}

// A changed coefficient in a basic column keeps the basis (adjusted) but not its norms.
// With a(r0, x1) = 2 the basis {x1, s0} stays optimal: B = [[2, 1], [1, 0]],
// B^-1 = [[0, 1], [1, -2]], weights 1 and 5 (the carried s0 weight was 2).
TEST(WarmKeepLevel, CoefficientChangeInABasicColumnDropsTheNorms) {
  ExactLp t;
  ASSERT_EQ(QRXoptimize(t.m), 0);
  ASSERT_EQ(t.weights(), (std::vector<double>{1, 2}));
  int row[] = {0}, col[] = {1};
  double val[] = {2.0};
  ASSERT_EQ(QRXchgcoeffs(t.m, 1, row, col, val), 0);
  ASSERT_EQ(t.update(), 0);
  ASSERT_EQ(t.kind(), kWarmBasisCarried);
  EXPECT_EQ(t.m->Warm->DualNorms, nullptr);
  ASSERT_EQ(QRXoptimize(t.m), 0);
  ASSERT_EQ(t.iters(), 0.0);
  EXPECT_EQ(t.weights(), (std::vector<double>{1, 5}));
}

// Norms are weights of the scaled basis: an update that unscales without keeping the
// factors (an objective change) drops them; one that keeps the factors (a new row)
// carries them.
TEST(WarmKeepLevel, NormsAreCarriedOnlyWithTheirScale) {
  for (bool keptScale : {false, true}) {
    SCOPED_TRACE(keptScale ? "new row" : "objective change");
    ExactLp t(3);
    ASSERT_EQ(QRXoptimize(t.m), 0);
    ASSERT_NE(t.m->Data->ColScale, nullptr);
    if (keptScale)
      ASSERT_EQ(QRXaddconstr(t.m, 2, ind01, ones, '<', 9.0, nullptr), 0);
    else
      ASSERT_EQ(QRXsetdblattrelement(t.m, "Obj", 2, 4.0), 0);
    ASSERT_EQ(t.update(), 0);
    ASSERT_EQ(t.kind(), kWarmBasisCarried);
    EXPECT_EQ(t.m->Data->KeptScale != nullptr, keptScale);
    EXPECT_EQ(t.m->Warm->DualNorms != nullptr, keptScale);
  }
}

TEST(WarmKeepLevel, UserBasisWithNormsIsCarriedOverANewRow) {
  Lp t;
  int vb[] = {-1, 0, -1}, cb[] = {-1, 1};
  double vn[] = {1, 2, 3}, cn[] = {4, 5};
  ASSERT_EQ(QRXsetintattrarray(t.m, "VBasis", 0, 3, vb), 0);
  ASSERT_EQ(QRXsetintattrarray(t.m, "CBasis", 0, 2, cb), 0);
  ASSERT_EQ(QRXsetdblattrarray(t.m, "VDualNorm", 0, 3, vn), 0);
  ASSERT_EQ(QRXsetdblattrarray(t.m, "CDualNorm", 0, 2, cn), 0);
  ASSERT_EQ(t.update(), 0);
  ASSERT_EQ(t.kind(), kWarmBasisValid);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(t.m), "UpdateMode", 0), 0);
  ASSERT_EQ(QRXaddconstr(t.m, 2, ind01, ones, '<', 9.0, nullptr), 0);
  ASSERT_EQ(t.update(), 0);
  EXPECT_EQ(t.kind(), kWarmBasisCarried);
  EXPECT_EQ(t.basis(), (std::vector<int>{-1, 0, -1, -1, 1, 1}));
  const double* norms = t.m->Warm->DualNorms;
  ASSERT_NE(norms, nullptr);
  EXPECT_EQ(std::vector<double>(norms, norms + 6), (std::vector<double>{1, 2, 3, 4, 5, 1e100}));
}

TEST(WarmKeepLevel, EarlyAdditionsCarryTheWorkAreaBasisOver) {
  // Adding one variable and one constraint that uses it under UpdateMode 1.
  Lp t;
  t.solve();
  ASSERT_EQ(QRXaddvar(t.m, 0, nullptr, nullptr, 1.0, 0.0, 5.0, 'C', nullptr), 0);
  int ind[] = {0, 3};
  ASSERT_EQ(QRXaddconstr(t.m, 2, ind, ones, '<', 3.0, nullptr), 0);
  ASSERT_EQ(t.update(), 0);
  EXPECT_EQ(work_model_simplex(t.m), nullptr);
  EXPECT_EQ(t.kind(), kWarmBasisCarried);
  EXPECT_EQ(t.basis(), (std::vector<int>{-1, 0, -1, -1, -1, 1, 0}));
}

TEST(WarmKeepLevel, EarlyRangeRowCarriesItsVariableBasic) {
  Lp t;
  t.solve();
  ASSERT_EQ(QRXaddrangeconstr(t.m, 2, ind01, ones, 1.0, 9.0, nullptr), 0);
  ASSERT_EQ(t.update(), 0);
  // The range variable comes behind the variables, basic; its row nonbasic.
  EXPECT_EQ(t.basis(), (std::vector<int>{-1, 0, -1, 0, -1, 1, -1}));
}

// ---- the solver form of the data across an update ----

struct ScaledLp : Lp {
  ScaledLp(int method = -1, int pricing = -1) {
    EXPECT_EQ(QRXsetintparam(QRXgetenv(m), "Method", method), 0);
    EXPECT_EQ(QRXsetintparam(QRXgetenv(m), "SimplexPricing", pricing), 0);
    EXPECT_EQ(utility_scale_model(m, 3), 0);
  }
  std::vector<double> get(const char* name, int count) {
    std::vector<double> v(count);
    EXPECT_EQ(QRXgetdblattrarray(m, name, 0, count, v.data()), 0);
    return v;
  }
};

TEST(WarmScaling, StructuralChangesUnscaleTheData) {
  ScaledLp t;
  ASSERT_NE(t.m->Data->ColScale, nullptr);
  ASSERT_EQ(QRXsetdblattrelement(t.m, "Obj", 1, 7.0), 0);
  ASSERT_EQ(t.update(), 0);
  const ModelData* d = t.m->Data;
  EXPECT_EQ(d->ColScale, nullptr);
  EXPECT_EQ(d->KeptScale, nullptr);
  EXPECT_EQ(t.get("Obj", 3), (std::vector<double>{1, 7, 3}));
  EXPECT_EQ(d->Obj[1], 7.0);
}

TEST(WarmScaling, BoundChangesKeepTheSolverFormForThePrimalSteepestEdgeRoad) {
  ScaledLp t(1, 1);
  const ModelData* d = t.m->Data;
  const double c0 = d->ColScale[0];
  ASSERT_EQ(QRXsetdblattrelement(t.m, "UB", 0, 6.0), 0);
  ASSERT_EQ(QRXsetdblattrelement(t.m, "LB", 2, -QRX_INFINITY), 0);  // x2 turns negated
  ASSERT_EQ(t.update(), 0);
  ASSERT_EQ(d->ColScale, d->ColScale);
  ASSERT_NE(d->ColScale, nullptr);
  EXPECT_EQ(d->Ub[0], 6.0 / c0);
  EXPECT_EQ(scale_col_negated(d, 2), 1);
  EXPECT_EQ(d->NegatedCols, 1);
  EXPECT_EQ(t.get("LB", 3), (std::vector<double>{0, 0, -QRX_INFINITY}));
  EXPECT_EQ(t.get("UB", 3), (std::vector<double>{6, 10, 10}));
  EXPECT_EQ(t.get("Obj", 3), (std::vector<double>{1, 2, 3}));
  double a = 0;
  ASSERT_EQ(QRXgetcoeff(t.m, 1, 2, &a), 0);
  EXPECT_EQ(a, 1.0);
  // And back: a finite lower bound turns the column back.
  ASSERT_EQ(QRXsetdblattrelement(t.m, "LB", 2, 1.0), 0);
  ASSERT_EQ(t.update(), 0);
  EXPECT_EQ(scale_col_negated(d, 2), 0);
  EXPECT_EQ(t.get("LB", 3), (std::vector<double>{0, 0, 1}));
  ASSERT_EQ(QRXgetcoeff(t.m, 1, 2, &a), 0);
  EXPECT_EQ(a, 1.0);
  // A row that changes its sense turns its scaled entries and right-hand side.
  ASSERT_EQ(QRXsetcharattrelement(t.m, "Sense", 0, '>'), 0);
  ASSERT_EQ(t.update(), 0);
  ASSERT_NE(d->ColScale, nullptr);
  EXPECT_EQ(t.get("RHS", 2), (std::vector<double>{4, 1}));
  ASSERT_EQ(QRXgetcoeff(t.m, 0, 1, &a), 0);
  EXPECT_EQ(a, 1.0);
  model_unscale(t.m, 0);
  EXPECT_EQ(d->Lb[2], 1.0);
  EXPECT_EQ(d->Ub[0], 6.0);
  EXPECT_EQ(d->Rhs[0], -4.0);
  EXPECT_EQ(d->ColValue[d->ColStart[0]], -1.0);
}

TEST(WarmScaling, ResetAndEarlyAdditionsBringTheDataBack) {
  for (bool reset : {true, false}) {
    ScaledLp t;
    t.solve();
    const ModelData* d = t.m->Data;
    ASSERT_NE(d->ColScale, nullptr);
    if (reset) {
      ASSERT_EQ(QRXreset(t.m, 0), 0);
    } else {
      ASSERT_EQ(QRXaddvar(t.m, 1, ind0, one, 0, 0, 1, 'C', nullptr), 0);
      ASSERT_EQ(t.update(), 0);
    }
    EXPECT_EQ(d->ColScale, nullptr);
    EXPECT_EQ(d->NegatedCols, 0);
    EXPECT_EQ(work_model_simplex(t.m), nullptr);
    EXPECT_EQ(t.get("Obj", 3), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(d->Obj[2], 3.0);
    EXPECT_EQ(d->Ub[1], 10.0);
    EXPECT_EQ(d->Rhs[1], -1.0);
  }
}

TEST(WarmScaling, AddedRowsKeepTheFactorsWithTheNewRowsComputed) {
  ScaledLp t(1, -1);
  const ModelData* d = t.m->Data;
  const std::vector<double> before(d->ColScale, d->ColScale + 5);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(t.m), "UpdateMode", 0), 0);
  ASSERT_EQ(QRXaddconstr(t.m, 2, ind01, ones, '<', 9.0, nullptr), 0);
  ASSERT_EQ(t.update(), 0);
  EXPECT_EQ(d->ColScale, nullptr);
  ASSERT_NE(d->KeptScale, nullptr);
  EXPECT_EQ(d->NumKeptScale, 6);
  EXPECT_EQ(std::vector<double>(d->KeptScale, d->KeptScale + 5), before);
  const double rowmax = std::max(std::fabs(before[0]), std::fabs(before[1]));
  EXPECT_EQ(d->KeptScale[5], scale_pow2(1.0 / rowmax));
  EXPECT_EQ(d->Rhs[2], 9.0);
  ASSERT_EQ(utility_scale_model(t.m, -1), 0);
  EXPECT_EQ(d->ColScale[5], scale_pow2(1.0 / rowmax));
}

TEST(WarmScaling, DeletedRowsKeepTheFactorsOfTheOthers) {
  ScaledLp t(1, 1);
  const ModelData* d = t.m->Data;
  const std::vector<double> before(d->ColScale, d->ColScale + 5);
  ASSERT_EQ(QRXdelconstrs(t.m, 1, ind0), 0);
  ASSERT_EQ(t.update(), 0);
  ASSERT_NE(d->KeptScale, nullptr);
  EXPECT_EQ(d->NumKeptScale, 4);
  EXPECT_EQ(std::vector<double>(d->KeptScale, d->KeptScale + 4),
            (std::vector<double>{before[0], before[1], before[2], before[4]}));
  EXPECT_EQ(d->Rhs[0], -1.0);  // r1, a '>' row
}

TEST(WarmScaling, LevelTwoBoundChangeGoesIntoScaledDataAndWorkArea) {
  ScaledLp t;
  t.solve();
  SimplexWork* w = work_model_simplex(t.m);
  const ModelData* d = t.m->Data;
  const double c0 = d->ColScale[0], r0 = d->RowScale[0];
  const double a = d->ColValue[d->ColStart[0]];
  ASSERT_EQ(QRXsetdblattrelement(t.m, "LB", 0, 2.0), 0);
  ASSERT_EQ(t.update(), 0);
  ASSERT_EQ(work_model_simplex(t.m), w);
  EXPECT_NE(d->ColScale, nullptr);
  EXPECT_EQ(d->Lb[0], 2.0 / c0);
  EXPECT_EQ(w->Lower[0], 2.0 / c0);
  EXPECT_EQ(t.m->Warm->Shift.Value[0], (2.0 / c0) * a);
  EXPECT_EQ(a, c0 * r0);
}

// ---- direct setters ----

TEST(WarmDirect, BoundsBeyondInfinityAreStoredAsInfinity) {
  Lp t;
  double lb[] = {1, 0, -1e31}, ub[] = {1e31, 5, 10};
  ASSERT_EQ(model_set_bounds_direct(t.m, lb, ub), 0);
  const ModelData* d = t.m->Data;
  EXPECT_EQ(d->Ub[0], 1e30);
  EXPECT_EQ(d->Lb[2], -1e30);
  EXPECT_EQ(d->InfFlags[0], kInfUpper);
  EXPECT_EQ(d->InfFlags[2], kInfLower);
  EXPECT_EQ(d->NegatedCols, 0);   // not in solver form: nothing negated
  EXPECT_EQ(t.m->Status, QRX_LOADED);
}

TEST(WarmDirect, BoundsOfASolvedScaledModelTurnColumnsInTheWorkArea) {
  ScaledLp t;
  t.solve();
  SimplexWork* w = work_model_simplex(t.m);
  ModelData* d = t.m->Data;
  const double c2 = d->ColScale[2];
  const double w2 = w->Obj[2];
  double lb[] = {0, 0, -1e30}, ub[] = {10, 10, 4};
  ASSERT_EQ(model_set_bounds_direct(t.m, lb, ub), 0);
  ASSERT_EQ(work_model_simplex(t.m), w);  // x2 is nonbasic: the work area stays
  EXPECT_EQ(scale_col_negated(d, 2), 1);
  EXPECT_EQ(d->Lb[2], -4.0 / c2);
  EXPECT_EQ(d->Ub[2], 1e30);
  EXPECT_EQ(w->Lower[2], -4.0 / c2);
  EXPECT_EQ(w->Obj[2], -w2);
  EXPECT_EQ(w->VarStatus[2], -2);
  for (int i = 0; i < w->Rows; ++i)
    for (std::int64_t q = w->RowStart[i]; q < w->RowStart[i] + w->RowLen[i]; ++q) {
      if (w->RowColIndex[q] == 2) {
        EXPECT_EQ(w->RowValue[q], d->ColValue[d->ColStart[2]]);
      }
    }
  double ub2 = 0;
  ASSERT_EQ(QRXgetdblattrelement(t.m, "UB", 2, &ub2), 0);
  EXPECT_EQ(ub2, 4.0);
  // A basic column that turns gives its basis to the warm start, in the caller's
  // orientation: x2 keeps the side it had, x1 stays basic.
  double lb1[] = {0, -1e30, -1e30}, ub1[] = {10, 10, 4};
  ASSERT_EQ(model_set_bounds_direct(t.m, lb1, ub1), 0);
  EXPECT_EQ(work_model_simplex(t.m), nullptr);
  EXPECT_EQ(t.kind(), kWarmBasisCarried);
  EXPECT_EQ(t.basis(), (std::vector<int>{-1, 0, -1, -1, 1}));
}

TEST(WarmDirect, ObjectiveIsStoredWithFactorsAndScale) {
  mfix::Env e;
  mfix::Spec spec = mfix::random_spec(11, 6, 3, 0.5);
  QRXmodel* m = mfix::load(e.env, spec);
  ASSERT_EQ(utility_scale_model(m, 1), 0);
  const double obj[] = {1, -2, 3, -4, 5, -6};
  ASSERT_EQ(model_set_objective_direct(m, obj), 0);
  const ModelData* d = m->Data;
  for (int j = 0; j < 6; ++j) {
    const double v = obj[j] * d->ColScale[j] * d->ObjScale;
    EXPECT_EQ(d->Obj[j], scale_col_negated(d, j) ? -v : v) << j;
  }
  model_unscale(m, 0);
  for (int j = 0; j < 6; ++j) EXPECT_EQ(d->Obj[j], obj[j]);
  QRXfreemodel(m);
}

}  // namespace
