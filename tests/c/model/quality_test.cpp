// The on-demand groups with a solution filled in the way a solver leaves it: solution
// quality worked by hand (primal and dual parts, complementarity, scaled twins, when
// values are recomputed, what is unavailable) and the coefficient statistics read from
// scaled data without touching it or a simplex work area.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/attributes.h"
#include "model/lifecycle.h"
#include "model/marray.h"
#include "model/model.h"
#include "model/scaling.h"
#include "model_fixture.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "simplex/lpini.h"

namespace {

// min x + y, c0: x + y >= 2, c1: x - y <= 1, 0 <= x, y <= 3; a solution handed in as
// X, Slack, Pi and RC.
struct Solved {
  mfix::Env e;
  QRXmodel* m = nullptr;
  std::vector<double> slack, pi, rc;
  double* slackP = nullptr;
  double* piP = nullptr;
  double* rcP = nullptr;
  Solved() {
    int beg[] = {0, 2}, len[] = {2, 2}, ind[] = {0, 1, 0, 1};
    double val[] = {1, 1, 1, -1}, obj[] = {1, 1}, rhs[] = {2, 1}, lb[] = {0, 0}, ub[] = {3, 3};
    char sense[] = {'>', '<'};
    EXPECT_EQ(QRXloadmodel(e.env, &m, "q", 2, 2, 1, 0, obj, sense, rhs, beg, len, ind, val, lb, ub, nullptr,
                           nullptr, nullptr),
              0);
    e.watch(m);
  }
  ~Solved() { QRXfreemodel(m); }
  void give(std::vector<double> x, std::vector<double> s = {}, std::vector<double> p = {},
            std::vector<double> r = {}) {
    SolveStats* st = m->Stats;
    malloc_free(m->Env, st->X);
    st->X = static_cast<double*>(malloc_calloc(m->Env, x.size(), sizeof(double)));
    for (std::size_t j = 0; j < x.size(); ++j) st->X[j] = x[j];
    m->Status = QRX_OPTIMAL;
    attributes_bind_value(m, "X", &st->X);
    slack = s;
    pi = p;
    rc = r;
    slackP = slack.empty() ? nullptr : slack.data();
    piP = pi.empty() ? nullptr : pi.data();
    rcP = rc.empty() ? nullptr : rc.data();
    attributes_bind_value(m, "Slack", slackP ? &slackP : nullptr);
    attributes_bind_value(m, "Pi", piP ? &piP : nullptr);
    attributes_bind_value(m, "RC", rcP ? &rcP : nullptr);
  }
  double dbl(const char* name) {
    double v = -12345;
    EXPECT_EQ(QRXgetdblattr(m, name, &v), 0) << name << ": " << QRXgetmerrormsg(m);
    return v;
  }
  int idx(const char* name) {
    int v = -12345;
    EXPECT_EQ(QRXgetintattr(m, name, &v), 0) << name;
    return v;
  }
};

TEST(SolutionQuality, ExactSolutionHasNoViolation) {
  Solved t;
  // x = (1.5, 0.5): both rows tight; duals y = (-1, 0), reduced costs 0.
  t.give({1.5, 0.5}, {0, 0}, {1, 0}, {0, 0});
  for (const char* n : {"MaxVio", "BoundVio", "ConstrVio", "ConstrResidual", "DualVio", "DualResidual", "ComplVio"})
    EXPECT_EQ(t.dbl(n), 0.0) << n;
  for (const char* n : {"BoundVioIndex", "ConstrVioIndex", "DualVioIndex", "ComplVioIndex"}) EXPECT_EQ(t.idx(n), -1) << n;
}

TEST(SolutionQuality, HandWorkedViolations) {
  Solved t;
  // x = (3.5, 0.5): recomputed slacks (-2, -2); given (-2, -1.5); Pi = (1, 0.25) gives
  // y = (-1, -0.25); RC = (0, 0.75) is d. Recomputed d = (-0.25, 0.25).
  t.give({3.5, 0.5}, {-2, -1.5}, {1, 0.25}, {0, 0.75});
  struct V {
    const char* name;
    double value;
  };
  const V values[] = {
      {"BoundVio", 0.5},          {"BoundSVio", 0.5},        {"BoundVioSum", 0.5},
      {"ConstrResidual", 0.5},    {"ConstrResidualSum", 0.5},
      {"ConstrVio", 1.5},         {"ConstrSVio", 1.5},       {"ConstrVioSum", 1.5},
      {"DualResidual", 0.5},      {"DualResidualSum", 0.75},
      {"DualSResidual", 0.5 / 1.75},
      // x is not at a bound: with complementarity its reduced cost 0.75 gives
      // 0.75 * (0.5 - 0) = 0.375 (below 10 d); rows: c1's dual -0.25 in a '<' row breaks
      // dual feasibility by 0.25; |s y| = 2 and 0.375.
      {"DualVio", 0.25},          {"DualSVio", 0.25},        {"DualVioSum", 0.25},
      {"ComplVio", 2.0},          {"ComplVioSum", 2.75},
      {"MaxVio", 2.0},
  };
  for (const V& v : values) EXPECT_DOUBLE_EQ(t.dbl(v.name), v.value) << v.name;
  EXPECT_EQ(t.idx("BoundVioIndex"), 0);
  EXPECT_EQ(t.idx("ConstrResidualIndex"), 1);
  EXPECT_EQ(t.idx("ConstrVioIndex"), 1);
  EXPECT_EQ(t.idx("DualResidualIndex"), 1);
  EXPECT_EQ(t.idx("DualVioIndex"), 3);   // row c1: n + 1
  EXPECT_EQ(t.idx("ComplVioIndex"), 2);  // row c0: n + 0
  // A continuous solution has no integrality figures.
  double d = 0;
  EXPECT_EQ(QRXgetdblattr(t.m, "IntVio", &d), QRX_ERROR_DATA_NOT_AVAILABLE);
}

TEST(SolutionQuality, BasisSolutionsAreNotMeasuredForComplementarity) {
  Solved t;
  ASSERT_EQ(lpini_build_work(t.m, 1, nullptr), 0);
  t.give({3.5, 0.5}, {-2, -1.5}, {1, 0.25}, {0, 0.75});
  // Without complementarity, x1 (strictly between its bounds) breaks it by |d| = 0.75.
  EXPECT_EQ(t.dbl("ComplVio"), 0.0);
  EXPECT_EQ(t.idx("ComplVioIndex"), -1);
  EXPECT_EQ(t.dbl("DualVio"), 0.75);
  EXPECT_EQ(t.idx("DualVioIndex"), 1);
}

TEST(SolutionQuality, WithoutDualsOnlyThePrimalRowsExist) {
  Solved t;
  t.give({3.5, 0.5});
  EXPECT_EQ(t.dbl("BoundVio"), 0.5);
  EXPECT_EQ(t.dbl("ConstrVio"), 2.0);  // from the recomputed slack of c1
  double d = 0;
  EXPECT_EQ(QRXgetdblattr(t.m, "DualVio", &d), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(QRXisattravailable(t.m, "ComplVio"), 0);
  EXPECT_EQ(QRXisattravailable(t.m, "MaxVio"), 1);
}

TEST(SolutionQuality, UnavailableWithoutASolution) {
  Solved t;
  double d = 0;
  EXPECT_EQ(QRXgetdblattr(t.m, "MaxVio", &d), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_STREQ(QRXgetmerrormsg(t.m), "Unable to retrieve attribute 'MaxVio'");
  t.give({1, 1});
  t.m->Status = QRX_LOADED;
  EXPECT_EQ(QRXgetdblattr(t.m, "MaxVio", &d), QRX_ERROR_DATA_NOT_AVAILABLE);
}

TEST(SolutionQuality, ScaledTwinsUseTheFactors) {
  Solved t;
  ASSERT_EQ(utility_scale_model(t.m, 1), 0);
  const ModelData* d = t.m->Data;
  t.give({3.5, 0.5}, {-2, -1.5}, {1, 0.25}, {0, 0.75});
  EXPECT_EQ(t.dbl("BoundVio"), 0.5);  // in the caller's terms, whatever the scaling
  EXPECT_EQ(t.dbl("BoundSVio"), 0.5 / d->ColScale[0]);
  EXPECT_EQ(t.dbl("ConstrSVio"), 1.5 * d->RowScale[1]);
}

TEST(SolutionQuality, KeptValuesAreReusedUntilTheStatisticsAreCleared) {
  Solved t;
  t.give({3.5, 0.5});
  EXPECT_EQ(t.dbl("BoundVio"), 0.5);
  t.m->Stats->X[0] = 4.0;
  attributes_unbind_results(t.m);
  attributes_bind_value(t.m, "X", &t.m->Stats->X);
  EXPECT_EQ(t.dbl("BoundVio"), 0.5);  // computed while silent: still current
  t.m->Stats->QualityState = 0;
  attributes_unbind_results(t.m);
  attributes_bind_value(t.m, "X", &t.m->Stats->X);
  EXPECT_EQ(t.dbl("BoundVio"), 1.0);
}

TEST(SolutionQuality, LogStaysSilentAndOutputFlagComesBack) {
  Solved t;
  QRXenv* menv = QRXgetenv(t.m);
  ASSERT_EQ(QRXsetintparam(menv, "OutputFlag", 1), 0);
  t.give({3.5, 0.5});
  // A quadratic constraint joins the measure; nothing reaches the log and the flag is back.
  int li[] = {0};
  double lv[] = {1.0};
  ASSERT_EQ(QRXaddqconstr(t.m, 1, li, lv, 1, li, li, lv, '<', 4.0, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(t.m), 0);
  t.give({3.5, 0.5});
  t.e.lines.clear();
  double d = 0;
  ASSERT_EQ(QRXgetdblattr(t.m, "ConstrVio", &d), 0);
  // x0 + x0^2 <= 4 at x0 = 3.5 is violated by 11.75, more than either linear row.
  EXPECT_DOUBLE_EQ(d, 11.75);
  EXPECT_TRUE(t.e.lines.empty());
  int flag = 0;
  ASSERT_EQ(QRXgetintparam(menv, "OutputFlag", &flag), 0);
  EXPECT_EQ(flag, 1);
}

// ---- coefficient statistics on solver-form data ----

TEST(CoeffStatsInternal, ScaledDataAndWorkAreaAreLeftAlone) {
  mfix::Env e;
  mfix::Spec spec = mfix::random_spec(9, 15, 10, 0.3, true);
  QRXmodel* m = mfix::load(e.env, spec);
  double plain[16];
  ASSERT_EQ(attributes_get_coeff_stats(m, plain), 0);
  marray_free(m->Env, m->CoeffStats);
  attributes_unbind_results(m);

  ASSERT_EQ(utility_scale_model(m, 3), 0);
  ASSERT_EQ(lpini_build_work(m, 1, nullptr), 0);
  SimplexWork* w = work_model_simplex(m);
  const mfix::Snapshot scaled = mfix::snapshot(m->Data);
  const double* factors = m->Data->ColScale;
  double now[16];
  ASSERT_EQ(attributes_get_coeff_stats(m, now), 0);
  for (int k = 0; k < 16; ++k) EXPECT_DOUBLE_EQ(now[k], plain[k]) << k;
  EXPECT_EQ(work_model_simplex(m), w);
  EXPECT_EQ(m->Data->ColScale, factors);
  EXPECT_TRUE(mfix::same_data(scaled, mfix::snapshot(m->Data)));
  // Computed once: the record is kept and the rows read it.
  const double* rec = m->CoeffStats;
  double v = 0;
  ASSERT_EQ(QRXgetdblattr(m, "MaxCoeff", &v), 0);
  EXPECT_EQ(m->CoeffStats, rec);
  EXPECT_EQ(v, now[8]);
  QRXfreemodel(m);
}

}  // namespace
