// Work-area services: distinct values, slot accessors, bank conversion and snapshots.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/malloc.h"
#include "simplex/lpini.h"
#include "simplex/soptwork.h"

namespace {

// Tests small services of the simplex work area without loading a model. The distinct-value
// counter is a plain function tried on a table of arrays; the other tests start from a bare area
// with just its sizes and a few settings, let the service allocate or copy, inspect the fields and
// hand the area to work_release. The double and quad variants of the factor and the bank are kept
// in separate fields, and the tests check that the variant not in use stays empty.
struct DistinctCase {
  std::vector<double> values;
  int want;
};

class CountDistinct : public ::testing::TestWithParam<DistinctCase> {};

TEST_P(CountDistinct, CountsNonzeroValuesUpToEight) {
  const DistinctCase& c = GetParam();
  EXPECT_EQ(sopt_count_distinct(static_cast<int>(c.values.size()), c.values.data()), c.want);
}

// Values are compared exactly: 1 and -1 count as two, and 1e-300 is neither zero nor equal to
// 2e-300. Counting stops at 8, so that answer means eight or more, as the ten-value case shows.
INSTANTIATE_TEST_SUITE_P(
    Values, CountDistinct,
    ::testing::Values(DistinctCase{{}, 0}, DistinctCase{{0, 0, 0}, 0}, DistinctCase{{1, 1, 1, 0}, 1},
                      DistinctCase{{1, -1, 2, 2, 0}, 3}, DistinctCase{{1, 2, 3, 4, 5, 6, 7}, 7},
                      DistinctCase{{1, 2, 3, 4, 5, 6, 7, 7, 1, 0}, 7}, DistinctCase{{1, 2, 3, 4, 5, 6, 7, 8}, 8},
                      DistinctCase{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 8}, DistinctCase{{1e-300, 1e-300, 2e-300}, 2}));

// A bare work area of m rows and n columns, freed with work_release.
SimplexWork* bare_work(int m, int n) {
  // The object is constructed in storage from the runtime allocator because work_release gives it
  // back; it must not be deleted.
  auto* w = ::new (malloc_calloc(nullptr, 1, sizeof(SimplexWork))) SimplexWork();
  w->Rows = m;
  w->Cols = n;
  w->WorkFactor = 1.3;
  w->ZeroTol = 1e-13;
  w->LuInterval = 20;
  w->SimplexAllocs = 1;
  return w;
}

TEST(SoptAccessors, AnswerFromWhicheverFactorExists) {
  // Without a work area, or with one that has no factor yet, the count and the validity answer -1,
  // which keeps them apart from a new factor's 0 updates and a factor that is not valid.
  EXPECT_EQ(sopt_basis_header(nullptr), nullptr);
  EXPECT_EQ(sopt_factor_update_count(nullptr), -1);
  EXPECT_EQ(sopt_factor_state(nullptr), 0);
  EXPECT_EQ(sopt_factor_valid(nullptr), -1);
  for (int precision : {0, 1}) {
    SimplexWork* w = bare_work(3, 2);
    EXPECT_EQ(sopt_basis_header(w), nullptr);
    EXPECT_EQ(sopt_factor_update_count(w), -1);
    EXPECT_EQ(sopt_factor_valid(w), -1);
    w->Precision = precision;
    ASSERT_EQ(sopt_dispatch_factor_alloc(*w), 0);
    // Precision 0 allocates Factor and 1 allocates FactorQ; the pointer of the other type must
    // stay null.
    EXPECT_EQ(precision ? static_cast<void*>(w->Factor) : static_cast<void*>(w->FactorQ), nullptr);
    const int* head = sopt_basis_header(w);
    ASSERT_NE(head, nullptr);
    // Slacks are numbered after the columns, so with two columns the header is 2, 3, 4.
    for (int p = 0; p < 3; ++p) EXPECT_EQ(head[p], 2 + p);  // the all-slack basis
    EXPECT_EQ(sopt_factor_update_count(w), 0);
    EXPECT_EQ(sopt_factor_state(w), 0);
    EXPECT_EQ(sopt_factor_valid(w), 1);
    // The factor can be dropped on its own; the release that follows must cope with both pointers
    // being null.
    work_free_factor(w);
    EXPECT_EQ(w->Factor, nullptr);
    EXPECT_EQ(w->FactorQ, nullptr);
    work_release(&w);
    EXPECT_EQ(w, nullptr);
  }
}

// The bank of one type: five vectors of the right capacity, the accumulator filled
// with 1e-200 and the dense scratch zeroed; converting drops the other bank.
TEST(LpiniBank, ConversionSwapsTheBanks) {
  SimplexWork* w = bare_work(4, 3);
  ASSERT_EQ(lpini_to_double(*w), 0);
  EXPECT_NE(w->Bank.PivotRow.Index, nullptr);
  EXPECT_EQ(w->BankQ.RedCost, nullptr);
  // Seven entries are the 4 rows plus the 3 columns, one for each variable including slacks.
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(w->Bank.PivotRowAccum[k], 1e-200);
    EXPECT_EQ(w->Bank.DenseWork[k], 0.0);
  }
  ASSERT_EQ(lpini_to_quad(*w), 0);
  EXPECT_EQ(w->Bank.RedCost, nullptr);
  EXPECT_EQ(w->Bank.PivotCol.Value, nullptr);
  ASSERT_NE(w->BankQ.WorkVecB.Value, nullptr);
  for (int k = 0; k < 7; ++k) {
    // The expected value is the double 1e-200 widened to quad, not the closest quad to that
    // decimal.
    EXPECT_TRUE(w->BankQ.PivotRowAccum[k] == Quad(1e-200));
    EXPECT_TRUE(w->BankQ.DenseWork[k] == Quad(0));
  }
  work_release(&w);
}

