// The working-model build: storage modes, protection, semi-continuous folding, the
// symmetric Q, quadratic rows, dropped entries, '>' rows, clipping, lazy rows and every
// allocation refused in turn.
#include <utility>
#include <vector>

#include "prep_fixture.h"
#include "model/savedsols.h"
#include "model/model.h"
#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/prepnonlin.h"
#include "presolve/prepred.h"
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
  // Every allocation of the LP and the MIP build refused in turn: 10001, nothing left.
  void refuse_each_build();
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

// x^2 + y^2 - t <= 0 with t occurring nowhere else: t is defined by the constraint. With
// cost 1 on t (pushed against the constraint) the constraint becomes the objective;
// with cost -1 only the definition is kept; a bounded t qualifies through the implied
// bounds.
TEST_F(BuildTest, SingleQuadraticConstraintAbsorbed) {
  struct Case {
    double t_lb, t_cost, q_diag;
  };
  for (const Case& c : {Case{-1e30, 1, 2}, Case{-1e30, -1, 0}, Case{0, 1, 2}}) {
    make_model({-1, -1, c.t_lb}, {1, 1, 1e30}, {0, 0, c.t_cost}, {});
    add_row({0, 1}, {1, 1}, '<', 1);
    int lind[] = {2};
    double lval[] = {-1};
    int qr[] = {0, 1}, qc[] = {0, 1};
    double qv[] = {1, 1};
    ASSERT_EQ(QRXaddqconstr(model_, 1, lind, lval, 2, qr, qc, qv, '<', 0, nullptr), 0);
    {
      WorkOwner o(env_);
      PresolveWork* w = build(o, 1);
      EXPECT_EQ(w->num_quad_rows, 0);
      if (c.q_diag != 0) {
        ASSERT_NE(w->q_diag, nullptr);
        EXPECT_EQ(w->q_diag[0], c.q_diag);
        EXPECT_EQ(w->q_diag[1], c.q_diag);
        EXPECT_EQ(w->col_flags[0] & kColQuadObj, kColQuadObj);
        EXPECT_EQ(w->obj[2], 0.0);
      } else {
        EXPECT_EQ(w->q_diag, nullptr);
        EXPECT_EQ(w->obj[2], -1.0);
      }
      ASSERT_NE(w->stack_head, nullptr);
      ASSERT_EQ(w->stack_head->type, kRecQuadraticDef);
      auto* rec = static_cast<RecQuadraticDef*>(w->stack_head->payload);
      EXPECT_EQ(rec->col, 2);
      EXPECT_EQ(rec->nlin, 0);
      ASSERT_EQ(rec->nbil, 2);
      EXPECT_EQ(rec->constant, -0.0);
      EXPECT_EQ(rec->bil_col1[1], 1);
      EXPECT_EQ(rec->bil_coefs[0], 1.0);  // t = x^2 + y^2
    }
    QRXfreemodel(model_);
    model_ = nullptr;
  }
  // A column that sits in the matrix is not taken: the constraint stays a quadratic row.
  make_model({-1, -1, -1e30}, {1, 1, 1e30}, {0, 0, 1}, {});
  add_row({0, 2}, {1, 1}, '<', 1);
  int lind[] = {2};
  double lval[] = {-1};
  int qr[] = {0}, qc[] = {0};
  double qv[] = {1};
  ASSERT_EQ(QRXaddqconstr(model_, 1, lind, lval, 1, qr, qc, qv, '<', 0, nullptr), 0);
  WorkOwner o(env_);
  PresolveWork* w = build(o, 1);
  EXPECT_EQ(w->num_quad_rows, 1);
  EXPECT_EQ(w->q_diag, nullptr);
}

TEST_F(BuildTest, PiecewiseLinearCleanUp) {
  make_model({0, 0}, {5, 3}, {0, 0}, {});
  add_row({0, 1}, {1, 1}, '<', 4);
  double x1[] = {0, 5}, y1[] = {2, 12};  // one piece: slope 2, value 2 at 0
  double x2[] = {0, 1, 3}, y2[] = {0, 1, 5};
  ASSERT_EQ(QRXsetpwlobj(model_, 0, 2, x1, y1), 0);
  ASSERT_EQ(QRXsetpwlobj(model_, 1, 3, x2, y2), 0);
  WorkOwner o(env_);
  PresolveWork* w = build(o, 1);
  EXPECT_EQ(w->pwl_count[0], 0);
  EXPECT_EQ(w->obj[0], 2.0);
  EXPECT_EQ(w->col_flags[0] & kColPwl, 0u);
  ASSERT_EQ(w->pwl_count[1], 2);
  EXPECT_EQ(w->col_flags[1] & kColPwl, kColPwl);
  EXPECT_EQ(w->num_pwl_cols, 1);
  EXPECT_EQ(w->obj[1], 0.0);
  const int b = w->pwl_begin[1];
  EXPECT_EQ(w->pwl_start[b], 0.0);
  EXPECT_EQ(w->pwl_start[b + 1], 1.0);
  EXPECT_EQ(w->pwl_slope[b + 1], 2.0);
  // The one-piece function's intercept is counted once.
  EXPECT_EQ(w->obj_const, 2.0);
}

