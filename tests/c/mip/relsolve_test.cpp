// Node relaxations: a node LP stops at the search's cutoff with the bound derived from
// it (and keeps the duals that proved it); a node after a branching writes into the
// model only the bounds that differ from those the model holds, with the optimum of a
// fresh solve; NodeMethod picks the node algorithm and the adaptive choice the simplex
// variant from the solve statistics, Method the algorithm of a cold root solve; an
// adaptive row's slack is the model row's; appended cuts keep the model's scaling; a
// node's stored basis still starts its solve after cut rows were appended; a worker's
// relaxation takes the node settings.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "mip/adaptcons.h"
#include "mip/basis.h"
#include "mip/cutset.h"
#include "mip/mipsolve.h"
#include "mip/node.h"
#include "mip/qcprelax.h"
#include "mip/relsolve.h"
#include "mip/root.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "model/model.h"
#include "model/warmstart.h"
#include "runtime/malloc.h"
#include "runtime/timer.h"
#include "simplex/work.h"
#include "store_fixture.h"

namespace {

using storetest::Model;
using storetest::Row;

// max 5x1 + 4x2 + 3x3 s.t. 2x1 + 3x2 + x3 <= 5, 4x1 + x2 + 2x3 <= 11,
// 3x1 + 4x2 + 2x3 <= 8, 0 <= x <= 3 integer. By hand, with the bounds x1 <= 2 and
// x2 <= 1 the first row implies for integers: the LP optimum 13 at (2, 0, 1); with
// x1 <= 1 it is 12.5 at (1, 0, 2.5); with x3 <= 0 it is 34/3 at (2, 1/3, 0).
Model three_items() {
  Model m;
  m.sense = QRX_MAXIMIZE;
  m.obj = {5, 4, 3};
  m.lb = {0, 0, 0};
  m.ub = {3, 3, 3};
  m.types = "III";
  m.rows = {Row{{2, 3, 1}, '<', 5}, Row{{4, 1, 2}, '<', 11}, Row{{3, 4, 2}, '<', 8}};
  return m;
}

// A seeded multi-knapsack of binaries, large enough that a node's dual simplex takes
// several pivots: max c'x s.t. five rows a'x <= half the row's sum.
Model knapsacks(int n) {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> coef(5, 40);
  Model m;
  m.sense = QRX_MAXIMIZE;
  for (int j = 0; j < n; ++j) m.obj.push_back(coef(gen));
  m.lb.assign(static_cast<std::size_t>(n), 0.0);
  m.ub.assign(static_cast<std::size_t>(n), 1.0);
  m.types.assign(static_cast<std::size_t>(n), 'B');
  for (int i = 0; i < 5; ++i) {
    Row r{{}, '<', 0.0};
    for (int j = 0; j < n; ++j) {
      r.a.push_back(coef(gen));
      r.rhs += r.a.back() / 2;
    }
    m.rows.push_back(r);
  }
  return m;
}

class NodeRelax : public storetest::StoreTest {
 protected:
  void TearDown() override {
    if (model_) relsolve_free(menv(), &rel_);
    StoreTest::TearDown();
  }
  void setup(const Model& m, int node_method = -1) {
    state_of(m);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "NodeMethod", node_method), 0);
    ASSERT_EQ(relsolve_create(s_, 0, &rel_), 0);
    relsolve_set_node_params(rel_);
    ASSERT_EQ(node_setup_bounds(s_->root_node, nullptr), 0);
    s_->root_node->data->keeps_bounds = 1;
  }
  void solve(MipNode* node, WorkTimer* timer = nullptr) {
    ASSERT_EQ(relsolve_solve_relaxation(node, rel_, timer), 0);
  }
  // A child of the root with the given bound changes.
  MipNode* child(std::vector<int> cols, std::vector<double> vals, std::string senses) {
    MipNode* c = nullptr;
    EXPECT_EQ(node_create_child(s_, s_->root_node, &c), 0);
    nodes_.push_back(c);
    EXPECT_EQ(node_append_changes(&nodes_.back(), static_cast<int>(cols.size()), cols.data(), vals.data(),
                                  senses.data(), nullptr),
              0);
    c = nodes_.back();
    EXPECT_EQ(node_setup_bounds(c, nullptr), 0);
    c->data->keeps_bounds = 1;
    return c;
  }
  std::vector<MipNode*> nodes_;
  Relaxation* rel_ = nullptr;
};

