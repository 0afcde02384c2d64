// The global domain's engine reading its search: the cut pool's indexed rows (joining
// and leaving by version), the clique table, the implied-bound list with its reverse
// implications, and the root reduced-cost row built from relaxation duals.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "presolve/propset.h"
#include "mip/boundset.h"
#include "mip/cliqueset.h"
#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/solutionset.h"
#include "mip/store_fixture.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"

namespace {

using storetest::StoreTest;

constexpr double kInf = 1e100;

// x0, x1, x4 binary; x2 continuous [0, 10]; x3 integer [0, 10]. One row:
// x2 + x3 <= 12.
storetest::Model links_model() {
  return {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {1, 1, 10, 10, 1}, "BBCIB", {{{0, 0, 1, 1, 0}, '<', 12}}};
}

class LinksTest : public StoreTest {
 protected:
  // Without dual reductions: the zero objective would let dual tightening fix columns.
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(QRXsetintparam(env_, "DualReductions", 0), 0);
    state_of(links_model());
  }
  GlobalDomain* g() const { return s_->domain; }
  PropagationSet* e() const { return s_->domain->engine; }
  // A '<' cut enters the candidates, then the LP's active list, which is indexed.
  void add_cut(std::vector<int> ind, std::vector<double> val, double rhs) {
    CutPool* p = s_->cuts;
    const int from = p->candidates.count;
    ASSERT_EQ(cutset_add_new_cut(s_, static_cast<int>(ind.size()), ind.data(), val.data(), '<', 1, 1, &p->candidates,
                                 rhs, 1.0, nullptr),
              0);
    ASSERT_EQ(cutset_activate_candidates(menv(), p, from), 0);
    ASSERT_EQ(cutset_index_cut_columns(s_, &p->active), 0);
  }
};

TEST_F(LinksTest, CutRowsJoinAndLeaveTheDomainByVersion) {
  const int m0 = model()->Data->NumConstrs;
  add_cut({2, 3}, {1, 1}, 6);
  // Until the domain is brought up to date the cut is not among its rows.
  EXPECT_EQ(e()->num_linear_rows, m0);
  ASSERT_EQ(boundset_propagate_all(menv(), g(), nullptr), 0);
  ASSERT_EQ(e()->num_linear_rows, m0 + 1);
  // x2 >= 4 leaves x3 <= 2 by the cut (the model row alone would say 8).
  EXPECT_EQ(boundset_tighten_and_propagate(s_, 2, '>', nullptr, 4), 0);
  EXPECT_EQ(g()->ub[3], 2);
  // The cut leaves the LP: the new version takes its row out of the engine again.
  s_->cuts->active.count = 0;
  s_->cuts->active.nonzeros = 0;
  ASSERT_EQ(cutset_index_cut_columns(s_, &s_->cuts->active), 0);
  ASSERT_EQ(boundset_propagate_all(menv(), g(), nullptr), 0);
  EXPECT_EQ(e()->num_linear_rows, m0);
  // x3 >= 1 would take x2 from 6 (the cut's bound at sync) to 5; the model row alone
  // says nothing.
  const double before = g()->ub[2];
  EXPECT_NEAR(before, 6, 1e-9);
  EXPECT_EQ(boundset_tighten_and_propagate(s_, 3, '>', nullptr, 1), 0);
  EXPECT_EQ(g()->ub[2], before);
}

struct ImplicationCase {
  const char* name;
  int col;        // the change made
  char sense;
  double value;
  std::vector<double> lb, ub;  // of x0 .. x4 afterwards
};

class Implications : public LinksTest, public ::testing::WithParamInterface<ImplicationCase> {};