// Trims of the piecewise-linear cost of x in [0, 10] through (0, 0), (1, 1), (3, 5), (6, 8):
// pieces of slopes 1, 2, 1 starting at 0, 1, 3, plus a linear cost 0.5 folded in first.
// Trimmed to a new bound, the pieces holding both bounds stay: a bound within 1e-10 of a
// breakpoint of this continuous function keeps both pieces around it; a single piece
// left becomes the linear cost with its intercept in the constant.
TEST_F(BuildTest, PiecewiseLinearTrims) {
  struct Case {
    const char* name;
    bool below;
    double bound;
    int count;          // pieces left (0: linear)
    double first_start;  // start of the first piece left
    double obj, obj_const;
  };
  const Case cases[] = {
      {"BelowClearsBreakpoint", true, 1 - 2e-10, 3, 1 - 2e-10, 0, 0},
      {"BelowWithinTolerance", true, 1 - 0.5e-10, 3, 1 - 0.5e-10, 0, 0},
      {"BelowIntoLastPiece", true, 4, 0, 0, 1.5, 2},
      {"AboveWithinTolerance", false, 3 + 0.5e-10, 3, 0, 0, 0},
      {"AboveClearsBreakpoint", false, 3 + 2e-10, 3, 0, 0, 0},
      {"AboveIntoFirstPiece", false, 0.5, 0, 0, 1.5, 0},
  };
  double x[] = {0, 1, 3, 6}, y[] = {0, 1, 5, 8};
  for (const Case& c : cases) {
    QRXfreemodel(model_);
    make_model({0}, {10}, {0}, {});
    add_row({0}, {1}, '<', 9);
    ASSERT_EQ(QRXsetpwlobj(model_, 0, 4, x, y), 0);
    WorkOwner o(env_);
    PresolveWork* w = build(o, 1);
    ASSERT_EQ(w->pwl_count[0], 3) << c.name;
    const double const0 = w->obj_const;
    w->obj[0] = 0.5;
    (c.below ? w->lb : w->ub)[0] = c.bound;
    prepnonlin_trim_pwl_column(w, env_, 0);
    EXPECT_EQ(w->pwl_count[0], c.count) << c.name;
    EXPECT_DOUBLE_EQ(w->obj[0], c.obj) << c.name;
    EXPECT_DOUBLE_EQ(w->obj_const - const0, c.obj_const) << c.name;
    EXPECT_EQ(w->num_pwl_cols, c.count > 0 ? 1 : 0) << c.name;
    EXPECT_EQ((w->col_flags[0] & kColPwl) != 0, c.count > 0) << c.name;
    if (c.count == 0) continue;
    const int b = w->pwl_begin[0];
    EXPECT_EQ(w->pwl_start[b], c.first_start) << c.name;
    // The folded cost raised every slope; the last piece kept is the one before the drop.
    EXPECT_DOUBLE_EQ(w->pwl_slope[b + c.count - 1], c.below ? 1.5 : c.count == 3 ? 1.5 : 2.5) << c.name;
  }
}

// The LP presolve's PWL monotone step on x in [0, 1e10], its function through (0, 2),
// (1, 3), (4, 9) smallest at the lower bound: x takes cost +1 while the dual fixing
// decides it. A row that x's fall eases lets it go to 0, leaving f(0) = 2 as the
// objective constant; a row that needs x keeps it with its function; a function whose
// minimum is inside the range is left alone.
TEST_F(BuildTest, PiecewiseLinearMonotoneStep) {
  struct Case {
    const char* name;
    double y1;   // the function's value at 1
    char sense;  // of the row x + y (sense) 1
    bool fixed;
  };
  const Case cases[] = {
      {"RowEased", 3, '<', true},
      {"RowNeedsX", 3, '>', false},
      {"MinimumInside", 1, '<', false},
  };
  for (const Case& c : cases) {
    QRXfreemodel(model_);
    make_model({0, 0}, {1e10, 10}, {0, 1}, {});
    add_row({0, 1}, {1, 1}, c.sense, 1);
    double x[] = {0, 1, 4}, y[] = {2, c.y1, 9};
    ASSERT_EQ(QRXsetpwlobj(model_, 0, 3, x, y), 0);
    WorkOwner o(env_);
    PresolveWork* w = build(o, 0);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->num_pwl_cols, 1) << c.name;
    ASSERT_EQ(lpprep_pwl_monotone(w, env_), 0) << c.name;
    EXPECT_EQ(w->col_len[0] < 0, c.fixed) << c.name;
    EXPECT_EQ(w->num_pwl_cols, c.fixed ? 0 : 1) << c.name;
    if (c.fixed) {
      EXPECT_DOUBLE_EQ(w->obj_const, 2.0) << c.name;
    } else {
      EXPECT_EQ(w->obj[0], 0.0) << c.name;
      EXPECT_NE(w->col_flags[0] & kColPwl, 0u) << c.name;
      EXPECT_DOUBLE_EQ(w->obj_const + lpprep_pwl_value(w, 0, 0.0), 2.0) << c.name;
    }
  }
}