// A child solved after its parent writes only its branching bound; its sibling then
// undoes that bound and writes its own. Objectives in the stored minimisation form.
TEST_F(NodeRelax, ChildWritesOnlyTheChangedBounds) {
  setup(three_items());
  MipNode* root = s_->root_node;
  solve(root);
  ASSERT_EQ(root->result->lp_status, kNodeLpOptimal);
  EXPECT_NEAR(root->lp_obj, -13.0, 1e-9);
  MipNode* a = child({0}, {1.0}, "<");
  MipNode* b = child({2}, {0.0}, "<");
  solve(a);
  ASSERT_EQ(a->result->lp_status, kNodeLpOptimal);
  EXPECT_EQ(rel_->bounds_written, 1);
  EXPECT_NEAR(a->lp_obj, -12.5, 1e-9);
  EXPECT_NEAR(a->result->solution[2], 2.5, 1e-9);
  solve(b);
  ASSERT_EQ(b->result->lp_status, kNodeLpOptimal);
  EXPECT_EQ(rel_->bounds_written, 2);
  EXPECT_NEAR(b->lp_obj, -34.0 / 3.0, 1e-9);
  EXPECT_NEAR(b->result->solution[1], 1.0 / 3.0, 1e-9);
  // Back at the root: both changes undone, the root's optimum again.
  rel_->loaded_id = -1;
  solve(root);
  EXPECT_EQ(rel_->bounds_written, 1);
  EXPECT_NEAR(root->lp_obj, -13.0, 1e-9);
}

// With a cutoff between the parent's bound and the child's optimum, the child's dual
// simplex stops at the cutoff: LP status 6 (the model's too), fewer pivots than the run
// to the optimum, and the node bound cutoff + (1 + |cutoff|) 1e-10.
TEST_F(NodeRelax, NodeLpStopsAtTheCutoff) {
  setup(knapsacks(30));
  ASSERT_NE(s_->root->pool, nullptr);
  MipNode* root = s_->root_node;
  solve(root);
  ASSERT_EQ(root->result->lp_status, kNodeLpOptimal);
  // The child fixes at 0 the columns the root LP takes at their upper bound.
  std::vector<int> cols;
  for (int j = 0; j < 30; ++j)
    if (root->result->solution[j] > 0.999) cols.push_back(j);
  ASSERT_GE(cols.size(), 4u);
  MipNode* c = child(cols, std::vector<double>(cols.size(), 0.0), std::string(cols.size(), '<'));
  solve(c);
  ASSERT_EQ(c->result->lp_status, kNodeLpOptimal);
  const double full_obj = c->lp_obj, full_iters = c->result->simplex_iters;
  ASSERT_GT(full_obj, root->lp_obj + 1.0);
  ASSERT_GE(full_iters, 3);  // the run to the optimum pivots past the cutoff
  // Once more from the root's basis, now under a cutoff just above the root's bound.
  rel_->loaded_id = -1;
  solve(root);
  const double cutoff = root->lp_obj + 0.01;
  s_->root->pool->cutoff = cutoff;
  rel_->loaded_id = -1;
  c->lower_bound = root->lp_obj;
  c->result->simplex_iters = 0;  // the node's count adds up over its solves
  solve(c);
  EXPECT_EQ(c->result->lp_status, kNodeLpCutoff);
  EXPECT_EQ(rel_->model->Status, 6);
  EXPECT_EQ(rel_->unproven_cutoffs, 0);  // the duals it stopped with prove the bound
  EXPECT_LT(c->result->simplex_iters, full_iters);
  const double bound = cutoff + (1.0 + std::fabs(cutoff)) * 1e-10;
  EXPECT_DOUBLE_EQ(c->lp_obj, bound);
  EXPECT_DOUBLE_EQ(c->lower_bound, bound);
  // The duals that proved the stop stay with the node, one per relaxation row.
  ASSERT_NE(c->result->proof_duals, nullptr);
  EXPECT_EQ(c->result->proof_dual_rows, rel_->model->Data->NumConstrs);
  // A solve to the optimum keeps none.
  rel_->loaded_id = -1;
  solve(root);
  EXPECT_EQ(root->result->proof_duals, nullptr);
}

// NodeMethod 0, 1 and 2 run the primal simplex, the dual simplex and the barrier on a
// warm node LP (the cold root by the dual), each to the child's optimum worked by hand.
TEST_F(NodeRelax, NodeMethodRunsTheNamedAlgorithm) {
  for (int method : {0, 1, 2}) {
    SCOPED_TRACE(method);
    setup(three_items(), method);
    solve(s_->root_node);
    ASSERT_NEAR(s_->root_node->lp_obj, -13.0, 1e-9);
    const double before[3] = {rel_->runs[0], rel_->runs[1], rel_->runs[2]};
    MipNode* a = child({0}, {1.0}, "<");
    WorkTimer timer{};
    solve(a, &timer);
    ASSERT_EQ(a->result->lp_status, kNodeLpOptimal);
    EXPECT_NEAR(a->lp_obj, -12.5, 1e-6);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(rel_->runs[k] - before[k], k == method ? 1.0 : 0.0) << k;
    nodes_.clear();
    relsolve_free(menv(), &rel_);
    tree_free_mip_state(menv(), &s_);
    QRXfreemodel(model_);
    model_ = nullptr;
  }
}

