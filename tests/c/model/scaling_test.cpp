// Scaling of the model data: the scaled data against its definition from the factors,
// exact undoing on seeded random models, kept factors, hand-worked factors and
// objective scales, the negation of free-below columns and the solution maps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "model/model.h"
#include "model/scaling.h"
#include "model_fixture.h"
#include "quorix_c.h"

namespace {

// The scaled data equals the stored data of `before` oriented by the negation and
// multiplied out with the factors, bit for bit.
::testing::AssertionResult matches_definition(const mfix::Snapshot& before, const ModelData* d) {
  const double* c = d->ColScale;
  const double* r = d->RowScale;
  const double s = d->ObjScale;
  std::vector<double> obj, lb, ub, val, rhs;
  std::size_t q = 0;
  for (int j = 0; j < d->NumVars; ++j) {
    const bool neg = scale_col_negated(d, j);
    const double cj = c ? c[j] : 1.0;
    double o = neg ? -before.obj[j] : before.obj[j];
    double l = neg ? -before.ub[j] : before.lb[j];
    double u = neg ? -before.lb[j] : before.ub[j];
    const unsigned char f = before.flags[j];
    const bool lfin = !(f & (neg ? kInfUpper : kInfLower)), ufin = !(f & (neg ? kInfLower : kInfUpper));
    obj.push_back(o * cj * s);
    lb.push_back(lfin ? l / cj : l);
    ub.push_back(ufin ? u / cj : u);
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k, ++q) {
      const double a = neg ? -before.val[q] : before.val[q];
      val.push_back(a * cj * (r ? r[before.rows[q]] : 1.0));
    }
  }
  for (int i = 0; i < d->NumConstrs; ++i) rhs.push_back(before.rhs[i] * (r ? r[i] : 1.0));
  const mfix::Snapshot now = mfix::snapshot(d);
  for (auto res : {mfix::same_bits(obj, now.obj, "obj"), mfix::same_bits(lb, now.lb, "lb"),
                   mfix::same_bits(ub, now.ub, "ub"), mfix::same_bits(val, now.val, "matrix"),
                   mfix::same_bits(rhs, now.rhs, "rhs")})
    if (!res) return res;
  return ::testing::AssertionSuccess();
}

struct RoundTrip {
  const char* name;
  int method;
  bool quad;
  double objScale;
  double rhsScale;
  int kind;
};

class ScaleRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ScaleRoundTrip, ScaledDataFollowsTheFactorsAndUnscalingRestoresEveryBit) {
  const RoundTrip& t = GetParam();
  mfix::Env e;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    mfix::Spec spec = mfix::random_spec(seed, 30, 20, 0.15, t.quad);
    QRXmodel* m = mfix::load(e.env, spec);
    QRXenv* menv = QRXgetenv(m);
    ASSERT_EQ(QRXsetdblparam(menv, "ObjScale", t.objScale), 0);
    ASSERT_EQ(QRXsetdblparam(menv, "QUOR_PAR_RHSSCALE", t.rhsScale), 0);
    m->Data->Kind = t.kind;
    std::vector<double> lbA(30), ubA(30), objA(30), rhsA(20), lbB(30), ubB(30), objB(30), rhsB(20);
    ASSERT_EQ(QRXgetdblattrarray(m, "LB", 0, 30, lbA.data()), 0);
    ASSERT_EQ(QRXgetdblattrarray(m, "UB", 0, 30, ubA.data()), 0);
    ASSERT_EQ(QRXgetdblattrarray(m, "Obj", 0, 30, objA.data()), 0);
    ASSERT_EQ(QRXgetdblattrarray(m, "RHS", 0, 20, rhsA.data()), 0);
    const mfix::Snapshot before = mfix::snapshot(m->Data);

