// The propagation engine on seeded random models: activity records against a fresh
// computation after random change, propagate, commit and undo sequences; and on small
// integer models, the propagated box against every enumerated feasible point.
#include <algorithm>
#include <cmath>
#include <random>

#include "presolve/propset.h"
#include "propset_fixture.h"

namespace {

using proptest::Links;
using proptest::PropTest;
using proptest::QRow;
using proptest::Row;
using proptest::Spec;

// A model with infinite bounds, all row senses, SOS and quadratic rows.
Spec random_model(std::mt19937& g, int n, int m) {
  std::uniform_int_distribution<int> coef(-4, 4), pick(0, 9);
  Spec s;
  for (int j = 0; j < n; ++j) {
    // Kind 0 has no finite lower bound and an upper bound of 1 to 5; kind 1 has no finite upper
    // bound; the others are 1 to 5 wide. With kind 5, lower bound -2 and a draw of 7, the upper
    // bound is -2 + 1 + 2 = 1. Integer columns come from kinds 2 to 4, so their bounds are finite.
    const int kind = pick(g);
    const double lo = kind == 0 ? -1e30 : -(pick(g) % 3);
    const double hi = kind == 1 ? 1e30 : (kind == 0 ? 0.0 : lo) + 1 + pick(g) % 5;
    s.lb.push_back(lo);
    s.ub.push_back(hi);
    s.types.push_back(kind < 2 ? 'C' : (kind < 5 ? 'I' : 'C'));
    s.obj.push_back(coef(g));
  }
  for (int i = 0; i < m; ++i) {
    Row r{{}, {}, "<>="[pick(g) % 3], static_cast<double>(coef(g) + 2)};
    for (int j = 0; j < n; ++j) {
      const int a = coef(g);
      if (a != 0 && pick(g) < 5) {
        r.ind.push_back(j);
        r.val.push_back(a);
      }
    }
    // A row that drew no coefficient is dropped, so the model can have fewer than m linear rows.
    if (!r.ind.empty()) s.rows.push_back(r);
  }
  // These rows and sets name columns up to 7, so n must be at least 8. The first row is x0 + x1*x1
  // + 2*x2*x3 <= 20.
  s.qrows.push_back(QRow{{0}, {1}, {1, 2}, {1, 3}, {1, 2}, '<', 20});
  s.qrows.push_back(QRow{{}, {}, {2}, {2}, {1}, '<', 9});
  s.sos.push_back({1, {3, 4}});
  s.sos.push_back({2, {5, 6, 7}});
  return s;
}

// The record of linear row r computed from the model's columns and the engine's box.
struct Fresh {
  // mn and mx sum the finite terms only, while mni and mxi count the infinite ones. mag adds up
  // the sizes of the finite terms, because rounding error follows those and not a sum that may
  // have cancelled.
  double mn = 0, mx = 0, mag = 0;
  int mni = 0, mxi = 0;
};

// Computes the range of a.x - rhs on the rows as Data holds them, so the row sense needs no case.
// For x0 - 2 x1 with right-hand side 3, x0 in [0, 4] and x1 in [1, 1e30], both sums start at -3.
// The minimum stays at -3 with one infinite term, the maximum is -3 + 4 - 2 = -1, and mag is 6.
std::vector<Fresh> fresh_rows(const PropagationSet* e) {
  const ModelData* d = e->model->Data;
  std::vector<Fresh> f(d->NumConstrs);
  for (int r = 0; r < d->NumConstrs; ++r) f[r].mn = f[r].mx = -d->Rhs[r];
  for (int j = 0; j < d->NumVars; ++j)
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) {
      Fresh& x = f[d->RowIndex[k]];
      const double a = d->ColValue[k];
      const double lo = a > 0 ? e->lb[j] : e->ub[j], hi = a > 0 ? e->ub[j] : e->lb[j];
      if (std::fabs(lo) >= 1e30) ++x.mni;
      else x.mn += a * lo;
      if (std::fabs(hi) >= 1e30) ++x.mxi;
      else x.mx += a * hi;
      x.mag += std::fabs(a * (std::fabs(lo) < 1e30 ? lo : 0)) + std::fabs(a * (std::fabs(hi) < 1e30 ? hi : 0));
    }
  return f;
}