// The relaxation's slack of a big-M row x - 1000 z <= 0 (x in [0, 1000], z binary)
// follows its node form: at a node with x <= 10 the relaxation holds x - 10 z <= 0,
// which its optimum x = 10, z = 1, w = 0 (objective -x + z + w) meets with slack 0. The
// refreshed slack is the model row's, 0 - (10 - 1000) = 990 (-990 for the row stated
// as -x + 1000 z >= 0); the plain row x + z + w <= 50 keeps the relaxation's, 39.
TEST_F(NodeRelax, AdaptiveRowSlackIsTheModelRowsAfterABoundChange) {
  for (const char sense : {'<', '>'}) {
    SCOPED_TRACE(sense);
    const double sg = sense == '<' ? 1.0 : -1.0;
    Model m;
    m.obj = {-1, 1, 1};
    m.lb = {0, 0, 0};
    m.ub = {1000, 1, 5};
    m.types = "CBC";
    m.rows = {Row{{sg, -1000 * sg, 0}, sense, 0}, Row{{1, 1, 1}, '<', 50}};
    setup(m);
    ASSERT_EQ(QRXsetintparam(qenv(), "QUOR_PAR_ADAPTCONS", 3), 0);
    double work = 0;
    ASSERT_EQ(adaptcons_finish_root(menv(), rel_, s_, &work), 0);
    ASSERT_EQ(adaptcons_count(s_->adapt_set), 1);
    solve(s_->root_node);
    MipNode* a = child({0}, {10.0}, "<");
    double slack[2] = {};
    EXPECT_EQ(relsolve_refresh_adaptive_row_slacks(a, slack), QRX_ERROR_DATA_NOT_AVAILABLE);  // not solved yet
    solve(a);
    ASSERT_EQ(a->result->lp_status, kNodeLpOptimal);
    ASSERT_NEAR(a->result->solution[0], 10.0, 1e-9);
    ASSERT_NEAR(a->result->solution[1], 1.0, 1e-9);
    EXPECT_NEAR(a->result->solution[2], 0.0, 1e-9);
    ASSERT_EQ(relsolve_refresh_adaptive_row_slacks(a, slack), 0);
    EXPECT_NEAR(slack[0], 990.0 * sg, 1e-9);
    EXPECT_NEAR(slack[1], 39.0, 1e-9);
    nodes_.clear();
    relsolve_free(menv(), &rel_);
    tree_free_mip_state(menv(), &s_);
    QRXfreemodel(model_);
    model_ = nullptr;
  }
}

// A cut appended to a scaled relaxation joins under the factors the model had: they
// are kept for its rows, the cut's row gets its own, pow2(1 / max |c_j a_j|), and the
// next solve adopts them all and goes on warm to the optimum of the model with the cut.
// A relaxation whose node LPs run the primal simplex is scaled afresh instead.
TEST_F(NodeRelax, AppendedCutKeepsTheScaling) {
  for (const int node_method : {-1, 0}) {
    SCOPED_TRACE(node_method);
    setup(knapsacks(30), node_method);
    MipNode* root = s_->root_node;
    solve(root);
    ASSERT_EQ(root->result->lp_status, kNodeLpOptimal);
    const ModelData* d = rel_->model->Data;
    const int n = d->NumVars, m = d->NumConstrs;
    ASSERT_NE(d->ColScale, nullptr);
    const std::vector<double> before(d->ColScale, d->ColScale + n + m);
    // x0 + ... + x9 <= 3, which the root's optimum violates.
    std::vector<int> ind(10);
    std::vector<double> val(10, 1.0);
    double lhs = 0;
    for (int j = 0; j < 10; ++j) ind[static_cast<std::size_t>(j)] = j, lhs += root->result->solution[j];
    ASSERT_GT(lhs, 3.0 + 1e-6);
    ASSERT_EQ(cutset_add_global_cut(s_, 10, ind.data(), val.data(), '<', 3, 1, 0, 3.0, nullptr, nullptr), 0);
    ASSERT_EQ(cutset_activate_candidates(menv(), s_->cuts, 0), 0);
    ASSERT_EQ(s_->cuts->active.count, 1);
    ASSERT_EQ(relsolve_add_cut_rows(s_, rel_->model), 0);
    ASSERT_EQ(d->NumConstrs, m + 1);
    if (node_method == 0) {
      EXPECT_EQ(d->KeptScale, nullptr);
    } else {
      ASSERT_NE(d->KeptScale, nullptr);
      ASSERT_EQ(d->NumKeptScale, n + m + 1);
      for (int k = 0; k < n + m; ++k) EXPECT_EQ(d->KeptScale[k], before[static_cast<std::size_t>(k)]) << k;
      // The pool stores the cut normalised: its coefficients as the model holds them.
      double big = 0;
      for (int j = 0; j < 10; ++j) {
        double a = 0;
        ASSERT_EQ(QRXgetcoeff(reinterpret_cast<QRXmodel*>(rel_->model), m, j, &a), 0);
        EXPECT_GT(a, 0.0);
        big = std::max(big, d->KeptScale[j] * a);
      }
      EXPECT_EQ(d->KeptScale[n + m], std::exp2(std::floor(std::log2(1.0 / big))));
    }
    rel_->loaded_id = -1;
    solve(root);
    ASSERT_EQ(root->result->lp_status, kNodeLpOptimal);
    double cut = 0;
    for (int j = 0; j < 10; ++j) cut += root->result->solution[j];
    EXPECT_LE(cut, 3.0 + 1e-6);
    if (node_method != 0) {
      ASSERT_NE(d->ColScale, nullptr);
      for (int k = 0; k < n + m; ++k) EXPECT_EQ(d->ColScale[k], before[static_cast<std::size_t>(k)]) << k;
    }
    nodes_.clear();
    relsolve_free(menv(), &rel_);
    tree_free_mip_state(menv(), &s_);
    QRXfreemodel(model_);
    model_ = nullptr;
  }
}

