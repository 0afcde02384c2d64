// The global domain: tightening of columns and slacks, cutoff-dependent bound and
// pair records, the implied-bound list (chains, cleaning, the closed bit, fixed pairs,
// binaries fixed by implications, best bounds at a point, variable-upper-bound
// binaries) and refused allocations.
#include <cmath>
#include <string>
#include <vector>

#include "presolve/propset.h"
#include "mip/boundset.h"
#include "mip/solutionset.h"
#include "store_fixture.h"

namespace {

using storetest::StoreTest;

constexpr double kInf = 1e100;

// x0, x1 binary; x2 continuous [0, 10]; x3 integer [0, 10]; x4 continuous [0, inf) in
// no row. One row: x2 + x3 <= 12 (its slack is variable 5).
storetest::Model domain_model() {
  return {{1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}, {1, 1, 10, 10, kInf}, "BBCIC", {{{0, 0, 1, 1, 0}, '<', 12}}};
}

class DomainTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The continuous columns stay continuous, bounds unrounded (the type detection
    // would make them integral).
    ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_IMPLIEDINT", 0), 0);
    state_of(domain_model());
  }
  GlobalDomain* g() const { return s_->domain; }
  void set_cutoff(double c) { s_->root->pool->cutoff = c; }
  // The chain of (binary, side) as entry numbers.
  std::vector<int> chain(int y, int side) const {
    std::vector<int> out;
    for (int k = g()->head_by_binary[side][y]; k >= 0; k = g()->imp[k].next_by_binary) out.push_back(k);
    return out;
  }
  int add(int y, int s, int x, char sense, double v) { return boundset_add_implied_bound(s_, y, s, x, sense, v); }
};

// ---- Tightening ----

struct TightenCase {
  const char* name;
  int var;
  char sense;
  double value;
  double lb, ub;  // of var afterwards
  int infeasible;
};

class Tighten : public DomainTest, public ::testing::WithParamInterface<TightenCase> {};

