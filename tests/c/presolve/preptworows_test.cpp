// The main presolve's two-row pass on small list-form working models worked by hand,
// and the LP presolve's dual row removal.
#include <gtest/gtest.h>

#include "prep_model.h"
#include "presolve/lpprecs.h"
#include "presolve/preptworows.h"

namespace {

using preptest::PrepTest;
using preptest::SmallModel;
using preptest::WorkOwner;

constexpr double kInf = 1e30;

class TwoRowPass : public PrepTest {
 protected:
  // Builds a MIP working model (all rows current) and runs the pass in mode 1.
  int run(const SmallModel& s, WorkOwner* o, int is_mip = 1) {
    if (int rc = preptest::build_small(env_, s, is_mip, &o->w); rc != 0) return rc;
    prepmark_set_slot(o->w->marks, 2);
    prepmark_commit_slot(o->w->marks, o->w);
    return preptworows_two_row_bounds(o->w, env_, nullptr, 1);
  }
};

TEST_F(TwoRowPass, RedundantPartnerGoes) {
  // x + y <= 1 keeps x + y + z within 2 <= 3 on [0, 1]^3.
  WorkOwner o(env_);
  ASSERT_EQ(run({{{{0, 1}, {1, 1}}, {{0, 1}, {1, 1}, {2, 1}}}, "<<", {1, 3}, {0, 0, 0}, {1, 1, 1}, {}, "CCC"}, &o), 0);
  EXPECT_EQ(o.w->row_len[0], 2);
  EXPECT_EQ(o.w->row_len[1], -2);
  EXPECT_EQ(o.w->col_len[2], 0);
  EXPECT_EQ(o.w->removed_rows, 1);
}

TEST_F(TwoRowPass, RowsSharingOneColumnAreNeverPaired) {
  // y <= 0.5 through the first row would make the second redundant, but they share y only.
  WorkOwner o(env_);
  ASSERT_EQ(run({{{{0, 1}, {1, 1}}, {{1, 1}, {2, 1}}}, "<<", {0.5, 1.6}, {0, 0, 0}, {1, 1, 1}, {}, "CCC"}, &o), 0);
  EXPECT_EQ(o.w->row_len[1], 2);
}

TEST_F(TwoRowPass, ForcedPartnerEqualityIsInfeasible) {
  // x + y <= 1 leaves x + y + z at most 2 < 3.
  WorkOwner o(env_);
  EXPECT_EQ(run({{{{0, 1}, {1, 1}}, {{0, 1}, {1, 1}, {2, 1}}}, "<=", {1, 3}, {0, 0, 0}, {1, 1, 1}, {}, "CCC"}, &o), 3);
  EXPECT_EQ(o.w->bad_row, 0);
  EXPECT_EQ(o.w->bad_row2, 1);
}

TEST_F(TwoRowPass, BoundsOfOtherColumns) {
  struct Case {
    const char* name;
    char sense;
    double rhs, zlo, zup;
    double want_lo, want_up;
  };
  // Row 0: x + y <= 1 on [0, 1]^2. Row 1: x + y + z (sense) rhs: where x + y <= 1, z must
  // make up the rest. An improvement of 100 FeasibilityTol or less is not applied, nor a
  // bound beyond 1e8.
  for (const Case& c : {Case{"LowerFromEquality", '=', 2, 0, 10, 1, 10},
                        Case{"TooSmallToApply", '=', 1 + 5e-5, 0, 10, 0, 10}}) {
    WorkOwner o(env_);
    ASSERT_EQ(run({{{{0, 1}, {1, 1}}, {{0, 1}, {1, 1}, {2, 1}}}, std::string("<") + c.sense, {1, c.rhs}, {0, 0, c.zlo},
                   {1, 1, c.zup}, {}, "CCC"},
                  &o),
              0)
        << c.name;
    EXPECT_NEAR(o.w->lb[2], c.want_lo, 1e-12) << c.name;
    EXPECT_NEAR(o.w->ub[2], c.want_up, 1e-12) << c.name;
  }
  // x + y >= 1 and x + y + z <= K with z free: z <= K - 1, unless that is 1e8 or more.
  for (double K : {5.0, 2e8 + 1}) {
    WorkOwner o(env_);
    ASSERT_EQ(run({{{{0, -1}, {1, -1}}, {{0, 1}, {1, 1}, {2, 1}}}, "<<", {-1, K}, {0, 0, -kInf}, {1, 1, kInf}, {}, "CCC"},
                  &o),
              0);
    if (K < 1e8) {
      EXPECT_NEAR(o.w->ub[2], K - 1, 1e-9);
    } else {
      EXPECT_GE(o.w->ub[2], kInf);
    }
  }
}

TEST_F(TwoRowPass, CoefficientsOfBinaries) {
  // x + y <= 1 (continuous on [0, 1]); x + y + 3 b <= 3 with b binary: where the first
  // row holds the second's maximum exceeds its rhs by 1 only, so b's coefficient drops to
  // 1 and the right-hand side to 1 (b = 1 still forces x + y <= 0).
  WorkOwner o(env_);
  ASSERT_EQ(run({{{{0, 1}, {1, 1}}, {{0, 1}, {1, 1}, {2, 3}}}, "<<", {1, 3}, {0, 0, 0}, {1, 1, 1}, {}, "CCB"}, &o), 0);
  EXPECT_DOUBLE_EQ(o.w->rhs[1], 1);
  double coef = 0;
  for (const MatrixNode* n = o.w->row_head[1]; n; n = n->next_in_row)
    if (n->col == 2) coef = n->value;
  EXPECT_DOUBLE_EQ(coef, 1);
  EXPECT_EQ(o.w->modified_coefs, 1);
}

}  // namespace
