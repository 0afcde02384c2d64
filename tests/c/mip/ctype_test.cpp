// Column types at set-up: the objective step over the types the detection found.
#include <gtest/gtest.h>

#include "cuts/cut_harness.h"
#include "mip/tree.h"

namespace {

using cutharness::CutHarness;
using cutharness::TestMip;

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
    EXPECT_EQ(h.state()->obj_step, implied ? 3.0 : 0.0) << implied;
  }
}

}  // namespace
