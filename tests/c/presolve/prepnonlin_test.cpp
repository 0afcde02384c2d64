// SOS set reductions and semi-continuous columns on small hand-worked models, with the
// pair record of a dropped set undone by postsolve.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prep_model.h"
#include "presolve/lppost.h"
#include "presolve/prepnonlin.h"
#include "runtime/malloc.h"

namespace {

using preptest::PrepTest;
using preptest::SmallModel;
using preptest::WorkOwner;

// Runs two presolve passes on models small enough to solve by hand: one that settles ordered sets
// from the bounds of their members, and one that settles semi-continuous columns. Each case builds
// a working model, calls the pass once and compares return code, bounds, flags and counters with
// the expected values. Where a reduction leaves a record on the stack, the records are sealed and
// postsolve is run to see that the original values come back.
constexpr double kInf = 1e30;

// n columns in [lb_j, ub_j], no rows unless given; costs -1, so that no two-member set
// is dropped as a repairable pair.
SmallModel columns(std::vector<double> lb, std::vector<double> ub, std::string types = "") {
  SmallModel s;
  s.lb = std::move(lb);
  s.ub = std::move(ub);
  s.obj.assign(s.lb.size(), -1.0);
  s.vtype = types.empty() ? std::string(s.lb.size(), 'C') : types;
  return s;
}

class Nonlin : public PrepTest {
 protected:
  // Adds the sets one by one and flags their members last, so that the flags cover all of them
  // before the pass reads or clears any.
  void build(const SmallModel& s, const std::vector<std::pair<int, std::vector<int>>>& sets, WorkOwner* o) {
    ASSERT_EQ(preptest::build_small(env_, s, 1, &o->w), 0);
    for (const auto& [type, members] : sets) {
      const int offs[] = {0, static_cast<int>(members.size())};
      ASSERT_EQ(preputil_add_sos(env_, o->w, 1, &type, offs, members.data()), 0);
    }
    preputil_mark_sos_members(o->w, 0, o->w->num_sos, nullptr);
  }
  // Reads the range between the set's begin and end as it stands after the pass, so trimmed or
  // dropped members no longer show up.
  static std::vector<int> members(const PresolveWork* w, int s) {
    return std::vector<int>(w->sos_member + w->sos_begin[s], w->sos_member + w->sos_end[s]);
  }
};

// A model with one set and the state expected after the pass. With rc other than 0 only the
// reported set is checked, and the remaining fields go unused.
struct SosCase {
  const char* name;
  SmallModel model;
  int type;
  std::vector<int> set;
  int rc;
  // May differ from type: a type-2 set can come out as type 1 when one of its members is decided.
  int type_after;               // 0 removed
  std::vector<int> set_after;   // when live
  std::vector<int> fixed_zero;  // columns fixed at 0
};

class SosSets : public Nonlin, public ::testing::WithParamInterface<SosCase> {};

// Runs the pass once on a single set, then checks the set, the columns fixed by it and the flags
// of all columns.
TEST_P(SosSets, SettlesTheSet) {
  const SosCase& c = GetParam();
  WorkOwner o(env_);
  build(c.model, {{c.type, c.set}}, &o);
  ASSERT_EQ(prepnonlin_sos_pass(env_, o.w, kInf), c.rc);
  // Code 3 means that no point satisfies the set; bad_sos must then name it, here index 0.
  if (c.rc != 0) {
    EXPECT_EQ(o.w->bad_sos, 0);
    return;
  }
  EXPECT_EQ(o.w->sos_type[0], c.type_after);
  EXPECT_EQ(o.w->removed_sos, c.type_after == 0 ? 1 : 0);
  if (c.type_after > 0) {
    EXPECT_EQ(members(o.w, 0), c.set_after);
  }
  for (int j : c.fixed_zero) EXPECT_TRUE(o.w->lb[j] == 0 && o.w->ub[j] == 0) << "column " << j;
  // The bits are exact: members of the live set carry its type's bit, nobody else any.
  for (int j = 0; j < o.w->num_cols; ++j) {
    // Stays 0 when the set was removed, so every column must then have lost both bits, former
    // members included.
    std::uint32_t want = 0;
    if (c.type_after > 0)
      for (int m : c.set_after)
        if (m == j) want = c.type_after == 1 ? kColSos1 : kColSos2;
    EXPECT_EQ(o.w->col_flags[j] & (kColSos1 | kColSos2), want) << "column " << j;
  }
}

const std::vector<double> kZeros5(5, 0.0), kTens5(5, 10.0);
// A lower bound of 1 keeps column j away from zero, which makes it a decided member of the set.
SmallModel five_with_lb(int j, double lb) {
  SmallModel s = columns(kZeros5, kTens5);
  s.lb[static_cast<std::size_t>(j)] = lb;
  return s;
}
// Two decided members: whether the set can still hold depends on its type and on their being
// neighbours.
SmallModel five_with_lbs(int j, int k) {
  SmallModel s = five_with_lb(j, 1);
  s.lb[static_cast<std::size_t>(k)] = 1;
  return s;
}

// Two cases traced. In Type2MiddleDecided member 2 is nonzero, so its only possible partners are 1
// and 3; 0 and 4 are fixed at zero, and as 1 and 3 exclude each other they remain as a type-1 set.
// In Type2KeepsMiddleZero column 0 is trimmed, but column 2 stays although it is held at zero:
// without it 1 and 3 would become neighbours and could both be positive.
INSTANTIATE_TEST_SUITE_P(
    Cases, SosSets,
    ::testing::Values(
        SosCase{"Type1TwoAwayFromZero", five_with_lbs(1, 3), 1, {0, 1, 2, 3, 4}, 3, 0, {}, {}},
        SosCase{"Type1OneDecided", five_with_lb(2, 1), 1, {0, 1, 2, 3, 4}, 0, 0, {}, {0, 1, 3, 4}},
        SosCase{"Type2AdjacentPair", five_with_lbs(1, 2), 2, {0, 1, 2, 3, 4}, 0, 0, {}, {0, 3, 4}},
        SosCase{"Type2SplitPair", five_with_lbs(1, 3), 2, {0, 1, 2, 3, 4}, 3, 0, {}, {}},
        SosCase{"Type2MiddleDecided", five_with_lb(2, 1), 2, {0, 1, 2, 3, 4}, 0, 1, {1, 3}, {0, 4}},
        SosCase{"Type2FirstDecided", five_with_lb(0, 1), 2, {0, 1, 2, 3, 4}, 0, 0, {}, {2, 3, 4}},
        SosCase{"Type2ThreeBecomesType1", columns({0, 0, 0}, {1, 1, 1}), 2, {0, 1, 2}, 0, 1, {0, 2}, {}},
        SosCase{"AllHeldAtZero", columns({0, 0, 0}, {0, 0, 0}), 1, {0, 1, 2}, 0, 0, {}, {}},
        // Ends held at zero are trimmed; a zero in the middle leaves a type-1 set.
        SosCase{"TrimsAndDropsZeros", columns({0, 0, 0, 0, 0}, {0, 1, 0, 1, 1}), 1, {0, 1, 2, 3, 4}, 0, 1, {1, 3, 4},
                {}},
        SosCase{"Type2KeepsMiddleZero", columns({0, 0, 0, 0, 0}, {0, 1, 0, 1, 1}), 2, {0, 1, 2, 3, 4}, 0, 2,
                {1, 2, 3, 4}, {}}),
    [](const auto& i) { return std::string(i.param.name); });

// x, y in [0, 10], costs 0 and 2, x + y <= 5 and x - y = 0: both can drop by the smaller.
SmallModel pair_model() {
  // Lowering x and y by the smaller of the two makes one of them zero, which satisfies the set.
  // From (3, 2) to (1, 0) the row x + y falls from 5 to 1, x - y stays 1 and the cost falls by 4,
  // so nothing gets worse.
  SmallModel s = columns({0, 0, 0}, {10, 10, 10});
  s.rows = {{{0, 1}, {1, 1}}, {{0, 1}, {1, -1}}};
  // One character per row: '<' for the first and '=' for the second, not a single "<=".
  s.sense = "<=";
  s.rhs = {5, 0};
  s.obj = {0, 2, 0};
  return s;
}

// The first case allows the drop; each of the others changes one thing that must prevent it.
TEST_F(Nonlin, PairSetDroppedOnlyWithDualReductions) {
  struct Case {
    const char* name;
    int dual;
    bool second_set;  // x also in {x, z}
    SmallModel model;
    bool dropped;
  };
  SmallModel bad_row = pair_model();
  bad_row.rows[1] = {{0, 1}, {1, -2}};  // x - 2y = 0: the drop changes its activity
  SmallModel negative_cost = pair_model();
  // The two costs still add up to 1, so lowering both would pay off, yet the set is expected to
  // stay: a negative cost on one member is enough.
  negative_cost.obj[0] = -1;
  for (const Case& c : {Case{"On", 1, false, pair_model(), true}, Case{"Off", 0, false, pair_model(), false},
                        Case{"SecondSet", 1, true, pair_model(), false}, Case{"EqualityNotCancelled", 1, false, bad_row, false},
                        Case{"NegativeCost", 1, false, negative_cost, false}}) {
    WorkOwner o(env_);
    ASSERT_EQ(QRXsetintparam(env_, "DualReductions", c.dual), 0);
    std::vector<std::pair<int, std::vector<int>>> sets{{1, {0, 1}}};
    // Lowering x and y together is no longer a matter of one set when x also belongs to another,
    // so the first set is kept.
    if (c.second_set) sets.push_back({1, {0, 2}});
    build(c.model, sets, &o);
    ASSERT_EQ(prepnonlin_sos_pass(env_, o.w, kInf), 0) << c.name;
    EXPECT_EQ(o.w->sos_type[0] == 0, c.dropped) << c.name;
    // The drop is valid only together with its record, as postsolve has to repair the point;
    // without a drop the stack must stay empty.
    EXPECT_EQ(o.w->stack_head != nullptr, c.dropped) << c.name;
    // The scratch array is shared and expected to be all zero between uses, whether or not the set
    // was dropped.
    for (int i = 0; i < o.w->dim.dim; ++i) ASSERT_EQ(o.w->dim.dbl_zero[i], 0.0) << c.name << ": scratch left";
    if (c.dropped) {
      EXPECT_EQ(o.w->col_flags[0], 0u);
      // Postsolve takes the smaller value off both: (3, 3) becomes (0, 0).
      PresolveState* st = preptest::seal_records(env_, o.w, {0, 1, 2}, {0, 1});
      const double px[] = {3, 3, 0};
      // Starts at -1, so that an entry postsolve fails to write cannot pass as the expected 0.
      double x[3] = {-1, -1, -1};
      lppost_uncrush_primal_full(env_, st, px, x);
      EXPECT_EQ(x[0], 0.0);
      EXPECT_EQ(x[1], 0.0);
      preputil_free_presolve_state(env_, &st);
    }
  }
  ASSERT_EQ(QRXsetintparam(env_, "DualReductions", 1), 0);
}

// ---------------------------------------------------------------------------------------
// Semi-continuous columns

TEST_F(Nonlin, SemicontinuousColumnsSettled) {
  // A column is either 0 or at or beyond its threshold, on the threshold's side of zero. With
  // threshold 5, the range [0, 3] leaves only 0, [2, 8] excludes 0 and becomes [5, 8], [0, 8]
  // stays open and [2, 3] has no value at all. Negative thresholds mirror this.
  struct Case {
    const char* name;
    double threshold, lb, ub;
    bool fixed_zero, listed;
    double lb_after, ub_after;
    int rc = 0;  // 3: bounded away from zero with the threshold beyond them, no value is left
  };
  for (const Case& c : {Case{"OnlyZeroFits", 5, 0, 3, true, false, 0, 0},
                        Case{"CannotBeZero", 5, 2, 8, false, false, 5, 8},
                        Case{"NoThreshold", 0, 0, 8, false, false, 0, 8},
                        Case{"Undecided", 5, 0, 8, false, true, 0, 8},
                        Case{"NegativeOnlyZero", -5, -3, 0, true, false, 0, 0},
                        Case{"NegativeCannotBeZero", -5, -8, -2, false, false, -8, -5},
                        Case{"NoValueLeft", 5, 2, 3, false, true, 2, 3, 3},
                        Case{"NegativeNoValueLeft", -5, -3, -2, false, true, -3, -2, 3}}) {
    WorkOwner o(env_);
    SmallModel s = columns({c.lb}, {c.ub});
    // A single row x <= 100, there so that the activity checks at the end have something to
    // follow.
    s.rows = {{{0, 1}}};
    s.sense = "<";
    s.rhs = {100};
    ASSERT_EQ(preptest::build_small(env_, s, 1, &o.w), 0);
    PresolveWork* w = o.w;
    // The list has one zeroed entry and so names column 0. Thresholds are indexed by column, hence
    // the size of the full column capacity.
    w->semicont_cols = static_cast<int*>(malloc_calloc(env_, 1, sizeof(int)));
    w->semicont_threshold = static_cast<double*>(
        malloc_calloc(env_, static_cast<std::size_t>(w->col_capacity), sizeof(double)));
    w->num_semicont = 1;
    w->semicont_threshold[0] = c.threshold;
    w->col_flags[0] |= kColSemicont;
    ASSERT_EQ(prepnonlin_semicont_pass(env_, w, kInf), c.rc) << c.name;
    if (c.rc != 0) EXPECT_EQ(w->bad_col, 0) << c.name;
    // A settled column leaves the list and loses its flag together; when no value is left, both
    // stay and the bounds are unchanged.
    EXPECT_EQ(w->num_semicont, c.listed ? 1 : 0) << c.name;
    EXPECT_EQ((w->col_flags[0] & kColSemicont) != 0, c.listed) << c.name;
    // Length -2 marks the column as fixed and gone from the matrix, as opposed to one with merely
    // tightened bounds.
    EXPECT_EQ(w->col_len[0] == -2, c.fixed_zero) << c.name;
    EXPECT_EQ(w->lb[0], c.lb_after) << c.name;
    EXPECT_EQ(w->ub[0], c.ub_after) << c.name;
    if (c.fixed_zero) {
      // The fix's record brings the column back at 0.
      PresolveState* st = preptest::seal_records(env_, w, {-1}, {0});
      // A start value no case expects, so that the 0 must come from the record.
      double x[1] = {-7};
      lppost_uncrush_primal_full(env_, st, nullptr, x);
      EXPECT_EQ(x[0], 0.0) << c.name;
      preputil_free_presolve_state(env_, &st);
    }
    // The row's activities follow the raised bound.
    if (!c.fixed_zero) {
      // Activities are kept relative to the right-hand side: for the bounds [5, 8] the row gives 8
      // - 100 = -92 at most and 5 - 100 = -95 at least.
      EXPECT_NEAR(w->row_max_act[0], c.ub_after - 100, 1e-12) << c.name;
      EXPECT_NEAR(w->row_min_act[0], c.lb_after - 100, 1e-12) << c.name;
    }
  }
}

}  // namespace