// A failed ASSERT leaves only this function, so the caller has to check HasFatalFailure() itself.
void expect_records_fresh(SolverEnv* env, const PropagationSet* e, int step) {
  const ModelData* d = e->model->Data;
  const std::vector<Fresh> f = fresh_rows(e);
  for (int r = 0; r < d->NumConstrs; ++r) {
    const double tol = 1e-12 * (1 + f[r].mag + std::fabs(d->Rhs[r]));
    // The counts of infinite terms are integers and must match exactly; only the activities get a
    // tolerance.
    ASSERT_EQ(e->min_inf[r], f[r].mni) << "row " << r << " step " << step;
    ASSERT_EQ(e->max_inf[r], f[r].mxi) << "row " << r << " step " << step;
    // Rounded outward, and no further than rounding explains.
    ASSERT_LE(e->min_act[r], f[r].mn + tol) << "row " << r << " step " << step;
    // With mn -3, mag 6 and right-hand side 3, the kept minimum may lie from -3 - 7e-9 up to -3 +
    // 1e-11.
    ASSERT_GE(e->min_act[r], f[r].mn - 1e-9 * (1 + f[r].mag)) << "row " << r << " step " << step;
    ASSERT_GE(e->max_act[r], f[r].mx - tol) << "row " << r << " step " << step;
    ASSERT_LE(e->max_act[r], f[r].mx + 1e-9 * (1 + f[r].mag)) << "row " << r << " step " << step;
  }
  // Only columns count as fixed here; the slacks that follow them in the box do not.
  int fixed = 0;
  for (int j = 0; j < e->num_cols; ++j) fixed += e->lb[j] == e->ub[j];
  ASSERT_EQ(e->fixed_count, fixed) << "step " << step;
  // Quadratic rows: the kept record against one recomputed on a copy.
  PropagationSet* c = nullptr;
  // The box holds the columns and then one slack for each model row, the layout model_box()
  // builds.
  std::vector<double> lb(e->lb, e->lb + e->num_cols + e->num_model_rows);
  std::vector<double> ub(e->ub, e->ub + e->num_cols + e->num_model_rows);
  ASSERT_EQ(propset_create(env, nullptr, e->model, lb.data(), ub.data(), 1, 0, 0, 0, 0, 0, &c, nullptr), 0);
  propset_copy_from(c, e, nullptr);
  for (int r = e->num_linear_rows; r < e->num_linear_rows + e->num_quad_rows + e->num_single_term_rows; ++r) {
    // The refresh runs on the copy because it would overwrite the very record under test. The
    // checks in this loop are EXPECT, since an early return would skip freeing the copy.
    propset_refresh_row(c, r, 0, nullptr);
    EXPECT_EQ(c->min_inf[r], e->min_inf[r]) << "quad row " << r << " step " << step;
    // The finite part is compared only when no term is infinite; otherwise the count alone decides
    // that this side is unbounded.
    if (c->min_inf[r] == 0) {
      EXPECT_NEAR(c->min_act[r], e->min_act[r], 1e-9) << "quad row " << r;
    }
    if (c->max_inf[r] == 0) {
      EXPECT_NEAR(c->max_act[r], e->max_act[r], 1e-9) << "quad row " << r;
    }
  }
  propset_free(env, &c);
}

TEST_F(PropTest, RandomChangeSequencesKeepActivitiesFresh) {
  std::mt19937 g(20261213);
  std::uniform_int_distribution<int> op(0, 9), val(-6, 6);
  for (int model = 0; model < 12; ++model) {
    const Spec s = random_model(g, 8, 6);
    PropagationSet* e = engine(s, nullptr, 1);
    ASSERT_NE(e, nullptr);
    // engine() creates the set without kept changes, and the undo steps below need them.
    e->keep_changes = 1;
    std::vector<double> base_lb, base_ub;
    for (int step = 0; step < 60; ++step) {
      const int o = op(g);
      const int j = static_cast<int>(g() % e->num_cols);
      // Half of the steps change a bound, two in ten propagate, one commits and two undo. Draw 4
      // moves a lower bound to a half-integer, such as 2.5, which also reaches integer columns.
      if (o < 5) {
        propset_change_bound(e, j, o % 2 ? '<' : '>', nullptr, val(g) + (o == 4 ? 0.5 : 0.0));
      } else if (o < 7) {
        propset_propagate(e, nullptr);
      } else if (o == 7) {
        // An infeasible box is not committed, so the sequence goes on until an undo leaves it.
        if (!propset_is_infeasible(e)) propset_commit(e);
      } else {
        // The base is copied before the undo; comparing with the base afterwards would miss an
        // undo that changed the base too.
        base_lb.assign(e->base_lb, e->base_lb + e->num_cols);
        base_ub.assign(e->base_ub, e->base_ub + e->num_cols);
        propset_undo(e, nullptr);
        for (int c = 0; c < e->num_cols; ++c) {
          ASSERT_EQ(e->lb[c], base_lb[c]);
          ASSERT_EQ(e->ub[c], base_ub[c]);
        }
      }
      expect_records_fresh(env_, e, step);
      if (HasFatalFailure()) return;
    }
  }
}