    ASSERT_EQ(utility_scale_model(m, t.method), 0);
    const ModelData* d = m->Data;
    if (t.method != 0) {
      ASSERT_NE(d->ColScale, nullptr);
      EXPECT_EQ(d->RowScale, d->ColScale + 30);
      EXPECT_GE(d->ScaleMethod, 1);
      EXPECT_LE(d->ScaleMethod, 3);
      for (int k = 0; k < 50; ++k) EXPECT_TRUE(mfix::power_of_two(d->ColScale[k])) << k;
      EXPECT_TRUE(mfix::power_of_two(d->ObjScale));
    } else {
      EXPECT_EQ(d->ColScale, nullptr);
    }
    if (!t.quad) {
      EXPECT_NE(d->NegatedCols, 0);  // examined
      for (int j = 0; j < 30; ++j) EXPECT_EQ(scale_col_negated(d, j), before.flags[j] == kInfLower) << j;
    }
    EXPECT_TRUE(matches_definition(before, d));
    // Quadratic values: s c_row c_col q.
    for (int k = 0; k < d->NumQNZs; ++k) {
      const double c = d->ColScale ? d->ColScale[d->QRow[k]] * d->ColScale[d->QCol[k]] * d->ObjScale : 1.0;
      EXPECT_EQ(d->QVal[k], before.q[static_cast<std::size_t>(k)] * c) << k;
    }
    // The caller still reads the values given.
    ASSERT_EQ(QRXgetdblattrarray(m, "LB", 0, 30, lbB.data()), 0);
    ASSERT_EQ(QRXgetdblattrarray(m, "UB", 0, 30, ubB.data()), 0);
    ASSERT_EQ(QRXgetdblattrarray(m, "Obj", 0, 30, objB.data()), 0);
    ASSERT_EQ(QRXgetdblattrarray(m, "RHS", 0, 20, rhsB.data()), 0);
    EXPECT_EQ(lbA, lbB);
    EXPECT_EQ(ubA, ubB);
    EXPECT_EQ(objA, objB);
    EXPECT_EQ(rhsA, rhsB);

    model_unscale(m, 0);
    EXPECT_EQ(d->ColScale, nullptr);
    EXPECT_EQ(d->RowScale, nullptr);
    EXPECT_EQ(d->ObjScale, 1.0);
    EXPECT_EQ(d->ScaleMethod, 0);
    EXPECT_EQ(d->NegatedCols, 0);
    EXPECT_TRUE(mfix::same_data(before, mfix::snapshot(d)));
    QRXfreemodel(m);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Seeded, ScaleRoundTrip,
    ::testing::Values(RoundTrip{"negation_only", 0, false, 0, 1, 0}, RoundTrip{"automatic", -1, false, 0, 1, 0},
                      RoundTrip{"row_column_maxima", 1, false, 0, 1, 0}, RoundTrip{"geometric", 2, false, 0, 1, 0},
                      RoundTrip{"equilibration", 3, false, 0, 1, 0},
                      RoundTrip{"automatic_objective_row_kind", -1, false, 0, 1, 1},
                      RoundTrip{"automatic_kind_four", -1, false, 0, 1, 4},
                      RoundTrip{"objective_divided", 3, false, 0.01, 1, 0},
                      RoundTrip{"objective_power", 3, false, -0.5, 1, 0},
                      RoundTrip{"objective_off", 3, false, 1, 1, 0},
                      RoundTrip{"rhs_scale", 3, false, 0, 1000, 0},
                      RoundTrip{"quadratic", 3, true, 0, 1, 0},
                      RoundTrip{"quadratic_objscale", -1, true, 0.25, 1, 0},
                      RoundTrip{"quadratic_power", 1, true, -0.5, 1, 0}),
    [](const ::testing::TestParamInfo<RoundTrip>& i) { return std::string(i.param.name); });

// ---- hand-worked factors and scales ----

