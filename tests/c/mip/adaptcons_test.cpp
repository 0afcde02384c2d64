// Adaptive rows on a MIP state and its relaxation: a big-M row rewritten from a node's
// bound (and kept at its root form where the binary is fixed), the levels that admit it,
// and bilinear envelope rows that after any sequence of node boxes equal the rows built
// from scratch over the last box.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "mip/adaptcons.h"
#include "mip/bilinear.h"
#include "mip/boundset.h"
#include "mip/relsolve.h"
#include "mip/tree.h"
#include "mip_fixture.h"
#include "model/lpchgquad.h"
#include "model/model.h"
#include "quorix_c.h"

namespace {

class AdaptiveRows : public MipTest {
 protected:
  void TearDown() override {
    if (rel_) relsolve_free(menv(), &rel_);
    if (s_) tree_free_mip_state(menv(), &s_);
    if (fresh_) QRXfreemodel(fresh_);
    MipTest::TearDown();
  }
  void setup() {
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
    ASSERT_EQ(relsolve_create(s_, 1, &rel_), 0);
  }
  double lpcoef(int i, int j) {
    double v = NAN;
    EXPECT_EQ(QRXgetcoeff(reinterpret_cast<QRXmodel*>(rel_->model), i, j, &v), 0);
    return v;
  }
  double lprhs(int i) { return rel_->model->Data->Rhs[i]; }
  MipState* s_ = nullptr;
  Relaxation* rel_ = nullptr;
  QRXmodel* fresh_ = nullptr;
};

// x - 1000 z <= 0, x in [0, 1000], z binary: y = x is held at 0 when z = 0 and only by
// its own bound when z = 1. With `greater` the same row as -x + 1000 z >= 0, which the
// model stores negated.
void big_m_model(QRXenv* env, QRXmodel** m, bool greater = false) {
  const double sg = greater ? -1 : 1;
  double obj[] = {-1, 1}, a[] = {sg, -1000 * sg}, lb[] = {0, 0}, ub[] = {1000, 1}, rhs[] = {0};
  int beg[] = {0, 1}, len[] = {1, 1}, ind[] = {0, 0};
  char sense[] = {greater ? '>' : '<'}, vtype[] = {'C', 'B'};
  ASSERT_EQ(QRXloadmodel(env, m, "bigm", 2, 1, QRX_MINIMIZE, 0.0, obj, sense, rhs, beg, len, ind, a, lb, ub, vtype,
                         nullptr, nullptr),
            0);
}

TEST_F(AdaptiveRows, BigMRowFollowsTheNodeBound) {
  big_m_model(env_, &model_);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_ADAPTCONS", 3), 0);
  setup();
  double work = 0;
  ASSERT_EQ(adaptcons_finish_root(menv(), rel_, s_, &work), 0);
  ASSERT_EQ(adaptcons_count(s_->adapt_set), 1);
  EXPECT_EQ(adaptcons_contains(s_->adapt_set, 0), 1);
  struct Case {
    double xu, zl, zu;
    double zcoef, rhs;
    int local, changed;
  };
  const Case cases[] = {
      {10, 0, 1, -10, 0, 1, 1},      // x <= 10 at the node: x - 10 z <= 0
      {10, 1, 1, -1000, 0, 0, 0},    // z fixed: the root form
      {1000, 0, 1, -1000, 0, 0, 0},  // the global bound: the root form
      {0, 0, 1, -1000, 0, 0, 0},     // x fixed: the root form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.xu << " " << c.zl);
    const double lb[] = {0, c.zl}, ub[] = {c.xu, c.zu};
    ASSERT_EQ(adaptcons_refresh_relaxation(rel_, lb, ub, &work), 0);
    EXPECT_DOUBLE_EQ(lpcoef(0, 1), c.zcoef);
    EXPECT_DOUBLE_EQ(lpcoef(0, 0), 1.0);
    EXPECT_DOUBLE_EQ(lprhs(0), c.rhs);
    EXPECT_EQ(adaptcons_row_local_flag(s_->adapt_set, rel_->adapt, 0), c.local);
    EXPECT_EQ(adaptcons_row_changed_flag(s_->adapt_set, rel_->adapt, 0), c.changed);
  }
}

TEST_F(AdaptiveRows, GreaterRowIsReadInItsStoredForm) {
  // -x + 1000 z >= 0 becomes -x + 10 z >= 0 where x <= 10, and comes back at the root.
  big_m_model(env_, &model_, true);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_ADAPTCONS", 3), 0);
  setup();
  double work = 0;
  ASSERT_EQ(adaptcons_finish_root(menv(), rel_, s_, &work), 0);
  ASSERT_EQ(adaptcons_count(s_->adapt_set), 1);
  for (double xu : {10.0, 1000.0}) {
    const double lb[] = {0, 0}, ub[] = {xu, 1};
    ASSERT_EQ(adaptcons_refresh_relaxation(rel_, lb, ub, &work), 0);
    EXPECT_DOUBLE_EQ(lpcoef(0, 0), -1.0);
    EXPECT_DOUBLE_EQ(lpcoef(0, 1), xu);
  }
}

TEST_F(AdaptiveRows, LevelsAndEmptySets) {
  // Level 1 wants a range of 1e6: the row of range 1000 gets no item and no set is kept.
  // Level 0 makes nothing. Neither leaves a query answering.
  for (int level : {0, 1}) {
    if (rel_) relsolve_free(menv(), &rel_);
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    big_m_model(env_, &model_);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_ADAPTCONS", level), 0);
    setup();
    double work = 0;
    ASSERT_EQ(adaptcons_finish_root(menv(), rel_, s_, &work), 0);
    EXPECT_EQ(s_->adapt_set, nullptr);
    EXPECT_EQ(adaptcons_count(s_->adapt_set), 0);
    EXPECT_EQ(adaptcons_contains(s_->adapt_set, 0), 0);
    EXPECT_EQ(adaptcons_column_starts(s_->adapt_set), nullptr);
    EXPECT_EQ(rel_->adapt, nullptr);
  }
}

TEST_F(AdaptiveRows, BilinearRowsEqualAFreshBuildAtEveryNode) {
  // x in [0,4], y in [-1, inf), z, w in [-10, 10]; z - 2 x y + x <= 1 and w - x^2 >= 0,
  // both with a product column y whose upper bound is infinite at the root.
  const int n = 4;
  std::vector<double> glb = {0, -1, -10, -10}, gub = {4, 1e100, 10, 10};
  std::vector<double> obj = {0, 0, 1, 1};
  std::string types = "CCCC";
  ASSERT_EQ(QRXnewmodel(env_, &model_, "bl", n, obj.data(), glb.data(), gub.data(), types.data(), nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  auto add = [&](QRXmodel* qm) {
    auto* sm = reinterpret_cast<SolverModel*>(qm);
    int i1[] = {2, 0};
    double v1[] = {1, 1};
    ASSERT_EQ(lpchg_add_qconstr_core(sm->Env, sm, 2, i1, v1, 0, 1, '<', -2, 1, nullptr, 0), 0);
    int i2[] = {3};
    double v2[] = {1};
    ASSERT_EQ(lpchg_add_qconstr_core(sm->Env, sm, 1, i2, v2, 1, 1, '>', -1, 0, nullptr, 0), 0);
    ASSERT_EQ(QRXupdatemodel(qm), 0);
  };
  add(model_);
  // The rows the quadratic reformulation after presolve adds.
  ASSERT_EQ(bilinear_add_linearizations(model(), nullptr), 0);
  setup();
  ASSERT_EQ(adaptcons_count(s_->adapt_set), 2);
  const ModelData* d = model()->Data;
  ASSERT_NE(d->BLFirstRow, nullptr);
  const int first = d->BLFirstRow[0], last = d->BLFirstRow[2];
  const int aux = d->BLAuxCol;
  ASSERT_GT(aux, 0);
  std::mt19937 gen(97);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double work = 0;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    std::vector<double> lb = glb, ub = gub;
    for (int j = 0; j < 2; ++j) {
      const double hi = std::isinf(gub[j]) || gub[j] >= 1e30 ? glb[j] + 8 : gub[j];
      double a = glb[j] + (hi - glb[j]) * unit(gen), b = glb[j] + (hi - glb[j]) * unit(gen);
      if (a > b) std::swap(a, b);
      if (round % 3 == 0) b = a;  // a fixed product column now and then
      lb[j] = a;
      ub[j] = (j == 1 && round % 4 == 1) ? gub[j] : b;
    }
    ASSERT_EQ(adaptcons_refresh_relaxation(rel_, lb.data(), ub.data(), &work), 0);
    // The same constraints on a model whose bounds are the node's, built from scratch.
    if (fresh_) QRXfreemodel(fresh_), fresh_ = nullptr;
    ASSERT_EQ(QRXnewmodel(env_, &fresh_, "fresh", n, obj.data(), lb.data(), ub.data(), types.data(), nullptr), 0);
    ASSERT_EQ(QRXupdatemodel(fresh_), 0);
    add(fresh_);
    auto* fm = reinterpret_cast<SolverModel*>(fresh_);
    ASSERT_EQ(bilinear_add_linearizations(fm, &work), 0);
    ASSERT_EQ(fm->Data->BLFirstRow[2] - fm->Data->BLFirstRow[0], last - first);
    for (int i = 0; i < last - first; ++i) {
      for (int j = 0; j <= aux; ++j) {
        double want = 0;
        if (j < fm->Data->NumVars) {
          ASSERT_EQ(QRXgetcoeff(fresh_, fm->Data->BLFirstRow[0] + i, j, &want), 0);
        }
        EXPECT_NEAR(lpcoef(first + i, j), want, 1e-12) << "row " << i << " col " << j;
      }
      EXPECT_NEAR(lprhs(first + i), fm->Data->Rhs[fm->Data->BLFirstRow[0] + i], 1e-12) << "row " << i;
    }
  }
}

}  // namespace
