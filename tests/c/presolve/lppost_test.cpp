// Primal and bound postsolve on states built by the pushers: one case per record rule,
// in a table, plus the short-buffer wrapper.
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "prep_fixture.h"
#include "presolve/lppost.h"
#include "presolve/preplog.h"

namespace {

using preptest::PrepTest;

struct PostCase {
  const char* name;
  std::vector<double> lb, ub;  // working columns at push time
  std::vector<int> col_map;    // working -> presolved
  std::function<int(SolverEnv*, PresolveWork*)> push;
  std::vector<double> px;      // presolved point
  std::vector<double> expect;  // working point (NAN: the buffer's value, 7 here, stays)
};

class Postsolve : public PrepTest, public ::testing::WithParamInterface<PostCase> {};

TEST_P(Postsolve, Primal) {
  const PostCase& c = GetParam();
  const int n = static_cast<int>(c.lb.size());
  PresolveWork* w = nullptr;
  ASSERT_EQ(preputil_create_working_model(env_, 0, n, 0, 256, 1, &w), 0);
  w->is_mip = 1;
  for (int j = 0; j < n; ++j) {
    w->lb[j] = c.lb[j];
    w->ub[j] = c.ub[j];
  }
  if (c.push) {
    ASSERT_EQ(c.push(env_, w), 0);
  }
  std::vector<int> map = c.col_map;
  PresolveState st{};
  st.work_cols = n;
  st.col_map = map.data();
  st.head = w->stack_head;
  st.infbound = 1e30;
  std::vector<double> x(n, 7.0);
  lppost_uncrush_primal_full(env_, &st, c.px.data(), x.data());
  for (int j = 0; j < n; ++j) {
    const double want = std::isnan(c.expect[j]) ? 7.0 : c.expect[j];
    EXPECT_NEAR(x[j], want, 1e-12) << "column " << j;
  }
  // The wrapper with a shorter buffer gives the same first values.
  std::vector<double> part(n > 1 ? n - 1 : n, 7.0);
  ASSERT_EQ(lppost_uncrush_primal(env_, &st, c.px.data(), part.data(), static_cast<int>(part.size())), 0);
  for (size_t j = 0; j < part.size(); ++j) EXPECT_EQ(part[j], x[j]);
  preputil_free_working_model(env_, &w);
}

const double kNan = NAN;

INSTANTIATE_TEST_SUITE_P(
    Records, Postsolve,
    ::testing::Values(
        PostCase{"EmptyStack", {0, 0, 0}, {1, 1, 1}, {1, -1, 0}, nullptr, {4, 5}, {5, kNan, 4}},
        PostCase{"Fixed", {0, 0}, {9, 9}, {0, -1}, [](SolverEnv* e, PresolveWork* w) {
                   return preputil_push_fixed_column(e, w, 1, 3.5);
                 }, {2}, {2, 3.5}},
        // x1 = 1 + 2 x0.
        PostCase{"Substituted", {0, 0}, {9, 9}, {0, -3}, [](SolverEnv* e, PresolveWork* w) {
                   return preputil_push_affine_substitution(e, w, 1, 0, 2.0, 1.0);
                 }, {3}, {3, 7}},
        // x = 2 + 3 x' (unit scaling of [2, 5]).
        PostCase{"Affine", {2}, {5}, {0}, [](SolverEnv* e, PresolveWork* w) {
                   return preputil_push_affine_column(e, w, 0, 2.0, 3.0);
                 }, {0.5}, {3.5}},
        // x2 = 1 - x0 + 2 x0 x1.
        PostCase{"QuadraticDefinition", {0, 0, -1e30}, {1, 4, 1e30}, {0, 1, -1},
                 [](SolverEnv* e, PresolveWork* w) {
                   const int lc[] = {0}, c1[] = {0}, c2[] = {1};
                   const double lv[] = {-1}, bv[] = {2};
                   return preputil_push_quadratic_definition(e, w, 2, 1.0, 1, lc, lv, 1, c1, c2, bv);
                 }, {0.5, 3}, {0.5, 3, 3.5}},
        PostCase{"Complementary", {0, 0}, {9, 9}, {0, 1}, [](SolverEnv* e, PresolveWork* w) {
                   return preputil_push_record_16(e, w, 0, 1);
                 }, {2, 5}, {0, 3}},
        // Merged m = 5 with the gone column free: kept at its lower bound 0, gone 5.
        PostCase{"ParallelSplit", {0, -1e30}, {10, 1e30}, {0, -1}, [](SolverEnv* e, PresolveWork* w) {
                   return preputil_push_parallel_columns(e, w, 0, 1, 0, 0, -1e30, 10, 1e30, 1.0);
                 }, {5}, {0, 5}},
        // x0 + x1 >= 5 forced with x0 = 2 kept: x1 (lower bound -inf) takes 3.
        PostCase{"ForcingInfiniteBound", {0, -1e30}, {9, 10}, {0, -1}, [](SolverEnv* e, PresolveWork* w) {
                   const int cols[] = {0, 1};
                   const double coefs[] = {1, 1};
                   return preputil_push_forcing_row(e, w, 1, 1, cols, coefs, 5.0);
                 }, {2}, {2, 3}},
        // Already at the rhs with the forced column at its bound: nothing more moves.
        PostCase{"ForcingAtRhs", {0, 3}, {9, 10}, {0, -1}, [](SolverEnv* e, PresolveWork* w) {
                   const int cols[] = {0, 1};
                   const double coefs[] = {1, 1};
                   return preputil_push_forcing_row(e, w, 1, 1, cols, coefs, 5.0);
                 }, {2}, {2, 3}},
        // Newest first: the fixing of x0, pushed after x1 = 2 x0 + 1, is applied before it.
        PostCase{"NewestFirst", {0, 0}, {9, 9}, {-1, -3}, [](SolverEnv* e, PresolveWork* w) {
                   if (int rc = preputil_push_affine_substitution(e, w, 1, 0, 2.0, 1.0); rc != 0) return rc;
                   return preputil_push_fixed_column(e, w, 0, 4.0);
                 }, {}, {4, 9}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(PrepTest, BoundPostsolve) {
  PresolveWork* w = nullptr;
  ASSERT_EQ(preputil_create_working_model(env_, 0, 3, 0, 256, 1, &w), 0);
  w->is_mip = 1;
  ASSERT_EQ(preputil_push_affine_column(env_, w, 0, 5.0, -2.0), 0);           // x0 = 5 - 2 x0'
  ASSERT_EQ(preputil_push_affine_substitution(env_, w, 2, 1, -1.0, 1.0), 0);  // x2 = 1 - x1
  std::vector<int> map = {0, 1, -3};
  PresolveState st{};
  st.work_cols = 3;
  st.col_map = map.data();
  st.head = w->stack_head;
  st.infbound = 1e30;
  const double plb[] = {0, -1e30}, pub[] = {1, 4};
  std::vector<double> lb(3), ub(3);
  lppost_uncrush_bounds_full(env_, &st, plb, pub, lb.data(), ub.data());
  EXPECT_EQ(lb, (std::vector<double>{3, -1e30, -3}));
  EXPECT_EQ(ub, (std::vector<double>{5, 4, 1e30}));
  std::vector<double> l2(2), u2(2);
  ASSERT_EQ(lppost_uncrush_bounds(env_, &st, plb, pub, l2.data(), u2.data(), 2), 0);
  EXPECT_EQ(l2[0], 3.0);
  // A temporary that cannot be had: 10001.
  budget_.allowed = 0;
  EXPECT_EQ(lppost_uncrush_bounds(env_, &st, plb, pub, l2.data(), u2.data(), 2), 10001);
  const double px[] = {0.5, 2};
  EXPECT_EQ(lppost_uncrush_primal(env_, &st, px, l2.data(), 2), 10001);
  budget_.allowed = -1;
  preputil_free_working_model(env_, &w);
}

// The primal postsolve only reads the state: eight threads on one state agree.
TEST_F(PrepTest, PrimalPostsolveFromEightThreads) {
  PresolveWork* w = nullptr;
  ASSERT_EQ(preputil_create_working_model(env_, 0, 5, 0, 256, 1, &w), 0);
  w->is_mip = 1;
  for (int j = 0; j < 5; ++j) w->ub[j] = 10;
  ASSERT_EQ(preputil_push_affine_substitution(env_, w, 1, 0, 2.0, 1.0), 0);
  ASSERT_EQ(preputil_push_affine_column(env_, w, 2, 1.0, 3.0), 0);
  const int cols[] = {0, 3};
  const double coefs[] = {1, 1};
  ASSERT_EQ(preputil_push_forcing_row(env_, w, 1, 1, cols, coefs, 8.0), 0);
  ASSERT_EQ(preputil_push_record_16(env_, w, 2, 4), 0);
  std::vector<int> map = {0, -3, 1, -1, 2};
  PresolveState st{};
  st.work_cols = 5;
  st.col_map = map.data();
  st.head = w->stack_head;
  st.infbound = 1e30;
  const double px[] = {1.5, 2, 4};
  std::vector<double> want(5, 0.0);
  lppost_uncrush_primal_full(env_, &st, px, want.data());
  std::vector<std::vector<double>> got(8, std::vector<double>(5, 0.0));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 200; ++k) lppost_uncrush_primal_full(env_, &st, px, got[t].data());
    });
  for (auto& th : threads) th.join();
  for (const auto& g : got) EXPECT_EQ(g, want);
  EXPECT_EQ(want[1], 4.0);  // 1 + 2 * 1.5
  preputil_free_working_model(env_, &w);
}

}  // namespace