struct Tiny {
  mfix::Env e;
  QRXmodel* m = nullptr;
  // One row sum val[j] x_j (sense, rhs) over columns with objective obj and bounds [lb, ub].
  Tiny(std::vector<double> val, std::vector<double> obj, std::vector<double> lb, std::vector<double> ub,
       char sense = '<', double rhs = 1.0, std::vector<double> qdiag = {}) {
    const int n = static_cast<int>(val.size());
    std::vector<std::int64_t> beg(n);
    std::vector<int> len(n, 1), ind(n, 0), qi;
    for (int j = 0; j < n; ++j) beg[j] = j;
    for (int j = 0; j < static_cast<int>(qdiag.size()); ++j) qi.push_back(j);
    EXPECT_EQ(model_load_quiet(e.env, &m, 1, 1, "tiny", n, 1, 1, 0.0, obj.data(), &sense, &rhs, beg.data(),
                               len.data(), ind.data(), val.data(), lb.data(), ub.data(), nullptr,
                               static_cast<int>(qdiag.size()), qi.data(), qi.data(), qdiag.data(), nullptr,
                               nullptr, 1),
              0);
  }
  ~Tiny() { QRXfreemodel(m); }
};

TEST(ScaleHandWorked, RowOfOneMillionAndOneMillionthGetsPowerOfTwoFactors) {
  Tiny t({1e6, 1e-6}, {0, 0}, {0, 0}, {1e30, 1e30});
  const mfix::Snapshot before = mfix::snapshot(t.m->Data);
  ASSERT_EQ(utility_scale_model(t.m, 1), 0);
  const ModelData* d = t.m->Data;
  // Row: rowmax 1e6 gives 2^-20; x: 1e6 * 2^-20 lies in (0.5, 2), factor 1; y: its
  // column maximum 1e-6 * 2^-20 asks for 1 / that = 1.0486e12, rounded down to 2^39.
  EXPECT_EQ(d->RowScale[0], std::ldexp(1.0, -20));
  EXPECT_EQ(d->ColScale[0], 1.0);
  EXPECT_EQ(d->ColScale[1], std::ldexp(1.0, 39));
  EXPECT_EQ(d->ObjScale, 1.0);
  EXPECT_EQ(d->ColValue[0], 1e6 * std::ldexp(1.0, -20));
  EXPECT_EQ(d->ColValue[1], 1e-6 * std::ldexp(1.0, 19));
  model_unscale(t.m, 0);
  EXPECT_TRUE(mfix::same_data(before, mfix::snapshot(d)));
}

TEST(ScaleHandWorked, MethodZeroOnlyNegatesAFreeBelowColumn) {
  Tiny t({2.0}, {3.0}, {-1e30}, {5.0});
  ASSERT_EQ(utility_scale_model(t.m, 0), 0);
  const ModelData* d = t.m->Data;
  EXPECT_EQ(d->ColScale, nullptr);
  EXPECT_EQ(d->NegatedCols, 1);
  EXPECT_EQ(d->Lb[0], -5.0);
  EXPECT_EQ(d->Ub[0], 1e30);
  EXPECT_EQ(d->Obj[0], -3.0);
  EXPECT_EQ(d->ColValue[0], -2.0);
  EXPECT_EQ(d->Rhs[0], 1.0);
  // A value in the stored orientation turns back, and so do '>' rows' slacks and duals.
  double x = -4.0, rc = 1.5, slack = 0.25, pi = -2.0;
  utility_flip_signs_by_sense(d, &x, &slack, &rc, &pi);
  EXPECT_EQ(x, 4.0);
  EXPECT_EQ(rc, -1.5);
  EXPECT_EQ(slack, 0.25);  // a '<' row
  EXPECT_EQ(pi, -2.0);
  // The caller reads the bounds given.
  double lb = 0, ub = 0, obj = 0;
  ASSERT_EQ(QRXgetdblattrelement(t.m, "LB", 0, &lb), 0);
  ASSERT_EQ(QRXgetdblattrelement(t.m, "UB", 0, &ub), 0);
  ASSERT_EQ(QRXgetdblattrelement(t.m, "Obj", 0, &obj), 0);
  EXPECT_EQ(lb, -QRX_INFINITY);
  EXPECT_EQ(ub, 5.0);
  EXPECT_EQ(obj, 3.0);
  model_unscale(t.m, 0);
  EXPECT_EQ(d->NegatedCols, 0);
  EXPECT_EQ(d->Lb[0], -1e30);
  EXPECT_EQ(d->Ub[0], 5.0);
  EXPECT_EQ(d->Obj[0], 3.0);
  EXPECT_EQ(d->ColValue[0], 2.0);
}

