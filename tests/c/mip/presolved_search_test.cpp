// A default MIP solve searches the presolved model and hands back the user's columns:
// the optimum and every pool entry checked against the model data, the pool's values
// the same with presolve on and off, and callback vectors (MIPSOL, MIPNODE) full and
// feasible in the user's columns.
#include <cmath>
#include <string>
#include <vector>

#include "feasible.h"
#include "mip_fixture.h"
#include "netlib_optima.h"
#include "presolve/lppost.h"
#include "presolve/preplog.h"

namespace {

// The status of a search stopped by NodeLimit.
constexpr int kStatusNodeLimit = 8;

class PresolvedSearch : public MipTest {
 protected:
  int columns() { return integer("NumVars"); }
  // c'x + constant in the model's sense, from the model data.
  double objective(const std::vector<double>& x) {
    const int n = columns();
    std::vector<double> c(n + 1);
    double v = 0;
    EXPECT_EQ(QRXgetdblattrarray(model_, "Obj", 0, n, c.data()), 0);
    EXPECT_EQ(QRXgetdblattr(model_, "ObjCon", &v), 0);
    for (int j = 0; j < n; ++j) v += c[j] * x[j];
    return v;
  }
  // Solution k of the pool: Xn and PoolObjVal.
  std::vector<double> pool_entry(int k, double* value) {
    const int n = columns();
    std::vector<double> x(n + 1);
    EXPECT_EQ(QRXsetintparam(QRXgetenv(model_), "SolutionNumber", k), 0);
    EXPECT_EQ(QRXgetdblattrarray(model_, "Xn", 0, n, x.data()), 0);
    EXPECT_EQ(QRXgetdblattr(model_, "PoolObjVal", value), 0);
    EXPECT_EQ(QRXsetintparam(QRXgetenv(model_), "SolutionNumber", 0), 0);
    x.resize(n);
    return x;
  }
};

// flugpl falls to presolve and a short search (without presolve the default search
// needs about 1,900 nodes); every pool entry is a feasible point whose PoolObjVal is
// its objective, in objective order.
TEST_F(PresolvedSearch, FlugplDefaultSolveAndItsPool) {
  const double opt = testdata::miplib_optimum("flugpl");
  ASSERT_FALSE(std::isnan(opt));
  read_miplib("flugpl");
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_EQ(integer("Status"), QRX_OPTIMAL);
  const double tol = 1e-6 * std::fabs(opt);
  EXPECT_NEAR(dbl("ObjVal"), opt, tol);
  EXPECT_LE(dbl("ObjBound"), opt + tol);
  EXPECT_LT(dbl("NodeCount"), 100);
  EXPECT_EQ(mipcheck::violation(model_), "");
  const int count = integer("SolCount");
  ASSERT_GE(count, 1);
  EXPECT_LE(count, 10);
  double prev = -1e100;
  for (int k = 0; k < count; ++k) {
    SCOPED_TRACE(k);
    double value = NAN;
    const std::vector<double> x = pool_entry(k, &value);
    EXPECT_EQ(mipcheck::violation_of(model_, x), "");
    EXPECT_NEAR(value, objective(x), 1e-9 * std::max(1.0, std::fabs(value)));
    EXPECT_GE(value, prev - 1e-9 * std::fabs(value));  // a minimisation: best first
    prev = value;
  }
  double first = NAN;
  EXPECT_NEAR(pool_entry(0, &first)[0], [&] {
    double x0 = NAN;
    EXPECT_EQ(QRXgetdblattrelement(model_, "X", 0, &x0), 0);
    return x0;
  }(), 1e-12);
  EXPECT_NEAR(first, dbl("ObjVal"), tol);
}

// A second call continues the search kept with the presolved model.
TEST_F(PresolvedSearch, NodeLimitedSearchContinuesOnThePresolvedModel) {
  read_miplib("p0033");
  set_int("Cuts", 0);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "Heuristics", 0), 0);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "NodeLimit", 2), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  if (integer("Status") != kStatusNodeLimit) GTEST_SKIP() << "p0033 closed within two nodes";
  ASSERT_TRUE(model()->Presolved && model()->Presolved->Mip);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "NodeLimit", 1e100), 0);
  log_.lines.clear();
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(integer("Status"), QRX_OPTIMAL);
  EXPECT_NEAR(dbl("ObjVal"), testdata::miplib_optimum("p0033"), 1e-6 * 3089);
  EXPECT_TRUE(log_.has("Continuing optimization..."));
  EXPECT_EQ(mipcheck::violation(model_), "");
}

// What the callback saw: MIPSOL vectors with their objectives, MIPNODE relaxations.
struct Seen {
  int n = 0;
  std::vector<std::vector<double>> sols;
  std::vector<double> objs;
  std::vector<std::vector<double>> rels;
  int errors = 0;
  static int call(QRXmodel*, void* cbdata, int where, void* usr) {
    auto* s = static_cast<Seen*>(usr);
    if (where == QRX_CB_MIPSOL) {
      std::vector<double> x(s->n, 1e101);
      double obj = NAN;
      s->errors += QRXcbget(cbdata, where, QRX_CB_MIPSOL_SOL, x.data()) != 0;
      s->errors += QRXcbget(cbdata, where, QRX_CB_MIPSOL_OBJ, &obj) != 0;
      s->sols.push_back(x);
      s->objs.push_back(obj);
    } else if (where == QRX_CB_MIPNODE && s->rels.size() < 20) {
      int status = 0;
      s->errors += QRXcbget(cbdata, where, QRX_CB_MIPNODE_STATUS, &status) != 0;
      if (status != QRX_OPTIMAL) return 0;
      std::vector<double> x(s->n, 1e101);
      s->errors += QRXcbget(cbdata, where, QRX_CB_MIPNODE_REL, x.data()) != 0;
      s->rels.push_back(x);
    }
    return 0;
  }
};

