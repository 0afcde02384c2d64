// Search-state transfer on real searches stopped by NodeLimit: statistics read and set,
// the presolve chain copied level by level, open nodes counted and discarded, and a
// solution offered; the next optimize resumes the search and reaches the optimum.
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "feasible.h"
#include "mip/cutset.h"
#include "mip/mipstate_xfer.h"
#include "mip/node.h"
#include "mip/nodeset.h"
#include "mip/pcostset.h"
#include "mip/solutionset.h"
#include "mip_fixture.h"
#include "netlib_optima.h"
#include "presolve/lppost.h"
#include "presolve/preplog.h"
#include "presolve/serialize.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"

namespace {

constexpr int kStatusNodeLimit = 8;

std::vector<unsigned char> pack(const PresolveState* st) {
  std::vector<unsigned char> b(static_cast<std::size_t>(serialize_presolve_size(st)));
  EXPECT_EQ(serialize_presolve_pack(st, b.data()), 0);
  return b;
}

class XferBase : public MipTest {
 protected:
  // The model searched up to a few nodes, its search kept; false when it closed first.
  bool stop_early(const std::string& name, double nodes) {
    read_miplib(name);
    set_int("Cuts", 0);
    set_dbl("Heuristics", 0);
    // Symmetry fixings would keep one optimum of each orbit: the optimum offered later
    // may lie in another one.
    set_int("Symmetry", 0);
    set_dbl("NodeLimit", nodes);
    EXPECT_EQ(QRXoptimize(model_), 0);
    return integer("Status") == kStatusNodeLimit && top() != nullptr;
  }
  MipState* top() const {
    const SolverModel* m = model()->Presolved ? model()->Presolved : model();
    MipState* s = tree_model_mip(m);
    return s ? s->root : nullptr;
  }
  // The model's optimal vector, from a fresh solve of the same file.
  std::vector<double> optimum(const std::string& name) {
    QRXmodel* other = nullptr;
    EXPECT_EQ(QRXreadmodel(env_, miplib_path(name).c_str(), &other), 0);
    EXPECT_EQ(QRXsetintparam(QRXgetenv(other), "Presolve", -1), 0);
    EXPECT_EQ(QRXoptimize(other), 0);
    int n = 0;
    EXPECT_EQ(QRXgetintattr(other, "NumVars", &n), 0);
    std::vector<double> x(static_cast<std::size_t>(n));
    EXPECT_EQ(QRXgetdblattrarray(other, "X", 0, n, x.data()), 0);
    QRXfreemodel(other);
    return x;
  }
  void finish_at_optimum(const std::string& name) {
    set_dbl("NodeLimit", 1e100);
    ASSERT_EQ(QRXoptimize(model_), 0);
    EXPECT_EQ(integer("Status"), QRX_OPTIMAL);
    const double opt = testdata::miplib_optimum(name);
    EXPECT_NEAR(dbl("ObjVal"), opt, 1e-6 * (1 + std::fabs(opt)));
    EXPECT_EQ(mipcheck::violation(model_), "");
  }
};

class XferTest : public XferBase, public ::testing::WithParamInterface<const char*> {};

TEST_F(XferBase, ModelWithoutRecordOrSearch) {
  k1();
  MipSearchStats st{};
  EXPECT_EQ(mipstate_export_stats(model(), &st), 10005);
  double meters[kMipSearchMeters] = {};
  EXPECT_EQ(mipstate_import_stats(model(), meters, 5, 1, 7), 0);
  int count = 3;
  PresolveState** list = reinterpret_cast<PresolveState**>(&count);
  EXPECT_EQ(mipstate_export_presolve_chain(model(), &count, &list), 10005);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(nodeset_count_nodes_below(model(), &count, 1e100), 10005);
  EXPECT_EQ(nodeset_discard_nodes(model()), 0);
  const double x[] = {1, 1, 0, 0};
  EXPECT_EQ(solutionset_submit_solution(model(), x), 0);

  // A record without a search.
  ASSERT_EQ(QRXoptimize(model_), 0);
  tree_free_mip_state(menv(), &model()->Mip);
  ASSERT_EQ(top(), nullptr);
  ASSERT_EQ(mipstate_export_stats(model(), &st), 0);
  EXPECT_EQ(st.columns, -1);
  EXPECT_EQ(st.objective, dbl("ObjVal"));
  EXPECT_EQ(st.store_bound, st.bound_c);
  EXPECT_EQ(st.cuts, 0);
  EXPECT_EQ(st.tree_start, -1.0);
  EXPECT_EQ(st.var_branch, -1);
  EXPECT_EQ(st.obj_step, 0.0);
  EXPECT_EQ(st.obj_offset, 0.0);
  for (double m : st.meters) EXPECT_EQ(m, 0.0);
}

// Statistics read and set, and the chain of presolve states copied, on a stopped
// search; the search then resumes to its optimum.
struct ChainCase {
  const char* model;
  double nodes;
  int restart;  // QUOR_PAR_MIPLIM 1: restarts after a node count, so the chain grows
};

class XferChain : public XferBase, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(XferChain, StatsAndChainRoundTrip) {
  const ChainCase c = GetParam();
  const std::string name = c.model;
  read_miplib(name);
  set_int("Cuts", 0);
  set_dbl("Heuristics", 0);
  if (c.restart) set_dbl("QUOR_PAR_MIPLIM", 1);
  set_dbl("NodeLimit", c.nodes);
  ASSERT_EQ(QRXoptimize(model_), 0);
  if (integer("Status") != kStatusNodeLimit || !top()) GTEST_SKIP() << name << " closed within the node limit";
  MipState* r = top();
  MipSearchStats st{};
  ASSERT_EQ(mipstate_export_stats(model(), &st), 0);
  const MipState* cur = r->origin ? r->origin : r;
  EXPECT_EQ(st.columns, cur->model->Data->NumVars);
  if (integer("SolCount") > 0) {
    EXPECT_EQ(st.objective, dbl("ObjVal"));
  } else {
    EXPECT_EQ(st.objective, 1e100);
  }
  EXPECT_EQ(st.bound, dbl("ObjBound"));
  EXPECT_EQ(st.nodes, dbl("NodeCount"));
  EXPECT_EQ(st.iterations, dbl("IterCount"));
  // The record's bound is rounded to the objective's step; the open nodes' is not.
  EXPECT_GE(st.store_bound, st.bound_c - 1e-6 * (1 + std::fabs(st.bound_c)));
  EXPECT_LE(st.store_bound, st.bound + 1e-6 * (1 + std::fabs(st.bound)));
  EXPECT_GE(st.tree_start, 0.0);
  EXPECT_GE(st.var_branch, 0);
  double work = 0;
  for (double m : st.meters) {
    EXPECT_GE(m, 0.0);
    work += m;
  }
  EXPECT_GT(work, 0.0);

