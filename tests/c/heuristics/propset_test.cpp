// The propagation engine on hand-worked boxes: bound changes and undo, the row sides
// and SOS constraints of the loop, implications, and the objective side.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "presolve/propset.h"
#include "propset_fixture.h"
#include "runtime/intstack.h"

namespace {

using proptest::Links;
using proptest::PropTest;
using proptest::Row;
using proptest::Spec;

constexpr double kHuge = 1e100;

TEST_F(PropTest, ChangesSnapIgnoreHugeAndFixCrossingBounds) {
  // One continuous column in [0, 10] and one in [0, 4.9999995], no rows.
  PropagationSet* e = engine(Spec{{0, 0}, {10, 4.9999995}});
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(propset_change_bound(e, 0, '<', nullptr, 2.99999999999), 0);
  EXPECT_EQ(e->ub[0], 3.0);  // snapped for a continuous column too
  EXPECT_EQ(propset_change_bound(e, 0, '<', nullptr, -1e11), 0);
  EXPECT_EQ(e->ub[0], 3.0);  // beyond 1e10: ignored, not infeasible
  // lb 5 over ub 4.9999995 is within 1e-6: accepted, and the column is fixed at ub.
  EXPECT_EQ(propset_change_bound(e, 1, '>', nullptr, 5.0), 0);
  EXPECT_EQ(e->lb[1], 4.9999995);
  EXPECT_EQ(propset_change_count(e), 1);
  // Crossing by more than 1e-6 is infeasible and stores nothing.
  EXPECT_EQ(propset_change_bound(e, 0, '>', nullptr, 3.5), 1);
  EXPECT_EQ(e->lb[0], 0.0);
  propset_undo(e, nullptr);
  EXPECT_EQ(propset_is_infeasible(e), 0);
  EXPECT_EQ(e->ub[0], 10.0);
  EXPECT_EQ(e->lb[1], 0.0);
  EXPECT_EQ(propset_change_count(e), 0);
}

TEST_F(PropTest, UndoRestoresABoundChangedThreeTimesAndItsRow) {
  // x + y <= 8, x, y in [0, 10].
  PropagationSet* e = engine(Spec{{0, 0}, {10, 10}, {}, "CC", {{{0, 1}, {1, 1}, '<', 8}}});
  ASSERT_NE(e, nullptr);
  e->keep_changes = 1;
  const double min0 = e->min_act[0], max0 = e->max_act[0];
  for (double v : {1.0, 2.0, 3.0}) EXPECT_EQ(propset_change_bound(e, 0, '>', nullptr, v), 0);
  EXPECT_EQ(e->stack_len[0], 1);  // one entry per position
  EXPECT_NEAR(e->min_act[0], 3 - 8, 1e-12);
  propset_undo(e, nullptr);
  EXPECT_EQ(e->lb[0], 0.0);
  EXPECT_EQ(e->stack_len[0], 0);
  EXPECT_EQ(e->stack_slot[0][0], -1);
  EXPECT_NEAR(e->min_act[0], min0, 1e-12);
  EXPECT_NEAR(e->max_act[0], max0, 1e-12);
}

TEST_F(PropTest, FixingABinaryInACliqueOfFourZeroesTheOthers) {
  Links links;
  // Literal slots: 2j for x_j at 1; every column's "at 1" slot lists clique 0.
  const int lit_start[] = {0, 1, 1, 2, 2, 3, 3, 4, 4};
  const int lit_list[] = {0, 0, 0, 0};
  const int clique_start[] = {0, 4};
  const int member[] = {0, 1, 2, 3};
  links.l.clique_lit_start = lit_start;
  links.l.clique_lit_list = lit_list;
  links.l.clique_start = clique_start;
  links.l.clique_member = member;
  // Each binary also sits in a row x_j + z <= 5 so the queueing of its row shows.
  Spec s{{0, 0, 0, 0, 0}, {1, 1, 1, 1, 10}, {}, "BBBBC"};
  for (int j = 0; j < 4; ++j) s.rows.push_back({{j, 4}, {1, 1}, '<', 5});
  PropagationSet* e = engine(s, &links.l);
  ASSERT_NE(e, nullptr);
  e->keep_changes = 1;
  EXPECT_EQ(propset_change_bound(e, 0, '>', nullptr, 1.0), 0);
  for (int j = 1; j < 4; ++j) EXPECT_EQ(e->ub[j], 0.0) << j;
  EXPECT_EQ(propset_change_count(e), 4);
  // The rows first cut z to 5: row 0 now reaches 1 + 5 - 5, the others 0 + 5 - 5.
  for (int r = 0; r < 4; ++r) EXPECT_NEAR(e->max_act[r], r == 0 ? 1 : 0, 1e-12) << r;
  propset_undo(e, nullptr);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(e->ub[j] - e->lb[j], 1.0);
  EXPECT_EQ(propset_change_count(e), 0);
}

TEST_F(PropTest, ImpliedBoundsAndTheirReverse) {
  Links links;
  // y = 0 implies x <= 0 (x continuous in [0, 8]); slots: premise 2y+1, conclusion 2x.
  const ImpliedBound ib[] = {{1, 0, 0, '<', 0.0}};
  const int prem_start[] = {0, 0, 0, 0, 1}, prem[] = {0};
  const int concl_start[] = {0, 1, 1, 1, 1}, concl[] = {0};
  links.l.implied = ib;
  links.l.imp_premise_start = prem_start;
  links.l.imp_premise = prem;
  links.l.imp_concl_start = concl_start;
  links.l.imp_concl = concl;
  PropagationSet* e = engine(Spec{{0, 0}, {8, 1}, {}, "CB"}, &links.l);
  ASSERT_NE(e, nullptr);
  e->keep_changes = 1;
  EXPECT_EQ(propset_change_bound(e, 1, '<', nullptr, 0.0), 0);
  EXPECT_EQ(e->ub[0], 0.0);
  propset_undo(e, nullptr);
  // x raised above 0 rules out y = 0.
  EXPECT_EQ(propset_change_bound(e, 0, '>', nullptr, 2.0), 0);
  EXPECT_EQ(e->lb[1], 1.0);
}

struct LoopCase {
  const char* name;
  Spec spec;
  int fix_col;             // -1 none
  char fix_sense;
  double fix_value;
  std::vector<double> lb, ub;  // expected column bounds
};

class LoopCases : public PropTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopCases, PropagatesToTheWorkedBox) {
  const LoopCase& c = GetParam();
  PropagationSet* e = engine(c.spec);
  ASSERT_NE(e, nullptr);
  if (c.fix_col >= 0) {
    EXPECT_EQ(propset_tighten(e, c.fix_col, c.fix_sense, nullptr, c.fix_value), 0);
  }
  EXPECT_EQ(propset_is_infeasible(e), 0);
  for (std::size_t j = 0; j < c.lb.size(); ++j) {
    EXPECT_NEAR(e->lb[j], c.lb[j], 1e-9) << "lb " << j;
    EXPECT_NEAR(e->ub[j], c.ub[j], 1e-9) << "ub " << j;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LoopCases,
    ::testing::Values(
        LoopCase{"binary_pair", {{0, 0}, {1, 1}, {}, "BB", {{{0, 1}, {1, 1}, '<', 1}}}, 0, '>', 1, {1, 0}, {1, 0}},
        LoopCase{"integer_knapsack", {{0, 0}, {10, 10}, {}, "II", {{{0, 1}, {2, 3}, '<', 4}}}, -1, 0, 0, {0, 0}, {2, 1}},
        // Lower side first: x >= 4/3 -> 2; then the upper side: x <= 4, y <= (12-6)/4.
        LoopCase{"equality", {{0, 0}, {10, 2}, {}, "IC", {{{0, 1}, {3, 4}, '=', 12}}}, -1, 0, 0, {2, 0}, {4, 1.5}},
        // A '>' row is the '<' row it negates: x + y >= 15 with y <= 10 gives x >= 5.
        LoopCase{"greater_row", {{0, 0}, {10, 10}, {}, "CC", {{{0, 1}, {1, 1}, '>', 15}}}, -1, 0, 0, {5, 5}, {10, 10}},
        LoopCase{"sos1", {{-1, 0, 0}, {1, 1, 1}, {}, "CCC", {}, {}, {{1, {0, 1, 2}}}}, 1, '>', 0.5, {0, 0.5, 0},
                 {0, 1, 0}},
        LoopCase{"sos2", {{0, 0, 0, 0}, {5, 5, 5, 5}, {}, "CCCC", {}, {}, {{2, {0, 1, 2, 3}}}}, 1, '>', 1,
                 {0, 1, 0, 0}, {5, 5, 5, 0}},
        // x^2 + y <= 4: x <= 2 and y <= 4.
        LoopCase{"quadratic_square", {{0, 0}, {10, 10}, {}, "CC", {}, {{{1}, {1}, {0}, {0}, {1}, '<', 4}}}, -1, 0, 0,
                 {0, 0}, {2, 4}},
        // x y <= 6 with y >= 1 gives x <= 6; x raised to 2 lifts the minimum activity and
        // the integer y <= 3.
        LoopCase{"quadratic_product", {{0, 1}, {10, 10}, {}, "CI", {}, {{{}, {}, {0}, {1}, {1}, '<', 6}}}, 0, '>', 2,
                 {2, 1}, {6, 3}},
        // x^2 = 4 on [0, 10]: both sides, x = 2.
        LoopCase{"quadratic_equality", {{0}, {10}, {}, "C", {}, {{{}, {}, {0}, {0}, {1}, '=', 4}}}, -1, 0, 0, {2}, {2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PropTest, SmallNegativeRoomIsZeroUnlessDeepInSubMips) {
  // x + y <= -5e-5 with x, y in [0, 5]: room -5e-5 at width 10, tolerance 1e-4.
  Spec s{{0, 0}, {5, 5}, {}, "CC", {{{0, 1}, {1, 1}, '<', -5e-5}}};
  PropagationSet* e = engine(s);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(propset_is_infeasible(e), 0);
  EXPECT_EQ(e->ub[0], 0.0);
  EXPECT_EQ(e->ub[1], 0.0);
  e->submip_level = 2;
  std::vector<double> lb, ub;
  model_box(e->model, lb, ub);
  ASSERT_EQ(propset_load_bounds(env_, e, lb.data(), ub.data(), 0, nullptr), 0);
  EXPECT_EQ(propset_is_infeasible(e), 1);
}

TEST_F(PropTest, EmptyRowRangeIsInfeasibleAndUndoClearsIt) {
  // x + y <= 2, x binary, y in [0, 2]: y >= 1.5 forces x to 0; x = 1 is then infeasible.
  PropagationSet* e = engine(Spec{{0, 0}, {1, 2}, {}, "BC", {{{0, 1}, {1, 1}, '<', 2}}});
  ASSERT_NE(e, nullptr);
  e->keep_changes = 1;
  EXPECT_EQ(propset_change_bound(e, 1, '>', nullptr, 1.5), 0);
  EXPECT_EQ(propset_propagate(e, nullptr), 0);
  EXPECT_EQ(e->ub[0], 0.0);
  EXPECT_EQ(propset_tighten(e, 0, '>', nullptr, 1.0), 1);
  propset_undo(e, nullptr);
  EXPECT_EQ(propset_is_infeasible(e), 0);
  EXPECT_EQ(e->ub[0], 1.0);
  EXPECT_EQ(e->lb[1], 0.0);
}

TEST_F(PropTest, ModelWithoutRowsCountsFixedColumns) {
  PropagationSet* e = engine(Spec{{0, 2, 3}, {1, 2, 3}});
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->row_stack->hi - e->row_stack->lo, 0);
  EXPECT_EQ(propset_change_count(e), 2);
  EXPECT_EQ(propset_propagate(e, nullptr), 0);
  EXPECT_EQ(e->ub[0], 1.0);
}

TEST_F(PropTest, LoadingACrossedBoxIsInfeasibleButComplete) {
  PropagationSet* e = engine(Spec{{0, 0}, {4, 4}, {}, "CC", {{{0, 1}, {1, 2}, '<', 10}}});
  ASSERT_NE(e, nullptr);
  std::vector<double> lb{1 + 1e-5, 0, 0}, ub{1, 4, 1e100};
  EXPECT_EQ(propset_load_bounds(env_, e, lb.data(), ub.data(), 0, nullptr), 0);
  EXPECT_EQ(propset_is_infeasible(e), 1);
  EXPECT_NEAR(e->min_act[0], 1 + 1e-5 - 10, 1e-12);
  EXPECT_NEAR(e->max_act[0], 1 + 8 - 10, 1e-12);
}

TEST_F(PropTest, CopyLeavesTheTargetCommitted) {
  Spec s{{0, 0}, {10, 10}, {}, "II", {{{0, 1}, {2, 3}, '<', 30}}};
  PropagationSet* a = engine(s);
  ASSERT_NE(a, nullptr);
  PropagationSet* b = nullptr;
  std::vector<double> lb, ub;
  model_box(a->model, lb, ub);
  ASSERT_EQ(propset_create(env_, nullptr, a->model, lb.data(), ub.data(), 1, 2, 1, 0, 0, 0, &b, nullptr), 0);
  EXPECT_EQ(propset_tighten(a, 0, '>', nullptr, 9), 0);
  EXPECT_EQ(a->ub[1], 4.0);
  EXPECT_EQ(propset_change_bound(b, 1, '<', nullptr, 1), 0);
  propset_copy_from(b, a, nullptr);
  propset_undo(b, nullptr);
  EXPECT_EQ(b->lb[0], 9.0);
  EXPECT_EQ(b->ub[1], 4.0);
  EXPECT_EQ(b->min_act[0], a->min_act[0]);
  propset_free(env_, &b);
}

TEST_F(PropTest, SnapshotBringsCopiesLevelWithTheSource) {
  Spec s{{0, 0, 0}, {10, 10, 10}, {}, "III", {{{0, 1}, {2, 3}, '<', 30}, {{1, 2}, {1, 1}, '<', 12}}};
  PropagationSet* src = engine(s, nullptr, 0, 1);
  ASSERT_NE(src, nullptr);
  src->keep_changes = 1;
  std::vector<double> lb, ub;
  model_box(src->model, lb, ub);
  PropagationSet* t[2] = {nullptr, nullptr};
  for (auto*& x : t) {
    ASSERT_EQ(propset_create(env_, nullptr, src->model, lb.data(), ub.data(), 1, 2, 1, 0, 1, 0, &x, nullptr), 0);
    propset_copy_from(x, src, nullptr);
  }
  // A trial on one copy, then changes on the source.
  EXPECT_EQ(propset_tighten(t[0], 2, '>', nullptr, 10), 0);
  EXPECT_EQ(propset_tighten(src, 0, '>', nullptr, 9), 0);
  propset_snapshot(src, t[0], t[1], nullptr);
  for (auto* x : t) {
    for (int p = 0; p < 5; ++p) {
      EXPECT_EQ(x->lb[p], src->lb[p]) << p;
      EXPECT_EQ(x->ub[p], src->ub[p]) << p;
    }
    for (int r = 0; r < 2; ++r) EXPECT_EQ(x->min_act[r], src->min_act[r]) << r;
    propset_free(env_, &x);
  }
}

// ---- Objective side ----

// s with a column w in [0, 100] and the row (sum of s's columns) + w = 100, which keeps
// dual tightening away from every column without binding any of them.
Spec blocked(Spec s) {
  const int n = static_cast<int>(s.lb.size());
  Row r{{}, {}, '=', 100};
  for (int j = 0; j <= n; ++j) {
    r.ind.push_back(j);
    r.val.push_back(1);
  }
  s.lb.push_back(0);
  s.ub.push_back(100);
  s.obj.resize(n + 1, 0.0);
  s.types.resize(n, 'C');
  s.types.push_back('C');
  s.rows.push_back(r);
  return s;
}

TEST_F(PropTest, CutoffPropagationOnTheObjective) {
  Links links;
  links.cutoff = 10;
  PropagationSet* e = engine(blocked(Spec{{0, 0}, {10, 10}, {1, 2}, "II"}), &links.l, 1);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->objective_on, 1);
  EXPECT_EQ(propset_cutoff_tighten(e, nullptr), 0);
  EXPECT_EQ(e->ub[0], 10.0);
  EXPECT_EQ(e->ub[1], 5.0);
  links.cutoff = -1;
  EXPECT_EQ(propset_cutoff_tighten(e, nullptr), 1);
}

TEST_F(PropTest, BestBoundPropagationNeedsTwoObjectiveColumns) {
  Links links;
  links.best = 15;
  // max-side: objective x + 2y <= 10 + 2·10 = 30; every solution has objective >= 15.
  PropagationSet* e = engine(blocked(Spec{{0, 0}, {10, 10}, {1, 2}, "CC"}), &links.l, 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(propset_bound_tighten(e, nullptr), 0);
  EXPECT_NEAR(e->lb[1], 10 - (30 - 15 + 1e-6) / 2, 1e-9);
  EXPECT_EQ(e->lb[0], 0.0);
  PropagationSet* f = engine(blocked(Spec{{0, 0}, {10, 10}, {0, 2}, "CC"}), &links.l, 1);
  EXPECT_EQ(propset_bound_tighten(f, nullptr), 0);
  EXPECT_EQ(f->lb[1], 0.0);
}

TEST_F(PropTest, ReducedCostFixingAgainstTheCutoff) {
  for (double cutoff : {7.0, 9.0}) {
    Links links;
    links.cutoff = cutoff;
    const double rc[] = {3, 0, 0, 0, 0};  // three columns, then the row slacks
    const int list[] = {0};
    links.l.rc_constant = 5;
    links.l.rc_coefs = rc;
    links.l.rc_list = list;
    links.l.rc_list_len = 1;
    PropagationSet* e = engine(blocked(Spec{{0, 0}, {1, 4}, {1, 1}, "BC", {{{0, 1}, {1, 1}, '<', 4}}}), &links.l, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->rc_min, 5.0);
    EXPECT_EQ(e->ub[0], cutoff == 7.0 ? 0.0 : 1.0) << cutoff;
  }
}

TEST_F(PropTest, DualTighteningFixesAtTheUpperBoundButNeverAnSosMember) {
  // x (objective 0) only in x - y <= 0 with y fixed at 3 (max_act = 0): fixed at ub 3.
  // z likewise, but z is an SOS member and stays free.
  Spec s{{0, 3, 0, 0}, {3, 3, 3, 3}, {0, 1, 0, 0}, "CCCC",
         {{{0, 1}, {1, -1}, '<', 0}, {{2, 1}, {1, -1}, '<', 0}}, {}, {{1, {2, 3}}}};
  PropagationSet* e = engine(s, nullptr, 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->lb[0], 3.0);
  EXPECT_EQ(e->lb[2], 0.0);
  // With lazy rows outside the model rows it moves nothing.
  Links lazy;
  lazy.l.has_lazy_rows = 1;
  PropagationSet* f = engine(s, &lazy.l, 1);
  EXPECT_EQ(f->lb[0], 0.0);
}

TEST_F(PropTest, DualReductionsOffMeansNoObjectivePropagation) {
  ASSERT_EQ(QRXsetintparam(env_, "DualReductions", 0), 0);
  Links links;
  links.cutoff = 10;
  PropagationSet* e = engine(Spec{{0, 0}, {10, 10}, {1, 2}, "II"}, &links.l, 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->objective_on, 0);
  EXPECT_EQ(e->obj_min, -kHuge);
  EXPECT_EQ(e->obj_max, kHuge);
  EXPECT_EQ(propset_cutoff_tighten(e, nullptr), 0);
  EXPECT_EQ(e->ub[1], 10.0);
}

TEST_F(PropTest, ObjectiveRangeAgainstCutoffMakesTheBoxEmpty) {
  Links links;
  links.cutoff = 100;
  PropagationSet* e = engine(blocked(Spec{{0, 0}, {10, 10}, {1, 1}, "CC", {{{0, 1}, {1, 1}, '<', 20}}}), &links.l, 1);
  ASSERT_NE(e, nullptr);
  e->keep_changes = 1;
  EXPECT_EQ(propset_change_bound(e, 0, '>', nullptr, 6), 0);
  EXPECT_NEAR(propset_objective_lower(e), 6.0, 1e-12);
  links.cutoff = 5;
  EXPECT_EQ(propset_propagate(e, nullptr), 1);
}

TEST_F(PropTest, SyncAdoptsNewPoolRowsBeforeTheQuadraticRows) {
  Links links;
  // Cut x + y <= 1 over x, y in [0, 1] and a quadratic row x^2 <= 4 behind it.
  const int ind[] = {0, 1};
  const double val[] = {1, 1};
  const PropsetCut cut{ind, val, 2, 1.0};
  const int ccs[] = {0, 1, 2}, ccr[] = {0, 0};
  const double ccv[] = {1, 1};
  links.l.cuts = &cut;
  links.l.cut_col_start = ccs;
  links.l.cut_col_row = ccr;
  links.l.cut_col_val = ccv;
  Spec s{{0, 0}, {1, 1}, {}, "CC", {{{0, 1}, {1, -1}, '<', 1}}, {{{}, {}, {0}, {0}, {1}, '<', 4}}};
  PropagationSet* e = engine(s, &links.l);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->num_linear_rows, 1);
  links.l.pool_version = 1;
  links.l.pool_rows = 1;
  ASSERT_EQ(propset_sync(env_, e, 0, nullptr), 0);
  ASSERT_EQ(e->num_linear_rows, 2);
  EXPECT_EQ(e->row_stack->lo, -3);
  EXPECT_NEAR(e->max_act[2], 1 - 4, 1e-12);  // the quadratic row moved to 2
  EXPECT_EQ(e->ub[2 + 2], 4.0);               // its slack at its shifted position
  EXPECT_EQ(propset_tighten(e, 0, '>', nullptr, 1), 0);
  EXPECT_EQ(e->ub[1], 0.0);                   // by the cut
}

TEST_F(PropTest, CreationAndSyncOutOfMemoryLeakNothing) {
  Spec s{{0, 0, 0}, {1, 5, 5}, {1, 1, 1}, "BIC", {{{0, 1, 2}, {1, 2, 3}, '<', 7}}, {{{2}, {1}, {1}, {1}, {1}, '<', 9}},
         {{1, {0, 1}}}};
  SolverModel* m = build(s);
  std::vector<double> lb, ub;
  model_box(m, lb, ub);
  Links links;
  const int ind[] = {1, 2};
  const double val[] = {1, 1};
  const PropsetCut cuts[] = {{ind, val, 2, 6.0}, {ind, val, 2, 5.0}};
  const int ccs[] = {0, 0, 1, 2}, ccr[] = {0, 0};
  const double ccv[] = {1, 1};
  links.l.cuts = cuts;
  links.l.cut_col_start = ccs;
  links.l.cut_col_row = ccr;
  links.l.cut_col_val = ccv;
  const long before = budget_.live.load();
  for (long k = 0;; ++k) {
    ASSERT_LT(k, 1000);
    budget_.allowed = k;
    PropagationSet* e = nullptr;
    const int rc = propset_create(env_, &links.l, m, lb.data(), ub.data(), 0, 2, 1, 1, 1, 0, &e, nullptr);
    budget_.allowed = -1;
    if (rc == 0) {
      // Growth at sync: refusals give 10001, and the engine is freed cleanly.
      links.l.pool_version = 1;
      links.l.pool_rows = 2;
      budget_.allowed = 0;
      EXPECT_EQ(propset_sync(env_, e, 0, nullptr), QRX_ERROR_OUT_OF_MEMORY);
      budget_.allowed = -1;
      propset_free(env_, &e);
      EXPECT_EQ(e, nullptr);
      break;
    }
    ASSERT_EQ(rc, QRX_ERROR_OUT_OF_MEMORY) << k;
    ASSERT_EQ(e, nullptr);
    ASSERT_EQ(budget_.live.load(), before) << k;
  }
  EXPECT_EQ(budget_.live.load(), before);
}

TEST_F(PropTest, RowsAreSortedAlikeShortOrLong) {
  // One row over n columns with many ties: non-binaries come first by decreasing
  // |a| x width, binaries after them by decreasing |a|, ties in column order. Rows of
  // 5, 12, 40 and 300 entries take the three sorting roads; the order is checked
  // against a stable sort of the column order.
  for (int n : {5, 12, 40, 300}) {
    Spec s;
    Row row{{}, {}, '<', 1e6};
    for (int j = 0; j < n; ++j) {
      const char t = j % 3 == 0 ? 'B' : (j % 3 == 1 ? 'I' : 'C');
      s.types.push_back(t);
      s.lb.push_back(0);
      s.ub.push_back(t == 'B' ? 1 : 2 + j % 4);
      row.ind.push_back(j);
      row.val.push_back((j % 2 ? -1.0 : 1.0) * (1 + (7 * j) % 5));
    }
    s.rows.push_back(row);
    PropagationSet* e = engine(s);
    ASSERT_NE(e, nullptr);
    std::vector<int> want(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) want[static_cast<std::size_t>(j)] = j;
    auto key = [&](int j) { return std::fabs(row.val[static_cast<std::size_t>(j)]) * (s.ub[static_cast<std::size_t>(j)]); };
    std::stable_sort(want.begin(), want.end(), [&](int a, int b) {
      const bool ba = s.types[static_cast<std::size_t>(a)] == 'B', bb = s.types[static_cast<std::size_t>(b)] == 'B';
      if (ba != bb) return !ba;
      return key(a) > key(b);
    });
    const std::int64_t b = e->srow_start[0];
    ASSERT_EQ(e->srow_start[1] - b, n);
    for (int k = 0; k < n; ++k) {
      const int j = e->srow_col[b + k];
      EXPECT_EQ(j, want[static_cast<std::size_t>(k)]) << n << " " << k;
      EXPECT_EQ(e->srow_val[b + k], row.val[static_cast<std::size_t>(j)]);
    }
    EXPECT_EQ(e->srow_split[0] - b, n - (n + 2) / 3) << n;
    propset_free(env_, &e_);
  }
}

// Rows up to 64 entries are charged as an insertion sort would be: one per entry after
// the first and one per entry it passes. The same row given in sorted column order
// passes none, so the two loads differ by the row's inversions, whichever road sorts it.
TEST_F(PropTest, ShortRowSortChargesTheEntriesPassed) {
  for (int n : {5, 12, 40, 64}) {
    std::vector<char> types;
    std::vector<double> ub, val;
    for (int j = 0; j < n; ++j) {
      const char t = j % 3 == 0 ? 'B' : (j % 3 == 1 ? 'I' : 'C');
      types.push_back(t);
      ub.push_back(t == 'B' ? 1 : 2 + j % 4);
      val.push_back((j % 2 ? -1.0 : 1.0) * (1 + (7 * j) % 5));
    }
    // goes_ahead(a, b): entry b goes ahead of entry a in the sorted row.
    auto goes_ahead = [&](int a, int b) {
      const bool ba = types[static_cast<std::size_t>(a)] == 'B', bb = types[static_cast<std::size_t>(b)] == 'B';
      if (ba != bb) return ba;
      const double ka = ba ? std::fabs(val[static_cast<std::size_t>(a)])
                           : std::fabs(val[static_cast<std::size_t>(a)]) * ub[static_cast<std::size_t>(a)];
      const double kb = bb ? std::fabs(val[static_cast<std::size_t>(b)])
                           : std::fabs(val[static_cast<std::size_t>(b)]) * ub[static_cast<std::size_t>(b)];
      return ka < kb;
    };
    double inversions = 0;
    for (int b = 0; b < n; ++b)
      for (int a = 0; a < b; ++a) inversions += goes_ahead(a, b) ? 1 : 0;
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) order[static_cast<std::size_t>(j)] = j;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return goes_ahead(b, a); });
    double work[2] = {0, 0};
    for (int sorted = 0; sorted < 2; ++sorted) {
      Spec s;
      Row row{{}, {}, '<', 1e6};
      for (int k = 0; k < n; ++k) {
        const auto j = static_cast<std::size_t>(sorted ? order[static_cast<std::size_t>(k)] : k);
        s.types.push_back(types[j]);
        s.lb.push_back(0);
        s.ub.push_back(ub[j]);
        row.ind.push_back(k);
        row.val.push_back(val[j]);
      }
      s.rows.push_back(row);
      ASSERT_NE(engine(s, nullptr, 0, 0, &work[sorted]), nullptr);
      propset_free(env_, &e_);
    }
    EXPECT_GT(inversions, 0) << n;
    EXPECT_EQ(work[0] - work[1], inversions) << n;
  }
}