// A node whose stored basis predates cut rows appended to the relaxation starts from
// that basis, the new rows basic: a branching child then needs a few pivots, not the
// many that the relaxation's basis of a far node would take.
TEST_F(NodeRelax, StoredBasisTakesAppendedCutRowsAsBasic) {
  setup(knapsacks(80));
  MipNode* root = s_->root_node;
  solve(root);
  ASSERT_EQ(root->result->lp_status, kNodeLpOptimal);
  const std::vector<double> x(root->result->solution, root->result->solution + 80);
  int frac = -1;
  std::vector<int> ones, zeros;
  for (int j = 0; j < 80; ++j) {
    if (x[static_cast<std::size_t>(j)] > 1e-6 && x[static_cast<std::size_t>(j)] < 1 - 1e-6) frac = j;
    if (x[static_cast<std::size_t>(j)] > 0.999) ones.push_back(j);
    if (j >= 10 && x[static_cast<std::size_t>(j)] < 1e-6 && zeros.size() < 4) zeros.push_back(j);
  }
  ASSERT_GE(frac, 0);
  ASSERT_GE(ones.size(), 4u);
  ASSERT_EQ(basis_pack_node_basis(root), 0);
  const int m = rel_->model->Data->NumConstrs;
  ASSERT_EQ(root->data->basis_rows, m);
  // A cut row the root's point violates: x0 + ... + x9 <= 3.
  std::vector<int> ind(10);
  std::vector<double> val(10, 1.0);
  for (int j = 0; j < 10; ++j) ind[static_cast<std::size_t>(j)] = j;
  ASSERT_EQ(cutset_add_global_cut(s_, 10, ind.data(), val.data(), '<', 3, 1, 0, 3.0, nullptr, nullptr), 0);
  ASSERT_EQ(cutset_activate_candidates(menv(), s_->cuts, 0), 0);
  ASSERT_EQ(relsolve_add_cut_rows(s_, rel_->model), 0);
  ASSERT_EQ(rel_->model->Data->NumConstrs, m + 1);
  // Two copies of one branching child: the first inherits the root's basis, the second
  // none; a far node (the root's ones at 0, some of its zeros at 1) without a basis moves
  // the relaxation.
  auto drop_basis = [&](MipNode* n) {
    malloc_free(menv(), n->data->packed_basis);
    n->data->packed_basis = nullptr;
    n->data->basis_rows = 0;
  };
  MipNode* warm = child({frac}, {0.0}, "<");
  ASSERT_NE(warm->data->packed_basis, nullptr);
  EXPECT_EQ(warm->data->basis_rows, m);
  MipNode* cold = child({frac}, {0.0}, "<");
  drop_basis(cold);
  std::vector<int> far_cols = ones;
  far_cols.insert(far_cols.end(), zeros.begin(), zeros.end());
  std::vector<double> far_vals(ones.size(), 0.0);
  far_vals.resize(far_cols.size(), 1.0);
  std::string far_senses(ones.size(), '<');
  far_senses.resize(far_cols.size(), '>');
  MipNode* far = child(far_cols, far_vals, far_senses);
  drop_basis(far);
  solve(far);
  ASSERT_EQ(far->result->lp_status, kNodeLpOptimal);
  solve(cold);
  ASSERT_EQ(cold->result->lp_status, kNodeLpOptimal);
  solve(far);  // back to the far node's optimum, from its own basis
  solve(warm);
  ASSERT_EQ(warm->result->lp_status, kNodeLpOptimal);
  EXPECT_EQ(warm->data->basis_rows, m + 1);
  EXPECT_NEAR(warm->lp_obj, cold->lp_obj, 1e-9);
  EXPECT_LT(warm->result->simplex_iters, cold->result->simplex_iters);
}

