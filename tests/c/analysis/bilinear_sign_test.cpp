// The sign test of a quadratic constraint with one quadratic term, case by case.
#include <gtest/gtest.h>

#include <string>

#include "mip/bilinear_sign.h"

namespace {

// One row for the sign test: nlin linear terms, nquad quadratic terms of which the one described
// has coefficient q on columns i and j, a lower bound lb shared by both columns, and the row's
// sense. want is the exact return value.
struct SignCase {
  const char* name;
  int nlin, nquad, i, j;
  double q, lb;
  char sense;
  int want;
};

class BilinearSign : public ::testing::TestWithParam<SignCase> {};

TEST_P(BilinearSign, OneTermDecides) {
  const SignCase& c = GetParam();
  // The term is stored twice so that two_terms, with nquad 2, has a second entry to read.
  const int qrow[] = {c.i, c.i}, qcol[] = {c.j, c.j};
  const double qval[] = {c.q, c.q}, lb[] = {c.lb, c.lb};
  EXPECT_EQ(bilinear_row_sign_test(c.nlin, c.nquad, qrow, qcol, qval, lb, c.sense), c.want);
}

// Neighbouring cases differ in one input: for the concave square, lowering lb from 0 to -1, or
// raising nlin from 0 to 1, turns the answer from 0 to 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, BilinearSign,
    ::testing::Values(SignCase{"two_terms", 0, 2, 0, 1, 1, 0, '<', 0}, SignCase{"no_term", 1, 0, 0, 0, 1, 0, '=', 0},
                      SignCase{"equality_square", 0, 1, 0, 0, 1, 0, '=', 1},
                      SignCase{"product", 0, 1, 0, 1, 1, 0, '<', 1},
                      SignCase{"convex_square", 1, 1, 0, 0, 1, -1, '<', 0},
                      SignCase{"concave_square_nonnegative_alone", 0, 1, 0, 0, -1, 0, '<', 0},
                      SignCase{"concave_square_negative_lb", 0, 1, 0, 0, -1, -1, '<', 1},
                      SignCase{"concave_square_with_linear", 1, 1, 0, 0, -1, 0, '<', 1},
                      SignCase{"greater_positive_with_linear", 1, 1, 0, 0, 2, 0, '>', 1},
                      SignCase{"greater_negative", 1, 1, 0, 0, -2, -1, '>', 0}),
    [](const ::testing::TestParamInfo<SignCase>& info) { return std::string(info.param.name); });

}  // namespace