// ---- Small integer models against enumeration ----

struct Small {
  Spec spec;
  std::vector<std::vector<int>> feasible;  // every integer point meeting rows and SOS
};

// Coefficients, values and right-hand sides are small integers, so the sums are exact and need no
// tolerance.
bool meets(const Spec& s, const std::vector<int>& x) {
  for (const Row& r : s.rows) {
    double a = 0;
    for (std::size_t k = 0; k < r.ind.size(); ++k) a += r.val[k] * x[r.ind[k]];
    if ((r.sense == '<' && a > r.rhs) || (r.sense == '>' && a < r.rhs) || (r.sense == '=' && a != r.rhs))
      return false;
  }
  for (const auto& k : s.sos) {
    int nz = 0, first = -1, last = -1;
    for (std::size_t i = 0; i < k.members.size(); ++i)
      if (x[k.members[i]] != 0) {
        ++nz;
        if (first < 0) first = static_cast<int>(i);
        last = static_cast<int>(i);
      }
    if (k.type == 1 && nz > 1) return false;
    // The nonzeros must fit into two neighbouring positions: values 1, 0, 2 give first 0 and last
    // 2 and fail. With no nonzero both stay -1 and the set is met.
    if (k.type == 2 && last > first + 1) return false;
  }
  return true;
}

// Each of the four columns takes two to four values, so at most 256 points are enumerated.
Small small_model(std::mt19937& g) {
  std::uniform_int_distribution<int> coef(-3, 3), pick(0, 9);
  Small m;
  const int n = 4;
  for (int j = 0; j < n; ++j) {
    const int lo = pick(g) < 3 ? -1 : 0;
    m.spec.lb.push_back(lo);
    m.spec.ub.push_back(lo + 1 + pick(g) % 3);
    // Only a column starting at 0 can become binary, and its upper bound is then cut to 1 so that
    // the enumeration covers the same values as the model.
    m.spec.types.push_back(pick(g) < 5 && lo == 0 ? 'B' : 'I');
    if (m.spec.types.back() == 'B') m.spec.ub.back() = 1;
    m.spec.obj.push_back(coef(g));
  }
  for (int i = 0; i < 3; ++i) {
    // The doubled '<' makes it the most frequent sense: six draws in ten, against two each for '>'
    // and '='.
    Row r{{}, {}, "<<>="[pick(g) % 4], static_cast<double>(coef(g) + 1)};
    for (int j = 0; j < n; ++j)
      if (const int a = coef(g); a != 0) {
        r.ind.push_back(j);
        r.val.push_back(a);
      }
    if (!r.ind.empty()) m.spec.rows.push_back(r);
  }
  if (pick(g) < 4) m.spec.sos.push_back({1 + pick(g) % 2, {0, 1, 2}});
  std::vector<int> x(n);
  for (x[0] = static_cast<int>(m.spec.lb[0]); x[0] <= m.spec.ub[0]; ++x[0])
    for (x[1] = static_cast<int>(m.spec.lb[1]); x[1] <= m.spec.ub[1]; ++x[1])
      for (x[2] = static_cast<int>(m.spec.lb[2]); x[2] <= m.spec.ub[2]; ++x[2])
        for (x[3] = static_cast<int>(m.spec.lb[3]); x[3] <= m.spec.ub[3]; ++x[3])
          if (meets(m.spec, x)) m.feasible.push_back(x);
  return m;
}

bool inside(const PropagationSet* e, const std::vector<int>& x) {
  for (std::size_t j = 0; j < x.size(); ++j)
    if (x[j] < e->lb[j] - 1e-9 || x[j] > e->ub[j] + 1e-9) return false;
  return true;
}