// A worker's new relaxation holds every active cut; the node it starts at stored its
// basis before the last cut came: that basis, the cut row basic, is solved at once, to
// the node's optimum under the cut.
TEST_F(NodeRelax, NewRelaxationStartsFromTheNodeBasisBelowItsCuts) {
  setup(knapsacks(30));
  MipNode* root = s_->root_node;
  solve(root);
  ASSERT_EQ(root->result->lp_status, kNodeLpOptimal);
  const int m = rel_->model->Data->NumConstrs;
  ASSERT_NE(root->data->col_basis, nullptr);
  ASSERT_EQ(root->data->basis_rows, m);
  std::vector<int> ind(10);
  std::vector<double> val(10, 1.0);
  for (int j = 0; j < 10; ++j) ind[static_cast<std::size_t>(j)] = j;
  ASSERT_EQ(cutset_add_global_cut(s_, 10, ind.data(), val.data(), '<', 3, 1, 0, 3.0, nullptr, nullptr), 0);
  ASSERT_EQ(cutset_activate_candidates(menv(), s_->cuts, 0), 0);
  Relaxation* fresh = nullptr;
  ASSERT_EQ(mipsolve_prepare_relaxation(root, 1, &fresh, nullptr), 0);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->model->Data->NumConstrs, m + 1);
  EXPECT_EQ(fresh->model->Status, 2);
  double cut = 0;
  std::vector<double> y(30);
  ASSERT_EQ(QRXgetdblattrarray(reinterpret_cast<QRXmodel*>(fresh->model), "X", 0, 30, y.data()), 0);
  for (int j = 0; j < 10; ++j) cut += y[static_cast<std::size_t>(j)];
  EXPECT_LE(cut, 3.0 + 1e-6);
  relsolve_free(menv(), &fresh);
}

// A cold root relaxation runs the root algorithm that Method names: the primal
// simplex, the dual simplex or the barrier (with its crossover), each to the optimum.
TEST_F(NodeRelax, ColdRootSolveRunsTheMethod) {
  for (int method : {0, 1, 2}) {
    SCOPED_TRACE(method);
    load(three_items());
    ASSERT_EQ(QRXsetintparam(qenv(), "Method", method), 0);
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
    ASSERT_EQ(relsolve_create(s_, 0, &rel_), 0);
    EXPECT_EQ(rel_->root_algo, method);
    ASSERT_EQ(node_setup_bounds(s_->root_node, nullptr), 0);
    s_->root_node->data->keeps_bounds = 1;
    solve(s_->root_node);
    ASSERT_EQ(s_->root_node->result->lp_status, kNodeLpOptimal);
    EXPECT_NEAR(s_->root_node->lp_obj, -13.0, 1e-6);
    const SolverModel* lp = rel_->model;
    if (method == 2) {
      EXPECT_GT(lp->Stats->BarIterCount, 0);
    } else {
      ASSERT_NE(lp->Simplex, nullptr);
      EXPECT_EQ(work_model_simplex(lp)->Side, method);
      EXPECT_LE(lp->Stats->BarIterCount, 0);
    }
    relsolve_free(menv(), &rel_);
    tree_free_mip_state(menv(), &s_);
    QRXfreemodel(model_);
    model_ = nullptr;
  }
}

