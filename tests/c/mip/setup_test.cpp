// MIP state set-up and release: models of each kind, cut-family levels, the objective
// step and grid, the floor of a quadratic objective, the QP root warning, and every
// allocation refused in turn.
#include <ostream>
#include <vector>

#include "alloc_budget.h"
#include "mip/context.h"
#include "mip/nodeset.h"
#include "mip_fixture.h"
#include "model/lifecycle.h"
#include "runtime/env.h"

namespace {

// A model of n columns of the given types, objective obj, bounds [lb, ub], and one
// '<' row summing the columns to at most 10.
QRXmodel* load(QRXenv* env, const std::vector<char>& types, const std::vector<double>& obj,
               const std::vector<double>& lb, const std::vector<double>& ub) {
  const int n = static_cast<int>(types.size());
  std::vector<int> beg(n), len(n, 1), ind(n, 0);
  std::vector<double> val(n, 1.0);
  for (int j = 0; j < n; ++j) beg[j] = j;
  char sense[] = {'<'};
  double rhs[] = {10};
  QRXmodel* m = nullptr;
  std::vector<char> t = types;
  std::vector<double> o = obj, l = lb, u = ub;
  EXPECT_EQ(QRXloadmodel(env, &m, "m", n, 1, QRX_MINIMIZE, 0.0, o.data(), sense, rhs, beg.data(), len.data(),
                         ind.data(), val.data(), l.data(), u.data(), t.data(), nullptr, nullptr),
            0);
  return m;
}

enum class Kind { Binary, GeneralInteger, Mixed, Sos, Miqp };

struct KindCase {
  const char* name;
  Kind kind;
  int restart_limit;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }


class SetupKinds : public MipTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(SetupKinds, BuildsAndFrees) {
  const KindCase& c = GetParam();
  // The declared types reach the state as they are: the type detection, which would
  // make the costed continuous columns integral, stays off.
  ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_IMPLIEDINT", 0), 0);
  switch (c.kind) {
    case Kind::Binary: model_ = load(env_, {'B', 'B', 'B'}, {1, 2, 3}, {0, 0, 0}, {1, 1, 1}); break;
    case Kind::GeneralInteger: model_ = load(env_, {'I', 'I'}, {1, 1}, {0, 0}, {5, 7}); break;
    case Kind::Mixed: model_ = load(env_, {'C', 'I', 'B'}, {1, 1, 1}, {0, 0, 0}, {4, 5, 1}); break;
    case Kind::Sos: {
      model_ = load(env_, {'C', 'C', 'I'}, {1, 1, 1}, {0, 0, 0}, {4, 4, 3});
      int types[] = {1}, beg[] = {0}, ind[] = {0, 1};
      double w[] = {1, 2};
      ASSERT_EQ(QRXaddsos(model_, 1, 2, types, beg, ind, w), 0);
      break;
    }
    case Kind::Miqp: {
      model_ = load(env_, {'C', 'I'}, {-2, 0}, {0, 0}, {5, 5});
      int r[] = {0}, col[] = {0};
      double q[] = {1};
      ASSERT_EQ(QRXaddqpterms(model_, 1, r, col, q), 0);
      break;
    }
  }
  watch();
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  MipState* s = nullptr;
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, nullptr), 0);
  EXPECT_EQ(s->status, kMipInProgress);
  EXPECT_EQ(s->root, s);
  EXPECT_EQ(s->origin, s);
  EXPECT_EQ(s->restart_limit, c.restart_limit);
  EXPECT_EQ(s->root_iters, -1.0);
  EXPECT_EQ(s->nodes->count, 1);  // the root node, queued
  EXPECT_EQ(s->root_finished, 1);
  const int n = model()->Data->NumVars;
  for (int j = 0; j < n; ++j) EXPECT_EQ(s->col_types[j], model()->Data->VType[j]);
  EXPECT_GE(s->workers_created, 1);
  EXPECT_EQ(log_.count_prefix("Variable types: "), 1);
  tree_free_mip_state(menv(), &s);
  EXPECT_EQ(s, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Models, SetupKinds,
                         ::testing::Values(KindCase{"Binary", Kind::Binary, 50},
                                           KindCase{"GeneralInteger", Kind::GeneralInteger, 50},
                                           KindCase{"Mixed", Kind::Mixed, 50}, KindCase{"Sos", Kind::Sos, 10},
                                           KindCase{"Miqp", Kind::Miqp, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MipTest, VariableTypesLineCountsTheSearchedModel) {
  model_ = load(env_, {'C', 'I', 'B', 'B'}, {1, 1, 1, 1}, {0, 0, 0, 0}, {4, 5, 1, 1});
  watch();
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  MipState* s = nullptr;
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, nullptr), 0);
  EXPECT_TRUE(log_.has("Variable types: 1 continuous, 3 integer (2 binary)"));
  tree_free_mip_state(menv(), &s);
}