  // What a distributed run reads with the statistics is in the current level's
  // columns: the pseudocost table and the cuts.
  {
    const std::size_t n2 = 2 * static_cast<std::size_t>(st.columns);
    std::vector<int> counts(n2 + 1);
    std::vector<double> sums(n2 + 1);
    int threshold = 0, reliability = 0;
    double total = 0, maximum = 0;
    EXPECT_EQ(pcostset_export(model(), st.columns, &threshold, &reliability, &total, &maximum, counts.data(), sums.data()), 0);
    EXPECT_EQ(pcostset_import(model(), st.columns, threshold, reliability, counts.data(), sums.data(), total, maximum),
              0);
    int ncuts = -1, *starts = nullptr, *ind = nullptr, *type = nullptr;
    double *val = nullptr, *rhs = nullptr;
    char* sense = nullptr;
    ASSERT_EQ(cutset_export_cuts(menv(), model(), nullptr, 0, &ncuts, &starts, &ind, &val, &sense, &rhs, &type,
                                 nullptr),
              0);
    EXPECT_EQ(ncuts, st.cuts);
    for (int q = 0; q < (ncuts > 0 ? starts[ncuts] : 0); ++q) {
      EXPECT_GE(ind[q], 0);
      EXPECT_LT(ind[q], st.columns);
    }
    for (void* p : {static_cast<void*>(starts), static_cast<void*>(ind), static_cast<void*>(val),
                    static_cast<void*>(sense), static_cast<void*>(rhs), static_cast<void*>(type)})
      malloc_free(menv(), p);
  }