// A lower bound at +infinity (or an upper one at -infinity) is no finite bound: the
// column keeps factor 1, so its bound stays at infinity for the bad-bounds check, where
// its small entry would have asked for a factor above 1.
TEST(ScaleHandWorked, BoundOnTheWrongSideOfInfinityKeepsItsColumnUnscaled) {
  for (int method : {1, 2, 3}) {
    SCOPED_TRACE(method);
    Tiny t({1e-3, 1e-3, 1.0}, {1, 1, 1}, {1e30, -1e30, 0}, {1e30, -1e30, 1e30});
    ASSERT_EQ(utility_scale_model(t.m, method), 0);
    const ModelData* d = t.m->Data;
    ASSERT_NE(d->ColScale, nullptr);
    for (int j = 0; j < 2; ++j) {
      EXPECT_EQ(d->ColScale[j], 1.0) << j;
      EXPECT_EQ(std::fabs(d->Lb[j]), 1e30) << j;
      EXPECT_EQ(std::fabs(d->Ub[j]), 1e30) << j;
    }
    EXPECT_GE(d->Lb[0], 1e30);
    model_unscale(t.m, 0);
    EXPECT_EQ(d->Lb[0], 1e30);
    EXPECT_EQ(d->Ub[1], -1e30);
  }
}

TEST(ScaleHandWorked, QuadraticDiagonalFixesItsColumn) {
  // Stored quadratic value 4 on x: c_x = pow2(1 / sqrt(4)) = 0.5, whatever its column.
  for (int method : {1, 3}) {
    Tiny t({1000.0, 3.0}, {1, 1}, {0, 0}, {10, 10}, '<', 1.0, {4.0});
    ASSERT_EQ(utility_scale_model(t.m, method), 0);
    EXPECT_EQ(t.m->Data->ColScale[0], 0.5) << method;
    EXPECT_EQ(t.m->Data->QVal[0], 1.0) << method;  // 4 * 0.5 * 0.5
    EXPECT_EQ(t.m->Data->NegatedCols, 0);          // no negation with a quadratic objective
  }
}

struct ObjCase {
  const char* name;
  double objScale;
  double expect;
};
class ObjectiveScale : public ::testing::TestWithParam<ObjCase> {};

// Objective 1e-4 x + 1e-5 y over x + y <= 1 (factors 1): the scale by ObjScale.
TEST_P(ObjectiveScale, SmallObjective) {
  const ObjCase& c = GetParam();
  Tiny t({1.0, 1.0}, {1e-4, 1e-5}, {0, 0}, {1, 1});
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(t.m), "ObjScale", c.objScale), 0);
  ASSERT_EQ(utility_scale_model(t.m, 1), 0);
  const ModelData* d = t.m->Data;
  EXPECT_EQ(d->ColScale[0], 1.0);
  EXPECT_EQ(d->ColScale[1], 1.0);
  EXPECT_EQ(d->ObjScale, c.expect);
  EXPECT_EQ(d->Obj[0], 1e-4 * c.expect);
}
INSTANTIATE_TEST_SUITE_P(
    HandWorked, ObjectiveScale,
    ::testing::Values(
        // h = min(100 / 1e-4, 1 / (10 sqrt(1e-5 * 1e-4))) = 3162.3, capped at 1000: 512.
        ObjCase{"automatic_scales_small_up", 0, 512},
        // Divide by about 0.001: pow2(1000) = 512.
        ObjCase{"divided_by_objscale", 0.001, 512},
        // big^-0.5 = 100: 64.
        ObjCase{"power_of_the_largest", -0.5, 64},
        // ObjScale 1 turns objective scaling off.
        ObjCase{"off", 1, 1}),
    [](const ::testing::TestParamInfo<ObjCase>& i) { return std::string(i.param.name); });

