// The working-model build: storage modes, protection, semi-continuous folding, the
// symmetric Q, quadratic rows, dropped entries, '>' rows, clipping, lazy rows and every
// allocation refused in turn.
#include <vector>

#include "prep_fixture.h"
#include "model/model.h"
#include "presolve/preplog.h"
#include "presolve/preputil_build.h"
#include "runtime/timer.h"

namespace {

using preptest::Dense;
using preptest::PrepTest;
using preptest::WorkOwner;

class BuildTest : public PrepTest {
 protected:
  // Models keep blocks on the environment; each build is checked on its own below.
  BuildTest() { check_blocks_ = false; }
  void TearDown() override {
    QRXfreemodel(model_);
    PrepTest::TearDown();
  }
  // n columns with bounds, costs and types; rows added by the test.
  void make_model(std::vector<double> lb, std::vector<double> ub, std::vector<double> obj, std::vector<char> vtype) {
    ASSERT_EQ(QRXnewmodel(env_, &model_, "m", static_cast<int>(lb.size()), obj.data(), lb.data(), ub.data(),
                          vtype.empty() ? nullptr : vtype.data(), nullptr),
              0);
  }
  void add_row(std::vector<int> ind, std::vector<double> val, char sense, double rhs) {
    ASSERT_EQ(QRXaddconstr(model_, static_cast<int>(ind.size()), ind.data(), val.data(), sense, rhs, nullptr), 0);
  }
  PresolveWork* build(WorkOwner& o, int is_mip) {
    EXPECT_EQ(QRXupdatemodel(model_), 0);
    EXPECT_EQ(preputil_build_working_model(model_, nullptr, is_mip, nullptr, &o.w), 0);
    return o.w;
  }
  QRXmodel* model_ = nullptr;
};

TEST_F(BuildTest, NoColumns) {
  make_model({}, {}, {}, {});
  WorkOwner o(env_);
  PresolveWork* w = build(o, 1);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->num_cols, 0);
  EXPECT_EQ(w->node_block_len, 10000);
  EXPECT_EQ(w->pool_chunk, 10);
}

TEST_F(BuildTest, StorageModes) {
  make_model({0, 0, 0}, {1, 1, 1}, {1, 2, 3}, {});
  add_row({0, 1, 2}, {1, 1e-14, 2}, '<', 4);  // 1e-14 is dropped
  add_row({0, 2}, {3, 1}, '>', 1);
  {
    WorkOwner o(env_);
    PresolveWork* w = build(o, 0);
    EXPECT_EQ(w->compressed_only, 1);
    EXPECT_EQ(w->row_head[0], nullptr);
    EXPECT_EQ(w->nnz, 4);
    EXPECT_EQ(w->col_len[1], 0);
    EXPECT_EQ(w->row_len[0], 2);
    EXPECT_EQ(w->crow_col[w->crow_start[1] + 1], 2);
    EXPECT_EQ(w->sense[1], '<');
    EXPECT_EQ(w->rhs[1], -1.0);  // held negated by the model store
    EXPECT_EQ(w->crow_val[w->crow_start[1]], -3.0);
  }
  int beg = 0, ind[] = {0, 1};
  int type = 1;
  double wt[] = {1, 2};
  ASSERT_EQ(QRXaddsos(model_, 1, 2, &type, &beg, ind, wt), 0);
  WorkOwner o(env_);
  PresolveWork* w = build(o, 0);
  EXPECT_EQ(w->compressed_only, 0);
  EXPECT_EQ(w->col_flags[0], kColSos1);
  preptest::expect_matrix(w, Dense{{{0, 0}, 1.0}, {{0, 2}, 2.0}, {{1, 0}, -3.0}, {{1, 2}, -1.0}});
  EXPECT_EQ(w->row_head[0]->col, 0);  // row lists by increasing column
  EXPECT_EQ(w->free_count, 10000);
  EXPECT_EQ(w->row_max_act[0], 3.0 - 4.0);
}

