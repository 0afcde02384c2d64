// Refused allocations in the heuristics that solve sub-models or keep records: shortest
// rows, dual-information fixing, int2bin, relaxation, lurking bounds and the
// set-partitioning search. Each runs on a fresh state with the k-th allocation refused,
// k sampled over every allocation of a full run: the call returns 10001, or 0 with
// nothing submitted when the refusal hit a step it may give up; nothing is left behind.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dive_models.h"
#include "heur_fixture.h"
#include "heuristics/inttobin.h"
#include "heuristics/lurkheur.h"
#include "heuristics/relax.h"
#include "heuristics/round.h"
#include "heuristics/setpart.h"
#include "heuristics/short.h"
#include "mip/boundset.h"
#include "mip/context.h"
#include "mip/relsolve.h"
#include "mip/tree.h"
#include "quorix_c.h"
#include "runtime/timer.h"

namespace {

using heurtest::HeurTest;
using storetest::Model;

// Chain rows y_k - y_{k+1} <= -1 over continuous columns, one '>' row and filler rows
// over binaries: the relaxation heuristic's candidates (as in its own tests).
Model chain_model() {
  const int n = 8;
  Model m{{-1, -1, -1, 1, 1, 1, 1, 1}, std::vector<double>(n, 0), {1, 1, 1, 10, 10, 10, 10, 10}, "BBBCCCCC", {}};
  for (int k = 0; k < 4; ++k) {
    std::vector<double> a(n, 0);
    a[3 + k] = 1, a[4 + k] = -1;
    m.rows.push_back({a, '<', -1});
  }
  std::vector<double> g(n, 0);
  g[3] = 1;
  m.rows.push_back({g, '>', 0.5});
  for (int i = 0; i < 596; ++i) {
    std::vector<double> a(n, 0);
    a[i % 3] = a[(i + 1) % 3] = 1, a[3] = 1;
    m.rows.push_back({a, '<', 11});
  }
  return m;
}

// Exact covers of three rows, and two columns in no row.
Model covers() {
  return Model{{1, 1, 1, 1, -5, 2},
               std::vector<double>(6, 0),
               std::vector<double>(6, 1),
               "BBBBBB",
               {{{1, 0, 1, 0, 0, 0}, '=', 1}, {{1, 0, 0, 1, 0, 0}, '=', 1}, {{0, 1, 0, 1, 0, 0}, '=', 1}}};
}

class Refusals : public HeurTest {
 protected:
  void TearDown() override {
    release();
    HeurTest::TearDown();
  }
  void release() {
    if (worker_) context_free(menv(), &worker_);
    if (rel_) relsolve_free(menv(), &rel_);
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
  }
  void lurk(int j, double threshold) {
    s_->domain->cut_threshold[j] = threshold;
    s_->domain->cut_value[j] = 0;
    s_->domain->cut_sense[j] = '<';
  }
  Relaxation* rel_ = nullptr;
  WorkerContext* worker_ = nullptr;
};

struct Case {
  const char* name;
  Model model;
  std::function<void()> prepare;  // relaxation, parameters, records
  std::function<int()> run;
};

TEST_F(Refusals, EveryHeuristicFailsCleanly) {
  const auto dm = divetest::dive_models();
  double best = 0;
  const std::vector<Case> cases = {
      {"short", dm[0].model, [&]() { set_result({1, 1, 1.0 / 3, 0}, {0, 0, 0, 0}, 0); },
       [&]() { return short_heuristic(node_, nullptr, &best, nullptr); }},
      {"dual fixing", storetest::small_model(),
       [&]() {
         ASSERT_EQ(relsolve_create(s_, 1, &rel_), 0);
         set_result({0.2, 0.5, 1, 0.9}, {3, 0, 0, -2}, -20);
       },
       [&]() { return round_fix_by_objective_submip(node_, nullptr, rel_, &best, nullptr, 1e9); }},
      {"int2bin", Model{{-1, -1, -1, -1}, {-5, 0, 0, 0}, {10, 10, 1, 8}, "IIII", {{{1, 1, 1, 1}, '<', 3}}},
       [&]() {
         ASSERT_EQ(QRXsetintparam(qenv(), "QUOR_PAR_INT2BINNODES", -1), 0);
         ASSERT_EQ(QRXsetdblparam(qenv(), "Heuristics", 0.5), 0);
         set_result({0.5, 1.5, 0.3, 1.0}, {}, -3.3);
       },
       [&]() { return inttobin_heuristic(node_, nullptr, &best, nullptr, 1e9); }},
      {"relax", chain_model(), []() {},
       [&]() { return relax_heuristic(node_, nullptr, 1e10); }},
      {"lurking bounds", storetest::small_model(),
       [&]() {
         lurk(0, 100);
         lurk(3, 100);
       },
       [&]() { return lurkheur_heuristic(node_, &best, nullptr); }},
      {"set partitioning", covers(), [&]() { ASSERT_EQ(context_create(s_, 1, &worker_, nullptr), 0); },
       [&]() {
         WorkTimer work{};
         return binheur_setpart_search(node_, worker_, &best, &work, 1e9);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const long before = budget_.live.load();
    // A full run: what it allocates, and that it finds a solution to lose.
    setup(c.model);
    c.prepare();
    const long calls0 = budget_.calls.load();
    ASSERT_EQ(c.run(), 0);
    const long total = budget_.calls.load() - calls0;
    EXPECT_GE(tree_solution_count(s_), 1);
    release();
    ASSERT_EQ(budget_.live.load(), before);
    const long stride = std::max(1L, total / 40);
    for (long k = 0; k < total; k += stride) {
      setup(c.model);
      c.prepare();
      if (HasFatalFailure()) return;
      const long start = budget_.calls.load();
      budget_.allowed = k;
      const int rc = c.run();
      budget_.allowed = -1;
      const bool refused = budget_.calls.load() - start > k;
      if (refused) {
        EXPECT_TRUE(rc == 10001 || (rc == 0 && tree_solution_count(s_) == 0)) << "k=" << k << " rc=" << rc;
      } else {
        EXPECT_EQ(rc, 0) << "k=" << k;
      }
      release();
      ASSERT_EQ(budget_.live.load(), before) << "k=" << k;
    }
  }
}

}  // namespace