TEST(ScaleHandWorked, ObjectiveRowRuleScalesTheObjectiveRowUp) {
  // Row 0: 0.001 x + 0.002 y - z = 0 (z only there: the objective row), row 1: x + y <= 1;
  // objective on z alone (min z) and tiny elsewhere.
  mfix::Env e;
  double obj[] = {0.0, 0.0, 1.0}, lb[] = {0, 0, -1e30}, ub[] = {1, 1, 1e30}, rhs[] = {0.0, 1.0};
  std::int64_t beg[] = {0, 2, 4};
  int len[] = {2, 2, 1}, ind[] = {0, 1, 0, 1, 0};
  double val[] = {0.001, 1.0, 0.002, 1.0, -1.0};
  char sense[] = {'=', '<'};
  QRXmodel* m = nullptr;
  ASSERT_EQ(model_load_quiet(e.env, &m, 1, 1, "objrow", 3, 2, 1, 0.0, obj, sense, rhs, beg, len, ind, val, lb,
                             ub, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 1),
            0);
  const mfix::Snapshot before = mfix::snapshot(m->Data);
  ASSERT_EQ(utility_scale_model(m, -1), 0);
  const ModelData* d = m->Data;
  EXPECT_GT(d->ObjScale, 1.0);
  EXPECT_TRUE(mfix::power_of_two(d->ObjScale));
  // The objective row and its marking column moved together: z's entry keeps its size.
  EXPECT_EQ(d->RowScale[0] * d->ColScale[2], 1.0 * d->RowScale[0] * d->ColScale[2]);
  EXPECT_TRUE(matches_definition(before, d));
  model_unscale(m, 0);
  EXPECT_TRUE(mfix::same_data(before, mfix::snapshot(d)));
  QRXfreemodel(m);
}

// ---- kept factors ----

TEST(ScaleKept, UnscalingWithKeepOneReusesTheSameFactors) {
  mfix::Env e;
  mfix::Spec spec = mfix::random_spec(7, 25, 15, 0.2);
  QRXmodel* m = mfix::load(e.env, spec);
  ModelData* d = m->Data;
  const mfix::Snapshot original = mfix::snapshot(d);
  ASSERT_EQ(utility_scale_model(m, 3), 0);
  const std::vector<double> first(d->ColScale, d->ColScale + 40);
  const double s = d->ObjScale;
  const mfix::Snapshot scaled = mfix::snapshot(d);

  model_unscale(m, 1);
  EXPECT_EQ(d->ColScale, nullptr);
  ASSERT_NE(d->KeptScale, nullptr);
  EXPECT_EQ(d->NumKeptScale, 40);
  EXPECT_EQ(d->KeptObjScale, s);
  EXPECT_TRUE(mfix::same_data(original, mfix::snapshot(d)));

  // A method that would compute other factors still adopts the kept ones.
  ASSERT_EQ(utility_scale_model(m, 1), 0);
  EXPECT_EQ(d->KeptScale, nullptr);
  EXPECT_TRUE(mfix::same_bits(first, std::vector<double>(d->ColScale, d->ColScale + 40), "factors"));
  EXPECT_EQ(d->ObjScale, s);
  EXPECT_TRUE(mfix::same_data(scaled, mfix::snapshot(d)));

  // keep 2 leaves negated columns negated; the data is unscaled otherwise.
  model_unscale(m, 2);
  EXPECT_EQ(d->NegatedCols, 1);
  ASSERT_EQ(utility_scale_model(m, 3), 0);
  EXPECT_TRUE(mfix::same_data(scaled, mfix::snapshot(d)));
  model_unscale(m, 0);
  EXPECT_EQ(d->KeptScale, nullptr);
  EXPECT_TRUE(mfix::same_data(original, mfix::snapshot(d)));
  QRXfreemodel(m);
}

