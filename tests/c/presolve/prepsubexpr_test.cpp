// Common sub-expression extraction: the categories and the expression hash, the 30- and
// 60-term example worked by hand (with a postsolve of the reduced model), expressions
// never substituted, and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "prep_model.h"
#include "presolve/lppost.h"
#include "presolve/prepmark.h"
#include "presolve/preplog.h"
#include "presolve/prepsubexpr.h"

namespace {

using preptest::PrepTest;

class PrepSubexpr : public PrepTest {};

TEST_F(PrepSubexpr, TermCategories) {
  const struct {
    char type;
    double a;
    int cat;
  } table[] = {{'I', 2, 2}, {'I', -2, 3}, {'C', 0.5, 4}, {'C', -0.5, 5}, {'B', 1, 0},
               {'B', -1, 1}, {'C', 0.001, -1}, {'I', -0.0005, -1}, {'C', 0.0011, 4}};
  for (const auto& c : table) EXPECT_EQ(prepsubexpr_term_category(c.type, c.a), c.cat) << c.type << " " << c.a;
  for (int k = 0; k < kSubexprCategories; ++k) EXPECT_EQ(kSubexprCategorySign[k], k % 2 == 0 ? 1 : -1);
}

TEST_F(PrepSubexpr, VectorHashAndEquality) {
  const int i1[] = {3, 7}, i2[] = {3, 8};
  const double v1[] = {1.0, 2.5}, v2[] = {1.0, 2.5 + 1e-11}, v3[] = {1.0, 2.6};
  EXPECT_EQ(prepsubexpr_vector_hash(0, nullptr, nullptr), 0u);
  // One entry: 0 x 961 + 3 x 31 = 93, plus 1e6 rounded.
  EXPECT_EQ(prepsubexpr_vector_hash(1, i1, v1), 93u + 1000000u);
  // Values far beyond 2^32 saturate instead of wrapping.
  const double big[] = {1e9};
  EXPECT_EQ(prepsubexpr_vector_hash(1, i1, big), 4294967295u);
  EXPECT_EQ(prepsubexpr_vector_hash(2, i1, v1), prepsubexpr_vector_hash(2, i1, v2));
  EXPECT_EQ(prepsubexpr_vector_equal(2, i1, v1, 2, i1, v2), 0);
  EXPECT_EQ(prepsubexpr_vector_equal(2, i1, v1, 2, i1, v3), 1);
  EXPECT_EQ(prepsubexpr_vector_equal(2, i1, v1, 2, i2, v1), 1);
  EXPECT_EQ(prepsubexpr_vector_equal(2, i1, v1, 1, i1, v1), 1);
}

// 2 x1 + ... + 2 xn + z <= 5 and 3 x1 + ... + 3 xn <= 7 over continuous x in [0, 10]
// and an integer z in [0, 10].
preptest::SmallModel two_rows(int n) {
  preptest::SmallModel m;
  m.rows.resize(2);
  for (int j = 0; j < n; ++j) {
    m.rows[0].push_back({j, 2.0});
    m.rows[1].push_back({j, 3.0});
    m.lb.push_back(0), m.ub.push_back(10), m.obj.push_back(-1);
  }
  m.rows[0].push_back({n, 1.0});
  m.lb.push_back(0), m.ub.push_back(10), m.obj.push_back(-1);
  m.vtype = std::string(n, 'C') + "I";
  m.sense = "<<";
  m.rhs = {5, 7};
  return m;
}

int build(SolverEnv* env, const preptest::SmallModel& m, PresolveWork** w) {
  if (int rc = preptest::build_small(env, m, 1, w); rc != 0) return rc;
  prepmark_set_slot((*w)->marks, 0);
  prepmark_commit_slot((*w)->marks, *w);
  return 0;
}

// Thirty terms save 2 x 29 - 30 - 1 = 27 < 50: nothing happens.
TEST_F(PrepSubexpr, ShortExpressionDoesNotPay) {
  PresolveWork* w = nullptr;
  ASSERT_EQ(build(env_, two_rows(30), &w), 0);
  ASSERT_EQ(prepsubexpr_extract_common_terms(env_, w, nullptr), 0);
  EXPECT_EQ(w->num_cols, 31);
  EXPECT_EQ(w->num_rows, 2);
  EXPECT_EQ(w->row_len[0], 31);
  EXPECT_EQ(w->row_len[1], 30);
  preputil_free_working_model(env_, &w);
}

// Sixty terms save 57: d = 2, the rows become y + z <= 5 and 1.5 y <= 7 (a bound
// y <= 14/3), and 2 x1 + ... + 2 x60 - y = 0 is added.
TEST_F(PrepSubexpr, SixtyTermsBecomeOneColumn) {
  PresolveWork* w = nullptr;
  ASSERT_EQ(build(env_, two_rows(60), &w), 0);
  ASSERT_EQ(prepsubexpr_extract_common_terms(env_, w, nullptr), 0);
  ASSERT_EQ(w->num_cols, 62);
  ASSERT_EQ(w->num_rows, 3);
  const int y = 61, q = 2;
  preptest::Dense expect{{{0, y}, 1.0}, {{0, 60}, 1.0}, {{q, y}, -1.0}};
  for (int j = 0; j < 60; ++j) expect[{q, j}] = 2.0;
  if (w->row_len[1] >= 0) expect[{1, y}] = 1.5;  // when kept, still the singleton
  preptest::expect_matrix(w, expect);
  EXPECT_LT(w->row_len[1], 0);
  EXPECT_EQ(w->vtype[y], 'C');
  EXPECT_EQ(w->sense[q], '=');
  EXPECT_EQ(w->rhs[q], 0.0);
  EXPECT_EQ(w->lb[y], 0.0);
  EXPECT_NEAR(w->ub[y], 14.0 / 3, 1e-9);
  // A presolved point (x = 0.03, z = 1, y = 3.6) maps back to a feasible original point.
  std::vector<int> col_map(62), row_map = {0, -1, 1};
  for (int j = 0; j < 62; ++j) col_map[j] = j;
  PresolveState* st = preptest::seal_records(env_, w, col_map, row_map);
  std::vector<double> px(62, 0.03), x(62, -1);
  px[60] = 1, px[y] = 3.6;
  ASSERT_EQ(lppost_uncrush_primal(env_, st, px.data(), x.data(), 61), 0);
  double r0 = x[60], r1 = 0;
  for (int j = 0; j < 60; ++j) r0 += 2 * x[j], r1 += 3 * x[j];
  EXPECT_LE(r0, 5 + 1e-9);
  EXPECT_LE(r1, 7 + 1e-9);
  EXPECT_EQ(x[60], 1.0);
  preputil_free_presolve_state(env_, &st);
  preputil_free_working_model(env_, &w);
}

// An expression whose every row holds nothing else is left; so are rows of fewer than
// twenty entries, and a category that mixes column types is two categories.
TEST_F(PrepSubexpr, ExpressionsLeftAlone) {
  struct Case {
    const char* name;
    int n;
    bool extra;       // z in the first row
    bool half_ints;   // every other x integer
  };
  for (const Case& c : {Case{"alone", 60, false, false}, Case{"short", 19, true, false},
                        Case{"mixed types", 60, true, true}}) {
    preptest::SmallModel m = two_rows(c.n);
    if (!c.extra) m.rows[0].pop_back();
    if (c.half_ints)
      for (int j = 0; j < c.n; j += 2) m.vtype[j] = 'I';
    PresolveWork* w = nullptr;
    ASSERT_EQ(build(env_, m, &w), 0);
    ASSERT_EQ(prepsubexpr_extract_common_terms(env_, w, nullptr), 0) << c.name;
    EXPECT_EQ(w->num_cols, c.n + 1) << c.name;
    EXPECT_EQ(w->num_rows, 2) << c.name;
    EXPECT_EQ(w->row_len[1], c.n) << c.name;
    preputil_free_working_model(env_, &w);
  }
}

TEST_F(PrepSubexpr, FailsCleanlyWithoutMemory) {
  each_refusal([&] {
    const long saved = budget_.allowed;
    budget_.allowed = -1;
    PresolveWork* w = nullptr;
    EXPECT_EQ(build(env_, two_rows(60), &w), 0);
    budget_.allowed = saved;
    const int rc = prepsubexpr_extract_common_terms(env_, w, nullptr);
    budget_.allowed = -1;
    if (rc == 0) {
      EXPECT_EQ(w->num_cols, 62);
    }
    preputil_free_working_model(env_, &w);
    return rc;
  });
}

}  // namespace
