#pragma once
// Small MIPs for the dive and fallback heuristics, with an independent feasibility
// check of a vector against the rows as the test built them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mip/node.h"
#include "mip/relsolve.h"
#include "mip/store_fixture.h"
#include "model/model.h"

namespace divetest {

// The rows of m hold at x within 1e-6, and the integer columns are integral.
inline void expect_feasible(const storetest::Model& m, const double* x) {
  for (std::size_t j = 0; j < m.obj.size(); ++j) {
    EXPECT_GE(x[j], m.lb[j] - 1e-6);
    EXPECT_LE(x[j], m.ub[j] + 1e-6);
    if (m.types[j] != 'C') {
      EXPECT_NEAR(x[j], std::round(x[j]), 1e-6) << j;
    }
  }
  for (const auto& r : m.rows) {
    double act = 0;
    for (std::size_t j = 0; j < m.obj.size(); ++j) act += r.a[j] * x[j];
    if (r.sense == '<') {
      EXPECT_LE(act, r.rhs + 1e-6);
    } else if (r.sense == '>') {
      EXPECT_GE(act, r.rhs - 1e-6);
    } else {
      EXPECT_NEAR(act, r.rhs, 1e-6);
    }
  }
}

struct DiveModel {
  const char* name;
  storetest::Model model;
};

// max 5a + 4b + 3c + 2d, 3a + 3b + 3c + 2d <= 7 (optimum 9); a two-row equality model
// over general integers; a covering model with a fractional relaxation everywhere.
inline std::vector<DiveModel> dive_models() {
  std::vector<DiveModel> v;
  v.push_back({"knapsack", storetest::Model{{-5, -4, -3, -2}, {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", {{{3, 3, 3, 2}, '<', 7}}}});
  v.push_back({"equalities", storetest::Model{{1, 2, 3, 1, 0.5},
                                   {0, 0, 0, 0, 0},
                                   {5, 5, 5, 3, 10},
                                   "IIIIC",
                                   {{{2, 3, 0, 1, 0}, '=', 7}, {{0, 1, 2, 0, 1}, '=', 6.5}, {{1, 1, 1, 1, 0}, '>', 3}}}});
  v.push_back({"cover", storetest::Model{{3, 2, 4, 3, 2, 5},
                              {0, 0, 0, 0, 0, 0},
                              {1, 1, 1, 1, 1, 1},
                              "BBBBBB",
                              {{{1, 1, 0, 0, 0, 1}, '>', 1},
                               {{0, 1, 1, 0, 0, 0}, '>', 1},
                               {{0, 0, 1, 1, 0, 0}, '>', 1},
                               {{0, 0, 0, 1, 1, 1}, '>', 1},
                               {{1, 0, 0, 0, 1, 0}, '>', 1}}}});
  return v;
}

// Covering the edges of count disjoint cycles of odd length len with at most
// (n + count - 1) / 2 of their n vertices: no binary point (each cycle needs
// (len + 1) / 2, n / 2 + count / 2 in all), though the relaxation (all 1/2) holds and presolve does not settle it. Costs without a common
// step keep the root bound from deciding it.
inline storetest::Model odd_cycles_cover(int count, int len) {
  const int n = count * len;
  const auto N = static_cast<std::size_t>(n);
  storetest::Model m{std::vector<double>(N), std::vector<double>(N, 0), std::vector<double>(N, 1), std::string(N, 'B'), {}};
  for (int j = 0; j < n; ++j) m.obj[static_cast<std::size_t>(j)] = 1 + 0.07 * ((5 * j) % 11);
  for (int c = 0; c < count; ++c)
    for (int i = 0; i < len; ++i) {
      std::vector<double> a(N, 0);
      a[static_cast<std::size_t>(c * len + i)] = a[static_cast<std::size_t>(c * len + (i + 1) % len)] = 1;
      m.rows.push_back({a, '>', 1});
    }
  m.rows.push_back({std::vector<double>(N, 1), '<', (n + count - 1) / 2.0});
  return m;
}

// Solves the root node's relaxation on a relaxation of its own (freed at once), so a
// heuristic sees the real point, reduced costs and duals.
inline void solve_root(MipState* s, MipNode* root) {
  Relaxation* rel = nullptr;
  ASSERT_EQ(relsolve_create(s, 1, &rel), 0);
  const int rc = relsolve_solve_relaxation(root, rel, nullptr);
  relsolve_free(s->model->Env, &rel);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(root->result->lp_status, kNodeLpOptimal);
}

}  // namespace divetest