TEST_F(BuildTest, ProtectedColumns) {
  make_model({0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {'B', 'B', 'B'});
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  int prio[] = {4, 5, 9};
  ASSERT_EQ(QRXsetintattrarray(model_, "BranchPriority", 0, 3, prio), 0);
  {
    WorkOwner o(env_);
    PresolveWork* w = build(o, 1);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(w->col_flags[j] & kColProtected, 0u);
  }
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_MINBPFORBID", 5), 0);
  WorkOwner o(env_);
  PresolveWork* w = build(o, 1);
  EXPECT_EQ(w->col_flags[0] & kColProtected, 0u);
  EXPECT_EQ(w->col_flags[1] & kColProtected, kColProtected);
  EXPECT_EQ(w->col_flags[2] & kColProtected, kColProtected);
}

TEST_F(BuildTest, SemicontinuousFolding) {
  // [2, 10] S; [1.5, 10] N; [-10, -3] S; [-1, 5] S; [3, 2] S.
  make_model({2, 1.5, -10, -1, 3}, {10, 10, -3, 5, 2}, {0, 0, 0, 0, 0}, {'S', 'N', 'S', 'S', 'S'});
  WorkOwner o(env_);
  PresolveWork* w = build(o, 1);
  struct Expect {
    double lb, ub, threshold;
    char type;
  };
  const Expect e[] = {{0, 10, 2, 'C'}, {0, 10, 2, 'I'}, {0, 10, 3, 'C'}, {-1, 5, 0, 'C'}, {0, 0, 0, 'C'}};
  ASSERT_EQ(w->num_semicont, 3);
  for (int j = 0; j < 5; ++j) {
    EXPECT_EQ(w->lb[j], e[j].lb) << j;
    EXPECT_EQ(w->ub[j], e[j].ub) << j;
    EXPECT_EQ(w->semicont_threshold[j], e[j].threshold) << j;
    EXPECT_EQ(w->vtype[j], e[j].type) << j;
    EXPECT_EQ((w->col_flags[j] & kColSemicont) != 0, e[j].threshold != 0) << j;
  }
  // The negated column is recorded.
  ASSERT_NE(w->stack_head, nullptr);
  auto* rec = static_cast<RecAffineColumn*>(w->stack_head->payload);
  EXPECT_EQ(rec->col, 2);
  EXPECT_EQ(rec->scale, -1.0);
}

TEST_F(BuildTest, SymmetricQuadraticObjective) {
  make_model({0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}, {});
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  // Stored triplets (2, 2, 4) and (1, 3, 6): the objective 2 x2^2 + 3 x1 x3.
  int qr[] = {2, 1}, qc[] = {2, 3};
  double qv[] = {2, 3};
  ASSERT_EQ(QRXaddqpterms(model_, 2, qr, qc, qv), 0);
  WorkOwner o(env_);
  PresolveWork* w = build(o, 0);
  const ModelData* d = model_->Data;
  ASSERT_EQ(d->NumQNZs, 2);
  EXPECT_EQ(w->q_diag[2], 4.0);
  ASSERT_EQ(w->q_len[1], 1);
  ASSERT_EQ(w->q_len[3], 1);
  EXPECT_EQ(w->q_index[w->q_begin[1]], 3);
  EXPECT_EQ(w->q_value[w->q_begin[1]], 3.0);
  EXPECT_EQ(w->q_index[w->q_begin[3]], 1);
  EXPECT_EQ(w->q_value[w->q_begin[3]], 3.0);
  EXPECT_EQ(w->col_flags[0] & kColQuadObj, 0u);
  EXPECT_EQ(w->col_flags[3] & kColQuadObj, kColQuadObj);
}

TEST_F(BuildTest, QuadraticRows) {
  make_model({0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {});
  add_row({0, 1}, {1, 1}, '<', 1);
  int lind[] = {2};
  double lval[] = {-1};
  int qr[] = {0, 1}, qc[] = {0, 1};
  double qv[] = {1, 1};
  ASSERT_EQ(QRXaddqconstr(model_, 1, lind, lval, 2, qr, qc, qv, '>', -2, nullptr), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_QCAGG", 0), 0);
  WorkOwner o(env_);
  PresolveWork* w = build(o, 1);
  ASSERT_EQ(w->num_quad_rows, 1);
  EXPECT_EQ(w->qrow_sense[0], '<');
  EXPECT_EQ(w->qrow_rhs[0], 2.0);
  EXPECT_EQ(w->qrow_lin_val[0], 1.0);
  EXPECT_EQ(w->qrow_quad_val[0], -1.0);
  EXPECT_EQ(w->qrow_lin_begin[1] - w->qrow_lin_begin[0], 3);  // room for the products
  EXPECT_EQ(w->col_flags[2], kColQrowLin);
  EXPECT_EQ(w->col_flags[0], kColQrowQuad);
}

TEST_F(BuildTest, ClippingAndFixing) {
  make_model({-5e10, 0}, {5e10, 7}, {0, -1e9}, {});
  add_row({0, 1}, {1, 1}, '<', 4);
  {
    WorkOwner o(env_);
    PresolveWork* w = build(o, 1);
    EXPECT_EQ(w->ub[0], 5e10);  // defaults clip nothing
    EXPECT_EQ(w->lb[1], 0.0);
  }
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "QUOR_PAR_PREINFBND", 1e10), 0);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "QUOR_PAR_PREINFOBJ", 1e8), 0);
  WorkOwner o(env_);
  PresolveWork* w = build(o, 1);
  EXPECT_EQ(w->ub[0], 1e30);
  EXPECT_EQ(w->lb[0], -1e30);
  EXPECT_EQ(w->lb[1], 7.0);  // cost -1e9: fixed at its upper bound
}