// The settings a worker's relaxation solves nodes under; the iteration limit is four
// times as large for a quadratic objective.
TEST_F(NodeRelax, NodeParameters) {
  for (const bool qp : {false, true}) {
    SCOPED_TRACE(qp);
    load(three_items());
    ASSERT_EQ(QRXsetintparam(qenv(), "Sifting", 2), 0);
    ASSERT_EQ(QRXsetdblparam(qenv(), "PerturbValue", 1e-3), 0);
    if (qp) {
      int r[] = {0}, c[] = {0};
      double v[] = {-1.0};  // concave: the maximisation stays convex
      ASSERT_EQ(QRXaddqpterms(model_, 1, r, c, v), 0);
      ASSERT_EQ(QRXupdatemodel(model_), 0);
    }
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
    ASSERT_EQ(relsolve_create(s_, 0, &rel_), 0);
    ASSERT_EQ(rel_->quadratic, qp ? 1 : 0);
    relsolve_set_node_params(rel_);
    QRXenv* le = QRXgetenv(reinterpret_cast<QRXmodel*>(rel_->model));
    int iv = -2;
    double dv = -2;
    ASSERT_EQ(QRXgetdblparam(le, "IterationLimit", &dv), 0);
    EXPECT_EQ(dv, (qp ? 4.0 : 1.0) * (10 * 3 + 10 * 3));
    ASSERT_EQ(QRXgetintparam(le, "Presolve", &iv), 0);
    EXPECT_EQ(iv, 0);
    ASSERT_EQ(QRXgetintparam(le, "Sifting", &iv), 0);
    EXPECT_EQ(iv, 1);
    ASSERT_EQ(QRXgetintparam(le, "QUOR_PAR_SIMPLEXENDFAC", &iv), 0);
    EXPECT_EQ(iv, 0);
    ASSERT_EQ(QRXgetdblparam(le, "PerturbValue", &dv), 0);
    EXPECT_EQ(dv, 1e-3);  // the user's perturbation stands
    ASSERT_EQ(QRXgetintparam(le, "Threads", &iv), 0);
    EXPECT_EQ(iv, 1);
    relsolve_free(menv(), &rel_);
    tree_free_mip_state(menv(), &s_);
    QRXfreemodel(model_);
    model_ = nullptr;
  }
}

// The choice from the statistics (dual solves n0, iterations i0, work w0; the dual
// with pricing 2: n1, w1; the primal: n2, w2), node algorithm 1 unless said.
TEST(RelaxChoice, AlternativeFromTheStatistics) {
  struct Case {
    const char* name;
    int node_method, algo;
    bool at_root;
    double n0, i0, w0, n1, w1, n2, w2;
    int pick, fallback;
    double limit;
  };
  const double none = 1e100;
  const Case cases[] = {
      {"few_dual_solves", -1, 1, true, 9, 9000, 9e9, 0, 0, 0, 0, 0, 0, none},
      {"few_iterations", -1, 1, true, 50, 50 * 19, 5e9, 0, 0, 0, 0, 0, 0, none},
      {"few_solves_primal_node_algo", -1, 0, true, 0, 0, 0, 0, 0, 0, 0, 2, 2, none},
      // An untried alternative scores 0: the dual with pricing 2 is tried first.
      {"pricing_trial", -1, 1, true, 20, 20 * 200, 20 * 1e8, 0, 0, 0, 0, 1, 0, none},
      // Both dual variants' average work plainly worse, the primal untried: its trial
      // runs under twice the dual's average work plus 1e7.
      {"primal_trial", -1, 1, true, 20, 20 * 200, 20 * 1e8, 20, 20 * 1e8, 0, 0, 2, 0, 2e8 + 1e7},
      {"bound_moved", -1, 1, false, 20, 20 * 200, 20 * 1e8, 20, 20 * 1e8, 0, 0, 0, 0, none},
      {"hard_nodes_bound_moved", -1, 1, false, 20, 20 * 3000, 20 * 1e8, 20, 20 * 1e8, 0, 0, 2, 0, 2e8 + 1e7},
      {"dual_only", 1, 1, true, 20, 20 * 200, 20 * 1e8, 20, 20 * 1e8, 0, 0, 0, 0, none},
      {"primal_proved_cheaper", -1, 1, true, 20, 20 * 200, 20 * 1e8, 20, 20 * 1e8, 30, 30 * 1e6, 2, 0, 2e8 + 1e7},
      {"primal_proved_dearer", -1, 1, true, 20, 20 * 200, 20 * 1e6, 20, 20 * 1e8, 30, 30 * 1e8, 0, 0, none},
      {"pricing_cheaper", -1, 1, false, 20, 20 * 200, 20 * 1e8, 20, 20 * 1e6, 0, 0, 1, 1, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double stats[kMipStatistics] = {};
    stats[kRelStatSolves] = c.n0;
    stats[kRelStatIters] = c.i0;
    stats[kRelStatWork] = c.w0;
    stats[kRelStatSolves + 1] = c.n1;
    stats[kRelStatWork + 1] = c.w1;
    stats[kRelStatSolves + 2] = c.n2;
    stats[kRelStatWork + 2] = c.w2;
    int fallback = -1;
    double limit = 0;
    EXPECT_EQ(relsolve_choose_alternative(stats, c.node_method, c.algo, c.at_root, &fallback, &limit), c.pick);
    EXPECT_EQ(fallback, c.fallback);
    EXPECT_DOUBLE_EQ(limit, c.limit);
  }
}

// On a node whose statistics show the dual plainly dearer, the node LP runs the
// primal simplex, counts the run in the primal's slots, and reaches the optimum.
TEST_F(NodeRelax, AdaptiveChoiceRunsThePrimal) {
  setup(three_items());
  double stats[kMipStatistics] = {};
  stats[kRelStatSolves] = 20;
  stats[kRelStatIters] = 20 * 200;
  stats[kRelStatWork] = 20 * 1e9;
  stats[kRelStatSolves + 1] = 20;
  stats[kRelStatWork + 1] = 20 * 1e9;
  rel_->stats = stats;
  solve(s_->root_node);
  s_->root_lp_obj = s_->root_node->lp_obj;
  MipNode* a = child({0}, {1.0}, "<");
  WorkTimer timer{};
  solve(a, &timer);
  ASSERT_EQ(a->result->lp_status, kNodeLpOptimal);
  EXPECT_NEAR(a->lp_obj, -12.5, 1e-9);
  EXPECT_EQ(rel_->runs[0], 1.0);
  EXPECT_EQ(stats[kRelStatSolves + 2], 1.0);
  EXPECT_EQ(stats[kRelStatSolves], 20.0);
  EXPECT_GT(stats[kRelStatWork + 2], 0.0);
}

}  // namespace

