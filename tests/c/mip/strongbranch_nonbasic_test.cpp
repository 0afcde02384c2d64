// Global fixings from the root relaxation: strong branching on nonbasic columns against
// a cutoff and the implicit equalities of the auxiliary LP, on fixtures worked by
// hand; when a restart runs them; and searches that restart with them.
//
// SB (min): 10x0 + 3x1 + 2x2 + 0.5x3 - 4x4 + y + 7x5 + 6c + 0.75x6,
//   r0: x1 + x2 + y >= 1.5,  r1: 2x3 <= 1;
//   x0..x4, x6 binary, y in [0, 10], x5 integer in [0, 0.5], c in [0, 3].
// The LP optimum -2.5 has y = 1.5 basic (dual 1 on r0), x4 nonbasic at 1 and every
// other column nonbasic at 0; reduced costs 10, 2, 1, 0.5, -4 (x0..x4), 7 (x5), 6 (c),
// 0.75 (x6). Branched in the order x0, x4, x1, x2, x6, x3 (x5's range is below 1, c is
// continuous), the children are x0 >= 1: 7.5; x4 <= 0: 1.5; x1 >= 1: -0.5;
// x2 >= 1: -1.5; x6 >= 1: -1.75; x3 >= 1: infeasible.
//
// IE (min): -x + 2y + z - w + u1 + 2u2 + t,
//   r0: x + y >= 1,  r1: z - x - y <= -1,  r2: x + w <= 2,
//   r3: u1 + u2 <= 1,  r4: u1 + u2 >= 1,  r5: t + u1 + u2 <= 1;
//   x, y binary, z in [0, 5], w in [0, 1], u1, u2 in [0, 3], t in [0, 4].
// The optimum x = w = u1 = 1 holds every row tight, but x = y = 1 (z = 0 or 1) shows
// that r0, r1 and r2 may be slack and z may move; u1 + u2 = 1 always (r3, r4), so t = 0
// and r5 is tight too. No single row tells that: propagation fixes nothing.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "feasible.h"
#include "mip/boundset.h"
#include "mip/relsolve.h"
#include "mip/restart.h"
#include "mip/strongbranch.h"
#include "mip/tree.h"
#include "mip_fixture.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "netlib_optima.h"
#include "quorix_c.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "simplex/work.h"

namespace {

constexpr double kInf = 1e100;

class NonbasicFixings : public MipTest {
 protected:
  void TearDown() override {
    reset();
    MipTest::TearDown();
  }
  // Frees the model with its state and relaxation.
  void reset() {
    if (!model_) return;
    reset();
  }

  // Loads a minimisation, sets up its state and relaxation; the global arrays get the
  // model's bounds and free row slacks ('=' rows fixed at 0).
  void load(int n, int m, const double* obj, const char* sense, const double* rhs, const std::vector<int>& beg,
            const std::vector<int>& len, const std::vector<int>& ind, const std::vector<double>& val,
            const double* lb, const double* ub, const char* vtype) {
    if (m == 0) {
      ASSERT_EQ(QRXnewmodel(env_, &model_, "fix", n, const_cast<double*>(obj), const_cast<double*>(lb),
                            const_cast<double*>(ub), const_cast<char*>(vtype), nullptr),
                0);
    } else {
      ASSERT_EQ(QRXloadmodel(env_, &model_, "fix", n, m, QRX_MINIMIZE, 0.0, const_cast<double*>(obj),
                             const_cast<char*>(sense), const_cast<double*>(rhs), const_cast<int*>(beg.data()),
                             const_cast<int*>(len.data()), const_cast<int*>(ind.data()),
                             const_cast<double*>(val.data()), const_cast<double*>(lb), const_cast<double*>(ub),
                             const_cast<char*>(vtype), nullptr, nullptr),
                0);
    }
    watch();
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
    ASSERT_EQ(relsolve_create(s_, 0, &rel_), 0);
    n_ = n;
    types_.assign(vtype, vtype + n);
    glb_.assign(lb, lb + n);
    gub_.assign(ub, ub + n);
    for (int i = 0; i < m; ++i) {
      glb_.push_back(0.0);
      gub_.push_back(sense[i] == '=' ? 0.0 : kInf);
    }
  }

