// Column types at set-up: continuous columns made integral by the dual argument, the
// cap on how many it may change, and the objective step over the types found.
#include <gtest/gtest.h>

#include <string>

#include "cuts/cut_harness.h"
#include "mip/boundset.h"
#include "mip/tree.h"
#include "mip_fixture.h"
#include "quorix_c.h"

namespace {

using cutharness::CutHarness;
using cutharness::TestMip;

TEST(ColumnTypes, DualArgumentRoundsACostlyColumnDown) {
  // min 2x1 + 4x2 + 6y, x1 + x2 - y <= 1: y is only pushed down by its cost, and the row
  // keeps it above an integral value, so floor(y) is as good. z (cost -2, in
  // z - x1 <= 0.5) cannot be rounded up: its row's data are no multiples of 1.
  TestMip t;
  t.name = "dual_round";
  t.add_col(2, 0, 1, 'B');     // x1
  t.add_col(4, 0, 1, 'B');     // x2
  t.add_col(6, 0, 7.5, 'C');   // y
  t.add_col(-2, 0, 3, 'C');    // z
  t.add_row({{0, 1}, {1, 1}, {2, -1}}, '<', 1);
  t.add_row({{3, 1}, {0, -1}}, '<', 0.5);
  struct Case {
    int implied, dual;
    char y;
    double y_ub;
  };
  for (const Case& c : {Case{1, 1, 'I', 7.0}, Case{1, 0, 'C', 7.5}, Case{0, 1, 'C', 7.5}}) {
    CutHarness h(t, {{"Cuts", 0}, {"QUOR_PAR_IMPLIEDINT", c.implied}, {"DualReductions", c.dual}});
    const MipState* s = h.state();
    SCOPED_TRACE(testing::Message() << "implied " << c.implied << " dual " << c.dual);
    EXPECT_EQ(s->col_types[2], c.y);
    EXPECT_EQ(s->domain->ub[2], c.y_ub);
    EXPECT_EQ(s->col_types[3], 'C');
    // z, continuous with a cost, leaves the objective without a step.
    EXPECT_EQ(s->obj_step, 0.0);
    EXPECT_EQ(s->model_col_types[2], 'C');
  }
}

TEST(ColumnTypes, ObjectiveStepOverImpliedIntegers) {
  // Costs 3, 6 and 9, the last on a continuous column an equation makes integral: every
  // objective value is a multiple of 3 (the step used to round bounds) once the type
  // detection has run, which is the default; without it z stays continuous.
  TestMip t;
  t.name = "obj_step";
  t.add_col(3, 0, 4, 'I');   // x
  t.add_col(6, 0, 4, 'I');   // w
  t.add_col(9, 0, 20, 'C');  // z = x + 2w
  t.add_row({{2, 1}, {0, -1}, {1, -2}}, '=', 0);
  for (int implied : {1, 0}) {
    CutHarness h(t, {{"Cuts", 0}, {"QUOR_PAR_IMPLIEDINT", implied}});
    EXPECT_EQ(h.state()->col_types[2], implied ? 'I' : 'C') << implied;
    EXPECT_EQ(h.state()->obj_step, implied ? 3.0 : 0.0) << implied;
  }
}

TEST(ColumnTypes, DualArgumentChangesNothingWhenItWouldSwampTheIntegers) {
  // One binary and six continuous columns that could each be rounded down: more than
  // five times the integer count, so all stay continuous (their rounded bounds stay).
  // Costs of 1.5 keep the objective argument out.
  TestMip t;
  t.name = "dual_cap";
  t.add_col(1, 0, 1, 'B');
  for (int j = 0; j < 6; ++j) t.add_col(1.5, 0, 2.5, 'C');
  for (int j = 1; j <= 6; ++j) t.add_row({{0, 1}, {j, -1}}, '<', 0);
  // With a second binary the six are within the cap and all become integral.
  for (int binaries : {1, 2}) {
    TestMip u = t;
    if (binaries == 2) {
      u.name = "dual_cap2";
      u.add_col(0, 0, 1, 'B');
    }
    CutHarness h(u, {{"Cuts", 0}});
    for (int j = 1; j <= 6; ++j) {
      EXPECT_EQ(h.state()->col_types[j], binaries == 1 ? 'C' : 'I') << j;
      EXPECT_EQ(h.state()->domain->ub[j], 2.0) << j;
    }
  }
}

TEST(ColumnTypes, ObjectiveArgumentOverAnEquation) {
  // min 3x + 2y, x + y + s = r, y and s continuous in one row each with integral bounds:
  // with the integer x fixed the row has integral vertices when r is integral, so y can
  // be taken integral (the dual argument cannot: the row is an equation). s has no cost
  // and stays continuous; r = 4.5 gives nothing.
  for (double r : {4.0, 4.5}) {
    TestMip t;
    t.name = "obj_arg";
    t.add_col(3, 0, 4, 'I');   // x
    t.add_col(2, 0, 10, 'C');  // y
    t.add_col(0, 0, 3, 'C');   // s
    t.add_row({{0, 1}, {1, 1}, {2, 1}}, '=', r);
    CutHarness h(t, {{"Cuts", 0}});
    const MipState* st = h.state();
    EXPECT_EQ(st->col_types[1], r == 4.0 ? 'I' : 'C') << r;
    EXPECT_EQ(st->col_types[2], 'C') << r;
    EXPECT_EQ(st->obj_step, r == 4.0 ? 1.0 : 0.0) << r;
  }
}

TEST(ColumnTypes, ObjectiveArgumentNeedsAllRowsAtHand) {
  // The case above with r = 4: rows the search may add later (lazy rows, callbacks) or
  // reductions turned off leave y continuous.
  TestMip t;
  t.name = "obj_closed";
  t.add_col(3, 0, 4, 'I');   // x
  t.add_col(2, 0, 10, 'C');  // y
  t.add_col(0, 0, 3, 'C');   // s
  t.add_row({{0, 1}, {1, 1}, {2, 1}}, '=', 4);
  for (const char* p : {"DualReductions", "LazyConstraints"}) {
    CutHarness h(t, {{"Cuts", 0}, {p, std::string(p) == "DualReductions" ? 0 : 1}});
    EXPECT_EQ(h.state()->col_types[1], 'C') << p;
    EXPECT_EQ(h.state()->col_types[2], 'C') << p;
  }
}

class ColumnTypesQuadratic : public MipTest {};

TEST_F(ColumnTypesQuadratic, ObjectiveArgumentNeedsALinearObjective) {
  // The equation of the case above with min 3x - 3y + y^2: the objective argument's
  // integral vertices say nothing about a curved objective. The optimum y = 1.5,
  // s = 2.5, x = 0 gives -2.25; y taken integral would give -2.
  double obj[] = {3, -3, 0}, lb[] = {0, 0, 0}, ub[] = {4, 10, 3}, val[] = {1, 1, 1}, rhs[] = {4};
  int beg[] = {0, 1, 2}, len[] = {1, 1, 1}, ind[] = {0, 0, 0};
  char sense[] = {'='}, vt[] = "ICC";
  ASSERT_EQ(QRXloadmodel(env_, &model_, "obj_arg_q", 3, 1, QRX_MINIMIZE, 0.0, obj, sense, rhs, beg, len, ind, val, lb,
                         ub, vt, nullptr, nullptr),
            0);
  int qr[] = {1}, qc[] = {1};
  double qv[] = {1};
  ASSERT_EQ(QRXaddqpterms(model_, 1, qr, qc, qv), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  MipState* s = nullptr;
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, nullptr), 0);
  EXPECT_EQ(s->col_types[1], 'C');
  tree_free_mip_state(model()->Env, &s);
  ASSERT_EQ(QRXoptimize(model_), 0);
  double v = 0;
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &v), 0);
  EXPECT_NEAR(v, -2.25, 1e-5);
}

}  // namespace