// Fixing a piecewise-linear column in the main presolve charges the function's value; at
// a breakpoint where the function jumps (through (0, 0), (1, 1), (1, 3), (3, 5)) the
// smaller of the two sides counts.
TEST_F(BuildTest, PiecewiseLinearFixAtBreakpoint) {
  double x[] = {0, 1, 1, 3}, y[] = {0, 1, 3, 5};
  for (auto [v, charged] : {std::pair{1.0, 1.0}, std::pair{2.0, 4.0}, std::pair{0.5, 0.5}}) {
    QRXfreemodel(model_);
    make_model({0}, {3}, {0}, {'I'});
    add_row({0}, {1}, '<', 9);
    ASSERT_EQ(QRXsetpwlobj(model_, 0, 4, x, y), 0);
    WorkOwner o(env_);
    PresolveWork* w = build(o, 1);
    ASSERT_GT(w->pwl_count[0], 0);
    const double const0 = w->obj_const;
    ASSERT_EQ(prepred_fix_column(env_, w, 0, 1, v, 1e30), 0) << v;
    EXPECT_DOUBLE_EQ(w->obj_const - const0, charged) << v;
    EXPECT_EQ(w->num_pwl_cols, 0) << v;
  }
}

TEST_F(BuildTest, ObjectiveGranularity) {
  make_model({0, 0, 0}, {5, 5, 5}, {3, 6, 9}, {'I', 'I', 'I'});
  add_row({0, 1, 2}, {1, 1, 1}, '<', 7);
  ASSERT_EQ(QRXsetdblattr(model_, "ObjCon", 0.5), 0);
  {
    WorkOwner o(env_);
    PresolveWork* w = build(o, 1);
    EXPECT_EQ(w->obj_step, 3.0);
    EXPECT_EQ(w->obj_offset, 0.5);
  }
  {
    WorkOwner o(env_);
    EXPECT_EQ(build(o, 0)->obj_step, 0.0);  // MIP presolve only
  }
  // A continuous column of cost 1 in a row with a fractional coefficient: no step.
  double lb = 0, ub = 4, c = 1;
  ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, c, lb, ub, 'C', nullptr), 0);
  add_row({0, 3}, {1, 0.5}, '<', 3);
  WorkOwner o(env_);
  PresolveWork* w = build(o, 1);
  EXPECT_EQ(w->obj_step, 0.0);
  EXPECT_EQ(w->obj_offset, 0.0);
}

TEST_F(BuildTest, CutoffFromSavedSolution) {
  make_model({0, 0}, {1, 1}, {1, 1}, {'B', 'B'});
  add_row({0, 1}, {1, 1}, '>', 1);
  ASSERT_EQ(QRXsetintattr(model_, "ModelSense", -1), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  double x[2] = {1, 0};
  SavedSolutionStore saved{};
  saved.X = x;
  saved.SolCount = 1;
  saved.ObjVal = 1.0;
  SavedSolutionStore* own = model_->Saved;
  model_->Saved = &saved;
  {
    WorkOwner o(env_);
    PresolveWork* w = build(o, 1);
    EXPECT_NEAR(w->obj_cutoff, -1.0 - 2e-10, 1e-15);  // minimisation form of the maximum 1
  }
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_NOSOLCUTOFF", 1), 0);
  {
    WorkOwner o(env_);
    EXPECT_EQ(build(o, 1)->obj_cutoff, 1e100);
  }
  model_->Saved = own;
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
  refuse_each_build();
}

TEST_F(BuildTest, EveryAllocationRefusedWithPwlAndAbsorbedConstraint) {
  make_model({-1, -1, -1e30, 0}, {1, 1, 1e30, 3}, {0, 0, 1, 0}, {'I', 'C', 'C', 'C'});
  add_row({0, 1, 3}, {1, 1, 1}, '<', 2);
  int lind[] = {2};
  double lval[] = {-1};
  int qr[] = {0, 1}, qc[] = {0, 1};
  double qv[] = {1, 1};
  ASSERT_EQ(QRXaddqconstr(model_, 1, lind, lval, 2, qr, qc, qv, '<', 0, nullptr), 0);
  double px[] = {0, 1, 3}, py[] = {0, 1, 5};
  ASSERT_EQ(QRXsetpwlobj(model_, 3, 3, px, py), 0);
  {
    WorkOwner o(env_);
    PresolveWork* w = build(o, 1);
    EXPECT_EQ(w->num_quad_rows, 0);  // absorbed
    EXPECT_EQ(w->pwl_count[3], 2);
  }
  refuse_each_build();
}

void BuildTest::refuse_each_build() {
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
