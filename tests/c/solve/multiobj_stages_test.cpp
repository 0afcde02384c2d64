// The stage loop of multi-objective MIPs and the multi-scenario driver, driven through
// the MIP-search double: each stage's working copy is inspected as the double receives
// it (objective rows, fixings), and the double answers with the statuses and solutions
// a test gives.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lp/soptrun.h"
#include "model/savedsols.h"
#include "model/attributes.h"
#include "runtime/param.h"
#include "runtime/malloc.h"
#include "solve_fixture.h"

namespace {

struct Answer {
  int status = 2;
  std::vector<std::vector<double>> sols;
  double objval = 0, objbound = 0;  // user's sense
};

// Leaves an answer in the working model's solution record, as the search would.
void answer(SolverModel* w, const Answer& a) {
  model_free_solution_record(w);
  ASSERT_EQ(savedsols_create(w->Env, &w->Saved), 0);
  ASSERT_EQ(savedsols_init(w), 0);
  for (const auto& x : a.sols) ASSERT_EQ(savedsols_add_solution(w, x.data(), nullptr), 0);
  SavedSolutionStore* rec = w->Saved;
  rec->Status = a.status;
  rec->SolCount = static_cast<int>(a.sols.size());
  rec->ObjVal = a.objval;
  rec->ObjBound = a.objbound;
  if (!a.sols.empty()) {
    const std::size_t n = a.sols[0].size();
    rec->X = static_cast<double*>(malloc_calloc(w->Env, n + 1, sizeof(double)));
    std::memcpy(rec->X, a.sols[0].data(), n * sizeof(double));
  }
  w->Status = a.status;
}

// The LP entry's double that solves by the simplex run itself, as the entry would.
int simplex(SolverModel* w, WorkTimer* timer) {
  const int rc = sopt_simplex_run(w, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, timer);
  attributes_bind_simplex_results(w);
  return rc;
}

// The last row of a working model: coefficients over its columns, sense, rhs (user form).
struct Row {
  std::vector<double> coef;
  char sense = 0;
  double rhs = 0;
};
Row last_row(QRXmodel* w) {
  int m = 0, n = 0;
  EXPECT_EQ(QRXgetintattr(w, "NumConstrs", &m), 0);
  EXPECT_EQ(QRXgetintattr(w, "NumVars", &n), 0);
  Row r;
  r.coef.assign(static_cast<std::size_t>(n), 0.0);
  int nz = 0, beg = 0;
  std::vector<int> ind(static_cast<std::size_t>(n));
  std::vector<double> val(static_cast<std::size_t>(n));
  EXPECT_EQ(QRXgetconstrs(w, &nz, &beg, ind.data(), val.data(), m - 1, 1), 0);
  for (int k = 0; k < nz; ++k) r.coef[static_cast<std::size_t>(ind[k])] = val[static_cast<std::size_t>(k)];
  EXPECT_EQ(QRXgetcharattrelement(w, "Sense", m - 1, &r.sense), 0);
  EXPECT_EQ(QRXgetdblattrelement(w, "RHS", m - 1, &r.rhs), 0);
  return r;
}

class MultiObjStages : public SolveTest {
 protected:
  // sense * (x + y) over integers x, y in [0, 10] with x + y <= 10; objective 0 is
  // x + y (priority 2), objective 1 is x (priority 1).
  void two_level_mip(int sense, bool integer = true) {
    double ub[] = {10, 10};
    char vt[] = {'I', 'I'};
    ASSERT_EQ(QRXnewmodel(env_, &model_, "m", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    watch();
    ASSERT_EQ(QRXaddvars(model_, 2, 0, nullptr, nullptr, nullptr, nullptr, nullptr, ub, integer ? vt : nullptr,
                         nullptr),
              0);
    int ind[] = {0, 1};
    double val[] = {1, 1};
    ASSERT_EQ(QRXaddconstr(model_, 2, ind, val, '<', 10, nullptr), 0);
    ASSERT_EQ(QRXsetintattr(model_, "ModelSense", sense), 0);
    ASSERT_EQ(QRXsetintattr(model_, "NumObj", 2), 0);
    objective(0, {1, 1}, 2);
    objective(1, {1, 0}, 1);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
  }
  void objective(int k, std::vector<double> c, int prio, double reltol = 0, double abstol = 0) {
    ASSERT_EQ(set_int("ObjNumber", k), 0);
    ASSERT_EQ(QRXsetdblattrarray(model_, "ObjN", 0, static_cast<int>(c.size()), c.data()), 0);
    ASSERT_EQ(QRXsetintattr(model_, "ObjNPriority", prio), 0);
    ASSERT_EQ(QRXsetdblattr(model_, "ObjNRelTol", reltol), 0);
    ASSERT_EQ(QRXsetdblattr(model_, "ObjNAbsTol", abstol), 0);
  }
  // Answers the stages in turn; each may look at the working model first.
  void stages(std::vector<std::function<Answer(SolverModel*)>> fs) {
    script_ = std::move(fs);
    doubles().mip = [this](SolverModel* w, WorkTimer*) {
      const std::size_t k = static_cast<std::size_t>(doubles().mip_calls - 1);
      EXPECT_LT(k, script_.size());
      if (k < script_.size()) answer(w, script_[k](w));
      return 0;
    };
  }
  int status() {
    int s = 0;
    EXPECT_EQ(QRXgetintattr(model_, "Status", &s), 0);
    return s;
  }
  std::vector<double> x(int n) {
    std::vector<double> v(static_cast<std::size_t>(n), -7);
    EXPECT_EQ(QRXgetdblattrarray(model_, "X", 0, n, v.data()), 0);
    return v;
  }
  std::vector<std::function<Answer(SolverModel*)>> script_;
};

TEST_F(MultiObjStages, RelativeToleranceKeepsTheFirstObjectiveWithinTenPercent) {
  two_level_mip(-1);
  objective(0, {1, 1}, 2, 0.1, 1e-6);
  ASSERT_EQ(set_dbl("MIPGap", 0), 0);
  ASSERT_EQ(set_dbl("MIPGapAbs", 0), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  Row seen;
  stages({[](SolverModel*) { return Answer{2, {{4, 6}}, 10, 10}; },
          [&](SolverModel* w) {
            seen = last_row(w);
            return Answer{2, {{9, 0}}, 9, 9};
          }});
  ASSERT_EQ(QRXoptimize(model_), 0) << QRXgetmerrormsg(model_);
  // Minimisation form of max x + y >= 0.9 * 10: -x - y <= -9.
  EXPECT_EQ(seen.sense, '<');
  ASSERT_EQ(seen.coef.size(), 2u);
  EXPECT_DOUBLE_EQ(seen.coef[0], -1);
  EXPECT_DOUBLE_EQ(seen.coef[1], -1);
  EXPECT_NEAR(seen.rhs, -9, 1e-12);
  EXPECT_EQ(status(), 2);
  EXPECT_EQ(x(2), (std::vector<double>{9, 0}));
  double obj = 0;
  EXPECT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
  EXPECT_DOUBLE_EQ(obj, 9);
}

// The base of the level's row: gap-widened bound (never below the value) or the value.
struct BaseCase {
  int rhsbase;
  double expected_rhs;
};
class RhsBase : public MultiObjStages, public ::testing::WithParamInterface<BaseCase> {};

TEST_P(RhsBase, LevelRowStartsFromTheChosenBase) {
  two_level_mip(1);
  ASSERT_EQ(set_dbl("MIPGap", 0.1), 0);
  ASSERT_EQ(set_int("QUOR_PAR_OBJNRHSBASE", GetParam().rhsbase), 0);
  objective(0, {1, 1}, 2, 0, 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  Row seen;
  // Value 10 with bound 9.5: within the 10 % gap; base max(9.5 + 1, 10) or 10.
  stages({[](SolverModel*) { return Answer{2, {{4, 6}}, 10, 9.5}; },
          [&](SolverModel* w) {
            seen = last_row(w);
            return Answer{2, {{4, 6}}, 4, 4};
          }});
  ASSERT_EQ(QRXoptimize(model_), 0) << QRXgetmerrormsg(model_);
  EXPECT_NEAR(seen.rhs, GetParam().expected_rhs, 1e-12);
}
INSTANTIATE_TEST_SUITE_P(Bases, RhsBase, ::testing::Values(BaseCase{0, 10.5}, BaseCase{1, 10.0}));

TEST_F(MultiObjStages, ClosedLevelAtItsBoxMinimumFixesColumns) {
  two_level_mip(1);
  objective(0, {1, 1}, 2, 0, 0);
  ASSERT_EQ(set_dbl("MIPGapAbs", 0), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  int rows = -1;
  std::vector<double> ub(2, -1);
  stages({[](SolverModel*) { return Answer{2, {{0, 0}}, 0, 0}; },
          [&](SolverModel* w) {
            EXPECT_EQ(QRXgetintattr(w, "NumConstrs", &rows), 0);
            EXPECT_EQ(QRXgetdblattrarray(w, "UB", 0, 2, ub.data()), 0);
            return Answer{2, {{0, 0}}, 0, 0};
          }});
  ASSERT_EQ(QRXoptimize(model_), 0) << QRXgetmerrormsg(model_);
  EXPECT_EQ(rows, 1);  // no level row
  EXPECT_EQ(ub, (std::vector<double>{0, 0}));
}

// The first stage runs under its own environment (QRXgetmultiobjenv 0: TimeLimit 5,
// Cutoff 7 on this maximisation), the second under the run's: reaching the stage's own
// limit makes the result SUBOPTIMAL and the next stage still runs.
TEST_F(MultiObjStages, StageTimeLimitGivesSuboptimalAndTheRunGoesOn) {
  two_level_mip(-1);
  QRXenv* own = QRXgetmultiobjenv(model_, 0);
  ASSERT_NE(own, nullptr);
  ASSERT_EQ(QRXsetdblparam(own, "TimeLimit", 5), 0);
  ASSERT_EQ(QRXsetdblparam(own, "Cutoff", 7), 0);
  struct Seen {
    double tlimit, cutoff;
  };
  std::vector<Seen> seen;
  const auto look = [&](SolverModel* w) {
    seen.push_back({param_dbl<param_row("TimeLimit")>(w->Env), param_dbl<param_row("Cutoff")>(w->Env)});
  };
  stages({[&](SolverModel* w) {
            look(w);
            return Answer{9, {{4, 6}}, 10, 12};
          },
          [&](SolverModel* w) {
            look(w);
            return Answer{2, {{10, 0}}, 10, 10};
          }});
  ASSERT_EQ(QRXoptimize(model_), 0) << QRXgetmerrormsg(model_);
  EXPECT_EQ(doubles().mip_calls, 2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_GE(seen[0].tlimit, 5);
  EXPECT_LT(seen[0].tlimit, 65);  // 5 plus the seconds the run took before the stage
  EXPECT_EQ(seen[0].cutoff, -7);  // the stage solves the minimisation
  EXPECT_EQ(seen[1].tlimit, 1e100);
  EXPECT_EQ(seen[1].cutoff, 1e100);
  double cutoff = 0;
  ASSERT_EQ(QRXgetdblparam(own, "Cutoff", &cutoff), 0);
  EXPECT_EQ(cutoff, 7);
  EXPECT_EQ(status(), 13);
  EXPECT_EQ(x(2), (std::vector<double>{10, 0}));
}

TEST_F(MultiObjStages, InfeasibleLaterStageGivesNumericWithEarlierSolutions) {
  two_level_mip(-1);
  stages({[](SolverModel*) { return Answer{2, {{4, 6}}, 10, 10}; },
          [](SolverModel*) { return Answer{3, {}, 0, 0}; }});
  ASSERT_EQ(QRXoptimize(model_), 0) << QRXgetmerrormsg(model_);
  EXPECT_EQ(status(), 12);
  EXPECT_EQ(x(2), (std::vector<double>{4, 6}));
  int solcount = 0;
  EXPECT_EQ(QRXgetintattr(model_, "SolCount", &solcount), 0);
  EXPECT_EQ(solcount, 1);
}

// A later LP stage reported INFEASIBLE although the previous stage's solution lies on
// its face is solved again by the other simplex method, without scaling and presolve.
TEST_F(MultiObjStages, WronglyInfeasibleLpStageIsSolvedAgainTheOtherWay) {
  two_level_mip(-1, false);
  ASSERT_EQ(set_int("MultiObjPre", 0), 0);
  struct Seen {
    int method, scale, presolve;
  };
  std::vector<Seen> seen;
  doubles().lp = [&](SolverModel* w, WorkTimer* timer) {
    SolverEnv* we = w->Env;
    seen.push_back({param_int<param_row("Method")>(we), param_int<param_row("ScaleFlag")>(we),
                    param_int<param_row("Presolve")>(we)});
    if (doubles().lp_calls == 2) {
      w->Status = 3;
      return 0;
    }
    return simplex(w, timer);
  };
  ASSERT_EQ(QRXoptimize(model_), 0) << QRXgetmerrormsg(model_);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].method, 0);  // later stages start with the primal simplex
  EXPECT_EQ(seen[2].method, 1);
  EXPECT_EQ(seen[2].scale, 0);
  EXPECT_EQ(seen[2].presolve, 0);
  int warnings = 0;
  for (const std::string& l : lines_)
    warnings += l.find("Warning: wrong answer due to numeric issues, resolve LP for objective 2 ...") != std::string::npos;
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(status(), 2);
  const auto v = x(2);
  EXPECT_NEAR(v[0], 10, 1e-9);
  EXPECT_NEAR(v[1], 0, 1e-9);
  EXPECT_EQ(get_int("Presolve"), -1);
  EXPECT_EQ(get_int("ScaleFlag"), -1);
}

// With the initial presolve the stages solve the presolved model. A last stage whose
// answer does not hold on the model (here its row is loosened to 12 before the solve)
// is cleaned up on the working copy: the last level's objective, the first level's
// binding row made an equality, no presolve, started from the mapped basis.
TEST_F(MultiObjStages, PresolvedLastStageThatDoesNotHoldIsCleanedUp) {
  two_level_mip(-1, false);
  struct Seen {
    int cols, presolve;
    char sense;
    std::vector<double> obj;
  };
  std::vector<Seen> seen;
  doubles().lp = [&](SolverModel* w, WorkTimer* timer) {
    Seen v{w->Data->NumVars, param_int<param_row("Presolve")>(w->Env), 0, {}};
    v.obj.assign(static_cast<std::size_t>(v.cols), 0.0);
    EXPECT_EQ(QRXgetdblattrarray(w, "Obj", 0, v.cols, v.obj.data()), 0);
    EXPECT_EQ(QRXgetcharattrelement(w, "Sense", 0, &v.sense), 0);
    seen.push_back(v);
    if (doubles().lp_calls == 2) {
      EXPECT_EQ(QRXsetdblattrelement(w, "RHS", 0, 12), 0);
      EXPECT_EQ(QRXupdatemodel(w), 0);
    }
    return simplex(w, timer);
  };
  ASSERT_EQ(QRXoptimize(model_), 0) << QRXgetmerrormsg(model_);
  EXPECT_TRUE(logged("Multi-objectives: applying initial presolve ...\n"));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].cols, 2);
  EXPECT_EQ(seen[2].presolve, 0);
  EXPECT_EQ(seen[2].sense, '=');
  EXPECT_EQ(seen[2].obj, (std::vector<double>{1, 0}));
  EXPECT_EQ(status(), 2);
  const auto v = x(2);
  EXPECT_NEAR(v[0], 10, 1e-9);
  EXPECT_NEAR(v[1], 0, 1e-9);
  EXPECT_EQ(get_int("QUOR_PAR_UNSCALEDVIO"), -2);
}

TEST_F(MultiObjStages, PrioritiesAtTheClampLimitsAreLevelsToo) {
  two_level_mip(-1);
  objective(0, {1, 1}, 2000000000);
  objective(1, {1, 0}, -2000000000);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  stages({[](SolverModel*) { return Answer{2, {{4, 6}}, 10, 10}; },
          [](SolverModel*) { return Answer{2, {{10, 0}}, 10, 10}; }});
  ASSERT_EQ(QRXoptimize(model_), 0) << QRXgetmerrormsg(model_);
  EXPECT_EQ(doubles().mip_calls, 2);
  EXPECT_EQ(status(), 2);
  EXPECT_EQ(x(2), (std::vector<double>{10, 0}));
}

TEST_F(MultiObjStages, ScenarioDriverCopiesBackTheModelColumnsAndEachScenario) {
  double obj[] = {1, 1}, ub[] = {10, 10};
  ASSERT_EQ(QRXnewmodel(env_, &model_, "s", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  watch();
  ASSERT_EQ(QRXaddvars(model_, 2, 0, nullptr, nullptr, nullptr, obj, nullptr, ub, nullptr, nullptr), 0);
  int ind[] = {0, 1};
  double val[] = {1, 1};
  ASSERT_EQ(QRXaddconstr(model_, 2, ind, val, '>', 3, nullptr), 0);
  ASSERT_EQ(QRXsetintattr(model_, "NumScenarios", 2), 0);
  ASSERT_EQ(set_int("ScenarioNumber", 1), 0);
  ASSERT_EQ(QRXsetdblattrelement(model_, "ScenNRHS", 0, 7), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  int ncols = 0;
  doubles().mip = [&](SolverModel* e, WorkTimer*) {
    ncols = e->Data->NumVars;
    answer(e, Answer{2, {{1, 2, 1, 0}}, 3, 3});
    SavedSolutionStore* rec = e->Saved;
    rec->ScenCount = 2;
    rec->ScenVectors = static_cast<double**>(malloc_calloc(e->Env, 2, sizeof(double*)));
    rec->ScenObjs = static_cast<double*>(malloc_calloc(e->Env, 2, sizeof(double)));
    const double s0[] = {1, 2, 1, 0}, s1[] = {3, 4, 0, 1};
    for (int k = 0; k < 2; ++k) {
      rec->ScenVectors[k] = static_cast<double*>(malloc_calloc(e->Env, 4, sizeof(double)));
      std::memcpy(rec->ScenVectors[k], k == 0 ? s0 : s1, sizeof s0);
    }
    rec->ScenObjs[0] = 3;
    rec->ScenObjs[1] = 7;
    return 0;
  };
  ASSERT_EQ(QRXoptimize(model_), 0) << QRXgetmerrormsg(model_);
  EXPECT_EQ(ncols, 4);  // x, y and one indicator per scenario
  EXPECT_EQ(status(), 2);
  EXPECT_EQ(x(2), (std::vector<double>{1, 2}));
  double more[3];
  EXPECT_NE(QRXgetdblattrarray(model_, "X", 0, 3, more), 0);
  double slack = 0;
  ASSERT_EQ(QRXgetdblattrelement(model_, "Slack", 0, &slack), 0);
  EXPECT_DOUBLE_EQ(slack, 0);  // 3 - (1 + 2)
  const double objs[] = {3, 7};
  const std::vector<double> xs[] = {{1, 2}, {3, 4}};
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(set_int("ScenarioNumber", k), 0);
    std::vector<double> v(2, -1);
    EXPECT_EQ(QRXgetdblattrarray(model_, "ScenNX", 0, 2, v.data()), 0);
    EXPECT_EQ(v, xs[k]);
    double o = 0, b = 0;
    EXPECT_EQ(QRXgetdblattr(model_, "ScenNObjVal", &o), 0);
    EXPECT_EQ(QRXgetdblattr(model_, "ScenNObjBound", &b), 0);
    EXPECT_DOUBLE_EQ(o, objs[k]);
    EXPECT_DOUBLE_EQ(b, objs[k]);
  }
}

}  // namespace