struct SnapCase {
  const char* name;
  int side;
  double primalInfeas, dualInfeas;
  int runState, superCount, dualSuperCount, tempFix, gradeBefore;
  int gradeAfter;  // expected; -1 when nothing is taken
};

class Snapshot : public ::testing::TestWithParam<SnapCase> {};

TEST_P(Snapshot, TakesTheBasisUnlessItIsWorseOrUnsettled) {
  const SnapCase& c = GetParam();
  SimplexWork* w = bare_work(2, 2);
  // One entry for each of the two columns and two slacks. The 9s in snap and the side 7 below are
  // values no case writes, so an untouched snapshot can be told from a copied one.
  int status[4] = {0, -1, 1, -2};
  int snap[4] = {9, 9, 9, 9};
  w->VarStatus = status;
  w->SnapStatus = snap;
  w->PrimalInfeas = c.primalInfeas;
  w->DualInfeas = c.dualInfeas;
  w->RunState = c.runState;
  w->SuperCount = c.superCount;
  w->DualSuperCount = c.dualSuperCount;
  w->TempFixCount = c.tempFix;
  w->SnapGrade = c.gradeBefore;
  w->SnapSide = 7;
  lpini_save_snapshot(*w, c.side);
  if (c.gradeAfter < 0) {
    EXPECT_EQ(w->SnapGrade, c.gradeBefore);
    EXPECT_EQ(snap[0], 9);
  } else {
    EXPECT_EQ(w->SnapGrade, c.gradeAfter);
    EXPECT_EQ(w->SnapSide, c.side);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(snap[k], status[k]);
  }
  // Both arrays live on the stack, so they are detached before work_release can try to free them.
  w->VarStatus = nullptr;
  w->SnapStatus = nullptr;
  work_release(&w);
}

// Side 0 is graded by the primal infeasibility and side 1 by the dual one: 2 when it is zero, 1
// otherwise. So feasible_primal gets 2 despite a dual infeasibility of 5, while worse_than_kept
// reaches only 1 and leaves the kept grade of 2 alone. A DualSuperCount of -1 does not block a
// dual snapshot, but 2 does.
INSTANTIATE_TEST_SUITE_P(
    Rules, Snapshot,
    ::testing::Values(SnapCase{"feasible_primal", 0, 0, 5, 0, 0, 0, 0, 0, 2},
                      SnapCase{"infeasible_dual", 1, 0, 5, 0, 0, 0, 0, 0, 1},
                      SnapCase{"worse_than_kept", 0, 1, 0, 0, 0, 0, 0, 2, -1},
                      SnapCase{"run_state_high", 0, 0, 0, 5, 0, 0, 0, 0, -1},
                      SnapCase{"primal_superbasics", 0, 0, 0, 0, 3, 0, 0, 0, -1},
                      SnapCase{"dual_superbasics_pending", 1, 0, 0, 0, 3, 2, 0, 0, -1},
                      SnapCase{"dual_superbasics_gone", 1, 0, 0, 0, 0, -1, 0, 0, 2},
                      SnapCase{"temporary_fixes", 1, 0, 0, 0, 0, 0, 1, 0, -1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