// Checks that propagation is sound, not that it is complete: a box may stay larger than needed,
// but it must not lose a feasible point. No objective takes part, so poor points have to survive
// as well.
TEST_F(PropTest, PropagatedBoxesKeepEveryFeasiblePoint) {
  std::mt19937 g(57);
  int proven_empty = 0, fixings = 0;
  for (int model = 0; model < 150; ++model) {
    const Small m = small_model(g);
    PropagationSet* e = engine(m.spec);
    ASSERT_NE(e, nullptr);
    // Proven empty only when no point exists (propagation need not find every empty box).
    if (propset_is_infeasible(e)) {
      ASSERT_TRUE(m.feasible.empty()) << "model " << model;
      ++proven_empty;
      continue;
    }
    for (const auto& x : m.feasible) ASSERT_TRUE(inside(e, x)) << "model " << model;
    e->keep_changes = 1;
    // Fix one column at each of its values in turn: the box keeps the points with that value.
    for (int j = 0; j < e->num_cols; ++j)
      for (int v = static_cast<int>(e->lb[j]); v <= e->ub[j]; ++v) {
        // Two changes fix the column, and the undo at the end of the pass restores the box,
        // including the upper bound that the loop condition reads again.
        propset_change_bound(e, j, '>', nullptr, v);
        propset_change_bound(e, j, '<', nullptr, v);
        propset_propagate(e, nullptr);
        bool any = false;
        for (const auto& x : m.feasible) {
          if (x[j] != v) continue;
          any = true;
          ASSERT_FALSE(propset_is_infeasible(e)) << "model " << model << " col " << j << " value " << v;
          ASSERT_TRUE(inside(e, x)) << "model " << model << " col " << j << " value " << v;
        }
        // Counts the fixings that some feasible point meets; without any, the assertions in the
        // loop above would never have run.
        fixings += any;
        propset_undo(e, nullptr);
      }
  }
  // The random models reach both outcomes.
  EXPECT_GT(proven_empty, 0);
  EXPECT_GT(fixings, 0);
}

TEST_F(PropTest, ObjectivePropagationKeepsAnOptimumUnderTheCutoff) {
  std::mt19937 g(5757);
  for (int model = 0; model < 150; ++model) {
    const Small m = small_model(g);
    // Without a feasible point best would stay at 1e100 and there would be no optimum to look for.
    if (m.feasible.empty()) continue;
    auto objective = [&](const std::vector<int>& x) {
      double z = 0;
      for (std::size_t j = 0; j < x.size(); ++j) z += m.spec.obj[j] * x[j];
      return z;
    };
    double best = 1e100;
    for (const auto& x : m.feasible) best = std::min(best, objective(x));
    Links links;
    // Even models put the cutoff exactly at the optimum, where a point that only equals the cutoff
    // must still be kept.
    links.cutoff = best + (model % 2);  // at the optimum, or one above it
    links.best = best;
    PropagationSet* e = engine(m.spec, &links.l, 1);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(propset_cutoff_tighten(e, nullptr), 0) << "model " << model;
    ASSERT_EQ(propset_bound_tighten(e, nullptr), 0) << "model " << model;
    bool kept = false;
    // One surviving optimum is enough, since tightening by the objective may drop others of equal
    // value. The exact comparison holds because objective values are sums of small integers.
    for (const auto& x : m.feasible) kept = kept || (objective(x) == best && inside(e, x));
    EXPECT_TRUE(kept) << "model " << model;
  }
}

TEST_F(PropTest, PropagationAllocatesNothing) {
  std::mt19937 g(7);
  const Spec s = random_model(g, 12, 8);
  PropagationSet* e = engine(s, nullptr, 1);
  ASSERT_NE(e, nullptr);
  e->keep_changes = 1;
  // Taken after the engine is built, since creation allocates and only the tighten and undo calls
  // are under test.
  const long calls = budget_.calls.load();
  for (int j = 0; j < e->num_cols; ++j) {
    propset_tighten(e, j, '<', nullptr, e->lb[j] + 1);
    // Returns to the starting box, so each column is tightened from the same state.
    propset_undo(e, nullptr);
  }
  EXPECT_EQ(budget_.calls.load(), calls);
}

}  // namespace