  // Set: counters and meters of the top level, the total work recounted.
  double meters[kMipSearchMeters];
  for (int k = 0; k < kMipSearchMeters; ++k) meters[k] = st.meters[k] + 1000.0 * (k + 1);
  ASSERT_EQ(mipstate_import_stats(model(), meters, st.nodes + 50, st.nodes + 3, st.iterations + 400), 0);
  EXPECT_EQ(r->explored, st.nodes + 50);
  EXPECT_EQ(r->explored_at_restart, st.nodes + 3);
  EXPECT_DOUBLE_EQ(tree_iteration_count(r), st.iterations + 400);
  double sum = 0;
  for (int k = 0; k < kMipSearchMeters; ++k) {
    const double v = meter_current_work(&r->meters[k], nullptr);
    EXPECT_DOUBLE_EQ(v, meters[k]) << k;
    sum += v;
  }
  EXPECT_DOUBLE_EQ(r->summed_work, sum);
  MipSearchStats again{};
  ASSERT_EQ(mipstate_export_stats(model(), &again), 0);
  EXPECT_EQ(again.tree_start, st.nodes + 3);
  for (int k = 0; k < kMipSearchMeters; ++k) EXPECT_DOUBLE_EQ(again.meters[k], meters[k]);

  // The chain: one copy per level, the current level first, each the same record as its
  // level's state and postsolving as it does.
  int count = 0;
  PresolveState** list = nullptr;
  ASSERT_EQ(mipstate_export_presolve_chain(model(), &count, &list), 0);
  int levels = 0;
  for (const MipState* s = cur; s; s = s->parent) ++levels;
  ASSERT_EQ(count, levels);
  if (c.restart) {
    EXPECT_GE(count, 2) << "no restart before the node limit";
  }
  std::mt19937 gen(3);
  int k = 0;
  for (const MipState* s = cur; s; s = s->parent, ++k) {
    ASSERT_EQ(list[k] != nullptr, s->presolve != nullptr) << k;
    if (!s->presolve) continue;
    EXPECT_EQ(pack(list[k]), pack(s->presolve)) << k;
    const int P = s->presolve->n_presolved_cols, C = s->presolve->work_cols;
    std::vector<double> px(static_cast<std::size_t>(std::max(P, 1)));
    for (double& v : px) v = std::uniform_int_distribution<int>(0, 1)(gen);
    std::vector<double> a(static_cast<std::size_t>(C) + 1, 0.0), b = a;
    ASSERT_EQ(lppost_uncrush_primal(menv(), s->presolve, px.data(), a.data(), C), 0);
    ASSERT_EQ(lppost_uncrush_primal(menv(), list[k], px.data(), b.data(), C), 0);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0) << k;
  }
  for (int i = 0; i < count; ++i) preputil_free_presolve_state(menv(), &list[i]);
  malloc_free(menv(), list);

  finish_at_optimum(name);
}