namespace {

// max x + y + z s.t. x^2 + xy + y^2 <= 3, x and y free, z binary. Outer approximation
// at the root cuts the unbounded LP's direction, then its points, down to the bound;
// the switch back to the QCP relaxation gives the same bound; the search ends optimal
// under every MIQCPMethod. The ellipse's maximum of x + y is 2 at (1, 1) (Lagrange: 2x + y = 2y + x),
// so the optimum is 3 with z = 1. Without the quadratic row the LP is unbounded, and
// neither bound propagation nor presolve can bound x or y from the row alone.
TEST(OuterApproximation, UnboundedRootRelaxationIsCutBack) {
  for (int method : {1, 0, -1}) {
    SCOPED_TRACE(method);
    QRXenv* env = nullptr;
    QRXmodel* m = nullptr;
    ASSERT_EQ(QRXemptyenv(&env), 0);
    ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env), 0);
    double obj[] = {1, 1, 1}, lb[] = {-1e30, -1e30, 0}, ub[] = {1e30, 1e30, 1};
    char vtype[] = {'C', 'C', 'B'};
    ASSERT_EQ(QRXnewmodel(env, &m, "ellipse", 3, obj, lb, ub, vtype, nullptr), 0);
    ASSERT_EQ(QRXsetintattr(m, "ModelSense", QRX_MAXIMIZE), 0);
    int qr[] = {0, 0, 1}, qc[] = {0, 1, 1};
    double qv[] = {1, 1, 1};
    ASSERT_EQ(QRXaddqconstr(m, 0, nullptr, nullptr, 3, qr, qc, qv, '<', 3.0, nullptr), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "MIQCPMethod", method), 0);
    ASSERT_EQ(QRXsetdblparam(QRXgetenv(m), "MIPGap", 1e-9), 0);
    ASSERT_EQ(QRXupdatemodel(m), 0);
    {
      // The root relaxation itself, the quadratic row held out (outer approximation):
      // bounded by the continuous optimum 3 (-3 in the minimisation form).
      auto* sm = reinterpret_cast<SolverModel*>(m);
      MipState* s = nullptr;
      Relaxation* rel = nullptr;
      ASSERT_EQ(tree_setup_mip_state(sm, nullptr, 0, 0, &s, nullptr), 0);
      s->miqcp_method = kMiqcpOuter;
      ASSERT_EQ(relsolve_create(s, 0, &rel), 0);
      MipNode* root = s->root_node;
      ASSERT_EQ(node_setup_bounds(root, nullptr), 0);
      root->data->keeps_bounds = 1;
      ASSERT_EQ(relsolve_solve_relaxation(root, rel, nullptr), 0);
      EXPECT_EQ(root->result->lp_status, kNodeLpOptimal);
      EXPECT_NEAR(root->lp_obj, -3.0, 1e-5);
      EXPECT_EQ(s->status, 1);
      // Back to the QCP relaxation: the quadratic row in the model, the same bound.
      ASSERT_EQ(root_rebuild_relaxation(s, rel, nullptr), 0);
      EXPECT_EQ(rel->qcp, 1);
      EXPECT_EQ(rel->model->Data->NumQConstrs, 1);
      EXPECT_EQ(rel->model->Data->NumConstrs, 0);  // the quadratic cuts left the pool
      ASSERT_EQ(relsolve_solve_relaxation(root, rel, nullptr), 0);
      EXPECT_EQ(root->result->lp_status, kNodeLpOptimal);
      EXPECT_NEAR(root->lp_obj, -3.0, 1e-5);
      relsolve_free(sm->Env, &rel);
      tree_free_mip_state(sm->Env, &s);
    }
    ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "Presolve", 0), 0);
    ASSERT_EQ(QRXoptimize(m), 0);
    int status = 0;
    ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
    EXPECT_EQ(status, QRX_OPTIMAL);
    double val = 0;
    if (status == QRX_OPTIMAL) {
      ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &val), 0);
      EXPECT_NEAR(val, 3.0, 1e-5);
    }
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
}

}  // namespace