// The QP root relaxation is solved by simplex whatever Method asks.
TEST_F(MipTest, QpRootWarningByMethod) {
  struct Row {
    int method;
    const char* word;  // nullptr: no warning
  };
  for (const Row& r : {Row{2, "Barrier"}, Row{3, "Concurrent"}, Row{4, "Concurrent"}, Row{-1, nullptr},
                       Row{0, nullptr}, Row{1, nullptr}}) {
    model_ = load(env_, {'C', 'I'}, {-2, 0}, {0, 0}, {5, 5});
    int q_r[] = {0}, q_c[] = {0};
    double q[] = {1};
    ASSERT_EQ(QRXaddqpterms(model_, 1, q_r, q_c, q), 0);
    watch();
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Method", r.method), 0);
    log_.lines.clear();
    MipState* s = nullptr;
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, nullptr), 0);
    if (r.word) {
      const int at = log_.index_of(std::string("Warning: ") + r.word + " not supported for solving QP root relaxation");
      ASSERT_GE(at, 0) << r.method;
      EXPECT_EQ(log_.lines[at + 1], "         Using dual simplex");
    } else {
      EXPECT_FALSE(log_.has_prefix("Warning: ")) << r.method;
    }
    tree_free_mip_state(menv(), &s);
    QRXfreemodel(model_);
    model_ = nullptr;
  }
}

TEST_F(MipTest, ObjectiveFloorOfQuadraticObjective) {
  struct Row {
    const char* name;
    std::vector<char> types;
    std::vector<double> obj, lb, ub;
    std::vector<int> qr, qc;
    std::vector<double> qv;
    double expect;
  };
  const Row rows[] = {
      // x^2 - 2x over [0, 5]: vertex 1, value -1.
      {"ContinuousVertex", {'C'}, {-2}, {0}, {5}, {0}, {0}, {1}, -1},
      // x^2 - 3x over the integers of [0, 5]: 1 and 2 both give -2.
      {"IntegerVertex", {'I'}, {-3}, {0}, {5}, {0}, {0}, {1}, -2},
      // x^2 + 4x over [0, 5]: the vertex -2 lies outside, the better bound is 0.
      {"VertexOutside", {'C'}, {4}, {0}, {5}, {0}, {0}, {1}, 0},
      // -x^2 over [1, 3]: concave, the better bound 3 gives -9.
      {"Concave", {'C'}, {0}, {1}, {3}, {0}, {0}, {-1}, -9},
      // 2 x y over [-1, 2] x [0, 3]: the smallest corner product is -6.
      {"OffDiagonalCorners", {'C', 'C'}, {0, 0}, {-1, 0}, {2, 3}, {0}, {1}, {2}, -6},
      // -x over [0, inf) needs the infinite bound.
      {"UnboundedColumn", {'C', 'C'}, {-1, 0}, {0, 0}, {1e100, 1}, {1}, {1}, {1}, -1e100},
  };
  for (const Row& r : rows) {
    model_ = load(env_, r.types, r.obj, r.lb, r.ub);
    std::vector<int> qr = r.qr, qc = r.qc;
    std::vector<double> qv = r.qv;
    ASSERT_EQ(QRXaddqpterms(model_, static_cast<int>(qv.size()), qr.data(), qc.data(), qv.data()), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    EXPECT_DOUBLE_EQ(tree_objective_floor(model()), r.expect) << r.name;
    QRXfreemodel(model_);
    model_ = nullptr;
  }
}

TEST_F(MipTest, CutLevelsFollowCuts) {
  k1();
  SolverEnv* e = menv();
  CutSettings cs{};
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Cuts", 0), 0);
  tree_cut_settings(e, 0, &cs);
  for (int f = 0; f < kNumCutFamilies; ++f) EXPECT_EQ(cs.level[f], f == kCutSymmetry ? 1 : 0) << f;
  EXPECT_EQ(cs.gomory, 0);

  // A family parameter set to 0 or more wins over Cuts.
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "CoverCuts", 1), 0);
  tree_cut_settings(e, 0, &cs);
  EXPECT_EQ(cs.level[kCutCover], 1);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "CoverCuts", -1), 0);

  CutSettings two{};
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Cuts", 2), 0);
  tree_cut_settings(e, 0, &two);
  EXPECT_EQ(two.gomory, 5);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Cuts", 3), 0);
  tree_cut_settings(e, 0, &cs);
  EXPECT_EQ(cs.gomory, -3);
  for (int f = 0; f < kNumCutFamilies; ++f) EXPECT_EQ(cs.level[f], two.level[f]) << f;
  const int expect_two[kNumCutFamilies] = {2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2};
  for (int f = 0; f < kNumCutFamilies; ++f) EXPECT_EQ(two.level[f], expect_two[f]) << f;

  // Automatic: the defaults of each family.
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Cuts", -1), 0);
  tree_cut_settings(e, 0, &cs);
  EXPECT_EQ(cs.level[kCutCover], 2);
  EXPECT_EQ(cs.level[kCutProjImplied], 0);
  EXPECT_EQ(cs.level[kCutLiftProject], -1);
  EXPECT_EQ(cs.gomory, -1);
  // Symmetry is off without dual reductions.
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "DualReductions", 0), 0);
  tree_cut_settings(e, 0, &cs);
  EXPECT_EQ(cs.symmetry, 0);
}