TEST_P(Tighten, ColumnsAndSlacks) {
  const TightenCase& c = GetParam();
  EXPECT_EQ(boundset_tighten_bound(s_, c.var, c.sense, nullptr, c.value), c.infeasible);
  EXPECT_EQ(boundset_is_infeasible(g()), c.infeasible);
  if (!c.infeasible) {
    EXPECT_EQ(g()->lb[c.var], c.lb);
    EXPECT_EQ(g()->ub[c.var], c.ub);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Domain, Tighten,
    ::testing::Values(TightenCase{"upper", 2, '<', 4, 0, 4, 0}, TightenCase{"lower", 3, '>', 2, 2, 10, 0},
                      // Exactly 1e-6 is no change; just beyond it is.
                      TightenCase{"upper_by_1e_6", 2, '<', 10 - 1e-6, 0, 10, 0},
                      TightenCase{"upper_beyond_1e_6", 2, '<', 10 - 2e-6, 0, 10 - 2e-6, 0},
                      TightenCase{"looser_ignored", 2, '>', -5, 0, 10, 0},
                      TightenCase{"slack", 5, '<', 5, 0, 5, 0},
                      TightenCase{"crossing", 3, '<', -1, 0, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DomainTest, PropagationFollowsATightening) {
  // x2 + x3 <= 12 with x2 >= 9 leaves x3 <= 3; nothing moves before propagation.
  ASSERT_EQ(boundset_tighten_bound(s_, 2, '>', nullptr, 9), 0);
  EXPECT_EQ(g()->ub[3], 10);
  ASSERT_EQ(boundset_propagate(s_, nullptr), 0);
  EXPECT_NEAR(g()->ub[3], 3, 1e-9);
  EXPECT_NEAR(g()->ub[5], 3, 1e-9);  // the slack: 12 - 9 at most
}

// ---- Cutoff records ----

struct CutoffCase {
  const char* name;
  double cutoff;
  double ub3;  // x3's upper bound after applying
};

class CutoffRecords : public DomainTest, public ::testing::WithParamInterface<CutoffCase> {};

// x3 <= 4 once the cutoff is below 5.
TEST_P(CutoffRecords, AppliedOnlyBelowTheThreshold) {
  const CutoffCase& c = GetParam();
  int improved = 0;
  boundset_record_cutoff_bound(s_, 3, '<', &improved, 5.0, 4.0);
  EXPECT_EQ(improved, 1);
  set_cutoff(c.cutoff);
  EXPECT_EQ(boundset_apply_cutoff_bounds(s_, 0, nullptr), 0);
  EXPECT_EQ(g()->ub[3], c.ub3);
}

INSTANTIATE_TEST_SUITE_P(Domain, CutoffRecords,
                         ::testing::Values(CutoffCase{"none", kInf, 10}, CutoffCase{"at", 5.0, 10},
                                           CutoffCase{"within_1e_9", 5.0 - 1e-9, 10},
                                           CutoffCase{"below", 4.99, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DomainTest, CutoffRecordsOnlyRise) {
  int improved = 0;
  boundset_record_cutoff_bound(s_, 2, '<', &improved, 5.0, 4.0);
  boundset_record_cutoff_bound(s_, 2, '<', &improved, 5.1, 3.0);  // a small rise: kept, not counted
  boundset_record_cutoff_bound(s_, 2, '<', &improved, 4.0, 1.0);  // lower: ignored
  EXPECT_EQ(improved, 1);
  EXPECT_EQ(g()->cut_threshold[2], 5.1);
  EXPECT_EQ(g()->cut_value[2], 3.0);
  boundset_record_cutoff_bound(s_, 2, '<', &improved, 10.0, 2.0);
  EXPECT_EQ(improved, 2);
  // Branching: a child x2 >= 2.6 is infeasible below the threshold of x2 <= 2.
  EXPECT_EQ(boundset_branch_cutoff_threshold(g(), 2, '>', 2.6), 10.0);
  EXPECT_EQ(boundset_branch_cutoff_threshold(g(), 2, '>', 2.4), kNoCutoffRecord);
  EXPECT_EQ(boundset_branch_cutoff_threshold(g(), 2, '<', 0), kNoCutoffRecord);
}

struct PairCase {
  const char* name;
  int col;
  double slope;
  double cutoff;
  double ub;  // of col afterwards
};

class PairRecords : public DomainTest, public ::testing::WithParamInterface<PairCase> {};

// x_col - lb <= (cutoff - 1) / slope.
TEST_P(PairRecords, StepsAndRefusals) {
  const PairCase& c = GetParam();
  int improved = 0;
  boundset_record_cutoff_bound_pair(s_, c.col, '<', &improved, 1.0, c.slope);
  set_cutoff(c.cutoff);
  ASSERT_EQ(boundset_apply_cutoff_bounds(s_, 0, nullptr), 0);
  EXPECT_FALSE(boundset_is_infeasible(g()));
  EXPECT_NEAR(g()->ub[c.col], c.ub, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Domain, PairRecords,
    ::testing::Values(PairCase{"continuous", 2, 1.0, 5.0, 4.0 / (1 - 1e-6)},
                      PairCase{"integer_rounds_down", 3, 1.0, 5.0, 4.0},
                      PairCase{"beyond_range", 2, 1.0, 20.0, 10.0},
                      // A slope at most 2e-6 is refused: no record, the domain untouched.
                      PairCase{"flat_slope", 2, 2e-6, 1.0, 10.0},
                      PairCase{"zero_slope", 2, 0.0, 1.0, 10.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DomainTest, PairRecordsWithoutAStepAreSkipped) {
  // Records that slipped in unsound: a slope no larger than the margin, and a step
  // that is not a number (infinite base and cutoff).
  g()->pair_base[2] = 1.0;
  g()->pair_slope[2] = 1e-6;
  g()->pair_sense[2] = '<';
  g()->pair_base[3] = HUGE_VAL;
  g()->pair_slope[3] = 1.0;
  g()->pair_sense[3] = '<';
  set_cutoff(HUGE_VAL);
  ASSERT_EQ(boundset_apply_cutoff_bounds(s_, 0, nullptr), 0);
  EXPECT_FALSE(boundset_is_infeasible(g()));
  EXPECT_EQ(g()->ub[2], 10);
  EXPECT_EQ(g()->ub[3], 10);
}

// ---- Implied bounds ----

TEST_F(DomainTest, ChainsListEntriesAndCleaningKeepsTheTighter) {
  ASSERT_EQ(add(0, 1, 2, '<', 5), 0);   // 0: x0 = 1 -> x2 <= 5
  ASSERT_EQ(add(0, 1, 2, '<', 3), 0);   // 1: tighter duplicate of 0
  ASSERT_EQ(add(0, 0, 3, '>', 2), 0);   // 2: x0 = 0 -> x3 >= 2
  ASSERT_EQ(add(1, 1, 2, '<', 12), 0);  // 3: useless (x2 <= 10 already)
  ASSERT_EQ(add(0, 1, 3, '<', 6), 0);   // 4
  EXPECT_EQ(chain(0, 1), (std::vector<int>{4, 1, 0}));  // newest first before cleaning
  ASSERT_EQ(boundset_clean_implied_bounds(s_), 0);
  ASSERT_EQ(g()->imp_count, 3);
  // Survivors in order: x2 <= 3, x3 >= 2, x3 <= 6; chains ascending.
  EXPECT_EQ(g()->imp[0].bound, 3);
  EXPECT_EQ(g()->imp[1].col, 3);
  EXPECT_EQ(g()->imp[2].bound, 6);
  EXPECT_EQ(chain(0, 1), (std::vector<int>{0, 2}));
  EXPECT_EQ(chain(0, 0), (std::vector<int>{1}));
  EXPECT_EQ(chain(1, 1), (std::vector<int>{}));
  EXPECT_EQ(g()->head_by_col[1][2], 0);
  EXPECT_FALSE(boundset_implied_list_closed(s_));
  // Reading entry 0 (side 1): x2 <= 10 + (3 - 10) x0.
  int y = 0;
  double coef = 0, constant = 0;
  EXPECT_EQ(boundset_get_implied_bound(s_, 0, &y, &coef, &constant), 1);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(coef, -7);
  EXPECT_EQ(constant, 10);
  EXPECT_EQ(boundset_get_implied_bound(s_, -1, &y, &coef, &constant), 0);
  EXPECT_EQ(y, -1);
}

TEST_F(DomainTest, ImplicationsThatSayNothingAreNotStored) {
  ASSERT_EQ(add(0, 1, 2, '<', 2e8), 0);   // |v| > 1e8
  ASSERT_EQ(add(0, 1, 4, '<', 3), 0);     // x4 has no finite upper bound
  EXPECT_EQ(g()->imp_count, 0);
  ASSERT_EQ(add(0, 1, 4, '>', 3), 0);     // its lower bound is finite
  EXPECT_EQ(g()->imp_count, 1);
}

TEST_F(DomainTest, ClosedListTakesOnlyViolatedImplications) {
  g()->imp_limit = 2 + g()->n;  // cleaning closes the list at two entries
  ASSERT_EQ(add(0, 1, 2, '<', 5), 0);
  ASSERT_EQ(add(1, 1, 3, '<', 5), 0);
  ASSERT_EQ(boundset_clean_implied_bounds(s_), 0);
  ASSERT_TRUE(boundset_implied_list_closed(s_));
  // At x0 = 1, x2 = 8: x2 <= 5 is violated; x3 <= 5 at x1 = 1, x3 = 4 is not.
  const double p[] = {1, 1, 8, 4, 0, 0};
  g()->point = p;
  ASSERT_EQ(add(1, 1, 3, '<', 5), 0);
  EXPECT_EQ(g()->imp_count, 2);
  ASSERT_EQ(add(0, 1, 2, '<', 6), 0);
  EXPECT_EQ(g()->imp_count, 3);
}

TEST_F(DomainTest, WithoutImpliedBoundsOnlyViolatedOnesEnterOneAtATime) {
  tree_free_mip_state(menv(), &s_);
  ASSERT_EQ(QRXsetintparam(qenv(), "QUOR_PAR_NOIMPLIED", 1), 0);
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
  ASSERT_EQ(g()->imp_limit, 0);
  ASSERT_EQ(add(0, 1, 2, '<', 5), 0);  // no point: never violated
  EXPECT_EQ(g()->imp_count, 0);
  const double p[] = {1, 1, 8, 8, 0, 0};
  g()->point = p;
  ASSERT_EQ(add(0, 1, 2, '<', 5), 0);
  ASSERT_EQ(add(1, 1, 3, '<', 9), 0);  // 8 <= 9: not violated
  ASSERT_EQ(add(1, 1, 3, '<', 5), 0);
  EXPECT_EQ(g()->imp_count, 2);
  EXPECT_EQ(g()->imp_limit, 2);
}

TEST_F(DomainTest, FixedPairsAreDroppedAndImplicationsFixBinaries) {
  ASSERT_EQ(add(0, 1, 2, '<', 2), 0);  // x0 = 1 -> x2 <= 2
  ASSERT_EQ(add(1, 0, 3, '>', 4), 0);  // x1 = 0 -> x3 >= 4
  ASSERT_EQ(add(1, 1, 3, '<', 9), 0);
  // x2 >= 3 contradicts x0 = 1; x3 <= 3 contradicts x1 = 0.
  ASSERT_EQ(boundset_tighten_bound(s_, 2, '>', nullptr, 3), 0);
  ASSERT_EQ(boundset_tighten_bound(s_, 3, '<', nullptr, 3), 0);
  ASSERT_EQ(boundset_fix_binaries_by_implications(s_, nullptr), 0);
  EXPECT_EQ(g()->ub[0], 0);
  EXPECT_EQ(g()->lb[1], 1);
  // Fix x3 too: the pairs (x1, x3) have both ends fixed.
  ASSERT_EQ(boundset_tighten_and_propagate(s_, 3, '>', nullptr, 3), 0);
  boundset_drop_fixed_implied_bounds(s_);
  ASSERT_EQ(g()->imp_count, 1);
  EXPECT_EQ(g()->imp[0].col, 2);
  EXPECT_EQ(chain(0, 1), (std::vector<int>{0}));
  EXPECT_EQ(chain(1, 0), (std::vector<int>{}));
}

TEST_F(DomainTest, BestImpliedBoundsAtAPoint) {
  ASSERT_EQ(add(0, 1, 2, '<', 2), 0);  // at x0 = 0.5: 10 x 0.5 + 2 x 0.5 = 6
  ASSERT_EQ(add(1, 0, 2, '<', 0), 0);  // side 0 at x1 = 0.25: 10 x 0.25 = 2.5, the best
  ASSERT_EQ(add(1, 0, 3, '>', 8), 0);  // side 0 at x1 = 0.25: 0 x 0.25 + 8 x 0.75 = 6
  const double p[] = {0.5, 0.25, 0, 0, 0, 0};
  std::vector<int> lo(6), up(6);
  ASSERT_EQ(boundset_best_implied_bounds(s_, p, lo.data(), up.data(), 0), 0);
  EXPECT_EQ(up[2], 1);
  EXPECT_EQ(lo[3], 2);
  EXPECT_EQ(lo[2], -1);
  EXPECT_EQ(up[3], -1);
}

TEST_F(DomainTest, VariableUpperBoundBinaries) {
  ASSERT_EQ(add(0, 0, 2, '<', 0), 0);  // x0 = 0 -> x2 <= 0
  ASSERT_EQ(add(1, 0, 2, '<', 0), 0);  // x1 = 0 -> x2 <= 0
  ASSERT_EQ(add(1, 0, 3, '<', 1), 0);  // not a variable upper bound (v = 1)
  std::vector<int> map(5);
  boundset_map_vub_binaries(s_, map.data(), 5);
  EXPECT_EQ(map, (std::vector<int>{-1, -1, 1, -1, -1}));
  std::vector<int> pick(5);
  std::vector<double> pv(5);
  int count = 0;
  const double value[] = {0.25, 0.5, 0, 0, 0};
  boundset_pick_vub_binaries(s_, value, pick.data(), pv.data(), 5, &count);
  EXPECT_EQ(pick[2], 0);
  EXPECT_EQ(count, 1);
  std::vector<int> got(5, -1);
  const double q[] = {0, 0, 0, 0, 0};
  const int excl[] = {5, -1, -1, -1, -1};  // x0 excluded
  count = 0;
  boundset_collect_vub_binaries(s_, q, excl, got.data(), 5, &count);
  EXPECT_EQ(got[2], 1);
  EXPECT_EQ(count, 1);
}

// ---- Allocation ----

TEST_F(DomainTest, RefusedAllocations) {
  boundset_free_domain(menv(), &s_->domain);
  each_refusal([&] { return boundset_create_domain(s_, nullptr); }, [&] { EXPECT_EQ(s_->domain, nullptr); });
  ASSERT_NE(s_->domain, nullptr);
  for (int k = 0; k < 10; ++k) ASSERT_EQ(add(0, 1, 2, '<', 9 - 0.1 * k), 0);
  ASSERT_EQ(g()->imp_capacity, 10);
  each_refusal([&] { return add(0, 1, 3, '<', 5); }, [&] {
    EXPECT_EQ(g()->imp_count, 10);
    EXPECT_EQ(chain(0, 1).size(), 10u);
  });
  EXPECT_EQ(g()->imp_count, 11);
  each_refusal([&] { return boundset_clean_implied_bounds(s_); }, [&] { EXPECT_EQ(g()->imp_count, 11); });
  EXPECT_EQ(g()->imp_count, 2);
}

}  // namespace