// Clique {x0, x1, 1 - x4}; x0 = 1 forces x2 <= 3; x1 = 0 forces x3 >= 2.
TEST_P(Implications, ReachTheDomain) {
  const ImplicationCase& c = GetParam();
  const int clique[] = {0, 1, ~4};
  ASSERT_EQ(cliqueset_add_clique(menv(), s_->cliques, 3, clique), 0);
  ASSERT_EQ(boundset_add_implied_bound(s_, 0, 1, 2, '<', 3.0), 0);
  ASSERT_EQ(boundset_add_implied_bound(s_, 1, 0, 3, '>', 2.0), 0);
  ASSERT_EQ(boundset_propagate_all(menv(), g(), nullptr), 0);
  EXPECT_EQ(boundset_tighten_and_propagate(s_, c.col, c.sense, nullptr, c.value), 0);
  for (int j = 0; j < 5; ++j) {
    EXPECT_EQ(g()->lb[j], c.lb[static_cast<std::size_t>(j)]) << j;
    EXPECT_EQ(g()->ub[j], c.ub[static_cast<std::size_t>(j)]) << j;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, Implications,
    ::testing::Values(
        // x0 = 1: the clique sets x1 = 0 and x4 = 1; x0 = 1 gives x2 <= 3, x1 = 0 gives x3 >= 2.
        ImplicationCase{"binary_at_one", 0, '>', 1, {1, 0, 0, 2, 1}, {1, 0, 3, 10, 1}},
        // x2 >= 5 contradicts x0 = 1's x2 <= 3: x0 = 0 (reverse implication), nothing more.
        ImplicationCase{"reverse", 2, '>', 5, {0, 0, 5, 0, 0}, {0, 1, 10, 7, 1}},
        // x3 <= 1 contradicts x1 = 0's x3 >= 2: x1 = 1, and its clique sets x0 = 0, x4 = 1.
        ImplicationCase{"reverse_then_clique", 3, '<', 1, {0, 1, 0, 0, 1}, {0, 1, 10, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// A root relaxation result over the state's rows: values x, slacks, reduced costs (left
// 0: the row is rebuilt from the duals) and duals pi.
MipNode* root_result(MipState* s, const std::vector<double>& x, const std::vector<double>& pi) {
  MipNode* node = nullptr;
  EXPECT_EQ(node_create_child(s, nullptr, &node), 0);
  EXPECT_EQ(node_create_result(node), 0);
  const int n = s->model->Data->NumVars, m = static_cast<int>(pi.size());
  NodeLpResult* r = node->result;
  r->solution = static_cast<double*>(malloc_calloc(s->model->Env, 2 * static_cast<std::size_t>(n + m), sizeof(double)));
  for (int j = 0; j < n; ++j) r->solution[j] = x[static_cast<std::size_t>(j)];
  for (int i = 0; i < m; ++i) r->solution[2 * n + m + i] = pi[static_cast<std::size_t>(i)];
  r->rows = m;
  r->lp_status = kNodeLpOptimal;
  return node;
}

class RcRowTest : public StoreTest {};

// min 5 x0 + 3 x1 + x2 over binaries x0, x1 and x2 in [0, 10] with x0 + x1 + x2 >= 1
// (held as -x0 - x1 - x2 <= -1). The relaxation optimum x2 = 1 has dual y = 1 on the
// row (d = c + A'y):
// reduced costs 4, 2, 0 and the bound 1. A cutoff of 2.5 leaves a gap of 1.5 (both
// binaries fixed at 0); a cutoff of 3.5 a gap of 2.5 (only x0).
TEST_F(RcRowTest, FixesBinariesAgainstTheCutoff) {
  for (double cutoff : {2.5, 3.5}) {
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_);
    model_ = nullptr;
    state_of({{5, 3, 1}, {0, 0, 0}, {1, 1, 10}, "BBC", {{{-1, -1, -1}, '<', -1}}});
    MipNode* node = root_result(s_, {0, 0, 1}, {1});
    s_->root->pool->cutoff = cutoff;
    ASSERT_EQ(boundset_save_root_reduced_costs(node, nullptr), 0);
    node_release(menv(), &node);
    const PropagationSet* e = s_->domain->engine;
    EXPECT_NEAR(e->rc_constant, 1.0, 1e-8);
    EXPECT_NEAR(e->rc_min, 1.0, 1e-8);
    ASSERT_EQ(e->rc_list_len, 2);
    EXPECT_EQ(e->rc_list[0], 0);
    EXPECT_EQ(s_->domain->ub[0], 0) << cutoff;
    EXPECT_EQ(s_->domain->ub[1], cutoff == 2.5 ? 0 : 1) << cutoff;
  }
}

// Whatever the duals, the row equals the objective less a small margin at every x once
// each slack is read as rhs - a.x of the row as held: '<', '>' (held negated) and '='
// rows and a cut row alike. Any sign error in building it breaks the equality.
TEST_F(RcRowTest, EqualsTheObjectiveForAnyDuals) {
  std::mt19937 gen(57);
  std::uniform_real_distribution<double> u(-3, 3);
  for (int trial = 0; trial < 20; ++trial) {
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_);
    model_ = nullptr;
    const int n = 4;
    storetest::Model m{{}, {0, 0, -2, 0}, {1, 1, 3, 5}, "BBIC", {}};
    for (int j = 0; j < n; ++j) m.obj.push_back(std::round(u(gen)));
    const char senses[] = {'<', '>', '='};
    for (char sense : senses) {
      std::vector<double> a;
      for (int j = 0; j < n; ++j) a.push_back(std::round(u(gen)));
      m.rows.push_back({a, sense, std::round(u(gen))});
    }
    state_of(m);
    const std::vector<int> ci = {0, 2, 3};
    const std::vector<double> cv = {1, 2, -1};
    CutList& act = s_->cuts->active;
    ASSERT_EQ(cutset_add_new_cut(s_, 3, ci.data(), cv.data(), '<', 1, 1, &act, 4, 1.0, nullptr), 0);
    ASSERT_EQ(cutset_index_cut_columns(s_, &act), 0);
    const CutRecord* cut = act.records[0];
    std::vector<double> pi;
    for (int i = 0; i < 4; ++i) pi.push_back(u(gen));
    MipNode* node = root_result(s_, std::vector<double>(n, 0.0), pi);
    ASSERT_EQ(boundset_save_root_reduced_costs(node, nullptr), 0);
    node_release(menv(), &node);
    const PropagationSet* e = s_->domain->engine;
    ASSERT_GT(e->rc_constant, -kInf) << trial;
    const ModelData* d = model()->Data;
    for (int k = 0; k < 10; ++k) {
      std::vector<double> x(n);
      for (int j = 0; j < n; ++j) x[static_cast<std::size_t>(j)] = std::round(u(gen));
      double obj = 0, row = e->rc_constant;
      for (int j = 0; j < n; ++j) {
        obj += m.obj[static_cast<std::size_t>(j)] * x[static_cast<std::size_t>(j)];
        row += e->rc_coefs[j] * x[static_cast<std::size_t>(j)];
      }
      for (int i = 0; i < 3; ++i) {
        const storetest::Row& r = m.rows[static_cast<std::size_t>(i)];
        double ax = 0;
        for (int j = 0; j < n; ++j) ax += r.a[static_cast<std::size_t>(j)] * x[static_cast<std::size_t>(j)];
        const double slack = r.sense == '>' ? ax - r.rhs : r.rhs - ax;
        row += e->rc_coefs[n + i] * slack;
      }
      double cx = 0;
      for (int t = 0; t < cut->len; ++t) cx += cut->val[t] * x[static_cast<std::size_t>(cut->ind[t])];
      row += e->rc_coefs[n + d->NumConstrs] * (cut->rhs - cx);
      EXPECT_LE(row, obj + 1e-9) << trial;
      EXPECT_NEAR(row, obj, 1e-6) << trial;
    }
  }
}

// A refused copy changes nothing (every new part is built before an old one goes); the
// next refresh completes it.
TEST_F(LinksTest, RefusedAllocationsKeepTheLinks) {
  for (long k = 0; k < 100; ++k) {
    tree_free_mip_state(menv(), &s_);
    QRXfreemodel(model_);
    model_ = nullptr;
    state_of(links_model());
    add_cut({2, 3}, {1, 1}, 6);
    const int clique[] = {0, 1};
    ASSERT_EQ(cliqueset_add_clique(menv(), s_->cliques, 2, clique), 0);
    ASSERT_EQ(boundset_add_implied_bound(s_, 0, 1, 2, '<', 3.0), 0);
    const long live = budget_.live.load();
    budget_.allowed = k;
    const int rc = boundset_refresh_links(s_);
    budget_.allowed = -1;
    if (rc != 0) {
      ASSERT_EQ(rc, 10001);
      ASSERT_EQ(budget_.live.load(), live) << k;
    }
    ASSERT_EQ(boundset_propagate_all(menv(), g(), nullptr), 0) << k;
    EXPECT_EQ(e()->num_linear_rows, model()->Data->NumConstrs + 1) << k;
    EXPECT_EQ(boundset_tighten_and_propagate(s_, 0, '>', nullptr, 1), 0) << k;
    EXPECT_EQ(g()->ub[1], 0) << k;
    EXPECT_EQ(g()->ub[2], 3) << k;
    EXPECT_EQ(g()->ub[3], 6) << k;  // by the cut
    if (rc == 0) return;
  }
  FAIL() << "never succeeded";
}

}  // namespace