namespace {

// The second type array, equations taken by fewest general integers first (by row
// within a count): 2y1 + 2y2 = 6 (one magnitude, 6/2 integral) gives y2; x1 + 2w = 3
// (smallest magnitude 1, 3 integral) gives x1, the general of that magnitude; then in
// x1 + x2 + x3 = 4 the last untouched general of magnitude 1 is x3. 3v1 + 2v2 = 7
// (magnitudes differ, the smallest 2) is no candidate. Binaries keep their type, u its
// declared 'C', every slack is 'C'.
TEST(ColumnTypes, RelaxedEquationIntegers) {
  TestMip t;
  t.name = "relax_eq";
  t.add_col(1, 0, 9, 'I');  // 0 x1
  t.add_col(1, 0, 9, 'I');  // 1 x2
  t.add_col(1, 0, 9, 'I');  // 2 x3
  t.add_col(1, 0, 9, 'I');  // 3 y1
  t.add_col(1, 0, 9, 'I');  // 4 y2
  t.add_col(1, 0, 9, 'I');  // 5 w
  t.add_col(1, 0, 9, 'I');  // 6 v1
  t.add_col(1, 0, 9, 'I');  // 7 v2
  t.add_col(1, 0, 1, 'B');  // 8 b
  t.add_col(1, 0, 1, 'C');  // 9 u
  t.add_row({{0, 1}, {1, 1}, {2, 1}}, '=', 4);
  t.add_row({{3, 2}, {4, 2}}, '=', 6);
  t.add_row({{0, 1}, {5, 2}}, '=', 3);
  t.add_row({{6, 3}, {7, 2}}, '=', 7);
  t.add_row({{8, 1}, {9, 1}}, '=', 1);
  CutHarness h(t, {{"Cuts", 0}, {"Presolve", 0}});
  const MipState* s = h.state();
  ASSERT_NE(s->relax_col_types, nullptr);
  EXPECT_EQ(std::string(s->relax_col_types, 10), "CICICIIIBC");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s->relax_col_types[10 + i], 'C') << i;
  // The search's own types are untouched.
  EXPECT_EQ(s->col_types[0], 'I');
  EXPECT_EQ(s->col_types[2], 'I');
}

}  // namespace