// Engines over links with a row cache take the sorted copy from it while the model's
// matrix, bounds and the links' types are those it was sorted from, with the same work
// charged bit for bit; a changed bound, coefficient or type sorts afresh.
TEST_F(PropTest, RowCacheGivesTheFreshCopyAndChargeUntilTheModelChanges) {
  // Rows of 5, 40 and 300 entries: the three sorting roads.
  Spec s;
  const int n = 300;
  for (int j = 0; j < n; ++j) {
    const char t = j % 3 == 0 ? 'B' : (j % 3 == 1 ? 'I' : 'C');
    s.types.push_back(t);
    s.lb.push_back(0);
    s.ub.push_back(t == 'B' ? 1 : 2 + j % 4);
  }
  for (int len : {5, 40, n}) {
    Row r{{}, {}, '<', 1e6};
    for (int j = 0; j < len; ++j) {
      r.ind.push_back(j);
      r.val.push_back((j % 2 ? -1.0 : 1.0) * (1 + (7 * j) % 5));
    }
    s.rows.push_back(r);
  }
  SolverModel* m = build(s);
  std::string types(s.types);
  for (int r = 0; r < 3; ++r) types.push_back('C');
  Links plain, cached;
  plain.l.var_types = cached.l.var_types = types.data();
  ASSERT_EQ(propset_row_cache_create(env_, &cached.l.row_cache), 0);

  struct Made {
    std::vector<std::int64_t> start, split;
    std::vector<int> col;
    std::vector<double> val, key;
    double work;
  };
  auto make = [&](const Links& links) {
    std::vector<double> lb, ub;
    model_box(m, lb, ub);
    Made out;
    out.work = 0.1;  // a running total: the charges must add in the same order
    PropagationSet* e = nullptr;
    EXPECT_EQ(propset_create(env_, &links.l, m, lb.data(), ub.data(), 0, 2, 1, 0, 0, 0, &e, &out.work), 0);
    const ModelData* d = m->Data;
    out.start.assign(e->srow_start, e->srow_start + d->NumConstrs + 1);
    out.split.assign(e->srow_split, e->srow_split + d->NumConstrs);
    out.col.assign(e->srow_col, e->srow_col + d->NumNZs);
    out.val.assign(e->srow_val, e->srow_val + d->NumNZs);
    out.key.assign(e->srow_key, e->srow_key + d->NumNZs);
    propset_free(env_, &e);
    return out;
  };
  auto same = [](const Made& a, const Made& b) {
    return a.start == b.start && a.split == b.split && a.col == b.col && a.val == b.val && a.key == b.key &&
           std::memcmp(&a.work, &b.work, sizeof(double)) == 0;
  };
  auto changes = std::vector<std::function<void()>>{
      [] {},  // the first two: the filling engine and the first reuse
      [] {},
      [&] { ASSERT_EQ(QRXsetdblattrelement(model_, "UB", 2, 40.0), 0); },  // a width: key and order move
      [&] {
        int row = 2, col = 7;
        double v = 25.0;
        ASSERT_EQ(QRXchgcoeffs(model_, 1, &row, &col, &v), 0);
      },
      [&] { types[1] = 'B'; },  // the links' type
  };
  Made last{};
  for (std::size_t k = 0; k < changes.size(); ++k) {
    changes[k]();
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    m = reinterpret_cast<SolverModel*>(model_);
    const Made fresh = make(plain), reused = make(cached);
    EXPECT_TRUE(same(fresh, reused)) << k;
    if (k >= 2) EXPECT_FALSE(same(fresh, last)) << k;  // the change did move the copy
    last = fresh;
  }
  propset_row_cache_free(env_, &cached.l.row_cache);
  EXPECT_EQ(cached.l.row_cache, nullptr);
}
}  // namespace