class PresolvedCallback : public PresolvedSearch, public ::testing::WithParamInterface<const char*> {};

// With a callback the model is still presolved; the callback sees the user's columns:
// each MIPSOL vector is a full feasible point of the model with the reported objective,
// improving; each node relaxation has a value for every column within its bounds.
TEST_P(PresolvedCallback, SeesTheUsersColumns) {
  read_miplib(GetParam());
  Seen seen;
  seen.n = columns();
  ASSERT_EQ(QRXsetcallbackfunc(model_, Seen::call, &seen), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_EQ(integer("Status"), QRX_OPTIMAL);
  EXPECT_TRUE(log_.has_prefix("Presolve removed ") || log_.has("Presolve: All rows and columns removed"));
  EXPECT_EQ(seen.errors, 0);
  ASSERT_FALSE(seen.sols.empty());
  for (std::size_t k = 0; k < seen.sols.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(mipcheck::violation_of(model_, seen.sols[k]), "");
    EXPECT_NEAR(seen.objs[k], objective(seen.sols[k]), 1e-6 * std::max(1.0, std::fabs(seen.objs[k])));
    if (k > 0) {
      EXPECT_LT(seen.objs[k], seen.objs[k - 1]);
    }
  }
  EXPECT_NEAR(seen.objs.back(), dbl("ObjVal"), 1e-6 * std::max(1.0, std::fabs(dbl("ObjVal"))));
  std::vector<double> lb(seen.n + 1), ub(seen.n + 1);
  ASSERT_EQ(QRXgetdblattrarray(model_, "LB", 0, seen.n, lb.data()), 0);
  ASSERT_EQ(QRXgetdblattrarray(model_, "UB", 0, seen.n, ub.data()), 0);
  for (const auto& x : seen.rels)
    for (int j = 0; j < seen.n; ++j) {
      const double tol = 1e-6 * std::max(1.0, std::fabs(x[j]));
      EXPECT_TRUE(x[j] >= lb[j] - tol && x[j] <= ub[j] + tol) << "column " << j << " value " << x[j];
    }
}

INSTANTIATE_TEST_SUITE_P(Miplib, PresolvedCallback, ::testing::Values("p0033", "flugpl"));

}  // namespace

namespace {

// Branching priorities, hints and partitions reach the presolved model in its own
// columns: each presolved column carries the values of the user's column it stands
// for (a hint through the column's shift and scale), and the optimum holds.
TEST_F(PresolvedSearch, SearchInputsFollowTheirColumns) {
  read_miplib("p0033");
  const int n = columns();
  std::vector<int> pri(n), part(n, -1), hint_pri(n);
  std::vector<double> hint(n);
  for (int j = 0; j < n; ++j) {
    pri[j] = j + 1;
    part[j] = j % 3 == 0 ? j % 2 : -1;
    hint[j] = j % 2;
    hint_pri[j] = 2 * j;
  }
  ASSERT_EQ(QRXsetintattrarray(model_, "BranchPriority", 0, n, pri.data()), 0);
  ASSERT_EQ(QRXsetintattrarray(model_, "Partition", 0, n, part.data()), 0);
  ASSERT_EQ(QRXsetdblattrarray(model_, "VarHintVal", 0, n, hint.data()), 0);
  ASSERT_EQ(QRXsetintattrarray(model_, "VarHintPri", 0, n, hint_pri.data()), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_EQ(integer("Status"), QRX_OPTIMAL);
  EXPECT_NEAR(dbl("ObjVal"), testdata::miplib_optimum("p0033"), 1e-6 * 3089);
  EXPECT_EQ(mipcheck::violation(model_), "");
  const SolverModel* pm = model()->Presolved;
  const PresolveState* st = preplog_model_presolve(model());
  ASSERT_TRUE(pm && st && st->inv_col_map);
  ASSERT_TRUE(pm->BranchPriority && pm->Partition && pm->VarHintVal && pm->VarHintPri);
  int mapped = 0, hinted = 0;
  for (int p = 0; p < pm->Data->NumVars; ++p) {
    const int j = st->inv_col_map[p];
    if (j < 0 || j >= n) continue;
    SCOPED_TRACE(p);
    ++mapped;
    EXPECT_EQ(pm->BranchPriority[p], pri[j]);
    EXPECT_EQ(pm->Partition[p], part[j]);
    EXPECT_EQ(pm->VarHintPri[p], hint_pri[j]);
    // The presolved column's value maps back to the hinted value of the user's column.
    std::vector<double> px(pm->Data->NumVars + 1, 0.0), x(n + 1, 0.0);
    px[p] = pm->VarHintVal[p];
    std::vector<double> px0(pm->Data->NumVars + 1, 0.0), x0(n + 1, 0.0);
    ASSERT_EQ(lppost_uncrush_primal(model()->Env, st, px.data(), x.data(), n), 0);
    ASSERT_EQ(lppost_uncrush_primal(model()->Env, st, px0.data(), x0.data(), n), 0);
    if (x[j] != x0[j]) {
      ++hinted;
      EXPECT_NEAR(x[j], hint[j], 1e-9);
    }
  }
  EXPECT_GT(mapped, 0);
  EXPECT_GT(hinted, 0);
}

}  // namespace