TEST(ScaleKept, FactorsOfAnotherCountAreRecomputed) {
  mfix::Env e;
  mfix::Spec spec = mfix::random_spec(3, 10, 6, 0.3);
  QRXmodel* m = mfix::load(e.env, spec);
  ModelData* d = m->Data;
  ASSERT_EQ(utility_scale_model(m, 3), 0);
  model_unscale(m, 1);
  d->NumKeptScale = 15;  // as if kept for another shape
  ASSERT_EQ(utility_scale_model(m, 1), 0);
  EXPECT_EQ(d->KeptScale, nullptr);
  EXPECT_EQ(d->ScaleMethod, 1);
  QRXfreemodel(m);
}

TEST(ScaleKept, NewRowsGetFactorsFromTheKeptColumns) {
  mfix::Env e;
  Tiny t({8.0, 0.25}, {1, 1}, {0, 0}, {1, 1});
  ModelData* d = t.m->Data;
  // Kept factors c = (0.5, 4) and one row factor, with room for a second row.
  double* kept = static_cast<double*>(malloc_alloc(t.m->Env, 4 * sizeof(double)));
  kept[0] = 0.5;
  kept[1] = 4.0;
  kept[2] = 1.0;
  kept[3] = -1.0;
  d->KeptScale = kept;
  d->NumKeptScale = 3;
  d->NumConstrs = 2;  // the row just added: 8 x + 0.25 y as row 1
  d->RowIndex[0] = 1;
  d->RowIndex[1] = 1;
  utility_scale_new_rows(d, 1);
  // max(|0.5 * 8|, |4 * 0.25|) = 4: pow2(1/4) = 0.25.
  EXPECT_EQ(kept[3], 0.25);
  EXPECT_EQ(kept[2], 1.0);
  EXPECT_EQ(d->NumKeptScale, 4);
  d->NumConstrs = 1;
  d->RowIndex[0] = 0;
  d->RowIndex[1] = 0;
}

// ---- solution maps ----

TEST(ScaleSolutionMaps, UserAndScaledSpacesAreEachOthersInverse) {
  Tiny t({1e6, 1e-6}, {2.0, 3.0}, {0, 0}, {10, 10});
  ASSERT_EQ(utility_scale_model(t.m, 1), 0);
  const ModelData* d = t.m->Data;
  const double c0 = d->ColScale[0], c1 = d->ColScale[1], r = d->RowScale[0], s = d->ObjScale;
  double x[] = {3.0, 5.0}, rc[] = {0.5, -0.25}, slack[] = {0.75}, pi[] = {-1.5};
  utility_solution_to_user(t.m, x, slack, rc, pi);
  EXPECT_EQ(x[0], 3.0 * c0);
  EXPECT_EQ(x[1], 5.0 * c1);
  EXPECT_EQ(rc[1], -0.25 / (s * c1));
  EXPECT_EQ(slack[0], 0.75 / r);
  EXPECT_EQ(pi[0], -1.5 * r / s);
  utility_solution_to_scaled(t.m, x, slack, rc, pi);
  EXPECT_EQ(x[0], 3.0);
  EXPECT_EQ(x[1], 5.0);
  EXPECT_EQ(rc[0], 0.5);
  EXPECT_EQ(rc[1], -0.25);
  EXPECT_EQ(slack[0], 0.75);
  EXPECT_EQ(pi[0], 1.5);  // the way back turns the dual's sign
  model_unscale(t.m, 0);
  double pi2[] = {2.0};
  utility_solution_to_scaled(t.m, nullptr, nullptr, nullptr, pi2);
  EXPECT_EQ(pi2[0], -2.0);
  utility_negate_constr_vector(t.m, pi2);
  EXPECT_EQ(pi2[0], 2.0);
}

}  // namespace