// Open nodes counted below a bound and discarded; a solution offered to the stopped
// search. With its nodes gone the resumed search ends with the offered optimum; with
// them kept it searches on from them.
TEST_P(XferTest, DiscardCountAndSubmit) {
  const std::string name = GetParam();
  const std::vector<double> best = optimum(name);
  for (bool discard : {false, true}) {
    SCOPED_TRACE(discard ? "discarded" : "kept");
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    if (!stop_early(name, 3)) GTEST_SKIP() << name << " closed within the node limit";
    int all = -1, none = -1;
    ASSERT_EQ(nodeset_count_nodes_below(model(), &all, 1e100), 0);
    ASSERT_EQ(nodeset_count_nodes_below(model(), &none, -1e100), 0);
    EXPECT_EQ(none, 0);
    EXPECT_EQ(all, static_cast<int>(top()->nodes->count + top()->nodes->aside_count));
    EXPECT_GT(all, 0);
    if (discard) {
      ASSERT_EQ(nodeset_discard_nodes(model()), 0);
      ASSERT_EQ(nodeset_count_nodes_below(model(), &all, 1e100), 0);
      EXPECT_EQ(all, 0);
      EXPECT_EQ(dbl("TOpen"), 0.0);
      EXPECT_EQ(dbl("OpenNodeCount"), 0.0);
    }
    ASSERT_EQ(solutionset_submit_solution(model(), best.data()), 0);
    finish_at_optimum(name);
  }
}

// Open nodes taken out of one stopped search and read into another of the same model,
// whose own nodes were discarded: the receiver searches on from them to the optimum.
TEST_P(XferTest, NodesMoveBetweenSearches) {
  const std::string name = GetParam();
  if (!stop_early(name, 3)) GTEST_SKIP() << name << " closed within the node limit";
  QRXmodel* giver = model_;
  model_ = nullptr;
  ASSERT_TRUE(stop_early(name, 3));
  SolverModel* g = reinterpret_cast<SolverModel*>(giver);
  const MipState* gr = tree_model_mip(g->Presolved ? g->Presolved : g)->root;
  const int open = gr->nodes->count;
  ASSERT_GT(open, 1);

  // Two of them first: the best two, the store's order kept.
  int count = 2;
  long long bytes = 0;
  void* buffer = nullptr;
  double first = 0;
  ASSERT_EQ(nodeset_export_nodes(g, &count, &bytes, &buffer, &first), 0);
  EXPECT_EQ(count, 2);
  EXPECT_GT(bytes, 0);
  EXPECT_EQ(gr->nodes->count, open - 2);
  for (int q = 0; q < gr->nodes->count; ++q) EXPECT_LE(first, gr->nodes->open[q]->lower_bound);
  ASSERT_EQ(nodeset_discard_nodes(model()), 0);
  ASSERT_EQ(nodeset_import_nodes(model(), bytes, buffer), 0);
  malloc_free(g->Env, buffer);
  // Then the rest.
  count = 1 << 20;
  ASSERT_EQ(nodeset_export_nodes(g, &count, &bytes, &buffer, &first), 0);
  EXPECT_EQ(count, open - 2);
  ASSERT_EQ(nodeset_import_nodes(model(), bytes, buffer), 0);
  malloc_free(g->Env, buffer);
  EXPECT_EQ(top()->nodes->count, open);
  EXPECT_EQ(dbl("TOpen"), open);
  // A record cut short is refused.
  count = 0;
  EXPECT_EQ(nodeset_export_nodes(g, &count, &bytes, &buffer, &first), 0);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(first, -1e100);
  const unsigned char junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_NE(nodeset_import_nodes(model(), sizeof junk, junk), 0);
  QRXfreemodel(giver);

  finish_at_optimum(name);
}

INSTANTIATE_TEST_SUITE_P(Miplib, XferChain,
                         ::testing::Values(ChainCase{"p0033", 3, 0}, ChainCase{"stein27", 3, 0},
                                           ChainCase{"stein27", 150, 1}, ChainCase{"p0033", 60, 1}),
                         [](const auto& info) {
                           return std::string(info.param.model) + (info.param.restart ? "Restarted" : "");
                         });
INSTANTIATE_TEST_SUITE_P(Miplib, XferTest, ::testing::Values("p0033", "stein27"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