TEST_F(BuildTest, LazyRowsRemovedInMip) {
  make_model({0, 0}, {1, 1}, {0, 0}, {'B', 'B'});
  add_row({0, 1}, {1, 1}, '<', 1);
  add_row({0, 1}, {1, -1}, '<', 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(QRXsetintattrelement(model_, "Lazy", 1, -1), 0);
  WorkOwner o(env_);
  PresolveWork* w = build(o, 1);
  EXPECT_EQ(w->row_len[1], kRowRemovedAtBuild);
  EXPECT_EQ(w->removed_rows, 1);
  EXPECT_EQ(w->col_len[0], 1);
  EXPECT_EQ(w->nnz, 4);
}

TEST_F(BuildTest, EveryAllocationRefused) {
  make_model({0, 0, 2, 0}, {1, 1, 5, 1}, {1, 0, 0, 0}, {'B', 'B', 'S', 'C'});
  add_row({0, 1, 2}, {1, 2, 3}, '<', 4);
  int qr[] = {0, 1}, qc[] = {1, 1};
  double qv[] = {1, 2};
  ASSERT_EQ(QRXaddqpterms(model_, 2, qr, qc, qv), 0);
  int beg = 0, ind[] = {0, 1}, type = 1;
  double wt[] = {1, 2};
  ASSERT_EQ(QRXaddsos(model_, 1, 2, &type, &beg, ind, wt), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  for (int is_mip : {0, 1}) {
    each_refusal([&] {
      const long live = budget_.live.load();
      PresolveWork* w = nullptr;
      const int rc = preputil_build_working_model(model_, nullptr, is_mip, nullptr, &w);
      if (rc != 0) {
        EXPECT_EQ(w, nullptr);
        EXPECT_EQ(budget_.live.load(), live);
        return rc;
      }
      preputil_free_working_model(env_, &w);
      EXPECT_EQ(budget_.live.load(), live);
      return 0;
    });
  }
}

}  // namespace
