#pragma once
// A MIP state over a small model built through the public interface, its root node
// with bounds and a hand-set optimal relaxation, for the heuristics' unit tests.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mip/node.h"
#include "mip/store_fixture.h"
#include "mip/tree.h"
#include "runtime/malloc.h"

namespace heurtest {

class HeurTest : public storetest::StoreTest {
 protected:
  // The state over m, its root node's bounds set up.
  void setup(const storetest::Model& m) {
    state_of(m);
    node_ = s_->root_node;
    ASSERT_NE(node_, nullptr);
    ASSERT_EQ(node_setup_bounds(node_, nullptr), 0);
    node_->data->keeps_bounds = 1;
  }
  // The root's relaxation: values x (slacks recomputed by the heuristics), reduced
  // costs d, objective f, the fractional integer columns listed.
  void set_result(const std::vector<double>& x, const std::vector<double>& d, double f) {
    const int n = static_cast<int>(x.size()), m = model()->Data->NumConstrs;
    ASSERT_EQ(node_create_result(node_), 0);
    NodeLpResult* r = node_->result;
    node_clear_result(node_);
    r->solution = static_cast<double*>(malloc_calloc(menv(), 2 * static_cast<std::size_t>(n + m) + 1, sizeof(double)));
    r->cand = static_cast<int*>(malloc_calloc(menv(), static_cast<std::size_t>(n) + 1, sizeof(int)));
    ASSERT_NE(r->solution, nullptr);
    std::memcpy(r->solution, x.data(), sizeof(double) * static_cast<std::size_t>(n));
    if (!d.empty()) std::memcpy(r->solution + n + m, d.data(), sizeof(double) * static_cast<std::size_t>(n));
    r->rows = m;
    r->lp_status = kNodeLpOptimal;
    int frac = 0;
    for (int j = 0; j < n; ++j)
      if (s_->col_types[j] != 'C' && std::fabs(x[j] - std::round(x[j])) > 1e-5) r->cand[frac++] = j;
    r->frac_count = r->candidates = frac;
    node_->lp_obj = f;
    node_->status = NodeStatus::Fractional;
  }
  // Runs f with the k-th allocation refused for k = 0, stride, 2 stride, ... until it
  // succeeds (a long run sampled): every refusal must give 10001 and leave as many
  // blocks as it found.
  template <class F>
  void sampled_refusals(F f, long stride) {
    for (long k = 0;; k += stride) {
      const long before = budget_.live.load();
      budget_.allowed = k;
      const int rc = f();
      budget_.allowed = -1;
      if (rc == 0) return;
      ASSERT_EQ(rc, 10001) << "k=" << k;
      ASSERT_EQ(budget_.live.load(), before) << "k=" << k;
    }
  }
  MipNode* node_ = nullptr;
};

}  // namespace heurtest