namespace {

struct Api {
  QRXenv* env = nullptr;
  QRXmodel* m = nullptr;
  Api() {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    EXPECT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
    EXPECT_EQ(QRXstartenv(env), 0);
  }
  ~Api() {
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
  // Optimizes with the given Presolve; the status and objective (1e100 without one).
  void solve(int presolve, int* status, double* obj) {
    ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "Presolve", presolve), 0);
    ASSERT_EQ(QRXsetdblparam(QRXgetenv(m), "MIPGap", 1e-9), 0);
    ASSERT_EQ(QRXoptimize(m), 0);
    ASSERT_EQ(QRXgetintattr(m, "Status", status), 0);
    *obj = 1e100;
    if (*status == QRX_OPTIMAL) {
      ASSERT_EQ(QRXgetdblattr(m, "ObjVal", obj), 0);
    }
  }
};

// A quadratic constraint over a column stored negated (y has only an upper bound):
// max x + y s.t. x^2 + xy + y^2 <= 3, x integer in [-2, 2], y <= 1. By hand per x:
// x = 1 gives y <= 1 (objective 2), x = 2 y = -1 (1), x = 0 y <= 1 (1), x = -1 (0),
// x = -2 (-1): the optimum is 2. The cross term tells the orientation: read over -y
// the row would allow x = 2, y = 1 (objective 3).
TEST(RelaxationModel, QuadraticConstraintOverNegatedColumn) {
  for (int presolve : {0, -1}) {
    SCOPED_TRACE(presolve);
    Api a;
    double obj[] = {1, 1}, lb[] = {-2, -1e30}, ub[] = {2, 1};
    char vtype[] = {'I', 'C'};
    ASSERT_EQ(QRXnewmodel(a.env, &a.m, "negated", 2, obj, lb, ub, vtype, nullptr), 0);
    ASSERT_EQ(QRXsetintattr(a.m, "ModelSense", QRX_MAXIMIZE), 0);
    int qr[] = {0, 0, 1}, qc[] = {0, 1, 1};
    double qv[] = {1, 1, 1};
    ASSERT_EQ(QRXaddqconstr(a.m, 0, nullptr, nullptr, 3, qr, qc, qv, '<', 3.0, nullptr), 0);
    int status = 0;
    double val = 0;
    a.solve(presolve, &status, &val);
    EXPECT_EQ(status, QRX_OPTIMAL);
    EXPECT_NEAR(val, 2.0, 1e-5);
  }
  // The relaxation of a state whose model stores y negated: the QCP relaxation's
  // bound is the continuous optimum 2 at (1, 1) (-2 minimised).
  Api a;
  double obj[] = {1, 1}, lb[] = {-2, -1e30}, ub[] = {2, 1};
  char vtype[] = {'I', 'C'};
  ASSERT_EQ(QRXnewmodel(a.env, &a.m, "negated", 2, obj, lb, ub, vtype, nullptr), 0);
  ASSERT_EQ(QRXsetintattr(a.m, "ModelSense", QRX_MAXIMIZE), 0);
  int qr[] = {0, 0, 1}, qc[] = {0, 1, 1};
  double qv[] = {1, 1, 1};
  ASSERT_EQ(QRXaddqconstr(a.m, 0, nullptr, nullptr, 3, qr, qc, qv, '<', 3.0, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(a.m), 0);
  auto* sm = reinterpret_cast<SolverModel*>(a.m);
  sm->Data->NegatedCols = -1;
  ASSERT_EQ(model_set_bounds_direct(sm, lb, ub), 0);
  ASSERT_EQ(sm->Data->NegatedCols, 1);
  ASSERT_NE(sm->Data->ColNegated, nullptr);
  ASSERT_EQ(sm->Data->ColNegated[1], 1);
  MipState* s = nullptr;
  Relaxation* rel = nullptr;
  ASSERT_EQ(tree_setup_mip_state(sm, nullptr, 0, 0, &s, nullptr), 0);
  ASSERT_EQ(relsolve_create(s, 0, &rel), 0);
  MipNode* root = s->root_node;
  ASSERT_EQ(node_setup_bounds(root, nullptr), 0);
  root->data->keeps_bounds = 1;
  ASSERT_EQ(relsolve_solve_relaxation(root, rel, nullptr), 0);
  EXPECT_EQ(root->result->lp_status, kNodeLpOptimal);
  EXPECT_NEAR(root->lp_obj, -2.0, 1e-5);
  relsolve_free(sm->Env, &rel);
  tree_free_mip_state(sm->Env, &s);
}

}  // namespace
