// Orientation of binary columns: the hash's clamping, the split and complement cases
// worked by hand (with the postsolve of a complement), the columns never touched, and
// allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "prep_model.h"
#include "presolve/lppost.h"
#include "presolve/preplog.h"
#include "presolve/symmtrans.h"

namespace {

using preptest::Dense;
using preptest::PrepTest;

class SymmTrans : public PrepTest {};

TEST_F(SymmTrans, HashPairRoundsAndClamps) {
  // 256 x is rounded: values closer than 1/512 share a code, 1/256 apart do not.
  EXPECT_EQ(symmtrans_hash_pair(7, 1.0), symmtrans_hash_pair(7, 1.0 + 1e-4));
  EXPECT_NE(symmtrans_hash_pair(7, 1.0), symmtrans_hash_pair(7, 1.0 + 1.0 / 256));
  EXPECT_NE(symmtrans_hash_pair(7, 1.0), symmtrans_hash_pair(8, 1.0));
  // Out of range saturates, NaN counts as 0, infinities saturate.
  EXPECT_EQ(symmtrans_hash_pair(-3, 1e300), symmtrans_hash_pair(-3, 1e12));
  EXPECT_EQ(symmtrans_hash_pair(-3, -1e300), symmtrans_hash_pair(-3, -1e12));
  EXPECT_EQ(symmtrans_hash_pair(-3, std::nan("")), symmtrans_hash_pair(-3, 0.0));
  EXPECT_EQ(symmtrans_hash_pair(-3, std::numeric_limits<double>::infinity()), symmtrans_hash_pair(-3, 1e12));
  EXPECT_EQ(symmtrans_hash_pair(-3, -0.0), symmtrans_hash_pair(-3, 0.0));
}

// x (cost 0) in x + y <= 1 and -x + y <= 0 looks the same mirrored: a new binary x' and
// the row x + x' = 1; the second row becomes x' + y <= 1.
TEST_F(SymmTrans, SelfMirroredColumnIsSplit) {
  preptest::SmallModel m;
  m.rows = {{{0, 1.0}, {1, 1.0}}, {{0, -1.0}, {1, 1.0}}};
  m.sense = "<<";
  m.rhs = {1, 0};
  m.lb = {0, 0};
  m.ub = {1, 5};
  m.obj = {0, 2};
  m.vtype = "BC";
  PresolveWork* w = nullptr;
  ASSERT_EQ(preptest::build_small(env_, m, 1, &w), 0);
  ASSERT_EQ(symmtrans_orient_binaries(env_, w), 0);
  ASSERT_EQ(w->num_cols, 3);
  ASSERT_EQ(w->num_rows, 3);
  EXPECT_EQ(w->extra_count, 1);
  preptest::expect_matrix(w, Dense{{{0, 0}, 1.0}, {{0, 1}, 1.0}, {{1, 2}, 1.0}, {{1, 1}, 1.0},
                                   {{2, 0}, 1.0}, {{2, 2}, 1.0}});
  EXPECT_EQ(w->rhs[0], 1.0);
  EXPECT_EQ(w->rhs[1], 1.0);
  EXPECT_EQ(w->sense[2], '=');
  EXPECT_EQ(w->rhs[2], 1.0);
  EXPECT_EQ(w->vtype[2], 'B');
  EXPECT_EQ(w->lb[2], 0.0);
  EXPECT_EQ(w->ub[2], 1.0);
  EXPECT_EQ(w->obj[2], 0.0);
  EXPECT_EQ(w->stack_head, nullptr);  // a split keeps the meaning of x
  preputil_free_working_model(env_, &w);
}

// min x0 - x1 with x0 - x1 <= 0: x1 mirrored matches x0, so x1 = 1 - x1' and the model
// becomes min x0 + x1' - 1 with x0 + x1' <= 1. Both optima are -1 (x0 = 0, x1 = 1);
// the presolved optimum (0, 0) maps back to (0, 1).
TEST_F(SymmTrans, MirroredMatchIsComplemented) {
  preptest::SmallModel m;
  m.rows = {{{0, 1.0}, {1, -1.0}}};
  m.sense = "<";
  m.rhs = {0};
  m.lb = {0, 0};
  m.ub = {1, 1};
  m.obj = {1, -1};
  m.vtype = "BB";
  PresolveWork* w = nullptr;
  ASSERT_EQ(preptest::build_small(env_, m, 1, &w), 0);
  const double gap_max = w->row_max_act[0], gap_min = w->row_min_act[0];
  ASSERT_EQ(symmtrans_orient_binaries(env_, w), 0);
  EXPECT_EQ(w->extra_count, 0);
  EXPECT_EQ(w->num_cols, 2);
  preptest::expect_matrix(w, Dense{{{0, 0}, 1.0}, {{0, 1}, 1.0}});
  EXPECT_EQ(w->rhs[0], 1.0);
  EXPECT_EQ(w->obj[1], 1.0);
  EXPECT_EQ(w->obj_const, -1.0);
  EXPECT_EQ(w->row_max_act[0], gap_max);
  EXPECT_EQ(w->row_min_act[0], gap_min);
  PresolveState* st = preptest::seal_records(env_, w, {0, 1}, {0});
  const double px[] = {0, 0};
  double x[2] = {-1, -1};
  ASSERT_EQ(lppost_uncrush_primal(env_, st, px, x, 2), 0);
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(x[1], 1.0);
  preputil_free_presolve_state(env_, &st);
  preputil_free_working_model(env_, &w);
}

// Integers in [0, 1], flagged binaries, binaries without entries and models with
// quadratic parts are left as they are.
TEST_F(SymmTrans, ColumnsLeftAlone) {
  struct Case {
    const char* name;
    std::string vtype;
    bool flag;
    bool quad;
    int empty;  // a third binary without entries
  };
  for (const Case& c : {Case{"integer", "IC", false, false, 0}, Case{"flagged", "BC", true, false, 0},
                        Case{"quadratic", "BC", false, true, 0}, Case{"empty", "CC", false, false, 1}}) {
    preptest::SmallModel m;
    m.rows = {{{0, 1.0}, {1, 1.0}}, {{0, -1.0}, {1, 1.0}}};
    m.sense = "<<";
    m.rhs = {1, 0};
    m.lb = {0, 0};
    m.ub = {1, 5};
    m.obj = {0, 2};
    m.vtype = c.vtype;
    if (c.empty) m.lb.push_back(0), m.ub.push_back(1), m.obj.push_back(0), m.vtype += "B";
    PresolveWork* w = nullptr;
    ASSERT_EQ(preptest::build_small(env_, m, 1, &w), 0);
    if (c.flag) w->col_flags[0] = kColSos1;
    if (c.quad) w->has_quad_rows = 1;
    ASSERT_EQ(symmtrans_orient_binaries(env_, w), 0) << c.name;
    w->has_quad_rows = 0;
    EXPECT_EQ(w->num_cols, static_cast<int>(m.lb.size())) << c.name;
    EXPECT_EQ(w->num_rows, 2) << c.name;
    EXPECT_EQ(w->extra_count, 0) << c.name;
    EXPECT_EQ(w->stack_head, nullptr) << c.name;
    preptest::expect_matrix(w, Dense{{{0, 0}, 1.0}, {{0, 1}, 1.0}, {{1, 0}, -1.0}, {{1, 1}, 1.0}});
    preputil_free_working_model(env_, &w);
  }
}

TEST_F(SymmTrans, FailsCleanlyWithoutMemory) {
  each_refusal([&] {
    preptest::SmallModel m;
    m.rows = {{{0, 1.0}, {1, 1.0}, {2, 1.0}}, {{0, -1.0}, {1, 1.0}, {2, -1.0}}};
    m.sense = "<<";
    m.rhs = {1, -1};
    m.lb = {0, 0, 0};
    m.ub = {1, 5, 1};
    m.obj = {0, 2, 0};
    m.vtype = "BCB";
    const long saved = budget_.allowed;
    budget_.allowed = -1;
    PresolveWork* w = nullptr;
    EXPECT_EQ(preptest::build_small(env_, m, 1, &w), 0);
    budget_.allowed = saved;
    const int rc = symmtrans_orient_binaries(env_, w);
    budget_.allowed = -1;
    if (rc == 0) {
      EXPECT_EQ(w->extra_count, 2);
    }
    preputil_free_working_model(env_, &w);
    return rc;
  });
}

}  // namespace