TEST_F(MipTest, ObjectiveStepAndGrid) {
  struct Row {
    const char* name;
    std::vector<char> types;
    std::vector<double> obj;
    double step;
    int int_cols;
  };
  const Row rows[] = {
      {"CommonDivisor", {'I', 'I', 'B'}, {2, 4, 6}, 2, 3},
      {"ContinuousCost", {'I', 'I', 'B', 'C'}, {2, 4, 6, 1}, 0, -1},
      {"NoObjective", {'I', 'C'}, {0, 0}, -1e100, 0},
      {"OneValue", {'I', 'C'}, {3, 0}, 3, 1},
  };
  // The continuous column stays continuous (the type detection would make it integral).
  ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_IMPLIEDINT", 0), 0);
  for (const Row& r : rows) {
    const std::vector<double> zero(r.types.size(), 0.0), ten(r.types.size(), 10.0);
    model_ = load(env_, r.types, r.obj, zero, ten);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    MipState* s = nullptr;
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, nullptr), 0);
    ASSERT_EQ(tree_compute_objective_step(s), 0);
    EXPECT_EQ(s->obj_step, r.step) << r.name;
    EXPECT_EQ(s->int_obj_cols, r.int_cols) << r.name;
    tree_free_mip_state(menv(), &s);
    QRXfreemodel(model_);
    model_ = nullptr;
  }
  k1();
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "IntFeasTol", 1e-5), 0);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "OptimalityTol", 1e-6), 0);
  EXPECT_EQ(tree_round_to_objective_grid(menv(), 10.3, 1, 0), 11);
  EXPECT_EQ(tree_round_to_objective_grid(menv(), 10.0000005, 1, 0), 10.0000005);
  EXPECT_EQ(tree_round_to_objective_grid(menv(), 10.3, 0, 0), 10.3);
  EXPECT_EQ(tree_round_to_objective_grid(menv(), 10.3, 2, 1), 11);
}

// ---- Every allocation of the set-up refused in turn ----

TEST(MipSetupMemory, EachRefusedAllocationGives10001AndLeaksNothing) {
  testalloc::Budget budget;
  QRXenv* env = nullptr;
  ASSERT_EQ(testalloc::budget_env(&budget, &env), 0);
  ASSERT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  // A mixed model with a quadratic objective and a priority, so every part is built.
  QRXmodel* m = load(env, {'C', 'I', 'B'}, {1, -2, 1}, {0, 0, 0}, {4, 5, 1});
  int q_r[] = {1}, q_c[] = {1};
  double q[] = {1};
  ASSERT_EQ(QRXaddqpterms(m, 1, q_r, q_c, q), 0);
  ASSERT_EQ(QRXsetintattrelement(m, "BranchPriority", 1, 3), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "VarHintVal", 2, 1.0), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  SolverModel* sm = reinterpret_cast<SolverModel*>(m);
  testalloc::each_refusal(budget, 500, [&] {
    MipState* s = nullptr;
    const int rc = tree_setup_mip_state(sm, nullptr, 0, 0, &s, nullptr);
    if (rc == 0) {
      EXPECT_NE(s->branch_priority, nullptr);
      EXPECT_NE(s->hint_val, nullptr);
      tree_free_mip_state(sm->Env, &s);
    } else {
      EXPECT_EQ(s, nullptr);
    }
    return rc;
  });
  QRXfreemodel(m);
  QRXfreeenv(env);
}

}  // namespace
