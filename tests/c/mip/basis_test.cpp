// Node bases: the packed layout worked by hand, pack and unpack of seeded random
// statuses, rows added on the way (basic, row value 1e100), copies into relaxations
// of other row counts, widening, and every allocation refusal leaving no block behind.
#include <cstdint>
#include <random>
#include <vector>

#include "mip/basis.h"
#include "mip/node.h"
#include "mip/relsolve.h"
#include "model/model.h"
#include "model/warmstart.h"
#include "runtime/malloc.h"
#include "store_fixture.h"

namespace {

using storetest::Model;

// A model of `cols` binaries without rows.
Model free_binaries(int cols) {
  Model m;
  m.obj.assign(static_cast<std::size_t>(cols), 1.0);
  m.lb.assign(static_cast<std::size_t>(cols), 0.0);
  m.ub.assign(static_cast<std::size_t>(cols), 1.0);
  m.types.assign(static_cast<std::size_t>(cols), 'B');
  return m;
}

class NodeBasis : public storetest::StoreTest {
 protected:
  void TearDown() override {
    for (QRXmodel* m : rows_models_) QRXfreemodel(m);
    StoreTest::TearDown();
  }
  MipNode* node() {
    MipNode* n = nullptr;
    EXPECT_EQ(node_create_child(s_, s_->root_node, &n), 0);
    nodes_.push_back(n);
    return n;
  }
  // A relaxation stand-in whose model has `rows` rows.
  Relaxation rel_with_rows(int rows) {
    QRXmodel* m = nullptr;
    EXPECT_EQ(QRXnewmodel(env_, &m, "rows", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    for (int i = 0; i < rows; ++i) EXPECT_EQ(QRXaddconstr(m, 0, nullptr, nullptr, '<', 0.0, nullptr), 0);
    EXPECT_EQ(QRXupdatemodel(m), 0);
    rows_models_.push_back(m);
    Relaxation r{};
    r.owner = s_;
    r.model = reinterpret_cast<SolverModel*>(m);
    return r;
  }
  // Gives the node an unpacked basis with the given statuses (columns, then rows).
  void set_unpacked(MipNode* n, const std::vector<int>& st, int rows) {
    int* a = static_cast<int*>(malloc_alloc(menv(), sizeof(int) * (st.size() + 1)));
    ASSERT_NE(a, nullptr);
    std::copy(st.begin(), st.end(), a);
    malloc_free(menv(), n->data->col_basis);
    n->data->col_basis = a;
    n->data->basis_rows = rows;
  }
  void set_row_values(MipNode* n, const std::vector<double>& v) {
    auto* a = static_cast<double*>(malloc_alloc(menv(), sizeof(double) * (v.size() + 1)));
    ASSERT_NE(a, nullptr);
    std::copy(v.begin(), v.end(), a);
    n->data->row_values = a;
  }
  std::vector<int> unpacked(const MipNode* n, int cols) const {
    return std::vector<int>(n->data->col_basis, n->data->col_basis + cols + n->data->basis_rows);
  }
  std::vector<MipNode*> nodes_;
  std::vector<QRXmodel*> rows_models_;
};

TEST_F(NodeBasis, LayoutWorkedByHand) {
  state_of(free_binaries(16));
  // 16 columns fill one word: codes 0,1,2,3 repeated give 0b00011011 per byte.
  std::vector<int> cols;
  for (int j = 0; j < 16; ++j) cols.push_back(-(j % 4));
  MipNode* a = node();
  set_unpacked(a, cols, 0);
  ASSERT_EQ(basis_pack_node_basis(a), 0);
  EXPECT_EQ(basis_packed_words(16, 0), 1);
  EXPECT_EQ(a->data->col_basis, nullptr);
  EXPECT_EQ(a->data->packed_basis[0], 0x1B1B1B1Bu);
  // One row more: the row bit opens the second word.
  std::vector<int> with_row = cols;
  with_row.push_back(-1);
  MipNode* b = node();
  set_unpacked(b, with_row, 1);
  ASSERT_EQ(basis_pack_node_basis(b), 0);
  EXPECT_EQ(basis_packed_words(16, 1), 2);
  EXPECT_EQ(b->data->packed_basis[0], 0x1B1B1B1Bu);
  EXPECT_EQ(b->data->packed_basis[1], 0x80000000u);
  // Statuses outside the codes pack as basic.
  MipNode* c = node();
  std::vector<int> odd(16, 0);
  odd[0] = 7;
  odd[15] = -2;
  set_unpacked(c, odd, 0);
  ASSERT_EQ(basis_pack_node_basis(c), 0);
  EXPECT_EQ(c->data->packed_basis[0], 0x2u);
}

TEST_F(NodeBasis, RandomRoundTripsWithRowsAdded) {
  state_of(free_binaries(37));
  std::mt19937 gen(5);
  for (int stored : {0, 1, 26, 27, 60}) {
    for (int extra : {0, 3}) {
      std::vector<int> st;
      for (int j = 0; j < 37; ++j) st.push_back(-static_cast<int>(gen() % 4));
      for (int i = 0; i < stored; ++i) st.push_back(gen() % 2 ? -1 : 0);
      std::vector<double> values;
      for (int i = 0; i < stored; ++i) values.push_back(i + 0.5);
      MipNode* n = node();
      set_unpacked(n, st, stored);
      set_row_values(n, values);
      ASSERT_EQ(basis_pack_node_basis(n), 0);
      EXPECT_EQ(n->data->col_basis, nullptr);
      ASSERT_NE(n->data->row_values, nullptr);  // row values stay with the packed form
      Relaxation rel = rel_with_rows(stored + extra);
      double work = 0;
      ASSERT_EQ(basis_unpack_node_basis(n, &rel, &work), 0);
      EXPECT_EQ(n->data->packed_basis, nullptr);
      ASSERT_EQ(n->data->basis_rows, stored + extra);
      std::vector<int> want = st;
      want.resize(st.size() + static_cast<std::size_t>(extra), 0);
      EXPECT_EQ(unpacked(n, 37), want) << stored << "+" << extra;
      for (int i = 0; i < stored + extra; ++i)
        EXPECT_EQ(n->data->row_values[i], i < stored ? i + 0.5 : 1e100) << i;
      EXPECT_EQ(work, 2.0 * (37 + stored) + 2.0 * extra);
    }
  }
}

TEST_F(NodeBasis, CopiesFollowTheRelaxationRows) {
  state_of(free_binaries(5));
  const std::vector<int> st = {0, -1, -2, -3, 0, -1, 0, -1, -1};  // 5 columns, 4 rows
  MipNode* src = node();
  set_unpacked(src, st, 4);
  set_row_values(src, {1, 2, 3, 4});
  struct Case {
    int rows;
    std::vector<int> want;
  };
  for (const Case& c : {Case{2, {0, -1, -2, -3, 0, -1, 0}}, Case{6, {0, -1, -2, -3, 0, -1, 0, -1, -1, 0, 0}}}) {
    Relaxation rel = rel_with_rows(c.rows);
    MipNode* dst = node();
    ASSERT_EQ(basis_copy_node_basis(dst, &rel, src), 0);
    EXPECT_EQ(dst->data->basis_rows, c.rows);
    EXPECT_EQ(unpacked(dst, 5), c.want);
    for (int i = 0; i < c.rows; ++i) EXPECT_EQ(dst->data->row_values[i], i < 4 ? i + 1.0 : 1e100);
  }
  // A packed source is copied word for word; unpacking gives the source's statuses.
  ASSERT_EQ(basis_pack_node_basis(src), 0);
  MipNode* dst = node();
  ASSERT_EQ(basis_copy_node_basis(dst, nullptr, src), 0);
  EXPECT_EQ(dst->data->basis_rows, 4);
  EXPECT_EQ(dst->data->packed_basis[0], src->data->packed_basis[0]);
  Relaxation rel = rel_with_rows(4);
  ASSERT_EQ(basis_unpack_node_basis(dst, &rel, nullptr), 0);
  EXPECT_EQ(unpacked(dst, 5), st);
}

TEST_F(NodeBasis, ExtendKeepsTheStoredRowCount) {
  state_of(free_binaries(3));
  MipNode* n = node();
  set_unpacked(n, {-1, 0, -2, -1}, 1);
  set_row_values(n, {7});
  Relaxation rel = rel_with_rows(3);
  ASSERT_EQ(basis_extend_node_basis(n, rel.model), 0);
  EXPECT_EQ(n->data->basis_rows, 1);
  const std::vector<int> want = {-1, 0, -2, -1, 0, 0};
  EXPECT_EQ(std::vector<int>(n->data->col_basis, n->data->col_basis + 6), want);
  EXPECT_EQ(n->data->row_values[2], 1e100);
}

TEST_F(NodeBasis, ABasisFitsOnlyItsOwnRowsAndCutEpoch) {
  state_of(free_binaries(2));
  MipNode* n = node();
  Relaxation rel = rel_with_rows(2);
  EXPECT_FALSE(basis_node_basis_fits(n, rel.model));  // no basis yet
  set_unpacked(n, {-1, 0, 0, -1}, 2);
  n->data->basis_epoch = s_->cut_epoch;
  EXPECT_TRUE(basis_node_basis_fits(n, rel.model));
  EXPECT_FALSE(basis_node_basis_fits(n, rel_with_rows(3).model));
  // After a drop of aged cut rows the same row count names other rows.
  s_->cut_epoch += 1;
  EXPECT_FALSE(basis_node_basis_fits(n, rel.model));
}

TEST_F(NodeBasis, RefusedAllocationsLeaveNoBlock) {
  state_of(free_binaries(20));
  const std::vector<int> st(23, -1);
  MipNode* n = node();
  set_row_values(n, {1, 2, 3});
  set_unpacked(n, st, 3);
  each_refusal([&] { return basis_pack_node_basis(n); }, [&] { EXPECT_NE(n->data->col_basis, nullptr); });
  // A failed unpack frees the packed words (the solve then starts cold) and nothing else.
  Relaxation rel = rel_with_rows(5);
  for (long k = 0;; ++k) {
    ASSERT_LT(k, 10);
    const long before = budget_.live.load();
    budget_.allowed = k;
    const int rc = basis_unpack_node_basis(n, &rel, nullptr);
    budget_.allowed = -1;
    if (rc == 0) break;
    ASSERT_EQ(rc, 10001);
    EXPECT_EQ(budget_.live.load(), before - 1);
    EXPECT_EQ(n->data->packed_basis, nullptr);
    EXPECT_EQ(n->data->col_basis, nullptr);
    set_unpacked(n, st, 3);
    ASSERT_EQ(basis_pack_node_basis(n), 0);
  }
  EXPECT_EQ(n->data->basis_rows, 5);
}

// Dual norms the pricing kept travel with the basis: one per basic variable in index
// order after a solve that kept them, copied to a child with its basis, and handed to
// the child's run through the warm-start record only while the simplex takes start
// norms (exact norms kept). The handed start serves one run and the answer is the
// same as from the plain basis.
TEST_F(NodeBasis, DualNormsTravelWithTheBasis) {
  state_of(storetest::small_model());
  Relaxation* rel = nullptr;
  ASSERT_EQ(relsolve_create(s_, 0, &rel), 0);
  SolverModel* lp = rel->model;
  ASSERT_EQ(QRXsetintparam(reinterpret_cast<QRXenv*>(lp->Env), "QUOR_PAR_EXACTNORM", 1), 0);
  MipNode* root = s_->root_node;
  ASSERT_EQ(node_setup_bounds(root, nullptr), 0);
  root->data->keeps_bounds = 1;
  ASSERT_EQ(relsolve_solve_relaxation(root, rel, nullptr), 0);
  ASSERT_EQ(root->result->lp_status, kNodeLpOptimal);
  const double root_obj = root->lp_obj;
  ASSERT_NE(root->data->row_values, nullptr);
  const int m = root->data->basis_rows;
  ASSERT_EQ(m, 2);
  for (int k = 0; k < m; ++k) {
    EXPECT_GT(root->data->row_values[k], 0.0) << k;
    EXPECT_LT(root->data->row_values[k], 1e100) << k;
  }
  MipNode* child = node();
  ASSERT_EQ(basis_copy_node_basis(child, rel, root), 0);
  ASSERT_NE(child->data->row_values, nullptr);
  ASSERT_EQ(node_setup_bounds(child, nullptr), 0);
  child->data->keeps_bounds = 1;
  int handed = -1;
  for (const int exact : {0, 1}) {
    ASSERT_EQ(QRXsetintparam(reinterpret_cast<QRXenv*>(lp->Env), "QUOR_PAR_EXACTNORM", exact), 0);
    ASSERT_EQ(relsolve_hand_warm_start(child, rel, &handed), 0);
    EXPECT_EQ(handed, exact);
  }
  ASSERT_NE(lp->Warm, nullptr);
  const int n = s_->model->Data->NumVars;
  for (int e = 0, k = 0; e < n + m; ++e) {
    if (child->data->col_basis[e] == 0) {
      EXPECT_EQ(lp->Warm->DualNorms[e], child->data->row_values[k++]) << e;
    }
  }
  // The child's own solve (not from the model's basis) takes the handed start once.
  rel->basis_id = -1;
  ASSERT_EQ(relsolve_solve_relaxation(child, rel, nullptr), 0);
  EXPECT_NEAR(child->lp_obj, root_obj, 1e-9);
  EXPECT_EQ(model_has_warm_basis(lp), 0);
  relsolve_free(menv(), &rel);
}

// A node relaxation that the dual simplex stops at the relaxation's cutoff is a cut-off
// node: not a failed relaxation (those count towards restarts and make the node be
// branched without a point).
TEST_F(NodeBasis, RelaxationStoppedAtTheCutoffIsCutOff) {
  state_of(storetest::small_model());
  Relaxation* rel = nullptr;
  ASSERT_EQ(relsolve_create(s_, 0, &rel), 0);
  MipNode* root = s_->root_node;
  ASSERT_EQ(node_setup_bounds(root, nullptr), 0);
  root->data->keeps_bounds = 1;
  ASSERT_EQ(relsolve_solve_relaxation(root, rel, nullptr), 0);
  ASSERT_EQ(root->result->lp_status, kNodeLpOptimal);
  // 4 x1 + 6 x2 + 3 x3 + 5 x4 <= 10, x1 + x2 <= 1: by value per weight x1 = 1 and
  // x3 = 1 (x2 is held out by x1), then x4 = 3/5 gives -10 - 7 - 24/5 (moving x1 to x2
  // gains 3 per unit and costs x4 2/5 of a unit, 16/5).
  const double z = -21.8;
  EXPECT_NEAR(root->lp_obj, z, 1e-9);
  EXPECT_NEAR(s_->root_lp_obj, z, 1e-9);
  EXPECT_GE(s_->root_iters, 0);

  MipNode* child = node();
  ASSERT_EQ(basis_copy_node_basis(child, rel, root), 0);
  ASSERT_EQ(node_setup_bounds(child, nullptr), 0);
  child->data->keeps_bounds = 1;
  s_->root_relax_status = kNodeLpOptimal;
  const double failed = s_->failed_relaxations;
  ASSERT_EQ(QRXsetdblparam(reinterpret_cast<QRXenv*>(rel->model->Env), "Cutoff", z - 1.0), 0);
  ASSERT_EQ(relsolve_solve_relaxation(child, rel, nullptr), 0);
  EXPECT_EQ(child->result->lp_status, kNodeLpCutoff);
  EXPECT_EQ(child->status, NodeStatus::Cutoff);
  EXPECT_EQ(s_->failed_relaxations, failed);
  // Without an incumbent the relaxation's own limit is all the stop proves: the node's
  // bound is not pushed to 1e100.
  EXPECT_GE(child->lower_bound, z - 1.0);
  EXPECT_LT(child->lower_bound, 1e99);
  relsolve_free(menv(), &rel);
}

// The search marks the relaxation it builds, never the user's model: only there may an
// update leave out computed norms (the model tests show what the mark changes).
TEST_F(NodeBasis, OnlyTheSearchRelaxationIsMarked) {
  state_of(storetest::small_model());
  Relaxation* rel = nullptr;
  ASSERT_EQ(relsolve_create(s_, 0, &rel), 0);
  EXPECT_EQ(rel->model->SearchRelaxation, 1);
  EXPECT_EQ(s_->model->SearchRelaxation, 0);
  relsolve_free(menv(), &rel);
}

}  // namespace