  void sb() {
    const double obj[] = {10, 3, 2, 0.5, -4, 1, 7, 6, 0.75};
    const double lb[9] = {}, ub[] = {1, 1, 1, 1, 1, 10, 0.5, 3, 1};
    // Columns x0 x1 x2 x3 x4 y x5 c x6: r0 holds x1, x2, y; r1 holds x3.
    load(9, 2, obj, "><", std::vector<double>{1.5, 1}.data(), {0, 0, 1, 2, 3, 3, 4, 4, 4}, {0, 1, 1, 1, 0, 1, 0, 0, 0},
         {0, 0, 1, 0}, {1, 1, 2, 1}, lb, ub, "BBBBBCICB");
  }

  void ie() {
    const double obj[] = {-1, 2, 1, -1, 1, 2, 1};
    const double lb[7] = {}, ub[] = {1, 1, 5, 1, 3, 3, 4};
    // Columns x y z w u1 u2 t.
    load(7, 6, obj, "><<<><", std::vector<double>{1, -1, 2, 1, 1, 1}.data(), {0, 3, 5, 6, 7, 10, 13},
         {3, 2, 1, 1, 3, 3, 1}, {0, 1, 2, 0, 1, 1, 2, 3, 4, 5, 3, 4, 5, 5}, {1, -1, 1, 1, -1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         lb, ub, "BBCCCCC");
  }

  int run(int implicit_eq, double cutoff, bool dispatch = false) {
    WorkTimer timer{};
    int fixed = -1;
    const int rc = dispatch ? strongbranch_dispatch_nonbasic(implicit_eq, s_, rel_->model, types_.data(), glb_.data(),
                                                             gub_.data(), &fixed, &timer, cutoff, 0.0)
                            : strongbranch_branch_list(implicit_eq, s_, rel_->model, types_.data(), glb_.data(),
                                                       gub_.data(), &fixed, &timer, cutoff, 0.0);
    EXPECT_EQ(rc, 0);
    return fixed;
  }

  int n_ = 0;
  MipState* s_ = nullptr;
  Relaxation* rel_ = nullptr;
  std::vector<char> types_;
  std::vector<double> glb_, gub_;
};

// Against each cutoff: the columns fixed at their bound, the children below it kept as
// cutoff-dependent bounds (column, threshold), and where five misses in a row stop.
TEST_F(NonbasicFixings, ChildrenAtTheCutoffFixTheirColumn) {
  struct Case {
    double cutoff;
    int fixed;
    std::vector<int> at_zero;  // upper bound fixed at 0
    bool x4_fixed;             // lower bound raised to 1
    std::vector<std::pair<int, double>> records;
  };
  const Case cases[] = {
      {-1.0, 4, {0, 1, 3}, true, {{2, -1.5}, {8, -1.75}}},
      {2.0, 2, {0, 3}, false, {{4, 1.5}, {1, -0.5}, {2, -1.5}, {8, -1.75}}},
      // x0, x4, x1, x2 and x6 miss: x3, whose child is infeasible, is never tried.
      {100.0, 0, {}, false, {{0, 7.5}, {4, 1.5}, {1, -0.5}, {2, -1.5}, {8, -1.75}}},
      // No cutoff: nothing is branched.
      {kInf, 0, {}, false, {}},
  };
  for (const Case& c : cases) {
    sb();
    SCOPED_TRACE(c.cutoff);
    EXPECT_EQ(run(0, c.cutoff), c.fixed);
    for (int j = 0; j < 9; ++j) {
      const bool zero = std::find(c.at_zero.begin(), c.at_zero.end(), j) != c.at_zero.end();
      const double ub = j == 5 ? 10 : j == 6 ? 0.5 : j == 7 ? 3 : 1;
      EXPECT_EQ(gub_[static_cast<std::size_t>(j)], zero ? 0.0 : ub) << j;
      EXPECT_EQ(glb_[static_cast<std::size_t>(j)], j == 4 && c.x4_fixed ? 1.0 : 0.0) << j;
    }
    const GlobalDomain* g = s_->domain;
    for (int j = 0; j < 9; ++j) {
      double want = kNoCutoffRecord;
      for (const auto& [col, t] : c.records)
        if (col == j) want = t;
      EXPECT_NEAR(g->cut_threshold[j], want, 1e-9) << j;
      if (want == kNoCutoffRecord) continue;
      EXPECT_EQ(g->cut_sense[j], j == 4 ? '>' : '<') << j;
      EXPECT_EQ(g->cut_value[j], j == 4 ? 1.0 : 0.0) << j;
    }
    // The slacks are left alone, and the relaxation keeps its entry bounds.
    EXPECT_EQ(gub_[9], kInf);
    EXPECT_EQ(gub_[10], kInf);
    double ub0 = -1;
    ASSERT_EQ(QRXgetdblattrelement(reinterpret_cast<QRXmodel*>(rel_->model), "UB", 0, &ub0), 0);
    EXPECT_EQ(ub0, 1.0);
    reset();
  }
}

// The 128-bit build fixes the same columns, with its children in 128-bit arithmetic;
// the relaxation's own settings come back.
TEST_F(NonbasicFixings, QuadBuildFixesTheSame) {
  sb();
  SolverEnv* renv = rel_->model->Env;
  ASSERT_EQ(QRXsetintparam(reinterpret_cast<QRXenv*>(renv), "Quad", 1), 0);
  ASSERT_EQ(QRXsetintparam(reinterpret_cast<QRXenv*>(renv), "QUOR_PAR_SIMPLEXENDFAC", 2), 0);
  EXPECT_EQ(run(0, -1.0, true), 4);
  EXPECT_EQ(gub_[0], 0.0);
  EXPECT_EQ(glb_[4], 1.0);
  const SimplexWork* w = work_model_simplex(rel_->model);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Precision, 1);
  int quad = -1, endfac = -1;
  ASSERT_EQ(QRXgetintparam(reinterpret_cast<QRXenv*>(renv), "Quad", &quad), 0);
  ASSERT_EQ(QRXgetintparam(reinterpret_cast<QRXenv*>(renv), "QUOR_PAR_SIMPLEXENDFAC", &endfac), 0);
  EXPECT_EQ(quad, 1);
  EXPECT_EQ(endfac, 2);
}

// Two runs on fresh copies fix the same bounds and keep the same records.
TEST_F(NonbasicFixings, RunsRepeat) {
  std::vector<double> first_lb, first_ub, first_t;
  for (int k = 0; k < 2; ++k) {
    sb();
    EXPECT_EQ(run(1, -1.0), 4);
    std::vector<double> t(s_->domain->cut_threshold, s_->domain->cut_threshold + 9);
    if (k == 0) {
      first_lb = glb_, first_ub = gub_, first_t = t;
    } else {
      EXPECT_EQ(glb_, first_lb);
      EXPECT_EQ(gub_, first_ub);
      EXPECT_EQ(t, first_t);
    }
    reset();
  }
}

// The auxiliary LP fixes t at 0 and marks r3, r4 and r5 as equations; r0 ('>', which
// may grow past its right-hand side), r1, r2 and the columns that may move are left.
// Without the step nothing changes.
TEST_F(NonbasicFixings, ImplicitEqualitiesOfTheRelaxation) {
  for (int on : {1, 0}) {
    ie();
    SCOPED_TRACE(on);
    // The propagated domain knows none of it.
    for (int i = 0; i < 6; ++i) EXPECT_GT(s_->domain->ub[7 + i], 0.5) << i;
    EXPECT_GT(s_->domain->ub[6], 0.5);
    EXPECT_EQ(run(on, kInf), on ? 4 : 0);
    const double ub[] = {1, 1, 5, 1, 3, 3, on ? 0.0 : 4.0};
    for (int j = 0; j < 7; ++j) {
      EXPECT_EQ(gub_[static_cast<std::size_t>(j)], ub[j]) << j;
      EXPECT_EQ(glb_[static_cast<std::size_t>(j)], 0.0) << j;
    }
    for (int i = 0; i < 6; ++i) EXPECT_EQ(gub_[static_cast<std::size_t>(7 + i)], on && i >= 3 ? 0.0 : kInf) << i;
    reset();
  }
}

// QUOR_PAR_IMPLICITEQ at 2 (more cycles, tolerances sharpened near the end) finds the
// same; a relaxation without rows returns at once.
TEST_F(NonbasicFixings, ImplicitEqualitiesUnderTheParameter) {
  ie();
  param_int<param_row("QUOR_PAR_IMPLICITEQ")>(menv()) = 2;
  EXPECT_EQ(run(1, kInf), 4);
  EXPECT_EQ(gub_[6], 0.0);
  reset();

  const double obj[] = {1, -1}, lb[] = {0, 0}, ub[] = {1, 1};
  load(2, 0, obj, "", nullptr, {0, 0}, {0, 0}, {}, {}, lb, ub, "BB");
  ASSERT_NE(rel_, nullptr);
  EXPECT_EQ(run(1, 0.0), 0);
  EXPECT_EQ(gub_, (std::vector<double>{1, 1}));
  EXPECT_EQ(glb_, (std::vector<double>{0, 0}));
}

// When a restart runs the procedure: QUOR_PAR_SBFIX, quadratic parts, the cutoff after
// nodes, and QUOR_PAR_IMPLICITEQ (automatic: after 10000 nodes, 1000 when stalled).
TEST_F(MipTest, RestartRunsNonbasicFixingWhenAsked) {
  struct Case {
    int sbfix, ieq;
    double nodes;
    int stalled, cutoff, quadratic;
    int runs, implicit;
  };
  const Case cases[] = {
      {1, -1, 0, 0, 1, 0, 0, 0},        // right after the root: nothing
      {1, -1, 5, 0, 1, 0, 1, 0},        // after nodes with a cutoff
      {1, -1, 5, 0, 0, 0, 0, 0},        // no cutoff, no implicit equalities
      {1, -1, 10001, 0, 0, 0, 1, 1},    // many nodes
      {1, -1, 10000, 0, 0, 0, 0, 0},
      {1, -1, 1001, 1, 0, 0, 1, 1},     // stalled
      {1, -1, 1001, 0, 0, 0, 0, 0},
      {1, 1, 0, 0, 0, 0, 1, 1},         // asked for
      {1, 0, 20000, 1, 1, 0, 1, 0},     // switched off: branching only
      {1, 1, 5, 0, 1, 1, 0, 1},         // quadratic parts
      {0, 1, 5, 0, 1, 0, 0, 1},         // QUOR_PAR_SBFIX off
  };
  for (const Case& c : cases) {
    ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_SBFIX", c.sbfix), 0);
    ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_IMPLICITEQ", c.ieq), 0);
    int implicit = -1;
    EXPECT_EQ(restart_nonbasic_wanted(reinterpret_cast<SolverEnv*>(env_), c.nodes, c.stalled, c.cutoff, c.quadratic,
                                      &implicit),
              c.runs)
        << c.sbfix << " " << c.ieq << " " << c.nodes;
    EXPECT_EQ(implicit, c.implicit) << c.sbfix << " " << c.ieq << " " << c.nodes;
  }
}

// The restart model makes a row an equation once the domain fixes its slack at 0 (as
// the implicit-equality step does); a free slack leaves the row as it was.
class RestartModelRows : public MipStateTest {};

TEST_F(RestartModelRows, DomainFixedSlackMakesAnEquation) {
  build(QRX_MAXIMIZE);
  for (double slack_ub : {kInf, 0.0}) {
    GlobalDomain* g = s_->domain;
    if (slack_ub == 0.0) ASSERT_EQ(boundset_tighten_bound(s_, g->n, '<', nullptr, 0.0), 0);
    SolverModel* nm = nullptr;
    ASSERT_EQ(restart_build_model(s_, 0, &nm, nullptr), 0);
    ASSERT_NE(nm, nullptr);
    EXPECT_EQ(nm->Data->Sense[0], slack_ub == 0.0 ? '=' : '<');
    model_free(&nm);
  }
}

// Searches that restart in the tree (QUOR_PAR_MIPLIM 1) with the procedure on, with
// implicit equalities asked for, and off, reach the published optimum; each setting
// repeats its figures.
class NonbasicRestartMiplib : public MipTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NonbasicRestartMiplib, RestartFixingsKeepTheOptimum) {
  const std::string name = GetParam();
  const double opt = testdata::miplib_optimum(name);
  ASSERT_FALSE(std::isnan(opt));
  struct Setting {
    int sbfix, ieq;
  };
  for (const Setting& p : {Setting{1, -1}, Setting{1, 1}, Setting{0, -1}}) {
    double first[3] = {};
    for (int run = 0; run < 2; ++run) {
      read_miplib(name);
      set_dbl("QUOR_PAR_MIPLIM", 1);
      set_dbl("MIPGap", 1e-6);
      set_int("QUOR_PAR_SBFIX", p.sbfix);
      set_int("QUOR_PAR_IMPLICITEQ", p.ieq);
      ASSERT_EQ(QRXoptimize(model_), 0);
      const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
      EXPECT_NEAR(dbl("ObjVal"), opt, tol) << p.sbfix << " " << p.ieq;
      EXPECT_EQ(mipcheck::violation(model_), "");
      const double got[3] = {dbl("ObjVal"), dbl("NodeCount"), dbl("IterCount")};
      for (int k = 0; k < 3; ++k) {
        if (run == 0) first[k] = got[k];
        else EXPECT_EQ(got[k], first[k]) << p.sbfix << " " << p.ieq << " figure " << k;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Models, NonbasicRestartMiplib, ::testing::Values("p0033", "flugpl", "egout", "bell5"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
